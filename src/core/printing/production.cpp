/*
 * Prints an order's production tickets. LeProducao reads the order's printable rows sorted by
 * sector, printer, item and sub-item. ImprimeProducao turns them into an assembler ticket for the
 * whole order, single-unit tickets for products marked so, and one ticket per run of rows sharing
 * sector and printer. Emite renders each ticket from a header, item blocks and a footer, and
 * Entrega hands it to the ticket queue. A Contexto carries the call's order data, time and
 * per-call lookups. ProducaoPossivel, ReimprimeProducao and ResumoDaImpressao answer, reprint and
 * summarise.
 */
#include "core/printing/production.h"
#include "core/printing/doclayout.h"
#include "core/printing/routing.h"
#include "core/printing/spool.h"
#include "core/printing/textprinter.h"
#include "core/printing/ticketqueue.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/db/sequences.h"
#include "core/db/statements.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "core/ui/interaction.h"
#include "core/util/currency.h"
#include "core/util/errors.h"
#include "core/util/formatting.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>

namespace {

// One row of the production query.
struct Linha {
    int Tipo = 0;
    qint32 Atendimento = 0;
    QString Cliente;
    QDateTime DataDeRequisicao;
    // 0 marks a cancelled order: its header shows the cancelled banner and each of its items the
    // cancelled mark.
    int Natureza = 0;
    int Item = 0;
    int SubItem = 0;
    // 1 or more marks a row derived from another item. Its lines get the "== " prefix and it gets
    // no bar code.
    qint32 ItemOrigem = 0;
    int Setor = 0;
    // A factor of 0 marks the item as cancelled in its block.
    double Fator = 0;
    qint32 Vendedor = 0;
    qint32 Produto = 0;
    QString Descricao;
    QString Apelido;
    qint32 Status = 0;
    // When set, the block adds the total price after the quantity.
    bool ImprimirPreco = false;
    double QDE = 0;
    Currency PrecoTotal;
    QString UN;
    QString Observacoes;
    qint32 ProdutoOrigem = 0;
    QString ProdutoOrigemDescricao;
    // Value of ItemPrinterExpression; rows where it is NULL are never read. Together with Setor it
    // decides which sector ticket a row goes on.
    qint64 Impressora = 0;
};

// Reads the order's rows that have a printer, limited to one item when item is positive. A
// sub-item (SubItem above 0) is read only when its product asks to print to production.
QList<Linha> LeProducao(qint32 pedido, int item)
{
    QStringList sql{
        QStringLiteral("SELECT"),
        QStringLiteral("  L.Tipo, L.Atendimento, L.Cliente, L.DataDeRequisição, P.Natureza, R.Item, R.SubItem, R.ItemOrigem,"),
        QStringLiteral("  R.Setor, R.Fator, P.Vendedor, R.Produto, D.Descrição, D.Apelido Produto_Apelido, D.Status, "
                       "D.ProducaoImprimirPreco,"),
        QStringLiteral("  R.QDE, R.PreçoTotal, D.UNE UN, R.Observações, R.ProdutoOrigem, Pro.Descrição ProdutoOrigem_Descrição,"),
        QStringLiteral("  ") + ItemPrinterExpression() + QStringLiteral(" Impressora"),
        QStringLiteral("FROM"),
        QStringLiteral("  Pedidos_Produtos R JOIN"),
        QStringLiteral("  Pedidos P ON P.Código = R.Pedido JOIN"),
        QStringLiteral("  Lançamentos L ON P.Lançamento = L.Código JOIN"),
        QStringLiteral("  Produtos D ON R.Produto = D.Código LEFT JOIN"),
        QStringLiteral("  Produtos Pro ON R.ProdutoOrigem = Pro.Código LEFT JOIN"),
        QStringLiteral("  Produtos_Ambientes A ON (A.Produto = R.Produto) AND (A.Unidade = L.Unidade) AND (A.Ambiente = P.Ambiente)"),
        QStringLiteral("WHERE"),
        QStringLiteral("  (R.Pedido = :p1) AND"),
    };
    QVariantList params{pedido};
    // The item filter adds :p2 together with its value, so the statement text and parameter list
    // stay in step.
    if (item > 0) {
        sql << QStringLiteral("  (R.Item = :p2) AND");
        params << item;
    }
    sql << QStringLiteral("  (") + ItemPrinterExpression() + QStringLiteral(" IS NOT NULL) AND")
        << QStringLiteral("  ((R.SubItem = 0) OR (D.ImprimirAProdução = 1))");

    // Read for every order taken: kept prepared (one statement for a whole order, one for
    // a single item) and re-run with the new values.
    static TPersistentQuery doPedido, doItem;
    // The kept statement is chosen only by whether the item filter is present, since that alone
    // changes the text.
    TDataSet &ds = *OpenPersistent(item > 0 ? doItem : doPedido, sql.join(QLatin1Char('\n')), params);
    QList<Linha> rows;
    for (ds.first(); !ds.eof(); ds.next()) {
        Linha r;
        r.Tipo = DbToInt(ds.value(0));
        r.Atendimento = DbToInt(ds.value(1));
        r.Cliente = DbToText(ds.value(2)).trimmed();
        r.DataDeRequisicao = DbToDateTime(ds.value(3));
        r.Natureza = DbToInt(ds.value(4));
        r.Item = DbToInt(ds.value(5));
        r.SubItem = DbToInt(ds.value(6));
        r.ItemOrigem = DbToInt(ds.value(7));
        r.Setor = DbToInt(ds.value(8));
        r.Fator = DbToDouble(ds.value(9));
        r.Vendedor = DbToInt(ds.value(10));
        r.Produto = DbToInt(ds.value(11));
        r.Descricao = DbToText(ds.value(12));
        r.Apelido = DbToText(ds.value(13));
        r.Status = DbToInt(ds.value(14));
        r.ImprimirPreco = DbToBool(ds.value(15));
        r.QDE = DbToDouble(ds.value(16));
        r.PrecoTotal = DbToCurrency(ds.value(17));
        r.UN = DbToText(ds.value(18));
        r.Observacoes = DbToText(ds.value(19));
        r.ProdutoOrigem = DbToInt(ds.value(20));
        r.ProdutoOrigemDescricao = DbToText(ds.value(21));
        r.Impressora = DbToInt64(ds.value(22));
        rows << r;
    }
    // The grouping in ImprimeProducao depends on this order, because rows of one sector and
    // printer must sit next to each other. The sort is stable, so rows equal on all four keys keep
    // the query's order.
    std::stable_sort(rows.begin(), rows.end(), [](const Linha &a, const Linha &b) {
        return std::tie(a.Setor, a.Impressora, a.Item, a.SubItem) < std::tie(b.Setor, b.Impressora, b.Item, b.SubItem);
    });
    return rows;
}

// Zero-padded formats: 5 prints as 05 with FmtNumero and as 007 with FmtProduto, and FmtCodigo
// keeps at least six digits with group separators.
QString FmtCodigo(qint64 v) { return FormatFloat(QStringLiteral("#,#00,000"), double(v)); }
QString FmtNumero(qint64 v) { return FormatFloat(QStringLiteral("#00"), double(v)); }
QString FmtProduto(qint64 v) { return FormatFloat(QStringLiteral("#000"), double(v)); }

QString Centred(const QString &text, int width, QChar fill)
{
    const int len = int(text.size());
    if (len >= width)
        return text;
    const int left = (width - len) / 2;
    return QString(left, fill) + text + QString(width - len - left, fill);
}

// `left` padded with blanks (or cut) to `width` minus the right part, then the right part.
QString Ajusta(const QString &left, const QString &right, int width)
{
    // When right is as wide as width or wider, room is 0 and left vanishes, so the right part
    // always prints whole. Example: width 20 and right " 12:30" (6 columns) leave 14 columns, and
    // left is padded or cut to 14.
    const int room = std::max(0, width - int(right.size()));
    return left.leftJustified(room, QLatin1Char(' '), true) + right;
}

// A date counts only when it is valid and later than midnight of the zero date, so an empty stored
// date prints nothing.
bool DataValida(const QDateTime &d) { return d.isValid() && d > QDateTime(ZeroDate(), QTime(0, 0)); }

// What a call prints with.
struct Contexto {
    qint32 Lancamento = 0;
    int Tipo = 0;
    qint32 Pedido = 0;
    qint32 Localizacao = 0;
    qint32 Atendimento = 0;
    bool Reimpressao = false;
    // Points into ImprimeProducao's local list and is valid only during that call. It is searched
    // for a sub-item's parent sector and for the full-order lines.
    const QList<Linha> *Todas = nullptr;
    QHash<QString, QString> Classes;   // sales class per customer, read once per call
    // Read at most once per call, by the first footer printed.
    std::optional<bool> Replicado;
    // Taken once per call, so every ticket of the order shows the same time.
    QDateTime Agora;

