/*
 * Simulates a fiscal printer that answers protocol requests. handle() splits each request into an
 * ID, a command and arguments, sends SIM.* control commands to control() and all other commands to
 * perform(), and turns a thrown SimError into an ERR answer. perform() drives a state machine kept
 * in m_state (LIVRE, VENDA, PAGAMENTO, RELATORIO, VINCULADO) over coupon fields, counters and
 * totals that every command shares. Output goes line by line through print() into the roll file
 * and the file of the current COO, so beginDocument() must advance the COO before a document's
 * first line. State is read once by load() in the constructor and rewritten by save() after
 * control commands and non-query commands.
 */
#include "simdevice.h"

#include "core/util/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

// Limit on remembered non-query answers. Once the list grows past it, handle() drops the oldest.
constexpr int kRemembered = 64;

// Commands that only read state. handle() neither replays a stored answer for them nor remembers
// or saves their answer, so a repeated query reports the current state. GAVETA? is the read-only
// drawer query, while GAVETA opens the drawer.
const QStringList kQueries{
    QStringLiteral("ESTADO"),   QStringLiteral("PAPEL"),     QStringLiteral("FORMAS"),    QStringLiteral("ALIQUOTAS"),
    QStringLiteral("SERIE"),    QStringLiteral("NUMECF"),    QStringLiteral("DATAHORA"),  QStringLiteral("ARREDONDA"),
    QStringLiteral("COLUNAS"),  QStringLiteral("SUBTOTAL"),  QStringLiteral("ZPENDENTE"), QStringLiteral("CONTADORES"),
    QStringLiteral("GAVETA?"),
};

// Formats an amount with two decimals through double, e.g. 12.5 becomes "12.50". It is used for
// printed amounts and for SIM.ESTADO. Persisted values and SUBTOTAL use toSqlLiteral() instead.
QString Money(Currency v) { return QString::number(v.toDouble(), 'f', 2); }

// Parses a money argument. On failure it throws a SimError with code ARGUMENTO, so handle()
// answers ERR and the command stops at that point.
Currency ParseMoney(const QString &text)
{
    const std::optional<Currency> v = Currency::parse(text);
    if (!v)
        throw SimError{QStringLiteral("ARGUMENTO"), QStringLiteral("valor inválido: ") + text};
    return *v;
}

// Pads a counter to six digits with leading zeros, e.g. 42 becomes "000042". A longer number is
// kept whole, since rightJustified does not truncate here.
QString Counter(qint32 n) { return QString::number(n).rightJustified(6, QLatin1Char('0')); }

} // namespace

// Seeds the configurable fields from Options, then lets load() overwrite them from the state file,
// so Options only matter when no usable state exists. The tax rate table and its kinds are set
// here on every start and are never persisted. The output folder is created before anything can be
// printed into it.
TSimDevice::TSimDevice(const Options &options) : m_opt(options)
{
    m_serial = options.serial;
    m_columns = options.columns;
    m_rounds = options.rounds;
    m_forms = options.paymentForms;
    m_rates = {{QStringLiteral("01"), 18.0}, {QStringLiteral("02"), 12.0}, {QStringLiteral("03"), 5.0}};
    m_rateKinds = {QStringLiteral("T"), QStringLiteral("T"), QStringLiteral("S")};
    QDir().mkpath(m_opt.outDir);
    load();
}

// The simulated date is the host's current date shifted by the whole days added through SIM.DIAS.
// The time of day used elsewhere stays the host's.
QDate TSimDevice::today() const { return QDate::currentDate().addDays(m_dayShift); }

// ---- persistence -------------------------------------------------------------------------

