/*
 * Writes bills (Lançamentos), orders, order items and account entries over the default connection,
 * and reads bills back. Each writer first checks its procedure and values, then builds paired
 * column and value lists in which zero or empty values become NULL. These run through cached
 * statements, one WriterStatement per StatementId, whose texts are keyed by variant and SQL
 * dialect. Multi-statement writes run inside a WriteUnit (a savepoint in the caller's transaction,
 * or a transaction of its own) and commit only after all dependent rows are written. New keys come
 * from identity columns through RETURNING or the last identity, or from reserved codes.
 */
#include "core/records/writers.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/diagdump.h"
#include "core/db/dialect.h"
#include "core/db/sequences.h"
#include "core/db/sqltext.h"
#include "core/db/statements.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/util/caches.h"
#include "core/util/errors.h"
#include "core/util/text.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <memory>
#include <optional>

namespace {

// ---- messages ---------------------------------------------------------------------------

const QString kProcLancamentos = QStringLiteral("Procedimento não informado para lançamentos.");
const QString kProcPedidos = QStringLiteral("Procedimento não informado para pedidos.");
const QString kProcPedidosProdutos = QStringLiteral("Procedimento não informado para pedidos produtos.");
const QString kProcContas = QStringLiteral("Procedimento não informado para contas.");
const QString kNaoImplantado = QStringLiteral("Não implantado");
// Used when a bill update, or a payment-plan update, does not match exactly the rows expected.
const QString kConflitoLancamento = QStringLiteral("Lançamento modificado por outra conexão");
const QString kRegistroNaoEncontrado = QStringLiteral("Registro não encontrado.");

// Cancelar passes this check, but the bill, order and entry writers reject it right after; only
// the item writer carries it out.
bool validProcedure(int p) { return p == kProcIncluir || p == kProcAlterar || p == kProcCancelar || p == kProcAlterarTudo; }

// The default connection is fetched again for every statement, so a reconnection is picked up. A
// missing or closed connection throws EBrenvo before any SQL runs.
TConnection *connectionOrFail()
{
    TConnection *c = DefaultConnection();
    if (!c || !c->isOpen())
        throw EBrenvo(QStringLiteral("Não há conexão com o banco de dados."));
    return c;
}

// ---- prepared statements of the writers ---------------------------------------------------

// One statement of a writer, prepared on first use and re-run with new values while its
// text and the default connection stay the same.
class WriterStatement {
public:
    // Runs a statement without a result; the affected rows (also in RowsAffected).
    int exec(const QString &sql, const QVariantList &params)
    {
        // The command object is created once and rebound to the current default connection before
        // each run.
        if (!m_command)
            m_command = std::make_unique<TCommand>();
        m_command->setConnection(connectionOrFail());
        m_command->setSQL(sql);
        m_command->setParamValues(params);
        int n = 0;
        try {
            n = m_command->execute();
        } catch (const EBrenvo &e) {
            // The failing text goes to DumpFailedStatement with the message, and the same
            // exception is then rethrown to the caller.
            DumpFailedStatement(e.message(), sql);
            throw;
        }
        return RowsAffected(n);
    }
    // Runs a statement with a result (a select, or an insert with RETURNING); the row
    // count goes to RowsAffected.
    TDataSet &open(const QString &sql, const QVariantList &params)
    {
        if (!m_query)
            m_query = std::make_unique<TDataSet>();
        // The same TDataSet is reused, so opening this statement again closes the previous result;
        // callers must finish reading before the next open.
        m_query->close();
        m_query->setConnection(connectionOrFail());
        m_query->setSQL(sql);
        m_query->setParamValues(params);
        try {
            m_query->open();
        } catch (const EBrenvo &e) {
            DumpFailedStatement(e.message(), sql);
            throw;
        }
        RowsAffected(m_query->recordCount());
        // Left on the first row, so callers can read fields at once without moving.
        m_query->first();
        return *m_query;
    }
    // The statement's text for a variant on the current dialect, built on first use.
    template <typename Build>
    const QString &text(int variant, Build &&build)
    {
        // The key packs variant and dialect together: variant 1 on a dialect whose value is 3
        // gives 35. Keys stay distinct while dialect values are below 32.
        const int key = variant * 32 + int(ServerDialect());
        auto it = m_texts.constFind(key);
        if (it == m_texts.constEnd())
            it = m_texts.insert(key, build());
        return *it;
    }
    // Drops the command, the query and every cached text; the next use rebuilds all of them.
    void release()
    {
        m_command.reset();
        m_query.reset();
        m_texts.clear();
    }

private:
    QHash<int, QString> m_texts;
    std::unique_ptr<TCommand> m_command;
    std::unique_ptr<TDataSet> m_query;
};

// One slot per writer statement; stCount sizes the array.
enum StatementId {
    stLancamentoSelect,
    stResumoPorAtendimento,
    stResumoPorCodigo,
    stLancamentoInsert,
    stLancamentoUpdate,
    stPlanosSelect,
    stPlanosZera,
    stPlanosInsert,
    stPlanosUpdate,
    stNotasSelect,
    stNotasDelete,
    stNotasInsert,
    stDeliverySelect,
    stDeliveryDelete,
    stDeliveryInsert,
    stPedidoInsert,
    stPedidoUpdate,
    stProdutoInsert,
    stProdutoUpdate,
    stProdutoCancel,
    stContaInsert,
    stContaUpdate,
    stParametros,
    stCaixa,
    stCount
};

std::array<WriterStatement, stCount> &statements()
{
    // A single function-local array that lives for the process and is shared by every writer in
    // this document.
    static std::array<WriterStatement, stCount> s;
    return s;
}

WriterStatement &statement(StatementId id) { return statements()[id]; }

// ---- facts of the connected database --------------------------------------------------------

struct DatabaseFacts {
    quint64 serial = 0;
    QHash<QString, bool> identity;
    std::optional<TEncargos> parametros;
};

DatabaseFacts &facts()
{
    static DatabaseFacts f;
    // Serial 0 stands for no connection. A different serial clears the facts, so identity answers
    // and company terms are read again after a reconnection.
    const quint64 serial = DefaultConnection() ? DefaultConnection()->serial() : 0;
    if (f.serial != serial) {
        f = DatabaseFacts();
        f.serial = serial;
    }
    return f;
}

// The writers' prepared statements and the table facts are caches: released with every
// other one (tests, a reconnection, shutdown).
[[maybe_unused]] const bool g_registered = RegisterCache("writers.statements", [] {
    for (WriterStatement &s : statements())
        s.release();
    facts() = DatabaseFacts();
});

// Asks IsIdentityTable once per table name and connection, and answers from the cache on later
// calls.
bool identityTable(const QString &table)
{
    DatabaseFacts &f = facts();
    auto it = f.identity.constFind(table);
    if (it != f.identity.constEnd())
        return *it;
    const bool identity = IsIdentityTable(table);
    f.identity.insert(table, identity);
    return identity;
}

// RETURNING reads the key from the insert itself; engines without it fall back to the
// connection's last identity.
bool returningSupported()
{
    // Only SQLite and PostgreSQL take the RETURNING variant here; every other dialect uses
    // LastIdentity after a plain insert.
    const TDialect d = ServerDialect();
    return d == dbSQLite || d == dbPostgreSQL;
}

// The next reserved code of a table without identity numbering.
qint64 reservedCode(const QString &table)
{
    // Checks RequireNotReplicated before any code is taken. NextSequence then draws the next
    // Código between the adjusted low bound of the current range and its high bound.
    RequireNotReplicated(QStringLiteral("auto numeração"));
    const TNumberingRange range = CurrentNumberingRange();
    return NextSequence(table, QStringLiteral("Código"), WriterLowBound(range.Low), range.High);
}

// ---- one record, one unit of work -------------------------------------------------------------

// The statements of one multi-statement write: under a savepoint inside the caller's
// transaction (an error rolls back to it, leaving the transaction usable and free of the
// half-written record), or in a transaction of its own when none is open.
class WriteUnit {
public:
    // Opens either a savepoint or an own transaction, and the destructor undoes it unless commit
    // ran.
    WriteUnit()
    {
        m_conn = connectionOrFail();
        if (m_conn->inTransaction()) {
            // A process-wide counter keeps nested savepoint names distinct: brenvo_gravacao_1,
            // then brenvo_gravacao_2.
            static int serial = 0;
            m_savepoint = QStringLiteral("brenvo_gravacao_%1").arg(++serial);
            raw(QStringLiteral("SAVEPOINT ") + m_savepoint);
        } else {
            BeginWriteCheck();
            BeginNestedTrans();
            m_own = true;
        }
    }
    ~WriteUnit()
    {
        // Reached with m_done false only when commit did not finish, for example after an
        // exception.
        if (m_done)
            return;
        try {
            if (m_own) {
                RollbackNestedTrans();
            } else {
                // Rolls back to the savepoint and then releases it, so the caller's transaction
                // goes on without the partial record.
                raw(QStringLiteral("ROLLBACK TO SAVEPOINT ") + m_savepoint);
                raw(QStringLiteral("RELEASE SAVEPOINT ") + m_savepoint);
            }
        } catch (...) {
            // The original error is the one the caller needs to see.
        }
    }
    // A copy would roll back or release the same savepoint or transaction a second time.
    WriteUnit(const WriteUnit &) = delete;
    WriteUnit &operator=(const WriteUnit &) = delete;

