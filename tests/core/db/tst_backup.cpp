// Backups: the schedule text, the daily rule, the file name, and real backups of a
// synchronised database on each engine that restore (SQLite integrity check, PostgreSQL
// pg_restore --list), with the failures reported and the date kept only on success.
#include "schemadb.h"

#include "core/db/backup.h"
#include "core/ui/interaction.h"

#include <QDir>
#include <QFuture>
#include <QtConcurrent>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records every message the code under test shows into the caller's list and answers each question
// with its default. A scheduled backup can then run unattended while the test counts and reads its
// reports. The list belongs to the caller, so the interaction must be uninstalled before the list
// goes away.
class RecordingInteraction : public Interaction {
public:
    QStringList *shown;
    explicit RecordingInteraction(QStringList *out) : shown(out) {}
    void message(const QString &text, Icon) override { shown->append(text); }
    bool question(const QString &, bool d) override { return d; }
};

// Inserts the schedule row for computer 0 under BackupScheduleKey in the default connection. It is
// an INSERT, so it runs once per database; scheduled changes the text later with an UPDATE.
void setSchedule(const QString &text)
{
    ExecSQL(DefaultConnection(),
            QStringLiteral("INSERT INTO Computadores_Configs (Computador, Chave, Status, ValorString) VALUES (0, :k, 0, :v)"),
            QVariantList{BackupScheduleKey(), text}, 1);
}

// Product 42 is the known row that verifyRestorable looks for in a SQLite copy. It also gives the
// PostgreSQL archive data for the produtos table to list.
void addProduct()
{
    ExecSQL(DefaultConnection(), QStringLiteral("INSERT INTO Produtos (Código, Descrição) VALUES (42, :d)"),
            QVariantList{QStringLiteral("Pão de queijo")}, 1);
}

// Only zbv_* files, sorted by name, so each comparison ignores other entries and can be made
// against a sorted list.
QStringList backupFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("zbv_*")}, QDir::Files, QDir::Name);
}

// A folder that exists but cannot be written, also for root (who ignores permissions).
QString unwritableFolder(const QTemporaryDir &tmp)
{
    // Without root, a directory left with only owner read and execute permission refuses new
    // files. Root bypasses permission bits, so it falls back to /proc, where regular files cannot
    // be created. If /proc/self is not a directory, the empty result makes backupNow skip its last
    // part.
    if (geteuid() != 0) {
        const QString d = tmp.filePath(QStringLiteral("locked"));
        QDir().mkpath(d);
        QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return d;
    }
    return QFileInfo(QStringLiteral("/proc/self")).isDir() ? QStringLiteral("/proc") : QString();
}

