#include "core/intake/intake.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/diagdump.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/db/registration.h"
#include "core/db/statements.h"
#include "core/db/transaction.h"
#include "core/printing/billprint.h"
#include "core/printing/cashregister.h"
#include "core/printing/production.h"
#include "core/printing/ticketqueue.h"
#include "core/records/config.h"
#include "core/records/expansion.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/errors.h"
#include "core/util/formatting.h"
#include "core/util/text.h"

#include <QCoreApplication>
#include <QSet>
#include <QSqlQuery>
#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <memory>

namespace {

// Class of the transaction locks on opening a bill (PostgreSQL's two-key advisory locks;
// the low 24 bits carry the unit).
constexpr int kOpenBillLockClass = 0x4C000000;

const QString kConflito = QStringLiteral("Lançamento modificado por outra conexão");

// The intake's own statements run for every group: each is kept prepared (a slot of the
// recursive-query cache that follows the default connection) and re-run with new values.
TPersistentQuery g_tocaConta, g_contaAbertas, g_travaConta;

// The inbox DELETEs, by the size of their IN list (1, 2, 4 ... 128 codes). Kept prepared
// within a cycle but prepared again by every cycle that finds rows (ForgetInboxDeletes):
// the inbox goes from empty to thousands of rows and back, and PostgreSQL keeps, for a
// statement prepared once, the plan it chose for the size the table had then (a scan of
// the whole table per group once it has grown).
std::array<std::unique_ptr<TCommand>, 8> g_apaga;
[[maybe_unused]] const bool g_registered = RegisterCache("intake.inboxDeletes", [] {
    for (std::unique_ptr<TCommand> &c : g_apaga)
        c.reset();
});

void ForgetInboxDeletes()
{
    for (std::unique_ptr<TCommand> &c : g_apaga)
        if (c)
            c->releasePrepared();
}

// Deletes inbox rows by code, checking nothing; returns the rows deleted. The IN list is
// padded to a power of two by repeating the last code (a row matches once however often
// its code is listed), so a handful of prepared texts serve every group size.
int DeleteFromInbox(const QList<qint64> &codigos)
{
    if (codigos.isEmpty())
        return 0;
    qsizetype tamanho = 1;
    std::size_t indice = 0;
    while (tamanho < codigos.size() && indice + 1 < g_apaga.size()) {
        tamanho *= 2;
        ++indice;
    }
    QVariantList params;
    for (qint64 codigo : codigos)
        params << codigo;
    if (codigos.size() > tamanho)
        tamanho = codigos.size();   // beyond the largest kept text: run once
    else
        while (params.size() < tamanho)
            params << codigos.last();
    const QString sql = QStringLiteral("DELETE FROM Remoto_Pedidos WHERE Código IN (")
                        + QStringList(tamanho, QStringLiteral("?")).join(QStringLiteral(", ")) + QLatin1Char(')');
    if (codigos.size() > 128)
        return ExecSQL(DefaultConnection(), sql, params, 0);
    std::unique_ptr<TCommand> &cmd = g_apaga[indice];
    if (!cmd)
        cmd = std::make_unique<TCommand>();
    cmd->setConnection(DefaultConnection());
    cmd->setSQL(sql);
    cmd->setParamValues(params);
    try {
        return RowsAffected(cmd->execute());
    } catch (const EBrenvo &e) {
        DumpFailedStatement(e.message(), sql);
        throw;
    }
}

QString ErrorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EBrenvo &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Erro desconhecido.");
    }
}

} // namespace

namespace {
bool FitsInt32(qint64 v) { return v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max(); }
}

struct TIntakeCycle::Row {
    qint64 Codigo = 0;
    int Tipo = 0;
    qint32 Atendimento = 0;
    qint32 Localizacao = 0;
    qint32 Produto = 0;
    double Qde = 0;
    qint32 Vendedor = 0;
    QString Cliente;
    QString Observacoes;
};

TIntakeCycle::TIntakeCycle(QObject *parent) : QObject(parent) { m_clock.start(); }

TIntakeCycle::~TIntakeCycle()
{
    if (m_handle > 0) {
        try {
            CloseRecursive(m_handle);
        } catch (...) {
        }
    }
}

int TIntakeCycle::interval()
{
    static const int seconds = ConfigTimer();
    return seconds;
}

