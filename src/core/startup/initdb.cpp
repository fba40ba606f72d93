/*
 * Creates or completes a database's structure and fills in the rows the programs need at start-up.
 * InitDatabaseMain reads the ini file, opens a connection, builds the options from environment
 * variables and calls InitDatabase. InitDatabase takes a backup, synchronises the schema with
 * progress reports, adds the base rows, creates the first administrator when the database had no
 * users, and can add a demo restaurant. RowWriter makes each insert depend on the absence of its
 * key, so a repeated run adds only what is missing and records counts and labels in a
 * TInitDbReport. Each group of rows is written in one RunInTransaction call.
 */
#include "core/startup/initdb.h"

#include "core/db/appstate.h"
#include "core/db/backup.h"
#include "core/db/schema/structurecheck.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/registration.h"
#include "core/db/querycache.h"
#include "core/db/statements.h"
#include "core/db/systemini.h"
#include "core/security/secretbox.h"
#include "core/db/transaction.h"
#include "core/printing/printercreation.h"
#include "core/records/config.h"
#include "core/security/login.h"
#include "core/security/passwords.h"
#include "core/startup/datamodule.h"
#include "core/ui/interaction.h"
#include "core/util/cmdline.h"
#include "core/util/errors.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

namespace {

// The longest printer parameter string the column Impressoras.Configuração holds.
constexpr int kConfiguracaoLength = 255;

// Inserts keyed rows and records them in the caller's report. It holds a reference to that report,
// so it must not outlive it.
class RowWriter {
public:
    RowWriter(TConnection *c, TInitDbReport &report) : m_c(c), m_report(report) {}

