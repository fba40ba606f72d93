#!/usr/bin/env bash
# Takes the screenshots of the desktop program under a virtual X display (Xvfb), on a
# throw-away demo database: the splash, the login dialog, the service window with a few
# orders keyed on the "handhelds", the main menu of an administrator and of a user with
# one right, an error box, and the message box: the question about a message not read yet
# and the box ("Mensagens") with that message; the print preview of a table's listing and
# the progress window, and a printed report (the products by sector) in its preview. The pictures are taken by the program itself
# (BRENVO_SCREENSHOT, see src/gui/shell/screenshot.h) from the screen, so that open menus
# are in them; a small window manager (openbox) draws the captions when it is installed.
#
#   scripts/screenshots.sh [OUTPUT_DIR]     (default: $BRENVO_BUILD_DIR/screens)
#   BRENVO_BUILD_DIR   the build folder with bin/brenvo and bin/brenvod (default build/)
#   BRENVO_SCREENSHOT_INSTALL=0   installs nothing (xvfb, openbox, sqlite3 must be there)
#   BRENVO_SCREENSHOT_ONLY=perfil,sql   takes only the pictures of these names
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BRENVO_BUILD_DIR:-build}
OUT=$(realpath -m "${1:-$BUILD/screens}")
BIN=$(realpath "$BUILD/bin")
mkdir -p "$OUT"

if [ "${BRENVO_SCREENSHOT_INSTALL:-1}" = 1 ]; then
  missing=()
  for p in xvfb xauth openbox sqlite3 fonts-dejavu-core; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    { $SUDO apt-get update -q && $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; } >/dev/null ||
      echo "screenshots: could not install ${missing[*]}; going on without" >&2
  fi
fi
[ -x "$BIN/brenvo" ] && [ -x "$BIN/brenvod" ] || { echo "screenshots: build brenvo and brenvod first ($BIN)" >&2; exit 1; }