void TIntakeCycle::changeIconIndex(int index)
{
    if (index == m_iconIndex)
        return;
    m_iconIndex = index;
    emit iconIndexChanged(index);
}

void TIntakeCycle::created()
{
    if (m_lastUpdate == kBlocked && !m_inTimer)
        m_lastUpdate = kNotStarted;
}

void TIntakeCycle::start()
{
    m_stopped = false;
    changeIconIndex(IconRunning);
}

void TIntakeCycle::stop()
{
    m_stopped = true;
    changeIconIndex(IconStopped);
}

void TIntakeCycle::closing()
{
    m_lastUpdate = kBlocked;
}

bool TIntakeCycle::tick(const QDateTime &now)
{
    if (m_lastUpdate == kBlocked)
        return false;
    if (m_lastUpdate == kNotStarted) {
        m_lastUpdate = now.toMSecsSinceEpoch();
        start();
        return false;
    }
    if (m_inTimer || m_stopped)
        return false;
    if (qAbs(now.toMSecsSinceEpoch() - m_lastUpdate) < qint64(interval()) * 1000 - kIntervalToleranceMs)
        return false;
    runCycle(now);
    return true;
}

bool TIntakeCycle::wake()
{
    if (m_lastUpdate == kBlocked || m_lastUpdate == kNotStarted || m_inTimer || m_stopped)
        return false;
    runCycle();
    return true;
}

int TIntakeCycle::runCycle(const QDateTime &start)
{
    if (m_inTimer)
        return 0;
    const qint64 remembered = m_lastUpdate == kBlocked || m_lastUpdate == kNotStarted ? m_lastUpdate
                              : start.isValid()                                      ? start.toMSecsSinceEpoch()
                                                                                     : QDateTime::currentMSecsSinceEpoch();
    changeIconIndex(IconReading);
    m_lastUpdate = kBlocked;
    m_inTimer = true;
    int orders = 0;
    try {
        orders = cycleBody();
    } catch (...) {
        m_inTimer = false;
        m_lastUpdate = remembered;
        changeIconIndex(m_stopped ? IconStopped : IconRunning);
        throw;
    }
    m_inTimer = false;
    m_lastUpdate = remembered;
    // "Parar" during the cycle: the cycle finished, the service shows as stopped.
    changeIconIndex(m_stopped ? IconStopped : IconRunning);
    return orders;
}

