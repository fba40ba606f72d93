#pragma once
// Schema synchronisation: brings a database in line with the schema definition,
// additively. It creates missing tables, adds missing columns, widens columns that are
// too narrow (never narrows), fills NULLs before making a column NOT NULL, creates
// missing keys, indexes and foreign keys, (re)creates views that are missing, lack a
// column or carry an older stamp, and runs scripts once per stamp. It drops only what the
// definition marks obsolete. Every statement that fails goes into the failure report and
// the run goes on; the whole run is one transaction (each step under its own savepoint),
// so a crash leaves the database as it was. A script's or view's stamp is stored only
// when it succeeded.
//
// Stamps live in the configuration store of computer 0: key
// "\SYNCSCHEMA\SCRIPTS[\<ReplicacaoID>]\<name>\EXECUTE_DATE", value the stamp as text.
#include "core/db/schema/schemacatalog.h"
#include "core/db/schema/schemaconnection.h"
#include "core/db/schema/schemadefinition.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>

namespace Schema {

struct SyncOptions {
    // Run everything, then roll it back: the report tells what a real run would do.
    bool checkOnly = false;
    // Steps as the synchronisation dialog shows them: 3 first tables, 4 tables,
    // 5 views and scripts, 6 relationships; text as "Verificando a estrutura de X".
    std::function<void(int step, const QString &text)> progress;
};

struct SyncReport {
    QStringList lines;    // failure blocks, as the failure report shows them
    QStringList executed; // statements that changed the database, in order (savepoints excluded)
    int failures = 0;
    bool ok() const { return failures == 0; }
    // The failure report: "RELATÓRIO DE FALHAS DE SINCRONIZAÇÃO" and the blocks; empty
    // when nothing failed.
    QString text() const;
};

class SchemaSync {
public:
    SchemaSync(const Definition &def, SchemaConnection &conn, SyncOptions options = {});
    // Throws EBrenvo when the run cannot start or its transaction cannot be committed;
    // failures of single statements go into the report.
    SyncReport run();

    // Key of a script's or view's stamp in the configuration store.
    static QString stampKey(const QString &section, const QString &name);

private:
    struct Impl;
    const Definition &m_def;
    SchemaConnection &m_conn;
    SyncOptions m_options;
};

// Synchronises an open QSqlDatabase (QSQLITE or QPSQL) with a definition, or with the
// program's own definition (BuiltinDefinition()).
SyncReport SynchronizeSchema(const QSqlDatabase &db, const Definition &def, const SyncOptions &options = {});
SyncReport SynchronizeSchema(const QSqlDatabase &db, const SyncOptions &options = {});

} // namespace Schema