    void commit()
    {
        // An own transaction is committed here. A savepoint is only released, so its work still
        // depends on the caller committing the outer transaction.
        if (m_own)
            CommitNestedTrans();
        else
            raw(QStringLiteral("RELEASE SAVEPOINT ") + m_savepoint);
        // Set only after a successful commit, so a failed commit still leads the destructor to
        // roll back.
        m_done = true;
    }

private:
    void raw(const QString &sql)
    {
        // The connection's willExecute hook, when set, sees the savepoint text before it runs.
        if (m_conn->willExecute)
            m_conn->willExecute(sql);
        QSqlQuery q(m_conn->database());
        // A failure throws EBrenvo carrying the SQL error text.
        if (!q.exec(sql))
            throw EBrenvo(SqlErrorText(q.lastError()));
    }

    TConnection *m_conn = nullptr;
    QString m_savepoint;
    bool m_own = false;
    bool m_done = false;
};

// ---- values -------------------------------------------------------------------------------

bool zeroDate(const QDateTime &d) { return !d.isValid() || (d.date() == ZeroDate() && d.time() == QTime(0, 0)); }

// These helpers store zero, empty or no-date values as NULL: nz(0) is NULL and nz(5) is 5.
QVariant nz(qint64 v) { return v == 0 ? QVariant() : QVariant(v); }
QVariant nzReal(double v) { return v == 0 ? QVariant() : QVariant(v); }
QVariant money(Currency c) { return QVariant::fromValue(c); }
QVariant nzMoney(Currency c) { return c.isZero() ? QVariant() : money(c); }
QVariant nzDate(const QDateTime &d) { return zeroDate(d) ? QVariant() : QVariant(d); }
QString cut(const QString &s, int capacity) { return CutText(s, capacity); }
// A text of the system's 8-bit code page.
QString cut8(const QString &s, int capacity) { return AnsiText(CutText(s, capacity)); }
// A text that is empty after cutting is stored as NULL.
QVariant nzText(const QString &s, int capacity)
{
    const QString t = cut(s, capacity);
    return t.isEmpty() ? QVariant() : QVariant(t);
}
QVariant nzText8(const QString &s, int capacity)
{
    const QString t = cut8(s, capacity);
    return t.isEmpty() ? QVariant() : QVariant(t);
}

// A person's code as the code column of its table stores it: a number when the column
// is numeric, otherwise the text; an empty code (or 0) is NULL.
QVariant personCode(const QString &code, bool numericColumn, const QString &what)
{
    // For a text column, a blank code is NULL and any other code keeps its untrimmed text, cut to
    // 20. For a numeric column, "12" gives 12, "0" gives NULL and "12a" raises a user error naming
    // the code and what it belongs to.
    if (!numericColumn)
        return code.trimmed().isEmpty() ? QVariant() : QVariant(cut(code, 20));
    const QString t = code.trimmed();
    if (t.isEmpty())
        return QVariant();
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    if (!ok)
        RaiseUserError(QStringLiteral("o código do %1 \"%2\" não é numérico.").arg(what, t));
    return nz(n);
}

// A NULL field gives an invalid date-time, which zeroDate treats as no date.
QDateTime dateOf(const TField &f) { return f.isNull() ? QDateTime() : f.asDateTime(); }

// ---- statement texts ----------------------------------------------------------------------

// Columns and values of one write, in statement order.
struct Columns {
    // Names and values are kept in matching positions, so value i binds the placeholder of column
    // i.
    Columns()
    {
        // Room for the widest record (bills), so that a write does not regrow the lists.
        names.reserve(80);
        // One more value than names, leaving room for the Conexão value that insertKeyed appends
        // after the columns.
        values.reserve(81);
    }
    QStringList names;
    QVariantList values;
    void add(const QString &name, const QVariant &value)
    {
        names << name;
        values << value;
    }
};

// "INSERT INTO T (a,b,audit...) VALUES (:a, :b, audit...)" [+ " RETURNING Código"].
// auditNow: columns that take the current time; auditConexao: "Conexão" bound last.
QString insertText(const QString &table, const QStringList &names, const QStringList &auditNow, bool auditConexao,
                   bool returning)
{
    // AsciiParamName gives each column a placeholder name not yet in used. Audit columns take the
    // server's current-time expression instead of a placeholder, and Conexão comes last to match
    // the value appended last.
    QSet<QString> used;
    QStringList cols = names;
    QStringList vals;
    for (const QString &n : names)
        vals << QLatin1Char(':') + AsciiParamName(n, used);
    for (const QString &n : auditNow) {
        cols << n;
        vals << SrvNow();
    }
    if (auditConexao) {
        cols << QStringLiteral("Conexão");
        vals << QLatin1Char(':') + AsciiParamName(QStringLiteral("Conexão"), used);
    }
    QString sql = QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + cols.join(QLatin1Char(','))
                  + QStringLiteral(") VALUES (") + vals.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (returning)
        sql += QStringLiteral(" RETURNING Código");
    return sql;
}

// "UPDATE T SET DataDeEdição = <now>,a = :a,b = :b" + the key condition, whose
// placeholders are reserved first so that no column takes their names.
QString updateText(const QString &table, const QStringList &names, const QString &where)
{
    // The condition's placeholder names go into used in lower case, so a column such as Lançamento
    // cannot take a name the key already uses.
    QSet<QString> used;
    for (const QString &p : ScanPlaceholders(where).names)
        used.insert(p.toLower());
    QString sql = QStringLiteral("UPDATE ") + table + QStringLiteral(" SET DataDeEdição = ") + SrvNow();
    for (const QString &n : names)
        sql += QLatin1Char(',') + n + QStringLiteral(" = :") + AsciiParamName(n, used);
    return sql + where;
}

// Text variants of the inserts.
enum { kComRetorno = 1, kSemRetorno = 2, kComCodigo = 3 };

// Inserts a row whose key comes from the identity column; returns the key. build(true)
// gives the text with RETURNING, build(false) without.
template <typename Build>
qint64 insertReturningKey(StatementId id, Build build, const QVariantList &values)
{
    // On the RETURNING path the key is column 0 of the returned row. An empty result or a key of 0
    // or below is reported as a conflict.
    WriterStatement &st = statement(id);
    if (returningSupported()) {
        TDataSet &ds = st.open(st.text(kComRetorno, [&build] { return build(true); }), values);
        const qint64 code = ds.isEmpty() ? 0 : DbToInt64(ds.value(0));
        ds.close();
        if (code <= 0)
            WriteConflict(kRegistroNaoEncontrado);
        // Set back to 1 after close, so callers see one written row.
        RowsAffected(1);
        return code;
    }
    // The plain insert must touch exactly one row before LastIdentity on the same connection gives
    // its key.
    if (st.exec(st.text(kSemRetorno, [&build] { return build(false); }), values) != 1)
        WriteConflict(kRegistroNaoEncontrado);
    const qint64 code = LastIdentity();
    RowsAffected(1);
    return code;
}

// ---- rows keyed by Código --------------------------------------------------------------

// A table the writers key by Código: its insert and update statements, whether an insert
// records this process's connection ("Conexão", bound last), and the conflict raised when
// an insert with a given code or an update does not write exactly one row.
struct KeyedTable {
    // Names the table, the statements it uses and the conflict message it reports.
    QString name;
    StatementId insert;
    StatementId update;
    bool auditConexao;
    QString conflict;
};

// Bills and orders record this process's connection on insert. Accounts do not here, since
// GravaConta writes Conexão as an ordinary column.
const KeyedTable kLancamentos{QStringLiteral("Lançamentos"), stLancamentoInsert, stLancamentoUpdate, true,
                              kConflitoLancamento};
const KeyedTable kPedidos{QStringLiteral("Pedidos"), stPedidoInsert, stPedidoUpdate, true, kRegistroNaoEncontrado};
const KeyedTable kContas{QStringLiteral("Contas"), stContaInsert, stContaUpdate, false, kRegistroNaoEncontrado};

// Inserts a row (DataDaInclusão and DataDeEdição take the current time) and returns its
// code: the one the identity numbering gives, or else `code`, reserved first when it is
// 0. Without identity numbering the first column of `cols` is Código and takes the
// reserved code.
qint64 insertKeyed(const KeyedTable &table, bool identity, Columns cols, qint64 code)
{
    static const QStringList now{QStringLiteral("DataDaInclusão"), QStringLiteral("DataDeEdição")};
    // Used when there is no identity numbering and no caller code. Código sits in values[0]
    // because every caller adds it first in that case.
    if (!identity && code == 0) {
        code = reservedCode(table.name);
        cols.values[0] = code;
    }
    // Appended after all columns to match the last placeholder that insertText places.
    if (table.auditConexao)
        cols.values << AppState.ConnectionID;
    if (identity)
        return insertReturningKey(
            table.insert,
            [&](bool returning) { return insertText(table.name, cols.names, now, table.auditConexao, returning); },
            cols.values);
    WriterStatement &st = statement(table.insert);
    // One cached text serves every explicit code, because the code is a bound value.
    const QString &sql =
        st.text(kComCodigo, [&] { return insertText(table.name, cols.names, now, table.auditConexao, false); });
    // Anything other than one inserted row is reported as the table's conflict.
    if (st.exec(sql, cols.values) != 1)
        WriteConflict(table.conflict);
    return code;
}

// Updates the one row `where` finds (DataDeEdição takes the current time); keyValues
// bind its placeholders, after the columns' values. The text is kept as `variant`, or
// built for this write alone when variant is -1 (a condition of the caller's).
void updateKeyed(const KeyedTable &table, const Columns &cols, int variant, const QString &where,
                 const QVariantList &keyValues)
{
    // GravaLancamento passes variant 0 for a plain key, 1 for the open-only key, and -1 when the
    // caller adds its own condition.
    WriterStatement &st = statement(table.update);
    auto build = [&] { return updateText(table.name, cols.names, where); };
    const QString sql = variant < 0 ? build() : st.text(variant, build);
    QVariantList values = cols.values;
    values << keyValues;
    // 0 rows means the key is missing or the condition failed, and the table's conflict is
    // reported.
    if (st.exec(sql, values) != 1)
        WriteConflict(table.conflict);
}

// ---- bill columns -------------------------------------------------------------------------

Columns lancamentoColumns(const TInfoLancamento &l, bool withCode)
{
    // The person formats decide how the client, supplier and carrier codes are bound.
    const bool clienteNumerico = FormatoDoCliente().ColunaNumerica;
    const bool fornecedorNumerico = FormatoDoFornecedor().ColunaNumerica;
    Columns c;
    // Código comes first only on an insert without identity, the position that insertKeyed
    // overwrites with a reserved code.
    if (withCode)
        c.add(QStringLiteral("Código"), l.ALancamento);
    c.add(QStringLiteral("Status"), l.AStatus);
    c.add(QStringLiteral("LançamentoOrigem"), nz(l.ALancamentoOrigem));
    c.add(QStringLiteral("Tipo"), int(l.ATipo));
    c.add(QStringLiteral("Atendimento"), nz(l.AAtendimento));
    c.add(QStringLiteral("CheckIn"), nz(l.ACheckIn));
    c.add(QStringLiteral("Unidade"), int(l.AUnidade));
    c.add(QStringLiteral("Histórico"), cut(l.AHistorico3, 10));
    c.add(QStringLiteral("CentroDeResultado"), nz(l.ACentroDeResultado));
    c.add(QStringLiteral("Cliente"), personCode(l.ACliente, clienteNumerico, QStringLiteral("cliente")));
    c.add(QStringLiteral("Fornecedor"), personCode(l.AFornecedor, fornecedorNumerico, QStringLiteral("fornecedor")));
    c.add(QStringLiteral("DataDeRequisição"), nzDate(l.ADataDeRequisicao));
    c.add(QStringLiteral("DataDeConferência"), nzDate(l.ADataDeConferencia));
    c.add(QStringLiteral("ConexãoDaConferência"), nz(l.AConexaoDaConferencia));
    c.add(QStringLiteral("DataDeEmissão"), nzDate(l.ADataDeEmissao));
    c.add(QStringLiteral("ConexãoDaEmissão"), nz(l.AConexaoDaEmissao));
    c.add(QStringLiteral("DataDeEnvio"), nzDate(l.ADataDeEnvio));
    c.add(QStringLiteral("NF"), nz(l.ANF));
    c.add(QStringLiteral("NFSérie"), nzText(l.ANFSerie, 10));
    c.add(QStringLiteral("Bonificacao"), nzMoney(l.ABonificacao));
    c.add(QStringLiteral("nfe_dados_complementares"), nzText(l.ANFDadosComplementares, 600));
    c.add(QStringLiteral("nfe_naturezaoperacao"), nzText(l.ANFNaturezaOperacao, 50));
    c.add(QStringLiteral("nfe_saidaentrada"), nz(l.ANFSaidaEntrada));
    c.add(QStringLiteral("nfe_formapagamento"), nz(l.ANFFormaPagamento));
    c.add(QStringLiteral("DocumentoFiscal"), nz(l.ADocumentoFiscal));
    c.add(QStringLiteral("Memorando"), nzText(l.AMemorando, 250));
    c.add(QStringLiteral("ImpressoraFiscal"), nz(l.AImpressoraFiscal));
    c.add(QStringLiteral("CCO"), nz(l.ACCO));
    c.add(QStringLiteral("CCF"), nz(l.ACCF));
    c.add(QStringLiteral("PercentualDeDesconto"), nzReal(l.APercentualDeDesconto));
    c.add(QStringLiteral("DiasParaDesconto"), nz(l.ADiasParaDesconto));
    c.add(QStringLiteral("PercentualDeDesconto2"), nzReal(l.APercentualDeDesconto2));
    c.add(QStringLiteral("DiasParaDesconto2"), nz(l.ADiasParaDesconto2));
    c.add(QStringLiteral("PercentualDeMulta"), nzReal(l.APercentualDeMulta));
    c.add(QStringLiteral("DiasParaMulta"), nz(l.ADiasParaMulta));
    c.add(QStringLiteral("PercentualDeJuros"), nzReal(l.APercentualDeJuros));
    c.add(QStringLiteral("ValorDoLançamento"), nzMoney(l.AValorDoLancamento));
    c.add(QStringLiteral("Abatimento"), nzMoney(l.AAbatimento));
    c.add(QStringLiteral("Abatimento_Percentual"), nzReal(l.AAbatimento_Percentual));
    c.add(QStringLiteral("Encargos"), nzMoney(l.AEncargos));
    c.add(QStringLiteral("ContraVale"), nzMoney(l.AContraVale));
    c.add(QStringLiteral("Consumação"), nzMoney(l.AConsumacao));
    c.add(QStringLiteral("ValorDoFrete"), nzMoney(l.AValorDoFrete));
    c.add(QStringLiteral("ValorTotal"), nzMoney(l.AValorTotal));
    c.add(QStringLiteral("Frete"), nz(l.AFrete));
    c.add(QStringLiteral("NFE_CHAVE"), nzText(l.ANFEChave, 250));
    c.add(QStringLiteral("Transportador"), personCode(l.ATransportador, fornecedorNumerico, QStringLiteral("transportador")));
    c.add(QStringLiteral("Entrega_Nome"), nzText(l.AEntrega_Nome, 60));
    c.add(QStringLiteral("Entrega_CEP"), nz(l.AEntrega_CEP));
    c.add(QStringLiteral("Entrega_Endereço"), nzText(l.AEntrega_Endereco, 30));
    c.add(QStringLiteral("Entrega_Número"), nz(l.AEntrega_Numero));
    c.add(QStringLiteral("Entrega_Complemento"), nzText(l.AEntrega_Complemento, 20));
    c.add(QStringLiteral("Entrega_Bairro"), nzText(l.AEntrega_Bairro, 20));
    c.add(QStringLiteral("Entrega_Cidade"), nzText(l.AEntrega_Cidade, 20));
    c.add(QStringLiteral("Entrega_UF"), nzText(l.AEntrega_UF, 2));
    c.add(QStringLiteral("Entrega_Referência"), nzText(l.AEntrega_Referencia, 80));
    c.add(QStringLiteral("Entrega_Telefones"), nzText(l.AEntrega_Telefones, 30));
    c.add(QStringLiteral("BASE_CALC_ICMS"), nzMoney(l.ABASE_CALC_ICMS));
    c.add(QStringLiteral("VALOR_ICMS"), nzMoney(l.AVALOR_ICMS));
    c.add(QStringLiteral("BASE_CALC_ICMS_SUBST"), nzMoney(l.ABASE_CALC_ICMS_SUBST));
    c.add(QStringLiteral("VALOR_PIS"), nzMoney(l.AVALOR_PIS));
    c.add(QStringLiteral("VALOR_COFINS"), nzMoney(l.AVALOR_COFINS));
    c.add(QStringLiteral("VALOR_OUTROS"), nzMoney(l.AVALOR_OUTROS));
    c.add(QStringLiteral("VALOR_SEGURO"), nzMoney(l.AVALOR_SEGURO));
    c.add(QStringLiteral("VALOR_ICMS_SUBST"), nzMoney(l.AVALOR_ICMS_SUBST));
    c.add(QStringLiteral("Vendedor"), nz(l.AVendedor));
    c.add(QStringLiteral("Homens"), nz(l.AHomens));
    c.add(QStringLiteral("Dinheiro"), nzMoney(l.ADinheiro));
    c.add(QStringLiteral("Cheque"), nzMoney(l.ACheque));
    c.add(QStringLiteral("Cartão"), nz(l.ACartao));
    // The card number is masked before cutting, so only its last four digits are stored readable.
    c.add(QStringLiteral("Cartão_Número"), nzText(MascaraCartao(l.ACartao_Numero), 20));
    c.add(QStringLiteral("Cartão_Validade"), nz(l.ACartao_Validade));
    // The card's security code is never kept; an update clears an older one.
    c.add(QStringLiteral("Cartão_CS"), QVariant());
    return c;
}

// The invoice transport modality: one digit (the column is a number).
QVariant freteValue(const QString &frete)
{
    // " 9 " gives 9, while "10" or a blank raises a user error quoting the trimmed text.
    const QString t = frete.trimmed();
    if (t.size() != 1 || !t.at(0).isDigit())
        RaiseUserError(QStringLiteral("a modalidade do frete \"%1\" da nota fiscal é inválida.").arg(t));
    return t.toInt();
}

// Besides the written columns, the list reads DataDaInclusão, NFE_Recibo, Mulheres and Crianças.
const QString kLancamentoFields = QStringLiteral(
    "L.Código, L.DataDaInclusão, L.Status, L.LançamentoOrigem, L.Tipo, L.Atendimento, L.CheckIn, L.Unidade,"
    " L.Histórico, L.CentroDeResultado, L.Cliente, L.Fornecedor, L.DataDeRequisição, L.DataDeConferência,"
    " L.ConexãoDaConferência, L.DataDeEmissão, L.ConexãoDaEmissão, L.DataDeEnvio, L.NF, L.NFSérie, L.Bonificacao,"
    " L.nfe_dados_complementares, L.nfe_naturezaoperacao, L.nfe_saidaentrada, L.nfe_formapagamento,"
    " L.DocumentoFiscal, L.Memorando, L.ImpressoraFiscal, L.CCO, L.CCF, L.PercentualDeDesconto,"
    " L.DiasParaDesconto, L.PercentualDeDesconto2, L.DiasParaDesconto2, L.PercentualDeMulta, L.DiasParaMulta,"
    " L.PercentualDeJuros, L.ValorDoLançamento, L.Abatimento, L.Abatimento_Percentual, L.Encargos,"
    " L.ContraVale, L.Consumação, L.ValorDoFrete, L.ValorTotal, L.Frete, L.NFE_CHAVE, L.NFE_Recibo,"
    " L.Transportador, L.Entrega_Nome, L.Entrega_CEP, L.Entrega_Endereço, L.Entrega_Número,"
    " L.Entrega_Complemento, L.Entrega_Bairro, L.Entrega_Cidade, L.Entrega_UF, L.Entrega_Telefones,"
    " L.Entrega_Referência, L.BASE_CALC_ICMS, L.VALOR_ICMS, L.BASE_CALC_ICMS_SUBST, L.VALOR_PIS,"
    " L.VALOR_COFINS, L.VALOR_OUTROS, L.VALOR_SEGURO, L.VALOR_ICMS_SUBST, L.Vendedor, L.Homens, L.Mulheres,"
    " L.Crianças, L.Dinheiro, L.Cheque, L.Cartão, L.Cartão_Número, L.Cartão_Validade, L.Cartão_CS");

// The join of a person's table on a bill's code column; a numeric code column is
// compared as text so that either spelling of the column matches.
QString personJoin(const QString &table, const QString &alias, const QString &column, bool numeric)
{
    // The numeric branch casts both sides to 20-character text; the text branch compares the
    // columns directly.
    const QString left = alias + QStringLiteral(".Código");
    const QString right = QStringLiteral("L.") + column;
    if (!numeric)
        return QStringLiteral(" LEFT JOIN ") + table + QLatin1Char(' ') + alias + QStringLiteral(" ON ") + right
               + QStringLiteral(" = ") + left;
    return QStringLiteral(" LEFT JOIN ") + table + QLatin1Char(' ') + alias + QStringLiteral(" ON ")
           + SrvCast(right, varString, 20) + QStringLiteral(" = ") + SrvCast(left, varString, 20);
}

void readLancamento(const TDataSet &ds, TInfoLancamento &l)
{
    // Names are converted from UTF-8 so the accented column names match.
    auto f = [&ds](const char *name) { return ds.fieldByName(QString::fromUtf8(name)); };
    l.ALancamento = f("Código").asLargeInt();
    l.ADataDaInclusao = dateOf(f("DataDaInclusão"));
    l.AStatus = f("Status").asInteger();
    l.ALancamentoOrigem = f("LançamentoOrigem").asInteger();
    l.ATipo = quint8(f("Tipo").asInteger());
    l.AAtendimento = f("Atendimento").asInteger();
    l.ACheckIn = f("CheckIn").asInteger();
    l.AUnidade = qint16(f("Unidade").asInteger());
    l.APercentualDeDesconto = f("PercentualDeDesconto").asFloat();
    l.ADiasParaDesconto = qint16(f("DiasParaDesconto").asInteger());
    l.APercentualDeDesconto2 = f("PercentualDeDesconto2").asFloat();
    l.ADiasParaDesconto2 = qint16(f("DiasParaDesconto2").asInteger());
    l.APercentualDeMulta = f("PercentualDeMulta").asFloat();
    l.ADiasParaMulta = qint16(f("DiasParaMulta").asInteger());
    l.APercentualDeJuros = f("PercentualDeJuros").asFloat();
    l.AHistorico3 = f("Histórico").asString();
    l.ACentroDeResultado = qint16(f("CentroDeResultado").asInteger());
    l.ACliente = f("Cliente").asString();
    l.AFornecedor = f("Fornecedor").asString();
    l.AMemorando = f("Memorando").asString();
    l.ANF = f("NF").asInteger();
    l.ANFSerie = f("NFSérie").asString();
    l.AImpressoraFiscal = f("ImpressoraFiscal").asInteger();
    l.ACCO = f("CCO").asInteger();
    l.ACCF = f("CCF").asInteger();
    l.ADataDeRequisicao = dateOf(f("DataDeRequisição"));
    l.ADataDeConferencia = dateOf(f("DataDeConferência"));
    l.AConexaoDaConferencia = f("ConexãoDaConferência").asLargeInt();
    l.ADataDeEmissao = dateOf(f("DataDeEmissão"));
    l.AConexaoDaEmissao = f("ConexãoDaEmissão").asLargeInt();
    l.ADataDeEnvio = dateOf(f("DataDeEnvio"));
    l.AValorDoLancamento = f("ValorDoLançamento").asCurrency();
    l.AAbatimento = f("Abatimento").asCurrency();
    l.AEncargos = f("Encargos").asCurrency();
    l.AContraVale = f("ContraVale").asCurrency();
    l.AConsumacao = f("Consumação").asCurrency();
    l.AValorDoFrete = f("ValorDoFrete").asCurrency();
    l.AValorTotal = f("ValorTotal").asCurrency();
    l.AAbatimento_Percentual = f("Abatimento_Percentual").asFloat();
    l.AFrete = f("Frete").asInteger();
    l.ABASE_CALC_ICMS = f("BASE_CALC_ICMS").asCurrency();
    l.AVALOR_ICMS = f("VALOR_ICMS").asCurrency();
    l.ABASE_CALC_ICMS_SUBST = f("BASE_CALC_ICMS_SUBST").asCurrency();
    l.AVALOR_PIS = f("VALOR_PIS").asCurrency();
    l.AVALOR_COFINS = f("VALOR_COFINS").asCurrency();
    l.AVALOR_OUTROS = f("VALOR_OUTROS").asCurrency();
    l.AVALOR_SEGURO = f("VALOR_SEGURO").asCurrency();
    l.AVALOR_ICMS_SUBST = f("VALOR_ICMS_SUBST").asCurrency();
    l.ABonificacao = f("Bonificacao").asCurrency();
    l.ANFEChave = f("NFE_CHAVE").asString();
    l.ANFERecibo = cut8(f("NFE_Recibo").asString(), 255);
    // These two names are the COALESCE aliases of LeLancamento, and are empty when no person
    // matches.
    l.ARazaoSocialCliente = ds.fieldByName(QStringLiteral("RazaoSocialCliente")).asString();
    l.ARazaoSocialFornecedor = ds.fieldByName(QStringLiteral("RazaoSocialFornecedor")).asString();
    l.ANFDadosComplementares = f("nfe_dados_complementares").asString();
    l.ANFNaturezaOperacao = f("nfe_naturezaoperacao").asString();
    l.ANFSaidaEntrada = qint16(f("nfe_saidaentrada").asInteger());
    l.ANFFormaPagamento = f("nfe_formapagamento").asInteger();
    l.ADocumentoFiscal = f("DocumentoFiscal").asInteger();
    l.ATransportador = f("Transportador").asString();
    l.AEntrega_Nome = f("Entrega_Nome").asString();
    l.AEntrega_CEP = f("Entrega_CEP").asInteger();
    l.AEntrega_Endereco = f("Entrega_Endereço").asString();
    l.AEntrega_Numero = qint16(f("Entrega_Número").asInteger());
    l.AEntrega_Complemento = f("Entrega_Complemento").asString();
    l.AEntrega_Bairro = f("Entrega_Bairro").asString();
    l.AEntrega_Cidade = f("Entrega_Cidade").asString();
    l.AEntrega_UF = f("Entrega_UF").asString();
    l.AEntrega_Telefones = f("Entrega_Telefones").asString();
    l.AEntrega_Referencia = f("Entrega_Referência").asString();
    // Sale documents only: the waiter, the guests, the payments and the card.
    if (l.ATipo >= 16 && l.ATipo <= 64) {
        l.AVendedor = f("Vendedor").asInteger();
        l.AHomens = quint8(f("Homens").asInteger());
        l.AMulheres = quint8(f("Mulheres").asInteger());
        l.ACriancas = quint8(f("Crianças").asInteger());
        l.ADinheiro = f("Dinheiro").asCurrency();
        l.ACheque = f("Cheque").asCurrency();
        l.ACartao = qint16(f("Cartão").asInteger());
        l.ACartao_Numero = f("Cartão_Número").asString();
        l.ACartao_Validade = f("Cartão_Validade").asInteger();
        l.ACartao_CS = qint16(f("Cartão_CS").asInteger());
    }
}

void readDependentes(TInfoLancamento &l)
{
    // Reads at most kFormasDePagamentoDelivery payment rows and at most kNotasFiscaisDoLancamento
    // transport rows; any further rows are ignored.
    TDataSet &fp = statement(stDeliverySelect)
                       .open(QStringLiteral("SELECT a1.NumeroCartao, a1.Validade, a1.CS, a1.FormaDePagamentoID, a1.Valor,"
                                            " a2.Descrição, a2.Espécie\n"
                                            "FROM Lançamentos_FormasDePagamento_Delivery a1\n"
                                            "  JOIN FormasDePagamento a2 ON a1.FormaDePagamentoID = a2.Código\n"
                                            "WHERE a1.LancamentoID = :L"),
                             QVariantList{l.ALancamento});
    for (int i = 0; i < kFormasDePagamentoDelivery && !fp.eof(); ++i, fp.next()) {
        TInfoLancamento_FormaDePagamentoDelivery &e = l.AFormasPagamentoDelivery[i];
        e.NumeroCartao = fp.fieldByName(QStringLiteral("NumeroCartao")).asString();
        e.Validade = dateOf(fp.fieldByName(QStringLiteral("Validade")));
        e.CS = fp.fieldByName(QStringLiteral("CS")).asString();
        e.FormaDePagamentoID = fp.fieldByName(QStringLiteral("FormaDePagamentoID")).asInteger();
        e.Descricao = fp.fieldByName(QStringLiteral("Descrição")).asString();
        e.Valor = fp.fieldByName(QStringLiteral("Valor")).asCurrency();
    }
    fp.close();

    TDataSet &nf = statement(stNotasSelect)
                       .open(QStringLiteral("SELECT freteporconta, codigoantt, transportador_placa, qde, espécie, marca,"
                                            " numeracao, pesobruto, pesolíquido, transportador_placaUF\n"
                                            "FROM lançamentos_notasfiscais\n"
                                            "WHERE lançamento = :L"),
                             QVariantList{l.ALancamento});
    for (int i = 0; i < kNotasFiscaisDoLancamento && !nf.eof(); ++i, nf.next()) {
        TInfoLancamento_NotaFiscal &e = l.ANotaFiscal[i];
        const TField frete = nf.fieldByName(QStringLiteral("freteporconta"));
        // NULL stays an empty text, which GravaLancamento takes as the end of the list; a stored 1
        // reads as "1".
        e.freteporconta = frete.isNull() ? QString() : QString::number(frete.asInteger());
        e.codigoantt = cut8(nf.fieldByName(QStringLiteral("codigoantt")).asString(), 10);
        e.transportador_placa = cut8(nf.fieldByName(QStringLiteral("transportador_placa")).asString(), 7);
        e.qde = nf.fieldByName(QStringLiteral("qde")).asCurrency();
        e.especie = cut8(nf.fieldByName(QStringLiteral("espécie")).asString(), 20);
        e.marca = cut8(nf.fieldByName(QStringLiteral("marca")).asString(), 100);
        e.numeracao = cut8(nf.fieldByName(QStringLiteral("numeracao")).asString(), 20);
        e.pesobruto = nf.fieldByName(QStringLiteral("pesobruto")).asCurrency();
        e.pesoliquido = nf.fieldByName(QStringLiteral("pesolíquido")).asCurrency();
        e.transportador_placaUF = cut8(nf.fieldByName(QStringLiteral("transportador_placaUF")).asString(), 2);
    }
    nf.close();
}

void readPlanos(TInfoLancamento &l)
{
    // The query keeps SP between 1 and kPlanosDoLancamento, so sp - 1 is always a valid slot: SP 1
    // goes to slot 0.
    TDataSet &ds = statement(stPlanosSelect)
                       .open(QStringLiteral("SELECT SP, Status, PlanoDePagamento, ValorPago\n"
                                            "FROM Lançamentos_PlanosDePagamento\n"
                                            "WHERE (Lançamento = :L) AND (SP BETWEEN 1 AND %1)\n"
                                            "ORDER BY SP")
                                 .arg(kPlanosDoLancamento),
                             QVariantList{l.ALancamento});
    for (; !ds.eof(); ds.next()) {
        const int sp = ds.fieldByName(QStringLiteral("SP")).asInteger();
        TInfoLancamento_PlanoDePagamento &p = l.APlanosDePagamento9[sp - 1];
        p.Status = qint16(ds.fieldByName(QStringLiteral("Status")).asInteger());
        p.PlanoDePagamento = qint16(ds.fieldByName(QStringLiteral("PlanoDePagamento")).asInteger());
        p.ValorPago = ds.fieldByName(QStringLiteral("ValorPago")).asCurrency();
    }
    ds.close();
}

} // namespace

