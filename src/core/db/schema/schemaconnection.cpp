/*
 * Implements the Qt-backed SchemaConnection. The constructor checks the driver and the open state
 * once and caches the engine. Every statement and query goes through one helper that runs either
 * plain or prepared SQL and turns any refusal into a SqlFailure carrying the statement and the
 * database's message. Queries are forward-only and collect all rows as lists of QVariant before
 * returning, and the transaction calls map straight onto QSqlDatabase.
 */
#include "core/db/schema/schemaconnection.h"

#include "core/util/errors.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace Schema {

std::optional<Engine> EngineOf(const QSqlDatabase &db)
{
    // Only these two exact Qt driver names are recognised; any other driver name, including an
    // empty one, gives nullopt.
    const QString driver = db.driverName();
    if (driver == QLatin1String("QSQLITE"))
        return Engine::SQLite;
    if (driver == QLatin1String("QPSQL"))
        return Engine::PostgreSQL;
    return std::nullopt;
}

QtSchemaConnection::QtSchemaConnection(QSqlDatabase db) : m_db(std::move(db))
{
    // The engine check comes before the open check, so an unknown driver is reported even when the
    // connection is also closed.
    const auto e = EngineOf(m_db);
    if (!e)
        throw EBrenvo(QStringLiteral("Desculpe, a sincronização de estruturas não conhece o banco de dados \"%1\".")
                          .arg(m_db.driverName()));
    if (!m_db.isOpen())
        throw EBrenvo(QStringLiteral("Desculpe, a conexão com o banco de dados não está aberta."));
    m_engine = *e;
}

namespace {

QString errorText(const QSqlError &e)
{
    // Prefers the database's own message and falls back to Qt's text only when the database gave
    // none.
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.text().trimmed();
    return text;
}

void run(QSqlQuery &q, const QString &sql, const QVariantList &params)
{
    // Forward-only is enough because select reads each row once with next() and never moves back.
    q.setForwardOnly(true);
    bool ok;
    // With no parameters the SQL is executed directly; otherwise it is prepared and each value is
    // bound positionally, in list order, to the "?" placeholders.
    if (params.isEmpty()) {
        ok = q.exec(sql);
    } else {
        ok = q.prepare(sql);
        if (ok) {
            for (const QVariant &p : params)
                q.addBindValue(p);
            ok = q.exec();
        }
    }
    if (!ok)
        throw SqlFailure(sql, errorText(q.lastError()));
}

} // namespace

int QtSchemaConnection::execute(const QString &sql, const QVariantList &params)
{
    QSqlQuery q(m_db);
    run(q, sql, params);
    // Whatever the driver reports is returned as is, which may be -1 when it cannot tell.
    return q.numRowsAffected();
}

QList<QVariantList> QtSchemaConnection::select(const QString &sql, const QVariantList &params)
{
    QSqlQuery q(m_db);
    run(q, sql, params);
    QList<QVariantList> rows;
    while (q.next()) {
        QVariantList row;
        const int n = q.record().count();
        row.reserve(n);
        for (int i = 0; i < n; ++i)
            row << q.value(i);
        rows << row;
    }
    return rows;
}

void QtSchemaConnection::begin()
{
    if (!m_db.transaction())
        throw SqlFailure(QStringLiteral("BEGIN"), errorText(m_db.lastError()));
}

void QtSchemaConnection::commit()
{
    if (!m_db.commit())
        throw SqlFailure(QStringLiteral("COMMIT"), errorText(m_db.lastError()));
}

void QtSchemaConnection::rollback()
{
    // The result of the rollback is discarded, so this call never throws.
    m_db.rollback();
}

} // namespace Schema
