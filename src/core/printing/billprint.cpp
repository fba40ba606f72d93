// The bill extract printed on request (see billprint.h).
#include "core/printing/billprint.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/statements.h"
#include "core/db/transaction.h"
#include "core/printing/cashregister.h"
#include "core/printing/doclayout.h"
#include "core/printing/routing.h"
#include "core/printing/textprinter.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "core/util/caches.h"
#include "core/util/errors.h"
#include "core/util/formatting.h"
#include "core/util/plural.h"

#include <QHash>
#include <QList>
#include <QVariant>
#include <algorithm>

namespace {

const QString kModificado = QStringLiteral("Lançamento modificado por outra conexão");

// Payment form code by species. Only codes above 0 are stored, so a species with no active form is
// queried again on each call until one exists.
QHash<int, qint16> &FormasCache()
{
    static QHash<int, qint16> cache;
    return cache;
}

// Registering under this name lets the program's cache clearing also empty this table, so a form
// changed in the database is read again.
[[maybe_unused]] const bool g_registered = RegisterCache("billprint.formasDaEspecie", [] { FormasCache().clear(); });

QString NomeDaEspecie(int especie)
{
    // Species 1, 2 and 3 have names for the error text. Any other value is shown as its number.
    switch (especie) {
    case 1: return QStringLiteral("Dinheiro");
    case 2: return QStringLiteral("Cheque");
    case 3: return QStringLiteral("Cartão");
    default: return QString::number(especie);
    }
}

QString NomeDaModalidade(int indice)
{
    static const char *const nomes[] = {"lançamento", "balcão", "mesa", "apartamento", "cartão",
                                        "serviço", "delivery", "encomenda", "pedido"};
    // Indexes outside 0 to 8 give an empty title instead of reading past the table.
    if (indice < 0 || indice > 8)
        return QString();
    return QString::fromUtf8(nomes[indice]);
}

QString Chave(qint64 n, int digits)
{
    // Pads to `digits` and keeps the rightmost `digits` characters. For example, Chave(42, 5) is
    // "00042" and Chave(1234567, 5) is "34567", so keys of equal width compare as text in numeric
    // order.
    QString s = QString::number(n).rightJustified(digits, QLatin1Char('0'));
    return s.right(digits);
}

// A text from outside (names, card data, configured messages) for the message lines:
// control characters become blanks, so nothing read from the database can reach the
// printer as a command or forge a line of its own.
QString Limpo(const QString &text) { return TextoImprimivel(text).trimmed(); }

// The promotional message keeps its own line breaks; every other control character
// becomes a blank.
QString LimpoComLinhas(const QString &text)
{
    // "\r\n" is handled before a lone "\r", so a Windows line break yields one line, not two.
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList linhas = t.split(QLatin1Char('\n'));
    for (QString &l : linhas)
        l = TextoImprimivel(l);
    return linhas.join(QLatin1Char('\n'));
}

// A card number as printed: laid out through the payment form's mask (each "9" takes the
// next digit, or "*" of a number stored masked), then every digit but the last four
// hidden.
QString CartaoPelaMascara(const QString &numero, const QString &mascara)
{
    QString formatado;
    // With no mask, the stored number is used as it is, apart from trimming.
    if (mascara.isEmpty()) {
        formatado = numero.trimmed();
    } else {
        QString digitos;
        // Only digits and "*" are kept, so the mask lays out the digits alone. For example,
        // "1234-5678" with mask "9999 9999" gives "1234 5678".
        for (QChar c : numero)
            if (c.isDigit() || c == QLatin1Char('*'))
                digitos += c;
        qsizetype i = 0;
        for (QChar m : mascara) {
            if (m == QLatin1Char('9')) {
                if (i >= digitos.size())
                    break;
                formatado += digitos.at(i++);
            } else {
                // A literal of the mask is written only while digits remain, so no trailing
                // separator is left when the number runs out.
                if (i >= digitos.size())
                    break;
                formatado += m;
            }
        }
        // Digits beyond the mask's "9"s are appended rather than lost.
        formatado += digitos.mid(i);
    }
    return MascaraCartao(Limpo(formatado));
}

// One row of the item query.
struct LinhaDaConta {
    qint64 pedido = 0;
    qint16 item = 0;
    qint32 produto = 0;
    qint32 pVendedor = 0;
    double comissao = 0;
    double qde = 0;
    Currency preco;
    Currency precoTotal;
    QString observacoes;
};

// A line "**CR form: number validity" of a card payment; empty when the form is unknown.
QString LinhaDoCartao(int forma, const QString &numero, const QString &validade, const QString &separador)
{
    TInfoFormaDePagamento f;
    // A form of 0 or less, or one InfoFormaDePagamento cannot find, yields no line. The caller
    // then adds nothing.
    if (forma <= 0 || !InfoFormaDePagamento(forma, f))
        return QString();
    // The card's security code is never printed.
    return QStringLiteral("**CR ") + Limpo(f.FormaDePagamentoNome) + QStringLiteral(": ")
           + CartaoPelaMascara(numero, f.Mascara) + separador + validade + QLatin1Char('\n');
}

} // namespace

