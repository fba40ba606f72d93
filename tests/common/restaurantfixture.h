#pragma once
// A small restaurant on the cash-register station (stationfixture.h), for the tests of the
// order intake and of what runs around it:
//   unit 1 MATRIZ with this station, computer 5 "CAIXA" (user 7 JOÃO logged in, no
//     connection registered yet, no cash account), whose cash-register printer prints on
//     the file "caixa" of the test folder (40 columns);
//   sectors 3 COZINHA and 7 BAR, production printers 20 ("cozinha") and 21 ("bar") on
//     files of the test folder;
//   products 101 PICANHA (KG, 45,90, kitchen), 102 CHOPP (UN, 8,50, bar), 103 GELO (no
//     printer), and 120 CAIPIRINHA (kind "C", 15,00, bar) made of 121 LIMÃO and 122
//     CACHAÇA, which are neither composed themselves nor printed;
//   tables 12 and 13 (kind Mesas, code 1) and the inactive table 50;
//   the waiter 7 JOÃO (commission 10) and the analytic history of type 16.
// Messages of the core are kept (messages()); questions take their default.
#include "stationfixture.h"

#include "core/db/appstate.h"
#include "core/db/registration.h"
#include "core/printing/billprint.h"
#include "core/printing/cashregister.h"
#include "core/printing/routing.h"
#include "core/printing/ticketqueue.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"

#include <QCoreApplication>
#include <QFile>
#include <memory>

class RestaurantFixture : public StationFixture {
public:
    // pgName: the PostgreSQL database of the test program (created afresh).
    RestaurantFixture(const QString &engine, const QString &pgName)
        : StationFixture(engine, pgName, station())
    {
        exec(QStringLiteral("INSERT INTO Setores (Código, Descrição) VALUES (3, 'COZINHA')"));
        exec(QStringLiteral("INSERT INTO Setores (Código, Descrição) VALUES (7, 'BAR')"));
        exec(QStringLiteral("INSERT INTO Impressoras (Código, Descrição, Configuração) VALUES (20, 'COZINHA', ?)"),
             {devicePrinter(QStringLiteral("cozinha"))});
        exec(QStringLiteral("INSERT INTO Impressoras (Código, Descrição, Configuração) VALUES (21, 'BAR', ?)"),
             {devicePrinter(QStringLiteral("bar"))});
        product(101, QStringLiteral("PICANHA"), QStringLiteral("N"), QStringLiteral("KG"), 3, QStringLiteral("45.9"), 20);
        product(102, QStringLiteral("CHOPP"), QStringLiteral("N"), QStringLiteral("UN"), 7, QStringLiteral("8.5"), 21);
        product(103, QStringLiteral("GELO"), QStringLiteral("N"), QStringLiteral("UN"), 7, QStringLiteral("1"), QVariant());
        product(120, QStringLiteral("CAIPIRINHA"), QStringLiteral("C"), QStringLiteral("UN"), 7, QStringLiteral("15"), 21);
        product(121, QStringLiteral("LIMÃO"), QStringLiteral("N"), QStringLiteral("UN"), 7, QStringLiteral("0"), QVariant());
        product(122, QStringLiteral("CACHAÇA"), QStringLiteral("N"), QStringLiteral("UN"), 7, QStringLiteral("0"), QVariant());
        exec(QStringLiteral("INSERT INTO Produtos_Composições (Produto, Produto2, QDE, Status, Baixar) VALUES (120, 121, 1, 0, 1)"));
        exec(QStringLiteral("INSERT INTO Produtos_Composições (Produto, Produto2, QDE, Status, Baixar) VALUES (120, 122, 0.05, 0, 1)"));
        for (const QVariantList &s : {QVariantList{12, 0}, QVariantList{13, 0}, QVariantList{50, 1}})
            exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Status) VALUES (1, ?, 1, ?)"), s);
        exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome, Comissão, Vendedor) VALUES ('7', 'JOÃO', 10, 1)"));
        exec(QStringLiteral("INSERT INTO Históricos (Código, Descrição, Tipo, Analítico) VALUES ('1.01.01', 'VENDAS', 16, 1)"));
    }
    // The station's cash-register printer (the process's), printing on the file "caixa";
    // it needs this run's connection registered, which is done first when it is not.
    void createCashRegister()
    {
        if (AppState.ConnectionID <= 0)
            registerConnection();
        DefineImpressoraDoCaixa(std::make_unique<TImpressoraDoCaixa_MT>(5, 0));
    }
    // Registers this run's connection as the start-up does (AppState.ConnectionID).
    void registerConnection()
    {
        TConnectionInfo info;
        info.programName = QStringLiteral("tst");
        info.osUser = QStringLiteral("tester");
        info.hostName = ThisHostName();
        AppState.ConnectionID = RegisterConnection(AppState.User.ID, AppState.ComputerID, info);
    }

    // One row keyed in on a handheld; returns its code. A null cliente or obs is NULL.
    qint64 inbox(int atendimento, int produto, double qde, int vendedor = 0, const QString &cliente = QString(),
                 const QString &obs = QString(), int tipo = 1, int localizacao = 0)
    {
        exec(QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor, Cliente,"
                            " Observacoes) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
             {atendimento, localizacao, tipo, produto, qde, vendedor, cliente.isNull() ? QVariant() : QVariant(cliente),
              obs.isNull() ? QVariant() : QVariant(obs)});
        return DbToInt64(value(QStringLiteral("SELECT MAX(Código) FROM Remoto_Pedidos")));
    }
    // A bill-print request for the service or bill `atendimento`.
    qint64 billRequest(int atendimento, int vendedor = 0)
    {
        return inbox(atendimento, 0, 0, vendedor, QString(), QString(), 9);
    }
    // A bill of this unit, open unless `emitida`.
    void bill(qint64 codigo, int atendimento, int tipo = 17, bool emitida = false)
    {
        exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Unidade, Cliente, DataDeEmissão)"
                            " VALUES (?, ?, ?, 1, '0', ?)"),
             {codigo, tipo, atendimento, emitida ? QVariant(QDateTime::currentDateTime().addSecs(-60)) : QVariant()});
    }

    QStringList messages() const { return ui->messages; }

private:
    static StationSetup station()
    {
        StationSetup s;
        s.printerFile = QStringLiteral("caixa");
        s.cashAccount = false;
        s.connection = 0;
        s.userName = QStringLiteral("JOÃO");
        return s;
    }
    void product(int code, const QString &name, const QString &tipo, const QString &un, int setor, const QString &preco,
                 const QVariant &impressora)
    {
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, UNE, Setor, PreçoDeVenda, Impressora)"
                            " VALUES (?, ?, ?, ?, ?, ?, ?)"),
             {code, name, tipo, un, setor, preco, impressora});
    }
};