// The backup restores: SQLite passes its integrity check and holds the rows; the
// PostgreSQL archive is listed by pg_restore with its tables.
void verifyRestorable(bool sqlite, const QString &file)
{
    // A SQLite copy is opened directly under a connection name of its own. The inner block
    // destroys the database and query handles before removeDatabase, which Qt warns about while a
    // connection is still in use.
    if (sqlite) {
        const QString name = QStringLiteral("restore-check");
        {
            QSqlDatabase r = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            r.setDatabaseName(file);
            QVERIFY(r.open());
            QSqlQuery q(r);
            QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
            QVERIFY(q.exec(QStringLiteral("SELECT Descrição FROM Produtos WHERE Código = 42")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("Pão de queijo"));
            q.finish();
            r.close();
        }
        QSqlDatabase::removeDatabase(name);
        return;
    }
    // A PostgreSQL copy is not restored, only listed. pg_restore --list fails on a file that is
    // not a complete archive, and the listing must name the produtos table data and the seqüências
    // entry.
    QString program = QStandardPaths::findExecutable(QStringLiteral("pg_restore"));
    QVERIFY(!program.isEmpty());
    QProcess p;
    p.start(program, {QStringLiteral("--list"), file});
    QVERIFY(p.waitForFinished(120000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const QString list = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(list.contains(QStringLiteral("TABLE DATA public produtos")), qPrintable(list.left(2000)));
    QVERIFY(list.contains(QStringLiteral("seqüências")));
}

} // namespace

class TstBackup : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the stored text and the expected Ativo, Remover days and folder. No setting
    // means active, 12 days and no folder. "Remover=abc" falls back to 12 and "(default)" gives an
    // empty folder. An empty Ativo still counts as active. A 301-character folder is cut to 260:
    // the slash plus 259 letters.
    void schedule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ativo");
        QTest::addColumn<int>("remover");
        QTest::addColumn<QString>("folder");
        QTest::newRow("no setting") << "" << true << 12 << "";
        QTest::newRow("written by the form") << "Ativo=0;Periodo=1D;Remover=30D;Pastas=\"/srv/copias\"" << false << 30
                                             << "/srv/copias";
        QTest::newRow("default folder, bad days") << "Ativo=1;Remover=abc;Pastas=\"(default)\"" << true << 12 << "";
        QTest::newRow("any Ativo but 0") << "Ativo=;Remover=7;Pastas=/b" << true << 7 << "/b";
        QTest::newRow("long folder kept to 260") << "Pastas=\"/" + QString(300, QLatin1Char('a')) + "\"" << true << 12
                                                 << "/" + QString(259, QLatin1Char('a'));
    }
    void schedule()
    {
        QFETCH(QString, text);
        QFETCH(bool, ativo);
        QFETCH(int, remover);
        QFETCH(QString, folder);
        const TBackupSchedule s = ParseBackupSchedule(text);
        QCOMPARE(s.Ativo, ativo);
        QCOMPARE(s.Remover, remover);
        QCOMPARE(s.Pasta, folder);
        // What the form writes reads back the same.
        const TBackupSchedule back = ParseBackupSchedule(BackupScheduleText(ativo, QString::number(remover), folder));
        QCOMPARE(back.Ativo, ativo);
        QCOMPARE(back.Remover, remover);
        QCOMPARE(back.Pasta, folder);
    }

    void scheduleText()
    {
        // A non-numeric Remover "x" is written as 12D. Semicolons and quotes are dropped from the
        // folder, so C:\a;"b" becomes C:\ab. "(Default)" in any letter case is written as an empty
        // folder, and Periodo is 1D in both cases.
        QCOMPARE(BackupScheduleText(true, QStringLiteral("x"), QStringLiteral("C:\\a;\"b\"")),
                 QStringLiteral("Ativo=1;Periodo=1D;Remover=12D;Pastas=\"C:\\ab\""));
        QCOMPARE(BackupScheduleText(false, QStringLiteral("5"), QStringLiteral("(Default)")),
                 QStringLiteral("Ativo=0;Periodo=1D;Remover=5D;Pastas=\"\""));
        // The key is \BACKUPS\Último followed by the folder, and a 200-character folder yields a
        // key cut to 120 characters.
        QCOMPARE(LastBackupKey(QStringLiteral("/b")), QStringLiteral("\\BACKUPS\\Último/b"));
        QCOMPARE(LastBackupKey(QString(200, QLatin1Char('x'))).size(), 120);
    }

    // Backed up at 10:00 on day D: the date D is stored.
    void due_data()
    {
        // Days are counted from midnight of the stored day D, and a backup is due only when more
        // than one whole day has passed. D 18:00 is 0.75 days and not due; D+1 09:00 is 1.375 days
        // and due. D+1 00:00 is exactly 1 day and not due, yet one millisecond later it is due.
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("due");
        QTest::newRow("D 18:00, 0.75 days") << QDateTime(QDate(2024, 3, 5), QTime(18, 0)) << false;
        QTest::newRow("D+1 09:00, 1.375 days") << QDateTime(QDate(2024, 3, 6), QTime(9, 0)) << true;
        QTest::newRow("D+1 00:00, exactly 1 day") << QDateTime(QDate(2024, 3, 6), QTime(0, 0)) << false;
        QTest::newRow("D+1 00:00:00.001") << QDateTime(QDate(2024, 3, 6), QTime(0, 0, 0, 1)) << true;
    }
    void due()
    {
        QFETCH(QDateTime, now);
        QFETCH(bool, due);
        QCOMPARE(BackupDue(DateSerial(QDate(2024, 3, 5)), now), due);
        QVERIFY(BackupDue(0, now));   // never backed up
        // DateSerial numbers days so that 1899-12-31 is day 1.
        QCOMPARE(DateSerial(QDate(1899, 12, 31)), qint64(1));
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        // The name is zbv_ plus yyyyMMddhhmmss, a dot, the database name and .bak. PostgreSQL
        // takes Initial Catalog and SQLite the base name of the Data Source file (dados.db gives
        // dados). A folder's trailing separator is not doubled. In "../../etc/x" the slashes
        // become underscores, giving ".._.._etc_x" after the separating dot.
        QTest::newRow("postgres") << "Provider=PostgreSQL;Data Source=srv;Initial Catalog=brenvo;User ID=u" << "/srv/bk"
                                  << "/srv/bk/zbv_20240305140709.brenvo.bak";
        QTest::newRow("folder ending in a separator") << "Provider=PostgreSQL;Initial Catalog=loja" << "/srv/bk/"
                                                      << "/srv/bk/zbv_20240305140709.loja.bak";
        QTest::newRow("sqlite file name") << "Provider=SQLite;Data Source=/var/lib/brenvo/dados.db" << "/b"
                                          << "/b/zbv_20240305140709.dados.bak";
        QTest::newRow("name cannot leave the folder") << "Provider=PostgreSQL;Initial Catalog=../../etc/x" << "/b"
                                                      << "/b/zbv_20240305140709..._.._etc_x.bak";
    }
    void fileName()
    {
        QFETCH(QString, cs);
        QFETCH(QString, folder);
        QFETCH(QString, path);
        const QString file = BackupFileName(folder, BackupDatabaseName(cs), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        QCOMPARE(file, path);
        // The file must lie directly in the cleaned folder, so neither a trailing slash nor a name
        // containing ".." can move it elsewhere.
        QCOMPARE(QFileInfo(file).absolutePath(), QDir::cleanPath(folder));
    }

    // BackupNow writes a complete file that restores; a failure says so in Portuguese
    // and leaves nothing behind.
    void backupNow_data() { AddEngines(); }
    // First one good backup into a fresh folder: the only zbv_ file, not empty, and restorable.
    // Then each failure must throw EBrenvo with the Portuguese apology. The unwritable case is
    // skipped when no such folder exists.
    void backupNow()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_backup"));
        addProduct();
        QTemporaryDir out;
        const QString file = BackupNow(out.path());
        QCOMPARE(QFileInfo(file).absolutePath(), QDir(out.path()).absolutePath());
        QVERIFY(QFileInfo(file).fileName().startsWith(QStringLiteral("zbv_")));
        QCOMPARE(backupFiles(out.path()), QStringList{QFileInfo(file).fileName()});
        QVERIFY(QFileInfo(file).size() > 0);
        verifyRestorable(db.sqlite(), file);

        const QString missing = out.filePath(QStringLiteral("nao-existe"));
        try {
            BackupNow(missing);
            QFAIL("a backup into a missing folder succeeded");
        } catch (const EBrenvo &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Desculpe, não foi possível criar a cópia de segurança (backup)")),
                     qPrintable(e.message()));
            QVERIFY(e.message().contains(missing));
        }
        const QString locked = unwritableFolder(out);
        if (locked.isEmpty())
            QSKIP("no folder that cannot be written");
        try {
            BackupNow(locked);
            QFAIL("a backup into a folder that cannot be written succeeded");
        } catch (const EBrenvo &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Desculpe, não foi possível criar a cópia de segurança (backup)")),
                     qPrintable(e.message()));
        }
        // The failed attempt left no zbv_ file, complete or partial, in the locked folder.
        QVERIFY(backupFiles(locked).isEmpty());
    }

    // Stations booting together back up in the same second: each gets a complete file
    // of its own, none destroys another's, and every file is for its owner's eyes only.
    void backupsOfTheSameSecond_data() { AddEngines(); }
    // Three RunBackup calls share one connection string on pool threads. result() waits for each
    // and returns its path. Matching the sorted list against the directory fails if two runs
    // produced the same name or overwrote each other.
    void backupsOfTheSameSecond()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_backup"));
        addProduct();
        QTemporaryDir out;
        const QString cs = db.conn()->connectionString();
        // umask is process-wide, so it is restored only after every future's result has been
        // collected.
        const mode_t oldMask = ::umask(0);   // the widest umask: the files must be 0600 anyway
        QList<QFuture<QString>> runs;
        for (int i = 0; i < 3; ++i)
            runs << QtConcurrent::run([cs, &out] { return RunBackup(cs, out.path()); });
        QStringList files;
        for (QFuture<QString> &f : runs)
            files << QFileInfo(f.result()).fileName();
        ::umask(oldMask);
        files.sort();
        QCOMPARE(backupFiles(out.path()), files);
        // Hidden files are counted too, so a leftover temporary file would make the count exceed
        // three.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);   // no partial copy left
        for (const QString &f : std::as_const(files)) {
            const QString path = out.filePath(f);
            // The current user owns the files, so Qt reports the user bits alongside the owner
            // bits; together they mean mode 0600.
            QCOMPARE(QFileInfo(path).permissions(),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
            verifyRestorable(db.sqlite(), path);
        }
    }

    // The start-up schedule: a due backup runs in its own thread, and only a backup
    // that succeeded stores the date of its folder.
    void scheduled_data() { AddEngines(); }
    // First the schedule names a missing folder. The thread fails, one report is shown, no date is
    // stored, and the thread deletes itself. Next the folder changes, and with no date stored for
    // it the backup runs at once and stores today. Finally, no backup starts on the same day, nor
    // when disabled.
    void scheduled()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_backup"));
        addProduct();
        QStringList shown;
        Interaction::install(std::make_unique<RecordingInteraction>(&shown));
        QTemporaryDir out;

        // A folder that does not exist: reported, no date.
        const QString missing = out.filePath(QStringLiteral("nao-existe"));
        setSchedule(QStringLiteral("Ativo=1;Periodo=1D;Remover=12D;Pastas=\"%1\"").arg(missing));
        // QPointer turns null when the thread deletes itself, which QTRY_VERIFY(!t) then observes.
        QPointer<ThBackup> t = BackupSchedule();
        QVERIFY(t);
        QVERIFY(WaitForBackups(120000));
        QVERIFY(!t->succeeded());
        QVERIFY(t->errorText().contains(missing));
        // The report can reach the interaction after WaitForBackups returns; QTRY_COMPARE
        // processes events until it arrives.
        QTRY_COMPARE(shown.size(), 1);
        QVERIFY(shown.at(0).startsWith(QStringLiteral("Desculpe, não foi possível criar a cópia de segurança")));
        QCOMPARE(LastBackupDay(db.conn(), missing), qint64(0));
        QTRY_VERIFY(!t);   // it deletes itself

        // The folder is changed: a new series, which backs up at once and stores today.
        ExecSQL(db.conn(), QStringLiteral("UPDATE Computadores_Configs SET ValorString = :v WHERE Chave = :k"),
                QVariantList{BackupScheduleText(true, QStringLiteral("12"), out.path()), BackupScheduleKey()}, 1);
        t = BackupSchedule();
        QVERIFY(t);
        QVERIFY(WaitForBackups(120000));
        QVERIFY2(t->succeeded(), qPrintable(t->errorText()));
        const QString file = t->fileName();
        QCOMPARE(backupFiles(out.path()), QStringList{QFileInfo(file).fileName()});
        verifyRestorable(db.sqlite(), file);
        QCOMPARE(LastBackupDay(db.conn(), out.path()), DateSerial(QDate::currentDate()));
        // A successful backup shows nothing, so the only message is still the earlier failure.
        QCOMPARE(shown.size(), 1);
        // Not again on the same day; never while disabled.
        QVERIFY(!BackupSchedule());
        // Deleting the stored date makes the folder due again, so the null from the next call can
        // come only from Ativo=0.
        ExecSQL(db.conn(), QStringLiteral("DELETE FROM Computadores_Configs WHERE Chave = :k"), {LastBackupKey(out.path())});
        ExecSQL(db.conn(), QStringLiteral("UPDATE Computadores_Configs SET ValorString = :v WHERE Chave = :k"),
                QVariantList{BackupScheduleText(false, QStringLiteral("12"), out.path()), BackupScheduleKey()}, 1);
        QVERIFY(!BackupSchedule());
        // Uninstalled before `shown`, which the interaction points to, goes out of scope.
        Interaction::install(nullptr);
    }
};

QTEST_GUILESS_MAIN(TstBackup)
#include "tst_backup.moc"