    // Inserts the row unless a row with the key exists; true when it inserted.
    bool add(const QString &table, const QString &keyFields, const QVariantList &keyValues, const QString &fields,
             const QVariantList &values, const QString &label = QString())
    {
        // An existing row is left untouched; its other values are neither compared nor updated.
        if (RecordExistsByKey(m_c, table, keyFields, keyValues))
            return false;
        InsertRecord(m_c, table, fields, values);
        // Every insert is counted, but only labelled inserts appear in report.added.
        ++m_report.rowsAdded;
        if (!label.isEmpty())
            m_report.added << label;
        return true;
    }

private:
    TConnection *m_c;
    TInitDbReport &m_report;
};

bool hasUsers()
{
    // A database without the users view counts as having no users. InitDatabase then requires the
    // ADMIN password.
    if (!ObjectExists(QStringLiteral("vwUsuarios")))
        return false;
    return DbToInt64(QueryValue(QStringLiteral("SELECT COUNT(*) FROM vwUsuarios"))) > 0;
}

// The code of the person named `name` with `flagColumn` = 1; empty when none.
QString personCode(TConnection *c, const QString &name, const QString &flagColumn)
{
    // flagColumn is concatenated into the SQL text, so only fixed column names may be passed. Name
    // and flag together decide the match.
    return DbToText(QueryValues(c,
                                QStringLiteral("SELECT Código FROM Fornecedores WHERE (Nome = :p1) AND (") + flagColumn
                                    + QStringLiteral(" = 1) ORDER BY Código"),
                                {name}));
}

// The next whole number after the numeric person codes in use.
QString nextPersonCode(TConnection *c)
{
    // Codes are stored as text. Values that do not parse as integers are ignored, and the others
    // are trimmed first. Example: "0", "7", "A12" and " 15 " give "16"; an empty table gives "1".
    qint64 next = 1;
    TDataSet ds(c);
    ds.setSQL(QStringLiteral("SELECT Código FROM Fornecedores"));
    ds.open();
    for (ds.first(); !ds.eof(); ds.next()) {
        bool numeric = false;
        const qint64 n = ds.field(0).asString().trimmed().toLongLong(&numeric);
        if (numeric && n >= next)
            next = n + 1;
    }
    return QString::number(next);
}

void addBaseRows(TConnection *c, TInitDbReport &report)
{
    // The three global rows go in one transaction; rows that already exist are kept as they are.
    RowWriter w(c, report);
    RunInTransaction(c, [&] {
        // Computer 0 owns the global configuration; no station has its name.
        w.add(QStringLiteral("Computadores"), QStringLiteral("Código"), {0},
              QStringLiteral("Código;Descrição;Ativo;Status"), {0, QStringLiteral("(GERAL)"), 1, 0},
              QStringLiteral("computador 0"));
        w.add(QStringLiteral("Fornecedores"), QStringLiteral("Código"), {QStringLiteral("0")},
              QStringLiteral("Código;Nome;Ativo;Status"), {QStringLiteral("0"), QStringLiteral("(GERAL)"), 1, 0},
              QStringLiteral("fornecedor (GERAL)"));
        // Only Código is written, so the other Parâmetros columns take their defaults.
        w.add(QStringLiteral("Parâmetros"), QStringLiteral("Código"), {1}, QStringLiteral("Código"), {1},
              QStringLiteral("parâmetros"));
    });
}

// The fiscal station of the demo: this computer (or opt.demoFiscalHost) as a fiscal cash
// register on the device at opt.demoFiscalDevice (the simulator brenvo-ecf-sim), its bills
// printed on the device ("MEM:"), the payment forms and the service product. A station
// whose device is already configured is left as it is.
void addFiscalStation(TConnection *c, const TInitDbOptions &opt, RowWriter &w)
{
    // Each tuple holds the code, the description and the Espécie value of a payment form.
    const QList<std::tuple<int, QString, int>> forms{
        {1, QStringLiteral("DINHEIRO"), 1},
        {2, QStringLiteral("CHEQUE"), 2},
        {3, QStringLiteral("CARTÃO"), 3},
    };
    for (const auto &[code, name, kind] : forms)
        w.add(QStringLiteral("FormasDePagamento"), QStringLiteral("Código"), {code},
              QStringLiteral("Código;Descrição;Ativo;Espécie;Status"), {code, name, 1, kind, 0});
    w.add(QStringLiteral("Produtos"), QStringLiteral("Código"), {900},
          QStringLiteral("Código;Descrição;Apelido;Tipo;UNE;Categoria;PreçoDeVenda;Status;Ativo;Disponível"),
          {900, QStringLiteral("TAXA DE SERVIÇO"), QStringLiteral("SERVIÇO"), QStringLiteral("X"), QStringLiteral("UN"), 1,
           QStringLiteral("0"), 0, 1, 1});

    const QString host = opt.demoFiscalHost.isEmpty() ? ThisHostName() : opt.demoFiscalHost;
    const QString printer = QStringLiteral("MEM:;COLUNAS=48");
    // The key is the host name (Computador), not Código, so a station that already exists under
    // that name is not duplicated.
    w.add(QStringLiteral("Computadores"), QStringLiteral("Computador"), {host},
          QStringLiteral("Descrição;Computador;Ativo;Status;Unidade;Tipo;ImpressoraFiscal;ECFModeloACBR;ECFPorta;Impressora"),
          {QStringLiteral("CAIXA FISCAL"), host, 1, 0, 1, kEstacaoCaixaFiscal, kModeloImpressoraFiscalPack,
           kModeloProtocoloDeLinha, QStringLiteral("tcp"), printer},
          QStringLiteral("estação fiscal \"%1\" no dispositivo %2").arg(host, opt.demoFiscalDevice));
    // Turns an existing station into the fiscal one only while its ECFModeloACBR is NULL or 0, so
    // a station that is already configured keeps its settings.
    ExecSQL(c,
            QStringLiteral("UPDATE Computadores SET Tipo = :p1, ImpressoraFiscal = :p2, ECFModeloACBR = :p3, ECFPorta = :p4, "
                           "Impressora = :p5 WHERE (Computador = :p6) AND (COALESCE(ECFModeloACBR, 0) = 0)"),
            {kEstacaoCaixaFiscal, kModeloImpressoraFiscalPack, kModeloProtocoloDeLinha, QStringLiteral("tcp"), printer, host});
    // The insert above did not set Código, so the station's code is read back by host name.
    const qint64 station = DbToInt64(
        QueryValues(c, QStringLiteral("SELECT Código FROM Computadores WHERE Computador = :p1 ORDER BY Código"), {host}));
    const QString key = ConfigKeyPath(kSecFiscal, kChaveEnderecoFiscal);
    // The fiscal device address is stored under the station's code and is added only once per
    // station and key.
    w.add(QStringLiteral("Computadores_Configs"), QStringLiteral("Computador;Chave"), {station, key},
          QStringLiteral("Computador;Chave;Status;ValorString"), {station, key, 0, opt.demoFiscalDevice});
}

void addDemo(TConnection *c, const TInitDbOptions &opt, TInitDbReport &report)
{
    // Both printer configurations are built before the transaction starts, so a bad prints folder
    // raises before any demo row is written.
    const QString kitchen = DemoPrinterConfiguration(opt.printsFolder, QStringLiteral("cozinha.txt"));
    const QString bar = DemoPrinterConfiguration(opt.printsFolder, QStringLiteral("bar.txt"));
    RowWriter w(c, report);
    RunInTransaction(c, [&] {
        // Snapshot of the count, so the summary below reports only the rows this call added.
        const int before = report.rowsAdded;
        // The unit and its rooms (production areas). Rule mask 1: every user sees it.
        w.add(QStringLiteral("Unidades"), QStringLiteral("Código"), {1}, QStringLiteral("Código;Nome;Sigla;Ativo;Regras;RazãoSocial"),
              {1, QStringLiteral("RESTAURANTE DEMONSTRAÇÃO"), QStringLiteral("DEMO"), 1, 1,
               QStringLiteral("RESTAURANTE DEMONSTRAÇÃO LTDA")});
        const QStringList rooms{QStringLiteral("SALÃO"), QStringLiteral("BALCÃO"), QStringLiteral("DELIVERY")};
        for (int i = 0; i < rooms.size(); ++i)
            w.add(QStringLiteral("Unidades_Ambientes"), QStringLiteral("Unidade;Ambiente"), {1, i + 1},
                  QStringLiteral("Unidade;Ambiente;Descrição;Status"), {1, i + 1, rooms[i], 0});
        w.add(QStringLiteral("Parâmetros"), QStringLiteral("Código"), {1}, QStringLiteral("Código"), {1});
        // The trade name is set only while it is NULL, so a name the user already entered is kept.
        ExecSQL(c, QStringLiteral("UPDATE Parâmetros SET NomeFantasia = :p1 WHERE (Código = 1) AND (NomeFantasia IS NULL)"),
                {QStringLiteral("RESTAURANTE DEMONSTRAÇÃO")});

        // Sectors and their production printers.
        w.add(QStringLiteral("Setores"), QStringLiteral("Código"), {1}, QStringLiteral("Código;Descrição;Sigla;Unidade;Ativo"),
              {1, QStringLiteral("COZINHA"), QStringLiteral("COZ"), 1, 1});
        w.add(QStringLiteral("Setores"), QStringLiteral("Código"), {2}, QStringLiteral("Código;Descrição;Sigla;Unidade;Ativo"),
              {2, QStringLiteral("BAR"), QStringLiteral("BAR"), 1, 1});
        w.add(QStringLiteral("Impressoras"), QStringLiteral("Código"), {1},
              QStringLiteral("Código;Descrição;Unidade;Setor;Configuração"), {1, QStringLiteral("COZINHA"), 1, 1, kitchen});
        w.add(QStringLiteral("Impressoras"), QStringLiteral("Código"), {2},
              QStringLiteral("Código;Descrição;Unidade;Setor;Configuração"), {2, QStringLiteral("BAR"), 1, 2, bar});

        // Services: tables 1 to 20 in the dining room, a counter; delivery is a kind.
        for (int n = 1; n <= 20; ++n)
            w.add(QStringLiteral("Atendimentos"), QStringLiteral("Unidade;Atendimento"), {1, n},
                  QStringLiteral("Unidade;Atendimento;Descrição;Tipo;Ambiente;Status"),
                  {1, n, QStringLiteral("MESA %1").arg(n, 2, 10, QLatin1Char('0')), 1, 1, 0});
        w.add(QStringLiteral("Atendimentos"), QStringLiteral("Unidade;Atendimento"), {1, 100},
              QStringLiteral("Unidade;Atendimento;Descrição;Tipo;Ambiente;Status"), {1, 100, QStringLiteral("BALCÃO"), 0, 2, 0});
        // Rooms charged by time (kind Apartamentos, code 2): 201 to 203.
        for (int n = 201; n <= 203; ++n)
            w.add(QStringLiteral("Atendimentos"), QStringLiteral("Unidade;Atendimento"), {1, n},
                  QStringLiteral("Unidade;Atendimento;Descrição;Tipo;Ambiente;Status"),
                  {1, n, QStringLiteral("APARTAMENTO %1").arg(n), 2, 1, 0});
        // Kind settings of unit 1 (global): counter (0), tables (1), rooms (2), delivery (6).
        const QList<QPair<int, QString>> kinds{
            {0, QStringLiteral("ATIVO=1;PREÇO=1;AMBIENTE=2")},
            {1, QStringLiteral("ATIVO=1;PREÇO=1;TAXADESERVIÇO=1;AMBIENTE=1;INFORMAROATENDENTE=1")},
            {2, QStringLiteral("ATIVO=1;PREÇO=1;AMBIENTE=1")},
            {6, QStringLiteral("ATIVO=1;PREÇO=1;AMBIENTE=3;INFORMAROCLIENTE=1")},
        };
        for (const auto &k : kinds) {
            // Example: kind 6 gives the key "\ATENDIMENTOS_01\6", stored for computer 0.
            const QString key = QStringLiteral("\\ATENDIMENTOS_01\\") + QString::number(k.first);
            w.add(QStringLiteral("Computadores_Configs"), QStringLiteral("Computador;Chave"), {0, key},
                  QStringLiteral("Computador;Chave;Status;ValorString"), {0, key, 0, k.second});
        }

        // The analytic history the intake books sales on.
        w.add(QStringLiteral("Históricos"), QStringLiteral("Código"), {QStringLiteral("1.01.01")},
              QStringLiteral("Código;Descrição;Regras;Sigla;Nível;Analítico;Tipo;Natureza"),
              {QStringLiteral("1.01.01"), QStringLiteral("VENDAS"), 1, QStringLiteral("VND"), 3, 1, 16, 1});

        const QStringList categories{QStringLiteral("PRATOS"), QStringLiteral("BEBIDAS"), QStringLiteral("PIZZAS"),
                                     QStringLiteral("INGREDIENTES"), QStringLiteral("HOSPEDAGEM")};
        // Codes run from 1 to 5, and each Sigla is the first three letters: "PIZZAS" gives "PIZ".
        // The stay products below use category 5.
        for (int i = 0; i < categories.size(); ++i)
            w.add(QStringLiteral("Categorias"), QStringLiteral("Código"), {i + 1}, QStringLiteral("Código;Descrição;Sigla"),
                  {i + 1, categories[i], categories[i].left(3)});

        // Products: code, description, nickname, kind letter, unit, category, sector,
        // printer, price, fractional, printed on the ticket when part of a dish.
        struct P {
            int code;
            const char *name;
            const char *nick;
            const char *kind;
            const char *un;
            int category, sector, printer;
            const char *price;
            bool fractional, printPart;
        };
        const P products[] = {
            {101, "FILÉ COM FRITAS", "FILÉ FRITAS", "N", "UN", 1, 1, 1, "48.90", false, false},
            {102, "FRANGO GRELHADO", "FRANGO", "N", "UN", 1, 1, 1, "36.50", false, false},
            {103, "PRATO EXECUTIVO", "EXECUTIVO", "C", "UN", 1, 1, 1, "29.90", false, false},
            {104, "ARROZ", "ARROZ", "N", "KG", 4, 1, 1, "0", false, true},
            {105, "FEIJÃO", "FEIJÃO", "N", "KG", 4, 1, 1, "0", false, true},
            {106, "BIFE ACEBOLADO", "BIFE", "N", "UN", 4, 1, 1, "0", false, true},
            {201, "REFRIGERANTE LATA", "REFRI", "N", "UN", 2, 2, 2, "6.00", false, false},
            {202, "CERVEJA LONG NECK", "LONG NECK", "N", "UN", 2, 2, 2, "9.50", false, false},
            {203, "CAIPIRINHA DE LIMÃO", "CAIPIRINHA", "N", "UN", 2, 2, 2, "18.00", false, false},
            {301, "PIZZA CALABRESA", "CALABRESA", "N", "UN", 3, 1, 1, "52.00", true, false},
            {302, "PIZZA MARGUERITA", "MARGUERITA", "N", "UN", 3, 1, 1, "58.00", true, false},
        };
        // A fractional product gets Status 32768 and Fracionado 1, and any other product 0 for
        // both. printPart fills ImprimirAProdução. Prices are passed as text.
        for (const P &p : products)
            w.add(QStringLiteral("Produtos"), QStringLiteral("Código"), {p.code},
                  QStringLiteral("Código;Descrição;Apelido;Tipo;UNE;Categoria;Setor;Impressora;PreçoDeVenda;Status;"
                                 "Fracionado;ImprimirAProdução;Ativo;Disponível"),
                  {p.code, QString::fromUtf8(p.name), QString::fromUtf8(p.nick), QString::fromUtf8(p.kind),
                   QString::fromUtf8(p.un), p.category, p.sector, p.printer, QString::fromUtf8(p.price),
                   p.fractional ? 32768 : 0, p.fractional ? 1 : 0, p.printPart ? 1 : 0, 1, 1});
        // Stay products of the rooms (kind letter "S", no production printer): the daily
        // rate, one unit per day from 12:00, and the hour, one unit per hour after a grace
        // of 15 minutes. Keyed in once when the room is taken, charged further by time.
        // Only the time of day of the tolerance and the reference counts; the date is the
        // zero date of the suite's time values.
        const QDate zero(1899, 12, 30);
        struct S {
            int code;
            const char *name;
            const char *nick;
            const char *un;
            const char *price;
            int kind, interval;
            QTime tolerance, reference;
        };
        const S stays[] = {
            {401, "DIÁRIA DO APARTAMENTO", "DIÁRIA", "DI", "180.00", 7, 1, QTime(0, 0), QTime(12, 0)},
            {402, "HORA DO APARTAMENTO", "HORA APTO", "HR", "25.00", 3, 1, QTime(0, 15), QTime(0, 0)},
        };
        // Stay products go to category 5 and sector 1, with no Impressora column. Tolerance and
        // reference are written as date-times on the zero date; for example, product 402 stores a
        // tolerance of 1899-12-30 00:15.
        for (const S &p : stays)
            w.add(QStringLiteral("Produtos"), QStringLiteral("Código"), {p.code},
                  QStringLiteral("Código;Descrição;Apelido;Tipo;UNE;Categoria;Setor;PreçoDeVenda;Status;Fracionado;"
                                 "ImprimirAProdução;Ativo;Disponível;Permanência;Permanência_Tipo;Permanência_Intervalo;"
                                 "Permanência_Tolerância;Permanência_Referência"),
                  {p.code, QString::fromUtf8(p.name), QString::fromUtf8(p.nick), QStringLiteral("S"),
                   QString::fromUtf8(p.un), 5, 1, QString::fromUtf8(p.price), 0, 0, 0, 1, 1, 1, p.kind, p.interval,
                   QDateTime(zero, p.tolerance), QDateTime(zero, p.reference)});
        // The composite dish: rice, beans and a steak.
        const QList<std::tuple<int, double>> parts{{104, 0.2}, {105, 0.15}, {106, 1.0}};
        for (const auto &[part, qty] : parts)
            w.add(QStringLiteral("Produtos_Composições"), QStringLiteral("Produto;Produto2"), {103, part},
                  QStringLiteral("Produto;Produto2;QDE;Status;Baixar"), {103, part, qty, 0, 1});

        // The waiter and the second user.
        if (personCode(c, QStringLiteral("CARLOS"), QStringLiteral("Garçon")).isEmpty()) {
            const QString code = nextPersonCode(c);
            w.add(QStringLiteral("Fornecedores"), QStringLiteral("Código"), {code},
                  QStringLiteral("Código;Nome;Apelido;Ativo;Status;Unidade;Garçon;Vendedor;Comissão"),
                  {code, QStringLiteral("CARLOS"), QStringLiteral("CARLOS"), 1, 0, 1, 1, 1, 10.0},
                  QStringLiteral("garçom CARLOS (código %1)").arg(code));
        }
        w.add(QStringLiteral("Regras"), QStringLiteral("Código"), {2}, QStringLiteral("Código;Descrição;Status"),
              {2, QStringLiteral("OPERADORES"), 0});
        // An existing OPERADOR user is reused. A new one gets a hashed password, or a NULL Senha
        // with a logged warning when no demo password was given.
        QString operador = personCode(c, QStringLiteral("OPERADOR"), QStringLiteral("Usuário"));
        if (operador.isEmpty()) {
            operador = nextPersonCode(c);
            const QVariant senha = opt.demoUserPassword.isEmpty() ? QVariant() : QVariant(HashPassword(opt.demoUserPassword));
            w.add(QStringLiteral("Fornecedores"), QStringLiteral("Código"), {operador},
                  QStringLiteral("Código;Nome;Apelido;Ativo;Status;Unidade;Usuário;Senha"),
                  {operador, QStringLiteral("OPERADOR"), QStringLiteral("OPERADOR"), 1, 0, 1, 1, senha},
                  QStringLiteral("usuário OPERADOR (código %1)").arg(operador));
            if (opt.demoUserPassword.isEmpty())
                LogLine(LogLevel::Warning,
                        QStringLiteral("O usuário OPERADOR foi criado sem senha e não poderá entrar até que o administrador "
                                       "defina uma (ou rode --init-db --demo com BRENVO_DEMO_PASSWORD num banco novo)."));
        }
        // The link to rule 2 is added even when the operator existed before.
        w.add(QStringLiteral("Fornecedores_Regras"), QStringLiteral("Fornecedor;Regra"), {operador, 2},
              QStringLiteral("Fornecedor;Regra;Status"), {operador, 2, 0});
        if (!opt.demoFiscalDevice.isEmpty())
            addFiscalStation(c, opt, w);
        // The summary line appears only when this call added rows; its count includes the fiscal
        // station rows.
        if (report.rowsAdded > before)
            report.added << QStringLiteral("restaurante de demonstração (%1 linhas; impressões em %2)")
                                .arg(report.rowsAdded - before)
                                .arg(opt.printsFolder);
    });
}

// The synchronisation, its steps counted on the progress of the current Interaction
// (a terminal shows "[n/total] ..."; a service's log stays quiet): every table is visited
// twice (structure, relationships), every view and script once.
Schema::SyncReport synchronizeWithProgress(TConnection *conn)
{
    const Schema::Definition &def = Schema::BuiltinDefinition();
    // Each table is counted twice and each view and script once. Example: 40 tables, 5 views and 3
    // scripts give 88 steps.
    const qint64 total = 2 * qint64(def.tables.size()) + def.views.size() + def.scripts.size();
    qint64 done = 0;
    Schema::SyncOptions options;
    options.progress = [&](int, const QString &text) {
        // Progress is clamped at total - 1, so only the final call below reports completion, even
        // when more callbacks arrive than estimated.
        done = std::min(done + 1, total - 1);
        Interaction::current().progress(QString(), text, done, total);
    };
    Schema::SyncReport report = Schema::SynchronizeSchema(conn->database(), options);
    Interaction::current().progress(QString(), QStringLiteral("Estrutura verificada"), total, total);
    Interaction::current().closeProgress();
    return report;
}

} // namespace

