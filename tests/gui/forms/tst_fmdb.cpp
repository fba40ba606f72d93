// The table browser on both engines: the numbering of a small-integer key and its return
// on cancel, the edit and delete series with their moves, cancel after a series, the key
// filter, and the rule mask editor.
#include "recordinginteraction.h"
#include "schemadb.h"

#include "core/db/appstate.h"
#include "core/security/rights.h"
#include "core/util/caches.h"
#include "gui/forms/datasource.h"
#include "gui/forms/fmdb.h"
#include "gui/forms/fmdlpropriedades.h"
#include "gui/shell/fmpr.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QPushButton>
#include <QComboBox>
#include <QTabWidget>
#include <QtTest>

namespace {

void Exec(EngineDb &db, const QString &sql)
{
    TCommand c(db.conn());
    c.setSQL(sql);
    c.execute();
}

class T_fmDBCores : public T_fmDB {
public:
    explicit T_fmDBCores(QWidget *parent = nullptr) : T_fmDB(parent)
    {
        setWindowTitle(QStringLiteral("Cores"));
        setTable(QStringLiteral("Cores"));
        auto *form = new QFormLayout(tsCamposPanel);
        for (const char *f : {"Código", "Nome"}) {
            auto *e = new QLineEdit(tsCamposPanel);
            form->addRow(QString::fromUtf8(f), e);
            dsDados->bind(e, QString::fromUtf8(f));
            edits.insert(QString::fromUtf8(f), e);
        }
    }
    DeleteAnswer askDelete() override
    {
        ++asked;
        return answers.isEmpty() ? DeleteAnswer::Cancel : answers.takeFirst();
    }
    void type(const QString &field, const QString &text)
    {
        QLineEdit *e = edits.value(field);
        e->setText(text);
        emit e->editingFinished();
    }
    int current() const { return DbToInt(tbDados->value(QStringLiteral("Código"))); }
    QHash<QString, QLineEdit *> edits;
    QList<DeleteAnswer> answers;
    int asked = 0;
};

struct Fixture {
    explicit Fixture(const QString &engine) : db(engine, QStringLiteral("brenvo_tst_fmdb"))
    {
        ReleaseAllCaches();
        Exec(db, QStringLiteral("CREATE TABLE Cores (Código SMALLINT NOT NULL PRIMARY KEY, Nome VARCHAR(20) NOT NULL, Regras BIGINT)"));
        for (int i = 1; i <= 4; ++i)
            Exec(db, QStringLiteral("INSERT INTO Cores (Código, Nome) VALUES (%1, 'COR %1')").arg(i));
        auto r = std::make_unique<RecordingInteraction>();
        ri = r.get();
        Interaction::install(std::move(r));
        AppState.User.Name = QStringLiteral("ADMIN");
        AppState.User.SA = true;
        AppState.User.Regras2 = 2;
    }
    ~Fixture() { Interaction::install(nullptr); }
    int count() { return DbToInt(SelectValue(QStringLiteral("SELECT COUNT(*) FROM Cores"))); }
    SchemaDb db;
    RecordingInteraction *ri = nullptr;
};

} // namespace

