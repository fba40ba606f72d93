/*
 * Drives a fiscal cash-register device through TFiscalDevice on behalf of the cash register: it
 * opens a sale coupon, sells items, totalizes, pays, closes or cancels it, and also prints
 * managerial reports, linked coupons, readings and extra copies. Each device call goes through
 * chama, which checks the connection with ImpressoraConectada and repeats the call once after an
 * EImpressoraFiscal. The coupon in progress (FCF) is written to the configuration before and after
 * each risky step, so that concluiCriacao, at the next creation, can tell how an interrupted
 * coupon ended. When the device is offline and losses are not asked, creation is deferred
 * (FCriacaoPendente) until the device answers. Extra copies are composed on a memory printer while
 * FCompondo is set and are then printed as managerial reports.
 */
#include "core/printing/fiscal/fiscalprinter.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dialect.h"
#include "core/db/sequences.h"
#include "core/db/statements.h"
#include "core/db/transaction.h"
#include "core/printing/production.h"
#include "core/printing/textprinter.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/formatting.h"
#include "core/util/text.h"

namespace {

// Decides whether a loss of the device is put to the user. When it is empty or answers false, the
// device may go offline without stopping the program. It is asked each time, so the answer can
// change while the program runs.
std::function<bool()> g_asks;
// Passed to FatalStop when the user gives up on an offline device; tests turn it off.
bool g_halts = true;

// A report of the device's state: a box where one may be shown, else a log line (the
// desktop inside the intake cycle).
void Report(const QString &text, Interaction::Icon icon)
{
    // Writes a log line only when g_asks is set and answers false now; when g_asks is empty or
    // answers true, the text goes to a message box.
    if (g_asks && !g_asks())
        LogLine(icon == Interaction::Icon::Information ? LogLevel::Info : LogLevel::Warning, text);
    else
        Interaction::current().message(text, icon);
}

const QString kEcf = QStringLiteral("ECF");

// Prefers the message of an EBrenvo and falls back to what(), read as local 8-bit text.
QString ErrorText(const std::exception &e)
{
    if (const auto *b = dynamic_cast<const EBrenvo *>(&e))
        return b->message();
    return QString::fromLocal8Bit(e.what());
}

// Plain letters: without accents, trimmed.
QString Plain(const QString &text) { return RemoveAccents(text).trimmed(); }

// Payment forms are matched on their first 16 plain letters in upper case. For example, "Cartão de
// Crédito Visa" becomes "CARTAO DE CREDIT". The second trim drops a space left at the cut.
QString PaymentKey(const QString &name) { return Plain(name).left(16).trimmed().toUpper(); }

// The wait cursor while a device operation runs.
class WaitScope {
public:
    // The cursor is hidden again in the destructor, so an exception from the device still restores
    // it.
    WaitScope() { BeginWait(); }
    ~WaitScope() { HideWait(); }
};

} // namespace

// ---- texts and settings ----------------------------------------------------------------------

void SetFiscalLossAsks(bool asks) { g_asks = asks ? std::function<bool()>([] { return true; }) : std::function<bool()>(); }
// The function is kept and called at each check rather than read once.
void SetFiscalLossAsks(std::function<bool()> asksNow) { g_asks = std::move(asksNow); }
// True only when a function is set and it answers true now.
bool FiscalLossAsks() { return g_asks && g_asks(); }
void SetFiscalStopHaltsForTest(bool halts) { g_halts = halts; }

// The question asked in ImpressoraConectada's retry loop while the device stays silent.
QString ImpressoraFiscalNaoRespondeTexto() { return QStringLiteral("A impressora fiscal não responde.\n\nTentar novamente?"); }

// The message of the EImpressoraFiscal raised for every call made while the device is unavailable.
QString ImpressoraFiscalIndisponivelTexto()
{
    return QStringLiteral("Desculpe, a impressora fiscal não responde; nenhum documento fiscal será emitido até que ela volte "
                          "a responder.");
}

// Shown by VerificaPapelRestante; the sale goes on.
QString PoucoPapelTexto()
{
    return QStringLiteral("Pouco papel detectado na impressora fiscal.\n\nPrepare-se para a troca da bobina.");
}

// Shown by Internal_PedidoTotaliza when the system's subtotal and the device's differ by more than
// 0.03.
QString SubTotalDivergenteTexto()
{
    return QStringLiteral("O sub-total do pedido não corresponde ao sub-total informado.\n\n"
                          "É recomendável que esta venda seja cancelada.");
}

// Asked in concluiCriacao when the device reports a Z reduction due.
QString ReducaoZPendenteTexto()
{
    return QStringLiteral("O relatório de Redução Z não foi emitido.\n\nVocê deseja emiti-lo agora?");
}

// Shown in concluiCriacao when the configuration rounds and the device does not.
QString ConflitoDeArredondamentoTexto()
{
    return QStringLiteral("O sistema, para números com mais de 2 dígitos decimais, está configurado para arredondar os "
                          "valores, enquanto a impressora fiscal os trunca.\n\n"
                          "Este conflito de comportamentos pode causar diferenças de cálculo entre o sistema e a impressora "
                          "fiscal.");
}

// ---- the coupon in progress ---------------------------------------------------------------------

QString TCupomFiscal::toText() const
{
    // CF is always written; the other fields only when they differ from their defaults. For
    // example, a coupon 123 of posting 45 with status 1 and no step becomes
    // "CF=123;Lancamento=45;Status=1". Etapa is written as its number.
    QStringList parts{QStringLiteral("CF=%1").arg(CF)};
    if (Lancamento > 0)
        parts << QStringLiteral("Lancamento=%1").arg(Lancamento);
    if (Status != 0)
        parts << QStringLiteral("Status=%1").arg(Status);
    if (Etapa != Nenhuma)
        parts << QStringLiteral("Etapa=%1").arg(Etapa);
    return parts.join(QLatin1Char(';'));
}

