// The synchronisation window and the backup settings, on both engines: the check-only
// report changes nothing, a run backs up first (or asks when told not to), and the
// settings write the schedule the daily backup reads.
#include "recordinginteraction.h"
#include "schemadb.h"

#include "core/db/backup.h"
#include "core/records/config.h"
#include "core/util/caches.h"
#include "gui/tools/fmdlbackup.h"
#include "gui/tools/fmdlsyncschema.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// Counts user tables: on SQLite through sqlite_master, leaving out its internal sqlite* tables,
// and otherwise through information_schema in the current schema.
int Tables(EngineDb &db)
{
    return DbToInt(SelectValue(db.pick(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'"),
                                       QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema()"))));
}

// Install takes ownership, so the returned pointer stays valid only until the next install;
// cleanupTestCase installs nullptr at the end.
RecordingInteraction *Recorder()
{
    auto r = std::make_unique<RecordingInteraction>();
    RecordingInteraction *p = r.get();
    Interaction::install(std::move(r));
    return p;
}

} // namespace

class TstFmDLSyncSchema : public QObject {
    Q_OBJECT
private slots:
    void cleanupTestCase() { Interaction::install(nullptr); }

    void checkThenSynchronise_data() { AddEngines(); }
    void checkThenSynchronise()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        // EngineDb leaves the database without tables, so Tables is 0 until a run creates them.
        EngineDb db(engine, QStringLiteral("brenvo_tst_syncwin"));
        RecordingInteraction *ri = Recorder();
        T_fmDLSyncSchema dlg;
        QVERIFY(!dlg.dtLayout->text().isEmpty());
        // Check only: the report lists what would be created, and nothing is.
        const QString report = dlg.verificar();
        QVERIFY(report.contains(QStringLiteral("CREATE TABLE")));
        QCOMPARE(Tables(db), 0);
        // Without a backup the window asks; "No" runs nothing.
        dlg.chEfetuarBackup->setChecked(false);
        ri->answer = false;
        // With the backup off, clicking OK asks a question, and the "No" answer stops the run.
        dlg.buOK->click();
        QCOMPARE(ri->questions.size(), 1);
        QCOMPARE(Tables(db), 0);
        // With the backup: the copy first, then the structure, then the message.
        dlg.chEfetuarBackup->setChecked(true);
        // ri->answer is still false, yet the run goes ahead, so with the backup on no question
        // holds it back.
        dlg.buOK->click();
        // If the backup file is missing, the recorded messages are printed to show why.
        QVERIFY2(QFileInfo::exists(dlg.lastBackup()), qPrintable(ri->messages.join(QLatin1Char('\n'))));
        QVERIFY(Tables(db) > 20);
        QCOMPARE(ri->messages.last(), QStringLiteral("Parabéns, estruturas sincronizadas com sucesso."));
        QFile::remove(dlg.lastBackup());
        // Now nothing is left to do.
        QCOMPARE(dlg.verificar(), QStringLiteral("A estrutura do banco de dados já está de acordo com a definição."));
        // A file that is not there.
        dlg.edFileName->setText(QStringLiteral("/nao/existe.schema"));
        ri->messages.clear();
        dlg.buOK->click();
        QCOMPARE(ri->messages, QStringList{QStringLiteral("Desculpe, o arquivo de sincronização não foi encontrado.")});
    }

    // Each engine gets four rows: whether the backup is active, the typed days and folder, the
    // expected stored schedule, and the expected message (empty when none).
    void backupSettings_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("days");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("message");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString en = QString::fromLatin1(e);
            // "(Default)" is stored as an empty Pastas value.
            QTest::newRow(qPrintable(en + " default folder")) << en << true << "7" << "(Default)"
                                                              << "Ativo=1;Periodo=1D;Remover=7D;Pastas=\"\"" << "";
            QTest::newRow(qPrintable(en + " a folder")) << en << true << "30" << "/srv/copias"
                                                        << "Ativo=1;Periodo=1D;Remover=30D;Pastas=\"/srv/copias\"" << "";
            // Active with no days: the message is shown and nothing is stored, so the read below
            // returns an empty string.
            QTest::newRow(qPrintable(en + " days missing")) << en << true << "" << "(Default)" << ""
                                                            << "Por favor, preencha o campo \"Dias para remoção\".";
            // When the backup is inactive, the empty fields are accepted and Remover is stored as
            // 12D.
            QTest::newRow(qPrintable(en + " off needs nothing")) << en << false << "" << "" 
                                                                 << "Ativo=0;Periodo=1D;Remover=12D;Pastas=\"\"" << "";
        }
    }
    void backupSettings()
    {
        QFETCH(QString, engine);
        QFETCH(bool, active);
        QFETCH(QString, days);
        QFETCH(QString, folder);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_backupwin"));
        // Released so the dialog and ReadConfigText read this fresh database.
        ReleaseAllCaches();
        TCommand global(db.conn());   // the configuration store's global computer
        global.setSQL(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        global.execute();
        RecordingInteraction *ri = Recorder();
        T_fmDLBackup dlg;
        QVERIFY(dlg.ckAtivo->isChecked());   // on unless the schedule says 0
        QCOMPARE(dlg.edPasta->text(), QStringLiteral("(Default)"));
        dlg.ckAtivo->setChecked(active);
        dlg.edDias->setText(days);
        dlg.edPasta->setText(folder);
        dlg.buOK->click();
        // value(0) yields an empty string when nothing was shown, which matches the rows that
        // expect no message.
        QCOMPARE(ri->messages.value(0), message);
        QCOMPARE(ReadConfigText(0, QStringLiteral("BACKUPS"), QStringLiteral("Agendamento"), QString()), stored);
        // ReadBackupSchedule is checked only when a schedule was written.
        if (!stored.isEmpty())
            QCOMPARE(ReadBackupSchedule().Ativo, active);
    }
};

QTEST_MAIN(TstFmDLSyncSchema)
#include "tst_fmdlsyncschema.moc"
