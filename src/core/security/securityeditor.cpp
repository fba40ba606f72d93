/*
 * Edits users, groups, memberships and group rights in four record sets with cached updates, so
 * each post stays in memory until apply() hands all four sets to ApplyUpdates together with an
 * audit entry. Rows are found by linear scans (rowOf) and are normally not deleted. Bit 0 of
 * Status marks a removed row and is set or cleared in place; only a membership added and taken
 * back before being written is deleted. Posts to the user and group sets run beforePost hooks that
 * validate and then stamp; posts to the other two sets are stamped by the caller. open() reads the
 * sets and runs bootstrap.
 */
#include "core/security/securityeditor.h"

#include "core/db/appstate.h"
#include "core/db/dataset.h"
#include "core/db/statements.h"
#include "core/security/audit.h"
#include "core/security/login.h"
#include "core/security/passwords.h"
#include "core/security/rights.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QDateTime>
#include <algorithm>

namespace {

const QString kCodigo = QStringLiteral("Código");
const QString kDescricao = QStringLiteral("Descrição");
const QString kNome = QStringLiteral("Nome");
const QString kStatus = QStringLiteral("Status");
const QString kSenha = QStringLiteral("Senha");
const QString kRegra = QStringLiteral("Regra");
const QString kFornecedor = QStringLiteral("Fornecedor");
const QString kAplicativo = QStringLiteral("Aplicativo");
const QString kOpcao = QStringLiteral("Opção");

// row is 0-based here, while setRecNo elsewhere is 1-based, hence the row + 1 calls.
QVariant Cell(const TRecordSet *rs, int row, const QString &field) { return rs->rowValue(row, rs->fieldIndex(field)); }
bool RemovedRow(const TRecordSet *rs, int row) { return (DbToInt64(Cell(rs, row, kStatus)) & 1) != 0; }
QString Text(const QVariant &v) { return DbToText(v).trimmed(); }
// Ignores surrounding spaces and case, so " admin" matches "ADMIN".
bool SameName(const QString &a, const QString &b) { return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0; }
bool IsAdminName(const QString &name) { return SameName(name, QStringLiteral("ADMIN")); }

// Cached updates keep each post in memory until ApplyUpdates in apply() writes them.
TRecordSet *MakeSet(QObject *parent, const QString &table)
{
    auto *rs = new TRecordSet(nullptr, parent);
    rs->setTable(table);
    rs->setCachedUpdates(true);
    rs->autoEdit = true;
    return rs;
}

QString DireitoColumn(int bit) { return QStringLiteral("Direito_%1").arg(bit); }

// True when a field other than the writer's stamps differs from the stored row: a record
// opened and confirmed unchanged is not written again.
bool RecordChanged(const TRecordSet *rs)
{
    if (rs->state() == TRecordState::Insert)
        return true;
    for (const TFieldInfo &f : rs->fields()) {
        if (f.name == QStringLiteral("DataDeEdição") || f.name == QStringLiteral("Conexão"))
            continue;
        if (DbToText(rs->value(f.name)) != DbToText(rs->oldValue(f.name)))
            return true;
    }
    return false;
}

} // namespace

bool IsAdministratorsGroupName(const QString &name) { return SameName(name, QStringLiteral("ADMINISTRADORES")); }

// The condition limits the user set to Fornecedores rows with Usuário = 1. Each beforePost hook
// validates first, so a refused record throws before any stamp is applied.
SecurityEditor::SecurityEditor(QObject *parent) : QObject(parent)
{
    regras = MakeSet(this, QStringLiteral("Regras"));
    direitos = MakeSet(this, QStringLiteral("Regras_Direitos"));
    usuarios = MakeSet(this, QStringLiteral("Fornecedores"));
    usuariosRegras = MakeSet(this, QStringLiteral("Fornecedores_Regras"));
    usuarios->setCondition(QStringLiteral("Usuário = :p1"), {1});
    regras->beforePost = [this] {
        checkGroupRecord();
        if (RecordChanged(regras))
            stamp(regras);
    };
    usuarios->beforePost = [this] {
        checkUserRecord();
        if (RecordChanged(usuarios))
            stamp(usuarios);
    };
}

