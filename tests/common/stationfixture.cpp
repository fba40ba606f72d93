/*
 * Sets up and tears down the cash-register station of StationFixture. The constructor empties the
 * caches, installs the recorder, sets the clock seam and AppState, then writes computers 0 and 5
 * and unit 1. The destructor undoes the process-wide part. The SQL helpers run on the fixture's
 * own connection, and each configuration writer drops the caches so that the next read sees the
 * new value.
 */
#include "stationfixture.h"

#include "core/db/appstate.h"
#include "core/db/statements.h"
#include "core/printing/billprint.h"
#include "core/printing/cashregister.h"
#include "core/printing/doclayout.h"
#include "core/printing/printercreation.h"
#include "core/printing/routing.h"
#include "core/printing/ticketqueue.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QFile>
#include <memory>

StationFixture::StationFixture(const QString &engine, const QString &pgName, const StationSetup &setup)
    : db(engine, pgName)
{
    // Emptied on the way in as well, so that state left by an earlier test does not leak into this
    // one.
    releaseCaches();
    ui = new RecordingInteraction(setup.fatalsApart);
    // The installed interaction owns the object, and ui only borrows it until the destructor
    // installs nullptr.
    Interaction::install(std::unique_ptr<Interaction>(ui));
    if (setup.clock.isValid()) {
        const QDateTime clock = setup.clock;
        // The instant is copied into the lambda, so the seam returns the same time on every call.
        SetCaixaRelogioForTest([clock] { return clock; });
    }
    AppState.ComputerID = 5;
    AppState.ConnectionID = setup.connection;
    AppState.User = TUser();
    AppState.User.ID = QStringLiteral("7");
    AppState.User.Name = setup.userName;

    exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
    // The column list is built up so that optional columns are left out rather than written as
    // NULL. With the defaults it becomes Código, Descrição, Unidade, ContaCorrente, Impressora.
    QStringList columns{QStringLiteral("Código"), QStringLiteral("Descrição")};
    QVariantList values{5, QStringLiteral("CAIXA")};
    if (!setup.host.isEmpty()) {
        columns << QStringLiteral("Computador");
        values << setup.host;
    }
    columns << QStringLiteral("Unidade");
    values << 1;
    if (setup.cashAccount) {
        columns << QStringLiteral("ContaCorrente");
        values << 1;
    }
    if (setup.kind != 0) {
        columns << QStringLiteral("Tipo");
        values << setup.kind;
    }
    columns << QStringLiteral("Impressora");
    // printerFile takes precedence over printer: "caixa" gives "DEV:" plus the test folder's caixa
    // path plus ";COLUNAS=40".
    values << (setup.printerFile.isEmpty() ? setup.printer : devicePrinter(setup.printerFile));
    // One "?" per column, so five columns give "?, ?, ?, ?, ?".
    const QStringList marks(columns.size(), QStringLiteral("?"));
    exec(QStringLiteral("INSERT INTO Computadores (") + columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
             + marks.join(QStringLiteral(", ")) + QLatin1Char(')'),
         values);
    exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
}

StationFixture::~StationFixture()
{
    // The willExecute hook is cleared first, so a hook set by a test does not run during teardown.
    db.conn()->willExecute = nullptr;
    releaseCaches();
    // Installing nullptr ends the recorder's installation, and ui must not be used after this.
    Interaction::install(nullptr);
    AppState.ComputerID = 0;
    AppState.ConnectionID = 0;
    AppState.User = TUser();
}

void StationFixture::releaseCaches()
{
    ReleaseCashRegisterPrinter();
    TTicketQueue::releaseDefault();
    ReleaseAllCaches();
    SetCaixaRelogioForTest({});
    SetInicioSemCaixa({});
    SetAppTerminating(false);
}

void StationFixture::exec(const QString &sql, const QVariantList &params) { ExecSQL(db.conn(), sql, params, 0); }

QVariant StationFixture::value(const QString &sql, const QVariantList &params)
{
    return QueryValues(db.conn(), sql, params);
}

qint64 StationFixture::count(const QString &table, const QString &where, const QVariantList &params)
{
    // where is pasted into the SQL text and only params are bound; the default "1 = 1" counts
    // every row.
    return DbToInt64(value(QStringLiteral("SELECT COUNT(*) FROM ") + table + QStringLiteral(" WHERE ") + where, params));
}

void StationFixture::writeConfigText(const QString &section, const QString &name, const QString &value)
{
    WriteConfigText(0, section, name, value);
    ReleaseAllCaches();
}

void StationFixture::writeConfigInteger(const QString &section, const QString &name, qint64 value)
{
    WriteConfigInteger(0, section, name, value);
    ReleaseAllCaches();
}

void StationFixture::writeConfigReal(const QString &section, const QString &name, double value)
{
    WriteConfigReal(0, section, name, value);
    ReleaseAllCaches();
}

QByteArray StationFixture::printed(const QString &name) const
{
    QFile f(path(name));
    // A missing or unreadable file yields empty bytes, as before anything has printed.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString StationFixture::devicePrinter(const QString &name) const
{
    return QStringLiteral("DEV:") + path(name) + QStringLiteral(";COLUNAS=40");
}