// Names are compared without case and unknown names are skipped. A missing or non-numeric value
// reads as 0, so empty text gives a default coupon.
TCupomFiscal TCupomFiscal::fromText(const QString &text)
{
    TCupomFiscal c;
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = part.section(QLatin1Char('='), 0, 0).trimmed();
        const qint64 value = part.section(QLatin1Char('='), 1).trimmed().toLongLong();
        if (name.compare(QLatin1String("CF"), Qt::CaseInsensitive) == 0)
            c.CF = qint32(value);
        else if (name.compare(QLatin1String("Lancamento"), Qt::CaseInsensitive) == 0)
            c.Lancamento = qint32(value);
        else if (name.compare(QLatin1String("Status"), Qt::CaseInsensitive) == 0)
            c.Status = quint8(value);
        else if (name.compare(QLatin1String("Etapa"), Qt::CaseInsensitive) == 0)
            c.Etapa = int(value);
    }
    return c;
}

// Stored per computer in the configuration, so the state outlives the process and the next
// creation can read it.
void TImpressoraDoCaixa_IF::gravaCF() { WriteConfigText(FComputador, kSecConfiguracoes, kChaveCupomFiscal, FCF.toText()); }

void TImpressoraDoCaixa_IF::leCF()
{
    // A missing entry reads as empty text, and so as a default coupon.
    FCF = TCupomFiscal::fromText(ReadConfigText(FComputador, kSecConfiguracoes, kChaveCupomFiscal, QString()));
}

// ---- calling the device ----------------------------------------------------------------------------

template <typename Fn>
auto TImpressoraDoCaixa_IF::chama(Fn &&fn) -> decltype(fn())
{
    // While the device is marked unavailable, the reconnection runs first and raises when the
    // device is still silent, so fn is not attempted.
    if (FIndisponivel)
        ImpressoraConectada();
    WaitScope wait;
    try {
        return fn();
    } catch (const EImpressoraFiscal &) {
        // A failure during the connection check itself is passed on rather than retried, which
        // keeps ImpressoraConectada from calling itself.
        if (FEmConexao)
            throw;
        // Checks the device once (this may raise or stop), then runs fn a second time from the
        // start; a second failure is passed on to the caller.
        ImpressoraConectada();
        return fn();
    }
}

// With losses asked, FatalStop gets the text and g_halts; the function then raises
// EImpressoraFiscal in every case, so callers never continue past it.
void TImpressoraDoCaixa_IF::pare(const QString &text)
{
    if (FiscalLossAsks())
        FatalStop(text, g_halts);
    throw EImpressoraFiscal(text);
}

void TImpressoraDoCaixa_IF::ImpressoraConectada()
{
    // FEmConexao guards against re-entry through chama; Reset clears it on every exit, including a
    // throw.
    if (FEmConexao)
        return;
    FEmConexao = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{FEmConexao};

    bool online = FDevice->ECF_EmLinha();
    // With losses asked, the user retries until the device answers; refusing calls FatalStop.
    if (!online && FiscalLossAsks()) {
        while (!online) {
            if (!Interaction::current().question(ImpressoraFiscalNaoRespondeTexto(), true))
                FatalStop(QStringLiteral("Desculpe, não há comunicação com a impressora fiscal."), g_halts);
            online = FDevice->ECF_EmLinha();
        }
    }
    if (!online) {
        // The report is made once, when the device goes from available to unavailable; the
        // exception is raised on every silent check.
        if (!FIndisponivel) {
            FIndisponivel = true;
            Report(QStringLiteral("A impressora fiscal não responde: os pedidos continuam sendo recebidos, e os "
                                  "documentos fiscais serão recusados até que ela volte a responder."),
                   Interaction::Icon::Warning);
        }
        throw EImpressoraFiscal(ImpressoraFiscalIndisponivelTexto());
    }
    // The recovery is reported once, on the first answer after the device was marked unavailable.
    if (FIndisponivel) {
        FIndisponivel = false;
        Report(QStringLiteral("A impressora fiscal voltou a responder."), Interaction::Icon::Information);
    }
    if (FCriacaoPendente && !FConcluindo) {
        // The creation's steps that waited for the device; tried again at the next
        // answer when one of them fails.
        FConcluindo = true;
        // Cleared so that the calls of concluiCriacao can use chama's retry path. FConcluindo
        // keeps the nested ImpressoraConectada from starting concluiCriacao a second time.
        FEmConexao = false;
        try {
            concluiCriacao();
        } catch (...) {
            // FCriacaoPendente stays set, so the next successful check runs concluiCriacao again.
            FConcluindo = false;
            throw;
        }
        FConcluindo = false;
        FCriacaoPendente = false;
    }
}

void TImpressoraDoCaixa_IF::VerificaPapelRestante()
{
    // Low paper only warns; nothing is refused.
    if (chama([&] { return FDevice->ECF_PoucoPapel(); }))
        Interaction::current().message(PoucoPapelTexto(), Interaction::Icon::Warning);
}

// ---- creation ----------------------------------------------------------------------------------------

TImpressoraDoCaixa_IF::TImpressoraDoCaixa_IF(qint32 AComputador, qint32 AContaCorrente, std::unique_ptr<TFiscalDevice> device)
    : TCustomImpressoraDoCaixa(AComputador, AContaCorrente, 0), FDevice(std::move(device))
{
    // An answering device gets the whole creation at once.
    if (!FDevice->ECF_EmLinha()) {
        if (!FiscalLossAsks()) {
            // The service starts without the device: the rest of the creation runs when it
            // answers.
            FCriacaoPendente = true;
            // The call marks the device unavailable and reports it; its EImpressoraFiscal is
            // expected here and is dropped, so construction succeeds without the device's data.
            try {
                ImpressoraConectada();
            } catch (const EImpressoraFiscal &) {
            }
            return;
        }
        // With losses asked, this returns only once the device answers; otherwise the user's
        // refusal reaches FatalStop.
        ImpressoraConectada();
    }
    concluiCriacao();
}

