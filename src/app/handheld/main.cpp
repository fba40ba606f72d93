// brenvo-handheld: a waiter's handheld terminal for demonstrations and trials. It keys
// orders into the intake inbox (Remoto_Pedidos) as the terminals do, with the services,
// products and waiters of the configured database, and nothing else: it needs no login
// and writes no other table.
//
//   brenvo-handheld --config PATH [--every SECONDS] [--orders N] [--services LIST]
//
// Every SECONDS (default 5; fractions allowed) one order of one to four items is keyed
// for a service drawn from LIST ("1,2,5-8"; default every active service below 10000),
// in one transaction, and one line is printed on stdout. N orders (default 0: until
// SIGTERM or SIGINT). A lost connection is reported and opened again for the next order.
#include "core/db/connection.h"
#include "core/db/systemini.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

// Set by the signal handler and polled by the main loop; a handler may store to a volatile
// sig_atomic_t without undefined behaviour.
volatile std::sig_atomic_t g_stop = 0;
// It only raises the flag, so SIGTERM or SIGINT never cuts a transaction short. The loop stops
// after the current order, or within one 50 ms sleep slice.
void onSignal(int) { g_stop = 1; }

// A service as read from Atendimentos. number and tipo are copied into every inbox row; name
// appears only in printed lines and error messages.
struct Service {
    int number = 0;
    int tipo = 0;
    QString name;
};
struct Product {
    int code = 0;
    QString name;
    // Allows keyOrder to use a quantity of 0.5.
    bool fractional = false;
    bool kitchen = false;   // a dish: it may carry a note for the kitchen
};
struct Waiter {
    int code = 0;
    QString name;
};

struct Options {
    QString config;
    // parseArguments only accepts values above 0 and at most 3600.
    double every = 5.0;
    // Only orders actually written count toward this limit.
    int orders = 0;
    QList<int> services;   // empty = every active one
};

const char *kUsage =
    "Uso: brenvo-handheld --config ARQUIVO [--every SEGUNDOS] [--orders N] [--services LISTA]\n"
    "Simula o terminal de mão dos garçons: grava pedidos de demonstração em Remoto_Pedidos.\n"
    "  --config ARQUIVO    o System.ini com a conexão do banco de dados\n"
    "  --every SEGUNDOS    intervalo entre dois pedidos (padrão 5)\n"
    "  --orders N          quantos pedidos gravar (padrão 0: até ser interrompido)\n"
    "  --services LISTA    atendimentos a usar, por exemplo \"1,2,5-8\" (padrão: todos os ativos)\n";

// It only logs at error level; each caller returns nullopt or exit code 1 right after.
void fail(const QString &text)
{
    LogLine(LogLevel::Error, text);
}