class TstFmDB : public QObject {
    Q_OBJECT
private slots:
    void numberingAndAddSeries_data() { AddEngines(); }
    void numberingAndAddSeries()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        T_fmDBCores b;
        b.show();
        QCOMPARE(b.current(), 4);   // the last record first
        QCOMPARE(b.lbRegistro->text(), QStringLiteral("Registro: 4/4"));
        b.Adicionar();
        QCOMPARE(b.current(), 5);
        b.type(QStringLiteral("Nome"), QStringLiteral("VERDE"));
        b.buOK->click();            // posted; the next new record follows
        QCOMPARE(b.tbDados->state(), TRecordState::Insert);
        QCOMPARE(b.current(), 6);
        b.buCancelar->click();      // its number goes back
        QCOMPARE(b.tbDados->state(), TRecordState::Browse);
        b.Adicionar();
        QCOMPARE(b.current(), 6);
        b.buCancelar->click();
        QCOMPARE(fx.count(), 5);
        QVERIFY(fx.ri->messages.isEmpty());
    }

    void editSeries_data() { AddEngines(); }
    void editSeries()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        T_fmDBCores b;
        b.show();
        b.Editar();                 // asks for the key: the current one is offered
        QVERIFY(b.SearchMode());
        QCOMPARE(b.edits.value(QStringLiteral("Código"))->text(), QStringLiteral("4"));
        b.buOK->click();            // found: edit it
        QCOMPARE(b.tbDados->state(), TRecordState::Edit);
        b.type(QStringLiteral("Nome"), QStringLiteral("QUATRO"));
        b.buOK->click();            // posted; the next record (the first after the last)
        QCOMPARE(DbToText(SelectValue(QStringLiteral("SELECT Nome FROM Cores WHERE Código = 4"))), QStringLiteral("QUATRO"));
        QVERIFY(b.SearchMode());
        QCOMPARE(b.edits.value(QStringLiteral("Código"))->text(), QStringLiteral("1"));
        b.buOK->click();
        b.buOK->click();            // unchanged: on to record 2
        QCOMPARE(b.edits.value(QStringLiteral("Código"))->text(), QStringLiteral("2"));
        b.buCancelar->click();      // after several edits: back to the record last edited
        QCOMPARE(b.tbDados->state(), TRecordState::Browse);
        QCOMPARE(b.current(), 1);
        QCOMPARE(b.ContaClick, 0);
        // A key that does not exist.
        b.Editar();
        b.type(QStringLiteral("Código"), QStringLiteral("99"));
        b.buOK->click();
        QCOMPARE(fx.ri->messages, QStringList{QStringLiteral("Valor de procura não encontrado.")});
        QVERIFY(b.SearchMode());
    }

    void deleteSeries_data() { AddEngines(); }
    void deleteSeries()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        T_fmDBCores b;
        b.show();
        b.tbDados->first();
        b.answers = {T_fmDB::DeleteAnswer::No, T_fmDB::DeleteAnswer::Yes, T_fmDB::DeleteAnswer::Cancel};
        b.Excluir();
        b.buOK->click();            // record 1: No, on to record 2
        QCOMPARE(b.edits.value(QStringLiteral("Código"))->text(), QStringLiteral("2"));
        b.buOK->click();            // record 2: Yes
        QCOMPARE(fx.count(), 3);
        QVERIFY(b.SearchMode());
        b.buOK->click();            // the next one: Cancel ends the series
        QCOMPARE(b.asked, 3);
        QCOMPARE(b.tbDados->state(), TRecordState::Browse);
        QCOMPARE(fx.count(), 3);
    }

    void keyFilterAndOneRecordMode_data() { AddEngines(); }
    void keyFilterAndOneRecordMode()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        T_fmDBCores b;
        b.FormKeyFields = QStringLiteral("Código");
        b.FormKeyValues = {3};
        b.Procedimento = prEditar;
        b.show();
        QCOMPARE(b.tbDados->recordCount(), 1);
        QTRY_COMPARE(b.tbDados->state(), TRecordState::Edit);   // the command runs by itself
        b.type(QStringLiteral("Nome"), QStringLiteral("TRÊS"));
        b.buOK->click();
        QVERIFY(!b.isVisible());
        QCOMPARE(DbToText(SelectValue(QStringLiteral("SELECT Nome FROM Cores WHERE Código = 3"))), QStringLiteral("TRÊS"));
    }

    void formPermissions_data() { AddEngines(); }
    void formPermissions()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        T_fmDBCores b;
        b.Direito = QStringLiteral("meCadCores");
        b.Permissoes = pmVisualizar | pmModificar;   // may look and edit, nothing else
        b.show();
        QVERIFY(b.acEditar->isEnabled());
        QVERIFY(b.acLocalizar->isEnabled());
        for (QAction *a : {b.acAdicionar, b.acAdicionarCopia, b.acExcluir, b.acPropriedades, b.acImprimir,
                           b.acVisualizar, b.acExcel})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        // A command reached another way (a shortcut, a caller) refuses as well.
        try {
            b.Excluir();
            QFAIL("deleted without the permission");
        } catch (const EBrenvo &e) {
            QVERIFY(e.message().contains(QStringLiteral("MECADCORES")));
        }
        QCOMPARE(b.tbDados->state(), TRecordState::Browse);
        QCOMPARE(fx.count(), 4);
    }

    // In the main frame a browser is a child window: Cancel on a browser with nothing open
    // closes it and its frame; a frame closed with a browser open takes it along.
    void childWindowOfTheFrame_data() { AddEngines(); }
    void childWindowOfTheFrame()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        auto f = std::make_unique<T_fmPR>();
        f->tmPrincipal()->stop();
        f->show();
        const auto factory = [](QWidget *owner) -> QWidget * { return new T_fmDBCores(owner); };
        QPointer<QWidget> b = f->CreateChildForm(T_fmDB::staticMetaObject, factory, true);
        QVERIFY(b);
        QCOMPARE(f->childForms().size(), 1);
        QVERIFY(!b->isWindow());
        static_cast<T_fmDBCores *>(b.data())->buCancelar->click();   // "Fechar"
        QTRY_VERIFY(!b);
        QTRY_COMPARE(f->mdiArea()->subWindowList().size(), 0);
        b = f->CreateChildForm(T_fmDB::staticMetaObject, factory, true);
        static_cast<T_fmDBCores *>(b.data())->Adicionar();
        f.reset();
        QVERIFY(!b);
    }

    void properties_data() { AddEngines(); }
    void properties()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        T_fmDBCores b;
        b.show();
        {
            T_fmDLPropriedades p(b.tbDados);
            p.fieldEdit(QStringLiteral("Nome"))->setText(QStringLiteral("COR 2"));
            QCOMPARE(p.fieldsFilter().toLower(), QStringLiteral("[nome]='cor 2'"));
            p.Aplicar();
        }
        QCOMPARE(b.tbDados->recordCount(), 1);
        {
            // A filter made with the boxes comes back into them, blanks and all.
            T_fmDLPropriedades p(b.tbDados);
            QCOMPARE(p.pcFiltrarPor->currentIndex(), 0);
            QCOMPARE(p.fieldEdit(QStringLiteral("Nome"))->text(), QStringLiteral("COR 2"));
            // An expression: blanks around "=" are not a filter of the boxes.
            p.pcFiltrarPor->setCurrentIndex(1);
            p.cbLista->setCurrentText(QStringLiteral("[Nome] = 'COR 1' OR [Nome] = 'COR 3'"));
            p.Aplicar();
        }
        QCOMPARE(b.tbDados->recordCount(), 2);
        {
            T_fmDLPropriedades p(b.tbDados);
            QCOMPARE(p.pcFiltrarPor->currentIndex(), 1);
            // No visible field: refused, nothing changes.
            while (p.lsbxCamposVisiveis->count() > 0)
                p.lsbxCamposDisponiveis->addItem(p.lsbxCamposVisiveis->takeItem(0));
            QVERIFY_THROWS_EXCEPTION(EBrenvo, p.Aplicar());
            QCOMPARE(p.pcPaginas->currentIndex(), 1);
            QVERIFY(b.tbDados->fieldInfo(QStringLiteral("Nome"))->visible);
            // Hiding one field.
            p.lsbxCamposVisiveis->addItem(p.lsbxCamposDisponiveis->takeItem(0));
            p.Aplicar();
        }
        QVERIFY(b.tbDados->fieldInfo(QStringLiteral("Código"))->visible);
        QVERIFY(!b.tbDados->fieldInfo(QStringLiteral("Nome"))->visible);
        // The filter options: a trailing "*" matches the beginning unless whole words are
        // asked for; exact letters when case counts.
        {
            T_fmDLPropriedades p(b.tbDados);
            QVERIFY(p.cxPalavraInteira->isChecked());
            QVERIFY(!p.cxMaiusculasMinusculas->isChecked());
            p.pcFiltrarPor->setCurrentIndex(1);
            p.cbLista->setCurrentText(QStringLiteral("[Nome] = 'COR*'"));
            p.Aplicar();
            QCOMPARE(b.tbDados->recordCount(), 0);
            p.cxPalavraInteira->setChecked(false);
            p.Aplicar();
            QCOMPARE(b.tbDados->recordCount(), 4);
            p.cbLista->setCurrentText(QStringLiteral("[Nome] = 'cor*'"));
            p.Aplicar();
            QCOMPARE(b.tbDados->recordCount(), 4);
            p.cxMaiusculasMinusculas->setChecked(true);
            p.Aplicar();
            QCOMPARE(b.tbDados->recordCount(), 0);
        }
        {
            T_fmDLPropriedades p(b.tbDados);   // shown again as they were applied
            QVERIFY(p.cxMaiusculasMinusculas->isChecked());
            QVERIFY(!p.cxPalavraInteira->isChecked());
        }
    }

    void ruleMask_data() { AddEngines(); }
    void ruleMask()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        for (int r : {1, 2, 5, 61})
            Exec(fx.db, QStringLiteral("INSERT INTO Regras (Código, Descrição) VALUES (%1, 'REGRA %1')").arg(r));
        int offered = 0;
        SetRegrasRunner([&](T_fmDB_Regras *d) {
            offered = d->lxRegras->count();   // rule 61 is beyond a big integer's 60
            for (int i = 0; i < d->lxRegras->count(); ++i) {
                const int code = d->lxRegras->item(i)->data(Qt::UserRole).toInt();
                d->lxRegras->item(i)->setCheckState(code == 2 || code == 5 ? Qt::Checked : Qt::Unchecked);
            }
            d->buOK->click();
            return int(QDialog::Accepted);
        });
        T_fmDBCores b;
        b.show();
        b.Seguranca();
        SetRegrasRunner(nullptr);
        QCOMPARE(offered, 3);
        QCOMPARE(DbToInt64(SelectValue(QStringLiteral("SELECT Regras FROM Cores WHERE Código = 4"))), qint64(36));
        // A column that is not a mask is refused before the dialog shows.
        QString mask;
        QVERIFY_THROWS_EXCEPTION(EBrenvo, EditarRegras(nullptr, QStringLiteral("Cores"), QStringLiteral("Nome"), mask));
    }
};

QTEST_MAIN(TstFmDB)
#include "tst_fmdb.moc"