TImpressoraDoCaixa_IF::~TImpressoraDoCaixa_IF() = default;

void TImpressoraDoCaixa_IF::concluiCriacao()
{
    // -1 marks the device lists as unread, so formas and aliquotas read them again at first use.
    FImpFormaDePagamento = FImpTributacao = FImpRelatorioGerencial = FImpTotalizador = -1;
    FAImpFormaDePagamento.clear();
    FAImpTributacao.clear();

    // The coupon in progress of the last run, and a coupon the device still has open.
    leCF();
    const bool abertoNoDispositivo = chama([&] { return FDevice->ECF_CupomAberto(); });
    if (abertoNoDispositivo) {
        // The Cancelando step is stored before the cancellation, so an interruption during it is
        // still recorded.
        FCF.Etapa = TCupomFiscal::Cancelando;
        gravaCF();
        chama([&] { FDevice->ECF_CancelaCupom(); });
    }

    // Runs after any leftover coupon is cancelled, since reading the serial data comes before the
    // columns, the open report and the stored coupon are checked.
    registraDispositivo();
    FColunas = chama([&] { return FDevice->ECF_Colunas(); });

    // A report or linked coupon left open.
    if (chama([&] { return FDevice->ECF_RelatorioAberto(); }))
        chama([&] { FDevice->ECF_FechaRelatorio(); });

    // The coupon in progress against what the device did with it; stored back.
    const TCupomFiscal anterior = FCF;
    // Three cases for the stored coupon. If it was open on the device, it was just cancelled and
    // its COO is shown. If it was stored as Fechando with status 0 and is no longer open, the
    // device had closed it, so the sale is confirmed with status 1. In any other case only the
    // step is cleared. For example, "CF=123;Lancamento=45;Etapa=<Fechando>" with nothing open
    // becomes status 1.
    if (abertoNoDispositivo) {
        Interaction::current().message(QStringLiteral("O cupom fiscal %1 ficou aberto na impressora fiscal e foi cancelado.")
                                           .arg(chama([&] { return FDevice->NumeroCOO(); })),
                                       Interaction::Icon::Warning);
        FCF.Etapa = TCupomFiscal::Nenhuma;
    } else if (FCF.CF > 0 && FCF.Status == 0 && FCF.Etapa == TCupomFiscal::Fechando) {
        // The device closed it before the interruption: the sale stands.
        FCF.Status = 1;
        FCF.Etapa = TCupomFiscal::Nenhuma;
        Interaction::current().message(QStringLiteral("O cupom fiscal %1 (lançamento %2) foi concluído pela impressora fiscal "
                                                      "antes da interrupção e está confirmado.")
                                           .arg(FCF.CF)
                                           .arg(FCF.Lancamento),
                                       Interaction::Icon::Information);
    } else {
        FCF.Etapa = TCupomFiscal::Nenhuma;
    }
    Q_UNUSED(anterior);
    gravaCF();

    QDate movimento;
    if (chama([&] { return FDevice->ECF_ReducaoZPendente(movimento); })
        && Interaction::current().question(ReducaoZPendenteTexto(), false))
        chama([&] { FDevice->ECF_ReducaoZ(); });

    // Compares the system's rounding setting with the device's: rounding in the system against
    // truncation in the device gives a warning.
    if (ConfigArredondar() && !chama([&] { return FDevice->ECF_Arredonda(); }))
        Interaction::current().message(ConflitoDeArredondamentoTexto(), Interaction::Icon::Warning);
}

void TImpressoraDoCaixa_IF::registraDispositivo()
{
    // Without both the maker and the serial number, no database row is looked up and
    // FImpressoraFiscalID keeps its value.
    chama([&] { FDevice->ECF_LeNumeroDeSerie(FFabricante, FNumeroDeSerie); });
    FNumECF = chama([&] { return FDevice->ECF_LeNumeroECF(); });
    if (FFabricante.isEmpty() || FNumeroDeSerie.isEmpty())
        return;
    TConnection *c = DefaultConnection();
    const QString find = QStringLiteral("SELECT Código FROM ImpressorasFiscais WHERE (Fabricante = :p1) AND (NúmeroDeSérie = :p2) "
                                        "ORDER BY Código");
    const QVariantList key{FFabricante.left(40), FNumeroDeSerie.left(40)};
    // The device is found by maker and serial number, each cut to 40 characters.
    qint64 id = DbToInt64(QueryValues(c, find, key));
    if (id <= 0) {
        id = RunInTransaction(c, [&]() -> qint64 {
            // Looked up again inside the transaction, so a row inserted in the meantime by another
            // connection is reused instead of duplicated.
            const qint64 again = DbToInt64(QueryValues(c, find, key));
            if (again > 0)
                return again;
            QStringList cols{QStringLiteral("DataDaInclusão"), QStringLiteral("DataDeEdição"), QStringLiteral("Status"),
                             QStringLiteral("Fabricante"), QStringLiteral("NúmeroDeSérie"), QStringLiteral("NumECF")};
            QStringList vals{SrvNow(), SrvNow(), QStringLiteral(":p1"), QStringLiteral(":p2"), QStringLiteral(":p3"),
                             QStringLiteral(":p4")};
            QVariantList params{0, key.at(0), key.at(1), FNumECF.left(10)};
            // Without an identity column, Código comes from NextSequence within the current
            // numbering range. It is prepended to the columns, the placeholders and the parameters
            // alike, so the three lists stay in step.
            if (!IsIdentityTable(QStringLiteral("ImpressorasFiscais"))) {
                const TNumberingRange range = CurrentNumberingRange();
                cols.prepend(QStringLiteral("Código"));
                vals.prepend(QStringLiteral(":p0"));
                params.prepend(NextSequence(QStringLiteral("ImpressorasFiscais"), QStringLiteral("Código"), range.Low, range.High));
            }
            ExecSQL(c,
                    QStringLiteral("INSERT INTO ImpressorasFiscais (") + cols.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
                        + vals.join(QStringLiteral(", ")) + QLatin1Char(')'),
                    params, 1);
            // The key is read back rather than taken from the insert, which covers both the
            // identity and the sequence case.
            return DbToInt64(QueryValues(c, find, key));
        });
    }
    FImpressoraFiscalID = qint32(id);
}