void SecurityEditor::open()
{
    // Checks the right before closing or reading anything, so a refused user leaves the sets as
    // they were.
    ExigirDireito(QString::fromLatin1(kDireitoPermissoes));
    for (TRecordSet *rs : {regras, direitos, usuarios, usuariosRegras})
        rs->close();
    regras->setOrder(kDescricao);
    usuarios->setOrder(kNome);
    for (TRecordSet *rs : {regras, direitos, usuarios, usuariosRegras}) {
        rs->readCatalog();
        // Status is kept by this editor alone: no control ever changes it.
        rs->fieldByName(kStatus).tag |= 16;
        rs->open();
    }
    TFieldInfo &code = usuarios->fieldByName(kCodigo);
    code.displayLabel = QStringLiteral("Identificação");
    code.required = true;
    TFieldInfo &name = usuarios->fieldByName(kNome);
    name.displayLabel = QStringLiteral("Nome");
    name.required = true;
    usuarios->fieldByName(QStringLiteral("ConexõesAutorizadas")).displayLabel = QStringLiteral("Máximo de conexões permitidas");
    regras->fieldByName(kCodigo).displayLabel = QStringLiteral("Identificação");
    TFieldInfo &desc = regras->fieldByName(kDescricao);
    desc.displayLabel = QStringLiteral("Descrição");
    desc.required = true;
    // Runs on the rows just read; what bootstrap posts stays in memory like any other edit.
    bootstrap();
}

// DataDaInclusão is filled only on insert, only when the column exists and only when it is empty.
// DataDeEdição is set on every call. A null Status becomes 0, so RemovedRow and the bit operations
// see a number.
void SecurityEditor::stamp(TRecordSet *rs)
{
    if (rs->state() == TRecordState::Insert && rs->fieldIndex(QStringLiteral("DataDaInclusão")) >= 0
        && rs->isNull(QStringLiteral("DataDaInclusão")))
        rs->setValue(QStringLiteral("DataDaInclusão"), QDateTime::currentDateTime());
    rs->setValue(QStringLiteral("DataDeEdição"), QDateTime::currentDateTime());
    if (rs->fieldIndex(QStringLiteral("Conexão")) >= 0)
        rs->setValue(QStringLiteral("Conexão"), AppState.ConnectionID);
    if (rs->isNull(kStatus))
        rs->setValue(kStatus, 0);
}

void SecurityEditor::bootstrap()
{
    // When group 1 is missing it is inserted under a free name compared in upper case: with
    // "ADMINISTRADORES" and "ADMINISTRADORES 2" taken, it becomes "ADMINISTRADORES 3". When group
    // 1 exists but is removed, bit 0 is cleared instead.
    const int admins = rowOf(regras, {kCodigo}, {kGrupoAdministradores});
    if (admins < 0) {
        QString name = QStringLiteral("ADMINISTRADORES");
        QStringList taken;
        for (int r = 0; r < regras->recordCount(); ++r)
            taken << Text(Cell(regras, r, kDescricao)).toUpper();
        for (int n = 2; taken.contains(name); ++n)
            name = QStringLiteral("ADMINISTRADORES %1").arg(n);
        regras->insert();
        regras->setValue(kCodigo, kGrupoAdministradores);
        regras->setValue(kDescricao, name);
        regras->post();
    } else if (RemovedRow(regras, admins)) {
        regras->setRecNo(admins + 1);
        regras->setValue(kStatus, DbToInt64(regras->value(kStatus)) & ~qint64(1));
        regras->post();
    }
    // Each non-removed user named ADMIN gets membership in group 1. setMember also revives a
    // removed membership row, because rowOf finds removed rows too.
    for (int r = 0; r < usuarios->recordCount(); ++r) {
        if (RemovedRow(usuarios, r) || !IsAdminName(Text(Cell(usuarios, r, kNome))))
            continue;
        const QString code = Text(Cell(usuarios, r, kCodigo));
        if (rowOf(usuariosRegras, {kFornecedor, kRegra}, {code, kGrupoAdministradores}) < 0)
            setMember(code, kGrupoAdministradores, true);
    }
}