// "1,2,5-8" -> 1 2 5 6 7 8. Returns nullopt for a malformed list.
std::optional<QList<int>> parseServiceList(const QString &text)
{
    // Numbers keep the order in which they first appear, with duplicates dropped: "5-7,6,2" gives
    // 5 6 7 2.
    QList<int> out;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.trimmed().split(QLatin1Char('-'));
        // ok2 starts true so that a single number, which has no second part, passes the check.
        bool ok1 = false, ok2 = true;
        const int from = range.value(0).trimmed().toInt(&ok1);
        // A single number is a range of one: "4" gives from = to = 4.
        const int to = range.size() == 2 ? range.at(1).trimmed().toInt(&ok2) : from;
        // Rejects "1-2-3", non-numbers such as "a" or "5-" (an empty second part), zero, reversed
        // ranges such as "8-5" and anything above 9999.
        if (range.size() > 2 || !ok1 || !ok2 || from < 1 || to < from || to > 9999)
            return std::nullopt;
        for (int n = from; n <= to; ++n)
            if (!out.contains(n))
                out << n;
    }
    // A text of nothing but commas, such as ",,", yields no parts and is rejected too.
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// On --help or -h, help is set and the options parsed so far are returned; later arguments are not
// checked. An invalid option placed before --help still fails first, with help left false.
std::optional<Options> parseArguments(const QStringList &args, bool &help)
{
    Options o;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Takes the value from "--name=value" or, without "=", from the next argument, which it
        // consumes by advancing i. It returns false when the option is the last argument.
        auto value = [&](QString &v) {
            const int eq = int(a.indexOf(QLatin1Char('=')));
            // eq > 0 rather than >= 0, so an argument that starts with "=" is not split.
            if (eq > 0) {
                v = a.mid(eq + 1);
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            v = args.at(++i);
            return true;
        };
        // The part before any "=", so "--every=2" and "--every 2" reach the same branch.
        const QString name = a.section(QLatin1Char('='), 0, 0);
        QString v;
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            help = true;
            return o;
        } else if (name == QLatin1String("--config")) {
            if (!value(v) || v.isEmpty()) {
                fail(QStringLiteral("Informe o arquivo depois de --config."));
                return std::nullopt;
            }
            o.config = v;
        } else if (name == QLatin1String("--every")) {
            bool ok = false;
            // A missing value leaves ok false, which the check below rejects. The negated
            // comparison also rejects NaN, for which every > 0 is false.
            o.every = value(v) ? v.toDouble(&ok) : 0;
            if (!ok || !(o.every > 0) || o.every > 3600) {
                fail(QStringLiteral("O intervalo de --every deve ser um número de segundos maior que 0 e até 3600: \"%1\".").arg(v));
                return std::nullopt;
            }
        } else if (name == QLatin1String("--orders")) {
            bool ok = false;
            // A missing value gives -1 with ok false, and both are rejected below.
            o.orders = value(v) ? v.toInt(&ok) : -1;
            if (!ok || o.orders < 0) {
                fail(QStringLiteral("O número de pedidos de --orders deve ser 0 ou mais: \"%1\".").arg(v));
                return std::nullopt;
            }
        } else if (name == QLatin1String("--services")) {
            // A missing value is treated the same as a malformed list.
            const auto list = value(v) ? parseServiceList(v) : std::nullopt;
            if (!list) {
                fail(QStringLiteral("Lista de atendimentos inválida em --services: \"%1\" (use por exemplo \"1,2,5-8\").").arg(v));
                return std::nullopt;
            }
            o.services = *list;
        } else {
            fail(QStringLiteral("Opção desconhecida: \"%1\".").arg(a));
            return std::nullopt;
        }
    }
    // Checked after the loop, so --config may appear anywhere among the arguments.
    if (o.config.isEmpty()) {
        fail(QStringLiteral("Informe o System.ini com --config."));
        return std::nullopt;
    }
    return o;
}

// Holds the cnHandheld connection and the services, products and waiters that load reads once.
// keyOrder draws from these lists, so load must succeed before the first keyOrder call.
class Handheld {
public:
    // Only stores the connection string; nothing is opened until load.
    Handheld(const QString &connectionString, const Options &o) : m_conn(QStringLiteral("cnHandheld")), m_options(o)
    {
        m_conn.setConnectionString(connectionString);
    }

    // Opens the connection and reads what the orders are made of. Throws EBrenvo.
    void load()
    {
        // reopen closes an open connection first, so load always starts on a fresh one.
        reopen();
        QSqlQuery q(m_conn.database());
        // Services: the active ones below 10000 (a number from 10000 up is a bill code).
        run(q, QStringLiteral("SELECT Atendimento, Tipo, Descrição FROM Atendimentos"
                              " WHERE ((Status & 1) = 0) AND (Atendimento > 0) AND (Atendimento < 10000)"
                              " ORDER BY Unidade, Atendimento"));
        QList<Service> all;
        while (q.next()) {
            Service s{q.value(0).toInt(), q.value(1).toInt(), q.value(2).toString().trimmed()};
            if (s.name.isEmpty())
                s.name = QStringLiteral("ATENDIMENTO %1").arg(s.number, 2, 10, QLatin1Char('0'));
            // Duplicate service numbers are dropped, keeping the first row in Unidade, Atendimento
            // order.
            if (std::none_of(all.cbegin(), all.cend(), [&](const Service &x) { return x.number == s.number; }))
                all << s;
        }
        // Without --services, every active service is used in query order. Otherwise the given
        // order is kept, and one missing or inactive number aborts load.
        if (m_options.services.isEmpty()) {
            m_services = all;
        } else {
            for (int n : m_options.services) {
                auto it = std::find_if(all.cbegin(), all.cend(), [n](const Service &x) { return x.number == n; });
                if (it == all.cend())
                    throw EBrenvo(QStringLiteral("Desculpe, o atendimento %1 não existe ou está inativo.").arg(n));
                m_services << *it;
            }
        }
        // Products a waiter sells: active, available, with a price (components of a
        // dish have none and are not sold alone).
        run(q, QStringLiteral("SELECT Código, Descrição, Fracionado, Setor FROM Produtos"
                              " WHERE ((Status & 1) = 0) AND (Ativo = 1) AND (Disponível = 1) AND (PreçoDeVenda > 0)"
                              " ORDER BY Código"));
        // The Setor of the lowest-coded product, since the query is ordered by Código. Products
        // with that same Setor are flagged kitchen and may receive a note.
        int firstSector = -1;
        while (q.next()) {
            const int sector = q.value(3).toInt();
            if (firstSector < 0)
                firstSector = sector;
            m_products << Product{q.value(0).toInt(), q.value(1).toString().trimmed(), q.value(2).toInt() != 0,
                                  sector == firstSector};
        }
        // Waiters: persons marked as such whose code is a number (the inbox keeps an integer).
        run(q, QStringLiteral("SELECT Código, Nome FROM Fornecedores WHERE (Garçon = 1) AND (Ativo = 1) AND ((Status & 1) = 0)"
                              " ORDER BY Código"));
        while (q.next()) {
            bool ok = false;
            // Codes are stored as text: "007" becomes 7, while "GER01" and "0" are skipped.
            const int code = q.value(0).toString().trimmed().toInt(&ok);
            if (ok && code > 0)
                m_waiters << Waiter{code, q.value(1).toString().trimmed()};
        }
        // An empty waiter list is allowed; orders then carry waiter code 0.
        if (m_services.isEmpty())
            throw EBrenvo(QStringLiteral("Desculpe, não há atendimentos ativos no banco de dados (rode brenvod --init-db --demo)."));
        if (m_products.isEmpty())
            throw EBrenvo(QStringLiteral("Desculpe, não há produtos à venda no banco de dados (rode brenvod --init-db --demo)."));
    }