// Falls back to the base class's width while FColunas is not positive, as when the creation is
// still pending.
int TImpressoraDoCaixa_IF::Colunas() const { return FColunas > 0 ? FColunas : TCustomImpressoraDoCaixa::Colunas(); }

// ---- device lists ---------------------------------------------------------------------------------------

const QList<TEcfFormaDePagamento> &TImpressoraDoCaixa_IF::formas()
{
    // Read from the device once and cached until concluiCriacao resets the marker to -1.
    if (FImpFormaDePagamento < 0) {
        FAImpFormaDePagamento = chama([&] { return FDevice->ECF_LeFormasDePagamento(); });
        FImpFormaDePagamento = 1;
    }
    return FAImpFormaDePagamento;
}

const QList<TEcfAliquota> &TImpressoraDoCaixa_IF::aliquotas()
{
    // Cached like the payment forms; the device's list already holds FF, II and NN.
    if (FImpTributacao < 0) {
        FAImpTributacao = chama([&] { return FDevice->ECF_LeAliquotas(); });
        FImpTributacao = 1;
    }
    return FAImpTributacao;
}

// Forms are matched by PaymentKey. The order tried is the given name (an empty one means
// "Dinheiro"), then "Cartao" and "TEF" for a card. For a TEF payment that finds neither, the sale
// stops with an error. Otherwise a warning is shown and "Dinheiro" is used. For example, a card
// "Visa" with only "CARTAO" programmed returns the form "CARTAO" without a warning.
TEcfFormaDePagamento TImpressoraDoCaixa_IF::FormaDoDispositivo(const QString &nome, bool cartao, bool tef)
{
    auto find = [&](const QString &name) -> std::optional<TEcfFormaDePagamento> {
        const QString key = PaymentKey(name);
        for (const TEcfFormaDePagamento &f : formas())
            if (PaymentKey(f.Descricao) == key)
                return f;
        return std::nullopt;
    };
    const QString name = nome.trimmed().isEmpty() ? QStringLiteral("Dinheiro") : nome;
    if (const auto f = find(name))
        return *f;
    if (cartao) {
        if (const auto f = find(QStringLiteral("Cartao")))
            return *f;
        if (const auto f = find(QStringLiteral("TEF")))
            return *f;
        if (tef)
            RaiseUserError(QStringLiteral("forma de pagamento \"TEF\" não programada na impressora fiscal."));
    }
    Interaction::current().message(QStringLiteral("Desculpe, a forma de pagamento \"") + Plain(name).left(16)
                                       + QStringLiteral("\" não está programada na impressora fiscal."),
                                   Interaction::Icon::Warning);
    if (const auto f = find(QStringLiteral("Dinheiro")))
        return *f;
    RaiseUserError(QStringLiteral("não há uma forma de pagamento \"Dinheiro\" programada na impressora fiscal."));
}

QString TImpressoraDoCaixa_IF::aliquotaDoItem(const TImpProduto &p)
{
    // The special codes pass through unchanged, whatever rates are programmed.
    const QString t = p.Tributacao.trimmed().toUpper();
    if (t == QLatin1String("FF") || t == QLatin1String("II") || t == QLatin1String("NN"))
        return t;
    // The rate is Aliquota when it is positive, else ICMS when positive, else ISS. The kind is "S"
    // only for an item with ISS and no ICMS.
    const double rate = p.Aliquota > 0 ? double(p.Aliquota) : double(p.ICMS > 0 ? p.ICMS : p.ISS);
    const QString kind = p.ISS > 0 && p.ICMS <= 0 ? QStringLiteral("S") : QStringLiteral("T");
    // Entries are tried in the device's order, and each is tested for an index match and then a
    // rate match. An earlier entry with the same rate therefore wins over a later one whose index
    // matches. For example, ICMS 18 matches a "T" entry of 18.00.
    for (const TEcfAliquota &a : aliquotas()) {
        if (!t.isEmpty() && a.Indice == t)
            return a.Indice;
        if (rate > 0 && a.Tipo == kind && qAbs(a.Valor - rate) < 0.005)
            return a.Indice;
    }
    // Without a programmed rate the item is sold under tax substitution.
    return QStringLiteral("FF");
}

// ---- managerial reports and other documents ----------------------------------------------------------

void TImpressoraDoCaixa_IF::RelatorioGerencial(const QString &Titulo, const QString &Mensagem, const QString &InformacoesAdicionais,
                                               bool WrapText, bool ForceLeituraX)
{
    Q_UNUSED(InformacoesAdicionais);
    Q_UNUSED(ForceLeituraX);
    // The title is cut to the width and centred. With 48 columns, a 10-letter title gets 19
    // leading spaces.
    const int cols = Colunas();
    QStringList lines;
    if (!Titulo.isEmpty()) {
        const QString t = Plain(Titulo).left(cols);
        lines << QString((cols - t.size()) / 2, QLatin1Char(' ')) + t;
    }
    QString text = Mensagem;
    // Windows and lone carriage returns are dropped, so only newlines separate lines.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.remove(QLatin1Char('\r'));
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        // A line of only spaces keeps its place as a single space, which keeps it apart from the
        // trailing blank lines removed below; other lines lose only their accents.
        const QString line = Plain(raw).isEmpty() && !raw.isEmpty() ? QStringLiteral(" ") : RemoveAccents(raw);
        // Without wrapping, each line is cut to the width. With wrapping, a long line is split
        // into slices of the width; for example, 100 characters at 48 columns give 48, 48 and 4.
        if (!WrapText || line.size() <= cols) {
            lines << line.left(WrapText ? line.size() : cols);
            continue;
        }
        for (qsizetype i = 0; i < line.size(); i += cols)
            lines << line.mid(i, cols);
    }
    // Trailing blank lines are dropped; the blank lines inside the text stay.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    int a = 0, b = 0, c = 0;
    // The device's limits are read into locals and are not used to split the text.
    chama([&] { FDevice->ECF_AbreRelatorioGerencial(a, b, c); });
    // The whole report goes to the device in one call, its lines joined by newlines.
    chama([&] { FDevice->ECF_LinhaRelatorio(lines.join(QLatin1Char('\n'))); });
    chama([&] { FDevice->ECF_FechaRelatorio(); });
}

