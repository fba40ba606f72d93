/*
 * Builds SQL text for selects, updates, inserts and saves from semicolon-separated field lists,
 * and runs it through a per-thread shared query or command, recording the row count each run
 * leaves. SelectValue and its wrappers go through runScalar; UpdateRecord, InsertRecord and
 * SaveRecord build a TSqlStatement and hand it to ExecCommand. OpenDataSet and CloseDataSet keep
 * an open count per dataset, so paired calls from several users open and close it once, together
 * with its lookups. The nested-transaction counters are process-wide rather than per thread, and
 * only the outermost Begin/Commit or Rollback pair touches the connection.
 */
#include "core/db/statements.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/diagdump.h"
#include "core/db/dialect.h"
#include "core/db/sqltext.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"

#include <QThread>
#include <memory>

namespace {

// Per thread, so the count read through RowsAffected is the one the calling thread's last
// statement left.
thread_local int t_rowsAffected = 0;
thread_local std::unique_ptr<TDataSet> t_sharedQuery;
thread_local std::unique_ptr<TCommand> t_sharedCommand;

// Not thread_local: one nesting depth and one outer-transaction flag serve every thread, and they
// pair with the default connection.
int g_transDepth = 0;
bool g_outerTransaction = false;

// Created on first use in each thread and reused by every runScalar call on that thread until
// ReleaseSharedStatements drops it.
TDataSet &sharedQuery()
{
    if (!t_sharedQuery) {
        t_sharedQuery = std::make_unique<TDataSet>();
        t_sharedQuery->setObjectName(QStringLiteral("qeSelectValue"));
    }
    return *t_sharedQuery;
}

TCommand &sharedCommand()
{
    if (!t_sharedCommand)
        t_sharedCommand = std::make_unique<TCommand>();
    return *t_sharedCommand;
}

// Splits on ';', trims each item and drops blank ones: "A; B;;C " gives [A, B, C].
QStringList fieldList(const QString &fields)
{
    QStringList out;
    for (const QString &f : fields.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!f.trimmed().isEmpty())
            out.append(f.trimmed());
    return out;
}

// Placeholder names already present in a WHERE text, lowercased. They seed the set given to
// AsciiParamName, so generated names are checked against names the caller's text already uses.
QSet<QString> usedNames(const QString &sql)
{
    QSet<QString> used;
    for (const QString &n : ScanPlaceholders(sql).names)
        used.insert(n.toLower());
    return used;
}

// The values that line up with the fields that take one: either one value per field
// (a computed field's position is skipped) or one per value-taking field.
QVariantList alignValues(const QStringList &items, const QVariantList &values, const QString &table)
{
    int takers = 0;
    for (const QString &f : items)
        if (!f.contains(QLatin1Char('=')))
            ++takers;
    QVariantList out;
    if (values.size() == items.size()) {
        for (int i = 0; i < items.size(); ++i)
            if (!items.at(i).contains(QLatin1Char('=')))
                out.append(values.at(i));
    } else if (values.size() == takers) {
        out = values;
    } else {
        throw EBrenvo(QStringLiteral("O número de valores (%1) não corresponde aos campos (%2) da gravação em %3.")
                          .arg(values.size()).arg(items.size()).arg(table));
    }
    return out;
}

// Closing first discards whatever the shared query held from the previous call on this thread.
QVariant runScalar(TConnection *connection, const QString &sql, const QVariantList &params)
{
    TDataSet &q = sharedQuery();
    q.close();
    q.setConnection(connection);
    q.setSQL(sql);
    q.setParamValues(params);
    try {
        q.open();
    } catch (const EBrenvo &e) {
        DumpFailedStatement(e.message(), sql);
        throw;
    }
    // The row count of the result set, not of a write, becomes the thread's RowsAffected.
    RowsAffected(q.recordCount());
    q.first();
    const QVariantList row = q.rowValues();
    q.close();
    // A one-column row yields the bare value; several columns come back as a QVariantList of the
    // row.
    if (row.size() == 1)
        return row.first();
    return QVariant(row);
}

} // namespace