void TSimDevice::load()
{
    // Restores the persisted state. A missing or unreadable file, or one that is not a JSON
    // object, leaves the constructor's values in place. Scalar settings fall back to their current
    // values when a key is absent, while counters and flags fall back to zero or false.
    QFile f(m_opt.statePath);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (o.isEmpty())
        return;
    m_maker = o.value(QStringLiteral("fabricante")).toString(m_maker);
    m_serial = o.value(QStringLiteral("serie")).toString(m_serial);
    m_number = o.value(QStringLiteral("numero")).toString(m_number);
    m_columns = o.value(QStringLiteral("colunas")).toInt(m_columns);
    m_rounds = o.value(QStringLiteral("arredonda")).toBool(m_rounds);
    // Payment forms are replaced outright, so a state file without "formas" leaves the device with
    // no forms instead of the Options list.
    m_forms.clear();
    for (const QJsonValue &v : o.value(QStringLiteral("formas")).toArray())
        m_forms << v.toString();
    m_coo = o.value(QStringLiteral("coo")).toInt();
    m_ccf = o.value(QStringLiteral("ccf")).toInt();
    m_crz = o.value(QStringLiteral("crz")).toInt();
    m_lastItem = o.value(QStringLiteral("ultimoItem")).toInt();
    m_state = o.value(QStringLiteral("estado")).toString(m_state);
    // A missing or malformed date yields an invalid QDate, which stands for no movement since the
    // last Z.
    m_businessDay = QDate::fromString(o.value(QStringLiteral("movimento")).toString(), Qt::ISODate);
    m_dayShift = o.value(QStringLiteral("deslocamentoDoRelogio")).toInt();
    m_offline = o.value(QStringLiteral("foraDeLinha")).toBool();
    m_lowPaper = o.value(QStringLiteral("poucoPapel")).toBool();
    m_drawerOpen = o.value(QStringLiteral("gavetaAberta")).toBool();
    m_refusals = o.value(QStringLiteral("recusas")).toObject();
    m_items.clear();
    for (const QJsonValue &v : o.value(QStringLiteral("itens")).toArray()) {
        const QJsonObject i = v.toObject();
        Item item;
        item.code = i.value(QStringLiteral("codigo")).toString();
        item.name = i.value(QStringLiteral("descricao")).toString();
        item.rate = i.value(QStringLiteral("aliquota")).toString();
        item.unit = i.value(QStringLiteral("unidade")).toString();
        item.qty = i.value(QStringLiteral("qtde")).toDouble();
        item.price = Currency::parseOrThrow(i.value(QStringLiteral("preco")).toString());
        item.total = Currency::parseOrThrow(i.value(QStringLiteral("total")).toString());
        item.cancelled = i.value(QStringLiteral("cancelado")).toBool();
        m_items << item;
    }
    // Amounts are stored as strings. The "0" defaults let a file without these keys load them as
    // zero.
    m_discount = Currency::parseOrThrow(o.value(QStringLiteral("desconto")).toString(QStringLiteral("0")));
    m_increase = Currency::parseOrThrow(o.value(QStringLiteral("acrescimo")).toString(QStringLiteral("0")));
    m_totalled = o.value(QStringLiteral("totalizado")).toBool();
    m_payments.clear();
    for (const QJsonValue &v : o.value(QStringLiteral("pagamentos")).toArray()) {
        const QJsonObject p = v.toObject();
        m_payments << qMakePair(p.value(QStringLiteral("forma")).toString(),
                                Currency::parseOrThrow(p.value(QStringLiteral("valor")).toString()));
    }
    m_answers.clear();
    for (const QJsonValue &v : o.value(QStringLiteral("respostas")).toArray()) {
        const QJsonObject a = v.toObject();
        QStringList fields;
        for (const QJsonValue &f : a.value(QStringLiteral("campos")).toArray())
            fields << f.toString();
        m_answers << qMakePair(a.value(QStringLiteral("id")).toString(), fields);
    }
    m_grandTotal = Currency::parseOrThrow(o.value(QStringLiteral("totalGeral")).toString(QStringLiteral("0")));
    m_cancelled = Currency::parseOrThrow(o.value(QStringLiteral("cancelamentos")).toString(QStringLiteral("0")));
}

