#include "core/db/sequences.h"

#include "core/db/catalog.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/schema/schemadefinition.h"
#include "core/db/sqltext.h"
#include "core/db/statements.h"
#include "core/util/caches.h"
#include "core/util/connstr.h"
#include "core/util/errors.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

namespace {

constexpr qint64 kMaxInt = 2147483647;

// ---- names that reach SQL text ----------------------------------------------------

struct SeqTarget {
    QString table;      // spelling used in SQL text and in the reservation rows
    QString keyField;   // empty: no key-column test
};

[[noreturn]] void unknownTable(const QString &table)
{
    RaiseUserError(QStringLiteral("a tabela \"%1\" não existe no banco de dados.").arg(table));
}

[[noreturn]] void unknownField(const QString &table, const QString &field)
{
    RaiseUserError(QStringLiteral("o campo \"%1\" não existe na tabela \"%2\".").arg(field, table));
}

// The table (and key field) checked against the schema definition, or against the
// database's catalogue for a table the definition does not describe, and spelled as the
// schema spells them.
SeqTarget resolveTarget(const QString &tableIn, const QString &keyFieldIn)
{
    const QString table = tableIn.trimmed();
    const QString keyField = keyFieldIn.trimmed();
    if (table.isEmpty())
        RaiseUserError(QStringLiteral("a tabela da seqüência não foi informada."));
    SeqTarget out;
    const Schema::Definition &def = Schema::BuiltinDefinition();
    if (const Schema::Table *t = def.table(table)) {
        out.table = t->name;
        if (!keyField.isEmpty()) {
            const Schema::Column *c = t->column(keyField);
            if (!c || c->obsolete)
                unknownField(t->name, keyField);
            if (!c->type.isInteger())
                RaiseUserError(QStringLiteral("o campo \"%1\" da tabela \"%2\" não é numérico.").arg(c->name, t->name));
            out.keyField = c->name;
        }
        return out;
    }
    if (const Schema::View *v = def.view(table)) {
        out.table = v->name;
        if (!keyField.isEmpty()) {
            const QString key = Schema::FoldName(keyField);
            const Schema::ViewColumn *column = nullptr;
            for (const Schema::ViewColumn &vc : v->columns)
                if (Schema::FoldName(vc.name) == key)
                    column = &vc;
            if (!column)
                unknownField(v->name, keyField);
            const Schema::Table *base = def.table(v->baseTable);
            const Schema::Column *c = base ? base->column(column->base) : nullptr;
            if (c && !c->type.isInteger())
                RaiseUserError(QStringLiteral("o campo \"%1\" da tabela \"%2\" não é numérico.").arg(column->name, v->name));
            out.keyField = column->name;
        }
        return out;
    }
    // A table of another program of the suite: a plain name the database knows.
    if (!Schema::IsValidIdentifier(table) || !ObjectExists(table))
        unknownTable(table);
    out.table = table;
    if (!keyField.isEmpty()) {
        if (!Schema::IsValidIdentifier(keyField) || !FieldsExist(table, keyField))
            unknownField(table, keyField);
        out.keyField = keyField;
    }
    return out;
}

// ---- the reservation table ----------------------------------------------------------
// Counted writes go to the base table: a write through a SQLite view reports no rows.

bool reserve(const QString &table, qint64 n)
{
    const int rows = ExecSQL(DefaultConnection(),
                             QStringLiteral("INSERT INTO Seqüências (Tabela, Tipo, ID, DataDeEdição) VALUES (:t, 'S', :n, ")
                                 + SrvNow() + QStringLiteral(") ON CONFLICT (Tabela, Tipo, ID) DO NOTHING"),
                             QVariantList{table, n});
    return rows == 1;
}

QVariant scalar(const QString &sql, const QVariantList &params) { return QueryValues(DefaultConnection(), sql, params); }

// The smallest number in [from, high) that is neither reserved for the table nor used
// in the key column; -1 when there is none. It is either `from` itself or the number
// right after an occupied one, so one indexed query finds it.
qint64 firstFree(const SeqTarget &t, qint64 from, qint64 high)
{
    if (from >= high)
        return -1;
    QString sql = QStringLiteral(
        "SELECT MIN(x.c) FROM (\n"
        "  SELECT CAST(:f AS BIGINT) AS c\n"
        "  UNION ALL\n"
        "  SELECT ID + 1 FROM Seqüências WHERE (Tabela = :t) AND (Tipo = 'S') AND (ID >= CAST(:f AS BIGINT)) AND (ID < CAST(:h AS BIGINT))\n");
    if (!t.keyField.isEmpty())
        sql += QStringLiteral("  UNION ALL\n  SELECT %2 + 1 FROM %1 WHERE (%2 >= CAST(:f AS BIGINT)) AND (%2 < CAST(:h AS BIGINT))\n")
                   .arg(t.table, t.keyField);
    sql += QStringLiteral(
        ") x\n"
        "WHERE (x.c < CAST(:h AS BIGINT)) AND\n"
        "  NOT EXISTS (SELECT 1 FROM Seqüências sq WHERE (sq.Tabela = :t) AND (sq.Tipo = 'S') AND (sq.ID = x.c))");
    if (!t.keyField.isEmpty())
        sql += QStringLiteral(" AND\n  NOT EXISTS (SELECT 1 FROM %1 kt WHERE kt.%2 = x.c)").arg(t.table, t.keyField);
    const QVariant v = scalar(sql, QVariantList{from, t.table, high});
    return DbIsNull(v) ? -1 : DbToInt64(v);
}

bool keyUsed(const SeqTarget &t, qint64 n)
{
    if (t.keyField.isEmpty())
        return false;
    return !DbIsNull(scalar(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = CAST(:n AS BIGINT)").arg(t.table, t.keyField),
                            QVariantList{n}));
}

// ---- process-wide state --------------------------------------------------------------

QMutex g_rangeLock;
TNumberingRange g_range;

struct ReplicationCache {
    bool valid = false;
    quint64 connection = 0;
    TUnidade_Replicacao info;
};
ReplicationCache &replicationCache()
{
    static ReplicationCache c;
    return c;
}
[[maybe_unused]] const bool g_registered = RegisterCache("sequences.replication", [] { replicationCache() = ReplicationCache(); });

QString registryGuid(const QString &raw)
{
    const QString text = raw.trimmed();
    const QUuid u = QUuid::fromString(text);
    if (u.isNull()) {
        static const QRegularExpression nil(QStringLiteral("^\\{?0{8}-0{4}-0{4}-0{4}-0{12}\\}?$"));
        if (!nil.match(text).hasMatch())
            return QString();
    }
    return u.toString(QUuid::WithBraces).toUpper();
}

QString intervalMissingText() { return UserErrorText(QStringLiteral("dados de intervalo de numeração não encontrados.")); }

} // namespace