    // Looks a customer's class up on first use and returns the stored text afterwards, an empty
    // result included.
    QString Classe(const QString &cliente)
    {
        auto it = Classes.constFind(cliente);
        if (it == Classes.constEnd())
            it = Classes.insert(cliente, ClasseDeVenda(cliente));
        return *it;
    }
};

QString NomeDoSetor(int setor)
{
    TInfoSetor s;
    InfoSetor(setor, s);
    return TextoImprimivel(s.SetorNome);
}

// Prints the ticket head in double size. It holds the reprint and cancelled banners, the customer
// with class and requested date, the assembler banner, the location, service or launch code with
// the order code, and the seller with the time. It leaves normal, uncompressed print.
void Cabecalho(TTextPrinter &p, const Linha &r, bool montador, Contexto &ctx)
{
    p.Expand(esDouble);
    const int W = p.ColumnsScaled();
    if (ctx.Reimpressao)
        p.NewLine(Centred(QStringLiteral("> REIMPRESSÃO <"), W, QLatin1Char('*')));
    if (r.Natureza == 0)
        p.NewLine(Centred(QStringLiteral("> PEDIDO CANCELADO <"), W, QLatin1Char('*')));
    // An empty customer or customer "0" means no customer line.
    if (!r.Cliente.isEmpty() && r.Cliente != QLatin1String("0")) {
        const QString right =
            DataValida(r.DataDeRequisicao) ? QLatin1Char(' ') + DataRelativa(r.DataDeRequisicao, ctx.Agora) : QString();
        TInfoPessoa cliente;
        InfoCliente(r.Cliente, cliente);
        p.NewLine(Ajusta(TextoImprimivel(cliente.PessoaNome) + QStringLiteral("          Classe: ") + ctx.Classe(r.Cliente),
                         right, W));
    }
    if (montador)
        p.NewLine(QStringLiteral("**************** CUPOM MONTADOR ").leftJustified(W, QLatin1Char('*')));

    QString left;
    if (ctx.Localizacao > 0) {
        TInfoAtendimento local;
        InfoAtendimento(ctx.Localizacao, local);
        left = SiglaDoTipo(local.Tipo) + QStringLiteral(": ") + FmtNumero(ctx.Localizacao) + QLatin1Char(' ');
    }
    // Bit 16 is cleared before the type's abbreviation is chosen. A service number of 0 shows the
    // launch code instead.
    left += SiglaDoTipo(ctx.Tipo & ~16) + QStringLiteral(": ") +
            (ctx.Atendimento != 0 ? FmtNumero(ctx.Atendimento) : FmtCodigo(ctx.Lancamento));
    p.NewLine(Ajusta(left, QLatin1Char(' ') + FmtCodigo(ctx.Pedido), W));

    QString vendedor;
    if (r.Vendedor > 0) {
        TInfoPessoa pessoa;
        InfoPessoa(QString::number(r.Vendedor), pessoa);
        vendedor = TextoImprimivel(pessoa.PessoaNome);
    }
    // The seller's name may be empty; the time still prints at the right margin.
    p.NewLine(Ajusta(vendedor, QLatin1Char(' ') + FormatDateTime(QStringLiteral("hh:nn"), ctx.Agora), W));
    p.Expand(esNone);
    p.Compress2(false);
}

// Prints `text` in pieces of the width less three, each on its own line after `prefix`.
void EmPedacos(TTextPrinter &p, const QString &prefix, const QString &text)
{
    // At least 1, so that a printer narrower than four columns still advances through the text.
    const int piece = std::max(1, p.ColumnsScaled() - 3);
    for (qsizetype i = 0; i < text.size(); i += piece)
        p.NewLine(prefix + text.mid(i, piece));
}

// Prints one item: its name (product code first unless unitario), the parent item's sector for a
// sub-item, its notes, then quantity and optional price at the right margin. A cupom block is
// framed by separators and, when the item is not derived, ends with a bar code.
void BlocoDoItem(TTextPrinter &p, const Linha &r, bool cupom, bool unitario, double quantidade, Contexto &ctx)
{
    if (cupom)
        p.SingleSep();
    const QString prefix = r.ItemOrigem >= 1 ? QStringLiteral("== ") : QString();
    QString text = (r.Natureza == 0 || r.Fator == 0) ? QStringLiteral("*CANCELADO >> ") : QString();
    if (!unitario)
        text += FmtProduto(r.Produto);
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += TextoImprimivel(r.Apelido.isEmpty() ? r.Descricao : r.Apelido);
    if (r.SubItem > 0) {
        // The parent is the row with the same Item and SubItem 0, searched among every row of the
        // order, not only the sector's rows.
        for (const Linha &o : *ctx.Todas)
            if (o.Item == r.Item && o.SubItem == 0) {
                text += QStringLiteral(" (Em ") + NomeDoSetor(o.Setor) + QLatin1Char(')');
                break;
            }
    }
    EmPedacos(p, prefix, text);
    if (!r.Observacoes.isEmpty())
        EmPedacos(p, prefix, QStringLiteral("Obs: ") + TextoImprimivel(r.Observacoes));

    // A single-unit ticket carrying exactly one unit shows no quantity line.
    if (quantidade != 1 || !unitario) {
        const QString un = TextoImprimivel(r.UN);
        // Weighed or measured units print three decimals; other units print up to two.
        const bool medida = r.UN == QLatin1String("KG") || r.UN == QLatin1String("LT") || r.UN == QLatin1String("ML");
        // A quantity that is not finite prints as 0.
        QString q = QStringLiteral("  ") +
                    FormatFloat(medida ? QStringLiteral(",0.000;(,0.000);-") : QStringLiteral(",0.##;-,0.##"),
                                std::isfinite(quantidade) ? quantidade : 0.0) +
                    QLatin1Char(' ') + un;
        if (r.ImprimirPreco)
            q += QLatin1Char(' ') + FormatSettings::brazil().currencyString + QLatin1Char(' ') +
                 FormatCurrency(QStringLiteral(",0.00;-,0.00"), r.PrecoTotal);
        const int W = p.ColumnsScaled();
        // When the quantity text would not fit after the current column, it moves to a new line
        // first.
        if (p.PCol() + int(q.size()) > W)
            p.NewLine(QString());
        // Placed so that it ends at the right margin of the current row.
        p.DevPosOut(p.PRow(), std::max(0, W - int(q.size())), q);
    }
    if (cupom && r.ItemOrigem == 0)
        p.CodigoDeBarras(double(qint64(ctx.Pedido) * 1000 + r.Item));
    if (cupom) {
        p.Expand(esNone);
        p.SingleSep();
    }
}

// Prints the footer. One line holds the launch code, sector abbreviation, station and user, date
// and time. The unit name follows when the database is replicated, then the configured message and
// theme.
void Rodape(TTextPrinter &p, int setor, const QString &cliente, Contexto &ctx)
{
    p.Expand(esNone);
    const int W = p.ColumnsScaled();
    TInfoSetor s;
    InfoSetor(setor, s);
    // At most three characters. The sector name is used when the sector has no abbreviation.
    const QString sigla = TextoImprimivel(s.SetorSigla.isEmpty() ? s.SetorNome : s.SetorSigla).left(3);
    const QString left = FmtCodigo(ctx.Lancamento) + QLatin1Char(' ') + sigla + QLatin1Char(' ');
    const QString right = QLatin1Char(' ') + FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), ctx.Agora);
    // M is the room left for station>user between the fixed parts. With no room, that middle part
    // is dropped.
    const int M = W - int(left.size()) - int(right.size());
    QString middle;
    if (M > 0) {
        // The user name is first cut to M, then the joined text keeps its last M characters plus a
        // blank and is padded with '*' or cut to M. Example: M 10 and "CX1>MARIA" become
        // "CX1>MARIA ".
        middle = TextoImprimivel(AppState.ComputerName) + QLatin1Char('>') + TextoImprimivel(AppState.User.Name).left(M);
        middle = middle.right(M) + QLatin1Char(' ');
        middle = middle.leftJustified(M, QLatin1Char('*'), true);
    }
    p.NewLine(left + middle + right);

    // Cached in the context, so one query serves every ticket of the call.
    if (!ctx.Replicado)
        ctx.Replicado = ReplicationInfo().Replicada;
    if (*ctx.Replicado) {
        TInfoUnidade u;
        InfoUnidade(UnidadeAtual(), u);
        p.NewLine((TextoImprimivel(u.UnidadeNome) + QLatin1Char(' ')).leftJustified(W, QLatin1Char('*')));
    }

    const QString mensagem = TextoImprimivel(ConfigProducaoMensagem());
    QString tema = TextoImprimivel(ConfigProducaoTema());
    // With neither text set, not even the separator line prints.
    if ((mensagem + tema).isEmpty())
        return;
    p.NewLine(QString(W, QLatin1Char('-')));
    if (!mensagem.isEmpty()) {
        p.NewLine(mensagem);
        p.NewLine(QString());
    }
    if (tema.isEmpty())
        return;
    // «data» becomes the date of the call.
    tema.replace(QStringLiteral("«data»"), FormatDateTime(QStringLiteral("dd/mm/yyyy"), ctx.Agora));
    // The customer's address is read only when the placeholder is present. The neighbourhood and a
    // dash come first even when the street is empty.
    if (tema.contains(QStringLiteral("«endereço»"))) {
        TInfoPessoa c;
        InfoCliente(cliente, c);
        QString endereco = c.Endereco.trimmed();
        if (!endereco.isEmpty()) {
            if (c.EnderecoNumero > 0)
                endereco += QStringLiteral(", ") + QString::number(c.EnderecoNumero);
            if (!c.EnderecoComplemento.trimmed().isEmpty())
                endereco += QLatin1Char(' ') + c.EnderecoComplemento.trimmed();
        }
        tema.replace(QStringLiteral("«endereço»"), TextoImprimivel(c.EnderecoBairro + QLatin1Char('-') + endereco));
    }
    // A theme of up to half the unscaled columns prints in double size, and a longer one in normal
    // size. Both are centred on the width in force.
    if (tema.size() <= p.Columns() / 2) {
        p.Expand(esDouble);
        p.NewLine(Centred(tema, p.ColumnsScaled(), QLatin1Char(' ')));
        p.Expand(esNone);
    } else {
        p.NewLine(Centred(tema, p.ColumnsScaled(), QLatin1Char(' ')));
    }
}