int TIntakeCycle::cycleBody()
{
    TConnection *c = DefaultConnection();
    if (!c)
        return 0;
    if (!c->isOpen() && !m_reconnect) {
        // Closed under the service (or never reopened after a failure elsewhere).
        connectionLost(QStringLiteral("a conexão está fechada"));
    }
    if (m_reconnect && !reopenConnection())
        return 0;

    // Read every row first: the lookups and writes below run their own statements, and
    // a group or request that fails must not hold back the rows after it.
    QList<QList<Row>> groups;
    QList<Row> requests;
    try {
        const bool firstOpen = m_handle < 1;
        TDataSet *ds = OpenRecursive(m_handle, QVariantList(),
                                     // The numbers through BIGINT: SQLite's driver reads a column
                                     // declared integer as 32 bits, and a terminal may have
                                     // written more.
                                     QStringLiteral("SELECT Código, DataDaInclusão, Status, CAST(Atendimento AS BIGINT) Atendimento,"
                                                    " CAST(Localização AS BIGINT) Localização, CAST(Tipo AS BIGINT) Tipo,"
                                                    " CAST(Produto AS BIGINT) Produto, Qde, CAST(Vendedor AS BIGINT) Vendedor,"
                                                    " Cliente, Observacoes\n"
                                                    "FROM Remoto_Pedidos"));
        if (!ds)
            return 0;
        if (firstOpen)
            ds->setSort(QStringLiteral("Tipo;Atendimento;Localização;Vendedor;Cliente;Código"));
        if (ds->filtered())
            ds->setFiltered(false);
        ds->first();
        if (ds->eof())
            return 0;

        changeIconIndex(IconRowsFound);
        ForgetInboxDeletes();
        const int fCodigo = ds->fieldByName(QStringLiteral("Código")).index();
        const int fTipo = ds->fieldByName(QStringLiteral("Tipo")).index();
        const int fAtendimento = ds->fieldByName(QStringLiteral("Atendimento")).index();
        const int fLocalizacao = ds->fieldByName(QStringLiteral("Localização")).index();
        const int fProduto = ds->fieldByName(QStringLiteral("Produto")).index();
        const int fQde = ds->fieldByName(QStringLiteral("Qde")).index();
        const int fVendedor = ds->fieldByName(QStringLiteral("Vendedor")).index();
        const int fCliente = ds->fieldByName(QStringLiteral("Cliente")).index();
        const int fObservacoes = ds->fieldByName(QStringLiteral("Observacoes")).index();
        // One pass over the sorted rows: the orders are the rows with "Tipo < 9", the
        // bill-print requests those with "Tipo = 9", in the same order as the filtered
        // views would give them. A NULL Tipo reads as 0, like every other NULL number: an
        // order, never a row that no filter selects and that would wait unreported forever.
        for (; !ds->eof(); ds->next()) {
            Row r;
            // Every number at its full width: SQLite keeps whatever a terminal wrote, and
            // a value cut to 32 bits would be another product or another table.
            const qint64 tipo = DbToInt64(ds->value(fTipo));
            if (tipo > 9)
                continue;
            r.Codigo = DbToInt64(ds->value(fCodigo));
            const qint64 atendimento = DbToInt64(ds->value(fAtendimento));
            const qint64 localizacao = DbToInt64(ds->value(fLocalizacao));
            const qint64 produto = DbToInt64(ds->value(fProduto));
            const qint64 vendedor = DbToInt64(ds->value(fVendedor));
            const QString outOfRange = tipo < -32768                  ? QStringLiteral("Tipo = %1").arg(tipo)
                                       : !FitsInt32(atendimento) ? QStringLiteral("Atendimento = %1").arg(atendimento)
                                       : !FitsInt32(localizacao) ? QStringLiteral("Localização = %1").arg(localizacao)
                                       : !FitsInt32(produto)     ? QStringLiteral("Produto = %1").arg(produto)
                                       : !FitsInt32(vendedor)    ? QStringLiteral("Vendedor = %1").arg(vendedor)
                                                                 : QString();
            if (!outOfRange.isEmpty()) {
                // Kept in the inbox for a person to see, reported once per process.
                if (!m_refusedRows.contains(r.Codigo)) {
                    m_refusedRows.insert(r.Codigo);
                    report(QStringLiteral("Linha %1 de Remoto_Pedidos recusada: %2 está fora do intervalo da coluna.")
                               .arg(r.Codigo)
                               .arg(outOfRange));
                }
                continue;
            }
            r.Tipo = int(tipo);
            r.Atendimento = qint32(atendimento);
            r.Localizacao = qint32(localizacao);
            r.Produto = qint32(produto);
            r.Qde = DbToDouble(ds->value(fQde));
            r.Vendedor = qint32(vendedor);
            r.Cliente = DbToText(ds->value(fCliente));
            r.Observacoes = DbToText(ds->value(fObservacoes));
            if (r.Tipo == 9) {
                requests.append(r);
                continue;
            }
            const bool sameKey = !groups.isEmpty() && [&] {
                const Row &k = groups.last().first();
                return k.Tipo == r.Tipo && k.Atendimento == r.Atendimento && k.Localizacao == r.Localizacao
                       && k.Vendedor == r.Vendedor && k.Cliente == r.Cliente;
            }();
            if (sameKey)
                groups.last().append(r);
            else
                groups.append(QList<Row>{r});
        }
    } catch (...) {
        if (connectionLost(ErrorText(std::current_exception())))
            return 0;
        throw;
    }

    if (!groups.isEmpty()) {
        const QString aviso = AvisoDataDeEntrega();
        if (!aviso.isEmpty() && aviso != m_deliveryWarning) {
            LogLine(LogLevel::Warning, aviso);
            emit notice(aviso);
        }
        m_deliveryWarning = aviso;
    }

    int orders = 0;
    for (const QList<Row> &group : std::as_const(groups)) {
        try {
            if (takeGroup(group))
                ++orders;
        } catch (...) {
            const QString reason = ErrorText(std::current_exception());
            if (connectionLost(reason))
                return orders;
            const Row &k = group.first();
            const QString message = QStringLiteral("Pedido do atendimento %1 (%2 linha(s)) não importado: %3")
                                        .arg(k.Atendimento)
                                        .arg(group.size())
                                        .arg(reason);
            emit groupNotTaken(k.Atendimento, int(group.size()), reason, message);
            report(message);
        }
    }

    // Bill-print requests, after the orders of this cycle are on their bills. One that
    // failed waits for its next attempt.
    QSet<qint64> seen;
    for (const Row &r : std::as_const(requests)) {
        seen.insert(r.Codigo);
        const auto waiting = m_billWaits.constFind(r.Codigo);
        if (waiting != m_billWaits.cend() && m_clock.elapsed() < waiting->dueMs)
            continue;
        try {
            serveBillRequest(r);
            if (waiting != m_billWaits.cend()) {
                LogLine(LogLevel::Info, QStringLiteral("Conta do atendimento %1 impressa na tentativa %2.")
                                            .arg(r.Atendimento)
                                            .arg(waiting->attempts + 1));
                m_billWaits.remove(r.Codigo);
            }
        } catch (...) {
            const QString reason = ErrorText(std::current_exception());
            if (connectionLost(reason))
                return orders;
            billRequestFailed(r, reason);
        }
    }
    // Forget the requests that left the inbox by other ways (another station printed
    // them, a person dropped them).
    for (auto it = m_billWaits.begin(); it != m_billWaits.end();) {
        if (seen.contains(it.key()))
            ++it;
        else
            it = m_billWaits.erase(it);
    }
    return orders;
}