// ---- card numbers ---------------------------------------------------------------------------

QString MascaraCartao(const QString &numero)
{
    // Walks from the end, keeps the last four digits, stars every earlier digit and leaves
    // separators alone. For example "1234 5678 9012 3456" becomes "**** **** **** 3456".
    QString out = numero;
    int keep = 4;
    for (qsizetype i = out.size() - 1; i >= 0; --i) {
        if (!out.at(i).isDigit())
            continue;
        if (keep > 0)
            --keep;
        else
            out[i] = QLatin1Char('*');
    }
    // At most 20 characters, keeping the readable end.
    if (out.size() > 20)
        out = out.right(20);
    return out;
}

// ---- terms --------------------------------------------------------------------------------

TEncargos EncargosDoLancamento(int quem, const QString &cliente, const QString &fornecedor)
{
    // quem 1 with a client takes the client's own terms when personalised, otherwise the company
    // terms. quem -1 with a supplier takes the supplier's terms. Any other case returns zero
    // terms. Terms taken from a person always have a zero second discount.
    TEncargos e;
    auto fromPerson = [&e](const TInfoPessoa &p) {
        e.PercentualDeDesconto = p.PercentualDeDesconto;
        e.DiasParaDesconto = qint16(p.DiasParaDesconto);
        e.PercentualDeDesconto2 = 0;
        e.DiasParaDesconto2 = 0;
        e.PercentualDeMulta = p.PercentualDeMulta;
        e.DiasParaMulta = qint16(p.DiasParaMulta);
        e.PercentualDeJuros = p.PercentualDeJuros;
    };
    if (quem == 1 && !cliente.trimmed().isEmpty()) {
        TInfoPessoa p;
        InfoCliente(cliente.trimmed(), p);
        if (p.EncargosPersonalizados) {
            fromPerson(p);
            return e;
        }
        // The company's terms, read once per connection.
        DatabaseFacts &f = facts();
        // The first Parâmetros row by Código is cached per connection. An empty table caches zero
        // terms.
        if (!f.parametros) {
            TDataSet &ds = statement(stParametros)
                               .open(QStringLiteral("SELECT PercentualDeDesconto, DiasParaDesconto, PercentualDeDesconto2,"
                                                    " DiasParaDesconto2, PercentualDeMulta, DiasParaMulta, PercentualDeJuros\n"
                                                    "FROM Parâmetros\n"
                                                    "ORDER BY Código"),
                                     QVariantList());
            TEncargos t;
            if (!ds.isEmpty()) {
                t.PercentualDeDesconto = ds.fieldByName(QStringLiteral("PercentualDeDesconto")).asFloat();
                t.DiasParaDesconto = qint16(ds.fieldByName(QStringLiteral("DiasParaDesconto")).asInteger());
                t.PercentualDeDesconto2 = ds.fieldByName(QStringLiteral("PercentualDeDesconto2")).asFloat();
                t.DiasParaDesconto2 = qint16(ds.fieldByName(QStringLiteral("DiasParaDesconto2")).asInteger());
                t.PercentualDeMulta = ds.fieldByName(QStringLiteral("PercentualDeMulta")).asFloat();
                t.DiasParaMulta = qint16(ds.fieldByName(QStringLiteral("DiasParaMulta")).asInteger());
                t.PercentualDeJuros = ds.fieldByName(QStringLiteral("PercentualDeJuros")).asFloat();
            }
            ds.close();
            f.parametros = t;
        }
        return *f.parametros;
    }
    if (quem == -1 && !fornecedor.trimmed().isEmpty()) {
        TInfoPessoa p;
        InfoPessoa(fornecedor.trimmed(), p);
        fromPerson(p);
        return e;
    }
    return e;
}

