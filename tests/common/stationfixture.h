#pragma once
// The cash-register station that the printing and intake tests build on: a fresh database
// of one engine, opened as the default connection, with
//   computer 0 (GLOBAL) and this station, computer 5 "CAIXA" of unit 1 MATRIZ, and its
//   printer;
//   user 7 logged in on this station under this process's connection;
//   a RecordingInteraction that keeps what the core shows and answers its questions.
// The process-wide caches are emptied on the way in and out.
#include "recordinginteraction.h"
#include "schemadb.h"

#include <QDateTime>

// What differs between the stations of the test programs.
struct StationSetup {
    // The printer of computer 5 (its Impressora), unless printerFile is set.
    QString printer = QStringLiteral("MEM:");
    // When set, computer 5 prints on this file of the test folder (see devicePrinter).
    QString printerFile;
    // Cash account 1 on computer 5 (its ContaCorrente).
    bool cashAccount = true;
    // The host name of computer 5 (its Computador); left out when empty.
    QString host;
    // The kind of computer 5 (its Tipo); left out when 0.
    int kind = 0;
    // This process's connection (AppState.ConnectionID) and the name of user 7.
    qint64 connection = 345;
    QString userName = QStringLiteral("MARIA");
    // When valid, the clock of the cash register stands at this instant.
    QDateTime clock;
    // See RecordingInteraction.
    bool fatalsApart = false;
};

class StationFixture {
public:
    // pgName: the PostgreSQL database of the test program (created afresh).
    StationFixture(const QString &engine, const QString &pgName, const StationSetup &setup = StationSetup());
    ~StationFixture();
    StationFixture(const StationFixture &) = delete;
    StationFixture &operator=(const StationFixture &) = delete;

    // Empties what the process keeps between tests: the cash-register printer, the ticket
    // queue, the printer, configuration, lookup, writer and layout caches, and the test
    // seams of the cash register.
    static void releaseCaches();

    void exec(const QString &sql, const QVariantList &params = QVariantList());
    QVariant value(const QString &sql, const QVariantList &params = QVariantList());
    qint64 count(const QString &table, const QString &where = QStringLiteral("1 = 1"), const QVariantList &params = {});

    // Writes a configuration value of computer 0 and drops the configuration cache so that
    // the next read sees it.
    void writeConfigText(const QString &section, const QString &name, const QString &value);
    void writeConfigInteger(const QString &section, const QString &name, qint64 value);
    void writeConfigReal(const QString &section, const QString &name, double value);

    // A file of the test folder, and what reached it so far.
    QString path(const QString &name) const { return db.dir().filePath(name); }
    QByteArray printed(const QString &name) const;
    // A 40-column printer printing on the file `name` of the test folder.
    QString devicePrinter(const QString &name) const;

    SchemaDb db;
    RecordingInteraction *ui = nullptr;
};