// ---- numbering range ------------------------------------------------------------------

TNumberingRange NumberingRange(int unit)
{
    // A negative unit is not a unit: it numbers like unit 0.
    const qint64 u = qMax(0, unit);
    TNumberingRange r;
    r.Low = (u < 2 ? 0 : u * 10000000) + 1;
    r.High = u * 10000000 + 9999999;
    return r;
}

TNumberingRange CurrentNumberingRange()
{
    QMutexLocker lock(&g_rangeLock);
    return g_range;
}

void SetCurrentNumberingRange(const TNumberingRange &range)
{
    QMutexLocker lock(&g_rangeLock);
    g_range = range;
}

qint64 WriterLowBound(qint64 low) { return low <= 9999 ? 10001 : low; }

// ---- sequences ---------------------------------------------------------------------------

QString SequenceExhaustedText(const QString &table)
{
    return QStringLiteral("Desculpe, a seqüência máxima para a tabela \"") + table
           + QStringLiteral(" foi alcançada, não é possível continuar.");
}

bool TryReserveSequence(const QString &table, qint64 n)
{
    return reserve(resolveTarget(table, QString()).table, n);
}

qint64 NextSequence(const QString &table, const QString &keyField, qint64 low, qint64 high)
{
    const SeqTarget t = resolveTarget(table, keyField);
    if (low < 1)
        low = 1;
    if (high < 1)
        high = kMaxInt;
    const QVariantList range{t.table, low, high};
    const QVariant maxReserved = scalar(
        QStringLiteral("SELECT MAX(ID) FROM Seqüências WHERE (Tabela = :t) AND (ID BETWEEN CAST(:lo AS BIGINT) AND CAST(:hi AS BIGINT))"),
        range);
    qint64 top = DbIsNull(maxReserved) ? 0 : DbToInt64(maxReserved);
    if (!t.keyField.isEmpty()) {
        const QVariant maxKey = scalar(QStringLiteral("SELECT MAX(%2) FROM %1 WHERE %2 BETWEEN CAST(:lo AS BIGINT) AND CAST(:hi AS BIGINT)")
                                           .arg(t.table, t.keyField),
                                       QVariantList{low, high});
        if (!DbIsNull(maxKey))
            top = qMax(top, DbToInt64(maxKey));
    }

    bool wrapped = false;
    qint64 n;
    if (top + 1 < low) {
        // Nothing of this range is reserved or used: the search starts at low, and this
        // counts as the one wrap (there is nothing of this range to clear).
        wrapped = true;
        n = low;
    } else {
        n = top + 1;
        // Above the highest key there is no room: numbers released or skipped above the
        // reservations' own high-water mark come before clearing anything.
        if (n >= high && !DbIsNull(maxReserved))
            n = firstFree(t, DbToInt64(maxReserved) + 1, high);
    }
    for (;;) {
        if (n < 0 || n >= high) {
            if (wrapped)
                throw EBrenvo(SequenceExhaustedText(t.table));
            // Only this range's reservations are cleared: the high-water marks of other
            // ranges (other units, other bounds) stay.
            ExecSQL(DefaultConnection(),
                    QStringLiteral("DELETE FROM Seqüências WHERE (Tabela = :t) AND (Tipo = 'S') AND "
                                   "(ID BETWEEN CAST(:lo AS BIGINT) AND CAST(:hi AS BIGINT))"),
                    range);
            wrapped = true;
            n = firstFree(t, low, high);
            continue;
        }
        if (reserve(t.table, n) && !keyUsed(t, n))
            return n;
        // Taken by another station in the meantime, or used in the key column (the
        // reservation stays): on to the next free number.
        n = firstFree(t, n + 1, high);
    }
}