// ---- cash box -----------------------------------------------------------------------------

qint64 ConexaoDoCaixa(qint32 contaCorrente)
{
    TInfoContaCorrente cc;
    // Only accounts whose trimmed type is "C" (any case) have a cash box; an unknown or other
    // account gives 0.
    if (!InfoContaCorrente(contaCorrente, cc) || cc.Tipo.trimmed().compare(QLatin1String("C"), Qt::CaseInsensitive) != 0)
        return 0;
    TDataSet &ds = statement(stCaixa)
                       .open(QStringLiteral("SELECT MAX(X.Código)\n"
                                            "FROM Sessões S JOIN Conexões X ON S.Código = X.Sessão\n"
                                            "WHERE (S.DataDoEncerramento IS NULL) AND (S.ContaCorrente = :C)"),
                             QVariantList{contaCorrente});
    // The highest connection code of an open session on the account; 0 when none is open.
    const qint64 conexao = ds.isEmpty() ? 0 : DbToInt64(ds.value(0));
    ds.close();
    if (conexao > 0)
        return conexao;
    // With no open cash box this gives 0 when the configuration allows it, and otherwise raises a
    // user error naming the account.
    if (ConfigBaixarSemCaixaAberto())
        return 0;
    RaiseUserError(QStringLiteral("a conta corrente \"") + cc.Descricao + QStringLiteral("\" não possui um caixa aberto."));
}