// Writes the whole state as one JSON object, including the coupon in progress and the remembered
// answers. QSaveFile replaces the target only on commit(), so an interrupted write leaves the
// previous file as it was. If the file cannot be opened, saving is skipped without any error.
void TSimDevice::save()
{
    QJsonObject o;
    o[QStringLiteral("fabricante")] = m_maker;
    o[QStringLiteral("serie")] = m_serial;
    o[QStringLiteral("numero")] = m_number;
    o[QStringLiteral("colunas")] = m_columns;
    o[QStringLiteral("arredonda")] = m_rounds;
    o[QStringLiteral("formas")] = QJsonArray::fromStringList(m_forms);
    o[QStringLiteral("coo")] = m_coo;
    o[QStringLiteral("ccf")] = m_ccf;
    o[QStringLiteral("crz")] = m_crz;
    o[QStringLiteral("ultimoItem")] = m_lastItem;
    o[QStringLiteral("estado")] = m_state;
    o[QStringLiteral("movimento")] = m_businessDay.toString(Qt::ISODate);
    o[QStringLiteral("deslocamentoDoRelogio")] = m_dayShift;
    o[QStringLiteral("foraDeLinha")] = m_offline;
    o[QStringLiteral("poucoPapel")] = m_lowPaper;
    o[QStringLiteral("gavetaAberta")] = m_drawerOpen;
    o[QStringLiteral("recusas")] = m_refusals;
    QJsonArray items;
    for (const Item &i : m_items)
        items.append(QJsonObject{{QStringLiteral("codigo"), i.code},
                                 {QStringLiteral("descricao"), i.name},
                                 {QStringLiteral("aliquota"), i.rate},
                                 {QStringLiteral("unidade"), i.unit},
                                 {QStringLiteral("qtde"), i.qty},
                                 {QStringLiteral("preco"), i.price.toSqlLiteral()},
                                 {QStringLiteral("total"), i.total.toSqlLiteral()},
                                 {QStringLiteral("cancelado"), i.cancelled}});
    o[QStringLiteral("itens")] = items;
    o[QStringLiteral("desconto")] = m_discount.toSqlLiteral();
    o[QStringLiteral("acrescimo")] = m_increase.toSqlLiteral();
    o[QStringLiteral("totalizado")] = m_totalled;
    QJsonArray payments;
    for (const auto &p : m_payments)
        payments.append(QJsonObject{{QStringLiteral("forma"), p.first}, {QStringLiteral("valor"), p.second.toSqlLiteral()}});
    o[QStringLiteral("pagamentos")] = payments;
    QJsonArray answers;
    for (const auto &a : m_answers)
        answers.append(QJsonObject{{QStringLiteral("id"), a.first}, {QStringLiteral("campos"), QJsonArray::fromStringList(a.second)}});
    o[QStringLiteral("respostas")] = answers;
    o[QStringLiteral("totalGeral")] = m_grandTotal.toSqlLiteral();
    o[QStringLiteral("cancelamentos")] = m_cancelled.toSqlLiteral();
    QSaveFile f(m_opt.statePath);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(o).toJson());
        f.commit();
    }
}

// ---- paper -------------------------------------------------------------------------------

void TSimDevice::print(const QString &line)
{
    // Each line goes both to the continuous roll and to the file named by the current COO, so the
    // COO must already be the document's own number when its lines print. Both files are opened in
    // append mode for every line, and a failed open drops the line for that file only.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    QFile roll(QDir(m_opt.outDir).filePath(QStringLiteral("bobina.txt")));
    if (roll.open(QIODevice::Append))
        roll.write(bytes);
    QFile doc(QDir(m_opt.outDir).filePath(QStringLiteral("doc-%1.txt").arg(Counter(m_coo))));
    if (doc.open(QIODevice::Append))
        doc.write(bytes);
}

// Prints free text after dropping carriage returns and splitting on newlines. An empty line still
// prints a blank line. A long line is cut into chunks of m_columns characters, e.g. 100 characters
// at 48 columns print as 48, 48 and 4.
void TSimDevice::printLines(const QString &text)
{
    QString t = text;
    t.remove(QLatin1Char('\r'));
    for (const QString &line : t.split(QLatin1Char('\n'))) {
        if (line.isEmpty()) {
            print(QString());
            continue;
        }
        for (qsizetype i = 0; i < line.size(); i += m_columns)
            print(line.mid(i, m_columns));
    }
}

// Left-pads text to centre it in m_columns, with any odd leftover space going to the right. Text
// wider than the paper gets no padding. For example, 10 characters at 48 columns get (48 - 10) / 2
// = 19 spaces.
QString TSimDevice::center(const QString &text) const
{
    const qsizetype pad = std::max<qsizetype>(0, (m_columns - text.size()) / 2);
    return QString(pad, QLatin1Char(' ')) + text;
}