// Uses a throwaway report and returns only the labels of the rows it added.
QStringList EnsureBaseRows(TConnection *conn)
{
    TInitDbReport report;
    addBaseRows(conn, report);
    return report.added;
}

QString DemoPrinterConfiguration(const QString &folder, const QString &file)
{
    // The folder must be a non-empty absolute path; otherwise RaiseUserError is called.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        RaiseUserError(QStringLiteral("a pasta das impressões de demonstração deve ser um caminho absoluto: \"%1\".").arg(folder));
    const QString path = QDir::cleanPath(QDir(folder).filePath(file));
    // ';', '=' and '"' are refused because ';' and '=' separate the parameters of the
    // configuration string built below.
    if (path.contains(QLatin1Char(';')) || path.contains(QLatin1Char('=')) || path.contains(QLatin1Char('"')))
        RaiseUserError(QStringLiteral("a pasta das impressões \"%1\" não pode conter \";\", \"=\" nem aspas.").arg(folder));
    // Example: folder "/srv/impressoes" and file "cozinha.txt" give
    // "DEV:/srv/impressoes/cozinha.txt;DRIVER=TEXT;COLUNAS=40", 54 characters, within the 255
    // limit.
    const QString params = QStringLiteral("DEV:") + path + QStringLiteral(";DRIVER=TEXT;COLUNAS=40");
    if (params.size() > kConfiguracaoLength)
        RaiseUserError(QStringLiteral("o caminho da pasta das impressões \"%1\" é longo demais.").arg(folder));
    return params;
}

