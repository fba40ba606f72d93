/*
 * Charges room stays by time. LancaPermanencias limits itself to one run per minute per process.
 * It takes a per-unit claim key in Computadores_Configs by compare-and-set, so only one station
 * works at a time. It reads each open bill's stay products with the units already posted, asks
 * StayUnitsDue how many units are owed at the check time, and posts the difference through
 * PostCharge. Process-wide statics keep the last check time, the products and failures already
 * logged, and two reusable queries. Once taken, the claim is released by ClaimGuard on every exit
 * from the check.
 */
#include "core/printing/stays.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/db/registration.h"
#include "core/db/statements.h"
#include "core/db/transaction.h"
#include "core/printing/cashregister.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QSet>

namespace {

// Minimum spacing between checks, measured on the gate clock (GateNow); with a simulated clock it
// shrinks in real time by the clock's factor.
constexpr qint64 kGateMs = 60 * 1000;
// The Modalidade code that must be active in the unit for a check to run; the next two are the
// only Permanência_Tipo values StayUnitsDue charges for.
constexpr int kKindApartamentos = 3;
constexpr int kStayHourly = 3;
constexpr int kStayDaily = 7;

std::function<QDateTime()> g_testClock;
QDateTime g_lastCheck;              // on the gate's clock
QSet<qint32> g_saidNoInterval;      // products already said to have no interval
QSet<QString> g_errorsBefore;       // failures of the last check (said once while they repeat)
QString g_deliveryWarning;
// Queries kept open across checks: one reads the stay lines, the other touches the bill inside
// each posting.
TPersistentQuery g_rows;
TPersistentQuery g_touchBill;

// Minutes of the wall clock: the day and the time of day, seconds dropped.
qint64 WallMinutes(const QDateTime &dt)
{
    // Julian day times 1440 plus the minute of the day gives one continuous count, so spans across
    // midnight or month ends are plain subtraction; 23:50 and 00:10 of the next day are 20 apart.
    return dt.date().toJulianDay() * 1440 + dt.time().hour() * 60 + dt.time().minute();
}

// An invalid time counts as midnight, so an empty tolerance or reference means no grace and a
// 00:00 reference.
int MinuteOfDay(const QTime &t) { return t.isValid() ? t.hour() * 60 + t.minute() : 0; }

QDateTime SimulatedNow(const TStaySimulatedClock &sim)
{
    // Scales the real milliseconds elapsed since the anchor by the factor; with factor 60, one
    // real second advances the simulated clock by one minute.
    return sim.start.addMSecs((QDateTime::currentMSecsSinceEpoch() - sim.anchorMs) * sim.factor);
}

// The clock of the once-a-minute gate.
QDateTime GateNow()
{
    // A test clock wins over the simulated clock, which wins over the local clock; unlike
    // CheckTime this is not held at the simulated end, so the gate keeps opening after it.
    if (g_testClock)
        return g_testClock();
    const TStaySimulatedClock sim = StaySimulatedClock();
    if (sim.valid)
        return SimulatedNow(sim);
    return QDateTime::currentDateTime();
}

// The time of a check: the server's clock.
QDateTime CheckTime()
{
    if (g_testClock)
        return g_testClock();
    const TStaySimulatedClock sim = StaySimulatedClock();
    if (sim.valid) {
        const QDateTime t = SimulatedNow(sim);
        // Held at the end once it is passed, so every later check sees the same instant and finds
        // nothing new due.
        return sim.end.isValid() && t > sim.end ? sim.end : t;
    }
    return ServerDateTime();
}

QTime TimeOfDay(const QVariant &v)
{
    const QDateTime dt = DbToDateTime(v);
    return dt.isValid() ? dt.time() : QTime();
}

// The claim key as the store keeps it.
QString ClaimKeyPath(int unit) { return ConfigKeyPath(StayClaimSection(unit), kStayClaimName); }

// Compare-and-set of the claim key from `seen` to this process's number: true when this
// process now holds it. The row is made first when it does not exist yet, so that the
// update always has a row to guard.
bool TakeClaim(TConnection *c, const QString &keyPath, qint64 seen, qint64 me)
{
    // The insert only makes sure a row exists; an existing key is left untouched by DO NOTHING.
    ExecCommand(c,
                QStringLiteral("INSERT INTO Computadores_Configs (Computador, Chave, DataDeEdição, Status, ValorReal)\n"
                               "VALUES (0, :p1, ")
                    + SrvNow()
                    + QStringLiteral(", 0, 0)\n"
                                     "ON CONFLICT (Computador, Chave) DO NOTHING"),
                {keyPath});
    // Matches only while the stored value, with null read as 0, still equals the value read
    // before; a station that wrote first has changed it, so this update matches no row.
    const int n = ExecCommand(c,
                              QStringLiteral("UPDATE Computadores_Configs SET\n"
                                             "  ValorReal = :p1, ValorString = NULL, ValorMemo = NULL, DataDeEdição = ")
                                  + SrvNow()
                                  + QStringLiteral("\nWHERE\n"
                                                   "  (Computador = 0) AND\n"
                                                   "  (Chave = :p2) AND\n"
                                                   "  (COALESCE(ValorReal, 0) = :p3)"),
                              {me, keyPath, seen});
    // Exactly one row means this process won the claim; 0 means another write came first.
    return n == 1;
}

// Writes the claim key back to 0 while it still holds this process's number.
void ReleaseClaim(TConnection *c, const QString &keyPath, qint64 me)
{
    // Guarded by this process's number, so a claim another connection has already taken over is
    // not cleared.
    ExecCommand(c,
                QStringLiteral("UPDATE Computadores_Configs SET ValorReal = 0, DataDeEdição = ") + SrvNow()
                    + QStringLiteral("\nWHERE\n"
                                     "  (Computador = 0) AND\n"
                                     "  (Chave = :p1) AND\n"
                                     "  (ValorReal = :p2)"),
                {keyPath, me});
}

// Releases the claim however the check ends; a release that fails is logged (the
// number left behind is this process's, which the next check of any station takes over
// once this connection is gone, and this process itself at its next check).
class ClaimGuard {
public:
    ClaimGuard(TConnection *c, QString keyPath, qint64 me) : m_c(c), m_keyPath(std::move(keyPath)), m_me(me) {}
    // A failed release is caught and logged rather than thrown, because an exception leaving a
    // destructor during unwinding would terminate the process.
    ~ClaimGuard()
    {
        try {
            ReleaseClaim(m_c, m_keyPath, m_me);
        } catch (const std::exception &e) {
            LogLine(LogLevel::Warning, QStringLiteral("Permanências: a chave \"%1\" não pôde ser liberada: %2")
                                           .arg(m_keyPath, QString::fromUtf8(e.what())));
        }
    }
    ClaimGuard(const ClaimGuard &) = delete;
    ClaimGuard &operator=(const ClaimGuard &) = delete;

private:
    TConnection *m_c;
    QString m_keyPath;
    qint64 m_me;
};

QList<TStayLine> ReadStayLines(int unit)
{
    // Yields one row per bill and stay product of the unit, only on bills neither issued nor being
    // issued, with QDE = SUM(QDE × Fator); the list is empty when the query could not be opened.
    TDataSet *ds = OpenPersistent(
        g_rows,
        QStringLiteral("SELECT P.Lançamento, L.DataDaInclusão, L.Tipo, L.Atendimento, R.Produto, Pr.Permanência, "
                       "Pr.Permanência_Tipo, Pr.Permanência_Intervalo, Pr.Permanência_Tolerância, "
                       "Pr.Permanência_Referência, SUM(R.QDE * R.Fator) QDE\n"
                       "FROM\n"
                       "  Lançamentos L JOIN\n"
                       "  Pedidos P ON L.Código = P.Lançamento JOIN\n"
                       "  Pedidos_Produtos R ON P.Código = R.Pedido JOIN\n"
                       "  Produtos Pr ON R.Produto = Pr.Código\n"
                       "WHERE\n"
                       "  (L.DataDeEmissão IS NULL) AND\n"
                       "  (L.ConexãoDaEmissão IS NULL) AND\n"
                       "  (L.Unidade = :p1) AND\n"
                       "  (R.Fator <> 0) AND\n"
                       "  (P.Natureza = -1) AND\n"
                       "  (Pr.Tipo = :p2) AND\n"
                       "  (Pr.Permanência = 1)\n"
                       "GROUP BY P.Lançamento, L.DataDaInclusão, L.Tipo, L.Atendimento, R.Produto, Pr.Permanência, "
                       "Pr.Permanência_Tipo, Pr.Permanência_Intervalo, Pr.Permanência_Tolerância, "
                       "Pr.Permanência_Referência\n"
                       "ORDER BY P.Lançamento, R.Produto"),
        {unit, QStringLiteral("S")});
    QList<TStayLine> lines;
    if (!ds)
        return lines;
    for (ds->first(); !ds->eof(); ds->next()) {
        TStayLine l;
        l.Lancamento = DbToInt64(ds->value(0));
        l.DataDaInclusao = DbToDateTime(ds->value(1));
        l.Tipo = DbToInt(ds->value(2));
        l.Atendimento = DbToInt(ds->value(3));
        l.Produto = DbToInt(ds->value(4));
        l.PermanenciaTipo = DbToInt(ds->value(6));
        l.PermanenciaIntervalo = DbToInt(ds->value(7));
        l.PermanenciaTolerancia = TimeOfDay(ds->value(8));
        l.PermanenciaReferencia = TimeOfDay(ds->value(9));
        l.QDE = DbToDouble(ds->value(10));
        lines << l;
    }
    return lines;
}

// Posts `due` units of the line's product on its bill: the bill still open, a new order
// and its one item, in one transaction. False when the bill was issued meanwhile.
bool PostCharge(const TStayLine &line, qint64 due, int unit, TStayCharge &charge)
{
    // Product data, the sector of the product's environment and the price are all read before the
    // transaction, so only the writes run inside it.
    TInfoProduto produto;
    InfoProduto(line.Produto, produto);
    TInfoProduto_Ambiente pa;
    ProdutoAmbienteDoAtendimento(line.Produto, line.Tipo, line.Atendimento, 0, pa);

    TInfoPedido pedido;
    pedido.ALancamento = qint32(line.Lancamento);
    pedido.ANatureza = -1;
    pedido.AUnidade2 = qint16(unit);
    pedido.ADataDaRequisicao = DataDeEntrega(false);
    pedido.ADataDaEntrega = pedido.ADataDaRequisicao;

    TInfoPedido_Produto it;
    it.AItem = 1;
    it.ASubItem = 0;
    it.AProduto = line.Produto;
    it.ASetor = pa.SetorRequerido;
    it.AQDE = double(due);
    it.AFator = 1;
    it.ATipo = produto.Tipo.left(1);
    it.ATributacao = produto.Tributacao.left(1);
    // Only taxation letters C and S carry the product's rate, into ICMS and ISS respectively; any
    // other letter leaves both unset.
    if (it.ATributacao == QLatin1String("C"))
        it.AICMS2 = produto.Aliquota;
    else if (it.ATributacao == QLatin1String("S"))
        it.AISS = produto.Aliquota;
    it.APreco = PrecoDoAtendimento(line.Produto, line.Tipo, line.Atendimento);
    it.APrecoTotal = (it.APreco * double(due)).roundedTo(2, ConfigArredondar());
    it.AStatus = 0;

    TConnection *c = DefaultConnection();
    BeginWriteCheck();
    // RunInTransaction hands back the lambda's result; on false no order was written and the
    // charge is left unfilled.
    const bool posted = RunInTransaction(c, [&] {
        // The bill may have been issued since it was read: then nothing is posted.
        OpenPersistent(g_touchBill,
                       QStringLiteral("UPDATE Lançamentos SET DataDeEdição = ") + SrvNow()
                           + QStringLiteral(" WHERE (Código = :p1) AND (DataDeEmissão IS NULL) AND (ConexãoDaEmissão IS NULL)"),
                       {line.Lancamento});
        // The update touches the bill only while it is still open, so a bill issued since the read
        // gives 0 rows and stops before any order is written.
        if (RowsAffected() != 1)
            return false;
        GravaPedido(kProcIncluir, pedido);
        // The item needs the order number, which GravaPedido fills in.
        it.APedido = pedido.APedido;
        GravaPedidoProduto(kProcIncluir, it);
        return true;
    });
    if (!posted)
        return false;
    charge.Lancamento = line.Lancamento;
    charge.Atendimento = line.Atendimento;
    charge.Pedido = pedido.APedido;
    charge.Produto = line.Produto;
    charge.QDE = it.AQDE;
    charge.Preco = it.APreco;
    charge.PrecoTotal = it.APrecoTotal;
    return true;
}

} // namespace

