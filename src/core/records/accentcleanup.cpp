/*
 * Rewrites accented text in allowlisted columns to its accent-free form. ParseAccentColumns reads
 * the allowlist. resolve matches each entry to the catalogue's spelling and refuses key or unique
 * columns. distinctValues loads each column's distinct non-null values. StripAccentsFromDatabase
 * reads every list first, checks the "distinct" columns for values that would collide, then
 * updates in one transaction on a private connection, reporting progress and committing only on
 * confirm; the same value lists feed both the collision check and the updates.
 */
#include "core/records/accentcleanup.h"

#include "core/db/sqltext.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/statements.h"
#include "core/util/errors.h"
#include "core/util/text.h"

#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Last line of the duplicate refusal and of any EBrenvo caught during the updates, telling the
// user that nothing was kept.
const QString kCancelled = QStringLiteral("Atualização dos acentos cancelada.");

// table and column hold the catalogue's spelling and are used when quoting SQL; label keeps the
// allowlist's "Table.Column" spelling for messages and is the key of the value lists.
struct Resolved {
    QString table;    // as the catalogue spells them
    QString column;
    QString label;    // as the allowlist does
    bool distinct = false;
};

// Columns of `table` under a unique index (the primary key included).
QStringList uniqueColumns(TConnection *conn, const QString &table)
{
    // Names are lower-cased for case-insensitive comparison; a column may be added twice, once
    // from the key and once from an index, and contains() tolerates that.
    QStringList out;
    const QSqlDatabase db = conn->database();
    const QSqlIndex pk = db.primaryIndex(table);
    for (int i = 0; i < pk.count(); ++i)
        out << pk.fieldName(i).toLower();
    QSqlQuery q(db);
    // PostgreSQL: the columns of every unique index of a table with this name in the current
    // schema. A failed query leaves only the key's columns.
    if (conn->dialect() == dbPostgreSQL) {
        q.prepare(QStringLiteral("SELECT a.attname FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid "
                                 "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                 "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = ANY(i.indkey) "
                                 "WHERE i.indisunique AND c.relname = ? AND n.nspname = current_schema()"));
        q.addBindValue(table);
        if (q.exec())
            while (q.next())
                out << q.value(0).toString().toLower();
    } else {
        QStringList indexes;
        if (q.exec(QStringLiteral("PRAGMA index_list(%1)").arg(QuoteSqlIdentifier(table))))
            while (q.next())
                if (q.value(2).toInt() == 1)
                    indexes << q.value(1).toString();
        for (const QString &ix : std::as_const(indexes))
            if (q.exec(QStringLiteral("PRAGMA index_info(%1)").arg(QuoteSqlIdentifier(ix))))
                while (q.next())
                    out << q.value(2).toString().toLower();
    }
    return out;
}

QList<Resolved> resolve(TConnection *conn, const QList<TAccentColumn> &columns)
{
    QHash<QString, QString> tables;
    for (const QString &t : conn->database().tables(QSql::Tables))
        tables.insert(t.toLower(), t);
    QList<Resolved> out;
    QHash<QString, QStringList> uniques;
    for (const TAccentColumn &c : columns) {
        // A table or column this database lacks is skipped, so one allowlist serves differing
        // schemas.
        const QString table = tables.value(c.table.toLower());
        if (table.isEmpty())
            continue;
        const QSqlRecord rec = conn->database().record(table);
        QString column;
        for (int i = 0; i < rec.count(); ++i)
            if (rec.fieldName(i).toLower() == c.column.toLower())
                column = rec.fieldName(i);
        if (column.isEmpty())
            continue;
        if (!uniques.contains(table))
            uniques.insert(table, uniqueColumns(conn, table));
        // One such column refuses the whole clean-up, before any value is read.
        if (uniques.value(table).contains(column.toLower()))
            RaiseUserError(QStringLiteral("a coluna %1.%2 é chave ou única e não pode ter a acentuação eliminada.")
                               .arg(c.table, c.column));
        out.append({table, column, c.table + QLatin1Char('.') + c.column, c.distinct});
    }
    return out;
}

QStringList distinctValues(TConnection *conn, const Resolved &r)
{
    TDataSet ds(conn);
    ds.setSQL(QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE %1 IS NOT NULL")
                  .arg(QuoteSqlIdentifier(r.column), QuoteSqlIdentifier(r.table)));
    ds.open();
    QStringList values;
    for (ds.first(); !ds.eof(); ds.next())
        values << DbToText(ds.value(0));
    ds.close();
    return values;
}

} // namespace

// Example: "Clientes.Nome distinct # name" loses its comment and yields {Clientes, Nome, true}. A
// second word other than exactly "distinct" gives false, and words beyond the second are ignored.
QList<TAccentColumn> ParseAccentColumns(const QString &text)
{
    QList<TAccentColumn> out;
    for (QString line : text.split(QLatin1Char('\n'))) {
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        // A first word without a dot, or one that starts with a dot, is skipped.
        const qsizetype dot = words.first().indexOf(QLatin1Char('.'));
        if (dot <= 0)
            continue;
        out.append({words.first().left(dot), words.first().mid(dot + 1),
                    words.size() > 1 && words.at(1) == QLatin1String("distinct")});
    }
    return out;
}