// Starts every printed document. It first marks the business day as used, then takes the next COO,
// and the next CCF for a fiscal coupon, before printing anything, so the header already lands in
// the new doc file. The header is a rule, the maker, the device number and serial, the date and
// time with counters, and the centred title.
void TSimDevice::beginDocument(const QString &title, bool fiscal)
{
    touchBusinessDay();
    ++m_coo;
    if (fiscal)
        ++m_ccf;
    print(QString(m_columns, QLatin1Char('=')));
    print(center(m_maker));
    print(QStringLiteral("ECF %1  NS %2").arg(m_number, m_serial));
    // The date comes from the shifted device clock; the time comes from the host.
    const QDateTime now(today(), QTime::currentTime());
    print(now.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) + QStringLiteral("  COO:") + Counter(m_coo)
          + (fiscal ? QStringLiteral("  CCF:") + Counter(m_ccf) : QString()));
    print(center(title));
    print(QString(m_columns, QLatin1Char('-')));
}

// Opens the business day on the first document after a Z reduction. Later documents keep that
// date, which lets ZPENDENTE and ABRECUPOM detect that the day has passed.
void TSimDevice::touchBusinessDay()
{
    if (!m_businessDay.isValid())
        m_businessDay = today();
}

// ---- arithmetic ----------------------------------------------------------------------------

Currency TSimDevice::itemTotal(double qty, Currency price) const { return (price * qty).roundedTo(2, m_rounds); }

// Sums the totals of items that are not cancelled. Each item total already has its own item
// discount subtracted.
Currency TSimDevice::couponSubtotal() const
{
    Currency s;
    for (const Item &i : m_items)
        if (!i.cancelled)
            s += i.total;
    return s;
}

// Applies the coupon-level discount and increase set by SUBTOTALIZA. ABRECUPOM resets both to
// zero, so before SUBTOTALIZA this equals the subtotal.
Currency TSimDevice::couponTotal() const { return couponSubtotal() - m_discount + m_increase; }

// Sums every payment registered in the coupon in progress.
Currency TSimDevice::paid() const
{
    Currency s;
    for (const auto &p : m_payments)
        s += p.second;
    return s;
}

// Throws an ESTADO SimError naming the command and the current state unless that state is one of
// the allowed ones.
void TSimDevice::requireState(const QStringList &states, const QString &command) const
{
    if (!states.contains(m_state))
        throw SimError{QStringLiteral("ESTADO"), QStringLiteral("comando %1 não permitido no estado %2").arg(command, m_state)};
}

// ---- commands ------------------------------------------------------------------------------

QStringList TSimDevice::handle(const QStringList &request)
{
    // Missing fields become empty strings, so a short request still reaches dispatch. An empty
    // command then falls through perform() as an unknown command.
    const QString id = request.value(0);
    const QString command = request.value(1);
    const QStringList args = request.mid(2);
    // Simulator controls skip the offline flag, replay and refusals, and always save. This is what
    // lets SIM.FORADELINHA with 0 bring an offline device back.
    if (command.startsWith(QLatin1String("SIM."))) {
        QStringList answer;
        try {
            answer = QStringList{id, QStringLiteral("OK")} + control(command, args);
        } catch (const SimError &e) {
            answer = QStringList{id, QStringLiteral("ERR"), e.code, e.text};
        }
        save();
        return answer;
    }
    // While offline, device commands get no answer at all, not even an error, and they change
    // nothing.
    if (m_offline)
        return {};
    const bool query = kQueries.contains(command);
    // For a non-query command, a request ID seen before returns the stored answer without running
    // the command again. A resent frame therefore does not sell an item twice while its ID is
    // still remembered.
    if (!query) {
        for (const auto &a : m_answers)
            if (a.first == id)
                return QStringList{id} + a.second;
    }
    QStringList body;
    try {
        // A pending refusal uses up one of its times before failing the command. Times 1 removes
        // it, times above 1 counts down, and times 0 or below keeps it until cleared. For example,
        // times 3 rejects the next three calls, stored as 2, then 1, then removed.
        const QJsonObject refusal = m_refusals.value(command).toObject();
        if (!refusal.isEmpty()) {
            const int times = refusal.value(QStringLiteral("vezes")).toInt();
            if (times == 1)
                m_refusals.remove(command);
            else if (times > 1)
                m_refusals[command] = QJsonObject{{QStringLiteral("texto"), refusal.value(QStringLiteral("texto"))},
                                                  {QStringLiteral("vezes"), times - 1}};
            throw SimError{QStringLiteral("RECUSADO"), refusal.value(QStringLiteral("texto")).toString()};
        }
        body = QStringList{QStringLiteral("OK")} + perform(command, args);
    } catch (const SimError &e) {
        // Both kinds of exception become an ERR answer. Exceptions of the errors.h type are
        // reported under ARGUMENTO with their message.
        body = QStringList{QStringLiteral("ERR"), e.code, e.text};
    } catch (const EBrenvo &e) {
        body = QStringList{QStringLiteral("ERR"), QStringLiteral("ARGUMENTO"), e.message()};
    }
    // Only non-query commands have their answer remembered, errors included, and trigger a save.
    // Beyond kRemembered answers, the oldest ones are dropped first.
    if (!query) {
        m_answers << qMakePair(id, body);
        while (m_answers.size() > kRemembered)
            m_answers.removeFirst();
        save();
    }
    return QStringList{id} + body;
}