void TIntakeCycle::report(const QString &text)
{
    LogLine(LogLevel::Error, text);
    emit groupFailed(text);
}

void TIntakeCycle::serveBillRequest(const Row &row)
{
    // The open bill of the service, as the orders find it; an issued bill is not open.
    TInfoLancamento conta;
    const bool aberta = row.Atendimento != 0 && LeLancamento(row.Atendimento, conta) && conta.ALancamento != 0
                        && !conta.ADataDeEmissao.isValid();
    // Without a cash-register printer the bill cannot be printed here: the request waits
    // (for a station that has one, or for the bounded removal) instead of vanishing.
    if (aberta && !ImpressoraDoCaixa())
        RaiseUserError(QStringLiteral("esta estação não tem impressora do caixa."));
    if (aberta)
        ImprimeConta(conta.ALancamento, ConfigMensagemPromocional(), row.Vendedor, conta.AHomens, conta.AMulheres,
                     conta.ACriancas, conta.AAbatimento, conta.AAbatimento_Percentual);
    DeleteFromInbox({row.Codigo});
}

namespace {
TIntakeCycle::TRetryDelays g_billRetryDelays;
}

TIntakeCycle::TRetryDelays TIntakeCycle::billRetryDelays() { return g_billRetryDelays; }
void TIntakeCycle::setBillRetryDelays(const TRetryDelays &delays) { g_billRetryDelays = delays; }

// The request stays in the inbox: it is tried again later, the outage reported once.
void TIntakeCycle::billRequestFailed(const Row &row, const QString &reason)
{
    BillWait &w = m_billWaits[row.Codigo];
    w.atendimento = row.Atendimento;
    w.reason = reason;
    ++w.attempts;
    const TRetryDelays d = g_billRetryDelays;
    qint64 delay = std::max(0, d.firstMs);
    for (int i = 1; i < w.attempts && delay < d.maxMs; ++i)
        delay *= 2;
    w.dueMs = m_clock.elapsed() + std::min<qint64>(delay, std::max(0, d.maxMs));
    if (w.attempts == 1)
        report(QStringLiteral("Conta do atendimento %1 não impressa: %2 O pedido de impressão fica aguardando e será"
                              " tentado de novo.")
                   .arg(row.Atendimento)
                   .arg(reason.endsWith(QLatin1Char('.')) ? reason : reason + QLatin1Char('.')));
}

QList<TIntakeCycle::TWaitingBillRequest> TIntakeCycle::waitingBillRequests() const
{
    QList<TWaitingBillRequest> out;
    const qint64 now = m_clock.elapsed();
    for (auto it = m_billWaits.cbegin(); it != m_billWaits.cend(); ++it)
        out << TWaitingBillRequest{it.key(), it->atendimento, it->attempts, it->reason, std::max<qint64>(0, it->dueMs - now)};
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.codigo < b.codigo; });
    return out;
}

