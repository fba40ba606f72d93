#pragma once
// The little the schema code needs from a database connection: run a statement, run a
// query, and a transaction. Kept apart from the rest of the database layer so that it
// can be driven by a plain QSqlDatabase (and by tests that count what it runs).
#include "core/db/schema/schemadefinition.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <exception>
#include <optional>
#include <string>

namespace Schema {

// A statement the database refused.
class SqlFailure : public std::exception {
public:
    SqlFailure(QString statement, QString message)
        : m_statement(std::move(statement)), m_message(std::move(message)), m_utf8(m_message.toStdString())
    {
    }
    const QString &statement() const { return m_statement; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_statement, m_message;
    std::string m_utf8;
};

class SchemaConnection {
public:
    virtual ~SchemaConnection() = default;
    virtual Engine engine() const = 0;
    // Runs a statement; returns the rows it changed. Throws SqlFailure.
    virtual int execute(const QString &sql, const QVariantList &params = {}) = 0;
    // Runs a query and returns all its rows. Throws SqlFailure.
    virtual QList<QVariantList> select(const QString &sql, const QVariantList &params = {}) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
};

// The engine of a Qt connection by its driver (QSQLITE or QPSQL); nullopt otherwise.
std::optional<Engine> EngineOf(const QSqlDatabase &db);

// SchemaConnection over an open QSqlDatabase. Parameters are bound positionally ("?").
class QtSchemaConnection : public SchemaConnection {
public:
    // Throws EBrenvo when the driver is neither SQLite nor PostgreSQL or the connection is closed.
    explicit QtSchemaConnection(QSqlDatabase db);
    Engine engine() const override { return m_engine; }
    int execute(const QString &sql, const QVariantList &params = {}) override;
    QList<QVariantList> select(const QString &sql, const QVariantList &params = {}) override;
    void begin() override;
    void commit() override;
    void rollback() override;

private:
    QSqlDatabase m_db;
    Engine m_engine;
};

} // namespace Schema