// ---- bill reader --------------------------------------------------------------------------

bool LeLancamento(qint64 numero, TInfoLancamento &info, bool lerPlanos)
{
    // A number below 1 returns false and leaves info unchanged.
    if (numero < 1)
        return false;
    // Below 10000 the number is an Atendimento of the current unit, and the bill not yet issued
    // with the lowest Código is read. From 10000 up it is a bill code: 15 looks up Atendimento 15,
    // while 10000 reads bill 10000.
    const bool porAtendimento = numero < 10000;
    const QString sql = QStringLiteral("SELECT ") + kLancamentoFields
                        + QStringLiteral(",\n  COALESCE(F.RazãoSocial, '') AS RazaoSocialFornecedor,"
                                         " COALESCE(C.RazãoSocial, '') AS RazaoSocialCliente\n"
                                         "FROM Lançamentos L")
                        + personJoin(QStringLiteral("Fornecedores"), QStringLiteral("F"), QStringLiteral("Fornecedor"),
                                     FormatoDoFornecedor().ColunaNumerica)
                        + personJoin(QStringLiteral("Clientes"), QStringLiteral("C"), QStringLiteral("Cliente"),
                                     FormatoDoCliente().ColunaNumerica)
                        + (porAtendimento ? QStringLiteral("\nWHERE (L.DataDeEmissão IS NULL) AND (L.Atendimento = :A)"
                                                           " AND (L.Unidade = :U)\nORDER BY L.Código")
                                          : QStringLiteral("\nWHERE L.Código = :L"));
    const QVariantList params = porAtendimento ? QVariantList{numero, UnidadeAtual()} : QVariantList{numero};
    TDataSet &ds = statement(stLancamentoSelect).open(sql, params);
    // When nothing is found, info is reset to an empty bill and false is returned.
    if (ds.isEmpty()) {
        ds.close();
        info = TInfoLancamento();
        return false;
    }
    TInfoLancamento l;
    readLancamento(ds, l);
    ds.close();
    readDependentes(l);
    // Payment plans are read only on request and only for types 16 and 201.
    if (lerPlanos && (l.ATipo == 16 || l.ATipo == 201))
        readPlanos(l);
    info = l;
    return true;
}