    // Keys one order in one transaction and returns its line. Throws EBrenvo; the
    // connection is then opened again before the next order.
    QString keyOrder()
    {
        QRandomGenerator *rnd = QRandomGenerator::global();
        // s refers into m_services, which keyOrder never changes, so it stays valid to the end,
        // including in the catch block.
        const Service &s = m_services.at(int(rnd->bounded(qsizetype(m_services.size()))));
        // Waiter{} has code 0, which is bound as Vendedor and leaves out the [garçom] suffix
        // below.
        const Waiter w = m_waiters.isEmpty() ? Waiter{} : m_waiters.at(int(rnd->bounded(qsizetype(m_waiters.size()))));
        static const QStringList notes{QStringLiteral("SEM CEBOLA"), QStringLiteral("BEM PASSADO"),
                                       QStringLiteral("CAPRICHA NO MOLHO")};
        struct Item {
            // Points into m_products, which does not change while the order is keyed.
            const Product *p;
            double qde;
            QString note;
        };
        QList<Item> items;
        // bounded(4) gives 0 to 3, so an order has one to four items; the same product may be
        // drawn more than once.
        const int n = 1 + int(rnd->bounded(4));
        for (int i = 0; i < n; ++i) {
            const Product &p = m_products.at(int(rnd->bounded(qsizetype(m_products.size()))));
            // The quantity is 1 or 2; a fractional product then has an even chance of becoming 0.5
            // instead.
            double qde = 1 + int(rnd->bounded(2));
            if (p.fractional && rnd->bounded(2) == 0)
                qde = 0.5;
            // Only kitchen products get a note, one time in six, picked evenly from the three
            // texts.
            const QString note = p.kitchen && rnd->bounded(6) == 0 ? notes.at(int(rnd->bounded(qsizetype(notes.size())))) : QString();
            items << Item{&p, qde, note};
        }

        // After a failed order the catch block below has closed the connection, so it is opened
        // again here.
        if (!m_conn.isOpen())
            reopen();
        QSqlDatabase db = m_conn.database();
        if (!db.transaction())
            throw EBrenvo(QStringLiteral("Desculpe, não foi possível iniciar a transação: ") + SqlErrorText(db.lastError()));
        try {
            // One prepared INSERT is reused for every item, with the seven values bound in
            // placeholder order before each exec.
            QSqlQuery q(db);
            if (!q.prepare(QStringLiteral("INSERT INTO Remoto_Pedidos (Status, Atendimento, Localização, Tipo, Produto, Qde,"
                                          " Vendedor, Cliente, Observacoes) VALUES (0, ?, 0, ?, ?, ?, ?, ?, ?)")))
                throw EBrenvo(SqlErrorText(q.lastError()));
            for (const Item &it : std::as_const(items)) {
                q.addBindValue(s.number);
                q.addBindValue(s.tipo);
                q.addBindValue(it.p->code);
                q.addBindValue(it.qde);
                q.addBindValue(w.code);
                q.addBindValue(QString());
                // An empty note is bound as a null string variant, so Observacoes receives NULL
                // rather than empty text.
                q.addBindValue(it.note.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(it.note));
                if (!q.exec())
                    throw EBrenvo(SqlErrorText(q.lastError()));
            }
            if (!db.commit())
                throw EBrenvo(SqlErrorText(db.lastError()));
        } catch (const EBrenvo &e) {
            db.rollback();
            m_conn.close();
            throw EBrenvo(QStringLiteral("Desculpe, o pedido para %1 não foi gravado: %2").arg(s.name, e.message()));
        }

        QStringList parts;
        for (const Item &it : std::as_const(items)) {
            // Quantities use the Brazilian format: 0.5 prints as "0,5" and 2 as "2".
            QString t = QLocale(QLocale::Portuguese, QLocale::Brazil).toString(it.qde) + QLatin1Char(' ') + it.p->name;
            if (!it.note.isEmpty())
                t += QStringLiteral(" (") + it.note + QLatin1Char(')');
            parts << t;
        }
        // Example: "terminal: MESA 04 <- 1 PIZZA; 0,5 QUEIJO (SEM CEBOLA)", followed by " [garçom
        // <name>]" when a waiter was drawn.
        QString line = QStringLiteral("terminal: %1 <- %2").arg(s.name, parts.join(QStringLiteral("; ")));
        if (w.code > 0)
            line += QStringLiteral(" [garçom %1]").arg(w.name);
        return line;
    }

private:
    void reopen()
    {
        // Closing first means open always starts a new session rather than acting on one already
        // open.
        if (m_conn.isOpen())
            m_conn.close();
        m_conn.open();
    }
    // Turns a failed read into EBrenvo carrying the driver's error text, so load has a single
    // failure path.
    void run(QSqlQuery &q, const QString &sql)
    {
        if (!q.exec(sql))
            throw EBrenvo(QStringLiteral("Desculpe, a leitura do banco de dados falhou: ") + SqlErrorText(q.lastError()));
    }

