/*
 * Brings a live SQLite or PostgreSQL database in line with a validated schema Definition, inside
 * one transaction. SchemaSync::run reads the catalog into a DbStructure, then drops obsolete
 * views, creates or alters tables, opens the stamp store, rebuilds views, runs scripts and adds
 * PostgreSQL foreign keys, in that order, and commits, or rolls back when checkOnly is set. Impl
 * carries the shared state: the catalog snapshot, which each step refreshes after it changes an
 * object; the report of executed statements and failures; the savepoint counter; and the names
 * generated in this run. Each change goes through attempt(), so a failing statement rolls back
 * only its own step and goes into the report, while an SqlFailure raised outside attempt() undoes
 * the whole run and becomes an EBrenvo.
 */
#include "core/db/schema/schemasync.h"

#include "core/db/schema/schemasql.h"
#include "core/util/errors.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace Schema {

namespace {

// Format of the stamps kept in Computadores_Configs.ValorString. storeStamp writes with it and
// storedStamp parses with it, so a stored value can be compared as a QDateTime with the
// definition's stamp.
const char *const kStampFormat = "yyyy-MM-dd HH:mm:ss";
// Scratch table that a SQLite rebuild fills and then renames to the real table's name. One left
// over from an earlier run is dropped before it is created again.
const char *const kRebuildTable = "brenvo_sync_rebuild";

// Splits text into report lines of at most width characters. Each '\n' paragraph is filled word by
// word, and a word longer than width is cut into width-sized pieces. With width 5, "ab cdefghij"
// gives "ab", then "cdefg" and "hij": the pending line "ab" is flushed before the long word is
// cut, and the rest, "hij", starts the next line.
QStringList wrap(const QString &text, int width)
{
    QStringList out;
    for (const QString &para : text.split(QLatin1Char('\n'))) {
        QString line;
        for (QString word : para.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The pending line is emitted before the pieces of a long word, so words keep their
            // order.
            while (word.size() > width) {
                if (!line.isEmpty()) {
                    out << line;
                    line.clear();
                }
                out << word.left(width);
                word = word.mid(width);
            }
            if (line.isEmpty())
                line = word;
            else if (line.size() + 1 + word.size() <= width)
                line += QLatin1Char(' ') + word;
            else {
                out << line;
                line = word;
            }
        }
        // Each paragraph adds at least one line, and an empty paragraph adds an empty one. This
        // keeps blank lines between paragraphs.
        out << line;
    }
    // Trailing blank lines are removed, for example those from a message that ends in '\n'.
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// A declared type or default read from an SQLite catalog is written back only when it
// has one of the plain shapes the engine itself produces.
QString safeDeclaredType(const QString &declared)
{
    // Accepts a name made of letters, digits and spaces, optionally followed by one or two numbers
    // in parentheses, such as "VARCHAR(40)" or "NUMERIC(19, 4)". Anything else gives an empty
    // string, and the caller then writes the column with no type.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9 ]*(\\(\\s*\\d+\\s*(,\\s*\\d+\\s*)?\\))?$"));
    return re.match(declared.trimmed()).hasMatch() ? declared.trimmed() : QString();
}

// Keeps an SQLite catalog default only when it is a plain number, a single-quoted text with
// doubled quotes, this engine's now expression, CURRENT_TIMESTAMP or NULL. For example "-1.5" and
// "'a''b'" pass, but "(1+1)" gives an empty string, and the column is then rebuilt with no
// default.
QString safeDefault(Engine e, const QString &sql)
{
    static const QRegularExpression number(QStringLiteral("^[-+]?[0-9]+(\\.[0-9]+)?$"));
    static const QRegularExpression text(QStringLiteral("^'([^']|'')*'$"));
    const QString s = sql.trimmed();
    if (number.match(s).hasMatch() || text.match(s).hasMatch() || s == Sql::nowExpression(e)
        || s.compare(QLatin1String("CURRENT_TIMESTAMP"), Qt::CaseInsensitive) == 0
        || s.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
        return s;
    return QString();
}

} // namespace

// Empty when no failure was added. Otherwise the text is a heading followed by the lines
// addFailure wrote, in order.
QString SyncReport::text() const
{
    if (lines.isEmpty())
        return QString();
    return QStringLiteral("RELATÓRIO DE FALHAS DE SINCRONIZAÇÃO\n") + lines.join(QLatin1Char('\n'));
}

// For a section S and a name N the key is S\N\EXECUTE_DATE. Views and scripts share one key space
// within a section.
QString SchemaSync::stampKey(const QString &section, const QString &name)
{
    return section + QLatin1Char('\\') + name + QStringLiteral("\\EXECUTE_DATE");
}

// State of one synchronisation run. def, conn and options are references, so they must outlive the
// Impl. db is the catalog snapshot that every step consults; each step that changes an object
// calls refresh for it, so later steps see the change.
struct SchemaSync::Impl {
    const Definition &def;
    SchemaConnection &conn;
    const SyncOptions &options;
    Engine e;
    SyncReport report;
    DbStructure db;
    // Gives each attempt() a savepoint name of its own.
    int savepoints = 0;
    // Keys are FoldName of each name. A name stays reserved even when the statement that used it
    // failed.
    QSet<QString> namesInUse; // generated in this run, not yet in the catalog
    // Set by openStampStore. It is true only when Computadores_Configs is a table with the columns
    // the stamp queries use; without it, views are not rebuilt for a stamp and scripts do not run.
    bool stampStore = false;
    QString stampSection;

    // The engine is read from the connection once and steers every engine-specific branch.
    Impl(const Definition &d, SchemaConnection &c, const SyncOptions &o) : def(d), conn(c), options(o), e(c.engine()) {}

    void progress(int step, const QString &text)
    {
        if (options.progress)
            options.progress(step, text);
    }

    // Every statement run through here is logged in report.executed. The returned count is what
    // callers test as rows changed, in storeStamp and the sqlite_sequence updates.
    int exec(const QString &sql, const QVariantList &params = {})
    {
        const int n = conn.execute(sql, params);
        report.executed << sql;
        return n;
    }

    // Appends one block to the report: a separator of 80 dashes, the object name, then, when a
    // command is given, its lines between "COMANDO:" and "ERRO:", and finally the error wrapped at
    // 80 columns.
    void addFailure(const QString &object, const QString &command, const QString &error)
    {
        ++report.failures;
        report.lines << QString(80, QLatin1Char('-')) << object;
        if (!command.isEmpty())
            report.lines << QStringLiteral("COMANDO:") << command.split(QLatin1Char('\n')) << QString()
                         << QStringLiteral("ERRO:");
        report.lines << wrap(error, 80);
    }

    // Runs work under a savepoint; a statement that fails rolls the step back, goes into
    // the report, and the run goes on.
    template <typename Work>
    bool attempt(const QString &object, bool showCommand, Work work)
    {
        // The savepoints are numbered within the run: brenvo_sync_1, brenvo_sync_2, and so on.
        const QString sp = QStringLiteral("brenvo_sync_%1").arg(++savepoints);
        conn.execute(QStringLiteral("SAVEPOINT ") + sp);
        // Remembers how much of the log existed before the step. On failure, the step's statements
        // are erased from report.executed, so the log keeps only statements that stayed in effect.
        const qsizetype mark = report.executed.size();
        try {
            work();
            conn.execute(QStringLiteral("RELEASE SAVEPOINT ") + sp);
            return true;
        } catch (const SqlFailure &f) {
            // Errors while rolling back are ignored, so the failure that is reported is the
            // original one.
            try {
                conn.execute(QStringLiteral("ROLLBACK TO SAVEPOINT ") + sp);
                conn.execute(QStringLiteral("RELEASE SAVEPOINT ") + sp);
            } catch (const SqlFailure &) {
            }
            report.executed.erase(report.executed.begin() + mark, report.executed.end());
            // Table steps pass showCommand false and report only the message. Views, scripts,
            // relationships and trySelect also show the failing statement.
            addFailure(object, showCommand ? f.statement() : QString(), f.message());
            return false;
        }
    }

    // A query that may fail (a script's condition, a view of another program) without
    // spoiling the transaction.
    bool trySelect(const QString &object, const QString &sql, QList<QVariantList> &rows, const QVariantList &params = {})
    {
        // rows is written only on success. On failure, the caller's list keeps its earlier
        // contents and the query failure goes into the report.
        return attempt(object, true, [&] { rows = conn.select(sql, params); });
    }

    // Starts from base cut to 63 bytes. While that name is in the catalog or already generated in
    // this run, suffixes 2, 3, and so on are tried, chopping base until stem plus suffix fits 63
    // UTF-8 bytes. If X is taken, X2 is tried next, then X3. The chosen name is reserved at once.
    QString uniqueName(const QString &base)
    {
        QString name = Sql::limitName(base);
        for (int n = 2; db.nameTaken(name) || namesInUse.contains(FoldName(name)); ++n) {
            const QString suffix = QString::number(n);
            QString stem = base;
            while ((stem + suffix).toUtf8().size() > 63)
                stem.chop(1);
            name = stem + suffix;
        }
        namesInUse.insert(FoldName(name));
        return name;
    }

    // Reloads only the named object's entry in the snapshot.
    void refresh(const QString &name) { db.refresh(conn, name); }

    // PostgreSQL refuses to change or drop a column a view shows; the definition's own
    // views on the table are dropped first and created again by the view step.
    void dropViewsOn(const QString &table)
    {
        for (const View &v : def.views) {
            if (FoldName(v.baseTable) != FoldName(table))
                continue;
            // Only views the database really holds are dropped, and views of other programs on the
            // table are left alone.
            const DbObject *o = db.find(v.name);
            if (!o || !o->view)
                continue;
            const QString name = o->name;
            // After a drop, refresh records the view as gone, so syncViews sees it missing and
            // creates it again.
            if (attempt(v.name, true, [&] { exec(QStringLiteral("DROP VIEW ") + Sql::quoteName(name)); }))
                refresh(v.name);
        }
    }

    // ---------------------------------------------------------------- tables

    void syncTables()
    {
        // Obsolete tables go before the definition's tables. A name that is absent, or that is a
        // view in the database, is skipped.
        for (const Obsolete &o : def.obsoleteTables) {
            const DbObject *obj = db.find(o.name);
            if (!obj || obj->view)
                continue;
            dropViewsOn(o.name);
            // Looked up again, because dropViewsOn has refreshed the snapshot. The catalog's
            // spelling is quoted, as for any name read back from the database.
            const QString name = db.find(o.name)->name;
            if (attempt(o.name, false, [&] { exec(QStringLiteral("DROP TABLE ") + Sql::quoteName(name)); }))
                refresh(o.name);
        }
        for (const Table &t : def.tables) {
            // Progress step 4 is reported once per table, before its structure is checked.
            progress(4, QStringLiteral("Verificando a estrutura de ") + t.name);
            syncTable(t);
        }
    }

    // A missing table is created. A view with the table's name is reported and left untouched. An
    // existing table has its columns synchronised for its engine, then its obsolete columns
    // dropped. Indexes and the identity start are handled only if the table exists afterwards, so
    // a failed CREATE skips them.
    void syncTable(const Table &t)
    {
        const DbObject *o = db.find(t.name);
        if (!o) {
            createTable(t);
        } else if (o->view) {
            addFailure(t.name, QString(), QStringLiteral("Já existe uma visão com o nome da tabela."));
            return;
        } else {
            if (e == Engine::PostgreSQL)
                syncColumnsPostgres(t);
            else
                syncColumnsSqlite(t);
            syncObsoleteColumns(t);
        }
        if (!db.find(t.name))
            return;
        syncIndexes(t);
        syncIdentityStart(t);
    }

    void createTable(const Table &t)
    {
        // Constraint names are reserved through uniqueName. On SQLite the foreign keys are written
        // inside CREATE TABLE, so their names are needed here; on PostgreSQL syncRelationships
        // adds them later.
        const QString pkName = t.primaryKey ? uniqueName(Sql::primaryKeyName(t)) : QString();
        QStringList fkNames;
        if (e == Engine::SQLite)
            for (const ForeignKey &fk : t.foreignKeys)
                fkNames << uniqueName(Sql::foreignKeyName(t, fk));
        if (attempt(t.name, false, [&] { exec(Sql::createTable(e, t, pkName, fkNames)); }))
            refresh(t.name);
    }

    // True when the column belongs to the database's primary key, compared without case. This
    // keeps NOT NULL in place on key columns.
    bool isDbKeyColumn(const DbObject &o, const QString &column) const
    {
        const DbIndex *pk = o.primaryKey();
        return pk && pk->fields.contains(column, Qt::CaseInsensitive);
    }

    // The column's type for the incompatibility message. The catalog's declared type is used when
    // there is one; otherwise a name is built from the stored class, so a Text column of length 40
    // shows as VARCHAR(40).
    static QString typeText(const DbColumn &c)
    {
        if (!c.declaredType.isEmpty())
            return c.declaredType;
        switch (c.cls) {
        case StoredClass::Bool:
            return QStringLiteral("BOOLEAN");
        case StoredClass::Int16:
            return QStringLiteral("SMALLINT");
        case StoredClass::Int32:
            return QStringLiteral("INTEGER");
        case StoredClass::Int64:
            return QStringLiteral("BIGINT");
        case StoredClass::Real32:
            return QStringLiteral("REAL");
        case StoredClass::Real64:
            return QStringLiteral("DOUBLE PRECISION");
        case StoredClass::Decimal:
            return c.precision > 0 ? QStringLiteral("NUMERIC(%1, %2)").arg(c.precision).arg(c.scale) : QStringLiteral("NUMERIC");
        case StoredClass::Text:
            return QStringLiteral("VARCHAR(%1)").arg(c.length);
        case StoredClass::Memo:
            return QStringLiteral("TEXT");
        case StoredClass::DateTime:
            return QStringLiteral("TIMESTAMP");
        case StoredClass::Bytes:
            return QStringLiteral("BYTEA");
        case StoredClass::Other:
            break;
        }
        return QStringLiteral("desconhecido");
    }

    // Only reports the problem; the column keeps its type, and the later nullability, default and
    // identity steps still run for it.
    void reportIncompatible(const Table &t, const Column &c, const DbColumn &dc)
    {
        addFailure(t.name, QString(),
                   QStringLiteral("A coluna %1 tem o tipo %2, que não pode ser convertido para %3 sem risco de perda "
                                  "de dados; ela não foi alterada.")
                       .arg(c.name, typeText(dc), Sql::typeName(e, c.type)));
    }

    // Handles each column of the definition in order. It adds a missing column, widens the type,
    // sets or drops NOT NULL, adds a missing default, then makes the column an identity. Each
    // change is its own attempt, so one failing change does not stop the rest. dc is looked up
    // again after each change, because refresh may replace the snapshot entry.
    void syncColumnsPostgres(const Table &t)
    {
        for (const Column &c : t.columns) {
            if (c.obsolete)
                continue;
            const DbColumn *dc = db.find(t.name)->column(c.name);
            if (!dc) {
                // Added nullable; made NOT NULL below once its NULLs are filled.
                const QString sql = QStringLiteral("ALTER TABLE %1\nADD %2").arg(t.name, Sql::columnDefinition(e, c, false, true));
                // When the ADD fails, the column's remaining steps are skipped.
                if (!attempt(t.name, false, [&] { exec(sql); }))
                    continue;
                refresh(t.name);
                dc = db.find(t.name)->column(c.name);
                // Skips the rest if the refreshed catalog still does not show the column.
                if (!dc)
                    continue;
            }
            const TypeFit fit = CompareType(e, *dc, c.type);
            // Before widening, the definition's views on the table are dropped, since PostgreSQL
            // refuses to change the type of a column a view shows.
            if (fit == TypeFit::Widen) {
                dropViewsOn(t.name);
                const QString sql = QStringLiteral("ALTER TABLE %1\nALTER COLUMN %2 TYPE %3").arg(t.name, c.name, Sql::typeName(e, c.type));
                if (attempt(t.name, false, [&] { exec(sql); }))
                    refresh(t.name);
            } else if (fit == TypeFit::Incompatible) {
                reportIncompatible(t, c, *dc);
            }
            // Read again, because the type change above may have refreshed the entry.
            dc = db.find(t.name)->column(c.name);
            if (c.required && !dc->notNull) {
                const QString fill = Sql::fillValue(e, c);
                // fillValue is empty only for a bytes column without a default. Such a column is
                // reported and stays nullable.
                if (fill.isEmpty()) {
                    addFailure(t.name, QString(),
                               QStringLiteral("A coluna %1 não pode ser obrigatória: não há valor para preencher as linhas vazias.")
                                   .arg(c.name));
                } else if (attempt(t.name, false, [&] {
                               // Filling the NULLs and setting NOT NULL share one attempt. If SET
                               // NOT NULL fails, the UPDATE is rolled back with it.
                               exec(QStringLiteral("UPDATE %1 SET\n  %2 = %3\nWHERE %2 IS NULL").arg(t.name, c.name, fill));
                               exec(QStringLiteral("ALTER TABLE %1\nALTER COLUMN %2 SET NOT NULL").arg(t.name, c.name));
                           })) {
                    refresh(t.name);
                }
            } else if (!c.required && dc->notNull && !isDbKeyColumn(*db.find(t.name), c.name)) {
                if (attempt(t.name, false, [&] {
                        exec(QStringLiteral("ALTER TABLE %1\nALTER COLUMN %2 DROP NOT NULL").arg(t.name, c.name));
                    }))
                    refresh(t.name);
            }
            dc = db.find(t.name)->column(c.name);
            // A default is added only where the database has none, so an existing, different
            // default is left as it is. Identity columns are skipped.
            if (c.defaultValue.isSet() && !dc->hasDefault && !dc->identity) {
                if (attempt(t.name, false, [&] {
                        exec(QStringLiteral("ALTER TABLE %1\nALTER COLUMN %2 SET DEFAULT %3")
                                 .arg(t.name, c.name, Sql::literal(e, c.defaultValue)));
                    }))
                    refresh(t.name);
            }
            dc = db.find(t.name)->column(c.name);
            if (c.identity && !dc->identity) {
                // The identity starts past every existing key. With identityStart 1 and a largest
                // key of 41 it starts at 42; on an empty table maxKey is 0, so it starts at 1.
                const qint64 start = std::max(c.identityStart, maxKey(t, c) + 1);
                if (attempt(t.name, false, [&] {
                        exec(QStringLiteral("ALTER TABLE %1\nALTER COLUMN %2 ADD GENERATED BY DEFAULT AS IDENTITY (START WITH %3)")
                                 .arg(t.name, c.name)
                                 .arg(start));
                    }))
                    refresh(t.name);
            }
        }
        // A primary key is added only when the table has none. A different key the database
        // already has stays, and syncIndexes adds the definition's key as a unique index.
        if (t.primaryKey && !db.find(t.name)->primaryKey()) {
            const QString name = uniqueName(Sql::primaryKeyName(t));
            if (attempt(t.name, false, [&] {
                    exec(QStringLiteral("ALTER TABLE %1\nADD CONSTRAINT %2 PRIMARY KEY (%3)")
                             .arg(t.name, name, t.primaryKey->fields.join(QStringLiteral(", "))));
                }))
                refresh(t.name);
        }
    }

    // Matches on the local fields (SameFields) and on the folded referenced table. The referenced
    // fields are not compared.
    bool hasForeignKey(const DbObject &o, const ForeignKey &fk) const
    {
        for (const DbForeignKey &d : o.foreignKeys)
            if (SameFields(d.fields, fk.fields) && FoldName(d.refTable) == FoldName(fk.refTable))
                return true;
        return false;
    }

    // SQLite alters little in place: columns are added directly when it allows; anything
    // else (a type to widen, NOT NULL, a default, the identity, the primary key, a
    // foreign key) rebuilds the table with its rows.
    void syncColumnsSqlite(const Table &t)
    {
        // Reasons for a rebuild are gathered across all columns, so a single rebuild at the end
        // covers every one of them.
        bool rebuild = false;
        for (const Column &c : t.columns) {
            if (c.obsolete)
                continue;
            const DbObject *o = db.find(t.name);
            const DbColumn *dc = o->column(c.name);
            const bool inPk = t.primaryKey && t.primaryKey->fields.contains(c.name, Qt::CaseInsensitive);
            if (!dc) {
                // A column is added in place only when SQLite's ADD COLUMN accepts it. That means
                // its default is not "now", it is neither identity nor part of the primary key,
                // and it is NOT NULL only if it also has a default. Anything else waits for the
                // rebuild.
                const bool direct = c.defaultValue.kind != DefaultValue::Kind::Now && !c.identity && !inPk
                    && (!c.required || c.defaultValue.isSet());
                if (!direct) {
                    rebuild = true;
                    continue;
                }
                const QString sql = QStringLiteral("ALTER TABLE %1\nADD %2").arg(t.name, Sql::columnDefinition(e, c, true, true));
                if (attempt(t.name, false, [&] { exec(sql); }))
                    refresh(t.name);
                continue;
            }
            const TypeFit fit = CompareType(e, *dc, c.type);
            if (fit == TypeFit::Widen)
                rebuild = true;
            else if (fit == TypeFit::Incompatible)
                reportIncompatible(t, c, *dc);
            if (c.required && !dc->notNull)
                rebuild = true;
            if (!c.required && dc->notNull && !isDbKeyColumn(*o, c.name))
                rebuild = true;
            if (c.defaultValue.isSet() && !dc->hasDefault && !dc->identity)
                rebuild = true;
            // On SQLite, an identity can only be the table's INTEGER PRIMARY KEY. It is possible
            // only when the table has no key yet or its key is that column alone.
            if (c.identity && !dc->identity) {
                const DbIndex *pk = o->primaryKey();
                if (!pk || SameFields(pk->fields, {c.name}))
                    rebuild = true;
                else
                    addFailure(t.name, QString(),
                               QStringLiteral("A coluna %1 não pode ser auto-incrementada: a chave primária da tabela é outra.")
                                   .arg(c.name));
            }
        }
        // Checks on the whole table, made after the columns: a missing primary key, or any foreign
        // key of the definition that the database lacks, forces a rebuild.
        const DbObject *o = db.find(t.name);
        if (t.primaryKey && !o->primaryKey())
            rebuild = true;
        for (const ForeignKey &fk : t.foreignKeys)
            if (!hasForeignKey(*o, fk))
                rebuild = true;
        if (rebuild)
            rebuildSqlite(t);
    }

    // Writes a complete CREATE TABLE for the scratch table from the definition plus whatever else
    // the database holds. It then copies the rows, drops the old table, renames the scratch table
    // and replays the saved indexes and triggers. Finally it restores the AUTOINCREMENT counter.
    // All of this is one attempt, so on failure the old table is left as it was.
    void rebuildSqlite(const Table &t)
    {
        // A copy of the entry, so the old layout stays at hand for the whole rebuild.
        const DbObject o = *db.find(t.name);
        const DbIndex *dbPk = o.primaryKey();
        // A primary key the database already has is kept, even when the definition names
        // another one (that one becomes a unique index).
        const bool keepDbPk = dbPk && (!t.primaryKey || !SameFields(dbPk->fields, t.primaryKey->fields));
        QStringList pkFields;
        if (keepDbPk)
            for (const QString &f : dbPk->fields)
                pkFields << Sql::quoteName(f);
        else if (t.primaryKey)
            pkFields = t.primaryKey->fields;
        const Column *ident = t.identityColumn();
        // The identity is written only when the chosen key is exactly that one column.
        if (ident && !(pkFields.size() == 1 && FoldName(pkFields.first()) == FoldName(ident->name)))
            ident = nullptr;

        // parts are the clauses of CREATE TABLE. targets and sources run in parallel for INSERT
        // ... SELECT, so the i-th target receives the i-th source.
        QStringList parts, targets, sources;
        for (const Column &c : t.columns) {
            if (c.obsolete)
                continue;
            const DbColumn *dc = o.column(c.name);
            if (&c == ident) {
                // This clause carries the primary key itself, which is why no separate PRIMARY KEY
                // constraint is added below when an identity is written.
                parts << c.name + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
            } else if (dc && CompareType(e, *dc, c.type) == TypeFit::Incompatible) {
                // Keep the database's type; only nullability and default follow the definition.
                QString part = c.name;
                const QString type = safeDeclaredType(dc->declaredType);
                if (!type.isEmpty())
                    part += QLatin1Char(' ') + type;
                if (c.defaultValue.isSet())
                    part += QStringLiteral(" DEFAULT ") + Sql::literal(e, c.defaultValue);
                if (c.required)
                    part += QStringLiteral(" NOT NULL");
                parts << part;
            } else {
                parts << Sql::columnDefinition(e, c, true, true);
            }
            // An existing column is copied. When the column is required, it is copied through
            // COALESCE so that NOT NULL holds; a required integer without a default, for example,
            // becomes COALESCE("Qtd", 0).
            const QString fill = Sql::fillValue(e, c);
            if (dc) {
                targets << c.name;
                sources << (c.required && !fill.isEmpty() && &c != ident
                                ? QStringLiteral("COALESCE(%1, %2)").arg(Sql::quoteName(dc->name), fill)
                                : Sql::quoteName(dc->name));
            } else if (c.required && !c.defaultValue.isSet() && &c != ident && !fill.isEmpty()) {
                targets << c.name;
                sources << fill;
            }
        }
        // Columns the definition does not know are kept as they are.
        for (const DbColumn &dc : o.columns) {
            if (t.column(dc.name))
                continue;
            // Unknown columns keep their quoted catalog name, and keep their type and default only
            // when these have the plain shapes. They keep NOT NULL unless they belong to the
            // database key.
            QString part = Sql::quoteName(dc.name);
            const QString type = safeDeclaredType(dc.declaredType);
            if (!type.isEmpty())
                part += QLatin1Char(' ') + type;
            const QString dflt = dc.hasDefault ? safeDefault(e, dc.defaultSql) : QString();
            if (!dflt.isEmpty())
                part += QStringLiteral(" DEFAULT ") + dflt;
            if (dc.notNull && !isDbKeyColumn(o, dc.name))
                part += QStringLiteral(" NOT NULL");
            parts << part;
            targets << Sql::quoteName(dc.name);
            sources << Sql::quoteName(dc.name);
        }
        if (!ident && !pkFields.isEmpty())
            parts << QStringLiteral("CONSTRAINT %1 PRIMARY KEY (%2)")
                         .arg(Sql::primaryKeyName(t), pkFields.join(QStringLiteral(", ")));
        // Unique constraints live in the table's own text and have no separate sql in
        // sqlite_master, so they are written back as clauses here. Other indexes come back from
        // the saved statements.
        for (const DbIndex &idx : o.indexes) {
            if (!idx.constraint)
                continue;
            QStringList f;
            for (const QString &x : idx.fields)
                f << Sql::quoteName(x);
            parts << QStringLiteral("UNIQUE (%1)").arg(f.join(QStringLiteral(", ")));
        }
        // The definition's foreign keys are written with generated names. Foreign keys the
        // database has and the definition does not know follow, unnamed and quoted; with no
        // referenced fields they refer to the referenced table's primary key.
        for (const ForeignKey &fk : t.foreignKeys)
            parts << QStringLiteral("CONSTRAINT %1 FOREIGN KEY (%2) REFERENCES %3 (%4)")
                         .arg(Sql::foreignKeyName(t, fk), fk.fields.join(QStringLiteral(", ")), fk.refTable,
                              fk.refFields.join(QStringLiteral(", ")));
        for (const DbForeignKey &fk : o.foreignKeys) {
            bool known = false;
            for (const ForeignKey &d : t.foreignKeys)
                known = known || (SameFields(d.fields, fk.fields) && FoldName(d.refTable) == FoldName(fk.refTable));
            if (known)
                continue;
            QStringList f, r;
            for (const QString &x : fk.fields)
                f << Sql::quoteName(x);
            for (const QString &x : fk.refFields)
                r << Sql::quoteName(x);
            parts << QStringLiteral("FOREIGN KEY (%1) REFERENCES %2%3")
                         .arg(f.join(QStringLiteral(", ")), Sql::quoteName(fk.refTable),
                              r.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r.join(QStringLiteral(", "))));
        }

        // Read before the drop, which removes the table's indexes and triggers along with it.
        const QList<QVariantList> saved = conn.select(
            QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index', 'trigger') AND sql IS NOT NULL"),
            {o.name});
        // -1 means no AUTOINCREMENT counter was recorded. Dropping the table also removes its row
        // from sqlite_sequence, so the value is saved here.
        qint64 oldSeq = -1;
        if (db.nameTaken(QStringLiteral("sqlite_sequence"))) {
            const auto rows = conn.select(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"), {o.name});
            if (!rows.isEmpty())
                oldSeq = rows.first().value(0).toLongLong();
        }
        const QString tmp = QString::fromLatin1(kRebuildTable);
        // With legacy_alter_table on, RENAME does not rewrite other views and triggers that name
        // the table. They keep the original name, which the rebuilt table takes over.
        conn.execute(QStringLiteral("PRAGMA legacy_alter_table = ON"));
        const bool ok = attempt(t.name, false, [&] {
            if (db.nameTaken(tmp))
                exec(QStringLiteral("DROP TABLE ") + tmp);
            exec(QStringLiteral("CREATE TABLE %1\n(\n  %2\n)").arg(tmp, parts.join(QStringLiteral(",\n  "))));
            // With nothing to copy, no INSERT is issued.
            if (!targets.isEmpty())
                exec(QStringLiteral("INSERT INTO %1 (%2)\nSELECT %3\nFROM %4")
                         .arg(tmp, targets.join(QStringLiteral(", ")), sources.join(QStringLiteral(", ")), Sql::quoteName(o.name)));
            exec(QStringLiteral("DROP TABLE ") + Sql::quoteName(o.name));
            exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(tmp, t.name));
            // Replayed after the rename, so each saved index and trigger finds the table under its
            // original name.
            for (const auto &row : saved)
                exec(row.value(0).toString());
            if (oldSeq >= 0 && ident) {
                // The counter is only raised, never lowered, and the row is inserted if it is
                // missing. If the copied rows leave the counter at 100 and the old one was 120, it
                // becomes 120, so ids 101 to 120 are not handed out again.
                if (exec(QStringLiteral("UPDATE sqlite_sequence SET seq = ? WHERE name = ? AND seq < ?"), {oldSeq, t.name, oldSeq}) == 0
                    && conn.select(QStringLiteral("SELECT 1 FROM sqlite_sequence WHERE name = ?"), {t.name}).isEmpty())
                    exec(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"), {t.name, oldSeq});
            }
        });
        // Switched off whether the rebuild succeeded or not.
        conn.execute(QStringLiteral("PRAGMA legacy_alter_table = OFF"));
        if (ok)
            refresh(t.name);
    }

    void syncObsoleteColumns(const Table &t)
    {
        for (const Column &c : t.columns) {
            if (!c.obsolete)
                continue;
            // Only columns the database still has are dropped. The definition's views on the table
            // go first, for PostgreSQL's sake.
            const DbColumn *dc = db.find(t.name)->column(c.name);
            if (!dc)
                continue;
            const QString name = dc->name;
            dropViewsOn(t.name);
            if (attempt(t.name, false, [&] {
                    exec(QStringLiteral("ALTER TABLE %1\nDROP COLUMN %2").arg(t.name, Sql::quoteName(name)));
                }))
                refresh(t.name);
        }
    }

    void syncIndexes(const Table &t)
    {
        // wanted holds the live indexes plus, when the database keeps another primary key, the
        // definition's key as a unique index. A database index satisfies a wanted one when its
        // fields match and it is unique, or when uniqueness is not asked for. A unique (A, B)
        // therefore covers a plain (A, B), but not the other way round.
        QList<Index> wanted;
        const DbIndex *dbPk = db.find(t.name)->primaryKey();
        if (t.primaryKey && dbPk && !SameFields(dbPk->fields, t.primaryKey->fields)) {
            Index u = *t.primaryKey;
            u.primary = false;
            wanted << u;
        }
        for (const Index &i : t.indexes)
            if (!i.obsolete)
                wanted << i;
        for (const Index &w : std::as_const(wanted)) {
            bool present = false;
            for (const DbIndex &d : db.find(t.name)->indexes)
                present = present || (SameFields(d.fields, w.fields) && (d.unique || !w.unique));
            if (present)
                continue;
            // An explicit index name is used as given, or made distinct by uniqueName; otherwise a
            // name is generated from the fields.
            const QString name = uniqueName(w.name.isEmpty() ? Sql::indexName(t, w.fields) : w.name);
            if (attempt(t.name, false, [&] { exec(Sql::createIndex(t.name, name, w.fields, w.unique)); }))
                refresh(t.name);
        }
        for (const Index &w : t.indexes) {
            if (!w.obsolete)
                continue;
            QStringList drop;
            // An obsolete index is matched by fields, not by name. Every non-primary database
            // index on those fields is dropped.
            for (const DbIndex &d : db.find(t.name)->indexes)
                if (!d.primary && SameFields(d.fields, w.fields))
                    drop << d.name;
            for (const QString &name : std::as_const(drop))
                if (attempt(t.name, false, [&] { exec(QStringLiteral("DROP INDEX ") + Sql::quoteName(name)); }))
                    refresh(t.name);
        }
    }

    qint64 maxKey(const Table &t, const Column &c)
    {
        // The largest key, or 0 for an empty table, where MAX gives NULL.
        const auto rows = conn.select(QStringLiteral("SELECT MAX(%1) FROM %2").arg(c.name, t.name));
        return rows.isEmpty() || rows.first().value(0).isNull() ? 0 : rows.first().value(0).toLongLong();
    }

    // An identity column hands out no number below its start (and, on PostgreSQL, none
    // that a row already has).
    void syncIdentityStart(const Table &t)
    {
        // Nothing to do unless both the definition and the database have an identity column.
        const Column *ic = t.identityColumn();
        if (!ic)
            return;
        const DbObject *o = db.find(t.name);
        const DbColumn *dc = o->column(ic->name);
        if (!dc || !dc->identity)
            return;
        const qint64 top = maxKey(t, *ic);
        const qint64 wanted = std::max(ic->identityStart, top + 1);
        const QString tableName = o->name;
        if (e == Engine::SQLite) {
            qint64 seq = 0;
            const auto rows = conn.select(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"), {tableName});
            if (!rows.isEmpty())
                seq = rows.first().value(0).toLongLong();
            // On SQLite the next id is max(seq, top) + 1, and the counter is only ever raised.
            // With identityStart 1000, no rows and no counter, wanted is 1000 and seq is set to
            // 999, so the next id is 1000.
            if (std::max(seq, top) + 1 >= wanted)
                return;
            attempt(t.name, false, [&] {
                if (exec(QStringLiteral("UPDATE sqlite_sequence SET seq = ? WHERE name = ?"), {wanted - 1, tableName}) == 0)
                    exec(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"), {tableName, wanted - 1});
            });
            return;
        }
        // The table name goes in quoted, as read from the catalog; the result is the sequence's
        // qualified name, or empty when there is none.
        const auto seqRows = conn.select(QStringLiteral("SELECT pg_get_serial_sequence(?, ?)"),
                                         {Sql::quoteName(tableName), dc->name});
        if (seqRows.isEmpty() || seqRows.first().value(0).toString().isEmpty())
            return;
        const QString seqName = seqRows.first().value(0).toString();
        const auto rows = conn.select(
            QStringLiteral("SELECT start_value, last_value, increment_by FROM pg_sequences "
                           "WHERE quote_ident(schemaname) || '.' || quote_ident(sequencename) = ?"),
            {seqName});
        if (rows.isEmpty())
            return;
        // When the sequence has never been used, last_value is NULL and the next value is
        // start_value; otherwise it is last_value plus increment_by. setval with false then makes
        // the next value exactly wanted.
        const qint64 next = rows.first().value(1).isNull() ? rows.first().value(0).toLongLong()
                                                           : rows.first().value(1).toLongLong() + rows.first().value(2).toLongLong();
        if (next >= wanted)
            return;
        attempt(t.name, false, [&] { exec(QStringLiteral("SELECT setval(?, ?, false)"), {seqName, wanted}); });
    }

    // ---------------------------------------------------------------- stamps

    void openStampStore()
    {
        // The store needs Computadores_Configs as a table with the columns Computador, Chave and
        // ValorString. It is opened after syncTables, so a table created in this run can be used.
        const DbObject *cfg = db.find(QStringLiteral("Computadores_Configs"));
        stampStore = cfg && !cfg->view && cfg->column(QStringLiteral("Computador")) && cfg->column(QStringLiteral("Chave"))
            && cfg->column(QStringLiteral("ValorString"));
        stampSection = QStringLiteral("\\SYNCSCHEMA\\SCRIPTS");
        // When vwPublicacoes answers with a non-empty ReplicacaoID, that value extends the
        // section, so stamp keys differ per ReplicacaoID. A failing query is only reported and
        // leaves the plain section.
        if (db.find(QStringLiteral("vwPublicacoes"))) {
            QList<QVariantList> rows;
            if (trySelect(QStringLiteral("vwPublicacoes"),
                          QStringLiteral("SELECT ReplicacaoID FROM vwPublicacoes WHERE ReplicacaoID IS NOT NULL"), rows)
                && !rows.isEmpty() && !rows.first().value(0).toString().isEmpty())
                stampSection += QLatin1Char('\\') + rows.first().value(0).toString();
        }
    }

    // Invalid when there is no store, no row for the key, or a value that does not parse. Only
    // rows with Computador = 0 are read.
    QDateTime storedStamp(const QString &name)
    {
        if (!stampStore)
            return {};
        const auto rows = conn.select(
            QStringLiteral("SELECT ValorString FROM Computadores_Configs WHERE Computador = 0 AND Chave = ?"),
            {SchemaSync::stampKey(stampSection, name)});
        if (rows.isEmpty())
            return {};
        return QDateTime::fromString(rows.first().value(0).toString(), QString::fromLatin1(kStampFormat));
    }

    bool stampOutdated(const QString &name, const QDateTime &stamp)
    {
        // Without a store a stamp never counts as outdated, so views are then recreated only when
        // they lack a column or a trigger.
        if (!stampStore)
            return false;
        const QDateTime stored = storedStamp(name);
        return !stored.isValid() || stored < stamp;
    }

    // Runs no attempt of its own. Callers call it inside the attempt that rebuilt the view or ran
    // the script, so a failed stamp write rolls that work back too.
    void storeStamp(const QString &name, const QDateTime &stamp)
    {
        if (!stampStore)
            return;
        const DbObject *cfg = db.find(QStringLiteral("Computadores_Configs"));
        // ValorReal, DataDeEdição and Status are optional columns, written only when the table has
        // them.
        const bool hasEdit = cfg->column(QStringLiteral("DataDeEdição")), hasStatus = cfg->column(QStringLiteral("Status")),
                   hasReal = cfg->column(QStringLiteral("ValorReal"));
        const QString key = SchemaSync::stampKey(stampSection, name);
        const QString value = stamp.toString(QString::fromLatin1(kStampFormat));
        QString update = QStringLiteral("UPDATE Computadores_Configs SET\n  ValorString = ?");
        if (hasReal)
            update += QStringLiteral(",\n  ValorReal = 0");
        if (hasEdit)
            update += QStringLiteral(",\n  DataDeEdição = ") + Sql::nowExpression(e);
        update += QStringLiteral("\nWHERE (Computador = 0) AND (Chave = ?)");
        // An UPDATE that changed a row is enough. Otherwise a row is inserted, and its
        // placeholders bind key and then value, in column order.
        if (exec(update, {value, key}) > 0)
            return;
        QStringList cols{QStringLiteral("Computador"), QStringLiteral("Chave"), QStringLiteral("ValorString")};
        QStringList vals{QStringLiteral("0"), QStringLiteral("?"), QStringLiteral("?")};
        if (hasReal) {
            cols << QStringLiteral("ValorReal");
            vals << QStringLiteral("0");
        }
        if (hasEdit) {
            cols << QStringLiteral("DataDeEdição");
            vals << Sql::nowExpression(e);
        }
        if (hasStatus) {
            cols << QStringLiteral("Status");
            vals << QStringLiteral("0");
        }
        exec(QStringLiteral("INSERT INTO Computadores_Configs (%1)\nVALUES (%2)").arg(cols.join(QStringLiteral(", ")),
                                                                                   vals.join(QStringLiteral(", "))),
             {key, value});
    }

    // ---------------------------------------------------------------- views and scripts

    bool viewLacks(const DbObject &o, const View &v, const Table &base) const
    {
        // A view counts as lacking when it misses a column of the definition, or, on SQLite, one
        // of its triggers. Extra columns do not count.
        for (const ViewColumn &vc : v.columns)
            if (!o.column(vc.name))
                return true;
        if (e == Engine::SQLite)
            for (const QString &trigger : Sql::viewTriggerNames(v, base))
                if (!o.triggers.contains(trigger, Qt::CaseInsensitive))
                    return true;
        return false;
    }

    // Obsolete views go first: they may show columns or tables that are dropped next.
    void dropObsoleteViews()
    {
        // Only objects the database holds as views are dropped; a table with the same name is
        // skipped.
        for (const Obsolete &ov : def.obsoleteViews) {
            const DbObject *o = db.find(ov.name);
            if (!o || !o->view)
                continue;
            const QString name = o->name;
            if (attempt(ov.name, true, [&] { exec(QStringLiteral("DROP VIEW ") + Sql::quoteName(name)); }))
                refresh(ov.name);
        }
    }

    void syncViews()
    {
        for (const View &v : def.views) {
            // Progress step 5 is used for each view, before it is checked.
            progress(5, QStringLiteral("Verificando o script ") + v.name);
            const Table &base = *def.table(v.baseTable);
            const DbObject *o = db.find(v.name);
            if (o && !o->view) {
                addFailure(v.name, QString(), QStringLiteral("Já existe uma tabela com o nome da visão."));
                continue;
            }
            if (!db.find(v.baseTable)) {
                addFailure(v.name, QString(), QStringLiteral("A tabela %1 não existe no banco de dados.").arg(v.baseTable));
                continue;
            }
            // A complete view whose stamp is not outdated is left alone. Otherwise the drop, the
            // creation and the new stamp share one attempt.
            if (o && !viewLacks(*o, v, base) && !stampOutdated(v.name, v.stamp))
                continue;
            const QString existing = o ? o->name : QString();
            const QStringList statements = Sql::createView(e, v, base);
            if (attempt(v.name, true, [&] {
                    if (!existing.isEmpty())
                        exec(QStringLiteral("DROP VIEW ") + Sql::quoteName(existing));
                    for (const QString &s : statements)
                        exec(s);
                    storeStamp(v.name, v.stamp);
                }))
                refresh(v.name);
        }
    }

    // A script runs once per stamp. It is skipped on the other engine, without a stamp store, or
    // when the stored stamp is not older than its own. A condition query must answer "1" in the
    // first column of its first row; no row, NULL or any other value skips the script.
    void syncScripts()
    {
        for (const Script &s : def.scripts) {
            if (!s.runsOn(e))
                continue;
            progress(5, QStringLiteral("Verificando o script ") + s.name);
            if (!stampStore) {
                addFailure(s.name, QString(),
                           QStringLiteral("O script não pode ser executado: falta a tabela Computadores_Configs, "
                                          "onde sua execução é registrada."));
                continue;
            }
            const QDateTime stored = storedStamp(s.name);
            // An unparsable or missing stored stamp is invalid, so the script runs.
            if (stored.isValid() && stored >= s.stamp)
                continue;
            if (!s.condition.isEmpty()) {
                QList<QVariantList> rows;
                if (!trySelect(s.name, s.condition, rows))
                    continue;
                if (rows.isEmpty() || rows.first().value(0).toString().trimmed() != QLatin1String("1"))
                    continue;
            }
            if (attempt(s.name, true, [&] {
                    for (const QString &batch : s.batches)
                        exec(batch);
                    storeStamp(s.name, s.stamp);
                }))
                db = DbStructure::read(conn); // a script may have changed anything
        }
    }

    // ---------------------------------------------------------------- relationships

    void syncRelationships()
    {
        // Foreign keys are added here only on PostgreSQL, once every table exists. One is skipped
        // while its referenced table is missing, or when the table already has it.
        for (const Table &t : def.tables) {
            progress(6, QStringLiteral("Verificando os relacionamentos de tabelas de ") + t.name);
            // SQLite writes foreign keys with the table (CREATE or rebuild).
            if (e != Engine::PostgreSQL || t.foreignKeys.isEmpty() || !db.find(t.name))
                continue;
            for (const ForeignKey &fk : t.foreignKeys) {
                if (!db.find(fk.refTable) || hasForeignKey(*db.find(t.name), fk))
                    continue;
                const QString name = uniqueName(Sql::foreignKeyName(t, fk));
                if (attempt(t.name, true, [&] { exec(Sql::foreignKey(t, fk, name)); }))
                    refresh(t.name);
            }
        }
    }
};

// def and conn are held by reference and must outlive the SchemaSync; options are moved in.
SchemaSync::SchemaSync(const Definition &def, SchemaConnection &conn, SyncOptions options)
    : m_def(def), m_conn(conn), m_options(std::move(options))
{
}

SyncReport SchemaSync::run()
{
    // A new Impl per call, so names, savepoints and the report start empty on each run.
    Impl im(m_def, m_conn, m_options);
    // SQLite cannot rebuild a table with foreign keys enforced, nor switch them inside
    // a transaction: they are off for the run and switched back on afterwards.
    bool foreignKeysWereOn = false;
    // Foreign keys are turned back on only if they were on before the run, and an error while
    // doing so is ignored.
    auto restore = [&] {
        if (foreignKeysWereOn)
            try {
                m_conn.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
            } catch (const SqlFailure &) {
            }
    };
    try {
        if (im.e == Engine::SQLite) {
            // Read and switched before begin(), because SQLite ignores a change to foreign_keys
            // inside a transaction.
            const auto rows = m_conn.select(QStringLiteral("PRAGMA foreign_keys"));
            foreignKeysWereOn = !rows.isEmpty() && rows.first().value(0).toInt() == 1;
            if (foreignKeysWereOn)
                m_conn.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
        }
        m_conn.begin();
    } catch (const SqlFailure &f) {
        restore();
        // Failing here means nothing has been changed; foreign keys are restored first.
        throw EBrenvo(QStringLiteral("Desculpe, não foi possível iniciar a sincronização de estruturas:\r\n\r\n") + f.message());
    }
    try {
        im.db = DbStructure::read(m_conn);
        // Obsolete views go before tables, whose columns they may show. Views follow tables;
        // scripts follow views; relationships come last, when every referenced table exists.
        im.dropObsoleteViews();
        im.syncTables();
        im.openStampStore();
        im.syncViews();
        im.syncScripts();
        im.syncRelationships();
        // With checkOnly, everything is rolled back, yet the report still lists every statement
        // that succeeded and every failure.
        if (m_options.checkOnly)
            m_conn.rollback();
        else
            m_conn.commit();
    } catch (const SqlFailure &f) {
        m_conn.rollback();
        restore();
        throw EBrenvo(QStringLiteral("Desculpe, a sincronização de estruturas falhou e nada foi alterado:\r\n\r\n")
                      + f.message() + QStringLiteral("\r\n\r\n") + f.statement());
    } catch (...) {
        m_conn.rollback();
        restore();
        throw;
    }
    restore();
    return im.report;
}

// Wraps the QSqlDatabase in a QtSchemaConnection for the length of the run.
SyncReport SynchronizeSchema(const QSqlDatabase &db, const Definition &def, const SyncOptions &options)
{
    QtSchemaConnection conn(db);
    return SchemaSync(def, conn, options).run();
}

SyncReport SynchronizeSchema(const QSqlDatabase &db, const SyncOptions &options)
{
    // Uses the program's own definition, which BuiltinDefinition parses once; it throws EBrenvo
    // when that definition cannot be found or has an error.
    return SynchronizeSchema(db, BuiltinDefinition(), options);
}

} // namespace Schema
