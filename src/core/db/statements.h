#pragma once
// Statement operations on the default connection (or a given one). Every value is a
// bound parameter; field lists are names separated by ";", and value and key lists line
// up with them by position. Placeholders are ASCII: a column "Código" is bound as
// ":Codigo" (AsciiParamName), so the texts keep their layout:
//
//   SelectValue(conn, table, keyFields, orderBy, where, fields, params)
//        "SELECT f1,f2" LF "FROM table" LF "WHERE" LF [condition ending in AND LF]
//        "(k1 = :k1) AND (k2 = :k2)" LF [" AND " LF "(condition)"] LF "ORDER BY o1,o2".
//        One field gives its value, several a QVariantList of the first row; no row
//        gives NULL (invalid QVariant) values. Without table, keys and fields the table
//        argument is run as the finished text. Params bind by position (distinct
//        placeholders in order of first appearance).
//   SelectValue(table, fields, where, orderBy)   on the default connection
//   SelectExpression(fields)   "SELECT " + fields, for expressions without a table
//   SelectValue(sqlText) / QueryValue(sql) / QueryValues(sql, params)   finished texts
//   RecordExists(table, where[, params]), RecordExistsByKey(table, keys, values[, where])
//   BuildSelect(fields, table, where, orderBy)
//   ExecSQL(conn, sql[, QVariantList{...}], expectedRows, dumpOnError)   no result; the affected
//        count goes to RowsAffected; expectedRows > 0 and a different count raise
//        WriteConflict("Registro não encontrado.").
//   ExecCommand([conn,] sql, params)   a shared prepared command: repeating the same text
//        only binds new values.
//   UpdateRecord / InsertRecord / SaveRecord   build and run through ExecCommand:
//        "UPDATE T SET Nome = :Nome, Status = Status | 1 WHERE Código = :KCodigo"
//        (a field or key containing "=" is written as it is and takes no value; one key
//        is written bare, several are each "(k = :Kk) " joined by " AND ").
//        "INSERT INTO T (a,b) VALUES (:a, :b)"; SaveRecord mode 0 chooses by
//        RecordExistsByKey, 1 inserts, 2 updates.
//        Build* give the text and the values without running them.
//   RowsAffected(n = -2)   the row-count register (per thread): a SELECT stores its
//        record count, a statement its affected rows. Read it right after the statement.
//   WriteConflict(reason)  raises EWriteConflict with the standard message.
//   OpenDataSet / CloseDataSet (+ lists)   counted open and close of datasets.
//   BeginWriteCheck()      before a writer's own transaction: clock check, waits for the
//        connection, refuses to run inside an open transaction.
//   BeginNestedTrans / CommitNestedTrans / RollbackNestedTrans   one real transaction on
//        the default connection for the outermost level only (none when one was already
//        open before).
//   WaitForConnection()    waits, with the wait window, while the default connection is
//        executing.
// Failures of SelectValue, ExecCommand, ExecSQL (dumpOnError) and the cached queries are
// dumped for the administrator (diagdump.h) and re-raised as EBrenvo.
#include <QList>
#include <QString>
#include <QVariant>

#include "core/util/errors.h"

class TConnection;
class TDataSet;

int RowsAffected(int n = -2);

QString BuildSelect(const QString &fields, const QString &table, const QString &where = QString(),
                    const QString &orderBy = QString());
QString BuildSelectValueText(const QString &table, const QString &keyFields, const QString &orderBy,
                             const QString &where, const QString &fields);

QVariant SelectValue(TConnection *connection, const QString &table, const QString &keyFields, const QString &orderBy,
                     const QString &where, const QString &fields, const QVariantList &params);
QVariant SelectValue(const QString &table, const QString &fields, const QString &where,
                     const QString &orderBy = QString());
QVariant SelectValue(const QString &sqlText);
QVariant SelectExpression(const QString &fields);
QVariant QueryValue(const QString &sql);
QVariant QueryValues(const QString &sql, const QVariantList &params);
QVariant QueryValues(TConnection *connection, const QString &sql, const QVariantList &params);

bool RecordExists(const QString &table, const QString &where, const QVariantList &params = QVariantList());
bool RecordExistsByKey(const QString &table, const QString &keyFields, const QVariantList &keyValues,
                       const QString &where = QString());
bool RecordExistsByKey(TConnection *connection, const QString &table, const QString &keyFields,
                       const QVariantList &keyValues, const QString &where = QString());

int ExecSQL(const QString &sql);
int ExecSQL(TConnection *connection, const QString &sql, int expectedRows = 0, bool dumpOnError = true);
int ExecSQL(TConnection *connection, const QString &sql, const QVariantList &params, int expectedRows = 0,
            bool dumpOnError = true);

int ExecCommand(const QString &sql, const QVariantList &params = QVariantList());
int ExecCommand(TConnection *connection, const QString &sql, const QVariantList &params);

struct TSqlStatement {
    QString sql;
    QVariantList params;
};
TSqlStatement BuildUpdateRecord(const QString &table, const QString &keyFields, const QVariantList &keyValues,
                                const QString &where, const QString &fields, const QVariantList &values);
TSqlStatement BuildInsertRecord(const QString &table, const QString &fields, const QVariantList &values);
// mode 1 INSERT, 2 UPDATE.
TSqlStatement BuildSaveRecord(int mode, const QString &table, const QString &keyFields, const QVariantList &keyValues,
                              const QString &fields, const QVariantList &values);

int UpdateRecord(const QString &table, const QString &keyFields, const QVariantList &keyValues, const QString &where,
                 const QString &fields, const QVariantList &values);
int UpdateRecord(TConnection *connection, const QString &table, const QString &keyFields, const QVariantList &keyValues,
                 const QString &where, const QString &fields, const QVariantList &values);
int InsertRecord(const QString &table, const QString &fields, const QVariantList &values);
int InsertRecord(TConnection *connection, const QString &table, const QString &fields, const QVariantList &values);
// mode 0 decides by RecordExistsByKey; returns the mode used (1 insert, 2 update).
int SaveRecord(int mode, const QString &table, const QString &keyFields, const QVariantList &keyValues,
               const QString &fields, const QVariantList &values);
int SaveRecord(TConnection *connection, int mode, const QString &table, const QString &keyFields,
               const QVariantList &keyValues, const QString &fields, const QVariantList &values);

// The write conflict: an ordinary error with its own type for callers that tell it apart.
class EWriteConflict : public EBrenvo {
public:
    using EBrenvo::EBrenvo;
};
QString WriteConflictText(const QString &reason);
[[noreturn]] void WriteConflict(const QString &reason = QString());

void OpenDataSet(TDataSet *ds);
void CloseDataSet(TDataSet *ds);
void OpenDataSets(const QList<TDataSet *> &list);
void CloseDataSets(const QList<TDataSet *> &list);

void BeginWriteCheck();
void BeginNestedTrans();
void CommitNestedTrans();
void RollbackNestedTrans();
int NestedTransDepth();

void WaitForConnection();

// Frees the shared statement objects of the calling thread (shutdown).
void ReleaseSharedStatements();