// Returns the first row, removed or not, where every field matches, or -1. An Int value is
// compared numerically and anything else as trimmed text, so the code "7" matches a stored " 7 ".
// values must have an entry for each field.
int SecurityEditor::rowOf(TRecordSet *rs, const QStringList &fields, const QVariantList &values) const
{
    QList<int> idx;
    for (const QString &f : fields)
        idx << rs->fieldIndex(f);
    for (int r = 0; r < rs->recordCount(); ++r) {
        bool all = true;
        for (int k = 0; k < idx.size() && all; ++k) {
            const QVariant v = rs->rowValue(r, idx[k]);
            all = values[k].typeId() == QMetaType::Int ? DbToInt64(v) == values[k].toLongLong()
                                                       : Text(v) == values[k].toString().trimmed();
        }
        if (all)
            return r;
    }
    return -1;
}

// An unposted edit also counts, so apply() proceeds even when nothing has been posted yet.
bool SecurityEditor::pending() const
{
    for (const TRecordSet *rs : {regras, direitos, usuarios, usuariosRegras})
        if (rs->updatesPending() || rs->editing())
            return true;
    return false;
}

void SecurityEditor::apply()
{
    if (!pending())
        return;
    // The audit callback passed to ApplyUpdates records which user made the change; a write
    // conflict is turned into the user message below.
    BeginWriteCheck();
    try {
        ApplyUpdates({regras, usuarios, usuariosRegras, direitos}, [] {
            RegistrarAuditoria(QStringLiteral("Segurança"), QStringLiteral("Permissões"),
                               QStringLiteral("Usuários, grupos e responsabilidades alterados por \"%1\".")
                                   .arg(AppState.User.Name));
        });
    } catch (const EWriteConflict &) {
        RaiseUserError(QStringLiteral("outro administrador alterou estes usuários ou grupos enquanto a janela estava "
                                      "aberta; nada foi gravado.\r\n\r\nFeche a janela sem aplicar e abra-a de novo."));
    }
    // Reloads the session user only when someone is logged in, so rights changed here take effect
    // for that user.
    if (!AppState.User.Name.isEmpty())
        RecarregarUsuario();
    emit changed();
}

void SecurityEditor::discard()
{
    // Only open sets are cancelled, so discard() before open() does nothing but emit changed().
    for (TRecordSet *rs : {regras, direitos, usuarios, usuariosRegras})
        if (rs->active())
            rs->cancelUpdates();
    emit changed();
}

// Removed groups are left out; the order is by name, ignoring case.
QList<SecurityEditor::Group> SecurityEditor::groups() const
{
    QList<Group> out;
    for (int r = 0; r < regras->recordCount(); ++r)
        if (!RemovedRow(regras, r))
            out.append({DbToInt(Cell(regras, r, kCodigo)), Text(Cell(regras, r, kDescricao))});
    std::sort(out.begin(), out.end(), [](const Group &a, const Group &b) { return a.name.compare(b.name, Qt::CaseInsensitive) < 0; });
    return out;
}

QList<SecurityEditor::User> SecurityEditor::users() const
{
    QList<User> out;
    for (int r = 0; r < usuarios->recordCount(); ++r)
        if (!RemovedRow(usuarios, r))
            out.append({Text(Cell(usuarios, r, kCodigo)), Text(Cell(usuarios, r, kNome))});
    std::sort(out.begin(), out.end(), [](const User &a, const User &b) { return a.name.compare(b.name, Qt::CaseInsensitive) < 0; });
    return out;
}

