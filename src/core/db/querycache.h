#pragma once
// The recursive-query cache: up to 255 live statements addressed by handles 1..255 (a
// handle below 1 means "no slot yet"; persistent handles start at -1). It lets a caller
// iterate one result while it runs other queries inside the loop, and lets hot
// statements be prepared once and re-run: a cached statement keeps its prepared text and
// only binds the new values.
//
// Kinds, decided when a slot is allocated from the text:
//   1  the text contains "SELECT" in capitals and begins with it (first six characters,
//      any case): a query, re-run on each open
//   2  the text contains "SELECT" in capitals elsewhere (a batch such as a declaration
//      followed by a select): a query, closed and run from the start on each open
//   3  anything else (including a text written wholly in lower case, such as
//      "select 1"): a command without a result; OpenRecursive returns nullptr
//
//   OpenRecursive(conn, handle, params, sql)  allocates a slot when handle < 1 (sql is
//        needed only then), runs it and returns its dataset (kinds 1, 2). Params bind by
//        position; an empty list keeps the previous values. The row-count register gets
//        the record count, or the affected rows of a command.
//   OpenQuery(sql, params)  a one-shot slot: iterate, then CloseRecursive(ds->Tag) in a
//        finally block (a command text releases its slot at once and gives nullptr).
//   CloseRecursive(handle)   releases a slot; below 1 does nothing; above 255 raises
//        "Índice de consulta recursiva não encontrado."
//   RecursiveQuery(handle)   the dataset of a slot (nullptr for handles below 1); raises
//        "Índice de consulta de recursiva não encontrado." for a free or command slot.
//   RecursiveValues(handle)  the current row: one value, or a QVariantList.
//   TPersistentQuery / OpenPersistent  a process-wide handle that follows the default
//        connection: when the default connection changes the slot is prepared again.
//
// Allocating the 256th slot writes a file listing every open statement and raises
// "Desculpe, o limite de consultas recursivas foi alcançado.". A failing statement is
// dumped for the administrator (diagdump.h) and re-raised. Main thread only.
#include <QString>
#include <QVariant>

class TConnection;
class TDataSet;

constexpr int RecursiveSlots = 255;

TDataSet *OpenRecursive(TConnection *connection, int &handle, const QVariantList &params,
                        const QString &sql = QString());
TDataSet *OpenRecursive(int &handle, const QVariantList &params, const QString &sql = QString());
TDataSet *OpenQuery(const QString &sql, const QVariantList &params = QVariantList());
void CloseRecursive(int handle);
TDataSet *RecursiveQuery(int handle);
QVariant RecursiveValues(int handle);

// Kind of a slot (0 free, 1..3), 0 for handles out of range; for diagnostics and tests.
int RecursiveSlotKind(int handle);
int RecursiveSlotsInUse();
// The kind a text would get.
int RecursiveKindOf(const QString &sql);
// Frees every slot (shutdown). ReleaseAllCaches frees only the slots of the persistent
// handles below (prepared again on demand); a slot opened through OpenRecursive stays
// with the holder of its handle.
void ReleaseRecursiveCache();

struct TPersistentQuery {
    int handle = -1;
    quint64 connectionSerial = 0;
    QString sql;
};
// Runs sql through a persistent slot on the default connection (kinds 1 and 2 give a
// dataset, kind 3 nullptr).
TDataSet *OpenPersistent(TPersistentQuery &q, const QString &sql, const QVariantList &params = QVariantList());
