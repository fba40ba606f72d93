// The dataset dialogs and the lookup dialog on real widgets of the offscreen platform, on
// both engines: modes, captions and colours, the required-field message, the duplicate
// and related-record messages, search mode, and the lookup's local-versus-server filtering.
#include "dbfixture.h"
#include "recordinginteraction.h"

#include "core/db/appstate.h"
#include "core/db/recordset.h"
#include "gui/forms/datasource.h"
#include "gui/forms/ds.h"
#include "gui/forms/fmdllookup.h"

#include <QApplication>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// Runs one statement on the fixture's connection through a TCommand, with no parameters and
// nothing read back; the fixture and the UPDATE in codeEditAndLookupList go through here.
void Exec(EngineDb &db, const QString &sql)
{
    TCommand c(db.conn());
    c.setSQL(sql);
    c.execute();
}

// Grupos: the unique Sigla follows the key (so it is the find key), a two-field unique
// index, a check the database enforces, and two tables that refer to it.
void CreateFixture(EngineDb &db)
{
    // The statements run in list order, so Grupos and its indexes exist before the rows and before
    // Itens and Notas refer to it. The rows are what the tests count on: group 1 has 3 Itens and 1
    // Nota, group 2 has 1 Nota, and groups 3 and 4 have none. The Loja/Caixa pairs (1,1), (1,2),
    // (2,1) and (2,2) are all distinct, so only an edit that repeats one of them breaks the
    // two-field index.
    for (const QString &s : {
             QStringLiteral("CREATE TABLE Grupos (Código INTEGER NOT NULL PRIMARY KEY, Sigla VARCHAR(10), "
                            "Nome VARCHAR(40) NOT NULL, Loja INTEGER, Caixa INTEGER, "
                            "Status INTEGER NOT NULL DEFAULT 0 CHECK (Status >= 0))"),
             QStringLiteral("CREATE UNIQUE INDEX Grupos_Sigla ON Grupos (Sigla)"),
             QStringLiteral("CREATE UNIQUE INDEX Grupos_LojaCaixa ON Grupos (Loja, Caixa)"),
             QStringLiteral("CREATE TABLE Itens (Número INTEGER NOT NULL PRIMARY KEY, Grupo INTEGER REFERENCES Grupos (Código))"),
             QStringLiteral("CREATE TABLE Notas (Código INTEGER NOT NULL PRIMARY KEY, Grupo INTEGER REFERENCES Grupos (Código))"),
             QStringLiteral("CREATE TABLE Pares (A INTEGER NOT NULL, B INTEGER NOT NULL, PRIMARY KEY (A, B))"),
             QStringLiteral("INSERT INTO Grupos (Código, Sigla, Nome, Loja, Caixa) VALUES (1, 'AC', 'AÇÃO', 1, 1)"),
             QStringLiteral("INSERT INTO Grupos (Código, Sigla, Nome, Loja, Caixa) VALUES (2, 'CF', 'Café', 1, 2)"),
             QStringLiteral("INSERT INTO Grupos (Código, Sigla, Nome, Loja, Caixa) VALUES (3, 'CT', 'Cafeteria', 2, 1)"),
             QStringLiteral("INSERT INTO Grupos (Código, Sigla, Nome, Loja, Caixa) VALUES (4, 'BR', 'Bar', 2, 2)"),
             QStringLiteral("INSERT INTO Itens (Número, Grupo) VALUES (1, 1)"),
             QStringLiteral("INSERT INTO Itens (Número, Grupo) VALUES (2, 1)"),
             QStringLiteral("INSERT INTO Itens (Número, Grupo) VALUES (3, 1)"),
             QStringLiteral("INSERT INTO Notas (Código, Grupo) VALUES (1, 1)"),
             QStringLiteral("INSERT INTO Notas (Código, Grupo) VALUES (2, 2)"),
         })
        Exec(db, s);
}