// Selects the bill the same way as LeLancamento, but reads only eight columns by position in
// SELECT order.
bool LeLancamentoResumido(qint64 numero, TInfoLancamento &info)
{
    if (numero < 1)
        return false;
    const bool porAtendimento = numero < 10000;
    const QString campos = QStringLiteral("SELECT L.Código, L.Status, L.Tipo, L.Atendimento, L.Unidade, L.Cliente,"
                                          " L.DataDeEmissão, L.ConexãoDaEmissão\n"
                                          "FROM Lançamentos L\n");
    // Two statements, so that each keeps its prepared text.
    TDataSet &ds = porAtendimento
                       ? statement(stResumoPorAtendimento)
                             .open(campos + QStringLiteral("WHERE (L.DataDeEmissão IS NULL) AND (L.Atendimento = :A)"
                                                           " AND (L.Unidade = :U)\nORDER BY L.Código"),
                                   QVariantList{numero, UnidadeAtual()})
                       : statement(stResumoPorCodigo).open(campos + QStringLiteral("WHERE L.Código = :L"), QVariantList{numero});
    if (ds.isEmpty()) {
        ds.close();
        info = TInfoLancamento();
        return false;
    }
    TInfoLancamento l;
    l.ALancamento = ds.field(0).asLargeInt();
    l.AStatus = ds.field(1).asInteger();
    l.ATipo = quint8(ds.field(2).asInteger());
    l.AAtendimento = ds.field(3).asInteger();
    l.AUnidade = qint16(ds.field(4).asInteger());
    l.ACliente = ds.field(5).asString();
    l.ADataDeEmissao = dateOf(ds.field(6));
    l.AConexaoDaEmissao = ds.field(7).asLargeInt();
    ds.close();
    info = l;
    return true;
}

// ---- bill writer --------------------------------------------------------------------------

void GravaLancamento(int procedimento, TInfoLancamento &info, bool somenteAberto, const QString &condicao,
                     const QVariantList &condicaoParams)
{
    // Every check below throws before any statement runs.
    if (!validProcedure(procedimento))
        throw EBrenvo(kProcLancamentos);
    if (procedimento == kProcCancelar)
        throw EBrenvo(kNaoImplantado);
    if (info.ACliente.trimmed().isEmpty() && info.AFornecedor.trimmed().isEmpty())
        throw EBrenvo(QStringLiteral("Por favor, informe o cliente ou o fornecedor."));
    const bool inserir = procedimento == kProcIncluir;
    if (!inserir && info.ALancamento == 0)
        throw EBrenvo(QStringLiteral("Lançamento não informado."));
    // An update rewrites dependent rows: it belongs to the caller's transaction.
    if (!inserir && !connectionOrFail()->inTransaction())
        RaiseUserError(QStringLiteral("a alteração do lançamento exige uma transação aberta."));

    // The record changes only when the whole bill was written.
    TInfoLancamento l = info;
    // On insert without given terms, AEncargosPercentuais picks the source: 1 for the client, -1
    // for the supplier.
    if (inserir && !l.AEncargosInformados) {
        const TEncargos e = EncargosDoLancamento(l.AEncargosPercentuais, l.ACliente, l.AFornecedor);
        l.APercentualDeDesconto = e.PercentualDeDesconto;
        l.ADiasParaDesconto = e.DiasParaDesconto;
        l.APercentualDeDesconto2 = e.PercentualDeDesconto2;
        l.ADiasParaDesconto2 = e.DiasParaDesconto2;
        l.APercentualDeMulta = e.PercentualDeMulta;
        l.ADiasParaMulta = e.DiasParaMulta;
        l.APercentualDeJuros = e.PercentualDeJuros;
        l.AEncargosInformados = true;
    }
    // The total is always recomputed: 100 - 10 + 5 + 0 + 0 + 15 gives 110.
    l.AValorTotal = l.AValorDoLancamento - l.AAbatimento + l.AEncargos + l.AContraVale + l.AConsumacao + l.AValorDoFrete;

    // Every value is checked before the first statement runs.
    const bool identity = inserir && identityTable(kLancamentos.name);
    Columns cols = lancamentoColumns(l, inserir && !identity);
    QVariantList fretes;
    // Transport rows end at the first empty freteporconta, and each modality is checked here,
    // before any write.
    for (const TInfoLancamento_NotaFiscal &nf : l.ANotaFiscal) {
        if (nf.freteporconta.isEmpty())
            break;
        fretes << freteValue(nf.freteporconta);
    }
    QString extra;
    // The caller's condition is ANDed after the key. It must use named placeholders and must not
    // use :Lancamento in any case, since the key takes that name.
    if (!condicao.trimmed().isEmpty()) {
        // The condition's placeholders follow the key's in the statement.
        const SqlPlaceholders ph = ScanPlaceholders(condicao);
        if (ph.positional > 0)
            throw EBrenvo(QStringLiteral("A condição da gravação do lançamento deve usar parâmetros nomeados."));
        for (const QString &n : ph.names)
            if (n.compare(QLatin1String("Lancamento"), Qt::CaseInsensitive) == 0)
                throw EBrenvo(QStringLiteral("O parâmetro \":%1\" da condição é o da chave do lançamento.").arg(n));
        extra = QStringLiteral(" AND ") + condicao;
    }

    // Opened only after every check, so a rejected bill starts no savepoint or transaction.
    WriteUnit unit;

    if (inserir) {
        l.ALancamento = insertKeyed(kLancamentos, identity, std::move(cols), l.ALancamento);
    } else {
        QString where = QStringLiteral(" WHERE (Código = :Lancamento)");
        if (somenteAberto)
            where += QStringLiteral(" AND (DataDeEmissão IS NULL) AND (ConexãoDaEmissão IS NULL)");
        QVariantList key{l.ALancamento};
        // The key value is bound first, then the condition's values in the caller's order.
        key << condicaoParams;
        updateKeyed(kLancamentos, cols, extra.isEmpty() ? (somenteAberto ? 1 : 0) : -1, where + extra, key);
    }

    // Payment plans, by SP.
    if (procedimento == kProcAlterarTudo || (procedimento == kProcAlterar && l.APlanosDePagamento)) {
        // Zeroes ValorPago on plan rows with SP below 200, keeping the rows, before the list below
        // rewrites them: always for AlterarTudo, and for Alterar when APlanosDePagamento is set.
        statement(stPlanosZera)
            .exec(QStringLiteral("UPDATE Lançamentos_PlanosDePagamento SET\n"
                                 "  DataDeEdição = ")
                      + SrvNow()
                      + QStringLiteral(", \n"
                                       "  ValorPago = 0\n"
                                       "WHERE (Lançamento = :L) AND (SP < 200)"),
                  QVariantList{l.ALancamento});
    }
    const QString planoInsert = QStringLiteral("INSERT INTO Lançamentos_PlanosDePagamento"
                                               " (Lançamento, SP, Status, PlanoDePagamento, ValorPago, DataDeEdição)"
                                               " VALUES (:L, :SP, :Status, :Plano, :Valor, ")
                                + SrvNow() + QLatin1Char(')');
    // Plans are written until the first slot whose PlanoDePagamento is below 1, with SP equal to
    // slot + 1.
    for (int i = 0; i < kPlanosDoLancamento; ++i) {
        const TInfoLancamento_PlanoDePagamento &p = l.APlanosDePagamento9[i];
        if (p.PlanoDePagamento < 1)
            break;
        const int sp = i + 1;
        // On update, one changed row is enough; no row falls through to an insert, and more than
        // one is reported as a conflict. An insert always adds the row.
        if (!inserir) {
            const int n = statement(stPlanosUpdate)
                              .exec(QStringLiteral("UPDATE Lançamentos_PlanosDePagamento SET DataDeEdição = ") + SrvNow()
                                        + QStringLiteral(", Status = :Status, PlanoDePagamento = :Plano, ValorPago = :Valor"
                                                         " WHERE (Lançamento = :L) AND (SP = :SP)"),
                                    QVariantList{p.Status, p.PlanoDePagamento, money(p.ValorPago), l.ALancamento, sp});
            if (n == 1)
                continue;
            if (n > 1)
                WriteConflict(kConflitoLancamento);
        }
        statement(stPlanosInsert)
            .exec(planoInsert, QVariantList{l.ALancamento, sp, p.Status, p.PlanoDePagamento, money(p.ValorPago)});
    }

    // Invoice transport rows. A code the identity numbering has just given has no rows to
    // replace: identity numbering never gives a code twice (PostgreSQL sequences, SQLite
    // AUTOINCREMENT).
    const bool codigoNovo = inserir && identity;
    // Otherwise, including inserts with a reserved code, existing rows are deleted, so the list
    // replaces the whole set.
    if (!codigoNovo)
        statement(stNotasDelete)
            .exec(QStringLiteral("DELETE FROM lançamentos_notasfiscais WHERE lançamento = :L"), QVariantList{l.ALancamento});
    for (int i = 0; i < fretes.size(); ++i) {
        const TInfoLancamento_NotaFiscal &nf = l.ANotaFiscal[i];
        statement(stNotasInsert)
            .exec(QStringLiteral("INSERT INTO lançamentos_notasfiscais (lançamento, datadeedição, freteporconta, codigoantt,"
                                 " transportador_placa, qde, espécie, marca, numeracao, pesobruto, pesolíquido, status,"
                                 " transportador_placaUF) VALUES (:L, :Data, :Frete, :Antt, :Placa, :Qde, :Especie, :Marca,"
                                 " :Numeracao, :Bruto, :Liquido, 0, :PlacaUF)"),
                  QVariantList{l.ALancamento, QDateTime(QDate::currentDate(), QTime(0, 0)), fretes.at(i),
                               cut8(nf.codigoantt, 10), cut8(nf.transportador_placa, 7), money(nf.qde),
                               cut8(nf.especie, 20), cut8(nf.marca, 100), cut8(nf.numeracao, 20), money(nf.pesobruto),
                               money(nf.pesoliquido), cut8(nf.transportador_placaUF, 2)});
    }

    // Delivery payments (the card's security code is not kept).
    if (!codigoNovo)
        statement(stDeliveryDelete)
            .exec(QStringLiteral("DELETE FROM Lançamentos_FormasDePagamento_Delivery WHERE LancamentoID = :L"),
                  QVariantList{l.ALancamento});
    // Rows are written until the first one with no payment form; card numbers are masked, and the
    // security code is not written.
    for (const TInfoLancamento_FormaDePagamentoDelivery &e : l.AFormasPagamentoDelivery) {
        if (e.FormaDePagamentoID == 0)
            break;
        statement(stDeliveryInsert)
            .exec(QStringLiteral("INSERT INTO Lançamentos_FormasDePagamento_Delivery"
                                 " (LancamentoID, Edicao, Status, NumeroCartao, Validade, FormaDePagamentoID, Valor)"
                                 " VALUES (:L, ")
                      + SrvNow() + QStringLiteral(", 0, :Numero, :Validade, :Forma, :Valor)"),
                  QVariantList{l.ALancamento, nzText(MascaraCartao(e.NumeroCartao), 20), nzDate(e.Validade),
                               e.FormaDePagamentoID, money(e.Valor)});
    }

    // After commit the caller gets the written copy, with its key, terms and total, and
    // RowsAffected reads 1.
    unit.commit();
    info = l;
    RowsAffected(1);
}

