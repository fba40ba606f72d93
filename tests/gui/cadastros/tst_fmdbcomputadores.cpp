// The station profile on both engines: the cash and fiscal fields enabled, required and
// cleared together; the identity fields closed to other users; the window restricted to
// this computer's row; the printer dialog's result; and the extras dialog's texts and
// scale settings.
#include "recordinginteraction.h"
#include "schemadb.h"

#include "core/db/appstate.h"
#include "core/records/config.h"
#include "core/records/stationextras.h"
#include "core/util/caches.h"
#include "gui/cadastros/fmdbcomputadores.h"
#include "gui/forms/datasource.h"
#include "gui/printing/fmdlconfigimpressora.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// Runs one statement with positional parameters on the fixture's connection and reads no result,
// so it is only for seeding rows.
void Exec(EngineDb &db, const QString &sql, const QVariantList &values = {})
{
    TCommand c(db.conn());
    c.setSQL(sql);
    c.setParamValues(values);
    c.execute();
}

// Seeds the rows every test here needs, records every message and question through a
// RecordingInteraction, and sets the current user and computer. Its destructor puts back the
// interaction and both dialog runners.
struct Fixture {
    explicit Fixture(const QString &engine, bool admin = true) : db(engine, QStringLiteral("brenvo_tst_fmdbcomputadores"))
    {
        // Caches are released before seeding, so that lookups in this test read the rows inserted
        // below.
        ReleaseAllCaches();
        // Computer 0 is inserted with an explicit code because code 0 is where the global settings
        // are written (see extrasDialog, which writes to computer 0 and to station1).
        Exec(db, QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        Exec(db, QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
        Exec(db, QStringLiteral("INSERT INTO Setores (Código, Descrição, Unidade) VALUES (1, 'SALÃO', 1)"));
        Exec(db, QStringLiteral("INSERT INTO ContasCorrentes (Código, Descrição) VALUES (1, 'CAIXA')"));
        Exec(db, QStringLiteral("INSERT INTO Turnos2 (Código, Descrição) VALUES (1, 'NOITE')"));
        Exec(db, QStringLiteral("INSERT INTO Unidades_Ambientes (Unidade, Ambiente, Descrição) VALUES (1, 2, 'VARANDA')"));
        // ESTACAO1 starts as a cash station of type 3, with the fiscal printer, model, port and
        // speed filled in. This is the state that cashFieldsFollowTheSwitches takes apart.
        Exec(db, QStringLiteral("INSERT INTO Computadores (Descrição, Computador, Impressora, Unidade, Setor, Caixa, "
                                "ContaCorrente, Tipo, ImpressoraFiscal, Turno, Caixa_Grupo, ECFModeloACBR, ECFPorta, "
                                "ECFVelocidade) VALUES ('CAIXA 1', 'ESTACAO1', 'TEXT:', 1, 1, 1, 1, 3, 250, 1, 2, 2, "
                                "'COM1', 9600)"));
        // ESTACAO2 is not a cash station (Caixa = 0), so its cash and fiscal fields stay empty.
        Exec(db, QStringLiteral("INSERT INTO Computadores (Descrição, Computador, Impressora, Unidade, Setor, Caixa) "
                                "VALUES ('COZINHA', 'ESTACAO2', 'TEXT:', 1, 1, 0)"));
        // No code is given in the insert for ESTACAO1, so the generated code is read back and used
        // as the profile's key.
        station1 = DbToInt(SelectValue(QStringLiteral("SELECT Código FROM Computadores WHERE Computador = 'ESTACAO1'")));
        auto r = std::make_unique<RecordingInteraction>();
        // Only a plain pointer is kept. Interaction takes ownership of the recorder, and the
        // pointer stays valid until the destructor installs nullptr.
        ri = r.get();
        Interaction::install(std::move(r));
        // With admin false the user is GARCOM without SA, which is how
        // onlyThisStationsRowAndItsIdentity finds the identity controls locked.
        AppState.User.Name = admin ? QStringLiteral("ADMIN") : QStringLiteral("GARCOM");
        AppState.User.SA = admin;
        // The window treats ESTACAO1 as this computer.
        AppState.ComputerID = station1;
    }
    ~Fixture()
    {
        Interaction::install(nullptr);
        // Both runners are reset so a later test does not run this test's lambdas in place of the
        // real dialogs.
        SetConfigImpressoraRunner({});
        SetConfiguracoesAdicionaisRunner({});
    }
    // Reads straight from the table rather than from the window's dataset, so it shows only what
    // was actually posted.
    QVariant value(const QString &column)
    {
        return SelectValue(QStringLiteral("SELECT %1 FROM Computadores WHERE Código = %2").arg(column).arg(station1));
    }
    SchemaDb db;
    RecordingInteraction *ri = nullptr;
    int station1 = 0;
};

// A profile window on one station's row, as the main frame opens it.
struct Window {
    // FormKeyFields and FormKeyValues limit the dataset to the row whose Computador matches.
    // DefaultFields and DefaultValues fill a new record with that name when no row matches, as the
    // NOVA case shows.
    explicit Window(const QString &computer)
    {
        w.FormKeyFields = QStringLiteral("Computador");
        w.FormKeyValues = {computer};
        w.DefaultFields = QStringLiteral("Descrição;Computador");
        w.DefaultValues = {computer, computer};
        w.show();
    }
    void edit()
    {
        // applyControlStates runs after edit() so that enabled and required states are worked out
        // for edit mode, not for browsing.
        w.tbDados->edit();
        w.applyControlStates();
    }
    T_fmDBComputadores w;
};

} // namespace

class TstFmDBComputadores : public QObject {
    Q_OBJECT
private slots:
    // Each row sets whether the kind is globally active, gives the stored text, and lists the
    // expected parsed state, area and price plus the text composed back from them.
    void kindTexts_data()
    {
        QTest::addColumn<bool>("global");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("area");
        QTest::addColumn<int>("price");
        QTest::addColumn<QString>("written");
        const int grey = int(TStationKindState::Grey), off = int(TStationKindState::Unchecked),
                  on = int(TStationKindState::Checked);
        QTest::newRow("all items") << true << "ATIVO=1;AMBIENTE=2;PREÇO=3" << on << 2 << 3 << "ATIVO=1;AMBIENTE=2;PREÇO=3";
        QTest::newRow("off here") << true << "ATIVO=0" << off << 0 << 0 << "ATIVO=0";
        QTest::newRow("grey keeps the global setting") << true << "AMBIENTE=2" << grey << 2 << 0 << "AMBIENTE=2";
        // Only 0 and 1 are read as ATIVO values. A 7 leaves the state grey, and composing then
        // writes nothing at all.
        QTest::newRow("other number is grey") << true << "ATIVO=7" << grey << 0 << 0 << "";
        QTest::newRow("not a number is grey") << true << "ATIVO=X;PREÇO=Y" << grey << 0 << 0 << "";
        QTest::newRow("nothing stored") << true << "" << grey << 0 << 0 << "";
        QTest::newRow("inactive kind has no text") << false << "ATIVO=1;PREÇO=2" << off << 0 << 0 << "";
    }
    void kindTexts()
    {
        QFETCH(bool, global);
        QFETCH(QString, stored);
        // The first template entry is the base, and only its global flag varies between rows.
        TStationKind k = StationKindTemplate().first();
        k.AtivoGlobal = global;
        k = ParseStationKind(k, stored);
        QTEST(int(k.Ativo), "state");
        QTEST(k.Ambiente, "area");
        QTEST(k.Preco, "price");
        // Composing is checked on the parsed result. For example, "AMBIENTE=2" parses to grey,
        // area 2 and price 0, and composes back to just "AMBIENTE=2", with no ATIVO and no zero
        // price.
        QTEST(ComposeStationKind(k), "written");
    }