bool TIntakeCycle::dropBillRequest(qint64 codigo, QString *reason)
{
    const auto it = m_billWaits.constFind(codigo);
    if (it == m_billWaits.cend()) {
        if (reason)
            *reason = QStringLiteral("O pedido de impressão de conta %1 não está aguardando.").arg(codigo);
        return false;
    }
    const qint32 atendimento = it->atendimento;
    ExecSQL(DefaultConnection(), QStringLiteral("DELETE FROM Remoto_Pedidos WHERE Código = ? AND Tipo = 9"), QVariantList{codigo}, 0);
    m_billWaits.remove(codigo);
    LogLine(LogLevel::Warning, QStringLiteral("Pedido de impressão da conta do atendimento %1 descartado pelo usuário %2.")
                                   .arg(atendimento)
                                   .arg(AppState.User.Name));
    return true;
}

bool TIntakeCycle::connectionLost(const QString &reason)
{
    TConnection *c = DefaultConnection();
    bool works = c && c->isOpen();
    if (works && c->inTransaction()) {
        try {
            c->rollbackTrans();
        } catch (...) {
            works = false;
        }
    }
    if (works) {
        // A probe outside the statement layer: nothing to dump, nothing to log.
        QSqlQuery probe(c->database());
        works = probe.exec(QStringLiteral("SELECT 1"));
    }
    if (works)
        return false;
    m_reconnect = true;
    if (!m_lossReported) {
        m_lossReported = true;
        report(QStringLiteral("Conexão com o banco de dados perdida (%1). Ela será reaberta no próximo ciclo;"
                              " os pedidos aguardam.")
                   .arg(reason.trimmed()));
    }
    return true;
}

bool TIntakeCycle::reopenConnection()
{
    TConnection *c = DefaultConnection();
    // The cached inbox statement belongs to the old session.
    if (m_handle > 0) {
        try {
            CloseRecursive(m_handle);
        } catch (...) {
        }
        m_handle = -1;
    }
    // Every kept statement and cached row belongs to the old session: read again on
    // demand on the new one.
    ReleaseAllCaches();
    try {
        c->close();
        c->open();
    } catch (...) {
        // The server is still away: tried again by the next cycle, logged only when the
        // reason changes.
        const QString reason = ErrorText(std::current_exception());
        if (reason != m_reconnectError) {
            m_reconnectError = reason;
            LogLine(LogLevel::Error, QStringLiteral("Não foi possível reabrir a conexão com o banco de dados: %1").arg(reason));
        }
        return false;
    }

    // The registration of this run, made again on the new session: the liveness mark of
    // a registered connection belongs to the session that took it.
    const qint64 antiga = AppState.ConnectionID;
    if (antiga > 0) {
        try {
            TConnectionInfo info;
            info.programName = QCoreApplication::applicationName();
            info.osUser = AppState.UserName;
            info.hostName = ThisHostName();
            // Keep the program and user names of the first registration.
            const QVariantList antes = QueryValues(c, QStringLiteral("SELECT S_Programa, S_Usuário FROM Conexões WHERE Código = ?"),
                                                   QVariantList{antiga})
                                           .toList();
            if (antes.size() == 2) {
                if (!DbToText(antes.at(0)).isEmpty())
                    info.programName = DbToText(antes.at(0));
                if (!DbToText(antes.at(1)).isEmpty())
                    info.osUser = DbToText(antes.at(1));
            }
            AppState.ConnectionID = RegisterConnection(AppState.User.ID, AppState.ComputerID, info);
        } catch (...) {
            const QString reason = ErrorText(std::current_exception());
            c->close();
            if (reason != m_reconnectError) {
                m_reconnectError = reason;
                report(QStringLiteral("A conexão com o banco de dados foi reaberta, mas não pôde ser registrada: %1").arg(reason));
            }
            return false;
        }
        // The old row: on PostgreSQL its liveness mark ended with its session, and it is
        // closed as a dead connection (the new session never held its lock); on SQLite this
        // process still lives, so it is closed as its own.
        try {
            if (c->dialect() == dbPostgreSQL)
                CloseDeadConnections();
            else
                CloseOwnConnection(antiga);
        } catch (...) {
            LogLine(LogLevel::Error, QStringLiteral("O registro antigo da conexão %1 não pôde ser fechado: %2")
                                                .arg(antiga)
                                                .arg(ErrorText(std::current_exception())));
        }
        // The cash session this process was attached to follows the new registration.
        TCustomImpressoraDoCaixa *caixa = ImpressoraDoCaixa();
        if (caixa && caixa->Sessao() > 0) {
            try {
                caixa->Caixa_Conecta();
            } catch (...) {
                report(QStringLiteral("A conexão %1 não pôde ser ligada à sessão de caixa %2: %3")
                           .arg(AppState.ConnectionID)
                           .arg(caixa->Sessao())
                           .arg(ErrorText(std::current_exception())));
            }
        }
    }
    m_reconnect = false;
    m_lossReported = false;
    m_reconnectError.clear();
    LogLine(LogLevel::Info, QStringLiteral("Conexão com o banco de dados reaberta (conexão %1).").arg(AppState.ConnectionID));
    return true;
}