QString CartaoMascarado(const QString &numero)
{
    // Separators and letters are dropped before counting. For example, "1234-5678-9012-3456" gives
    // twelve "*" and "3456".
    QString digits;
    for (QChar c : numero)
        if (c.isDigit())
            digits += c;
    if (digits.isEmpty())
        return QString();
    // A number with four digits or fewer is returned whole, with no "*".
    const int keep = std::min<int>(4, digits.size());
    return QString(digits.size() - keep, QLatin1Char('*')) + digits.right(keep);
}

QString AberturaEPermanencia(const QDateTime &abertura, const QDateTime &agora)
{
    if (!abertura.isValid() || !agora.isValid())
        return QString();
    // Under 360 days the year is left out of the opening date.
    const qint64 segundos = abertura.secsTo(agora);
    const QString data = segundos >= qint64(360) * 86400 ? QStringLiteral("dd/mmm/yyyy") : QStringLiteral("dd/mmm");
    QString texto = QStringLiteral("Abertura....: ") + FormatDateTime(data + QStringLiteral("' às 'hh:nn"), abertura);
    // Under a minute, only the opening line is returned.
    if (segundos >= 60) {
        const qint64 minutos = segundos / 60;
        // Example: 93900 seconds is 1565 minutes, which splits into parts 1, 2 and 5 (day, hours,
        // minutes). Parts that are 0 are left out of the sentence.
        const qint64 partes[] = {minutos / 1440, (minutos % 1440) / 60, minutos % 60};
        const char *const nomes[] = {"dia*s", "hora*s", "minuto*s"};
        QStringList ditas;
        for (int i = 0; i < 3; ++i)
            if (partes[i] > 0)
                ditas << QString::number(partes[i]) + QLatin1Char(' ')
                             + PluralTemplate(QString::fromLatin1(nomes[i]), QLatin1Char(' '), partes[i]);
        texto += QStringLiteral("\nPermanência.: ") + ditas.join(QStringLiteral(" e "));
    }
    return texto;
}

qint16 FormaDePagamentoDaEspecie(quint8 especie, bool obrigatoria)
{
    auto it = FormasCache().constFind(especie);
    qint16 codigo = 0;
    // Example: the first call for species 1 queries MIN(Código) of the active forms. If that gives
    // 3, later calls return 3 without a query.
    if (it != FormasCache().constEnd()) {
        codigo = it.value();
    } else {
        const QVariant v = QueryValues(DefaultConnection(),
                                       QStringLiteral("SELECT MIN(Código) FROM FormasDePagamento WHERE (Espécie = ?) AND (Ativo = ")
                                           + SrvTrue() + QStringLiteral(")"),
                                       {int(especie)});
        codigo = qint16(DbToInt(v));
        if (codigo > 0)
            FormasCache().insert(especie, codigo);
    }
    // With obrigatoria false, a missing form returns 0 and the caller decides what to do.
    if (codigo <= 0 && obrigatoria)
        RaiseUserError(QStringLiteral("informe uma forma de pagamento da espécie '") + NomeDaEspecie(especie)
                       + QStringLiteral("' e que esteja ativa, na tabela de formas de pagamento."));
    return codigo;
}