// Hands a finished ticket to the queue; when the queue cannot take it, prints it at once.
void Entrega(TTextPrinter &p, TProducaoCupom::Tipo kind, int setor, Contexto &ctx, TProducaoResult &result)
{
    const QByteArray document = p.LastDocument();
    // Copies are capped at 10 per ticket.
    const int copies = std::min(p.Copias(), 10);
    if (document.isEmpty() || copies <= 0)
        return;   // the printer is configured to print nothing
    TProducaoCupom cupom;
    cupom.Kind = kind;
    cupom.Setor = setor;
    // Records the printer the ticket was meant for: OriginalPrinter when set, otherwise the
    // parameter string.
    cupom.Impressora = p.OriginalPrinter().isEmpty() ? p.PrinterParams() : p.OriginalPrinter();
    TTicketDocument ticket;
    ticket.Pedido = ctx.Pedido;
    ticket.Lancamento = ctx.Lancamento;
    ticket.Setor = setor;
    ticket.Reimpressao = ctx.Reimpressao;
    ticket.Documento = document;
    ticket.Copias = copies;
    TTicketQueue *queue = TTicketQueue::current();
    try {
        // The queue row's number is kept for ResumoDaImpressao.
        cupom.Fila = queue->enqueue(ticket, p);
    } catch (const EBrenvo &queueError) {
        // Inside the order's transaction nothing may print before the commit: the order
        // is refused with its ticket, and taken again, whole, later.
        if (queue->queueConnection() && queue->queueConnection()->inTransaction())
            throw ETicketNotQueued(queueError.message());
        // Outside a transaction, the queue failure is logged and the ticket prints directly.
        LogLine(LogLevel::Error, queueError.message());
        try {
            p.PrintDocument(document, copies);
        } catch (const EBrenvo &printError) {
            // When the direct print also fails, both messages travel together and the ticket is
            // not added to the result.
            throw EBrenvo(queueError.message() + QStringLiteral("\n\n") + printError.message());
        }
    }
    result.Cupons << cupom;
}