QStringList TSimDevice::control(const QString &command, const QStringList &args)
{
    // The flag commands read "1" as on and anything else as off, including a missing argument.
    // Only SIM.ESTADO returns fields; the others answer a bare OK.
    const bool on = args.value(0) == QLatin1String("1");
    if (command == QLatin1String("SIM.FORADELINHA")) {
        m_offline = on;
    } else if (command == QLatin1String("SIM.POUCOPAPEL")) {
        m_lowPaper = on;
    } else if (command == QLatin1String("SIM.GAVETA")) {
        m_drawerOpen = on;
    } else if (command == QLatin1String("SIM.RECUSA")) {
        // SIM.RECUSA|COMMAND|text|times (times 0: until cleared; no text: cleared)
        const QString text = args.value(1);
        // The stored object has the texto/vezes shape that handle() consumes. A missing times
        // argument means one refusal, and a non-numeric one becomes 0, which keeps the refusal
        // until cleared.
        if (text.isEmpty())
            m_refusals.remove(args.value(0));
        else
            m_refusals[args.value(0)] = QJsonObject{{QStringLiteral("texto"), text},
                                                    {QStringLiteral("vezes"), args.value(2, QStringLiteral("1")).toInt()}};
    } else if (command == QLatin1String("SIM.DIAS")) {
        // The device clock moves by whole days (a day without Z reduction).
        m_dayShift += args.value(0).toInt();
    } else if (command == QLatin1String("SIM.ARREDONDA")) {
        m_rounds = on;
    } else if (command == QLatin1String("SIM.ESTADO")) {
        // Fields in order: state, COO, CCF, CRZ, grand total, cancellations, offline flag, and the
        // number of items in the coupon, cancelled ones included.
        return {m_state,           QString::number(m_coo),       QString::number(m_ccf), QString::number(m_crz),
                Money(m_grandTotal), Money(m_cancelled),         m_offline ? QStringLiteral("1") : QStringLiteral("0"),
                QString::number(m_items.size())};
    } else {
        throw SimError{QStringLiteral("DESCONHECIDO"), QStringLiteral("comando de simulação desconhecido: ") + command};
    }
    return {};
}