// Pads the unit to at least two digits: unit 5 gives UNIDADE_05, and unit 123 stays UNIDADE_123.
QString StayClaimSection(int unit) { return QStringLiteral("UNIDADE_%1").arg(unit, 2, 10, QLatin1Char('0')); }

qint64 StayUnitsDue(const TStayLine &line, const QDateTime &now)
{
    // Without an interval, an opening or a check time the result is 0, which also keeps the
    // divisions below from dividing by zero.
    if (line.PermanenciaIntervalo <= 0 || !line.DataDaInclusao.isValid() || !now.isValid())
        return 0;
    const qint64 t = WallMinutes(now);
    const qint64 opened = WallMinutes(line.DataDaInclusao);
    const qint64 grace = MinuteOfDay(line.PermanenciaTolerancia);
    switch (line.PermanenciaTipo) {
    case kStayHourly: {
        const qint64 interval = qint64(line.PermanenciaIntervalo) * 60;
        const qint64 elapsed = t - opened - grace;
        // Counts whole intervals after the grace, rounded down. Example: a 2 h interval, opened
        // 08:00, grace 00:15, checked 12:20 gives (260 − 15) / 120 = 2 units.
        return elapsed > 0 ? elapsed / interval : 0;
    }
    case kStayDaily: {
        qint64 due = 0;
        qint64 start = opened;
        const int reference = MinuteOfDay(line.PermanenciaReferencia);
        // Compares minutes of the day only, so a bill opened exactly at the reference is not
        // counted as opened before it.
        if (MinuteOfDay(line.DataDaInclusao.time()) < reference) {
            // Opened before the day's reference time: that day is owed, counted from it.
            due = 1;
            start = line.DataDaInclusao.date().toJulianDay() * 1440 + reference;
        }
        const qint64 interval = qint64(line.PermanenciaIntervalo) * 1440;
        const qint64 elapsed = t - start - grace;
        if (elapsed > 0)
            due += (elapsed + interval - 1) / interval;
        return due;
    }
    default:
        return 0;
    }
}