QList<TAccentColumn> AccentColumns()
{
    QFile f(QStringLiteral(":/schema/accents.list"));
    // A missing resource gives an empty list, and the clean-up then changes nothing.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return ParseAccentColumns(QString::fromUtf8(f.readAll()));
}

TAccentCleanupResult StripAccentsFromDatabase(const TAccentCleanupCallbacks &cb, const QList<TAccentColumn> &columns)
{
    if (!AppState.User.SA)
        RaiseUserError(QStringLiteral("somente um administrador pode eliminar a acentuação dos dados gravados."));
    TConnection *main = DefaultConnection();
    if (!main)
        RaiseUserError(QStringLiteral("não há conexão com o banco de dados."));
    // A separate connection keeps this transaction apart from the program's statements on the
    // default connection.
    TConnection conn(QStringLiteral("cnAcentuacao"));
    conn.setConnectionString(main->connectionString());
    conn.open();

    TAccentCleanupResult result;
    const QList<Resolved> list = resolve(&conn, columns);

    // Duplicates first: nothing starts when two values would become one.
    QStringList duplicates;
    QHash<QString, QStringList> valuesOf;
    for (const Resolved &r : list) {
        const QStringList values = distinctValues(&conn, r);
        valuesOf.insert(r.label, values);
        if (!r.distinct)
            continue;
        // Maps each stripped form to the first value that produced it: "José" is kept under
        // "Jose", and a later "Jose" finds it there and is reported together with it as a pair.
        QHash<QString, QString> seen;
        for (const QString &v : values) {
            const QString stripped = RemoveAccents(v);
            const auto it = seen.constFind(stripped);
            if (it != seen.constEnd() && it.value() != v)
                duplicates << QStringLiteral("  %1: \"%2\" e \"%3\"").arg(r.label, it.value(), v);
            else
                seen.insert(stripped, v);
        }
    }
    if (!duplicates.isEmpty()) {
        // With 13 pairs the message lists ten and ends "... e mais 3.".
        const int shown = int(qMin<qsizetype>(duplicates.size(), 10));
        RaiseUserError(QStringLiteral("a eliminação da acentuação tornaria iguais valores que hoje são diferentes:\n") +
                       duplicates.mid(0, shown).join(QLatin1Char('\n')) +
                       (duplicates.size() > shown ? QStringLiteral("\n  ... e mais %1.").arg(duplicates.size() - shown)
                                                  : QString()) +
                       QStringLiteral("\nCorrija esses registros antes.\n") + kCancelled);
    }

    conn.beginTrans();
    try {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const Resolved &r = list.at(i);
            const QStringList values = valuesOf.value(r.label);
            const QString text = QStringLiteral("Eliminando a acentuação da tabela '%1'.").arg(r.label.section(QLatin1Char('.'), 0, 0));
            // Each column starts with a report at position 0. A false answer rolls back and
            // reports zero changes, since none were kept.
            if (cb.progress && !cb.progress(text, 0, values.size(), i + 1, list.size())) {
                conn.rollbackTrans();
                result.outcome = TAccentCleanupOutcome::Cancelled;
                result.valuesChanged = result.rowsChanged = 0;
                return result;
            }
            const QString sql = QStringLiteral("UPDATE %1 SET %2 = :p1 WHERE %2 = :p2")
                                    .arg(QuoteSqlIdentifier(r.table), QuoteSqlIdentifier(r.column));
            for (qsizetype k = 0; k < values.size(); ++k) {
                const QString stripped = RemoveAccents(values.at(k));
                // rowsChanged adds the rows each UPDATE reports; valuesChanged counts one per
                // rewritten distinct value.
                if (stripped != values.at(k)) {
                    result.rowsChanged += ExecSQL(&conn, sql, QVariantList{stripped, values.at(k)}, 0, false);
                    ++result.valuesChanged;
                }
                // After that, a report every 50 values: k = 49 reports 50 and k = 99 reports 100,
                // so a long column can be cancelled midway.
                if (cb.progress && (k % 50 == 49) && !cb.progress(text, k + 1, values.size(), i + 1, list.size())) {
                    conn.rollbackTrans();
                    result.outcome = TAccentCleanupOutcome::Cancelled;
                    result.valuesChanged = result.rowsChanged = 0;
                    return result;
                }
            }
        }
        // Without a confirm callback the answer counts as no: the work is rolled back and the
        // outcome is Declined.
        if (cb.confirm && cb.confirm()) {
            conn.commitTrans();
            result.outcome = TAccentCleanupOutcome::Committed;
        } else {
            conn.rollbackTrans();
            result.outcome = TAccentCleanupOutcome::Declined;
        }
    } catch (const EBrenvo &e) {
        if (conn.inTransaction())
            conn.rollbackTrans();
        // Any EBrenvo from the updates or the commit rolls back a transaction still open and is
        // raised again with the cancelled note appended.
        throw EBrenvo(e.message() + QLatin1Char('\n') + kCancelled);
    }
    return result;
}