WORK=$(mktemp -d)
XPID=""
WMPID=""
cleanup() {
  [ -z "$WMPID" ] || kill "$WMPID" 2>/dev/null || true
  [ -z "$XPID" ] || kill "$XPID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The demo restaurant, with passwords of this run only.
mkdir -p "$WORK/tmp" "$WORK/prints" "$WORK/xdg"
chmod 700 "$WORK/xdg"
cat >"$WORK/System.ini" <<INI
[AppInfo]
NetFileDir=$WORK
TempDir=$WORK/tmp

[ADOConnection]
ConnectionString="Provider=SQLite;Data Source=$WORK/brenvo.db"
INI
ADMIN_PW=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
OPER_PW=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
BRENVO_ADMIN_PASSWORD=$ADMIN_PW BRENVO_DEMO_PASSWORD=$OPER_PW BRENVO_PRINTS_DIR=$WORK/prints \
  "$BIN/brenvod" --config "$WORK/System.ini" --init-db --demo >/dev/null
DB=$WORK/brenvo.db
# OPERADOR (rule 2) gets one right: the backups.
sqlite3 "$DB" "INSERT INTO Regras_Direitos (Regra, Aplicativo, Opção, Status) VALUES (2, 1, 'meArqBackups', 0);"

# One virtual display for every picture.
for n in $(seq 91 120); do
  [ -e "/tmp/.X$n-lock" ] || { DISPLAY_NUM=$n; break; }
done
Xvfb ":$DISPLAY_NUM" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
export DISPLAY=":$DISPLAY_NUM" XDG_RUNTIME_DIR=$WORK/xdg HOME=$WORK
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break; sleep 0.1; done
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  WMPID=$!
  sleep 1
fi

# shot NAME TARGETS [brenvo arguments...]: runs the program until its pictures are taken.
shot() {
  local name=$1 targets=$2
  shift 2
  if [ -n "${BRENVO_SCREENSHOT_ONLY:-}" ] && [[ ",$BRENVO_SCREENSHOT_ONLY," != *",$name,"* ]]; then
    return 0
  fi
  rm -f "$OUT/$name.png"
  BRENVO_SCREENSHOT=$targets timeout 60 "$BIN/brenvo" --config "$WORK/System.ini" "$@" >"$WORK/$name.log" 2>&1 || true
  if [ -s "$OUT/$name.png" ]; then
    echo "screenshots: $OUT/$name.png"
  else
    echo "screenshots: $name.png was not taken; the program said:" >&2
    cat "$WORK/$name.log" >&2
    return 1
  fi
}
orders() {
  # Orders keyed on the handhelds: table 5 by the waiter CARLOS, table 7 without waiter.
  sqlite3 "$DB" "INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor, Cliente, Observacoes) VALUES
    (5, 0, 1, 101, 1, 2, '', 'bem passado'), (5, 0, 1, 202, 2, 2, '', NULL), (5, 0, 1, 105, 1, 2, '', NULL),
    (7, 0, 1, 301, 1, 0, '', NULL), (7, 0, 1, 203, 3, 0, '', 'sem açúcar'), (7, 0, 1, 201, 2, 0, '', NULL);"
}

shot splash "T_fmSplash=$OUT/splash.png"
shot login "T_dlLogin=$OUT/login.png"
orders
BRENVO_SCREENSHOT_DELAY=7000 shot tray "T_fmPRBrenvo=$OUT/tray.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_MENU=meArquivo,meArqProcedimentos \
  shot menu-admin "T_fmPRBrenvo=$OUT/menu-admin.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_MENU=meArquivo shot menu-operador "T_fmPRBrenvo=$OUT/menu-operador.png" /U:OPERADOR "/K:$OPER_PW" /C:.
# The sectors window of the Cadastros menu and its dialog in each mode; "Localizar" opens
# the lookup dialog; OK on a new sector without its code asks for it.
BRENVO_SCREENSHOT_ACTION=meCadSetores shot setores "T_fmSetores=$OUT/setores.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
for mode in Novo Editar Excluir Visualizar; do
  name=$(echo "$mode" | tr 'A-Z' 'a-z')
  BRENVO_SCREENSHOT_ACTION=meCadSetores BRENVO_SCREENSHOT_CLICK=T_fmSetores.bu$mode \
    shot "setor-$name" "T_dsSetores=$OUT/setor-$name.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
done
BRENVO_SCREENSHOT_ACTION=meCadSetores BRENVO_SCREENSHOT_CLICK=T_fmSetores.buLocalizar \
  shot lookup "T_fmDLLookup=$OUT/lookup.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meCadSetores BRENVO_SCREENSHOT_CLICK=T_fmSetores.buNovo,T_dsSetores.buOK \
  shot setor-obrigatorio "QMessageBox=$OUT/setor-obrigatorio.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
# The table browser on the categories: the record page after "Editar", and the grid.
BRENVO_SCREENSHOT_ACTION=meCadCategorias BRENVO_SCREENSHOT_CLICK=T_fmDBCategorias.buEditar,T_fmDBCategorias.buOK BRENVO_SCREENSHOT_DELAY=3000 \
  shot categorias "T_fmDBCategorias=$OUT/categorias.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
# This station's profile, its printer dialog and its extra settings.
BRENVO_SCREENSHOT_ACTION=meArqConLocais BRENVO_SCREENSHOT_DELAY=1500 \
  shot perfil "T_fmDBComputadores=$OUT/perfil.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqConLocais BRENVO_SCREENSHOT_CLICK=T_fmDBComputadores.buConfigurarImpressora \
  shot config-impressora "T_fmDLConfigImpressora=$OUT/config-impressora.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqConLocais BRENVO_SCREENSHOT_CLICK=T_fmDBComputadores.buAdicionais \
  shot perfil-adicionais "T_fmDBComputadores_CA=$OUT/perfil-adicionais.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
# The SQL console, once the administrator confirmed his password.
BRENVO_SCREENSHOT_ACTION=meArqProSQL BRENVO_SCREENSHOT_TYPE=$ADMIN_PW \
  shot sql "T_fmDLSQL=$OUT/sql.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
# The backup settings and the structure synchronisation of the "Arquivo" menu.
BRENVO_SCREENSHOT_ACTION=meArqBackups shot backups "T_fmDLBackup=$OUT/backups.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqProcSincronizar BRENVO_SCREENSHOT_CLICK=T_fmDLSyncSchema.buVerificar BRENVO_SCREENSHOT_DELAY=2500 \
  shot sincronizar "T_fmDLSyncSchema=$OUT/sincronizar.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
# The security administration: both pages, the group and user dialogs, the rights tree
# of OPERADORES (the second group), the fingerprints without a reader, and Nova Senha.
BRENVO_SCREENSHOT_ACTION=meArqSegPermissoes shot seguranca-grupos "T_fmDLSeguranca=$OUT/seguranca-grupos.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqSegPermissoes BRENVO_SCREENSHOT_DELAY=1500 BRENVO_SCREENSHOT_CLICK=T_fmDLSeguranca.pcPaginas#1 \
  shot seguranca-usuarios "T_fmDLSeguranca=$OUT/seguranca-usuarios.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqSegPermissoes BRENVO_SCREENSHOT_CLICK=T_fmDLSeguranca.buGruNovo \
  shot seguranca-grupo "T_fmDLSegurancaRegras=$OUT/seguranca-grupo.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqSegPermissoes BRENVO_SCREENSHOT_CLICK=T_fmDLSeguranca.pcPaginas#1,T_fmDLSeguranca.buUsuEditar \
  shot seguranca-usuario "T_fmDLSegurancaUsuarios=$OUT/seguranca-usuario.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqSegPermissoes BRENVO_SCREENSHOT_CLICK=T_fmDLSeguranca.cbGrupos#1,T_fmDLSeguranca.buResponsabilidades \
  shot responsabilidades "T_fmDLSegurancaRegrasOpcoes=$OUT/responsabilidades.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqSegPermissoes BRENVO_SCREENSHOT_ANSWER=OK BRENVO_SCREENSHOT_CLICK=T_fmDLSeguranca.pcPaginas#1,T_fmDLSeguranca.buUsuDigitais \
  shot digitais "T_fmSegurancaDigitais=$OUT/digitais.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqSegNovaSenha shot nova-senha "T_fmDLNovaSenha=$OUT/nova-senha.png" /U:OPERADOR "/K:$OPER_PW" /C:.
# The audit viewer over a few rows of the trail (a cancellation authorised by OPERADOR),
# the preview its OK opens, and the live connections: this run and a second process of
# OPERADOR's on this computer.
sqlite3 "$DB" "INSERT INTO Conexões (DataDaInclusão, Status, Aplicativo, Usuário, Computador, S_Computador, S_Programa, SPID, DataDaSaída)
  SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-2 hours'), 0, 1, A.Código, (SELECT MIN(Código) FROM Computadores),
    'caixa-01', 'brenvo', 0, strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-1 hours')
  FROM Usuários A WHERE A.Nome = 'ADMIN';
  INSERT INTO Auditoria (DataDaInclusão, Status, Usuário, Conexão, Local2, Procedimento2, Mensagem)
  SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', X.m || ' minutes'), 0, X.u, (SELECT MAX(Código) FROM Conexões), X.l, X.p, X.t
  FROM (SELECT '-110' m, NULL u, 'Lançamentos' l, 'Reimpressão' p, 'Mesa 7: 2 x Filé à parmegiana' t
        UNION ALL SELECT '-100', (SELECT Código FROM Usuários WHERE Nome = 'OPERADOR'), 'Lançamentos', 'Cancelamento',
          'Mesa 5: 1 x Suco de laranja' || char(10) || 'Motivo: cliente desistiu'
        UNION ALL SELECT '-90', NULL, 'Relatórios', 'Visualização', 'Vendas do dia'
        UNION ALL SELECT '-80', NULL, 'SQL', 'Execução', 'SELECT COUNT(*) FROM Pedidos') X;"
BRENVO_SCREENSHOT_ACTION=meArqSegAuditoria shot auditoria "T_fmDLAuditoria=$OUT/auditoria.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqSegAuditoria BRENVO_SCREENSHOT_CLICK=T_fmDLAuditoria.buOK BRENVO_SCREENSHOT_DELAY=2000 \
  shot auditoria-preview "T_fmPreviewDB=$OUT/auditoria-preview.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
sleep 300 &
OTHER=$!
sqlite3 "$DB" "INSERT INTO Conexões (DataDaInclusão, Status, Aplicativo, Usuário, Computador, S_Computador, S_Programa, SPID)
  SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-35 minutes'), 0, 1, O.Código, (SELECT MIN(Código) FROM Computadores),
    '$(hostname)', 'brenvod', $OTHER
  FROM Usuários O WHERE O.Nome = 'OPERADOR';"
BRENVO_SCREENSHOT_ACTION=meArqConexoes BRENVO_SCREENSHOT_DELAY=1500 \
  shot conexoes "T_fmConexoesAtivas=$OUT/conexoes.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
kill "$OTHER" 2>/dev/null || true
# The connections report grouped by user: every run of the pictures above is one.
BRENVO_SCREENSHOT_ACTION=meArqSegConexoes BRENVO_SCREENSHOT_CLICK=T_fmDLConexoes.cbAgrupar#2,T_fmDLConexoes.buOK \
  BRENVO_SCREENSHOT_DELAY=2000 shot conexoes-relatorio "T_fmPreviewDB=$OUT/conexoes-relatorio.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
# An order for a table that does not exist: the cycle reports it in an error box.
sqlite3 "$DB" "INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor, Cliente) VALUES (999, 0, 1, 101, 1, 0, '');"
shot error "QMessageBox=$OUT/error.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
sqlite3 "$DB" "DELETE FROM Remoto_Pedidos WHERE Atendimento = 999;"
# OPERADOR left a message in ADMIN's box: three seconds after start the program asks
# whether to open the box, and "Sim" opens it.
sqlite3 "$DB" "INSERT INTO Mensagens (DataDaInclusão, Status, Remetente, Destinatário, Assunto, Mensagem, Lida)
  SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-25 minutes'), 0, O.Código, A.Código,
    'Impressora da cozinha',
    'A impressora da cozinha ficou sem papel ao meio-dia.' || char(10) ||
    'Já trocamos a bobina; confira se os tíquetes da mesa 7 saíram.', 0
  FROM Usuários O, Usuários A WHERE O.Nome = 'OPERADOR' AND A.Nome = 'ADMIN';"
BRENVO_SCREENSHOT_DELAY=1500 shot unread "QMessageBox=$OUT/unread.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ANSWER=Sim shot messages "T_fmDLMensagens=$OUT/messages.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
# The print preview of the products' listing, and the progress window of a long copy.
BRENVO_SCREENSHOT_OPEN="preview:Produtos:Código;Descrição;Tipo;PreçoDeVenda" BRENVO_SCREENSHOT_DELAY=1500 \
  shot preview "T_fmPreviewDB=$OUT/preview.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
# A printed report: the products by sector, page 1 of its preview.
BRENVO_SCREENSHOT_OPEN=report:produtos BRENVO_SCREENSHOT_DELAY=2000 \
  shot report "T_fmPreviewDB=$OUT/report.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_OPEN=progress shot progress "T_fmProgresso=$OUT/progress.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
# The configuration dialog's pages, with an e-mail account stored, and the report e-mail
# dialog opened from the preview's "Enviar por e-Mail...".
sqlite3 "$DB" "UPDATE Mensagens SET Lida = 1;"
sqlite3 "$DB" "INSERT OR REPLACE INTO Computadores_Configs (Computador, Chave, Status, ValorString) VALUES (0, '\\CONFIGURAÇÕES\\EMAIL', 0,
  'Remetente_Nome=\"Cantina Boa Mesa\";Remetente_Email=\"caixa@cantinaboamesa.com.br\";Servidor_SMTP=\"smtp.cantinaboamesa.com.br\";Servidor_SMTP_Porta=\"587\";Servidor_Conta=\"caixa@cantinaboamesa.com.br\";Servidor_Senha=\"\";Servidor_Autenticar=1;Auditoria_Email=\"gerente@cantinaboamesa.com.br\";eMail_Cache=0;Servidor_Seguranca=1');"