QString BackupBeforeSynchronizing(TConnection *conn, const QStringList &gaps)
{
    // No backup is taken when there are no gaps or the database has no tables yet; an empty string
    // is returned.
    if (gaps.isEmpty() || conn->database().tables(QSql::Tables).isEmpty())
        return QString();
    SetSplashMessage(QStringLiteral("Efetuando um backup."));
    const QString file = RunBackup(conn->connectionString(), QString());
    LogLine(LogLevel::Info, QStringLiteral("Cópia de segurança criada antes da sincronização da estrutura: ") + file);
    return file;
}

TInitDbReport InitDatabase(TConnection *conn, const TInitDbOptions &opt)
{
    TInitDbReport report;
    // conn becomes the default connection for helpers such as ObjectExists and QueryValue;
    // InitDatabaseMain clears it afterwards.
    SetDefaultConnection(conn);
    ResetServerClockCheck();
    if (opt.demo)
        DemoPrinterConfiguration(opt.printsFolder, QStringLiteral("cozinha.txt"));   // refuse a bad folder first

    // Users are checked before synchronising, so a database without the users view needs the ADMIN
    // password.
    const bool users = hasUsers();
    if (!users && opt.adminPassword.isEmpty())
        RaiseUserError(QStringLiteral("o banco de dados ainda não tem usuários: informe a senha do usuário ADMIN em "
                                      "BRENVO_ADMIN_PASSWORD."));

    // The backup is taken only when the structure check finds gaps.
    report.backup = BackupBeforeSynchronizing(conn, Schema::StructureGaps(conn->database()));
    report.sync = synchronizeWithProgress(conn);
    // The schema is refreshed only when the synchronisation executed commands.
    if (!report.sync.executed.isEmpty()) {
        conn->noteSchemaChange();
        conn->refreshSchema();
    }
    // A failed synchronisation throws before any row is written.
    if (!report.sync.ok())
        throw EBrenvo(QStringLiteral("Desculpe, a estrutura do banco de dados não pôde ser completada.\n\n") + report.sync.text());

    addBaseRows(conn, report);
    // The administrator is created only when the database had no users before synchronising; it
    // counts as one added row.
    if (!users) {
        const QString code = CriarAdministradorInicial(opt.adminPassword);
        ++report.rowsAdded;
        report.added << QStringLiteral("usuário ADMIN (código %1)").arg(code);
    }
    if (opt.demo) {
        // The prints folder is created before the demo rows are written; if it cannot be created,
        // RaiseUserError is called.
        if (!QDir().mkpath(opt.printsFolder))
            RaiseUserError(QStringLiteral("não é possível criar a pasta das impressões \"%1\".").arg(opt.printsFolder));
        addDemo(conn, opt, report);
    }
    ReleaseRecursiveCache();
    return report;
}