// Renders one ticket on `p` (nothing leaves the printer object) and delivers it.
template <typename Body>
void Emite(TTextPrinter &p, TProducaoCupom::Tipo kind, int setor, Contexto &ctx, TProducaoResult &result, Body body)
{
    // A document left open by a failed rendering is never glued to this ticket.
    if (p.Started())
        p.CancelPrinted();
    try {
        body();
        // Ejecting finishes the document. Any failure cancels the part already built before the
        // error goes on, so the next ticket on this printer starts clean.
        p.Eject2(-1, true, false);
    } catch (...) {
        p.CancelPrinted();
        throw;
    }
    // Delivered only after a complete rendering.
    Entrega(p, kind, setor, ctx, result);
}

// Warnings are logged and also returned to the caller in the result.
void Aviso(TProducaoResult &result, const QString &text)
{
    LogLine(LogLevel::Warning, text);
    result.Avisos << text;
}

} // namespace

// ---------------------------------------------------------------------------------------

QString SiglaDoTipo(int tipo)
{
    // The index comes from ModalidadeDoTipo on the type without bit 16. It is clamped to 0..8, so
    // an out-of-range kind takes the first or last abbreviation.
    static const std::array<const char *, 9> siglas{"LC", "BA", "MS", "AP", "CR", "SR", "DE", "EN", "PE"};
    const int kind = ModalidadeDoTipo(tipo & ~16);
    return QString::fromLatin1(siglas.at(std::size_t(std::clamp(kind, 0, 8))));
}