bool TImpressoraDoCaixa_IF::AbreRGR(const QString &ATitulo, int &AMaxLinhas, int &AMaxCaracteres, int &AMaxTempo)
{
    // The limits the device reports are passed back to the caller, who prints the lines one by one
    // through LinhaRGR.
    chama([&] { FDevice->ECF_AbreRelatorioGerencial(AMaxLinhas, AMaxCaracteres, AMaxTempo); });
    if (!ATitulo.isEmpty())
        chama([&] { FDevice->ECF_LinhaRelatorio(Plain(ATitulo)); });
    return true;
}

bool TImpressoraDoCaixa_IF::LinhaRGR(const QString &S)
{
    chama([&] { FDevice->ECF_LinhaRelatorio(RemoveAccents(S)); });
    return true;
}

bool TImpressoraDoCaixa_IF::FechaRGR()
{
    chama([&] { FDevice->ECF_FechaRelatorio(); });
    return true;
}

// The form's Especie 3 counts as a card. TEF is not required, so a card form that is not
// programmed falls back to "Dinheiro" after a warning.
bool TImpressoraDoCaixa_IF::AbreNFV(qint32 ACOO, int AFormaDePagamento, Currency AValor, int &AMaxLinhas, int &AMaxCaracteres,
                                   int &AMaxTempo)
{
    TInfoFormaDePagamento info;
    InfoFormaDePagamento(AFormaDePagamento, info);
    const TEcfFormaDePagamento forma = FormaDoDispositivo(info.FormaDePagamentoNome, info.Especie == 3, false);
    chama([&] { FDevice->ECF_AbreVinculado(ACOO, forma.Indice, AValor); });
    // The caller gets the device's width and zero for the line and time limits.
    AMaxLinhas = 0;
    AMaxCaracteres = Colunas();
    AMaxTempo = 0;
    return true;
}

bool TImpressoraDoCaixa_IF::LinhaNFV(const QString &S)
{
    chama([&] { FDevice->ECF_LinhaVinculado(RemoveAccents(S)); });
    return true;
}

bool TImpressoraDoCaixa_IF::FechaNFV()
{
    chama([&] { FDevice->ECF_FechaVinculado(); });
    return true;
}

void TImpressoraDoCaixa_IF::LeituraX() { chama([&] { FDevice->ECF_LeituraX(); }); }
void TImpressoraDoCaixa_IF::ReducaoZ() { chama([&] { FDevice->ECF_ReducaoZ(); }); }

void TImpressoraDoCaixa_IF::MemoriaFiscal()
{
    // Reads the fiscal memory from the first day of the current month to today. For example, on
    // the 17th, addDays(-16) gives the 1st.
    const QDate today = CaixaAgora().date();
    chama([&] { FDevice->ECF_LeituraMemoriaFiscal(today.addDays(1 - today.day()), today); });
}

void TImpressoraDoCaixa_IF::AcionaGaveta(bool Eject)
{
    Q_UNUSED(Eject);
    // Skipped while copies are composed on the memory printer; Internal_PedidoFecha opens the
    // drawer after the coupon closes.
    if (FCompondo)
        return;
    chama([&] { FDevice->ECF_AbreGaveta(); });
}

bool TImpressoraDoCaixa_IF::GavetaAberta() { return chama([&] { return FDevice->GavetaAberta(); }); }
qint32 TImpressoraDoCaixa_IF::NumeroCOO() { return chama([&] { return FDevice->NumeroCOO(); }); }
qint32 TImpressoraDoCaixa_IF::NumeroItem() { return chama([&] { return FDevice->NumeroItem(); }); }
qint32 TImpressoraDoCaixa_IF::NumeroCCF() { return chama([&] { return FDevice->NumeroCCF(); }); }
qint32 TImpressoraDoCaixa_IF::NumeroRZ() { return chama([&] { return FDevice->NumeroRZ(); }); }

void TImpressoraDoCaixa_IF::EjectDoc(TTextPrinter *AImpressora, bool AForceRG, int Copias)
{
    // Not an eject: the extra copies are composed on the memory printer.
    if (FCompondo)
        return;   // the text of extra copies stays on the memory printer
    // Real printers, and calls with no copies, take the base class's path.
    if (!AImpressora->IsMEM() || Copias <= 0) {
        TCustomImpressoraDoCaixa::EjectDoc(AImpressora, AForceRG, Copias);
        return;
    }
    try {
        // Connects first, so an offline device raises before the memory printer's text is read.
        ImpressoraConectada();
        const QByteArray bytes = AImpressora->TextPrinted();
        // The bytes are decoded with the code page the printer's codes use.
        QString text = AImpressora->PrinterCode().PlainText ? FromCodePage850(bytes) : FromWindows1252(bytes);
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QString all = text;
        // Copies are joined by three lines holding one space, which RelatorioGerencial keeps. For
        // example, Copias 3 gives the text, the separator, the text, the separator and the text,
        // all in a single managerial report.
        for (int i = 2; i <= Copias; ++i)
            all += QStringLiteral(" \n \n \n") + text;
        RelatorioGerencial(QString(), all, QStringLiteral("S"), true, false);
    } catch (...) {
        // The memory printer's text is discarded whether the report prints or fails.
        AImpressora->CancelPrinted();
        throw;
    }
    AImpressora->CancelPrinted();
}