void ReleaseSequence(const QString &table, qint64 n)
{
    const SeqTarget t = resolveTarget(table, QString());
    // One statement: the number goes only while another reservation of the table stays.
    ExecSQL(DefaultConnection(),
            QStringLiteral("DELETE FROM Seqüências WHERE (Tabela = :t) AND (Tipo = 'S') AND (ID = CAST(:n AS BIGINT)) AND "
                           "EXISTS (SELECT 1 FROM Seqüências o WHERE (o.Tabela = :t) AND (o.Tipo = 'S') AND "
                           "(o.ID <> CAST(:n AS BIGINT)))"),
            QVariantList{t.table, n});
}

// ---- replication ---------------------------------------------------------------------------

TUnidade_Replicacao ReplicationInfo(bool refresh)
{
    ReplicationCache &cache = replicationCache();
    TConnection *c = DefaultConnection();
    const quint64 serial = c ? c->serial() : 0;
    if (cache.valid && !refresh && cache.connection == serial)
        return cache.info;
    const QVariant v = scalar(QStringList{QStringLiteral("SELECT"), QStringLiteral("  P.ReplicacaoID, R.UnidadeID, R.Publicacao"),
                                          QStringLiteral("FROM"), QStringLiteral("  vwPublicacoes P JOIN"),
                                          QStringLiteral("  vwReplicacoes R ON P.ReplicacaoID = R.ReplicacaoID")}
                                  .join(QLatin1Char('\n')),
                              QVariantList());
    TUnidade_Replicacao info;
    if (RowsAffected() > 0) {
        const QVariantList row = v.toList();
        info.Replicada = true;
        info.ReplicacaoID = DbToText(row.value(0));
        info.Unidade = qint16(DbToInt(row.value(1)));
        info.Publicacao = qint16(DbToInt(row.value(2)));
        info.ReplicacaoGUID = registryGuid(info.ReplicacaoID);
    }
    cache.valid = true;
    cache.connection = serial;
    cache.info = info;
    return info;
}

void RequireNotReplicated(const QString &operationName)
{
    if (ReplicationInfo(false).Replicada)
        RaiseUserError(QStringLiteral("a operação \"") + operationName
                       + QStringLiteral("\" é requerida em um banco de dados replicado."));
}

bool ParseNumberingInterval(const QString &parameters, const QString &key, TNumberingInterval &out)
{
    const QString text = ConnectionStringValue(parameters, key).trimmed();
    const qsizetype dots = text.indexOf(QLatin1String(".."));
    if (dots <= 0)
        return false;
    bool okLow = false, okHigh = false;
    const qint64 low = text.left(dots).trimmed().toLongLong(&okLow);
    const qint64 high = text.mid(dots + 2).trimmed().toLongLong(&okHigh);
    if (!okLow || !okHigh || low < 1 || high < 1 || low > high)
        return false;
    out.Low = low;
    out.High = high;
    return true;
}