// What one group of inbox rows becomes, filled by the steps of takeGroup.
struct TIntakeCycle::Group {
    qint32 placeNumber = 0;          // the place served, else the service itself
    TInfoAtendimento place;
    int serviceKind = 0;             // the service's Modalidade
    int area = 0;                    // the production area (Ambiente) of the place
    TAInfoPedido_Produto items;
    QList<qint64> consumed;          // every row of the group, known product or not
    TInfoLancamento bill;            // the open bill of the service, or the one to open
    TInfoPedido order;
    QString ticketError;             // why the tickets could not be rendered (reported after the commit)
    QString waiterName;              // empty without a waiter
    bool production = false;         // some item may have a production printer
};

bool TIntakeCycle::takeGroup(const QList<Row> &rows)
{
    const Row &key = rows.first();
    Group group;
    readItems(rows, group);
    prepareBill(key, group);
    prepareOrder(key, group);
    writeGroup(key, group);

    // The order is committed: list it, then print its tickets.
    QHash<qint32, TInfoProduto> produtos;
    for (const TInfoPedido_Produto &it : std::as_const(group.items))
        if (it.ASubItem == 0 && !produtos.contains(it.AProduto))
            InfoProduto(it.AProduto, produtos[it.AProduto]);
    emit orderListed(OrderListLines(ConfigFormatoDaMultiunidade(), group.order.APedido, QDateTime::currentDateTime(),
                                    group.waiterName, group.items, produtos));
    printTickets(key, group);
    return true;
}

// The place and kind of the group's service, and its items: one per row of a known
// product, with the parts of a composed one below it. Raises for a missing or inactive
// service.
void TIntakeCycle::readItems(const QList<Row> &rows, Group &group)
{
    const Row &key = rows.first();
    // Location: the place served, else the service itself.
    group.placeNumber = key.Localizacao != 0 ? key.Localizacao : key.Atendimento;
    InfoAtendimento(group.placeNumber, group.place, true);
    // The kind of the service (raises for a missing or inactive one).
    group.serviceKind = ModalidadeDoAtendimento(key.Atendimento);
    group.area = AmbienteDoAtendimento(group.place.Tipo, group.placeNumber, 0);

    const bool arredondar = ConfigArredondar();
    qint16 contador = 1;
    for (const Row &r : rows) {
        TInfoProduto produto;
        if (InfoProduto(r.Produto, produto) && produto.Codigo > 0) {
            TInfoProduto_Ambiente pa;
            ProdutoAmbienteDoAtendimento(r.Produto, group.place.Tipo, group.placeNumber, group.area, pa);
            TInfoPedido_Produto it;
            it.AItem = contador;
            it.ASubItem = 0;
            it.AStatus = produto.Comissionado ? 64 : 0;
            it.AProduto = r.Produto;
            it.ASetor = pa.SetorRequerido;
            it.AQDE = r.Qde;
            it.AFator = 1;
            it.APreco = PrecoDoAtendimento(r.Produto, group.place.Tipo, group.placeNumber);
            it.APrecoTotal = (it.APreco * r.Qde).roundedTo(2, arredondar);
            it.ATipo = produto.Tipo.left(1);
            // The writer stores the note as it survives the 8-bit code page.
            it.AObservacoes = CutText(r.Observacoes, 250);
            group.items.append(it);
            int subItem = 1;
            ExpandeComposicao(group.items, 0, contador, group.area, r.Qde, pa.SetorRequerido, r.Produto, subItem);
            ++contador;
        }
        group.consumed.append(r.Codigo);
    }
}