int InitDatabaseMain(const CommandLine &cl)
{
    const QString path = cl.configPath.isEmpty() ? SystemIni::defaultPath() : cl.configPath;
    const SystemIni ini = ReadSystemIniAnyCase(path);
    // Without a connection string no connection is attempted, and the status is 1.
    if (ini.connectionString.trimmed().isEmpty()) {
        Interaction::current().fatalError(FatalStopText(MissingConnectionStringMessage(ini.path)));
        return 1;
    }
    TConnection conn(QStringLiteral("cnDefault"));
    int status = 0;
    try {
        conn.setConnectionString(EffectiveConnectionString(ini));
        // A new embedded database has no user yet: without the ADMIN password nothing is
        // created at all (an empty file would then read as an incompatible structure).
        const QString file = conn.dialect() == dbSQLite ? conn.value(QStringLiteral("Data Source")) : QString();
        if (!file.isEmpty() && !QFileInfo::exists(file) && qEnvironmentVariable("BRENVO_ADMIN_PASSWORD").isEmpty())
            RaiseUserError(QStringLiteral("o banco de dados ainda não tem usuários: informe a senha do usuário ADMIN em "
                                          "BRENVO_ADMIN_PASSWORD."));
        try {
            // An open failure is rewrapped with the connection-failure text. The outer catch then
            // logs it and returns status 1.
            conn.open();
        } catch (const EBrenvo &e) {
            throw EBrenvo(ConnectionFailedMessage(e.message()));
        }
        TInitDbOptions opt;
        opt.adminPassword = qEnvironmentVariable("BRENVO_ADMIN_PASSWORD");
        opt.demoUserPassword = qEnvironmentVariable("BRENVO_DEMO_PASSWORD");
        opt.demo = cl.demo;
        opt.demoFiscalDevice = qEnvironmentVariable("BRENVO_DEMO_ECF").trimmed();
        opt.demoFiscalHost = qEnvironmentVariable("BRENVO_DEMO_ECF_HOST").trimmed();
        // In the work folder, where the programs write (an installed System.ini stands in
        // a folder they cannot write to); "DEV:" printers may write files there.
        opt.printsFolder = PrintsFolder(ini);
        const TInitDbReport r = InitDatabase(&conn, opt);
        // The summary names the catalog when there is one, and the Data Source otherwise.
        const QString db = conn.value(QStringLiteral("Initial Catalog")).isEmpty()
                               ? conn.value(QStringLiteral("Data Source"))
                               : conn.value(QStringLiteral("Initial Catalog"));
        QStringList out;
        if (r.sync.executed.isEmpty())
            out << QStringLiteral("init-db: a estrutura de \"%1\" já está completa.").arg(db);
        else
            out << QStringLiteral("init-db: estrutura de \"%1\" criada ou completada (%2 comandos).").arg(db).arg(r.sync.executed.size());
        for (const QString &a : r.added)
            out << QStringLiteral("init-db: adicionado: ") + a;
        // The installation key of the recoverable secrets (the mail account's password),
        // readable only by this user: the service's.
        const QString keyPath = InstallationKeyFile(ini);
        // The line is printed only when CreateInstallationKey returns true.
        if (CreateInstallationKey(keyPath))
            out << QStringLiteral("init-db: chave de instalação criada: ") + keyPath;
        if (r.added.isEmpty())
            out << QStringLiteral("init-db: nenhuma linha adicionada.");
        // The report goes to stdout in the local 8-bit encoding, one line per entry, and is
        // flushed at once.
        std::fputs((out.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    } catch (const EBrenvo &e) {
        // An EBrenvo from any step is logged as an error and gives status 1; the clean-up below
        // runs in both cases.
        LogLine(LogLevel::Error, e.message());
        status = 1;
    }
    ReleaseRecursiveCache();
    ReleaseSharedStatements();
    // conn is a local that is destroyed on return, so the default connection must not keep
    // pointing at it.
    if (DefaultConnection() == &conn)
        SetDefaultConnection(nullptr);
    return status;
}