// Matches the trimmed argument against the names exactly, with case counting, unlike SameName.
// Removed groups never match.
int SecurityEditor::groupCode(const QString &name) const
{
    for (const Group &g : groups())
        if (g.name == name.trimmed())
            return g.code;
    return -1;
}

QString SecurityEditor::userCode(const QString &name) const
{
    for (const User &u : users())
        if (u.name == name.trimmed())
            return u.code;
    return QString();
}

// A membership row marked removed counts as not a member.
bool SecurityEditor::isMember(const QString &user, int group) const
{
    const int r = rowOf(usuariosRegras, {kFornecedor, kRegra}, {user, group});
    return r >= 0 && !RemovedRow(usuariosRegras, r);
}

// With no row, only a grant inserts one. With a row, only bit 0 changes: for example, Status 3
// granted becomes 2, and a request that leaves Status equal returns false.
bool SecurityEditor::setMember(const QString &user, int group, bool member)
{
    const int r = rowOf(usuariosRegras, {kFornecedor, kRegra}, {user, group});
    if (r < 0) {
        if (!member)
            return false;
        usuariosRegras->insert();
        usuariosRegras->setValue(kFornecedor, user);
        usuariosRegras->setValue(kRegra, group);
        stamp(usuariosRegras);
        usuariosRegras->post();
        emit changed();
        return true;
    }
    const qint64 status = DbToInt64(Cell(usuariosRegras, r, kStatus));
    const qint64 wanted = member ? (status & ~qint64(1)) : (status | 1);
    if (wanted == status)
        return false;
    usuariosRegras->setRecNo(r + 1);
    // currentRowStored is false for a row inserted in this session; revoking it deletes that row
    // instead of marking it.
    if (!member && !usuariosRegras->currentRowStored()) {
        // Added and taken back before being written: nothing to keep.
        usuariosRegras->deleteRecord();
        emit changed();
        return true;
    }
    usuariosRegras->edit();
    usuariosRegras->setValue(kStatus, wanted);
    stamp(usuariosRegras);
    usuariosRegras->post();
    emit changed();
    return true;
}

bool SecurityEditor::locateUser(const QString &code)
{
    // Removed rows are found too; callers check bit 0 of Status themselves.
    const int r = rowOf(usuarios, {kCodigo}, {code});
    if (r < 0)
        return false;
    usuarios->setRecNo(r + 1);
    return true;
}

bool SecurityEditor::locateGroup(int code)
{
    const int r = rowOf(regras, {kCodigo}, {code});
    if (r < 0)
        return false;
    regras->setRecNo(r + 1);
    return true;
}

// The user and group sets are not stamped here because their beforePost hooks stamp changed
// records. Their checks return early once bit 0 is set, so a removed record posts without
// validation.
void SecurityEditor::markRemoved(TRecordSet *rs, int row, bool alsoInactive)
{
    rs->setRecNo(row + 1);
    rs->edit();
    rs->setValue(kStatus, DbToInt64(rs->value(kStatus)) | 1);
    if (alsoInactive)
        rs->setValue(QStringLiteral("Ativo"), 0);
    if (rs != usuarios && rs != regras)
        stamp(rs);
    rs->post();
}

void SecurityEditor::deleteUser(const QString &code)
{
    // A removed user is reported as not found, so deleting twice raises an error.
    if (!locateUser(code) || (DbToInt64(usuarios->value(kStatus)) & 1))
        RaiseUserError(QStringLiteral("usuário não encontrado."));
    const QString name = Text(usuarios->value(kNome));
    // Compares against both the session's ID and name, so neither match lets users delete
    // themselves.
    if (code == AppState.User.ID.trimmed() || SameName(name, AppState.User.Name))
        RaiseUserError(QStringLiteral("você não pode excluir a si mesmo do cadastro de usuários."));
    if (IsAdminName(name))
        RaiseUserError(QStringLiteral("o usuário administrador não pode ser excluído."));
    markRemoved(usuarios, usuarios->recNo() - 1, true);
    // Revokes every active membership of the user, leaving the membership rows in place.
    for (int r = 0; r < usuariosRegras->recordCount(); ++r)
        if (Text(Cell(usuariosRegras, r, kFornecedor)) == code && !RemovedRow(usuariosRegras, r))
            markRemoved(usuariosRegras, r);
    emit changed();
}