// A time on the same day prints only hh:nn. Otherwise it prints day and month, adds the year when
// more than 360 days away, and adds the time when not midnight. A moment at 00:00 today prints
// dd/mmm, because midnight counts as no time.
QString DataRelativa(const QDateTime &moment, const QDateTime &now)
{
    const bool hasTime = moment.time() != QTime(0, 0);
    if (moment.date() == now.date() && hasTime)
        return FormatDateTime(QStringLiteral("hh:nn"), moment);
    QString text = FormatDateTime(QStringLiteral("dd/mmm"), moment);
    if (std::abs(moment.date().daysTo(now.date())) > 360)
        text += FormatDateTime(QStringLiteral("/yyyy"), moment);
    if (hasTime)
        text += FormatDateTime(QStringLiteral(" hh:nn"), moment);
    return text;
}

TProducaoResult ImprimeProducao(int mode, qint32 lancamento, int tipo, TTextPrinter *fallback, TTextPrinter *montador,
                                int setor, int item, qint32 pedido, qint32 localizacao, qint32 atendimento,
                                bool reimpressao)
{
    // mode has no effect on what prints.
    Q_UNUSED(mode);
    TProducaoResult result;
    // todas must outlive every ticket, since ctx.Todas and linhas point into it.
    const QList<Linha> todas = LeProducao(pedido, item);
    QList<const Linha *> linhas;
    // setor 0 or less keeps every sector.
    for (const Linha &r : todas)
        if (setor <= 0 || r.Setor == setor)
            linhas << &r;

    Contexto ctx;
    ctx.Lancamento = lancamento;
    ctx.Tipo = tipo;
    ctx.Pedido = pedido;
    ctx.Localizacao = localizacao;
    ctx.Atendimento = atendimento;
    ctx.Reimpressao = reimpressao;
    ctx.Todas = &todas;
    ctx.Agora = QDateTime::currentDateTime();

    // The assembler's ticket: the whole order, by sector.
    if (ConfigConferenciaDeProducao() && !linhas.isEmpty()) {
        TTextPrinter *p = montador ? montador
                                   : AssemblerTextPrinter(UnidadeAtual(), linhas.first()->Atendimento, linhas.first()->Tipo);
        if (p) {
            Emite(*p, TProducaoCupom::Montador, 0, ctx, result, [&] {
                Cabecalho(*p, *linhas.first(), true, ctx);
                p->SingleSep();
                int anterior = 0;
                bool primeiro = true;
                // The sector name prints only when the sector changes, which relies on the sort by
                // sector.
                for (const Linha *r : std::as_const(linhas)) {
                    p->Expand(esDouble);
                    if (primeiro || r->Setor != anterior)
                        p->NewLine(NomeDoSetor(r->Setor));
                    primeiro = false;
                    anterior = r->Setor;
                    BlocoDoItem(*p, *r, true, false, r->QDE, ctx);
                }
                // The assembler footer gets sector 0 and no customer.
                Rodape(*p, 0, QString(), ctx);
            });
        }
    }

    // Single-unit tickets; their products leave the sector tickets.
    QString cliente = QStringLiteral("-1");
    // The first row's customer serves the footers of every unit and sector ticket.
    if (!linhas.isEmpty())
        cliente = linhas.first()->Cliente;
    QSet<qint32> unitarios;
    for (const Linha *r : std::as_const(linhas)) {
        if ((r->Status & kStatusProdutoCupomUnitario) == 0)
            continue;
        // Recorded before the printer check, so a single-unit product leaves the sector tickets
        // even when it has no printer here.
        unitarios.insert(r->Produto);
        TTextPrinter *p = ItemTextPrinter(r->Impressora, fallback);
        if (!p)
            continue;
        const double qde = r->QDE;
        // Past kMaxCuponsUnitarios tickets, or for an amount that is not finite, one ticket
        // carries the whole amount and a warning is added.
        const bool demais = !std::isfinite(qde) || std::ceil(qde) > kMaxCuponsUnitarios;
        if (demais) {
            Aviso(result, QStringLiteral("Pedido %1, item %2 (%3): a quantidade %4 daria mais de %5 cupons unitários; "
                                         "impresso um só cupom com a quantidade.")
                              .arg(FmtCodigo(pedido))
                              .arg(r->Item)
                              .arg(TextoImprimivel(r->Descricao))
                              .arg(std::isfinite(qde) ? FormatFloat(QStringLiteral(",0.###"), qde) : QStringLiteral("?"))
                              .arg(kMaxCuponsUnitarios));
            Emite(*p, TProducaoCupom::Unitario, r->Setor, ctx, result, [&] {
                Cabecalho(*p, *r, false, ctx);
                p->Expand(esDouble);
                BlocoDoItem(*p, *r, true, false, qde, ctx);
                Rodape(*p, r->Setor, cliente, ctx);
            });
            continue;
        }
        // Example: 2.5 units print tickets of 1, 1 and 0.5. A quantity of 0.3 prints one ticket of
        // 0.3, and 0 or less prints none.
        double restante = qde;
        double cada = qde > 1 ? 1 : qde;
        while (restante > 0) {
            Emite(*p, TProducaoCupom::Unitario, r->Setor, ctx, result, [&] {
                Cabecalho(*p, *r, false, ctx);
                p->Expand(esDouble);
                BlocoDoItem(*p, *r, true, true, cada, ctx);
                Rodape(*p, r->Setor, cliente, ctx);
            });
            restante -= cada;
            if (restante < cada)
                cada = restante;
        }
    }

    // One ticket per sector and printer.
    QList<const Linha *> resto;
    // Rows are dropped by product, so every row of a single-unit product goes, whatever its
    // sector.
    for (const Linha *r : std::as_const(linhas))
        if (!unitarios.contains(r->Produto))
            resto << r;
    // Each pass takes the run of adjacent rows sharing sector and printer, then moves i past it.
    // The sort makes each run hold every such row.
    for (qsizetype i = 0; i < resto.size();) {
        const int grupoSetor = resto.at(i)->Setor;
        const qint64 grupoImpressora = resto.at(i)->Impressora;
        qsizetype fim = i;
        while (fim < resto.size() && resto.at(fim)->Setor == grupoSetor && resto.at(fim)->Impressora == grupoImpressora)
            ++fim;
        // A group without a printer is skipped with no warning.
        TTextPrinter *p = ItemTextPrinter(grupoImpressora, fallback);
        if (p) {
            Emite(*p, TProducaoCupom::PorSetor, grupoSetor, ctx, result, [&] {
                Cabecalho(*p, *resto.at(i), false, ctx);
                for (qsizetype k = i; k < fim; ++k) {
                    p->Expand(esDouble);
                    BlocoDoItem(*p, *resto.at(k), true, false, resto.at(k)->QDE, ctx);
                }
                // With the full-order setting, every other row of the order is added in normal
                // size, with no frame or bar code. This includes single-unit products and rows
                // outside the setor filter.
                if (ConfigComandaCompleta()) {
                    bool algum = false;
                    for (const Linha &o : todas) {
                        if (o.Setor == grupoSetor && o.Impressora == grupoImpressora)
                            continue;
                        p->Expand(esNone);
                        BlocoDoItem(*p, o, false, false, o.QDE, ctx);
                        algum = true;
                    }
                    if (algum) {
                        p->Compress2(false);
                        p->SingleSep();
                    }
                }
                Rodape(*p, grupoSetor, cliente, ctx);
            });
        }
        i = fim;
    }
    return result;
}