// ---- the sale coupon ------------------------------------------------------------------------------------

void TImpressoraDoCaixa_IF::Internal_PedidoAbre()
{
    // The map of device items is reset even for non-fiscal orders, so cancelling an item never
    // reaches a previous coupon's numbers.
    FItemNoDispositivo.clear();
    FItensNoDispositivo = 0;
    if (!fiscal())
        return;
    if (FIndisponivel)
        ImpressoraConectada();
    VerificaPapelRestante();
    QString documento;
    // A company's CNPJ is preferred to a person's CPF; with neither, the coupon opens without a
    // document.
    if (!FCliente.isEmpty() && FCliente != QLatin1String("0")) {
        TInfoPessoa cliente;
        if (InfoCliente(FCliente, cliente))
            documento = cliente.CNPJ > 0   ? QString::number(qint64(cliente.CNPJ))
                        : cliente.CPF > 0  ? QString::number(qint64(cliente.CPF))
                                           : QString();
    }
    // In conference mode the coupon in progress is neither reset nor stored. Otherwise Abrindo is
    // stored before the open, so an interruption during it is seen at the next creation.
    if (!conferencia()) {
        FCF = TCupomFiscal();
        FCF.Etapa = TCupomFiscal::Abrindo;
        gravaCF();
    }
    chama([&] { FDevice->ECF_AbreCupom(documento); });
    if (!conferencia()) {
        // The coupon number stored is the device's COO, read after the open.
        FCF.CF = NumeroCOO();
        FCF.Etapa = TCupomFiscal::Aberto;
        gravaCF();
    }
}

void TImpressoraDoCaixa_IF::vendeItem(const TImpProduto &p, qint64 produto, const QString &nome, Currency preco)
{
    TEcfItem item;
    // The description is cut to 40 plain characters and the unit to 3, with "UN" when none is
    // given. A quantity of zero or less is sent as 1, and a discount is sent as a value.
    item.Codigo = QString::number(produto);
    item.Descricao = Plain(nome).left(40);
    item.Aliquota = aliquotaDoItem(p);
    item.Qtde = p.Qtde > 0 ? p.Qtde : 1;
    item.Preco = preco;
    item.Unidade = Plain(p.UN).isEmpty() ? QStringLiteral("UN") : Plain(p.UN).left(3);
    if (p.Desconto > Currency()) {
        item.DescontoTipo = QStringLiteral("D");
        item.Desconto = p.Desconto;
    }
    chama([&] { FDevice->ECF_VendeItem(item); });
    // Counts the items sent on this coupon; the count is the device's item number.
    ++FItensNoDispositivo;
    // Maps the order's item to its device number, so Internal_PedidoCancelaItem can cancel it. For
    // example, the third item sent, with AbsoluteItem 7, maps 7 to 3.
    if (p.AbsoluteItem > 0)
        FItemNoDispositivo.insert(p.AbsoluteItem, FItensNoDispositivo);
}

void TImpressoraDoCaixa_IF::Internal_PedidoItem(const TImpProduto &AImpProduto)
{
    // Informational lines are skipped.
    if (!fiscal() || AImpProduto.Info != 0)
        return;
    // The total is rounded or truncated to the currency's decimals according to the configuration.
    const Currency total = (AImpProduto.Preco * AImpProduto.Qtde).roundedTo(FormatSettings::brazil().currencyDecimals, ConfigArredondar());
    // Items whose total is below a thousandth are not sold. For example, 0.004 at 2 decimals gives
    // 0.00 and is skipped.
    if (total < Currency::fromRaw(Currency::Scale / 1000))
        return;
    vendeItem(AImpProduto, AImpProduto.ProdutoID, AImpProduto.ProdutoNome, AImpProduto.Preco);
}

void TImpressoraDoCaixa_IF::Internal_PedidoTotaliza(Currency SubTotal, Currency Acrescimos, Currency Descontos, Currency Adiantamentos,
                                                    int Frete, Currency Frete_Valor, double TaxaDeServico_Percentual,
                                                    Currency TaxaDeServico_Valor)
{
    Q_UNUSED(Adiantamentos);
    Q_UNUSED(TaxaDeServico_Percentual);
    if (!fiscal())
        return;
    // A non-positive subtotal falls back to FSubTotal.
    Currency subtotal = SubTotal > Currency() ? SubTotal : FSubTotal;
    Currency acrescimo = Acrescimos;
    Currency desconto = Descontos;

    // The service charge: one item of the service product, else part of the increase.
    if (TaxaDeServico_Valor > Currency()) {
        // The service charge item is the first active, available product of type "X".
        const QVariant codigo = QueryValues(DefaultConnection(),
                                            QStringLiteral("SELECT Código FROM Produtos WHERE (Tipo = :p1) AND (Ativo = :p2) "
                                                           "AND (Disponível = :p3) ORDER BY Código"),
                                            {QStringLiteral("X"), 1, 1});
        TInfoProduto produto;
        if (!DbIsNull(codigo) && InfoProduto(DbToInt(codigo), produto)) {
            TImpProduto p;
            p.Qtde = 1;
            p.UN = QStringLiteral("UN");
            // Sold as not taxed (NN).
            p.Tributacao = QStringLiteral("NN");
            vendeItem(p, DbToInt(codigo), produto.Descricao.isEmpty() ? QStringLiteral("TAXA DE SERVICO") : produto.Descricao,
                      TaxaDeServico_Valor);
            subtotal += TaxaDeServico_Valor;
        } else {
            acrescimo += TaxaDeServico_Valor;
        }
    }
    // The freight: one item of the freight product, else part of the increase.
    if (Frete_Valor > Currency()) {
        TInfoProduto produto;
        // The freight product is the one whose code is given by Frete; without it, the freight
        // becomes an increase.
        if (Frete >= 1 && InfoProduto(Frete, produto)) {
            TImpProduto p;
            p.Qtde = 1;
            p.UN = QStringLiteral("UN");
            vendeItem(p, Frete, produto.Descricao, Frete_Valor);
            subtotal += Frete_Valor;
        } else {
            acrescimo += Frete_Valor;
        }
    }

    // Outside conference mode, the difference between the system's subtotal and the device's is
    // added as an increase or a discount, so the device's total matches the order. For example,
    // 100.00 against 99.98 adds 0.02 to the increase silently, while 100.00 against 100.05 warns
    // and adds 0.05 to the discount.
    if (!conferencia()) {
        const Currency noDispositivo = chama([&] { return FDevice->ECF_SubTotal(); });
        const Currency diferenca = subtotal - noDispositivo;
        if (diferenca.abs() > Currency::fromRaw(Currency::Scale * 3 / 100))
            Interaction::current().message(SubTotalDivergenteTexto(), Interaction::Icon::Warning);
        if (diferenca > Currency())
            acrescimo += diferenca;
        else
            desconto -= diferenca;
    }
    // Negative amounts are dropped.
    if (acrescimo < Currency())
        acrescimo = Currency();
    if (desconto < Currency())
        desconto = Currency();
    // Only the net amount is sent, so at most one of the two is non-zero. For example, an increase
    // of 5 and a discount of 2 send an increase of 3.
    if (acrescimo > Currency() && desconto > Currency()) {
        if (acrescimo >= desconto) {
            acrescimo -= desconto;
            desconto = Currency();
        } else {
            desconto -= acrescimo;
            acrescimo = Currency();
        }
    }
    chama([&] { FDevice->ECF_SubtotalizaCupom(desconto, acrescimo); });
}