// The bill: the open one of the service, else a new one (written by writeGroup).
void TIntakeCycle::prepareBill(const Row &key, Group &group)
{
    TInfoLancamento &conta = group.bill;
    bool existe = false;
    if (key.Atendimento != 0)
        existe = LeLancamentoResumido(key.Atendimento, conta) && conta.ALancamento != 0;
    if (existe)
        return;
    conta = TInfoLancamento();
    TInfoModalidade config;
    Modalidade(group.serviceKind, config);
    if (config.TaxaDeServico)
        conta.AStatus |= kStatusTaxaDeServico;
    conta.AAtendimento = key.Atendimento;
    conta.ATipo = quint8((key.Atendimento < 1 ? key.Tipo : TipoDaModalidade(group.serviceKind)) | 16);
    conta.AUnidade = qint16(UnidadeAtual());
    HistoricoAnalitico(16, true, conta.AHistorico3);
    conta.ACliente = key.Cliente.isEmpty() ? QStringLiteral("0") : key.Cliente.left(20);
    conta.AEncargosPercentuais = 1;
}

// The order record with its waiter, the prices of fractional items, and whether the
// order can have production tickets at all.
void TIntakeCycle::prepareOrder(const Row &key, Group &group)
{
    TInfoPedido &pedido = group.order;
    pedido.ANatureza = -1;
    pedido.AUnidade2 = qint16(UnidadeAtual());
    pedido.AAmbiente = quint8(group.area);
    // No box inside the cycle: the delivery-date warning is reported once by the cycle
    // (cycleBody), not asked of a person for every order.
    pedido.ADataDaRequisicao = DataDeEntrega(false);
    pedido.ADataDaEntrega = pedido.ADataDaRequisicao;
    pedido.AAtendimento_Localizacao = key.Localizacao;
    pedido.AVendedor = key.Vendedor;
    TInfoPessoa vendedor;
    if (key.Vendedor > 0 && InfoPessoa(QString::number(key.Vendedor), vendedor)) {
        pedido.AComissao2 = vendedor.Comissao;
        group.waiterName = vendedor.PessoaNome;
    }
    pedido.AAtendimento_Lancamento = key.Atendimento;

    PrecificaFracionados(group.items);
    // Most orders of a restaurant print; those that cannot (no item has a production
    // printer) skip the production read after the commit.
    group.production = ProducaoPossivel(group.items, group.bill.AUnidade, group.area);
}

// The group in one transaction: its inbox rows deleted, the bill touched or opened, the
// order and its items inserted. Rows deleted by another station, or a bill of the
// service opened by another station meanwhile, raise the write conflict: the
// transaction is rolled back and the rows stay in the inbox for a later cycle.
void TIntakeCycle::writeGroup(const Row &key, Group &group)
{
    TConnection *c = DefaultConnection();
    TInfoLancamento &conta = group.bill;
    TInfoPedido &pedido = group.order;
    TTicketQueue *queue = group.production ? TTicketQueue::current() : nullptr;
    BeginWriteCheck();
    try {
        RunInTransaction(c, [&] {
            if (!group.consumed.isEmpty() && DeleteFromInbox(group.consumed) != group.consumed.size())
                WriteConflict(kConflito);
            if (conta.ALancamento != 0) {
                OpenPersistent(g_tocaConta,
                               QStringLiteral("UPDATE Lançamentos SET DataDeEdição = ") + SrvNow()
                                   + QStringLiteral(" WHERE (Código = ?) AND (DataDeEmissão IS NULL) AND (ConexãoDaEmissão IS NULL)"),
                               QVariantList{conta.ALancamento});
            } else {
                GravaLancamento(kProcIncluir, conta);
                if (key.Atendimento > 0) {
                    // PostgreSQL does not make one transaction wait for another's new row, so
                    // two stations opening a bill for one service at once would each count only
                    // their own. A transaction lock per unit and service makes the second count
                    // wait for the first commit and see both bills: its group then conflicts.
                    if (c->dialect() == dbPostgreSQL)
                        OpenPersistent(g_travaConta, QStringLiteral("SELECT pg_advisory_xact_lock(:p1, :p2)"),
                                       {kOpenBillLockClass + (int(conta.AUnidade) & 0xFFFFFF), key.Atendimento});
                    TDataSet *ds = OpenPersistent(g_contaAbertas,
                                                  QStringLiteral("SELECT COUNT(*) FROM Lançamentos WHERE (DataDeEmissão IS NULL)"
                                                                 " AND (Unidade = ?) AND (Atendimento = ?)"),
                                                  QVariantList{int(conta.AUnidade), key.Atendimento});
                    ds->first();
                    RowsAffected(int(DbToInt64(ds->value(0))));
                }
            }
            if (RowsAffected() != 1)
                WriteConflict(kConflito);
            pedido.ALancamento = qint32(conta.ALancamento);
            GravaPedido(kProcIncluir, pedido);
            for (TInfoPedido_Produto &it : group.items) {
                it.APedido = pedido.APedido;
                GravaPedidoProduto(kProcIncluir, it);
            }
            // The tickets are queued in the order's own transaction (the queue is a table
            // of the same database): whatever moment the process dies, an order on its
            // bill has its tickets waiting, and a rolled-back order has none.
            if (queue && queue->queueConnection() == c)
                queueTickets(key, group);
        });
    } catch (...) {
        if (queue)
            queue->transactionEnded(false);
        BeginWriteCheck();
        throw;
    }
    if (queue)
        queue->transactionEnded(true);
    BeginWriteCheck();
}