    TConnection m_conn;
    Options m_options;
    QList<Service> m_services;
    QList<Product> m_products;
    QList<Waiter> m_waiters;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brenvo"));

    bool help = false;
    // The first argument is the program itself, so it is dropped.
    const std::optional<Options> options = parseArguments(app.arguments().mid(1), help);
    // Help is checked before the error result, because parseArguments still returns options when
    // help is set.
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!options) {
        std::fputs("Use --help para ver as opções.\n", stderr);
        return 1;
    }

    // Installed before load: a signal during load only sets the flag, and the loop below then keys
    // no order.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    const SystemIni ini = ReadSystemIniAnyCase(options->config);
    if (!ini.exists) {
        fail(QStringLiteral("Desculpe, o arquivo de configuração \"%1\" não existe.").arg(options->config));
        return 1;
    }
    QString cs;
    try {
        cs = EffectiveConnectionString(ini);
    } catch (const EBrenvo &e) {
        fail(e.message());
        return 1;
    }
    // A connection string made only of spaces counts as missing.
    if (cs.trimmed().isEmpty()) {
        fail(MissingConnectionStringMessage(ini.path));
        return 1;
    }

    Handheld handheld(cs, *options);
    try {
        handheld.load();
    } catch (const EBrenvo &e) {
        fail(e.message());
        return 1;
    }

    // One order now, then one every interval; a failed order is reported and the next
    // one tried after the interval.
    int keyed = 0;
    // The flag is tested before each order, so a signal never interrupts an order already in
    // progress.
    while (!g_stop) {
        try {
            const QString line = handheld.keyOrder();
            std::printf("%s\n", line.toLocal8Bit().constData());
            std::fflush(stdout);
            // Only written orders count, so while the database keeps failing the loop runs until
            // enough orders succeed or a signal arrives.
            ++keyed;
        } catch (const EBrenvo &e) {
            fail(e.message());
        }
        // Checked before the wait, so the last order ends the program without a final delay.
        if (options->orders > 0 && keyed >= options->orders)
            break;
        // Example: --every 0.12 gives 120 ms, slept as 50, 50 and 20. Each slice rechecks the
        // flag, so a signal ends the wait within 50 ms.
        const qint64 waitMs = qint64(options->every * 1000);
        for (qint64 slept = 0; slept < waitMs && !g_stop; slept += 50)
            QThread::msleep(ulong(std::min<qint64>(50, waitMs - slept)));
    }
    return 0;
}