// Any n of -1 or more is stored; a smaller n, such as -2, only reads the stored count.
int RowsAffected(int n)
{
    if (n >= -1)
        t_rowsAffected = n;
    return t_rowsAffected;
}

QString BuildSelect(const QString &fields, const QString &table, const QString &where, const QString &orderBy)
{
    QString s = QStringLiteral("SELECT ") + fields + QStringLiteral(" FROM ") + table;
    if (!where.isEmpty())
        s += QStringLiteral(" WHERE ") + where;
    if (!orderBy.isEmpty())
        s += QStringLiteral(" ORDER BY ") + orderBy;
    return s;
}

// Semicolons in fields and orderBy become commas. With an empty table only the SELECT line is
// produced, as SelectExpression uses for "SELECT 1+1".
QString BuildSelectValueText(const QString &table, const QString &keyFields, const QString &orderBy,
                             const QString &where, const QString &fields)
{
    QStringList lines;
    lines << QStringLiteral("SELECT ") + QString(fields).replace(QLatin1Char(';'), QLatin1Char(','));
    if (!table.isEmpty()) {
        lines << QStringLiteral("FROM ") + table;
        const QStringList keys = fieldList(keyFields);
        if (!keys.isEmpty() || !where.isEmpty()) {
            lines << QStringLiteral("WHERE");
            QString condition = where;
            QString trimmed = condition;
            while (!trimmed.isEmpty() && trimmed.back().isSpace())
                trimmed.chop(1);
            // The test is case-sensitive. When where ends with "AND", it goes on its own line
            // ahead of the key conditions and is not wrapped: where "Ativo = 1 AND" with key ID
            // gives lines WHERE / Ativo = 1 AND / (ID = :name). Otherwise where is appended after
            // the keys in parentheses.
            if (trimmed.endsWith(QLatin1String("AND"))) {
                lines << condition;
                condition.clear();
            }
            QSet<QString> used = usedNames(where);
            QStringList parts;
            for (const QString &k : keys)
                parts << QStringLiteral("(") + k + QStringLiteral(" = :") + AsciiParamName(k, used) + QStringLiteral(")");
            // With no keys this adds an empty line, and the WHERE text follows alone.
            lines << parts.join(QStringLiteral(" AND "));
            if (!condition.isEmpty()) {
                if (!keys.isEmpty())
                    lines << QStringLiteral(" AND ");
                lines << QStringLiteral("(") + condition + QStringLiteral(")");
            }
        }
        if (!orderBy.isEmpty())
            lines << QStringLiteral("ORDER BY ") + QString(orderBy).replace(QLatin1Char(';'), QLatin1Char(','));
    }
    return lines.join(QLatin1Char('\n'));
}

QVariant SelectValue(TConnection *connection, const QString &table, const QString &keyFields, const QString &orderBy,
                     const QString &where, const QString &fields, const QVariantList &params)
{
    // A non-empty table with neither keyFields nor fields is taken as a whole SQL text. In that
    // case orderBy and where are not used.
    const bool build = table.isEmpty() || !keyFields.isEmpty() || !fields.isEmpty();
    const QString sql = build ? BuildSelectValueText(table, keyFields, orderBy, where, fields) : table;
    return runScalar(connection, sql, params);
}

// An empty fields argument sends table down the raw-SQL path described above, so where and orderBy
// are dropped.
QVariant SelectValue(const QString &table, const QString &fields, const QString &where, const QString &orderBy)
{
    return SelectValue(DefaultConnection(), table, QString(), orderBy, where, fields, QVariantList());
}

QVariant SelectValue(const QString &sqlText)
{
    return SelectValue(DefaultConnection(), sqlText, QString(), QString(), QString(), QString(), QVariantList());
}

QVariant SelectExpression(const QString &fields)
{
    return SelectValue(DefaultConnection(), QString(), QString(), QString(), QString(), fields, QVariantList());
}