void ImprimeConta(qint64 conta, const QString &mensagemPromocional, qint32 vendedor, quint8 homens, quint8 mulheres,
                  quint8 criancas, Currency abatimento, double abatimentoPercentual)
{
    // Without a cash-register printer, nothing is read or written.
    TCustomImpressoraDoCaixa *caixa = ImpressoraDoCaixa();
    if (!caixa)
        return;
    TConnection *conn = DefaultConnection();
    const QString conexao = QString::number(AppState.ConnectionID);
    // This condition admits a bill that no connection is issuing, or that this connection is
    // issuing. Both UPDATEs use it so that another station's issuing blocks them.
    const QString livre = QStringLiteral("  (") + SrvIsNull(QStringLiteral("ConexãoDaEmissão"), QStringLiteral("0"))
                          + QStringLiteral(" IN (0, ") + conexao + QStringLiteral("))");

    // A number below 10000 is a service: its open bill of this unit.
    TInfoLancamento info;
    // The number is read before its kind is known. For a service number, info describes the
    // service and gives the bill through ALancamento; info.AConsumacao is read again further
    // below.
    const bool achou = LeLancamento(conta, info);
    if (conta >= 1 && conta <= 9999) {
        conta = achou ? info.ALancamento : 0;
        if (conta <= 0)
            RaiseUserError(QStringLiteral("o atendimento não tem conta aberta."));
    }

    // Everything written here (discount, status, waiter, people) and the print are one
    // unit: a bill is marked "extract printed" only when the printer took the document.
    RunInTransaction(conn, [&] {
        // A percentage of -1 leaves the stored discount untouched. Any other value writes both the
        // percentage and the amount.
        if (conta > 0 && abatimentoPercentual != -1) {
            ExecSQL(conn,
                    QStringLiteral("UPDATE Lançamentos SET\n  DataDeEdição = ") + SrvNow()
                        + QStringLiteral(",\n  Abatimento_Percentual = ?,\n  Abatimento = ?\nWHERE\n  (Código = ?) AND\n"
                                         "  (DataDeEmissão IS NULL) AND\n")
                        + livre,
                    {abatimentoPercentual, QVariant::fromValue(abatimento), conta}, 0);
            // Zero rows means the bill was issued or taken by another connection meanwhile. The
            // throw leaves the transaction body before anything else is written or printed.
            if (RowsAffected() != 1)
                throw EBrenvo(kModificado);
        }

        // The service value of the bill: the commission of its items that carry flag 64
        // on a bill whose stored status carries flag 64, reduced by the discount
        // percentage.
        const QString comissao = QStringLiteral(
            "SELECT P.Lançamento, SUM(R.PreçoTotal) PreçoTotal,\n"
            "  ROUND(CAST(SUM(CASE WHEN (64 & R.Status & L.Status) > 0 THEN R.PreçoTotal ELSE 0.00 END * "
            "(COALESCE(R.ComissaoPercentual, P.Comissão) / 100.0)) * (1 - (COALESCE(MAX(L.Abatimento_Percentual), 0) / 100.0)) "
            "AS NUMERIC(18, 4)), 2) ValorDaComissão\n"
            "FROM\n  Lançamentos L JOIN\n  Pedidos P ON L.Código = P.Lançamento JOIN\n  Pedidos_Produtos R ON P.Código = R.Pedido\n"
            "WHERE\n  (P.Lançamento = ?) AND\n  (P.Natureza = -1) AND\n  (R.SubItem = 0) AND\n  (R.Qde <> 0) AND\n"
            "  (R.Fator <> 0)\nGROUP BY P.Lançamento");
        TDataSet ds(conn);
        ds.setSQL(QStringLiteral(
                      "SELECT\n"
                      "  P.Lançamento, L.DataDeRequisição, L.Status L_Status, L.Atendimento,\n"
                      "  L.Tipo, L.Abatimento, L.CheckIn, L.DataDaInclusão Abertura, L.Frete,\n"
                      "  L.ValorDoFrete, L.Memorando, L.Cliente, L.Vendedor L_Vendedor,\n"
                      "  R.Pedido, L.Transportador,\n"
                      "  L.Dinheiro, L.Cheque, L.Cartão, L.Cartão_Número, L.Cartão_Validade,\n"
                      "  R.Status R_Status, P.Vendedor P_Vendedor,\n"
                      "  P.Comissão, R.Item, R.Produto, R.QDE, R.Preço, R.PreçoTotal, R.Observações, L.Bonificacao,\n"
                      "  LV.ValorDaComissão,\n"
                      "  L.Entrega_Nome, L.Entrega_CEP, L.Entrega_Endereço, L.Entrega_Número,\n"
                      "  L.Entrega_Complemento, L.Entrega_Bairro, L.Entrega_Cidade, L.Entrega_UF,\n"
                      "  L.Entrega_Telefones, L.Entrega_Referência\n"
                      "FROM\n  Lançamentos L JOIN\n  Pedidos P ON L.Código = P.Lançamento JOIN\n"
                      "  Pedidos_Produtos R ON P.Código = R.Pedido LEFT JOIN\n  (")
                  + comissao
                  + QStringLiteral(") LV ON L.Código = LV.Lançamento\nWHERE\n  (L.Código = ?) AND (")
                  + SrvIsNull(QStringLiteral("L.ConexãoDaEmissão"), QStringLiteral("0")) + QStringLiteral(" IN (0, ")
                  + conexao
                  + QStringLiteral(")) AND\n  (L.DataDeEmissão IS NULL) AND\n  (P.Natureza = -1) AND\n  (R.Fator <> 0) AND\n"
                                   "  ((R.SubItem = 0) OR (R.Produto IN (SELECT Código FROM Produtos WHERE ")
                  + SrvBitTest(QStringLiteral("Status"), 4096, false)
                  + QStringLiteral(")))\nORDER BY L.Atendimento, P.Lançamento, R.Pedido, R.Item, R.SubItem"));
        // The first parameter fills the commission subquery's P.Lançamento and the second fills
        // L.Código, in the order the "?" appear in the text.
        ds.setParamValues({conta, conta});
        ds.open();
        ds.first();
        if (ds.eof())
            return;   // nothing to print: the discount written above stays, nothing else is written

        // ---- the bill (first row) ----
        const int tipo = DbToInt(ds.value(QStringLiteral("Tipo")));
        const int modalidade = ModalidadeDoTipo(tipo);
        TInfoModalidade infoModalidade;
        const bool taxa = Modalidade(modalidade, infoModalidade) && infoModalidade.TaxaDeServico;
        const int statusGravado = DbToInt(ds.value(QStringLiteral("L_Status")));
        // Flag 32 is always set. Flag 64 follows the modality's service fee. For example, a stored
        // 5 becomes 101 with the fee and 37 without it.
        int status = statusGravado | 32;
        status = taxa ? (status | 64) : (status & ~64);
        // People are counted only when the setting is on and the type is 17, 18 or 21.
        const bool contar = ConfigContarOsClientes() != 0 && (tipo == 17 || tipo == 18 || tipo == 21);
        // Modalities 6 and 7 are delivery and encomenda in NomeDaModalidade. They keep
        // observations, skip merging and sorting, and get the card lines.
        const bool entrega = modalidade == 6 || modalidade == 7;
        const qint32 atendimento = DbToInt(ds.value(QStringLiteral("Atendimento")));
        const Currency desconto = DbToCurrency(ds.value(QStringLiteral("Abatimento")));
        const int freteTipo = std::max(0, DbToInt(ds.value(QStringLiteral("Frete"))));
        Currency freteValor = DbToCurrency(ds.value(QStringLiteral("ValorDoFrete")));
        const Currency bonificacao = DbToCurrency(ds.value(QStringLiteral("Bonificacao")));
        // The service value is taken only when the new status carries 64. It is rounded to 2
        // places before the total is computed.
        Currency servico = (status & 64) ? DbToCurrency(ds.value(QStringLiteral("ValorDaComissão"))) : Currency();
        const Currency dinheiro = DbToCurrency(ds.value(QStringLiteral("Dinheiro")));
        const Currency cheque = DbToCurrency(ds.value(QStringLiteral("Cheque")));
        const int cartao = DbToInt(ds.value(QStringLiteral("Cartão")));
        const QString cartaoNumero = DbToText(ds.value(QStringLiteral("Cartão_Número")));
        const qint32 cartaoValidade = DbToInt(ds.value(QStringLiteral("Cartão_Validade")));
        const QString transportador = DbToText(ds.value(QStringLiteral("Transportador"))).trimmed();
        const int checkInCodigo = DbToInt(ds.value(QStringLiteral("CheckIn")));
        const QDateTime abertura = DbToDateTime(ds.value(QStringLiteral("Abertura")));

        TImpLancamento h;
        h.Modulo = mdVenda;
        h.LancamentoID = conta;
        h.Tipo = tipo;
        h.AtendimentoID = atendimento;
        h.Inclusao = abertura;
        h.Requisicao = DbToDateTime(ds.value(QStringLiteral("DataDeRequisição")));
        h.Titulo = NomeDaModalidade(modalidade);
        h.SubTitulo = QStringLiteral("EXTRATO PARA SIMPLES CONFERÊNCIA");
        // The header fields are cut to fixed widths so that long database text cannot exceed what
        // the document's fields hold.
        h.ClienteID = DbToText(ds.value(QStringLiteral("Cliente"))).trimmed().left(20);
        h.Memorando = DbToText(ds.value(QStringLiteral("Memorando"))).left(250);
        h.Entrega_Nome = DbToText(ds.value(QStringLiteral("Entrega_Nome"))).left(60);
        h.Entrega_CEP = DbToInt(ds.value(QStringLiteral("Entrega_CEP")));
        h.Entrega_Endereco = DbToText(ds.value(QStringLiteral("Entrega_Endereço"))).left(30);
        h.Entrega_Numero = qint16(DbToInt(ds.value(QStringLiteral("Entrega_Número"))));
        h.Entrega_Complemento = DbToText(ds.value(QStringLiteral("Entrega_Complemento"))).left(20);
        h.Entrega_Bairro = DbToText(ds.value(QStringLiteral("Entrega_Bairro"))).left(20);
        h.Entrega_Cidade = DbToText(ds.value(QStringLiteral("Entrega_Cidade"))).left(20);
        h.Entrega_UF = DbToText(ds.value(QStringLiteral("Entrega_UF"))).left(2);
        h.Entrega_Telefones = DbToText(ds.value(QStringLiteral("Entrega_Telefones"))).left(30);
        h.Entrega_Referencia = DbToText(ds.value(QStringLiteral("Entrega_Referência"))).left(80);

        // A user whose code is a number is also the waiter of that number.
        const qint32 quem = vendedor != 0 ? vendedor : AppState.User.ID.toInt();
        QStringList atendentes;
        qint32 ultimo = 0;
        auto addAtendente = [&](qint32 codigo) {
            // Zero and a repeat of the code just added are skipped without a lookup. Names already
            // listed are not added twice, so each waiter appears once, in order of first
            // appearance.
            if (codigo == 0 || codigo == ultimo)
                return;
            ultimo = codigo;
            TInfoPessoa p;
            if (!InfoPessoa(QString::number(codigo), p))
                return;
            const QString nome = Limpo(p.PessoaNome);
            if (!nome.isEmpty() && !atendentes.contains(nome))
                atendentes << nome;
        };
        // Order of the names: the given seller or the user, then the bill's waiter, then each
        // order's waiter.
        addAtendente(quem);
        addAtendente(DbToInt(ds.value(QStringLiteral("L_Vendedor"))));

        // ---- the rows, in order ----
        QList<LinhaDaConta> linhasDaConta;
        // The rows are copied out so the dataset is closed before the product, person and check-in
        // lookups and the status UPDATE that follow on the same connection.
        for (; !ds.eof(); ds.next()) {
            LinhaDaConta r;
            r.pedido = DbToInt64(ds.value(QStringLiteral("Pedido")));
            r.item = qint16(DbToInt(ds.value(QStringLiteral("Item"))));
            r.produto = DbToInt(ds.value(QStringLiteral("Produto")));
            r.pVendedor = DbToInt(ds.value(QStringLiteral("P_Vendedor")));
            r.comissao = DbToDouble(ds.value(QStringLiteral("Comissão")));
            r.qde = DbToDouble(ds.value(QStringLiteral("QDE")));
            r.preco = DbToCurrency(ds.value(QStringLiteral("Preço")));
            r.precoTotal = DbToCurrency(ds.value(QStringLiteral("PreçoTotal")));
            r.observacoes = DbToText(ds.value(QStringLiteral("Observações")));
            linhasDaConta << r;
        }
        ds.close();

        QList<TImpProduto> linhas;
        Currency total;
        double comissaoMaior = 0;
        qint64 pedidoAnterior = -1;
        for (const LinhaDaConta &r : linhasDaConta) {
            // Per order, only its first row is used for the waiter and for the highest commission
            // percentage passed to Pedido_Totaliza.
            if (r.pedido != pedidoAnterior) {
                pedidoAnterior = r.pedido;
                addAtendente(r.pVendedor);
                comissaoMaior = std::max(comissaoMaior, r.comissao);
            }
            TInfoProduto ip;
            InfoProduto(r.produto, ip);
            // A zero-value row is printed only for a product whose Status carries 4096.
            if (r.precoTotal.isZero() && !(ip.Status & 4096))
                continue;
            const QString obs = entrega ? r.observacoes.left(240) : QString();
            // Products with Status 512 or sold by "KG" keep one line per order item, with its
            // order and item numbers. All other products are merged into one line per product,
            // price and observations.
            const bool separada = (ip.Status & 512) || ip.UN.trimmed().compare(QStringLiteral("KG"), Qt::CaseInsensitive) == 0;
            TImpProduto *linha = nullptr;
            // On a delivery bill each row becomes its own line, in query order.
            if (!entrega && !separada) {
                for (TImpProduto &l : linhas)
                    if ((l.PedidoID == 0 || l.PedidoID == r.pedido) && l.ProdutoID == r.produto && l.Preco == r.preco
                        && l.Observacoes == obs) {
                        linha = &l;
                        break;
                    }
            }
            if (!linha) {
                TImpProduto l;
                l.LancamentoID = conta;
                l.AtendimentoID = atendimento;
                if (separada) {
                    l.PedidoID = r.pedido;
                    l.Item = r.item;
                }
                l.ProdutoID = r.produto;
                l.ProdutoNome = ip.Descricao.left(60);
                l.Observacoes = obs;
                l.UN = ip.UN.left(5);
                l.Tributacao = ip.Tributacao.left(2);
                l.Aliquota = float(ip.Aliquota);
                l.Fator = 1;
                l.Preco = r.preco;
                linhas << l;
                // The pointer is used before the next append, which could move the list's
                // elements.
                linha = &linhas.last();
            }
            linha->Qtde += r.qde;
            linha->PrecoTotal += r.precoTotal;
            // The subtotal counts only the rows that are printed, so skipped zero rows do not
            // matter.
            total += r.precoTotal;
        }
        h.SubTotal = total;

        // Minimum consumption: when the bill's check-in belongs to its kind, what the
        // items leave short of the consumption plus the entrance price.
        Currency consumacao;
        TInfoCheckIn checkIn;
        // Minimum consumption applies only when the check-in's type matches the modality and a
        // consumption above 0 is recorded.
        if (checkInCodigo > 0 && InfoCheckIn(checkInCodigo, checkIn) && checkIn.Tipo == TipoDaModalidade(modalidade)
            && info.AConsumacao > Currency()) {
            // Example: consumption 50 plus entrance 20 against items of 45 adds 25. Items of 80
            // would give -10, which is raised to 0.
            consumacao = info.AConsumacao + checkIn.Ingresso_Preco - total;
            if (consumacao < Currency())
                consumacao = Currency();
        }

        // Written inside the transaction before printing. If the print throws, the status, waiter
        // and people are not left marked.
        ExecSQL(conn,
                QStringLiteral("UPDATE Lançamentos SET\n  DataDeEdição = ") + SrvNow()
                    + QStringLiteral(",\n  Status = ?,\n  Vendedor = ?,\n  Homens = ?,\n  Mulheres = ?,\n  Crianças = ?\n"
                                     "WHERE\n  (Código = ?) AND\n  (DataDeEmissão IS NULL) AND\n")
                    + livre,
                {status, quem, int(homens), int(mulheres), int(criancas), conta}, 0);
        if (RowsAffected() != 1)
            throw EBrenvo(kModificado);

        servico = servico.roundedTo(2, false);
        freteValor = freteValor.roundedTo(2, false);
        // Example: items 100, discount 10, bonus 0, service 9, consumption 0, freight 5 give 104.
        const Currency totalGeral = total - desconto - bonificacao + servico + consumacao + freteValor;

        // ---- message lines ----
        QStringList mensagem;
        // The label is padded with dots to 12 columns to line up with the other labels, such as
        // "Pessoas.....".
        if (ConfigAtendenteNoCupomFiscal() && !atendentes.isEmpty())
            mensagem << PluralTemplate(QStringLiteral("Atendente*s"), QLatin1Char(' '), atendentes.size())
                                .leftJustified(12, QLatin1Char('.'))
                            + QStringLiteral(": ") + atendentes.join(QStringLiteral(", "));
        // Only modalities 2 to 4 (mesa, apartamento, cartão in NomeDaModalidade) show opening and
        // stay.
        if (modalidade >= 2 && modalidade <= 4) {
            const QString a = AberturaEPermanencia(abertura, CaixaAgora());
            if (!a.isEmpty())
                mensagem << a;
        }
        if (entrega) {
            // Unless the delivery setting is "1", the card comes from the bill's own columns. With
            // "1" the cards come from the delivery payment table.
            if (ConfigTelaDelivery() != QLatin1String("1")) {
                if (cartao > 0) {
                    try {
                        // The validity is stored as a month followed by a four-digit year. For
                        // example, 122027 gives "12/2027".
                        const QString validade = QStringLiteral("%1/%2")
                                                     .arg(cartaoValidade / 10000, 2, 10, QLatin1Char('0'))
                                                     .arg(cartaoValidade % 10000, 4, 10, QLatin1Char('0'));
                        const QString l = LinhaDoCartao(cartao, cartaoNumero, validade, QStringLiteral(" "));
                        if (!l.isEmpty())
                            mensagem << l;
                    } catch (const EBrenvo &) {
                        // A card line that cannot be built is left out.
                    }
                }
                if (!transportador.isEmpty()) {
                    TInfoPessoa t;
                    // The result of the lookup is not checked, so an unknown carrier gives an
                    // empty name after the label.
                    InfoPessoa(transportador, t);
                    mensagem << QStringLiteral("Entregador..: ") + Limpo(t.PessoaNome);
                }
            } else {
                TDataSet cartoes(conn);
                cartoes.setSQL(QStringLiteral("SELECT LD.LancamentoID, LD.FormaDePagamentoID, LD.NumeroCartao, LD.Validade\n"
                                              "FROM Lançamentos_FormasDePagamento_Delivery LD\n"
                                              "WHERE LD.LancamentoID = ?"));
                cartoes.setParamValues({conta});
                cartoes.open();
                for (cartoes.first(); !cartoes.eof(); cartoes.next()) {
                    const int forma = DbToInt(cartoes.value(QStringLiteral("FormaDePagamentoID")));
                    if (forma <= 0)
                        continue;
                    try {
                        const QDateTime v = DbToDateTime(cartoes.value(QStringLiteral("Validade")));
                        const QString validade = v.isValid() ? DateToStr(v.date()) : QString();
                        const QString l = LinhaDoCartao(forma, DbToText(cartoes.value(QStringLiteral("NumeroCartao"))),
                                                        validade, QStringLiteral("  "));
                        if (!l.isEmpty())
                            mensagem << l;
                    } catch (const EBrenvo &) {
                        // A card line that cannot be built is left out.
                    }
                }
            }
        }
        if (contar) {
            // Men and women are counted. Children count only when there are neither.
            int pessoas = homens + mulheres;
            if (pessoas == 0)
                pessoas = criancas;
            if (pessoas > 0) {
                mensagem << QStringLiteral("Pessoas.....: ") + QString::number(pessoas);
                if (pessoas > 1) {
                    // Rounded up to the cent.
                    const qint64 raw = totalGeral.raw();
                    const qint64 passo = qint64(pessoas) * 100;
                    // Division in raw units rounding up. Example: raw 1000001 for 3 people gives
                    // (1000001 + 299) / 300 = 3334, printed as raw 333400.
                    const qint64 centavos = raw >= 0 ? (raw + passo - 1) / passo : -((-raw) / passo);
                    mensagem << QStringLiteral("Vr p/ pessoa: ") + FormatSettings::brazil().currencyString + QLatin1Char(' ')
                                    + FormatCurrency(QStringLiteral(",0.00"), Currency::fromRaw(centavos * 100));
                }
            }
        }
        const QString promocional = LimpoComLinhas(mensagemPromocional);
        if (!promocional.trimmed().isEmpty()) {
            if (!mensagem.isEmpty())
                mensagem << QString(caixa->Colunas(), QLatin1Char('-'));
            mensagem << promocional;
        }
        // The whole message is cut to 2048 characters after joining.
        h.Mensagem = mensagem.join(QLatin1Char('\n')).left(2048);

        // ---- the document ----
        caixa->Pedido_Abre(mdVenda, TRelatorio(trConferencia), conta, atendimento, false);
        // Non-delivery lines are stably sorted by service, bill, order, item and product. Merged
        // lines have order and item 0, so they come before the separate ones of the same bill.
        if (!entrega)
            std::stable_sort(linhas.begin(), linhas.end(), [](const TImpProduto &a, const TImpProduto &b) {
                auto key = [](const TImpProduto &p) {
                    return Chave(p.AtendimentoID, 5) + Chave(p.LancamentoID, 7) + Chave(p.PedidoID, 7) + Chave(p.Item, 7)
                           + Chave(p.ProdutoID, 7);
                };
                return key(a) < key(b);
            });
        for (const TImpProduto &l : linhas)
            caixa->Pedido_Produto(l);
        caixa->Pedido_Totaliza(total, Currency(), desconto, Currency(), freteTipo, freteValor, comissaoMaior, servico,
                               consumacao, bonificacao);

        // A plan's payment carries the plan's description. The other payments carry none.
        auto paga = [&](int forma, Currency valor, const QString &nome = QString()) {
            TImpPagamento pg;
            pg.FormaDePagamentoID = qint16(forma);
            pg.FormaDePagamento2 = nome;
            pg.Valor = valor;
            caixa->Pedido_Paga(pg);
        };
        // Payments recorded for the delivery.
        {
            // These are always listed, on any kind of bill.
            TDataSet entregas(conn);
            entregas.setSQL(QStringLiteral("SELECT a1.FormaDePagamentoID, a1.Valor, a2.Descrição, a2.Espécie\n"
                                           "FROM Lançamentos_FormasDePagamento_Delivery a1, FormasDePagamento a2\n"
                                           "WHERE (a1.FormaDePagamentoID = a2.Código) AND (a1.LancamentoID = ?)"));
            entregas.setParamValues({conta});
            entregas.open();
            for (entregas.first(); !entregas.eof(); entregas.next())
                paga(DbToInt(entregas.value(QStringLiteral("FormaDePagamentoID"))),
                     DbToCurrency(entregas.value(QStringLiteral("Valor"))));
        }
        // The payment columns of a delivery bill: cash, cheque, and the rest on the card
        // (never below 0).
        if (modalidade == 6) {
            // Cash and cheque require an active form of their species. If none exists, a user
            // error ends the transaction before the document is closed.
            if (dinheiro > Currency())
                paga(FormaDePagamentoDaEspecie(1, true), dinheiro);
            if (cheque > Currency())
                paga(FormaDePagamentoDaEspecie(2, true), cheque);
            if (cartao > 0) {
                // Example: total 100, cash 30, cheque 0 puts 70 on the card. Cash of 120 would put
                // 0 on it.
                Currency resto = totalGeral - dinheiro - cheque;
                if (resto < Currency())
                    resto = Currency();
                paga(cartao, resto);
            }
        }
        {
            TDataSet planos(conn);
            // Plan rows whose Status carries 1 are left out. The rest are summed per plan, in plan
            // order.
            planos.setSQL(QStringLiteral("SELECT P.PlanoDePagamento, SUM(P.ValorPago) ValorPago\n"
                                         "FROM Lançamentos_PlanosDePagamento P\n"
                                         "WHERE (P.Lançamento = ?) AND ((P.Status & 1) = 0)\n"
                                         "GROUP BY P.PlanoDePagamento\nORDER BY P.PlanoDePagamento"));
            planos.setParamValues({conta});
            planos.open();
            for (planos.first(); !planos.eof(); planos.next()) {
                TInfoPlanoDePagamento plano;
                InfoPlanoDePagamento(DbToInt(planos.value(0)), plano);
                paga(plano.FormaDePagamento, DbToCurrency(planos.value(1)), plano.Descricao.left(64));
            }
        }

        // The printer of the service's production area, else the station's own.
        TTextPrinter *impressora = nullptr;
        TInfoAtendimento ia;
        // Only a service with a production area, and an area of this unit with a printer
        // configuration, gives an area printer.
        if (atendimento > 0 && InfoAtendimento(atendimento, ia) && ia.Ambiente != 0) {
            TInfoUnidadeAmbiente ua;
            if (UnidadeAmbiente(UnidadeAtual(), ia.Ambiente, ua) && !ua.Impressora_Configuracao.isEmpty()) {
                try {
                    impressora = TextPrinterByParams(ua.Impressora_Configuracao, nullptr);
                } catch (const EBrenvo &) {
                    // A configuration that cannot be opened as a printer falls back to null rather
                    // than cancelling the extract.
                    impressora = nullptr;
                }
            }
        }
        // Closing the document is the last step in the transaction, so the updates above are kept
        // only when this call returns without throwing.
        caixa->Pedido_Fecha(impressora, h);
    });
}