// Renders the order's production tickets into the queue. A ticket the queue cannot take
// fails the group (it is taken again later, with its tickets); a failure to render
// (a printer setting, a missing table) is reported after the commit and does not hold
// the order back. On PostgreSQL the rendering runs under a savepoint, so that its
// failure leaves the order's transaction usable.
void TIntakeCycle::queueTickets(const Row &key, Group &group)
{
    if (!group.production)
        return;
    try {
        DefaultConnection()->runGuarded([&] {
            ImprimeProducao(1, qint32(group.bill.ALancamento), group.bill.ATipo, nullptr, nullptr, 0, 0,
                            qint32(group.order.APedido), key.Localizacao, key.Atendimento);
        });
    } catch (const ETicketNotQueued &) {
        throw;
    } catch (...) {
        group.ticketError = ErrorText(std::current_exception());
    }
}

// After the commit: what could not be rendered is reported; an order whose tickets could
// not be queued inside its transaction (another queue connection) prints them now.
void TIntakeCycle::printTickets(const Row &key, const Group &group)
{
    if (!group.production)
        return;
    QString error = group.ticketError;
    TTicketQueue *queue = TTicketQueue::current();
    if (error.isEmpty() && !(queue && queue->queueConnection() == DefaultConnection())) {
        try {
            ImprimeProducao(1, qint32(group.bill.ALancamento), group.bill.ATipo, nullptr, nullptr, 0, 0,
                            qint32(group.order.APedido), key.Localizacao, key.Atendimento);
        } catch (...) {
            error = ErrorText(std::current_exception());
        }
    }
    if (error.isEmpty())
        return;
    const QString text = QStringLiteral("Pedido %1 gravado; impressão da produção falhou: %2").arg(group.order.APedido).arg(error);
    LogLine(LogLevel::Error, text);
    emit groupFailed(text);
}

QStringList OrderListLines(const QString &codeFormat, qint64 order, const QDateTime &now, const QString &waiter,
                           const TAInfoPedido_Produto &items, const QHash<qint32, TInfoProduto> &products)
{
    static const TInfoProduto kUnknownProduct;
    QStringList lines;
    QString header = FormatFloat(codeFormat, double(order)) + QLatin1Char(' ') + DataRelativa(now, now);
    if (!waiter.isEmpty())
        header += QLatin1Char(' ') + waiter;
    lines << header;
    const QString money = QStringLiteral(",0.00;-,0.00");
    for (const TInfoPedido_Produto &it : items) {
        if (it.ASubItem != 0)
            continue;
        const auto found = products.constFind(it.AProduto);
        const TInfoProduto &produto = found != products.constEnd() ? *found : kUnknownProduct;
        QString caption = FormatFloat(QStringLiteral("#000"), it.AProduto) + QLatin1Char(' ') + produto.Descricao;
        if (!it.AObservacoes.isEmpty())
            caption += QStringLiteral(" (") + it.AObservacoes + QLatin1Char(')');
        const QString un = produto.UN.trimmed().toUpper();
        const QString qdePattern = (un == QLatin1String("KG") || un == QLatin1String("LT") || un == QLatin1String("ML"))
                                       ? QStringLiteral(",0.000;(,0.000);-")
                                       : QStringLiteral(",0.##;-,0.##");
        lines << QStringList{caption, FormatCurrency(money, it.APreco), FormatFloat(qdePattern, it.AQDE), produto.UN,
                             FormatCurrency(money, it.APrecoTotal)}
                     .join(QLatin1Char('\t'));
    }
    return lines;
}