    void cashFieldsFollowTheSwitches_data() { AddEngines(); }
    void cashFieldsFollowTheSwitches()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        Window win(QStringLiteral("ESTACAO1"));
        T_fmDBComputadores &w = win.w;
        // Three rows exist in Computadores, but the key lets only ESTACAO1 through.
        QCOMPARE(w.tbDados->recordCount(), 1);
        win.edit();
        // Before any change, type 3 with a fiscal driver keeps the account and model enabled and
        // makes the port required.
        QVERIFY(w.lcContaCorrente->isEnabled());
        QVERIFY(w.cbModelo->isEnabled());
        QVERIFY(w.tbDados->fieldByName(QStringLiteral("ECFPorta")).required);
        // Station type 3 -> 1: the fiscal driver goes, and with it model, port and speed.
        w.cbTipo->setCurrentIndex(0);
        // setCurrentIndex does not emit activated, which Qt emits only for a user's choice, so the
        // signal is emitted here to run the form's handler.
        emit w.cbTipo->activated(0);
        // Index 0 of the type box stands for type 1.
        QCOMPARE(DbToInt(w.tbDados->value(QStringLiteral("Tipo"))), 1);
        for (const char *f : {"ImpressoraFiscal", "ECFModeloACBR", "ECFPorta", "ECFVelocidade"})
            QVERIFY2(w.tbDados->isNull(QString::fromUtf8(f)), f);
        QVERIFY(!w.cbControlador->isEnabled());
        QVERIFY(!w.cbModelo->isEnabled());
        QVERIFY(!w.tbDados->fieldByName(QStringLiteral("ImpressoraFiscal")).required);
        QVERIFY(w.lcContaCorrente->isEnabled());
        // Not a cash station any more: account, type, shift and group are cleared.
        w.ckCaixa->click();
        for (const char *f : {"ContaCorrente", "Tipo", "Turno", "Caixa_Grupo"})
            QVERIFY2(w.tbDados->isNull(QString::fromUtf8(f)), f);
        QVERIFY(!w.lcContaCorrente->isEnabled());
        QVERIFY(!w.cbTipo->isEnabled());
        QVERIFY(!w.tbDados->fieldByName(QStringLiteral("ContaCorrente")).required);
        w.buOK->click();            // posted; the browser asks for the next key
        // An empty message list means the post went through without any field being refused.
        QVERIFY(fx.ri->messages.isEmpty());
        // Cancel drops whatever the window began after the post, so the state returns to Browse
        // and the checks below read the posted row.
        w.buCancelar->click();
        QCOMPARE(w.tbDados->state(), TRecordState::Browse);
        QCOMPARE(DbToInt(fx.value(QStringLiteral("Caixa"))), 0);
        QVERIFY(DbIsNull(fx.value(QStringLiteral("ECFPorta"))));
        QVERIFY(DbIsNull(fx.value(QStringLiteral("ContaCorrente"))));
        // Checking it again makes the type 1 and the account required.
        w.tbDados->edit();
        w.ckCaixa->click();
        // Turning Caixa back on sets the type to 1 but leaves the account empty.
        QCOMPARE(DbToInt(w.tbDados->value(QStringLiteral("Tipo"))), 1);
        QVERIFY(w.tbDados->fieldByName(QStringLiteral("ContaCorrente")).required);
        // OK is refused because ContaCorrente is now required and null. The message names the
        // field, and the record stays in Edit.
        w.buOK->click();
        QVERIFY(!fx.ri->messages.isEmpty());
        QVERIFY2(fx.ri->messages.last().contains(QStringLiteral("Conta corrente")), qPrintable(fx.ri->messages.last()));
        QCOMPARE(w.tbDados->state(), TRecordState::Edit);
    }