TStayCheckResult LancaPermanencias()
{
    // Each early return reports the condition that stopped the check; the state stays NotDue only
    // when the gate holds.
    TStayCheckResult result;
    const QDateTime now = GateNow();
    if (g_lastCheck.isValid()) {
        const qint64 since = g_lastCheck.msecsTo(now);
        // A negative gap, with the clock moved back, does not hold the gate, so the check runs.
        if (since >= 0 && since < kGateMs)
            return result;   // NotDue
    }
    const qint64 me = AppState.ConnectionID;
    if (me <= 0) {
        result.state = TStayCheckResult::NoConnection;
        return result;
    }
    TInfoModalidade apartamentos;
    Modalidade(kKindApartamentos, apartamentos);
    if (!apartamentos.AtivoNaUnidade) {
        result.state = TStayCheckResult::KindInactive;
        return result;
    }
    // Set before the claim: a process that finds the work claimed waits another minute,
    // and a check that fails is not repeated before then.
    g_lastCheck = now;

    // Runs before the claim, so an error here propagates with no key taken.
    ServerClockCheck();

    TConnection *c = DefaultConnection();
    if (!c || !c->isOpen())
        RaiseUserError(QStringLiteral("aplicativo não conectado."));
    const int unit = UnidadeAtual();
    const QString section = StayClaimSection(unit);
    // The claim as seen now; TakeClaim succeeds only if the key still holds this value.
    const qint64 holder = ReadConfigInteger(0, section, kStayClaimName, 0);
    // Another live connection works now; this process's own number can only be a claim
    // left by a release that failed, and is taken back.
    if (holder > 0 && holder != me && ConnectionAlive(holder)) {
        result.state = TStayCheckResult::ClaimedElsewhere;
        result.claimHolder = holder;
        return result;
    }
    BeginWriteCheck();
    const QString keyPath = ClaimKeyPath(unit);
    // A holder that is 0, this process or a dead connection is replaced in one guarded update.
    // Example: holder 17 is dead and me is 42; 42 is written only where the key still holds 17.
    if (!TakeClaim(c, keyPath, holder, me)) {
        // Another station's write came between the read and this one: it works.
        result.state = TStayCheckResult::ClaimedElsewhere;
        // Read again so the caller learns which connection won.
        result.claimHolder = ReadConfigInteger(0, section, kStayClaimName, 0);
        return result;
    }
    result.state = TStayCheckResult::Checked;
    {
        // From here on every exit, including an exception, releases the claim when the guard
        // leaves this block.
        ClaimGuard guard(c, keyPath, me);
        result.time = CheckTime();

        const QString aviso = AvisoDataDeEntrega();
        // Logged only when the warning text changes; it is remembered even when empty, so a
        // warning that disappears and later returns is logged again.
        if (!aviso.isEmpty() && aviso != g_deliveryWarning)
            LogLine(LogLevel::Warning, QStringLiteral("Permanências: ") + aviso);
        g_deliveryWarning = aviso;

        QSet<QString> errorsNow;
        for (const TStayLine &line : ReadStayLines(unit)) {
            // Tested here, though StayUnitsDue would return 0, so that the product is logged once
            // per process instead of silently owing nothing.
            if (line.PermanenciaIntervalo <= 0) {
                if (!g_saidNoInterval.contains(line.Produto)) {
                    g_saidNoInterval.insert(line.Produto);
                    LogLine(LogLevel::Warning,
                            QStringLiteral("Permanências: o produto %1 não tem intervalo de cobrança (Permanência_Intervalo = %2) "
                                           "e não é cobrado.")
                                .arg(line.Produto)
                                .arg(line.PermanenciaIntervalo));
                }
                continue;
            }
            // Units already on the bill are subtracted and the rest is truncated. Example: 3 due
            // with 1.5 already posted leaves 1.5, of which 1 unit is posted.
            const double owed = double(StayUnitsDue(line, result.time)) - line.QDE;
            const qint64 due = owed > 0 ? qint64(owed) : 0;
            if (due <= 0)
                continue;
            try {
                TStayCharge charge;
                // A bill issued since it was read is skipped without an error.
                if (!PostCharge(line, due, unit, charge))
                    continue;
                result.posted << charge;
                LogLine(LogLevel::Info, QStringLiteral("Permanência lançada: atendimento %1, conta %2, pedido %3, %4 x produto %5.")
                                            .arg(line.Atendimento)
                                            .arg(line.Lancamento)
                                            .arg(charge.Pedido)
                                            .arg(due)
                                            .arg(line.Produto));
            } catch (const EBrenvo &e) {
                // Only EBrenvo errors are collected per line, so the other bills go on; any other
                // exception leaves the loop and passes through the guard.
                const QString text = QStringLiteral("Permanência do atendimento %1 (conta %2, produto %3) não lançada: %4")
                                         .arg(line.Atendimento)
                                         .arg(line.Lancamento)
                                         .arg(line.Produto)
                                         .arg(e.message());
                result.errors << text;
                errorsNow.insert(text);
                // Logged only if the same text was not a failure in the previous check, so a
                // repeating failure is logged once and one that returns after a clean check is
                // logged again.
                if (!g_errorsBefore.contains(text))
                    LogLine(LogLevel::Error, text);
            }
        }
        // Replaced, not merged: failures that stopped recurring are forgotten.
        g_errorsBefore = errorsNow;
    }
    // Restarts the gate from the end of this check. When an exception escapes, this line is
    // skipped and the time set before the claim stays.
    g_lastCheck = GateNow();
    return result;
}