void ReseedReplicatedTables()
{
    // Identity numbering of a replicated database is a server matter; a SQLite file is
    // never a replica.
    if (ServerDialect() != dbPostgreSQL)
        return;
    const TUnidade_Replicacao info = ReplicationInfo(false);
    if (!info.Replicada)
        return;
    TConnection *c = DefaultConnection();

    // 1. This unit's intervals.
    const QString parameters =
        DbToText(scalar(QStringLiteral("SELECT Parametros FROM vwReplicacoes WHERE ReplicacaoID = :p1"), {info.ReplicacaoID}));
    TNumberingInterval smallInt, integer;
    if (!ParseNumberingInterval(parameters, QStringLiteral("SmallInt"), smallInt)
        || !ParseNumberingInterval(parameters, QStringLiteral("Int"), integer))
        throw EBrenvo(intervalMissingText());

    // 2. The replication triggers (TR_R_...) are enabled. Names come from the catalogue
    //    and are written quoted, exactly as stored.
    {
        TDataSet triggers(c);
        triggers.setSQL(QStringLiteral(
            "SELECT c.relname, t.tgname FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
            "JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE NOT t.tgisinternal AND c.relkind = 'r' AND n.nspname = current_schema() "
            "AND lower(t.tgname) LIKE 'tr\\_r\\_%' ORDER BY c.relname, t.tgname"));
        triggers.open();
        QStringList statements;
        for (triggers.first(); !triggers.eof(); triggers.next())
            statements << QStringLiteral("ALTER TABLE %1 ENABLE TRIGGER %2")
                              .arg(QuoteSqlIdentifier(triggers.field(0).asString()),
                                   QuoteSqlIdentifier(triggers.field(1).asString()));
        triggers.close();
        for (const QString &s : std::as_const(statements))
            ExecSQL(c, s);
    }

    // 3. The identity key columns: the first column of a primary key that draws from a
    //    sequence, with the sequence's current value (0 when never used).
    struct IdentityKey {
        QString table, column, type;
        qint64 current = 0;
    };
    QList<IdentityKey> keys;
    {
        TDataSet ds(c);
        ds.setSQL(QStringLiteral(
            "SELECT c.relname, a.attname, format_type(a.atttypid, NULL), "
            "COALESCE(pg_sequence_last_value(CAST(pg_get_serial_sequence(quote_ident(c.relname), a.attname) AS regclass)), 0) "
            "FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid "
            "JOIN pg_namespace n ON n.oid = c.relnamespace "
            "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = i.indkey[0] "
            "WHERE i.indisprimary AND c.relkind = 'r' AND n.nspname = current_schema() "
            "AND pg_get_serial_sequence(quote_ident(c.relname), a.attname) IS NOT NULL "
            "ORDER BY c.relname"));
        ds.open();
        for (ds.first(); !ds.eof(); ds.next())
            keys.append({ds.field(0).asString(), ds.field(1).asString(), ds.field(2).asString(), ds.field(3).asLargeInt()});
        ds.close();
    }

    // 4. Every identity continues inside this unit's interval, above what is used there.
    for (const IdentityKey &k : std::as_const(keys)) {
        TNumberingInterval interval;
        const QString type = k.type.toLower();
        if (type == QLatin1String("integer") || type == QLatin1String("int"))
            interval = integer;
        else if (type == QLatin1String("smallint"))
            interval = smallInt;
        else
            throw EBrenvo(intervalMissingText() + QStringLiteral("\nTabela: ") + k.table + QStringLiteral("."));
        qint64 low = interval.Low;
        bool lowIsUsedKey = false;

        // A "-- Intervalo: a..b" line in the function of the table's TR_R_<table>_Intervalo
        // trigger raises the low bound of this table.
        const QString source = DbToText(scalar(
            QStringLiteral("SELECT p.prosrc FROM pg_trigger t JOIN pg_proc p ON p.oid = t.tgfoid "
                           "WHERE t.tgrelid = to_regclass(quote_ident(:rel)) AND NOT t.tgisinternal "
                           "AND lower(t.tgname) = lower('tr_r_' || :rel || '_intervalo')"),
            {k.table}));
        const QStringList lines = source.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        for (const QString &line : lines) {
            const QString trimmed = line.trimmed();
            if (!trimmed.startsWith(QLatin1String("-- Intervalo: ")))
                continue;
            const QString rest = trimmed.mid(14);
            const qsizetype dots = rest.indexOf(QLatin1String(".."));
            bool ok = false;
            const qint64 v = (dots > 0 ? rest.left(dots) : rest).trimmed().toLongLong(&ok);
            if (ok && v > low)
                low = v;
            break;
        }

        const QString quotedTable = QuoteSqlIdentifier(k.table);
        const QString quotedColumn = QuoteSqlIdentifier(k.column);
        const QVariant used = scalar(QStringLiteral("SELECT MAX(%2) FROM %1 WHERE %2 < CAST(:h AS BIGINT)").arg(quotedTable, quotedColumn),
                                     {interval.High});
        if (!DbIsNull(used) && DbToInt64(used) > low) {
            low = DbToInt64(used);
            lowIsUsedKey = true;
        }
        if (k.current >= low && k.current <= interval.High)
            continue;
        // The next key is low itself when it is free, or the one after the highest used.
        scalar(QStringLiteral("SELECT setval(CAST(pg_get_serial_sequence(quote_ident(:t), :c) AS regclass), CAST(:v AS BIGINT), %1)")
                   .arg(lowIsUsedKey ? QStringLiteral("true") : QStringLiteral("false")),
               {k.table, k.column, low});
    }
}