    void onlyThisStationsRowAndItsIdentity_data() { AddEngines(); }
    void onlyThisStationsRowAndItsIdentity()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        // Runs as a user without SA.
        Fixture fx(engine, false);
        {
            Window win(QStringLiteral("ESTACAO2"));
            T_fmDBComputadores &w = win.w;
            QCOMPARE(w.tbDados->recordCount(), 1);
            // A filter only narrows the rows the key condition lets through.
            w.tbDados->setFilter(QStringLiteral("[Computador] = 'ESTACAO1' OR 1 = 1"));
            w.tbDados->refresh();
            // Even with a filter that is always true, the row count stays at 1.
            QCOMPARE(w.tbDados->recordCount(), 1);
            QCOMPARE(DbToText(w.tbDados->value(QStringLiteral("Computador"))), QStringLiteral("ESTACAO2"));
            // Another user changes the description and the printer, not the identity.
            win.edit();
            QVERIFY(w.edDescricao->isEnabled());
            QVERIFY(w.edImpressora->isEnabled());
            QVERIFY(!w.edComputador->isEnabled());
            QVERIFY(!w.ckCaixa->isEnabled());
            QVERIFY(!w.buLocalizar->isEnabled());
            // QAbstractButton::click does nothing on a disabled button, so Caixa keeps the stored
            // 0.
            w.ckCaixa->click();
            QVERIFY(!DbToBool(w.tbDados->value(QStringLiteral("Caixa"))));
            // The edit is cancelled so nothing is posted when the window is destroyed at the end
            // of this block.
            w.tbDados->cancel();
        }
        // A computer without a profile opens on a new one with its name.
        Window win(QStringLiteral("NOVA"));
        // No row has Computador = NOVA, so the window opens an insert filled from DefaultValues.
        QCOMPARE(win.w.tbDados->state(), TRecordState::Insert);
        QCOMPARE(DbToText(win.w.tbDados->value(QStringLiteral("Computador"))), QStringLiteral("NOVA"));
        QCOMPARE(DbToInt(win.w.tbDados->value(QStringLiteral("Unidade"))), 1);
        QCOMPARE(DbToInt(win.w.tbDados->value(QStringLiteral("Caixa"))), 0);
        // Either the code box is disabled or the table has no sequence; the test accepts both.
        QVERIFY(!win.w.edCodigo->isEnabled() || !win.w.sequenced());
    }

    void printerDialogAndExtrasAfterSave_data() { AddEngines(); }
    void printerDialogAndExtrasAfterSave()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        // This replaces running the printer dialog. The lambda sets port FILE:, 48 columns and the
        // cutter, clicks OK and reports result 1.
        SetConfigImpressoraRunner([](T_fmDLConfigImpressora *d) {
            d->show();
            d->cbPorta->setCurrentText(QStringLiteral("FILE:"));
            // findData picks the item whose data is 48, not the 48th item.
            d->cbColunas->setCurrentIndex(d->cbColunas->findData(48));
            d->chGuilhotina->setCheckState(Qt::Checked);
            d->buOK->click();
            return 1;
        });
        int extrasOpened = 0;
        // The counter is captured by reference. Returning 0 gives the window a result of 0 from
        // the extras dialog.
        SetConfiguracoesAdicionaisRunner([&extrasOpened](T_fmDBComputadores_CA *) {
            ++extrasOpened;
            return 0;
        });
        Window win(QStringLiteral("ESTACAO2"));
        T_fmDBComputadores &w = win.w;
        w.buConfigurarImpressora->click();   // browsing: the record goes into edit
        QCOMPARE(w.tbDados->state(), TRecordState::Edit);
        // The dialog's choices are composed into one Impressora text: port first, then COLUNAS and
        // GUILHOTINA.
        QCOMPARE(DbToText(w.tbDados->value(QStringLiteral("Impressora"))), QStringLiteral("FILE:;COLUNAS=48;GUILHOTINA=1"));
        w.buOK->click();
        QVERIFY2(fx.ri->messages.isEmpty(), qPrintable(fx.ri->messages.join('\n')));
        // QTRY_COMPARE keeps processing events until the count reaches 1, so the extras may open
        // after the click has returned.
        QTRY_COMPARE(extrasOpened, 1);        // the extras follow a save
        // Read from the table, confirming the composed text was posted and not just held in the
        // dataset.
        QCOMPARE(DbToText(SelectValue(QStringLiteral("SELECT Impressora FROM Computadores WHERE Computador = 'ESTACAO2'"))),
                 QStringLiteral("FILE:;COLUNAS=48;GUILHOTINA=1"));
    }

    void extrasDialog_data() { AddEngines(); }
    void extrasDialog()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        // All the kind texts for this test live in the section that SecaoDosAtendimentos returns
        // for 1.
        const QString section = SecaoDosAtendimentos(1);
        // Key 7 is switched off globally on computer 0 but switched on for station1. Key 2 is off
        // for station1, with area 2.
        WriteConfigText(0, section, QStringLiteral("7"), QStringLiteral("ATIVO=0"));       // Encomendas off globally
        WriteConfigText(fx.station1, section, QStringLiteral("2"), QStringLiteral("ATIVO=0;AMBIENTE=2"));
        WriteConfigText(fx.station1, section, QStringLiteral("7"), QStringLiteral("ATIVO=1"));
        // The price lists come from the global setting, which gives the price box three items with
        // Delivery as the third.
        WriteConfigText(0, kSecConfiguracoes, QStringLiteral("PreçosDeVenda"), QStringLiteral("2;Balcão;Delivery"));
        WriteConfigInteger(fx.station1, kSecConfiguracoes, QStringLiteral("BalançaPorta"), 3);
        WriteConfigInteger(fx.station1, kSecConfiguracoes, QStringLiteral("Balança"), 2);
        WriteConfigInteger(fx.station1, kSecConfiguracoes, QStringLiteral("BaudRate"), 19200);
        // Caches are released after the writes so the dialog reads them and not older values.
        ReleaseAllCaches();

        T_fmDBComputadores_CA d;
        // Computador is set before show, so the rows load for station1.
        d.Computador = fx.station1;
        d.show();
        QVERIFY(fx.ri->messages.isEmpty());
        QCOMPARE(d.rows.size(), 7);
        // Mesas (row 1): off here, area 2 chosen; Encomendas (row 6) off globally: disabled.
        QCOMPARE(d.rows[1].chAtivo->checkState(), Qt::Unchecked);
        QCOMPARE(d.rows[1].cbAmbiente->currentText(), QStringLiteral("VARANDA"));
        // Row 0 has nothing stored, so its box is partially checked, which is the grey state.
        QCOMPARE(d.rows[0].chAtivo->checkState(), Qt::PartiallyChecked);
        QCOMPARE(d.rows[0].cbPreco->count(), 3);
        QCOMPARE(d.rows[0].cbPreco->itemText(2), QStringLiteral("Delivery"));
        // Row 6 is disabled and unchecked even though station1 stores ATIVO=1, because the kind is
        // off globally.
        QVERIFY(!d.rows[6].chAtivo->isEnabled());
        QCOMPARE(d.rows[6].chAtivo->checkState(), Qt::Unchecked);
        // The scale: COM3, model 2, and a rate that is not in the list shows 9600.
        QVERIFY(d.chBalancaAtiva->isChecked());
        QCOMPARE(d.cbBalancaPorta->currentText(), QStringLiteral("COM3:"));
        QCOMPARE(d.cbBalancaModelo->currentText(), QStringLiteral("BP-15"));
        QCOMPARE(d.cbBalancaTaxa->currentText(), QStringLiteral("9600"));
        // An active scale needs all four boxes.
        d.cbBalancaDecimais->setCurrentIndex(-1);
        d.buOK->click();
        QCOMPARE(fx.ri->messages.value(0), QStringLiteral("Por favor, preencha o campo \"Dígitos decimais de retorno\"."));
        // A refused OK leaves OkPressed false.
        QVERIFY(!d.OkPressed());
        // Switched off: four zeros; Balcão set on with price list 2; Encomendas written empty.
        d.chBalancaAtiva->click();
        QVERIFY(!d.cbBalancaPorta->isEnabled());
        d.rows[0].chAtivo->setCheckState(Qt::Checked);
        d.rows[0].cbPreco->setCurrentIndex(2);
        d.buOK->click();
        QVERIFY(d.OkPressed());
        // The default of -1 proves each key was actually written as 0, not just left absent.
        for (const char *k : {"Balança", "BalançaPorta", "BaudRate", "BalançaDecimais"})
            QCOMPARE(ReadConfigInteger(fx.station1, kSecConfiguracoes, QString::fromUtf8(k), -1), qint64(0));
        // Row 0, checked with price index 2, is written as "ATIVO=1;PREÇO=2" under key 1.
        QCOMPARE(ReadConfigText(fx.station1, section, QStringLiteral("1"), QStringLiteral("?")), QStringLiteral("ATIVO=1;PREÇO=2"));
        QCOMPARE(ReadConfigText(fx.station1, section, QStringLiteral("2"), QStringLiteral("?")), QStringLiteral("ATIVO=0;AMBIENTE=2"));
        // Key 7 is written empty because its row is disabled by the global setting.
        QCOMPARE(ReadConfigText(fx.station1, section, QStringLiteral("7"), QStringLiteral("?")), QString());
        // Grey on Cartões (row 2) wrote no ATIVO: the global setting applies here.
        QCOMPARE(ReadConfigText(fx.station1, section, QStringLiteral("4"), QStringLiteral("?")), QString());
    }

    void extrasWithoutProfile_data() { AddEngines(); }
    void extrasWithoutProfile()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        try {
            // Computer 0 means no profile, so the call throws EBrenvo. If it returns instead,
            // QFAIL fails the test.
            EditarConfiguracoesAdicionais(nullptr, 0, 1);
            QFAIL("opened without a profile");
        } catch (const EBrenvo &e) {
            QCOMPARE(e.message(), QStringLiteral("Desculpe, computador não informado."));
        }
    }
};

QTEST_MAIN(TstFmDBComputadores)
#include "tst_fmdbcomputadores.moc"