QVariant QueryValue(const QString &sql) { return runScalar(DefaultConnection(), sql, QVariantList()); }

QVariant QueryValues(const QString &sql, const QVariantList &params)
{
    return runScalar(DefaultConnection(), sql, params);
}

QVariant QueryValues(TConnection *connection, const QString &sql, const QVariantList &params)
{
    return runScalar(connection, sql, params);
}

// Selects the constant 1. The result is true when that value converts to a number above zero.
bool RecordExists(const QString &table, const QString &where, const QVariantList &params)
{
    return DbToDouble(SelectValue(DefaultConnection(), table, QString(), QString(), where, QStringLiteral("1"), params)) > 0;
}

bool RecordExistsByKey(TConnection *connection, const QString &table, const QString &keyFields,
                       const QVariantList &keyValues, const QString &where)
{
    return DbToDouble(SelectValue(connection, table, keyFields, QString(), where, QStringLiteral("1"), keyValues)) > 0;
}

bool RecordExistsByKey(const QString &table, const QString &keyFields, const QVariantList &keyValues, const QString &where)
{
    return RecordExistsByKey(DefaultConnection(), table, keyFields, keyValues, where);
}

// Uses its own TCommand, not the shared one, so the statement is not kept prepared. The row count
// is stored before the check. expectedRows 0 or less skips the check; otherwise any other count
// raises EWriteConflict with "Registro não encontrado.".
int ExecSQL(TConnection *connection, const QString &sql, const QVariantList &params, int expectedRows, bool dumpOnError)
{
    TCommand cmd(connection);
    cmd.setSQL(sql);
    cmd.setParamValues(params);
    int n = 0;
    try {
        n = cmd.execute();
    } catch (const EBrenvo &e) {
        if (dumpOnError)
            DumpFailedStatement(e.message(), sql);
        throw;
    }
    RowsAffected(n);
    if (expectedRows > 0 && n != expectedRows)
        WriteConflict(QStringLiteral("Registro não encontrado."));
    return n;
}

int ExecSQL(TConnection *connection, const QString &sql, int expectedRows, bool dumpOnError)
{
    return ExecSQL(connection, sql, QVariantList(), expectedRows, dumpOnError);
}

int ExecSQL(const QString &sql) { return ExecSQL(DefaultConnection(), sql, QVariantList(), 0, true); }

// The thread's shared command is reused on every call. A failure is always dumped, and the count
// is returned as stored by RowsAffected.
int ExecCommand(TConnection *connection, const QString &sql, const QVariantList &params)
{
    TCommand &cmd = sharedCommand();
    cmd.setConnection(connection);
    cmd.setSQL(sql);   // an unchanged text keeps the prepared statement
    cmd.setParamValues(params);
    int n = 0;
    try {
        n = cmd.execute();
    } catch (const EBrenvo &e) {
        DumpFailedStatement(e.message(), sql);
        throw;
    }
    return RowsAffected(n);
}

int ExecCommand(const QString &sql, const QVariantList &params) { return ExecCommand(DefaultConnection(), sql, params); }