QStringList TSimDevice::perform(const QString &command, const QStringList &args)
{
    // Runs one device command against the shared state. Queries come first and only report. The
    // other commands check the state with requireState and move m_state between LIVRE, VENDA,
    // PAGAMENTO, RELATORIO and VINCULADO.
    if (command == QLatin1String("ESTADO"))
        return {m_state};
    if (command == QLatin1String("PAPEL"))
        return {m_lowPaper ? QStringLiteral("1") : QStringLiteral("0")};
    if (command == QLatin1String("FORMAS")) {
        QStringList out;
        // Forms are listed as pairs of a two-digit index and a name, e.g. "01", "Dinheiro". That
        // index is what PAGAMENTO and SUPRIMENTO take.
        for (int i = 0; i < m_forms.size(); ++i)
            out << QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')) << m_forms.at(i);
        return out;
    }
    if (command == QLatin1String("ALIQUOTAS")) {
        QStringList out;
        for (int i = 0; i < m_rates.size(); ++i)
            out << m_rates.at(i).first << m_rateKinds.value(i) << QString::number(m_rates.at(i).second, 'f', 2);
        return out;
    }
    if (command == QLatin1String("SERIE"))
        return {m_maker, m_serial};
    if (command == QLatin1String("NUMECF"))
        return {m_number};
    if (command == QLatin1String("DATAHORA"))
        return {QDateTime(today(), QTime::currentTime()).toString(Qt::ISODate)};
    if (command == QLatin1String("ARREDONDA"))
        return {m_rounds ? QStringLiteral("1") : QStringLiteral("0")};
    if (command == QLatin1String("COLUNAS"))
        return {QString::number(m_columns)};
    if (command == QLatin1String("SUBTOTAL")) {
        // Outside an open coupon the subtotal is "0". After SUBTOTALIZA it reports the total with
        // the discount and increase applied.
        if (m_state != QLatin1String("VENDA") && m_state != QLatin1String("PAGAMENTO"))
            return {QStringLiteral("0")};
        return {(m_totalled ? couponTotal() : couponSubtotal()).toSqlLiteral()};
    }
    if (command == QLatin1String("ZPENDENTE")) {
        // A Z is due when the business day was opened on an earlier device date. The second field
        // is empty when no day is open, because an invalid date formats as an empty string.
        const bool due = m_businessDay.isValid() && m_businessDay < today();
        return {due ? QStringLiteral("1") : QStringLiteral("0"), m_businessDay.toString(Qt::ISODate)};
    }
    if (command == QLatin1String("CONTADORES"))
        return {QString::number(m_coo), QString::number(m_lastItem), QString::number(m_ccf), QString::number(m_crz)};
    if (command == QLatin1String("GAVETA?"))
        return {m_drawerOpen ? QStringLiteral("1") : QStringLiteral("0")};
    if (command == QLatin1String("GAVETA")) {
        m_drawerOpen = true;
        return {};
    }

    // Opening a coupon is refused while a Z reduction is due. It resets every coupon field before
    // beginDocument takes the new COO and CCF. The optional first argument is the buyer's document
    // number, printed under the header.
    if (command == QLatin1String("ABRECUPOM")) {
        requireState({QStringLiteral("LIVRE")}, command);
        if (m_businessDay.isValid() && m_businessDay < today())
            throw SimError{QStringLiteral("ESTADO"), QStringLiteral("redução Z pendente")};
        m_items.clear();
        m_payments.clear();
        m_discount = m_increase = Currency();
        m_totalled = false;
        m_lastItem = 0;
        beginDocument(QStringLiteral("CUPOM FISCAL"), true);
        if (!args.value(0).isEmpty())
            print(QStringLiteral("CPF/CNPJ consumidor: ") + args.value(0));
        print(QStringLiteral("ITEM CODIGO DESCRICAO"));
        print(QStringLiteral("QTD UN x VL.UNIT  ALIQ  VL.ITEM"));
        m_state = QStringLiteral("VENDA");
        return {};
    }
    if (command == QLatin1String("VENDEITEM")) {
        requireState({QStringLiteral("VENDA")}, command);
        Item item;
        item.code = args.value(0);
        item.name = args.value(1);
        item.rate = args.value(2);
        bool ok = false;
        item.qty = args.value(3).toDouble(&ok);
        if (!ok || item.qty <= 0)
            throw SimError{QStringLiteral("ARGUMENTO"), QStringLiteral("quantidade inválida: ") + args.value(3)};
        item.price = ParseMoney(args.value(4));
        item.unit = args.value(5);
        // FF, II and NN are accepted as rate codes without being programmed, alongside the indices
        // held in m_rates.
        bool knownRate = item.rate == QLatin1String("FF") || item.rate == QLatin1String("II") || item.rate == QLatin1String("NN");
        for (const auto &r : m_rates)
            knownRate = knownRate || r.first == item.rate;
        if (!knownRate)
            throw SimError{QStringLiteral("ARGUMENTO"), QStringLiteral("alíquota não programada: ") + item.rate};
        item.total = itemTotal(item.qty, item.price);
        // The item discount is either a percentage of the item total, rounded through roundedTo
        // like the total, or a fixed amount. For example, D with 2.00 on a 29.97 item stores
        // 27.97. Any other marker means no discount.
        Currency discount;
        if (args.value(6) == QLatin1String("%"))
            discount = (item.total * (ParseMoney(args.value(7)).toDouble() / 100)).roundedTo(2, m_rounds);
        else if (args.value(6) == QLatin1String("D"))
            discount = ParseMoney(args.value(7));
        item.total -= discount;
        m_items << item;
        // The item number is the item's 1-based position in the coupon, cancelled items included.
        // CANCELAITEM takes this same number.
        m_lastItem = int(m_items.size());
        print(QStringLiteral("%1 %2 %3").arg(m_lastItem, 3, 10, QLatin1Char('0')).arg(item.code, item.name));
        // The item line shows the gross value by adding back the discount already taken from the
        // stored total.
        print(QStringLiteral("    %1 %2 x %3  %4  %5")
                  .arg(QString::number(item.qty, 'f', 3), item.unit, Money(item.price), item.rate, Money(item.total + discount)));
        if (!discount.isZero())
            print(QStringLiteral("    desconto item %1  -%2").arg(m_lastItem, 3, 10, QLatin1Char('0')).arg(Money(discount)));
        return {};
    }
    if (command == QLatin1String("CANCELAITEM")) {
        requireState({QStringLiteral("VENDA")}, command);
        const int n = args.value(0).toInt();
        // n is 1-based. A non-numeric argument becomes 0 and is rejected, as is an item that is
        // already cancelled. A cancelled item stays in the list, so later item numbers do not
        // shift.
        if (n < 1 || n > m_items.size() || m_items[n - 1].cancelled)
            throw SimError{QStringLiteral("ARGUMENTO"), QStringLiteral("item %1 inexistente ou já cancelado").arg(n)};
        m_items[n - 1].cancelled = true;
        print(QStringLiteral("CANCELAMENTO ITEM %1  -%2").arg(n, 3, 10, QLatin1Char('0')).arg(Money(m_items[n - 1].total)));
        return {};
    }
    if (command == QLatin1String("SUBTOTALIZA")) {
        requireState({QStringLiteral("VENDA")}, command);
        const Currency discount = ParseMoney(args.value(0));
        const Currency increase = ParseMoney(args.value(1));
        // Both adjustments must be non-negative, and the discount may not exceed the current
        // subtotal. This keeps the coupon total at zero or above. Moving to PAGAMENTO means
        // SUBTOTALIZA runs once per coupon.
        if (discount < Currency() || increase < Currency() || discount > couponSubtotal())
            throw SimError{QStringLiteral("ARGUMENTO"), QStringLiteral("desconto ou acréscimo inválido")};
        m_discount = discount;
        m_increase = increase;
        m_totalled = true;
        print(QString(m_columns, QLatin1Char('-')));
        print(QStringLiteral("SUBTOTAL R$ ") + Money(couponSubtotal()));
        if (!m_discount.isZero())
            print(QStringLiteral("DESCONTO R$ -") + Money(m_discount));
        if (!m_increase.isZero())
            print(QStringLiteral("ACRESCIMO R$ +") + Money(m_increase));
        print(QStringLiteral("TOTAL R$ ") + Money(couponTotal()));
        m_state = QStringLiteral("PAGAMENTO");
        return {};
    }
    if (command == QLatin1String("PAGAMENTO")) {
        requireState({QStringLiteral("PAGAMENTO")}, command);
        const int index = args.value(0).toInt();
        // The form index is 1-based, as listed by FORMAS. Once payments reach the total, no
        // further payment is accepted. A single payment may still exceed what is due, leaving
        // change for FECHACUPOM.
        if (index < 1 || index > m_forms.size())
            throw SimError{QStringLiteral("ARGUMENTO"), QStringLiteral("forma de pagamento não programada: ") + args.value(0)};
        if (paid() >= couponTotal())
            throw SimError{QStringLiteral("ESTADO"), QStringLiteral("o cupom já está pago")};
        const Currency value = ParseMoney(args.value(1));
        m_payments << qMakePair(m_forms.at(index - 1), value);
        print(QStringLiteral("%1 %2").arg(m_forms.at(index - 1), Money(value)));
        return {};
    }
    if (command == QLatin1String("FECHACUPOM")) {
        requireState({QStringLiteral("PAGAMENTO")}, command);
        if (paid() < couponTotal())
            throw SimError{QStringLiteral("ESTADO"), QStringLiteral("pagamento incompleto")};
        // An overpayment prints the change, e.g. a total of 26.97 paid with 30.00 prints TROCO R$
        // 3.03. The optional argument is free text printed before the closing line.
        if (paid() > couponTotal())
            print(QStringLiteral("TROCO R$ ") + Money(paid() - couponTotal()));
        print(QString(m_columns, QLatin1Char('-')));
        printLines(args.value(0));
        print(center(QStringLiteral("CUPOM FISCAL ENCERRADO")));
        // Only closed coupons add to the grand total; cancelled coupons are added to m_cancelled
        // instead.
        m_grandTotal += couponTotal();
        m_state = QStringLiteral("LIVRE");
        return {};
    }
    if (command == QLatin1String("CANCELACUPOM")) {
        // Cancellation is allowed in both coupon states. The amount recorded is the total if
        // SUBTOTALIZA ran, otherwise the subtotal.
        if (m_state == QLatin1String("VENDA") || m_state == QLatin1String("PAGAMENTO")) {
            print(center(QStringLiteral("*** CUPOM CANCELADO ***")));
            print(QStringLiteral("CANCELAMENTO R$ ") + Money(m_totalled ? couponTotal() : couponSubtotal()));
            m_cancelled += m_totalled ? couponTotal() : couponSubtotal();
            m_items.clear();
            m_payments.clear();
            m_state = QStringLiteral("LIVRE");
            return {};
        }
        throw SimError{QStringLiteral("ESTADO"), QStringLiteral("não há cupom aberto para cancelar")};
    }
    // The report and the linked receipt are non-fiscal, so they take a COO but no CCF. The linked
    // receipt prints the coupon's COO, the form and the amount from its three arguments; only the
    // amount is parsed.
    if (command == QLatin1String("ABRERELATORIO") || command == QLatin1String("ABREVINCULADO")) {
        requireState({QStringLiteral("LIVRE")}, command);
        const bool linked = command == QLatin1String("ABREVINCULADO");
        beginDocument(linked ? QStringLiteral("COMPROVANTE CREDITO OU DEBITO") : QStringLiteral("RELATORIO GERENCIAL"), false);
        if (linked)
            print(QStringLiteral("COO do cupom: %1  %2 R$ %3").arg(args.value(0), args.value(1), Money(ParseMoney(args.value(2)))));
        m_state = linked ? QStringLiteral("VINCULADO") : QStringLiteral("RELATORIO");
        return {QStringLiteral("0"), QString::number(m_columns), QStringLiteral("0")};
    }
    if (command == QLatin1String("LINHA")) {
        // Lines are accepted only inside a report or a linked receipt, and they wrap at the paper
        // width.
        requireState({QStringLiteral("RELATORIO"), QStringLiteral("VINCULADO")}, command);
        printLines(args.value(0));
        return {};
    }
    if (command == QLatin1String("FECHARELATORIO")) {
        requireState({QStringLiteral("RELATORIO"), QStringLiteral("VINCULADO")}, command);
        print(center(QStringLiteral("FIM DO RELATORIO")));
        m_state = QStringLiteral("LIVRE");
        return {};
    }
    // X readings, Z reductions and memory readings all print the counters and grand totals. Only
    // REDUCAOZ advances CRZ before printing it and clears the business day, so the next document
    // opens a new day and ZPENDENTE reports 0. The grand totals are kept across a Z.
    if (command == QLatin1String("LEITURAX") || command == QLatin1String("REDUCAOZ")
        || command == QLatin1String("MEMORIAFISCAL")) {
        requireState({QStringLiteral("LIVRE")}, command);
        const bool z = command == QLatin1String("REDUCAOZ");
        beginDocument(z ? QStringLiteral("REDUCAO Z") : command == QLatin1String("LEITURAX") ? QStringLiteral("LEITURA X")
                                                                                              : QStringLiteral("LEITURA DA MEMORIA FISCAL"),
                      false);
        if (z)
            ++m_crz;
        print(QStringLiteral("CRZ: %1  CCF: %2").arg(Counter(m_crz), Counter(m_ccf)));
        print(QStringLiteral("TOTAL GERAL R$ %1  CANCELAMENTOS R$ %2").arg(Money(m_grandTotal), Money(m_cancelled)));
        if (z)
            m_businessDay = QDate();
        return {};
    }
    if (command == QLatin1String("SUPRIMENTO") || command == QLatin1String("SANGRIA")) {
        requireState({QStringLiteral("LIVRE")}, command);
        beginDocument(command, false);
        // Cash in and cash out print the form named by a 1-based index and the amount. An unknown
        // index prints an empty form name instead of failing.
        print(QStringLiteral("%1 R$ %2").arg(m_forms.value(args.value(0).toInt() - 1), Money(ParseMoney(args.value(1)))));
        return {};
    }
    // Any command not matched above is answered as unknown, with code DESCONHECIDO.
    throw SimError{QStringLiteral("DESCONHECIDO"), QStringLiteral("comando desconhecido: ") + command};
}
