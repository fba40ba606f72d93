/*
 * Keeps a fixed table of numbered slots, each holding one prepared dataset or command, and hands
 * out slot indexes as handles. allocate fills the lowest free slot from the SQL text,
 * OpenRecursive runs a slot by its kind, and CloseRecursive empties it; a slot stays taken until
 * it is closed or the whole cache is released. OpenQuery is the one-shot path, while
 * OpenPersistent keeps a handle across calls and marks its slot persistent, so the registered
 * cache release may drop it and the next call prepares it again.
 */
#include "core/db/querycache.h"

#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/diagdump.h"
#include "core/db/statements.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <array>
#include <memory>

namespace {

struct Slot {
    int kind = 0;
    bool persistent = false;   // held by a TPersistentQuery, which prepares it again when it is gone
    std::unique_ptr<TDataSet> query;
    std::unique_ptr<TCommand> command;
};

// Index 0 is never used, so handles 1 to RecursiveSlots map straight to entries; kind 0 marks a
// free slot.
std::array<Slot, RecursiveSlots + 1> &slotTable()
{
    static std::array<Slot, RecursiveSlots + 1> s;
    return s;
}

const QString kIndexMessage = QStringLiteral("Índice de consulta recursiva não encontrado.");
const QString kIndexMessageQuery = QStringLiteral("Índice de consulta de recursiva não encontrado.");

void dumpAllAndRaise()
{
    // This runs only when every slot is taken, so each slot adds its query or command text to the
    // diagnostic file before the error.
    QString text;
    for (int i = 1; i <= RecursiveSlots; ++i)
        if (slotTable()[i].query)
            text += QStringLiteral(" \r\nCONSULTA:\r\n") + slotTable()[i].query->sql() + QStringLiteral("\r\n");
    for (int i = 1; i <= RecursiveSlots; ++i)
        if (slotTable()[i].command)
            text += QStringLiteral(" \r\nCONSULTA:\r\n") + slotTable()[i].command->sql() + QStringLiteral("\r\n");
    WriteDiagnosticFile(text, false);
    RaiseUserError(QStringLiteral("o limite de consultas recursivas foi alcançado."));
}

int allocate(TConnection *connection, const QString &sql)
{
    if (sql.isEmpty())
        throw EBrenvo(QStringLiteral("Consulta recursiva sem instrução SQL."));
    int handle = 0;
    for (int i = 1; i <= RecursiveSlots; ++i)
        if (slotTable()[i].kind == 0) {
            handle = i;
            break;
        }
    if (handle == 0)
        dumpAllAndRaise();
    Slot &s = slotTable()[handle];
    s.kind = RecursiveKindOf(sql);
    if (s.kind == 3) {
        s.command = std::make_unique<TCommand>(connection);
        s.command->setSQL(sql);
    } else {
        s.query = std::make_unique<TDataSet>(connection);
        s.query->setObjectName(QStringLiteral("qeRecursiva%1").arg(handle));
        s.query->setSQL(sql);
        // The Tag carries the handle, so the dataset alone is enough to find its slot.
        s.query->Tag = handle;
    }
    return handle;
}

} // namespace

int RecursiveKindOf(const QString &sql)
{
    // Text starting with SELECT is kind 1. Text that contains it later, such as "INSERT INTO t
    // SELECT ...", is kind 2, and anything else is a command, kind 3.
    if (sql.contains(QLatin1String("SELECT")))
        return sql.left(6).compare(QLatin1String("SELECT"), Qt::CaseInsensitive) == 0 ? 1 : 2;
    return 3;
}

TDataSet *OpenRecursive(TConnection *connection, int &handle, const QVariantList &params, const QString &sql)
{
    // The sql argument counts only when a slot is allocated; an existing handle keeps the text its
    // slot was prepared with.
    if (handle < 1)
        handle = allocate(connection, sql);
    if (handle > RecursiveSlots)
        throw EBrenvo(kIndexMessage);
    Slot &s = slotTable()[handle];
    // Cleared first so that a failing run leaves 0 rows.
    RowsAffected(0);
    QString text;
    try {
        switch (s.kind) {
        case 1:
            text = s.query->sql();
            // An empty list keeps the parameter values of the previous run.
            if (!params.isEmpty())
                s.query->setParamValues(params);
            if (s.query->active())
                s.query->requery();
            else
                s.query->open();
            RowsAffected(s.query->recordCount());
            return s.query.get();
        case 2:
            text = s.query->sql();
            if (!params.isEmpty())
                s.query->setParamValues(params);
            s.query->close();
            s.query->open();
            RowsAffected(s.query->recordCount());
            return s.query.get();
        case 3:
            text = s.command->sql();
            if (!params.isEmpty())
                s.command->setParamValues(params);
            RowsAffected(s.command->execute());
            return nullptr;
        default:
            return nullptr;   // a free slot reached through a stale handle
        }
    } catch (const EBrenvo &e) {
        DumpFailedStatement(e.message(), text);
        throw;
    }
}