void SecurityEditor::deleteGroup(int code)
{
    // Refused before the lookup, so group 1 can never be deleted, even when it is missing from the
    // set.
    if (code == kGrupoAdministradores)
        RaiseUserError(QStringLiteral("o grupo de administradores não pode ser excluído."));
    if (!locateGroup(code) || (DbToInt64(regras->value(kStatus)) & 1))
        RaiseUserError(QStringLiteral("grupo não encontrado."));
    markRemoved(regras, regras->recNo() - 1);
    // The group's memberships and then its rights are revoked the same way as the group row.
    for (int r = 0; r < usuariosRegras->recordCount(); ++r)
        if (DbToInt(Cell(usuariosRegras, r, kRegra)) == code && !RemovedRow(usuariosRegras, r))
            markRemoved(usuariosRegras, r);
    for (int r = 0; r < direitos->recordCount(); ++r)
        if (DbToInt(Cell(direitos, r, kRegra)) == code && !RemovedRow(direitos, r))
            markRemoved(direitos, r);
    emit changed();
}

QString SecurityEditor::nextUserCode() const
{
    // Users and other persons share the codes: the next whole number after every
    // numeric code in use, in the database and in memory.
    qint64 next = 1;
    // Codes that are not whole numbers are skipped. For example, codes "3", "A12" and "10" give
    // "11".
    const auto consider = [&next](const QVariant &v) {
        bool numeric = false;
        const qint64 c = Text(v).toLongLong(&numeric);
        if (numeric && c >= next)
            next = c + 1;
    };
    // Reads every Fornecedores row, not only users, and then the in-memory rows that are not yet
    // written.
    auto ds = OpenRows(QStringLiteral("SELECT Código FROM Fornecedores"));
    for (ds->first(); !ds->eof(); ds->next())
        consider(ds->value(0));
    for (int r = 0; r < usuarios->recordCount(); ++r)
        consider(Cell(usuarios, r, kCodigo));
    return QString::number(next);
}

int SecurityEditor::nextGroupCode() const
{
    int next = 1;
    // Removed rows count as well, so their codes are not handed out again.
    for (int r = 0; r < regras->recordCount(); ++r)
        next = std::max(next, DbToInt(Cell(regras, r, kCodigo)) + 1);
    // Takes the higher of the in-memory and database maxima. For example, database maximum 5 and
    // an unwritten group 6 give 7.
    next = std::max(next, DbToInt(QueryValue(QStringLiteral("SELECT MAX(Código) FROM Regras"))) + 1);
    // The next code is refused above 32767, even when lower codes are unused.
    if (next > 32767)
        RaiseUserError(QStringLiteral("não há mais códigos livres para grupos."));
    return next;
}