// Plain fields become "f = :name" and '=' items are copied verbatim. Key parameter names are built
// from "K" + key, so a column that is both a set field and a key gets two distinct names. A single
// key is written without parentheses, several keys each in parentheses. Example: keys "ID", fields
// "Nome;Edicao = CURRENT_TIMESTAMP", values [n], keyValues [id] gives "UPDATE T SET Nome = :…,
// Edicao = CURRENT_TIMESTAMP WHERE ID = :…" with params [n, id].
TSqlStatement BuildUpdateRecord(const QString &table, const QString &keyFields, const QVariantList &keyValues,
                                const QString &where, const QString &fields, const QVariantList &values)
{
    TSqlStatement st;
    const QStringList items = fieldList(fields);
    const QStringList keys = fieldList(keyFields);
    QSet<QString> used = usedNames(where);
    QStringList sets;
    for (const QString &f : items) {
        if (f.contains(QLatin1Char('=')))
            sets << f;
        else
            sets << f + QStringLiteral(" = :") + AsciiParamName(f, used);
    }
    st.sql = QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "));
    if (!keys.isEmpty() || !where.isEmpty()) {
        st.sql += QStringLiteral(" WHERE ");
        if (keys.size() > 1) {
            QStringList parts;
            for (const QString &k : keys) {
                if (k.contains(QLatin1Char('=')))
                    parts << k;
                else
                    parts << QStringLiteral("(") + k + QStringLiteral(" = :") + AsciiParamName(QStringLiteral("K") + k, used)
                                 + QStringLiteral(") ");
            }
            st.sql += parts.join(QStringLiteral(" AND "));
        } else if (keys.size() == 1) {
            const QString &k = keys.first();
            st.sql += k.contains(QLatin1Char('=')) ? k : k + QStringLiteral(" = :") + AsciiParamName(QStringLiteral("K") + k, used);
        }
        if (!where.isEmpty()) {
            if (!keys.isEmpty())
                st.sql += QStringLiteral(" AND ");
            st.sql += QStringLiteral("(") + where + QStringLiteral(")");
        }
    }
    // Parameters follow the placeholder order: the set values first, then the key values, each
    // with computed items removed by alignValues.
    st.params = alignValues(items, values, table) + alignValues(keys, keyValues, table);
    return st;
}

// Counts must match exactly; unlike the update builder, no computed-field skipping is done. The
// names share one fresh set, so the generated names are checked against one another.
TSqlStatement BuildInsertRecord(const QString &table, const QString &fields, const QVariantList &values)
{
    const QStringList items = fieldList(fields);
    if (items.size() != values.size())
        throw EBrenvo(QStringLiteral("O número de valores (%1) não corresponde aos campos (%2) da gravação em %3.")
                          .arg(values.size()).arg(items.size()).arg(table));
    QSet<QString> used;
    QStringList names;
    for (const QString &f : items)
        names << AsciiParamName(f, used);
    TSqlStatement st;
    st.sql = QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + items.join(QLatin1Char(','))
             + QStringLiteral(") VALUES (:") + names.join(QStringLiteral(", :")) + QStringLiteral(")");
    st.params = values;
    return st;
}

// Mode 1 inserts keys followed by fields. Any other mode updates the fields WHERE each key
// matches, with params ordered values then keys to match the text. Both lists must match their
// value counts exactly.
TSqlStatement BuildSaveRecord(int mode, const QString &table, const QString &keyFields, const QVariantList &keyValues,
                              const QString &fields, const QVariantList &values)
{
    const QStringList keys = fieldList(keyFields);
    const QStringList items = fieldList(fields);
    if (keys.size() != keyValues.size() || items.size() != values.size())
        throw EBrenvo(QStringLiteral("O número de valores não corresponde aos campos da gravação em %1.").arg(table));
    TSqlStatement st;
    QSet<QString> used;
    QStringList lines;
    if (mode == 1) {
        QStringList names;
        for (const QString &f : keys + items)
            names << QLatin1Char(':') + AsciiParamName(f, used);
        lines << QStringLiteral("INSERT INTO ") + table << QStringLiteral("(") << (keys + items).join(QLatin1Char(','))
              << QStringLiteral(")") << QStringLiteral("VALUES") << QStringLiteral("(") << names.join(QLatin1Char(','))
              << QStringLiteral(")");
        st.params = keyValues + values;
    } else {
        QStringList sets, conds;
        for (const QString &f : items)
            sets << f + QStringLiteral(" = :") + AsciiParamName(f, used);
        for (const QString &k : keys)
            conds << QStringLiteral("(") + k + QStringLiteral(" = :") + AsciiParamName(k, used) + QStringLiteral(")");
        lines << QStringLiteral("UPDATE ") + table + QStringLiteral(" SET") << sets.join(QStringLiteral(", "))
              << QStringLiteral("WHERE") << conds.join(QStringLiteral(" AND "));
        st.params = values + keyValues;
    }
    st.sql = lines.join(QLatin1Char('\n'));
    return st;
}