TDataSet *OpenRecursive(int &handle, const QVariantList &params, const QString &sql)
{
    return OpenRecursive(DefaultConnection(), handle, params, sql);
}

TDataSet *OpenQuery(const QString &sql, const QVariantList &params)
{
    // -1 forces a fresh slot on every call.
    int handle = -1;
    try {
        TDataSet *ds = OpenRecursive(DefaultConnection(), handle, params, sql);
        if (!ds)
            CloseRecursive(handle);   // a command leaves no dataset to release it by
        return ds;
    } catch (...) {
        // The caller never receives the dataset: release the slot here.
        if (handle >= 1 && handle <= RecursiveSlots)
            CloseRecursive(handle);
        throw;
    }
}

void CloseRecursive(int handle)
{
    // Handles below 1 are ignored, and closing a free slot again only resets it once more, so
    // callers may close unconditionally.
    if (handle < 1)
        return;
    if (handle > RecursiveSlots)
        throw EBrenvo(kIndexMessage);
    Slot &s = slotTable()[handle];
    s.query.reset();
    s.command.reset();
    s.kind = 0;
    s.persistent = false;
}

TDataSet *RecursiveQuery(int handle)
{
    if (handle < 1)
        return nullptr;
    // Command slots and free slots have no dataset and raise.
    if (handle > RecursiveSlots || !slotTable()[handle].query)
        throw EBrenvo(kIndexMessageQuery);
    return slotTable()[handle].query.get();
}

QVariant RecursiveValues(int handle)
{
    TDataSet *ds = RecursiveQuery(handle);
    return ds ? ds->currentValues() : QVariant();
}

int RecursiveSlotKind(int handle)
{
    if (handle < 1 || handle > RecursiveSlots)
        return 0;
    return slotTable()[handle].kind;
}

int RecursiveSlotsInUse()
{
    int n = 0;
    for (int i = 1; i <= RecursiveSlots; ++i)
        if (slotTable()[i].kind != 0)
            ++n;
    return n;
}

void ReleaseRecursiveCache()
{
    // Closes every slot, including those held elsewhere. Their handles then point at free slots,
    // which OpenRecursive answers with nullptr.
    for (int i = 1; i <= RecursiveSlots; ++i)
        CloseRecursive(i);
}

namespace {
// The persistent statements are a cache: a persistent handle whose slot is gone prepares
// it again on demand. The other slots belong to whoever holds their handles and stay.
void releasePersistentSlots()
{
    for (int i = 1; i <= RecursiveSlots; ++i)
        if (slotTable()[i].persistent)
            CloseRecursive(i);
}
[[maybe_unused]] const bool g_registered = RegisterCache("querycache.persistent", releasePersistentSlots);
} // namespace

TDataSet *OpenPersistent(TPersistentQuery &q, const QString &sql, const QVariantList &params)
{
    TConnection *c = DefaultConnection();
    const quint64 serial = c ? c->serial() : 0;
    if (q.handle >= 1) {
        const Slot *s = q.handle <= RecursiveSlots ? &slotTable()[q.handle] : nullptr;
        const QString slotSql = !s ? QString() : s->query ? s->query->sql() : s->command ? s->command->sql() : QString();
        // The slot must still be taken and must hold the text this holder last ran; otherwise it
        // is left untouched.
        if (!s || s->kind == 0 || slotSql != q.sql) {
            q.handle = -1;   // released meanwhile, perhaps reused by someone else
        } else if (q.connectionSerial != serial || q.sql != sql) {
            CloseRecursive(q.handle);
            q.handle = -1;
        }
    }
    q.connectionSerial = serial;
    q.sql = sql;
    // The slot is marked as persistent however the run ends (it is allocated before it
    // runs).
    struct Mark {
        const TPersistentQuery &q;
        ~Mark()
        {
            if (q.handle >= 1 && q.handle <= RecursiveSlots)
                slotTable()[q.handle].persistent = true;
        }
    } mark{q};
    // An existing handle gets empty text, which OpenRecursive ignores. If allocation fails,
    // q.handle stays -1 and Mark marks nothing.
    return OpenRecursive(c, q.handle, params, q.handle < 1 ? sql : QString());
}