BRENVO_SCREENSHOT_ACTION=meArqConGerais BRENVO_SCREENSHOT_CLICK=T_fmDLConfiguracoes.tvPages#0 BRENVO_SCREENSHOT_DELAY=1500 \
  shot configuracoes-teclas "T_fmDLConfiguracoes=$OUT/configuracoes-teclas.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqConGerais BRENVO_SCREENSHOT_CLICK=T_fmDLConfiguracoes.tvPages#1 BRENVO_SCREENSHOT_DELAY=1500 \
  shot configuracoes-email "T_fmDLConfiguracoes=$OUT/configuracoes-email.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_ACTION=meArqConGerais BRENVO_SCREENSHOT_CLICK=T_fmDLConfiguracoes.tvPages#2 BRENVO_SCREENSHOT_DELAY=1500 \
  shot configuracoes-seguranca "T_fmDLConfiguracoes=$OUT/configuracoes-seguranca.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
BRENVO_SCREENSHOT_OPEN="preview:Produtos:Código;Descrição;Tipo;PreçoDeVenda" BRENVO_SCREENSHOT_CLICK=T_fmPreviewDB.buEnviarEmail \
  BRENVO_SCREENSHOT_DELAY=1500 shot enviar-email "T_QRPrev_EMail=$OUT/enviar-email.png" /U:ADMIN "/K:$ADMIN_PW" /C:.
echo "screenshots: done in $OUT"