void SecurityEditor::checkUserRecord()
{
    TRecordSet *rs = usuarios;
    // Runs only on a record being edited that is not marked removed, which lets markRemoved post
    // freely.
    if (!rs->editing() || (DbToInt64(rs->value(kStatus)) & 1))
        return;
    const bool inserting = rs->state() == TRecordState::Insert;
    const QString code = Text(rs->value(kCodigo));
    const QString name = Text(rs->value(kNome));
    // A new user must already have a hash from setEditedPassword.
    if (inserting && rs->isNull(kSenha))
        RaiseUserError(QStringLiteral("O campo de senha deve conter pelo menos 4 caracteres."));
    // A user stored as ADMIN cannot be renamed to anything else; other edits to that record pass.
    if (!inserting && IsAdminName(Text(rs->oldValue(kNome))) && !IsAdminName(name))
        RaiseUserError(QStringLiteral("edição não permitida."));
    if (inserting) {
        // The code is checked first against the in-memory rows, then against every Fornecedores
        // row in the database.
        bool taken = rowOf(rs, {kCodigo}, {code}) >= 0;
        if (!taken)
            taken = DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*) FROM Fornecedores WHERE Código = :p1"), {code})) > 0;
        if (taken)
            throw EBrenvo(QStringLiteral("Perdão, você já tem um usuário com o código '%1'.").arg(code));
    }
    const QString current = inserting ? QString() : Text(rs->oldValue(kCodigo));
    // The user's own stored code is skipped, so saving a record under its own name passes.
    for (const User &u : users())
        if (u.code != current && SameName(u.name, name))
            throw EBrenvo(QStringLiteral("Perdão, você já tem um usuário chamado '%1'.").arg(name));
    if (inserting) {
        // Usuário = 1 makes the new row match the set's condition when it is next read.
        rs->setValue(QStringLiteral("Ativo"), 1);
        rs->setValue(QStringLiteral("Usuário"), 1);
    }
}

void SecurityEditor::checkGroupRecord()
{
    TRecordSet *rs = regras;
    if (!rs->editing() || (DbToInt64(rs->value(kStatus)) & 1))
        return;
    const bool inserting = rs->state() == TRecordState::Insert;
    const int code = DbToInt(rs->value(kCodigo));
    const QString name = Text(rs->value(kDescricao));
    if (!inserting) {
        const QString stored = Text(rs->oldValue(kDescricao));
        // Group 1, or a group stored under the administrators' name, may keep neither another name
        // nor another code. The comparison is exact, so a change of case alone is refused too.
        const bool admins = DbToInt(rs->oldValue(kCodigo)) == kGrupoAdministradores || IsAdministratorsGroupName(stored);
        if (admins && (stored != name || DbToInt(rs->oldValue(kCodigo)) != code))
            RaiseUserError(QStringLiteral("edição não permitida."));
    } else {
        // As with users, the code is checked in memory and then in the database, removed groups
        // included.
        bool taken = rowOf(rs, {kCodigo}, {code}) >= 0;
        if (!taken)
            taken = DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*) FROM Regras WHERE Código = :p1"), {code})) > 0;
        if (taken)
            throw EBrenvo(QStringLiteral("Perdão, você já tem um grupo com o código '%1'.").arg(code));
    }
    const int current = inserting ? -1 : DbToInt(rs->oldValue(kCodigo));
    for (const Group &g : groups())
        if (g.code != current && SameName(g.name, name))
            throw EBrenvo(QStringLiteral("Perdão, você já tem um grupo chamado '%1'.").arg(name));
}

void SecurityEditor::setEditedPassword(const QString &password, const QString &confirmation)
{
    TRecordSet *rs = usuarios;
    // Enters edit mode on the current user so the hash can be stored even if no other field was
    // touched.
    if (!rs->editing())
        rs->edit();
    // Exact comparison: case counts in a password.
    if (password != confirmation)
        throw EBrenvo(QStringLiteral("A senha digitada não coincide com a senha confirmada.\r\n\r\n"
                                     "Por favor, digite-as novamente."));
    // This keeps the stored hash only when editing an existing record that already has one. A new
    // record with an empty password falls through to the length check.
    if (password.isEmpty() && rs->state() == TRecordState::Edit && !rs->isNull(kSenha))
        return;   // the stored password stays
    // For example, "abc" is refused; the length is counted in QString characters.
    if (password.size() < 4)
        throw EBrenvo(QStringLiteral("O campo de senha deve conter pelo menos 4 caracteres."));
    rs->setValue(kSenha, HashPassword(password));
}