int UpdateRecord(TConnection *connection, const QString &table, const QString &keyFields, const QVariantList &keyValues,
                 const QString &where, const QString &fields, const QVariantList &values)
{
    const TSqlStatement st = BuildUpdateRecord(table, keyFields, keyValues, where, fields, values);
    return ExecCommand(connection, st.sql, st.params);
}

int UpdateRecord(const QString &table, const QString &keyFields, const QVariantList &keyValues, const QString &where,
                 const QString &fields, const QVariantList &values)
{
    return UpdateRecord(DefaultConnection(), table, keyFields, keyValues, where, fields, values);
}

int InsertRecord(TConnection *connection, const QString &table, const QString &fields, const QVariantList &values)
{
    const TSqlStatement st = BuildInsertRecord(table, fields, values);
    return ExecCommand(connection, st.sql, st.params);
}

int InsertRecord(const QString &table, const QString &fields, const QVariantList &values)
{
    return InsertRecord(DefaultConnection(), table, fields, values);
}

// A mode other than 1 or 2 is resolved by a key lookup: an existing row gives 2 (update), none
// gives 1 (insert). The returned mode is the one used. The rows affected are not compared with
// anything.
int SaveRecord(TConnection *connection, int mode, const QString &table, const QString &keyFields,
               const QVariantList &keyValues, const QString &fields, const QVariantList &values)
{
    if (mode != 1 && mode != 2)
        mode = RecordExistsByKey(connection, table, keyFields, keyValues) ? 2 : 1;
    const TSqlStatement st = BuildSaveRecord(mode, table, keyFields, keyValues, fields, values);
    ExecCommand(connection, st.sql, st.params);
    return mode;
}

int SaveRecord(int mode, const QString &table, const QString &keyFields, const QVariantList &keyValues,
               const QString &fields, const QVariantList &values)
{
    return SaveRecord(DefaultConnection(), mode, table, keyFields, keyValues, fields, values);
}

// An empty reason is replaced by a generic text. Lines are separated with CRLF, and the reason is
// marked with a leading "*".
QString WriteConflictText(const QString &reason)
{
    const QString r = reason.isEmpty() ? QStringLiteral("O servidor de banco de dados não informou o sucesso da operação requisitada.")
                                       : reason;
    return QStringLiteral("Desculpe, no momento é impossível gravar:\r\n\r\n*") + r
           + QStringLiteral("\r\n\r\nIsso ocorre quando os dados de referência são modificados por outra instância do sistema.\r\n"
                            "Por favor, cancele a presente inclusão/edição e tente de novo.");
}

void WriteConflict(const QString &reason) { throw EWriteConflict(WriteConflictText(reason)); }

// Null is ignored. Each call adds one to OpenCount, even when the dataset is already active.
// Lookups are opened first, and only when the dataset itself is being opened. On a failure the
// message is prefixed with owner.object (or the object name alone), so a failing lookup reports
// the chain of names.
void OpenDataSet(TDataSet *ds)
{
    if (!ds)
        return;
    try {
        if (!ds->active()) {
            BindDataSetConnection(ds);
            for (TDataSet *lookup : std::as_const(ds->lookupDataSets))
                OpenDataSet(lookup);
            // A table-type dataset's text is written to the diagnostic file only for an SA user in
            // debug mode.
            if (AppState.User.SA && AppState.Debug && ds->commandType() == TDataSet::ctTable)
                WriteDiagnosticFile(ds->sql(), true);
            try {
                ds->open();
            } catch (const EBrenvo &e) {
                if (ds->commandType() == TDataSet::ctQuery)
                    DumpFailedStatement(e.message(), ds->sql());
                throw;
            }
        }
        ++ds->OpenCount;
    } catch (const EBrenvo &e) {
        const QString prefix = ds->ownerName.isEmpty() ? ds->objectName() : ds->ownerName + QLatin1Char('.') + ds->objectName();
        throw EBrenvo(prefix + QStringLiteral(":\n") + e.message());
    }
}