void SetStayClockForTest(std::function<QDateTime()> clock)
{
    // An empty function makes g_testClock test false, so the simulated or real clocks apply again.
    g_testClock = std::move(clock);
    // Cleared so the first check under the new clock is not held by the gate.
    g_lastCheck = QDateTime();
}

void ForgetLastStayCheck() { g_lastCheck = QDateTime(); }

void ResetStayCharges()
{
    g_lastCheck = QDateTime();
    g_saidNoInterval.clear();
    g_errorsBefore.clear();
    g_deliveryWarning.clear();
}

TStaySimulatedClock ParseStaySimulatedClock(const QString &text)
{
    TStaySimulatedClock sim;
    const QStringList parts = text.split(QLatin1Char(';'));
    // Exactly four ';'-separated parts are required; with any other count the result keeps valid
    // false.
    if (parts.size() != 4)
        return sim;
    sim.start = QDateTime::fromString(parts.at(0).trimmed(), Qt::ISODate);
    bool okAnchor = false, okFactor = false;
    sim.anchorMs = parts.at(1).trimmed().toLongLong(&okAnchor);
    sim.factor = parts.at(2).trimmed().toLongLong(&okFactor);
    sim.end = QDateTime::fromString(parts.at(3).trimmed(), Qt::ISODate);
    // Fields that parsed stay in the result even when valid is false; callers go by valid only.
    sim.valid = sim.start.isValid() && sim.end.isValid() && sim.start <= sim.end && okAnchor && okFactor && sim.factor > 0;
    return sim;
}

TStaySimulatedClock StaySimulatedClock()
{
    // Built once on first use, so the variable is read and logged once per process and later
    // changes to the environment are not seen.
    static const TStaySimulatedClock sim = [] {
        const QString text = qEnvironmentVariable("BRENVO_TEST_STAY_CLOCK");
        if (text.isEmpty())
            return TStaySimulatedClock();
        TStaySimulatedClock s = ParseStaySimulatedClock(text);
        if (s.valid)
            LogLine(LogLevel::Warning, QStringLiteral("Permanências: relógio simulado de testes em uso (%1 a %2, %3x).")
                                           .arg(s.start.toString(Qt::ISODate), s.end.toString(Qt::ISODate))
                                           .arg(s.factor));
        else
            LogLine(LogLevel::Error,
                    QStringLiteral("Permanências: BRENVO_TEST_STAY_CLOCK inválido (\"%1\"); usado o relógio do servidor.").arg(text));
        return s;
    }();
    return sim;
}