QHash<QString, int> SecurityEditor::groupRights(int group) const
{
    QHash<QString, int> out;
    for (int r = 0; r < direitos->recordCount(); ++r) {
        // Only this group's rows of the rights application are read, and removed rows are skipped.
        if (DbToInt(Cell(direitos, r, kRegra)) != group || DbToInt(Cell(direitos, r, kAplicativo)) != kAplicativoDireitos
            || RemovedRow(direitos, r))
            continue;
        // Bit i is Direito_i: for example, Direito_0 and Direito_2 set give 5. A later row with
        // the same Opção replaces an earlier one.
        int mask = 0;
        for (int bit = 0; bit < 7; ++bit)
            if (DbToBool(Cell(direitos, r, DireitoColumn(bit))))
                mask |= 1 << bit;
        out.insert(DbToText(Cell(direitos, r, kOpcao)), mask);
    }
    return out;
}

void SecurityEditor::setGroupRights(int group, const QList<GroupRight> &rights)
{
    // Group 1 is left untouched, so its rows never change here.
    if (group == kGrupoAdministradores)
        return;
    QHash<QString, int> wanted;
    // Duplicate rights merge their masks: {X,1} and {X,4} give X with 5.
    for (const GroupRight &g : rights)
        wanted[g.right] |= g.mask;
    const QString title = QStringLiteral("Responsabilidades");
    const QString text = QStringLiteral("Incluindo as novas responsabilidades...");
    // The total counts every row of every group plus the wanted rights, because progress advances
    // for each row scanned.
    const qint64 total = direitos->recordCount() + wanted.size();
    qint64 step = 0;
    QSet<QString> seen;
    for (int r = 0; r < direitos->recordCount(); ++r) {
        Interaction::current().progress(title, text, ++step, total);
        if (DbToInt(Cell(direitos, r, kRegra)) != group || DbToInt(Cell(direitos, r, kAplicativo)) != kAplicativoDireitos)
            continue;
        const QString name = DbToText(Cell(direitos, r, kOpcao));
        const qint64 status = DbToInt64(Cell(direitos, r, kStatus));
        direitos->setRecNo(r + 1);
        // Rows of the group that are no longer wanted get bit 0; rows already removed are left
        // unposted.
        if (!wanted.contains(name)) {
            if (!(status & 1)) {
                direitos->edit();
                direitos->setValue(kStatus, status | 1);
                stamp(direitos);
                direitos->post();
            }
            continue;
        }
        seen.insert(name);
        const int mask = wanted.value(name);
        // A wanted row is rewritten only when it is removed or a bit differs, so unchanged rights
        // cause no post.
        bool differs = (status & 1) != 0;
        for (int bit = 0; bit < 7 && !differs; ++bit)
            differs = DbToBool(Cell(direitos, r, DireitoColumn(bit))) != bool(mask & (1 << bit));
        if (!differs)
            continue;
        direitos->edit();
        direitos->setValue(kStatus, status & ~qint64(1));
        for (int bit = 0; bit < 7; ++bit)
            direitos->setValue(DireitoColumn(bit), (mask >> bit) & 1);
        stamp(direitos);
        direitos->post();
    }
    // Inserts only the rights that have no row yet; seen also stops a duplicate in the list from
    // inserting twice.
    for (const GroupRight &g : rights) {
        if (seen.contains(g.right))
            continue;
        seen.insert(g.right);
        Interaction::current().progress(title, text, ++step, total);
        const int mask = wanted.value(g.right);
        direitos->insert();
        direitos->setValue(kRegra, group);
        direitos->setValue(kAplicativo, kAplicativoDireitos);
        direitos->setValue(kOpcao, g.right);
        // A new row also gets Direito_7 = 0, while existing rows keep whatever they have there.
        for (int bit = 0; bit < 8; ++bit)
            direitos->setValue(DireitoColumn(bit), bit < 7 ? (mask >> bit) & 1 : 0);
        stamp(direitos);
        direitos->post();
    }
    Interaction::current().closeProgress();
    emit changed();
}