bool ProducaoPossivel(const QList<TInfoPedido_Produto> &itens, int unidade, int ambiente)
{
    // The read joins the area row on the bill's unit and the order's stored area (a
    // byte, 0 stored as NULL); the answer is for this unit and a stored area only.
    if (unidade != UnidadeAtual() || ambiente < 1 || ambiente > 255)
        return true;
    // From the tables as they are now, not from a lookup cache: a printer given to a
    // product while the service runs prints its next order. One kept statement per size
    // of the product list (padded to a power of two by repeating the last code), on the
    // products' and the area rows' keys. A product has a printer by its area row, else
    // (no area sector or printer there) by its own column.
    QList<qint32> produtos;
    for (const TInfoPedido_Produto &it : itens)
        if (!produtos.contains(it.AProduto))
            produtos << it.AProduto;
    // An empty list has no product that could print.
    if (produtos.isEmpty())
        return false;
    static std::array<TPersistentQuery, 8> kept;
    qsizetype size = 1;
    std::size_t slot = 0;
    // Picks the smallest power of two covering the list, capped at 128 (slot 7), and longer lists
    // are read in chunks of 128. Example: 5 products use size 8, with the fifth code repeated.
    while (size < produtos.size() && slot + 1 < kept.size()) {
        size *= 2;
        ++slot;
    }
    for (qsizetype from = 0; from < produtos.size(); from += size) {
        QVariantList params{unidade, ambiente};
        QStringList marks;
        for (qsizetype i = 0; i < size; ++i) {
            // Past the end the last code repeats. A repeated code in the IN list adds no rows to
            // the count.
            params << produtos.at(std::min(from + i, produtos.size() - 1));
            // Markers start at :p3, after the unit and area parameters.
            marks << QStringLiteral(":p%1").arg(i + 3);
        }
        TDataSet *ds = OpenPersistent(kept[slot],
                                      QStringLiteral("SELECT COUNT(*)\n"
                                                     "FROM Produtos P LEFT JOIN Produtos_Ambientes PA\n"
                                                     "  ON (PA.Produto = P.Código) AND (PA.Unidade = :p1) AND (PA.Ambiente = :p2)\n"
                                                     "WHERE (P.Código IN (")
                                          + marks.join(QStringLiteral(", "))
                                          + QStringLiteral(")) AND ((PA.Impressora IS NOT NULL) OR\n"
                                                           "  (((COALESCE(PA.Setor, 0) = 0) OR (COALESCE(PA.Impressora, 0) = 0))"
                                                           " AND (P.Impressora IS NOT NULL)))"),
                                      params);
        ds->first();
        // The first chunk with any matching product ends the search.
        if (!ds->eof() && DbToInt64(ds->value(0)) > 0)
            return true;
    }
    return false;
}