void TImpressoraDoCaixa_IF::Internal_PedidoPagamento(int AFormaDePagamento, const QString &AFormaDePagamento2, Currency AValor)
{
    // Zero amounts are not sent to the device.
    if (!fiscal() || AValor.isZero())
        return;
    TInfoFormaDePagamento info;
    const bool known = AFormaDePagamento > 0 && InfoFormaDePagamento(AFormaDePagamento, info);
    // The form's name comes from the text given, else from the registered form, else it is empty
    // and FormaDoDispositivo uses "Dinheiro".
    const QString nome = !AFormaDePagamento2.trimmed().isEmpty() ? AFormaDePagamento2
                         : known                                 ? info.FormaDePagamentoNome
                                                                 : QString();
    // A payment counts as TEF when the last recorded payment carries a TEF id.
    const bool tef = !AImpPagamento.isEmpty() && AImpPagamento.last().TEFID > 0;
    const TEcfFormaDePagamento forma = FormaDoDispositivo(nome, known && info.Especie == 3, tef);
    chama([&] { FDevice->ECF_EfetuaPagamento(forma.Indice, AValor); });
}

QString TImpressoraDoCaixa_IF::MensagemDeFechamento(const TImpLancamento &h)
{
    const int cols = Colunas();
    const QString formato = ConfigFormatoDaMultiunidade();
    QStringList lines;
    // The posting and the service id fall back to the order's values when the header's values are
    // not positive or are zero.
    const qint64 lancamento = h.LancamentoID > 0 ? h.LancamentoID : pLancamento;
    QString first = SiglaDoTipo(h.Tipo) + QStringLiteral(": ");
    const qint32 atendimento = h.AtendimentoID != 0 ? h.AtendimentoID : pAtendimento;
    // With a service id, the line shows it padded to three digits (7 gives "007"), followed by the
    // posting in parentheses.
    if (atendimento != 0)
        first += FormatFloat(QStringLiteral("#000"), atendimento) + QStringLiteral(" (") + FormatFloat(formato, double(lancamento))
                 + QLatin1Char(')');
    else
        first += FormatFloat(formato, double(lancamento));
    first += QStringLiteral(" SS: ") + FormatFloat(formato, FSessao) + QLatin1Char('>') + FormatFloat(formato, double(AppState.ConnectionID));
    lines << first;
    // The client line is added only when the configuration does not use the CPF.
    if (!FCliente.isEmpty() && FCliente != QLatin1String("0") && !ConfigUtilizaCpf()) {
        TInfoPessoa cliente;
        InfoCliente(FCliente, cliente);
        lines << QStringLiteral("CL: ") + FCliente + QLatin1Char(' ') + cliente.PessoaNome;
    }
    if (ConfigAtendenteNoCupomFiscal() && h.VendedorID > 0) {
        TInfoPessoa vendedor;
        InfoPessoa(QString::number(h.VendedorID), vendedor);
        lines << (QStringLiteral("Vendedor: ") + vendedor.PessoaNome).left(cols);
    }
    if (!h.Mensagem.trimmed().isEmpty()) {
        QString m = h.Mensagem;
        m.remove(QLatin1Char('\r'));
        lines << m.split(QLatin1Char('\n'));
    }
    // A rule of one less than the width, then the thanks line centred on the width.
    lines << QString(std::max(0, cols - 1), QLatin1Char('-'));
    const QString fixa = QStringLiteral("Obrigado pela preferência!");
    lines << QString(std::max<qsizetype>(0, (cols - fixa.size()) / 2), QLatin1Char(' ')) + fixa;
    QStringList plain;
    // Accents are removed from every line, including the order's own message.
    for (const QString &l : lines)
        plain << RemoveAccents(l);
    return plain.join(QLatin1Char('\n'));
}