// Undoes one OpenDataSet. The dataset and its lookups, in reverse order, close only when the count
// reaches zero. A count already at zero still closes the dataset.
void CloseDataSet(TDataSet *ds)
{
    if (!ds)
        return;
    try {
        if (ds->OpenCount > 0)
            --ds->OpenCount;
        if (ds->OpenCount > 0)
            return;
        for (auto it = ds->lookupDataSets.crbegin(); it != ds->lookupDataSets.crend(); ++it)
            CloseDataSet(*it);
        ds->close();
    } catch (const EBrenvo &e) {
        throw EBrenvo(ds->objectName() + QStringLiteral(":\n") + e.message());
    }
}

void OpenDataSets(const QList<TDataSet *> &list)
{
    for (TDataSet *ds : list)
        OpenDataSet(ds);
}

void CloseDataSets(const QList<TDataSet *> &list)
{
    for (TDataSet *ds : list)
        CloseDataSet(ds);
}

// Runs the server clock check and waits out any running request, then refuses with a user error
// while the default connection is inside a transaction.
void BeginWriteCheck()
{
    ServerClockCheck();
    WaitForConnection();
    TConnection *c = DefaultConnection();
    if (c && c->inTransaction())
        RaiseUserError(QStringLiteral("há uma gravação de dados pendente."));
}

// At depth 0 (or below, which is reset) it records whether a transaction was already open. If one
// was, no Begin/Commit/Rollback of this family touches it, and only the depth changes. Without a
// connection it throws before changing the depth.
void BeginNestedTrans()
{
    TConnection *c = DefaultConnection();
    if (!c)
        throw EBrenvo(QStringLiteral("Não há conexão com o banco de dados."));
    if (g_transDepth <= 0) {
        g_transDepth = 0;
        g_outerTransaction = c->inTransaction();
    }
    if (g_transDepth == 0 && !g_outerTransaction)
        c->beginTrans();
    ++g_transDepth;
}

// Only the call that brings the depth from 1 to 0 commits. Begin, Begin, Commit, Commit opens one
// transaction and commits it at the second Commit.
void CommitNestedTrans()
{
    if (g_transDepth == 1 && !g_outerTransaction)
        if (TConnection *c = DefaultConnection())
            c->commitTrans();
    --g_transDepth;
}

// An inner rollback (depth above 1) only lowers the depth. The outermost Commit or Rollback
// decides what happens to the whole transaction.
void RollbackNestedTrans()
{
    if (g_transDepth == 1 && !g_outerTransaction)
        if (TConnection *c = DefaultConnection())
            c->rollbackTrans();
    --g_transDepth;
}

int NestedTransDepth() { return g_transDepth; }

// Returns at once when nothing is executing. Otherwise it polls every 10 ms with the wait display
// shown, and hides the display on both normal exit and exception.
void WaitForConnection()
{
    TConnection *c = DefaultConnection();
    if (!c || !c->executing())
        return;
    BeginWait();
    try {
        while (c->executing()) {
            ShowWait(QStringLiteral("conexão.avi"), QStringLiteral("Aguardando o banco de dados"),
                     QStringLiteral("Por favor, aguarde a conclusão das requisições..."));
            QThread::msleep(10);
        }
    } catch (...) {
        HideWait();
        throw;
    }
    HideWait();
}

// Resets only the calling thread's shared query and command. Each is recreated on its next use.
void ReleaseSharedStatements()
{
    t_sharedQuery.reset();
    t_sharedCommand.reset();
}

namespace {
// Registers the release function under "statements.shared" during static initialisation.
[[maybe_unused]] const bool g_registered = RegisterCache("statements.shared", ReleaseSharedStatements);
} // namespace