// Reads the order's launch, stored location, launch type and service number. It then prints every
// sector of the order with the reprint banner, using only the configured printers.
TProducaoResult ReimprimeProducao(qint32 pedido, int item)
{
    TDataSet ds(DefaultConnection());
    ds.setSQL(QStringLiteral("SELECT P.Lançamento, P.Atendimento, L.Tipo, L.Atendimento\n"
                             "FROM Pedidos P JOIN Lançamentos L ON P.Lançamento = L.Código\n"
                             "WHERE P.Código = :p1"));
    ds.setParamValues({pedido});
    ds.open();
    if (ds.isEmpty())
        RaiseUserError(QStringLiteral("pedido %1 não encontrado.").arg(FmtCodigo(pedido)));
    ds.first();
    const qint32 lancamento = DbToInt(ds.value(0));
    const qint32 localizacao = DbToInt(ds.value(1));
    const int tipo = DbToInt(ds.value(2));
    const qint32 atendimento = DbToInt(ds.value(3));
    ds.close();
    TProducaoResult result =
        ImprimeProducao(1, lancamento, tipo, nullptr, nullptr, 0, item, pedido, localizacao, atendimento, true);
    LogLine(LogLevel::Info, QStringLiteral("Reimpressão do pedido %1: %2 cupom(ns).")
                                        .arg(FmtCodigo(pedido))
                                        .arg(result.Cupons.size()));
    return result;
}