// ---- order writer -------------------------------------------------------------------------

void GravaPedido(int procedimento, TInfoPedido &info)
{
    if (!validProcedure(procedimento))
        throw EBrenvo(kProcPedidos);
    if (procedimento == kProcCancelar)
        throw EBrenvo(kNaoImplantado);
    const bool inserir = procedimento == kProcIncluir;
    if (!inserir && info.APedido == 0)
        throw EBrenvo(QStringLiteral("Pedido não informado"));
    connectionOrFail();

    // Identity only matters on insert; an insert with identity is a single statement and needs no
    // WriteUnit.
    const bool identity = inserir && identityTable(kPedidos.name);
    auto columns = [](const TInfoPedido &info, bool withCode) {
        Columns c;
        if (withCode)
            c.add(QStringLiteral("Código"), info.APedido);
        c.add(QStringLiteral("Lançamento"), info.ALancamento);
        c.add(QStringLiteral("Atendimento"), info.AAtendimento_Localizacao);
        c.add(QStringLiteral("Natureza"), info.ANatureza);
        c.add(QStringLiteral("Status"), info.AStatus);
        c.add(QStringLiteral("Unidade"), info.AUnidade2);
        c.add(QStringLiteral("Setor"), nz(info.ASetor));
        c.add(QStringLiteral("Ambiente"), nz(info.AAmbiente));
        c.add(QStringLiteral("DataDaRequisição"), nzDate(info.ADataDaRequisicao));
        c.add(QStringLiteral("DataDaEntrega"), nzDate(info.ADataDaEntrega));
        c.add(QStringLiteral("Vendedor"), nz(info.AVendedor));
        c.add(QStringLiteral("Comissão"), nzReal(info.AComissao2));
        c.add(QStringLiteral("Corretor"), nz(info.ACorretor));
        c.add(QStringLiteral("Corretor_Comissão"), nzReal(info.ACorretor_Comissao));
        return c;
    };

    if (inserir && identity) {
        // The identity path returns at once; insertReturningKey has already set RowsAffected.
        info.APedido = insertKeyed(kPedidos, true, columns(info, false), 0);
        return;
    }
    if (inserir) {
        // A reserved code and its row go together.
        WriteUnit unit;
        const qint64 codigo = insertKeyed(kPedidos, false, columns(info, true), info.APedido);
        unit.commit();
        info.APedido = codigo;
        RowsAffected(1);
        return;
    }
    // An update is a single statement. Both Código and Lançamento must match, bound through
    // KLancamento so the name differs from the Lançamento column's placeholder.
    updateKeyed(kPedidos, columns(info, false), 0, QStringLiteral(" WHERE (Código = :Pedido) AND (Lançamento = :KLancamento)"),
                QVariantList{info.APedido, info.ALancamento});
}

// ---- item writer --------------------------------------------------------------------------

void GravaPedidoProduto(int procedimento, TInfoPedido_Produto &info)
{
    if (!validProcedure(procedimento))
        throw EBrenvo(kProcPedidosProdutos);
    // Pedido and Item are required for every procedure, cancelling included.
    if (info.APedido == 0 || info.AItem == 0)
        throw EBrenvo(QStringLiteral("O pedido/item seqüencial não foi informado."));
    connectionOrFail();

    if (procedimento == kProcCancelar) {
        // Cancelling ORs bit 1 into Status on the server and zeroes Fator and Qde, and the same
        // changes are mirrored in info.
        const QString sql = QStringLiteral("UPDATE Pedidos_Produtos SET\n"
                                           "  DataDeEdição = ")
                            + SrvNow()
                            + QStringLiteral(",\n"
                                             "  Status = Status")
                            + SrvBitOr()
                            + QStringLiteral("1,\n"
                                             "  Fator = 0,\n"
                                             "  Qde = 0\n"
                                             "WHERE (Pedido = :Pedido) AND (Item = :Item) AND (SubItem = :SubItem)");
        if (statement(stProdutoCancel).exec(sql, QVariantList{info.APedido, info.AItem, info.ASubItem}) != 1)
            WriteConflict(kRegistroNaoEncontrado);
        info.AStatus = quint8(info.AStatus | kStatusCancelado);
        info.AFator = 0;
        info.AQDE = 0;
        return;
    }

    const bool inserir = procedimento == kProcIncluir;
    // SubItem 0 is the main item; components get NULL prices.
    const bool principal = info.ASubItem == 0;
    Columns c;
    // Key columns are set only on insert; an update finds the row through its WHERE clause.
    if (inserir) {
        c.add(QStringLiteral("Pedido"), info.APedido);
        c.add(QStringLiteral("Item"), info.AItem);
        c.add(QStringLiteral("SubItem"), info.ASubItem);
    }
    c.add(QStringLiteral("Status"), int(info.AStatus));
    c.add(QStringLiteral("Produto"), info.AProduto);
    c.add(QStringLiteral("QDE"), info.AQDE);
    c.add(QStringLiteral("Fator"), info.AFator);
    c.add(QStringLiteral("Setor"), info.ASetor);
    // Components carry no price of their own.
    c.add(QStringLiteral("Preço"), principal ? money(info.APreco) : QVariant());
    c.add(QStringLiteral("PreçoTotal"), principal ? money(info.APrecoTotal) : QVariant());
    c.add(QStringLiteral("Tributação"), nzText8(info.ATributacao, 2));
    c.add(QStringLiteral("ICMS"), nzReal(info.AICMS2));
    c.add(QStringLiteral("ISS"), nzReal(info.AISS));
    c.add(QStringLiteral("IPI"), nzMoney(info.AIPI));
    c.add(QStringLiteral("ComissaoPercentual"), nzReal(info.AComissaoPercentual));
    // CFOP is stored as text.
    c.add(QStringLiteral("CFOP"), QString::number(info.ACFOP));
    c.add(QStringLiteral("CSTA"), info.ACSTA);
    c.add(QStringLiteral("CSTB"), info.ACSTB);
    c.add(QStringLiteral("NumeroSerie"), nzText8(info.ANumeroSerie, 20));
    c.add(QStringLiteral("Perc_Icms"), nzMoney(info.APercIcms));
    c.add(QStringLiteral("Valor_Icms"), nzMoney(info.AValorIcms));
    c.add(QStringLiteral("base_calc_icms"), nzMoney(info.ABaseCalcIcms));
    c.add(QStringLiteral("Desconto"), nzReal(info.ADesconto));
    c.add(QStringLiteral("VALOR_ICMS_SUBST"), nzMoney(info.AValorIcmsSubst));
    c.add(QStringLiteral("perc_pis"), nzMoney(info.APercPis));
    c.add(QStringLiteral("valor_pis"), nzMoney(info.AValorPis));
    c.add(QStringLiteral("base_calc_pis"), nzMoney(info.ABaseCalcPis));
    c.add(QStringLiteral("perc_cofins"), nzMoney(info.APercCofins));
    c.add(QStringLiteral("valor_cofins"), nzMoney(info.AValorCofins));
    c.add(QStringLiteral("base_calc_cofins"), nzMoney(info.ABaseCalcCofins));
    c.add(QStringLiteral("perc_ipi"), nzMoney(info.APercIPI));
    c.add(QStringLiteral("valor_ipi"), nzMoney(info.AValorIPI));
    c.add(QStringLiteral("base_calc_ipi"), nzMoney(info.ABaseCalcIPI));
    c.add(QStringLiteral("ItemOrigem"), nz(info.AItemOrigem));
    c.add(QStringLiteral("ProdutoOrigem"), nz(info.AProdutoOrigem));
    c.add(QStringLiteral("Observações"), nzText8(info.AObservacoes, 250));

    if (inserir) {
        WriterStatement &st = statement(stProdutoInsert);
        // Only DataDeEdição takes the current time, and no Conexão is recorded; the text is cached
        // as variant 0.
        const QString &sql = st.text(0, [&c] {
            return insertText(QStringLiteral("Pedidos_Produtos"), c.names, {QStringLiteral("DataDeEdição")}, false, false);
        });
        if (st.exec(sql, c.values) != 1)
            WriteConflict(kRegistroNaoEncontrado);
        return;
    }
    QVariantList values = c.values;
    // Key values follow the columns' values, matching the KPedido, KItem and KSubItem
    // placeholders.
    values << info.APedido << info.AItem << info.ASubItem;
    WriterStatement &st = statement(stProdutoUpdate);
    const QString &sql = st.text(0, [&c] {
        return updateText(QStringLiteral("Pedidos_Produtos"), c.names,
                          QStringLiteral(" WHERE (Pedido = :KPedido) AND (Item = :KItem) AND (SubItem = :KSubItem)"));
    });
    if (st.exec(sql, values) != 1)
        WriteConflict(kRegistroNaoEncontrado);
}