void TImpressoraDoCaixa_IF::imprimeVias(const TImpLancamento &h, int vias)
{
    // The copies are composed on a memory printer of the device's width. FCompondo makes this
    // class's AcionaGaveta and EjectDoc return at once meanwhile.
    TTextPrinter mem(QStringLiteral("MEM:;COLUNAS=%1").arg(Colunas()));
    FCompondo = true;
    try {
        TCustomImpressoraDoCaixa::Internal_PedidoFecha(&mem, h);
    } catch (...) {
        FCompondo = false;
        mem.CancelPrinted();
        throw;
    }
    FCompondo = false;
    const QByteArray bytes = mem.TextPrinted();
    mem.CancelPrinted();
    QString text = mem.PrinterCode().PlainText ? FromCodePage850(bytes) : FromWindows1252(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // The fiscal coupon is the first copy; the rest print from the highest down to 2. For example,
    // 3 copies print "3a. VIA" and then "2a. VIA".
    for (int via = vias; via >= 2; --via)
        RelatorioGerencial(QStringLiteral("%1a. VIA").arg(via), text, QStringLiteral("S"), true, false);
}

void TImpressoraDoCaixa_IF::Internal_PedidoFecha(TTextPrinter *AImpressora, const TImpLancamento &AImpLancamento)
{
    // Non-fiscal orders are closed by the base class.
    if (!fiscal()) {
        TCustomImpressoraDoCaixa::Internal_PedidoFecha(AImpressora, AImpLancamento);
        return;
    }
    try {
        const QString mensagem = MensagemDeFechamento(AImpLancamento);
        // Fechando and the posting are stored before the close, so a coupon the device closed
        // before an interruption is confirmed at the next creation.
        if (!conferencia()) {
            const qint64 lancamento = AImpLancamento.LancamentoID > 0 ? AImpLancamento.LancamentoID : pLancamento;
            FCF.Lancamento = qint32(lancamento);
            FCF.Etapa = TCupomFiscal::Fechando;
            gravaCF();
        }
        chama([&] { FDevice->ECF_FechaCupom(mensagem); });
        // In conference mode there are no copies and no stored state, and the drawer is not
        // opened.
        if (conferencia())
            return;
        const int vias = NumeroDeVias(FModulo) + AImpLancamento.ViasAdicionais;
        if (vias > 1)
            imprimeVias(AImpLancamento, vias);
        FCF.Status = 1;
        FCF.Etapa = TCupomFiscal::Nenhuma;
        gravaCF();
    } catch (const EAbortSilently &) {
        throw;
    } catch (const std::exception &e) {
        if (AppTerminating())
            throw;
        pare(QStringLiteral("Desculpe, não foi possível a conclusão desta venda pelo seguinte motivo:\n\n") + ErrorText(e));
    }
    // A drawer that fails to open does not undo the sale, which is already concluded.
    try {
        chama([&] { FDevice->ECF_AbreGaveta(); });
    } catch (const EImpressoraFiscal &) {
    }
}

void TImpressoraDoCaixa_IF::Internal_PedidoCancelaItem(TModulo AModulo, TRelatorio ARelatorio, int AItem, const TImpProduto &AImpProduto)
{
    Q_UNUSED(AModulo);
    Q_UNUSED(AImpProduto);
    // Only sale reports reach the device.
    if (!ARelatorio.testFlag(trVenda))
        return;
    // Items never sent to the device have no entry and are not cancelled.
    const int n = FItemNoDispositivo.value(AItem, 0);
    if (n > 0)
        chama([&] { FDevice->ECF_CancelaItem(n); });
}

void TImpressoraDoCaixa_IF::Internal_PedidoCancelaPedido(TModulo AModulo, TRelatorio ARelatorio, qint64 ALancamento,
                                                         const QString &AMensagem, const QString &AUsuario)
{
    // Other reports are left to the base class.
    if (!ARelatorio.testFlag(trVenda)) {
        TCustomImpressoraDoCaixa::Internal_PedidoCancelaPedido(AModulo, ARelatorio, ALancamento, AMensagem, AUsuario);
        return;
    }
    // Nothing is done when no coupon is open on the device.
    if (!chama([&] { return FDevice->ECF_CupomAberto(); }))
        return;
    // Outside conference mode, Cancelando is stored before the cancellation and cleared after it,
    // as in concluiCriacao.
    if (!ARelatorio.testFlag(trConferencia)) {
        FCF.Etapa = TCupomFiscal::Cancelando;
        gravaCF();
    }
    chama([&] { FDevice->ECF_CancelaCupom(); });
    if (!ARelatorio.testFlag(trConferencia)) {
        FCF.Etapa = TCupomFiscal::Nenhuma;
        gravaCF();
    }
}

// ---- lists ----------------------------------------------------------------------------------------------

void TImpressoraDoCaixa_IF::ProgramaListas(QString &S)
{
    // Lists what the device already has; nothing is written to it. Progress runs from step 0 to 4.
    Interaction::current().progress(QStringLiteral("Programando as listas"), QString(), 0, 4);
    QStringList out;
    out << QStringLiteral("Formas de pagamento");
    for (const TEcfFormaDePagamento &f : formas())
        out << QStringLiteral("  %1 %2: Programada").arg(f.Indice, f.Descricao);
    Interaction::current().progress(QStringLiteral("Programando as listas"), QString(), 1, 4);
    out << QStringLiteral("Tributações");
    for (const TEcfAliquota &a : aliquotas()) {
        // II is listed as exempt; FF, NN and entries of other kinds are left out.
        if (a.Indice == QLatin1String("II"))
            out << QStringLiteral("  Isento: Programada");
        else if (a.Tipo == QLatin1String("T") || a.Tipo == QLatin1String("S"))
            out << QStringLiteral("  %1%2%: Programada")
                       .arg(a.Tipo == QLatin1String("S") ? QStringLiteral("ISS ") : QStringLiteral("ICMS "))
                       .arg(QString::number(a.Valor, 'f', 2));
    }
    Interaction::current().progress(QStringLiteral("Programando as listas"), QString(), 2, 4);
    // The totalizer heading has no entries, and a single managerial report is listed.
    out << QStringLiteral("Totalizadores") << QStringLiteral("Relatórios Gerenciais")
        << QStringLiteral("  Relatório Gerencial: Programado");
    Interaction::current().progress(QStringLiteral("Programando as listas"), QString(), 4, 4);
    Interaction::current().closeProgress();
    S += out.join(QLatin1Char('\n'));
}