QStringList ResumoDaImpressao(const TProducaoResult &result)
{
    QStringList lines;
    for (const TProducaoCupom &c : result.Cupons) {
        const QString kind = c.Kind == TProducaoCupom::Montador   ? QStringLiteral("montador")
                             : c.Kind == TProducaoCupom::Unitario ? QStringLiteral("unitário, setor %1").arg(c.Setor)
                                                                  : QStringLiteral("setor %1").arg(c.Setor);
        const QString device = PrinterParamsDevice(c.Impressora);
        // A ticket with no queue row is reported as printed directly.
        if (c.Fila == 0) {
            lines << QStringLiteral("Cupom (%1) para \"%2\": impresso sem passar pela fila.").arg(kind, device);
            continue;
        }
        // The state is read from the queue at the time of the call, so the summary shows progress
        // since printing.
        const TTicketRow row = TTicketQueue::current()->row(c.Fila);
        QString state;
        switch (row.Status) {
        case tsImpresso:
            state = QStringLiteral("impresso.");
            break;
        case tsDescartado:
            state = QStringLiteral("descartado.");
            break;
        case tsEnviando:
            state = QStringLiteral("sendo enviado.");
            break;
        default:
            // Any other status counts as waiting, with the queue's last error when there is one.
            state = row.Erro.isEmpty() ? QStringLiteral("aguarda na fila.") : QStringLiteral("aguarda na fila: ") + row.Erro;
            break;
        }
        lines << QStringLiteral("Cupom %1 (%2) para \"%3\": %4").arg(c.Fila).arg(kind, device, state);
    }
    return lines;
}