// ---- entry writer -------------------------------------------------------------------------

void GravaConta(int procedimento, TInfoConta &info)
{
    if (!validProcedure(procedimento))
        throw EBrenvo(kProcContas);
    if (procedimento == kProcCancelar)
        throw EBrenvo(kNaoImplantado);
    const bool inserir = procedimento == kProcIncluir;
    if (!inserir && info.AConta == 0)
        throw EBrenvo(QStringLiteral("Conta não informada"));
    connectionOrFail();

    TInfoConta c = info;
    // A payment date also fills a missing receipt date; from that date on, the payment and receipt
    // connections are filled in when unset.
    if (!zeroDate(c.ADataDePagamento) && zeroDate(c.ADataDeRecebimento))
        c.ADataDeRecebimento = c.ADataDePagamento;
    if (!zeroDate(c.ADataDePagamento) && c.AConexaoDoPagamento < 1)
        c.AConexaoDoPagamento = ConexaoDoCaixa(c.AContaCorrente);
    if (!zeroDate(c.ADataDeRecebimento) && c.AConexaoDoRecebimento == 0)
        c.AConexaoDoRecebimento = c.AConexaoDoPagamento;
    // Form 1 counts as kind 1 without a lookup.
    const int especie = c.AFormaDePagamento == 1 ? 1 : EspecieDaForma(c.AFormaDePagamento);
    // A zero paid value is filled when the entry is paid or its kind is 2, 3, 7 or 12: 100 + 5 -
    // 10 gives 95.
    if (c.AValorPago.isZero()
        && (!zeroDate(c.ADataDePagamento) || especie == 2 || especie == 3 || especie == 7 || especie == 12))
        c.AValorPago = c.AValorDaConta + c.AAcrescimos - c.ADescontos;
    // An entry without a connection is credited to this process's connection.
    if (c.AConexao <= 0)
        c.AConexao = AppState.ConnectionID;

    const bool identity = inserir && identityTable(kContas.name);
    auto columns = [&c](bool withCode) {
        Columns k;
        if (withCode)
            k.add(QStringLiteral("Código"), c.AConta);
        k.add(QStringLiteral("Lançamento"), nz(c.ALancamento));
        k.add(QStringLiteral("Conexão"), nz(c.AConexao));
        k.add(QStringLiteral("Natureza"), nz(c.ANatureza));
        // Always a number: the removal bit is tested on it.
        k.add(QStringLiteral("Status"), c.AStatus);
        k.add(QStringLiteral("DataDeVencimento"), nzDate(c.ADataDeVencimento));
        k.add(QStringLiteral("FormaDePagamento"), nz(c.AFormaDePagamento));
        k.add(QStringLiteral("ValorDaConta"), nzMoney(c.AValorDaConta));
        k.add(QStringLiteral("Acréscimos"), nzMoney(c.AAcrescimos));
        k.add(QStringLiteral("Descontos"), nzMoney(c.ADescontos));
        k.add(QStringLiteral("ValorPago"), nzMoney(c.AValorPago));
        k.add(QStringLiteral("DataDeRecebimento"), nzDate(c.ADataDeRecebimento));
        k.add(QStringLiteral("ConexãoDoRecebimento"), nz(c.AConexaoDoRecebimento));
        k.add(QStringLiteral("DataDePagamento"), nzDate(c.ADataDePagamento));
        k.add(QStringLiteral("ConexãoDoPagamento"), nz(c.AConexaoDoPagamento));
        k.add(QStringLiteral("ContaCorrente"), nz(c.AContaCorrente));
        k.add(QStringLiteral("Documento"), nzText(c.ADocumento, 40));
        k.add(QStringLiteral("Documento_Banco"), nz(c.ADocumento_Banco));
        k.add(QStringLiteral("SP"), nz(c.ASP));
        k.add(QStringLiteral("Parcelas"), nz(c.AParcelas));
        k.add(QStringLiteral("Parcela"), nz(c.AParcela));
        k.add(QStringLiteral("ISS"), nzMoney(c.AISS));
        k.add(QStringLiteral("ISS_PJ"), nzMoney(c.AISS_PJ));
        k.add(QStringLiteral("IR"), nzMoney(c.AIR));
        k.add(QStringLiteral("INSS"), nzMoney(c.AINSS));
        k.add(QStringLiteral("INSS_Repasse"), nzMoney(c.AINSS_Repasse));
        k.add(QStringLiteral("ISSPercentual"), nzReal(c.AISSPercentual));
        k.add(QStringLiteral("ISSBase"), nzMoney(c.AISSBase));
        k.add(QStringLiteral("ISSValor"), nzMoney(c.AISSValor));
        return k;
    };

    // One unit covers the entry and its cheque or card details, so neither is kept without the
    // other.
    WriteUnit unit;
    if (inserir)
        c.AConta = insertKeyed(kContas, identity, columns(!identity), c.AConta);
    else
        updateKeyed(kContas, columns(false), 0, QStringLiteral(" WHERE (Código = :Conta)"), QVariantList{c.AConta});

    // The cheque or card details by the kind of the payment form.
    if ((especie == 2 || especie == 12) && c.ACH && (!c.ACH_CMC7.trimmed().isEmpty() || c.ACH_Banco > 0)) {
        SaveRecord(0, QStringLiteral("Contas_CH"), QStringLiteral("Conta"), QVariantList{c.AConta},
                   QStringLiteral("Status;DataDeEdição;TEF;Titular;CMC7;Banco;Agência;Conta2;DVConta2;Série;Número;DVNúmero;"
                                  "Data;Favorecido"),
                   QVariantList{c.ACH_Status, QDateTime::currentDateTime(), nz(c.ACH_TEF), nzText(c.ACH_Titular, 40),
                                nzText(c.ACH_CMC7, 40), nz(c.ACH_Banco), nz(c.ACH_Agencia), nz(c.ACH_Conta2),
                                nzText(c.ACH_DVConta2, 1), nzText(c.ACH_Serie, 8), nz(c.ACH_Numero),
                                nzText(c.ACH_DVNumero, 1), nzDate(c.ACH_Data), nzText(c.ACH_Favorecido, 40)});
    } else if (especie == 3 && c.ACC && (c.ACC_TEF > 0 || !c.ACC_Autorizacao2.trimmed().isEmpty())) {
        SaveRecord(0, QStringLiteral("Contas_CC"), QStringLiteral("Conta"), QVariantList{c.AConta},
                   QStringLiteral("Status;DataDeEdição;TEF;Titular;Autorização;Data"),
                   QVariantList{c.ACC_Status, QDateTime::currentDateTime(), nz(c.ACC_TEF), nzText(c.ACC_Titular, 40),
                                nzText(c.ACC_Autorizacao2, 40), nzDate(c.ACC_Data)});
    }
    // info takes the derived values and the new key only after commit.
    unit.commit();
    info = c;
    RowsAffected(1);
}