// A dataset dialog over Grupos whose modal run is a script: the dialog is shown (its show
// step runs), the script acts as the user would, and the dialog is hidden again.
class T_dsGrupos : public T_ds {
public:
    // The record set is parented to the dialog. readCatalog runs before fieldByName so that the
    // fields exist to be labelled. The expected messages in the tests quote these labels. Status
    // gets an editor below but no label here.
    explicit T_dsGrupos(bool older = false) : T_ds(nullptr, older)
    {
        setWindowTitle(QStringLiteral("Grupo"));
        rs = new TRecordSet(nullptr, this);
        rs->setTable(QStringLiteral("Grupos"));
        rs->readCatalog();
        rs->fieldByName(QStringLiteral("Código")).displayLabel = QStringLiteral("Código");
        rs->fieldByName(QStringLiteral("Nome")).displayLabel = QStringLiteral("Nome");
        rs->fieldByName(QStringLiteral("Sigla")).displayLabel = QStringLiteral("Sigla");
        rs->fieldByName(QStringLiteral("Loja")).displayLabel = QStringLiteral("Loja");
        rs->fieldByName(QStringLiteral("Caixa")).displayLabel = QStringLiteral("Caixa");
        setFormDataSet(rs);
        auto *form = new QFormLayout(pnCampos);
        // Each editor takes its field name as object name and row caption. It is bound through
        // dsDados to the field of the same name and kept in edits, so scripts reach it by field
        // name. The editors are made after setFormDataSet has given the dialog its record set.
        for (const char *f : {"Código", "Sigla", "Nome", "Loja", "Caixa", "Status"}) {
            auto *e = new QLineEdit(pnCampos);
            e->setObjectName(QString::fromUtf8(f));
            form->addRow(QString::fromUtf8(f), e);
            dsDados->bind(e, QString::fromUtf8(f));
            edits.insert(QString::fromUtf8(f), e);
        }
    }
    // Replaces the event loop. The result is reset to 0 and the dialog shown, and processEvents
    // lets the show step run before the script acts. The result is read before hide, so what the
    // script's button clicks set is what Registro_Novo and the like get back; with no script the
    // dialog returns 0.
    int runModal() override
    {
        setResult(0);
        show();
        QApplication::processEvents();
        if (script)
            script(this);
        const int r = result();
        hide();
        return r;
    }
    // Acts as a user leaving the field after typing. The editor is focused first, and
    // editingFinished is emitted by hand because QLineEdit::setText never emits it. field must be
    // one of the six names bound in the constructor, since edits.value gives nullptr for any
    // other.
    void type(const QString &field, const QString &text)
    {
        QLineEdit *e = edits.value(field);
        e->setFocus();
        e->setText(text);
        emit e->editingFinished();
    }
    TRecordSet *rs = nullptr;
    QHash<QString, QLineEdit *> edits;
    // The user's actions, run inside runModal while the dialog is visible; a failing QCOMPARE
    // inside it returns from the lambda only, skipping the script's remaining steps.
    std::function<void(T_dsGrupos *)> script;
};

// Finds a child of w by type and object name, searching recursively, and gives nullptr when none
// matches.
template <class T>
T *Find(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromUtf8(name));
}

// Installs a fresh RecordingInteraction for as long as the Scope lives and hands back a raw
// pointer to it through ri. The pointer is taken before the move, because owned is empty
// afterwards. The destructor installs nullptr, so ri must not be used once the Scope is gone.
class Scope {
public:
    explicit Scope(RecordingInteraction *&ri)
    {
        auto owned = std::make_unique<RecordingInteraction>();
        ri = owned.get();
        Interaction::install(std::move(owned));
    }
    ~Scope() { Interaction::install(nullptr); }
};

} // namespace

