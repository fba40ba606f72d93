/*
 * Checks that a database has the tables and columns the start-up needs, and names each gap.
 * StructureGaps first probes every required table through columnsOf. Only when all of them exist
 * does it test each required column of each listed view or table. columnsOf reads the catalogue of
 * the connection's engine and folds every name with FoldName, so the comparisons ignore the
 * spelling differences that FoldName removes.
 */
#include "core/db/schema/structurecheck.h"

#include <QSet>

namespace Schema {

namespace {

// One required object with its columns as a single list, which StructureGaps splits on exactly ",
// ", so entries must keep a comma followed by one space.
struct Required {
    const char *object;
    const char *columns;
};

// The objects and columns the start-up relies on.
const Required kColumns[] = {
    {"vwComputadores", "ComputadorID, ComputadorNome, Inclusao, Edicao, Status, Situacao, ComputadorNomeSO, ComputadorGUID, "
                       "UnidadeID, SetorID, ContaCorrenteID, TurnoID, Turnos, CaixaGrupo"},
    {"vwDigitais", "DigitalID, Inclusao, Edicao, Status, PessoaID, Datilograma"},
    {"vwPublicacoes", "PublicacaoID, ReplicacaoID, ComputadorID"},
    {"vwSequencias", "Tabela, Tipo, ID, Edicao"},
    {"vwConexoes", "ConexaoID, Inclusao, Edicao, Status, Aplicativo, UsuarioID, ComputadorID, Inicio, Conclusao, SessaoID, "
                   "SOComputador, SOPrograma, SOUsuario, SPID, DBID"},
    {"vwSessoes", "SessaoID, Inclusao, Edicao, Status, ComputadorID, UnidadeID, ECFID, ContaCorrenteID, Conclusao, "
                  "ConclusaoRelatorio"},
    {"vwSessoesConexoes", "SessaoID, ConexaoID, ComputadorID"},
    {"vwSessoesValores", "SessaoID, FormaDePagamentoID, Edicao, Status, ValorInicial, ValorFinal"},
    {"Replicações", "Unidade, Publicação, DataDaInclusão, Status"},
    {"Publicações", "PublicaçãoID, ReplicaçãoID"},
    {"Conexões", "Código, DataDaInclusão, Status, Aplicativo, Usuário, Computador, DataDaSaída, S_Computador, S_Programa, "
                 "S_Usuário, SPID, DBID"},
    {"Computadores", "Código, Descrição, DataDaInclusão, DataDeEdição, Status, Ativo, Computador"},
    {"Computadores_Configs", "Computador, Chave, DataDeEdição, Status, ValorString, ValorReal, ValorMemo, ValorBytes"},
};

// Tables whose absence is reported on its own, before any column is looked at.
const char *const kTables[] = {"Auditoria", "Edições", "Publicações", "Replicações", "Conexões", "Regras", "Regras_Direitos"};

// The folded column names of a table or view; nullopt when there is no such object.
std::optional<QSet<QString>> columnsOf(SchemaConnection &conn, const QString &name)
{
    QList<QVariantList> rows;
    // SQLite matches the name case-insensitively in sqlite_master; PostgreSQL compares the folded
    // name within the current schema, with relkind covering tables, partitioned tables, views,
    // materialized views and foreign tables.
    if (conn.engine() == Engine::SQLite) {
        if (conn.select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? COLLATE NOCASE"),
                        {name})
                .isEmpty())
            return std::nullopt;
        // A view whose table is gone cannot be read: it shows no columns (a gap that the
        // synchronisation repairs) instead of failing the whole check.
        try {
            rows = conn.select(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {name});
        } catch (const std::exception &) {
            return QSet<QString>();
        }
    } else {
        if (conn.select(QStringLiteral("SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                       "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
                                       "AND c.relname = ?"),
                        {FoldName(name)})
                .isEmpty())
            return std::nullopt;
        rows = conn.select(QStringLiteral("SELECT column_name FROM information_schema.columns "
                                          "WHERE table_schema = current_schema() AND table_name = ?"),
                           {FoldName(name)});
    }
    // The catalogue's names are folded as well, so a column matches its kColumns entry whatever
    // the spelling differences that FoldName removes.
    QSet<QString> out;
    for (const auto &r : std::as_const(rows))
        out.insert(FoldName(r.value(0).toString()));
    return out;
}

} // namespace

QStringList StructureGaps(SchemaConnection &conn)
{
    QStringList missing;
    for (const char *t : kTables)
        if (!columnsOf(conn, QString::fromUtf8(t)))
            missing << QString::fromUtf8(t);
    // The early return keeps the report to table names while any table is missing, as the header
    // promises; the column pass would otherwise add entries for the same absent objects.
    if (!missing.isEmpty())
        return missing;
    for (const Required &r : kColumns) {
        const QString object = QString::fromUtf8(r.object);
        const auto cols = columnsOf(conn, object);
        // A missing object (nullopt) reports every one of its columns: a missing vwDigitais gives
        // six entries, from "vwDigitais.DigitalID" to "vwDigitais.Datilograma". An unreadable
        // SQLite view gives an empty set and is reported the same way.
        for (const QString &c : QString::fromUtf8(r.columns).split(QStringLiteral(", ")))
            if (!cols || !cols->contains(FoldName(c)))
                missing << object + QLatin1Char('.') + c;
    }
    return missing;
}

QStringList StructureGaps(const QSqlDatabase &db)
{
    QtSchemaConnection conn(db);
    return StructureGaps(conn);
}

} // namespace Schema