class TstDsForms : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        AppState.User.Name = QStringLiteral("ADMIN");
        AppState.User.SA = true;   // no lookup pauses, every right
    }

    // AddEngines supplies the engine column, so each test with this data function runs once per
    // engine.
    void newRecordModeAndRequiredField_data() { AddEngines(); }
    // Trace: Registro_Novo opens with Loja preset to 5. The first OK is refused because Nome is
    // empty: one message, focus on Nome, still inserting. The second OK saves row 10 and starts
    // another new record with the same preset. Cancel then closes the dialog, and the call still
    // returns true because a record was saved.
    void newRecordModeAndRequiredField()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_ds_new"));
        CreateFixture(db);
        RecordingInteraction *ri = nullptr;
        Scope scope(ri);
        // ds is declared after scope, so the dialog is destroyed before the recording interaction
        // is uninstalled.
        T_dsGrupos ds;
        QString caption;
        QColor colour;
        int recordsAfter = 0;
        // Everything captured by reference outlives the call, because runModal runs the script
        // before Registro_Novo returns.
        ds.script = [&](T_dsGrupos *d) {
            caption = d->windowTitle();
            colour = d->GProcColor;
            QCOMPARE(d->buCancelar->text(), QStringLiteral("Cancelar"));
            // The default preset in the new record.
            QCOMPARE(d->edits.value(QStringLiteral("Loja"))->text(), QStringLiteral("5"));
            d->type(QStringLiteral("Código"), QStringLiteral("10"));
            d->buOK->click();   // Nome is required and empty
            QCOMPARE(ri->messages.value(0), QStringLiteral("O campo 'Nome' deve ser preenchido"));
            QCOMPARE(QApplication::focusWidget(), d->edits.value(QStringLiteral("Nome")));
            QCOMPARE(d->rs->state(), TRecordState::Insert);
            d->type(QStringLiteral("Nome"), QStringLiteral("Novo"));
            d->buOK->click();
            // AutoInsert without CloseAfterOK: the next record, with the same defaults.
            QCOMPARE(d->rs->state(), TRecordState::Insert);
            QCOMPARE(d->edits.value(QStringLiteral("Loja"))->text(), QStringLiteral("5"));
            QVERIFY(d->isVisible());
            // Counted before Cancel: 4 fixture rows plus the one saved gives 5; the second new
            // record has not been posted.
            recordsAfter = DbToInt(SelectValue(QStringLiteral("SELECT COUNT(*) FROM Grupos")));
            d->buCancelar->click();
        };
        QVERIFY(ds.Registro_Novo(QStringLiteral("Loja"), {5}, false));
        QCOMPARE(caption, QStringLiteral("Grupo (incluindo)"));
        QCOMPARE(colour, QColor(0, 0x80, 0));
        QCOMPARE(recordsAfter, 5);
        QCOMPARE(DbToText(SelectValue(QStringLiteral("SELECT Nome FROM Grupos WHERE Código = 10"))), QStringLiteral("Novo"));
        QCOMPARE(ri->messages.size(), 1);
    }

    // Each row edits group 2 (Sigla CF, Loja 1, Caixa 2). Sigla CT belongs to group 3. Caixa 1
    // makes the pair (1,1), which group 1 already has. CF is group 2's own Sigla, so nothing
    // clashes, and the empty message means success is expected. Status -1 breaks the CHECK, and
    // "*" asks only for some non-empty message that is not the duplicate text.
    void postErrors_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString en = QString::fromLatin1(e);
            QTest::newRow(qPrintable(en + " one field")) << en << "Sigla" << "CT" << "O campo 'Sigla' não pode ser repetido.";
            QTest::newRow(qPrintable(en + " two fields")) << en << "Caixa" << "1" << "Os campos 'Loja;Caixa' não podem ser repetidos.";
            QTest::newRow(qPrintable(en + " unchanged")) << en << "Sigla" << "CF" << "";
            QTest::newRow(qPrintable(en + " other refusal shown as it is")) << en << "Status" << "-1" << "*";
        }
    }
    // On refusal the record stays in Edit and the script cancels, so the dialog closes with a
    // false result. The final query shows that group 2's Sigla is CF afterwards in every row.
    void postErrors()
    {
        QFETCH(QString, engine);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_ds_dup"));
        CreateFixture(db);
        RecordingInteraction *ri = nullptr;
        Scope scope(ri);
        T_dsGrupos ds;
        QString caption;
        bool stayedInEdit = false;
        ds.script = [&](T_dsGrupos *d) {
            caption = d->windowTitle();
            d->type(field, text);
            d->buOK->click();
            stayedInEdit = d->rs->state() == TRecordState::Edit;
            if (stayedInEdit)
                d->buCancelar->click();
        };
        const bool ok = ds.Registro_Editar(QStringLiteral("Código"), {2});
        QCOMPARE(caption, QStringLiteral("Grupo (editando)"));
        if (message.isEmpty()) {
            QVERIFY(ok);
            QVERIFY(ri->messages.isEmpty());
            return;
        }
        QVERIFY(!ok);
        QVERIFY(stayedInEdit);
        QCOMPARE(ri->messages.size(), 1);
        if (message == QLatin1String("*")) {
            // The database's own words: never empty, never the duplicate text.
            QVERIFY(!ri->messages[0].isEmpty());
            QVERIFY(!ri->messages[0].contains(QStringLiteral("repetid")));
        } else {
            QCOMPARE(ri->messages[0], message);
        }
        QCOMPARE(DbToText(SelectValue(QStringLiteral("SELECT Sigla FROM Grupos WHERE Código = 2"))), QStringLiteral("CF"));
    }

    // Group 1 expects two lines and the plural wording, group 2 one line and the singular, and
    // group 4, having no related rows, is deleted with no message.
    void deleteChecksRelatedRecords_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString en = QString::fromLatin1(e);
            QTest::newRow(qPrintable(en + " two tables")) << en << 1
                << "Desculpe, não é possível a exclusão do registro solicitado pois violaria as seguintes regras de "
                   "relacionamento:\n\n  *3 registros relacionados na tabela \"itens\".\n  *1 registro relacionado na tabela \"notas\".";
            QTest::newRow(qPrintable(en + " one table")) << en << 2
                << "Desculpe, não é possível a exclusão do registro solicitado pois violaria a seguinte regra de "
                   "relacionamento:\n\n  *1 registro relacionado na tabela \"notas\".";
            QTest::newRow(qPrintable(en + " free")) << en << 4 << "";
        }
    }
    void deleteChecksRelatedRecords()
    {
        QFETCH(QString, engine);
        QFETCH(int, code);
        QFETCH(QString, message);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_ds_del"));
        CreateFixture(db);
        RecordingInteraction *ri = nullptr;
        Scope scope(ri);
        // The confirmation question is answered yes, so the delete goes on to the related-records
        // check.
        ri->answer = true;
        T_dsGrupos ds;
        QString okCaption;
        ds.script = [&](T_dsGrupos *d) {
            okCaption = d->buOK->text();
            // In delete mode the editors must not take typing: Nome is either disabled or
            // read-only.
            QVERIFY(!d->edits.value(QStringLiteral("Nome"))->isEnabled() || d->edits.value(QStringLiteral("Nome"))->isReadOnly());
            d->buOK->click();
        };
        const bool ok = ds.Registro_Excluir(QStringLiteral("Código"), {code});
        QCOMPARE(okCaption, QStringLiteral("Excluir"));
        // Exactly one question is asked in every row, refused deletes included.
        QCOMPARE(ri->questions.size(), 1);
        QVERIFY(ri->questions[0].startsWith(QStringLiteral("O registro atual será permanentemente excluído.")));
        const int left = DbToInt(SelectValue(QStringLiteral("SELECT COUNT(*) FROM Grupos WHERE Código = %1").arg(code)));
        if (message.isEmpty()) {
            QVERIFY(ok);
            QCOMPARE(left, 0);
            return;
        }
        QVERIFY(!ok);
        QCOMPARE(left, 1);
        QCOMPARE(ri->messages.size(), 1);
        // Table names as the database spells them (PostgreSQL folds them).
        QCOMPARE(ri->messages[0].toLower(), message.toLower());
    }

    void viewModeAndOlderFamily_data() { AddEngines(); }
    // The first block opens group 3 for viewing, captioned with the third argument instead of the
    // window title, and expects blue. The second builds an older-family dialog.
    void viewModeAndOlderFamily()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_ds_view"));
        CreateFixture(db);
        RecordingInteraction *ri = nullptr;
        Scope scope(ri);
        {
            // The block makes the first dialog be destroyed before the older-family one is built.
            T_dsGrupos ds;
            ds.script = [&](T_dsGrupos *d) {
                QVERIFY(d->buOK->isEnabled());
                QCOMPARE(d->buCancelar->text(), QStringLiteral("Fechar"));
                QLineEdit *nome = d->edits.value(QStringLiteral("Nome"));
                QCOMPARE(nome->text(), QStringLiteral("Cafeteria"));
                QVERIFY(nome->isReadOnly());
                QCOMPARE(d->windowTitle(), QStringLiteral("Ficha (visualizando)"));
                d->buOK->click();
            };
            QVERIFY(ds.Registro_Visualizar(QStringLiteral("Código"), {3}, QStringLiteral("Ficha")));
            QCOMPARE(ds.GProcColor, QColor(0, 0, 0x80));
        }
        {
            // The older family: no caption word, and OK on a new record goes on to the next
            // one whatever CloseAfterOK says.
            T_dsGrupos ds(true);
            // AutoInsert is set by hand. The script's OK saves row 20 and leaves the dialog
            // inserting again, so Cancel is what closes it. The return of Registro_Novo is not
            // checked; the count below shows the row was saved.
            ds.AutoInsert = true;
            ds.script = [&](T_dsGrupos *d) {
                QCOMPARE(d->windowTitle(), QStringLiteral("Grupo"));
                d->type(QStringLiteral("Código"), QStringLiteral("20"));
                d->type(QStringLiteral("Nome"), QStringLiteral("Vinte"));
                d->buOK->click();
                QVERIFY(d->OkPressed());
                QCOMPARE(d->rs->state(), TRecordState::Insert);
                d->buCancelar->click();
            };
            ds.Registro_Novo();
            QCOMPARE(DbToInt(SelectValue(QStringLiteral("SELECT COUNT(*) FROM Grupos WHERE Código = 20"))), 1);
        }
        // Checked across both blocks: neither viewing nor the older family's save said anything.
        QVERIFY(ri->messages.isEmpty());
    }

    void searchMode_data() { AddEngines(); }
    void searchMode()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_ds_search"));
        CreateFixture(db);
        RecordingInteraction *ri = nullptr;
        Scope scope(ri);
        T_dsGrupos ds;
        QString foundByKey, foundByList;
        int listRows = -1;
        // The runner stands in for the lookup dialog's modal run. It records how many rows it was
        // offered, selects one and accepts. With the rows sorted AC, BR, CF, CT, index 2 is the
        // third.
        SetLookupRunner([&](T_fmDLLookup *lk) {
            listRows = lk->rowCount();
            lk->grLookup->setCurrentIndex(lk->grLookup->model()->index(2, 0));   // ordered by Sigla: CF
            lk->buOK->click();
            return int(QDialog::Accepted);
        });
        ds.script = [&](T_dsGrupos *d) {
            QCOMPARE(d->FormFindKeyFields.toLower(), QStringLiteral("sigla"));
            d->setSearchMode(true);
            // Only the key may be typed in search mode.
            QVERIFY(d->edits.value(QStringLiteral("Código"))->isEnabled());
            QVERIFY(!d->edits.value(QStringLiteral("Nome"))->isEnabled());
            // Código 3 finds group 3, so Nome reads Cafeteria. Then 99 finds nothing, giving the
            // one message, and the dialog is back in search mode. An empty key opens the list of
            // all 4 groups, and the runner's pick gives Café.
            d->type(QStringLiteral("Código"), QStringLiteral("3"));
            d->buOK->click();
            foundByKey = d->rs->value(QStringLiteral("Nome")).toString();
            d->setSearchMode(true);
            d->type(QStringLiteral("Código"), QStringLiteral("99"));
            d->buOK->click();   // not found: said, and back in search mode
            QVERIFY(d->SearchMode());
            // Search mode keeps the current record's key; without one, OK opens the list of
            // the find key.
            QCOMPARE(d->edits.value(QStringLiteral("Código"))->text(), QStringLiteral("3"));
            d->type(QStringLiteral("Código"), QString());
            d->buOK->click();
            foundByList = d->rs->value(QStringLiteral("Nome")).toString();
            d->buCancelar->click();
        };
        // runModal is called directly with the mode set, so the dialog opens on whatever record
        // the set holds, with no locate step first.
        ds.Procedimento = prVisualizar;
        ds.runModal();
        // The runner is reset before the checks, so a failing check cannot leave it installed for
        // later tests.
        SetLookupRunner(nullptr);
        QCOMPARE(foundByKey, QStringLiteral("Cafeteria"));
        // Across the whole run only the not-found search said anything.
        QCOMPARE(ri->messages, QStringList{QStringLiteral("Valor de procura não encontrado.")});
        QCOMPARE(listRows, 4);
        QCOMPARE(foundByList, QStringLiteral("Café"));
    }

    void findKeyOfAnAllKeyTable_data() { AddEngines(); }
    // Pares has no field outside its two-column key, so the expected find key is the whole primary
    // key. The properties are read only after show(), which runs the dialog's show step. No Scope
    // is installed here.
    void findKeyOfAnAllKeyTable()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_ds_pairs"));
        CreateFixture(db);
        T_ds ds;
        auto *rs = new TRecordSet(nullptr, &ds);
        rs->setTable(QStringLiteral("Pares"));
        ds.setFormDataSet(rs);
        ds.show();
        QCOMPARE(ds.FormFindKeyFields.toLower(), QStringLiteral("a;b"));
        QCOMPARE(ds.FormPrimaryKeyFields.toLower(), QStringLiteral("a;b"));
    }

    void escUndoesAnEdit_data() { AddEngines(); }
    // The first Esc restores the stored Nome of group 1 and leaves the dialog open. The second,
    // with nothing left to undo, reaches the dialog and closes it, so Registro_Editar returns
    // false and the dialog ends hidden.
    void escUndoesAnEdit()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_ds_esc"));
        CreateFixture(db);
        T_dsGrupos ds;
        bool stillOpen = false;
        ds.script = [&](T_dsGrupos *d) {
            QLineEdit *nome = d->edits.value(QStringLiteral("Nome"));
            nome->setFocus();
            nome->setText(QStringLiteral("Outro"));
            QTest::keyClick(nome, Qt::Key_Escape);
            QCOMPARE(nome->text(), QStringLiteral("AÇÃO"));
            stillOpen = d->isVisible();
            QTest::keyClick(nome, Qt::Key_Escape);   // nothing to undo: the dialog's Esc
        };
        QVERIFY(!ds.Registro_Editar(QStringLiteral("Código"), {1}));
        QVERIFY(stillOpen);
        QVERIFY(!ds.isVisible());
    }

    // The rows expect 9 and 0 to swap, L to become A and the middle field of the source mask to be
    // dropped while its blank character is kept. A mask with no blank field gets "_", the escaped
    // X stays escaped, and an empty mask stays empty.
    void inputMasks_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("qt");
        QTest::newRow("date") << "99/99/9999;1;_" << "00/00/0000;_";
        QTest::newRow("hour and minute") << "99:99;1;_" << "00:00;_";
        QTest::newRow("required digits and letters") << "000-LL;0; " << "999-AA; ";
        QTest::newRow("literal that Qt would read as a class") << "\\X-99" << "\\X-00;_";
        QTest::newRow("none") << "" << "";
    }
    void inputMasks()
    {
        QFETCH(QString, mask);
        QFETCH(QString, qt);
        QCOMPARE(QtInputMask(mask), qt);
    }

    void codeEditAndLookupList_data() { AddEngines(); }
    void codeEditAndLookupList()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_ds_partner"));
        CreateFixture(db);
        QWidget panel;
        auto *code = new QLineEdit(&panel);
        // Both editors are bound to the same Grupo field, so a key typed in code must show up as a
        // name in list.
        auto *list = new TDBLookupCombo(&panel);
        auto *other = new QLineEdit(&panel);
        TRecordSet rs(db.conn());
        rs.setTable(QStringLiteral("Itens"));
        rs.readCatalog();
        TFieldInfo &g = rs.fieldByName(QStringLiteral("Grupo"));
        g.lookupTable = QStringLiteral("Grupos");
        g.lookupKeyField = QStringLiteral("Código");
        g.lookupResultField = QStringLiteral("Nome");
        // Only Loja 1 groups are offered, that is groups 1 (AÇÃO) and 2 (Café).
        g.lookupCondition = QStringLiteral("Loja = 1");   // the list offers groups 1 and 2
        rs.open();
        TDataSource ds(&rs);
        ds.bind(code, QStringLiteral("Grupo"));
        ds.bind(list, QStringLiteral("Grupo"));
        panel.show();
        // Editing starts on the record the set opened on; the typed values are discarded by the
        // cancel further down.
        rs.edit();
        const struct {
            const char *typed;
            QVariant kept;
            const char *shown;
        } cases[] = {{"2", 2, "Café"}, {"9", QVariant(), ""}, {"3", QVariant(), ""}};
        for (const auto &c : cases) {
            code->setFocus();
            code->setText(QString::fromLatin1(c.typed));
            // Focus moves to another widget before editingFinished is emitted, as when a user tabs
            // out of the field.
            other->setFocus();
            emit code->editingFinished();
            QCOMPARE(DbIsNull(rs.value(QStringLiteral("Grupo"))), DbIsNull(c.kept));
            if (!DbIsNull(c.kept))
                QCOMPARE(DbToInt(rs.value(QStringLiteral("Grupo"))), c.kept.toInt());
            QCOMPARE(list->currentText(), QString::fromUtf8(c.shown));
            // Closes any popup the combo may have opened before the next case types.
            list->hidePopup();
        }
        // A stored key the list no longer offers is still shown by its name.
        rs.cancel();
        rs.locate(QStringLiteral("Número"), {1});
        // Item 1 is changed behind the record set's back to group 3, which the condition excludes,
        // and refresh then shows the stored key by name even though the list does not offer it.
        Exec(db, QStringLiteral("UPDATE Itens SET Grupo = 3 WHERE Número = 1"));
        rs.refresh();
        QCOMPARE(list->currentText(), QStringLiteral("Cafeteria"));
        QCOMPARE(code->text(), QStringLiteral("3"));
    }

    void lookupFiltersLocallyWhileTheTextExtends_data() { AddEngines(); }
    void lookupFiltersLocallyWhileTheTextExtends()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_lk_filter"));
        CreateFixture(db);
        // With KeyValue "c" the first query finds the 2 names holding a C. "CAFÉT" extends "c"
        // ignoring case, so those rows are narrowed locally to 1 with no new query. A wildcard or
        // a text that does not extend the last one sends a new query. The last SQL carries the
        // text as a bound parameter, not inside quotes.
        T_fmDLLookup lk;
        lk.Connection = db.conn();
        lk.TableName = QStringLiteral("Grupos");
        lk.KeyField = QStringLiteral("Nome");
        lk.KeyValue = QStringLiteral("c");
        lk.ResultFields = QStringLiteral("Código");
        lk.DisplayFields = QStringLiteral("Nome;Código");
        lk.prepare();
        QCOMPARE(lk.serverQueries(), 1);
        QCOMPARE(lk.rowCount(), 2);   // Café, Cafeteria
        lk.edLookup->setText(QStringLiteral("CAFÉT"));   // extends "c": narrowed here
        QCOMPARE(lk.serverQueries(), 1);
        QCOMPARE(lk.rowCount(), 1);
        lk.edLookup->setText(QStringLiteral("ca*a"));    // a wildcard: the server again
        QCOMPARE(lk.serverQueries(), 2);
        QCOMPARE(lk.rowCount(), 1);
        lk.edLookup->setText(QStringLiteral("b"));       // not an extension: the server again
        QCOMPARE(lk.serverQueries(), 3);
        QCOMPARE(lk.rowCount(), 1);
        QVERIFY(lk.lastSql().contains(QStringLiteral("LIKE ?")));
        QVERIFY(!lk.lastSql().contains(QStringLiteral("'b")));
    }

    void lookupResults_data() { AddEngines(); }
    void lookupResults()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_lk_result"));
        CreateFixture(db);
        int shown = 0;
        SetLookupRunner([&](T_fmDLLookup *lk) {
            ++shown;
            lk->buOK->click();
            return int(QDialog::Accepted);
        });
        QVariant result;
        // One match: taken without showing the dialog; the result follows ResultFields.
        QVERIFY(AbrirLookup(db.conn(), nullptr, QStringLiteral("Grupos"), result, TDsClass(), QString(), QString(),
                            QStringLiteral("Nome;Código"), QStringLiteral("Sigla;Código"), QStringLiteral("acao"),
                            QStringLiteral("Nome")));
        QCOMPARE(shown, 0);
        QCOMPARE(result.toList().size(), 2);
        QCOMPARE(result.toList().value(0).toString(), QStringLiteral("AC"));
        QCOMPARE(DbToInt(result.toList().value(1)), 1);
        // Several: the dialog, with a condition the program wrote.
        QVERIFY(AbrirLookup(db.conn(), nullptr, QStringLiteral("Grupos"), result, TDsClass(), QStringLiteral("Loja = 2"),
                            QString(), QStringLiteral("Nome"), QStringLiteral("Código"), QString(), QStringLiteral("Nome")));
        QCOMPARE(shown, 1);
        QCOMPARE(DbToInt(result), 4);   // Bar, first by name
        // A typed "%" is a percent sign: nothing matches.
        QVERIFY(!AbrirLookup(db.conn(), nullptr, QStringLiteral("Grupos"), result, TDsClass(), QString(), QString(),
                             QStringLiteral("Nome"), QStringLiteral("Código"), QStringLiteral("%"), QStringLiteral("Nome")));
        // The runner is reset before the throwing call, because the exception must come from the
        // field check and not from a dialog.
        SetLookupRunner(nullptr);
        // A field the table does not have never reaches SQL.
        QVERIFY_THROWS_EXCEPTION(EBrenvo, AbrirLookup(db.conn(), nullptr, QStringLiteral("Grupos"), result, TDsClass(),
                                                      QString(), QString(), QString(), QStringLiteral("Nome; DROP TABLE x"),
                                                      QString(), QStringLiteral("Nome")));
    }
};

QTEST_MAIN(TstDsForms)
#include "tst_dsforms.moc"
