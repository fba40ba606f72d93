// Printer output through real spool paths: a raw TCP listener, a "DEV:" file or FIFO,
// and a CUPS raw queue of the private scheduler started by scripts/test.sh
// (scripts/cups-test.sh), whose device sends to a listener of this test. Dead printers
// must fail within the configured time, leave the printer object empty, and let the next
// document go out alone and whole.
#include "core/printing/textprinter.h"
#include "core/ui/interaction.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTcpServer>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef BRENVO_HAVE_CUPS
#include <cups/cups.h>
#endif

namespace {

// True only when the environment variable CI is exactly "true"; RequireCups uses it to turn a
// missing scheduler into a failure instead of a skip.
bool OnCi() { return qgetenv("CI") == "true"; }

// Records every message in the test's list and answers each question with its default, so no test
// waits on a prompt and each can check the warnings it caused.
class CaptureInteraction : public Interaction {
public:
    // Not owned; points at the test's message list, and cleanup uninstalls the interaction after
    // each test.
    QStringList *messages;
    explicit CaptureInteraction(QStringList *m) : messages(m) {}
    void message(const QString &text, Icon) override { *messages << text; }
    bool question(const QString &, bool defaultYes) override { return defaultYes; }
};

} // namespace

// A raw printer on a TCP port, in its own thread: it reads each connection to its end,
// keeps the bytes as one job and closes (ReadAll), or accepts and never reads (NeverRead).
class ListenerWorker : public QObject {
    Q_OBJECT
public:
    // Read in the listener thread at each accepted connection and written from the test thread
    // through Listener::setMode, so a change affects only connections accepted afterwards; 1 is
    // NeverRead.
    std::atomic_int mode{0};
    // Milliseconds between the client's half-close and this side's close; 0 closes on the next
    // turn of the worker's event loop.
    std::atomic_int closeDelayMs{0};
    // Guards jobs, active and maxActive, which the worker thread writes and the test thread reads.
    QMutex lock;
    QList<QByteArray> jobs;
    // active counts the ReadAll connections open now and maxActive is its highest value, so a
    // maxActive of 1 proves no two jobs overlapped.
    int active = 0, maxActive = 0;

public slots:
    // Invoked through a blocking queued call so the server is created in, and owned by, the
    // worker's thread; port 0 lets the system choose a free port.
    bool listen(quint16 port)
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &ListenerWorker::accept);
        return m_server->listen(QHostAddress::LocalHost, port);
    }
    // Meaningful only after listen succeeded; Listener asks for it only in that case.
    quint16 port() const { return m_server->serverPort(); }
    // Deleting the server also removes the sockets it created as its children; the held duplicates
    // are closed here, since nothing else ends the NeverRead connections.
    void stop()
    {
        delete m_server;
        m_server = nullptr;
        for (int fd : std::as_const(m_held))
            ::close(fd);
        m_held.clear();
    }

private slots:
    void accept()
    {
        // Takes every pending connection, since one newConnection signal can stand for several.
        while (QTcpSocket *s = m_server->nextPendingConnection()) {
            if (mode.load() == 1) {
                // Keep the connection open on a copy of its descriptor that nobody reads
                // (Qt itself would read into its buffer and notice the end of the job).
                m_held << ::dup(int(s->socketDescriptor()));
                // Aborting closes only Qt's descriptor; the duplicate keeps the kernel socket open
                // and unread, so the client's data piles up until the buffers are full.
                s->abort();
                s->deleteLater();
                continue;
            }
            {
                QMutexLocker g(&lock);
                // Increments the count and updates the high-water mark in one locked step, so the
                // test thread never sees them disagree.
                maxActive = std::max(maxActive, ++active);
            }
            // One buffer per connection on the heap, shared by the lambdas below and freed only in
            // the disconnected handler.
            auto *buffer = new QByteArray;
            connect(s, &QTcpSocket::readyRead, s, [s, buffer] { buffer->append(s->readAll()); });
            // A job is recorded only when the connection ends, after a last read for bytes that
            // came with the close, so each entry holds one whole connection.
            connect(s, &QTcpSocket::disconnected, this, [this, s, buffer] {
                buffer->append(s->readAll());
                {
                    QMutexLocker g(&lock);
                    jobs << *buffer;
                    --active;
                }
                delete buffer;
                s->deleteLater();
            });
            // The client half-closes when the job is complete; answer by closing, after an
            // optional delay that makes overlapping jobs visible.
            connect(s, &QTcpSocket::readChannelFinished, s, [this, s] {
                // The socket is the timer's context, so if it is gone before the delay ends the
                // close never runs.
                QTimer::singleShot(closeDelayMs.load(), s, [s] { s->disconnectFromHost(); });
            });
        }
    }

private:
    QTcpServer *m_server = nullptr;
    // Duplicated descriptors of NeverRead connections, kept open until stop.
    QList<int> m_held;
};

// Owns the worker and its thread: the constructor returns only after the worker listens, and the
// destructor stops it in its own thread before joining that thread.
class Listener {
public:
    enum Mode { ReadAll = 0, NeverRead = 1 };
    // A nonzero port re-listens where a client is already aimed, such as a port that was dead
    // before or the one the CUPS queue's device sends to.
    explicit Listener(Mode mode, quint16 port = 0)
    {
        m_worker.mode = mode;
        // Moved before the thread starts so every slot call below runs in the worker's thread; the
        // blocking calls would deadlock if made from that thread itself.
        m_worker.moveToThread(&m_thread);
        m_thread.start();
        // The return value comes back through the blocking queued call; the port is asked for only
        // if listening worked.
        QMetaObject::invokeMethod(&m_worker, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, m_ok),
                                  Q_ARG(quint16, port));
        if (m_ok)
            QMetaObject::invokeMethod(&m_worker, "port", Qt::BlockingQueuedConnection, Q_RETURN_ARG(quint16, m_port));
    }
    ~Listener()
    {
        // The server and sockets live in the worker's thread, so they are torn down there before
        // the thread is stopped and joined.
        QMetaObject::invokeMethod(&m_worker, "stop", Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool ok() const { return m_ok; }
    quint16 port() const { return m_port; }
    void setMode(Mode mode) { m_worker.mode = mode; }
    void setCloseDelay(int ms) { m_worker.closeDelayMs = ms; }
    // Returns a copy taken under the lock, so the caller can compare it while the worker keeps
    // appending.
    QList<QByteArray> jobs()
    {
        QMutexLocker g(&m_worker.lock);
        return m_worker.jobs;
    }
    int maxActive()
    {
        QMutexLocker g(&m_worker.lock);
        return m_worker.maxActive;
    }
    // Polls every 10 ms until at least n jobs arrived or ms passed; extra jobs still pass here and
    // are caught by the comparison that follows.
    bool waitForJobs(int n, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (jobs().size() < n && t.elapsed() < ms)
            QThread::msleep(10);
        return jobs().size() >= n;
    }

private:
    QThread m_thread;
    ListenerWorker m_worker;
    bool m_ok = false;
    quint16 m_port = 0;
};

class TstPrintSpool : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Filled by the CaptureInteraction installed in init and cleared before each test.
    QStringList m_messages;
    // Read from the environment in initTestCase; an empty server means CUPS rows are skipped, or
    // failed on CI.
    QString m_cupsServer, m_cupsQueue;
    quint16 m_cupsPort = 0;

    // The same printer calls on every target, so the documents can be compared byte for byte; the
    // accented text and the barcode make encoding and driver codes show in the output.
    static void Ticket(TTextPrinter &p, const QString &tag)
    {
        p.Expand(esDouble);
        p.NewLine(QStringLiteral("MS: 12 - %1").arg(tag));
        p.Expand(esNone);
        p.SingleSep();
        p.NewLine(QStringLiteral("Filé à parmegiana"));
        p.NewLine(QStringLiteral("Obs: sem cebola"));
        p.CodigoDeBarras(1234001);
        p.DoubleSep();
        p.OpenBin();
        p.Eject2(1, true);
    }
    // An unreadable or missing file reads as empty, so the comparison fails instead of the test
    // stopping.
    static QByteArray ReadAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // QTest::qFail and QTest::qSkip only record the outcome, so every caller must return when this
    // gives false.
    bool RequireCups()
    {
        if (!m_cupsServer.isEmpty())
            return true;
        if (OnCi())
            QTest::qFail("The private CUPS scheduler is not running (BRENVO_TEST_CUPS_SERVER unset) on CI", __FILE__,
                         __LINE__);
        else
            QTest::qSkip("CUPS test scheduler not configured; run scripts/test.sh", __FILE__, __LINE__);
        return false;
    }
    void SetCupsServer(const QString &server)
    {
#ifdef BRENVO_HAVE_CUPS
        // An empty server passes null, which sends the library back to its default scheduler.
        cupsSetServer(server.isEmpty() ? nullptr : server.toUtf8().constData());
#else
        Q_UNUSED(server);
#endif
    }

private slots:
    void initTestCase()
    {
        // Timeouts for every test here; failures are bounded below by their sum, 2500 ms, and the
        // 1.5 s appears in the error of a printer that stopped taking data.
        SetRawPrintTimeouts({1000, 1500});
        m_cupsServer = qEnvironmentVariable("BRENVO_TEST_CUPS_SERVER");
        m_cupsQueue = qEnvironmentVariable("BRENVO_TEST_CUPS_QUEUE");
        m_cupsPort = quint16(qEnvironmentVariableIntValue("BRENVO_TEST_CUPS_PORT"));
#ifndef BRENVO_HAVE_CUPS
        // Without CUPS support the tests behave as if no scheduler were configured.
        m_cupsServer.clear();
#endif
        if (!m_cupsServer.isEmpty()) {
            SetCupsServer(m_cupsServer);
#ifdef BRENVO_HAVE_CUPS
            // Cancels every job left on the queue, so an earlier run cannot deliver an extra job
            // to this run's listener.
            cupsCancelJob2(CUPS_HTTP_DEFAULT, m_cupsQueue.toUtf8().constData(), CUPS_JOBID_ALL, 0);
#endif
        }
    }
    void init()
    {
        m_messages.clear();
        // A fresh capturing interaction and empty printer parameters before each test keep one
        // test's warnings and settings out of the next.
        Interaction::install(std::make_unique<CaptureInteraction>(&m_messages));
        SetDefaultPrinterParams(QString());
    }
    void cleanup() { Interaction::install(nullptr); }

    // One document, byte for byte the same in memory, on raw TCP, in a device file and
    // through a CUPS raw queue; a driver with a bell code first sends a reset document.
    void sameDocumentEverywhere_data()
    {
        // Nine rows: every target with every driver.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("driver");
        for (const char *target : {"socket", "dev", "cups"})
            for (const char *driver : {"TEXT", "BEMATECH_TH", "EPSON_POS"})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(target), QLatin1String(driver))))
                    << target << driver;
    }
    void sameDocumentEverywhere()
    {
        QFETCH(QString, target);
        QFETCH(QString, driver);
        if (target == QLatin1String("cups") && !RequireCups())
            return;

        // The reference document, built in memory with no output.
        TTextPrinter mem(QStringLiteral("MEM:"));
        Ticket(mem, QStringLiteral("mem"));
        const QByteArray memDoc = mem.LastDocument();

        std::unique_ptr<Listener> listener;
        QString params, path;
        if (target == QLatin1String("socket")) {
            listener = std::make_unique<Listener>(Listener::ReadAll);
            QVERIFY(listener->ok());
            params = QStringLiteral("socket://127.0.0.1:%1").arg(listener->port());
        } else if (target == QLatin1String("cups")) {
            // The queue's device sends to this fixed port, so the listener must bind exactly it;
            // failure means something else holds the port.
            listener = std::make_unique<Listener>(Listener::ReadAll, m_cupsPort);
            QVERIFY2(listener->ok(), "the port of the CUPS test queue is taken");
            // The upper-case name checks that lookup ignores case, and the comparison below checks
            // it resolves to the queue's own spelling.
            params = m_cupsQueue.toUpper();   // names are found without regard to case
        } else {
            path = m_dir.filePath(QStringLiteral("same-%1.prn").arg(driver));
            params = QStringLiteral("DEV:") + path;
        }
        // TEXT rows pass no driver, and their document must equal the in-memory one.
        if (driver != QLatin1String("TEXT"))
            params += QStringLiteral(";DRIVER=") + driver;

        TTextPrinter p(params);
        if (target == QLatin1String("cups"))
            QCOMPARE(p.Target().name, m_cupsQueue);
        Ticket(p, QStringLiteral("mem"));
        QList<QByteArray> expected;
        if (driver == QLatin1String("TEXT")) {
            QCOMPARE(p.LastDocument(), memDoc);
        } else {
            // Other drivers first send a separate reset job; it arrives on its own connection at a
            // listener, and ahead of the document in a device file.
            expected << p.PrinterCode().BeginCmd + "\r\n";
            if (driver == QLatin1String("BEMATECH_TH"))
                QVERIFY(p.LastDocument().contains("\x1b\x76\x8c"));   // the drawer code, verbatim
        }
        expected << p.LastDocument();

        if (listener) {
            // CUPS gets 30 s because the scheduler passes the job on to its device on its own
            // schedule.
            QVERIFY(listener->waitForJobs(int(expected.size()), target == QLatin1String("cups") ? 30000 : 5000));
            QCOMPARE(listener->jobs(), expected);
        } else {
            // A device file receives both jobs one after the other, so it must hold them joined in
            // order.
            QCOMPARE(ReadAll(path), expected.join());
        }
    }

    // A printer that takes the whole document into its buffer but keeps the connection
    // open has the document: the job succeeds, so a retry never prints it twice.
    void heldButAcknowledgedIsDelivered()
    {
        // The one-line document fits in the socket buffers, so it is written completely although
        // nobody reads it.
        Listener listener(Listener::NeverRead);
        QVERIFY(listener.ok());
        TTextPrinter p(QStringLiteral("socket://127.0.0.1:%1").arg(listener.port()));
        p.NewLine(QStringLiteral("Mesa 12"));
        // TryEject2 reports the outcome in its result, where Eject2 throws.
        const TPrintResult r = p.TryEject2(1, false);
        QVERIFY2(r.Ok, qPrintable(r.Error));
    }

    // A printer that does not answer fails Eject2 within the bound with the printing
    // error, the printer object is left empty, and the next document goes out alone.
    void deadSocketPrinter_data()
    {
        // kind 0 is a closed port, 1 a listener that never reads, and 2 a name that does not
        // resolve.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("lines");
        QTest::newRow("nothing listens") << 0 << 1;
        // A small document fits the printer's receive buffer: acknowledged, it counts as
        // delivered (see heldButAcknowledgedIsDelivered); a large one never drains.
        QTest::newRow("accepts, never reads, large document") << 1 << 200000;
        QTest::newRow("unknown host") << 2 << 1;
    }
    void deadSocketPrinter()
    {
        QFETCH(int, kind);
        QFETCH(int, lines);
        std::unique_ptr<Listener> listener;
        quint16 port = 0;
        QString host = QStringLiteral("127.0.0.1");
        if (kind == 0) {
            // The probe's port is freed when the probe goes out of scope, so nothing listens
            // there, and the same port is reused later for the second document.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        } else if (kind == 2) {
            // Names under .invalid never resolve.
            host = QStringLiteral("brenvo-no-such-printer.invalid");
            port = 9100;
        } else {
            listener = std::make_unique<Listener>(Listener::NeverRead);
            QVERIFY(listener->ok());
            port = listener->port();
        }
        const QString device = QStringLiteral("socket://%1:%2").arg(host).arg(port);
        TTextPrinter p(device);
        // With a line number and CRLF each line is dozens of bytes, so 200000 lines are far more
        // than the buffers of a stalled connection hold.
        for (int i = 0; i < lines; ++i)
            p.NewLine(QStringLiteral("first document, line %1 ......................................").arg(i));
        // Kept before ejecting, because a failed result must hand back this same document.
        const QByteArray first = p.TextPrinted();

        QElapsedTimer t;
        t.start();
        const TPrintResult r = p.TryEject2(1, false);
        const qint64 elapsed = t.elapsed();
        QVERIFY(!r.Ok);
        // The failure must come within the sum of the two configured timeouts.
        QVERIFY2(elapsed < 1500 + 1000, qPrintable(QString::number(elapsed)));
        QCOMPARE(r.Printer, device);
        QCOMPARE(r.Document, first);
        // Unavailable only when no connection was made; a printer that accepted the connection but
        // stopped reading is a printing error.
        QCOMPARE(r.PrinterUnavailable, kind != 1);
        if (kind == 2) {
            QVERIFY2(r.Error.contains(QStringLiteral("O nome \"%1\" não foi encontrado").arg(host)), qPrintable(r.Error));
            return;
        }
        if (kind == 0) {
            QVERIFY2(r.Error.startsWith(QStringLiteral("A impressora \"%1\" não está disponível.\n").arg(device)),
                     qPrintable(r.Error));
            QVERIFY(r.Error.contains(QStringLiteral("Não foi possível conectar a 127.0.0.1:%1").arg(port)));
        } else {
            QVERIFY2(r.Error.startsWith(QStringLiteral("Error printing the document \"%1\".\n").arg(PrintDocumentName())),
                     qPrintable(r.Error));
            QVERIFY2(r.Error.contains(QStringLiteral("1.5 s")), qPrintable(r.Error));
            // At least 1400 ms shows the stall was waited out for about the 1.5 s bound instead of
            // failing early.
            QVERIFY(elapsed >= 1400);
        }
        // The failed document is dropped, so it cannot go out again ahead of the next one.
        QVERIFY(!p.Started());
        QVERIFY(p.TextPrinted().isEmpty());

        if (kind == 0) {
            // For the closed port a listener now takes the same port the printer object still
            // targets.
            listener = std::make_unique<Listener>(Listener::ReadAll, port);
            QVERIFY(listener->ok());
        } else {
            // The connection held from the failed attempt stays unread; only the new connection is
            // read, so the single job below proves the failed document was not sent again.
            listener->setMode(Listener::ReadAll);
        }
        p.NewLine(QStringLiteral("second"));
        p.Eject2(1, false);
        QVERIFY(listener->waitForJobs(1, 5000));
        QCOMPARE(listener->jobs(), QList<QByteArray>{"second\r\n"});
    }

    // "FILE:", "TEXT:" and "RICHTEXT:" write one new temporary file per copy, readable only
    // by its owner, and hand it to the desktop's handler; "MEM:" writes nothing.
    void shellDocuments_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("verb");
        QTest::addColumn<int>("files");
        // CÓPIAS=2 asks for two copies, each its own file; the TEXT row also checks a lower-case
        // prefix followed by a name.
        QTest::newRow("FILE:") << "FILE:" << ".txt" << int(TShellVerb::Open) << 2;
        QTest::newRow("TEXT:") << "text:x" << ".txt" << int(TShellVerb::Print) << 2;
        QTest::newRow("RICHTEXT:") << "RICHTEXT:" << ".rtf" << int(TShellVerb::Open) << 2;
        // MEM: writes no file, so no call reaches the handler and its verb is never compared.
        QTest::newRow("MEM:") << "MEM:" << "" << 0 << 0;
    }
    void shellDocuments()
    {
        QFETCH(QString, device);
        QFETCH(QString, suffix);
        QFETCH(int, verb);
        QFETCH(int, files);
        QList<QPair<QString, TShellVerb>> calls;
        // Records each file handed to the desktop instead of opening it.
        SetShellDocumentHandler([&calls](const QString &path, TShellVerb v) { calls << qMakePair(path, v); });
        {
            TTextPrinter p(device + QStringLiteral(";CÓPIAS=2"));
            p.NewLine(QStringLiteral("Ação {x}"));
            p.Eject2(0, false);
            QCOMPARE(calls.size(), files);
            for (const auto &call : std::as_const(calls)) {
                QVERIFY(call.first.endsWith(suffix));
                QCOMPARE(int(call.second), verb);
                // Each copy holds the whole document.
                QCOMPARE(ReadAll(call.first), p.LastDocument());
                struct stat st {};
                QCOMPARE(::stat(QFile::encodeName(call.first).constData(), &st), 0);
                QCOMPARE(st.st_mode & 0777, mode_t(0600));
                // Removed so the test leaves no temporary files behind.
                QFile::remove(call.first);
            }
            if (files == 2)
                QVERIFY(calls[0].first != calls[1].first);
        }
        // The handler captures a local list by reference, so it must be cleared before that list
        // goes out of scope.
        SetShellDocumentHandler({});
    }

    void ejectRaisesTheExceptions()
    {
        // The directories do not exist, so the device cannot be opened.
        TTextPrinter p(QStringLiteral("DEV:%1/missing/dir/lp0").arg(m_dir.path()));
        p.NewLine(QStringLiteral("x"));
        try {
            p.Eject2(1, false);
            QFAIL("no exception");
        } catch (const ERAWPrintErrorPrinterName &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("A impressora \"DEV:%1/missing/dir/lp0\" não está disponível.")
                                               .arg(m_dir.path())));
            QVERIFY(e.Detail().startsWith(QStringLiteral("Não foi possível abrir")));
            // The exception carries the document that was not printed.
            QCOMPARE(e.Document(), QByteArray("x\r\n"));
        }
        QVERIFY(!p.Started());
    }

    // A device node that is not ready: a FIFO without reader cannot be opened, one whose
    // reader never reads stops taking data; both fail within the bound.
    void deviceNotReady()
    {
        const QString fifo = m_dir.filePath(QStringLiteral("lp.fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        TTextPrinter p(QStringLiteral("DEV:") + fifo);
        p.NewLine(QStringLiteral("x"));
        // No process has the FIFO open for reading yet, so it cannot be opened for writing and
        // Eject2 throws the printer-name error.
        QVERIFY_THROWS_EXCEPTION(ERAWPrintErrorPrinterName, p.Eject2(1, false));

        // Non-blocking, so the open returns without a writer and the drain loop below ends on an
        // empty pipe instead of blocking.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        for (int i = 0; i < 20000; ++i)   // far more than a pipe holds
            p.NewLine(QStringLiteral("line %1 .......................................").arg(i));
        QElapsedTimer t;
        t.start();
        const TPrintResult r = p.TryEject2(1, false);
        QVERIFY(!r.Ok);
        // The FIFO opened but stopped taking data, which is a printing error, not an unavailable
        // printer.
        QVERIFY(!r.PrinterUnavailable);
        QVERIFY(t.elapsed() < 1500 + 1000);
        QVERIFY2(r.Error.contains(QStringLiteral("não recebeu o documento em 1.5 s")), qPrintable(r.Error));
        // drain what the failed document left in the pipe, then a small one goes through
        char buf[65536];
        // Ends when read returns 0 or -1, that is once the pipe is empty.
        while (::read(reader, buf, sizeof buf) > 0) {
        }
        p.NewLine(QStringLiteral("next"));
        p.Eject2(1, false);
        // Exactly six bytes: only the small document reached the pipe, with nothing of the failed
        // one after it.
        QCOMPARE(::read(reader, buf, sizeof buf), ssize_t(6));
        QCOMPARE(QByteArray(buf, 6), QByteArray("next\r\n"));
        ::close(reader);
    }

    // "DEV:" writes a printer's device anywhere, but files only inside the prints folder:
    // never through a link, never out of it by "..", never a new file elsewhere.
    void deviceFilesOnlyInThePrintsFolder_data()
    {
        // A leading "-" means no prints folder is configured.
        QTest::addColumn<QString>("device");   // "@" is the test folder
        QTest::addColumn<bool>("prints");
        QTest::newRow("new file in the folder") << "@/prints/cozinha.txt" << true;
        QTest::newRow("file in a subfolder") << "@/prints/bar/bar.txt" << true;
        // A character device is accepted outside the folder.
        QTest::newRow("character device") << "/dev/null" << true;
        QTest::newRow("existing file outside") << "@/outside.txt" << false;
        QTest::newRow("new file outside") << "@/new.txt" << false;
        QTest::newRow("out by ..") << "@/prints/../outside.txt" << false;
        QTest::newRow("link in the folder") << "@/prints/link.txt" << false;
        QTest::newRow("folder that is a link") << "@/prints/away/outside.txt" << false;
        QTest::newRow("no prints folder") << "-@/prints/cozinha.txt" << false;
    }
    void deviceFilesOnlyInThePrintsFolder()
    {
        QFETCH(QString, device);
        QFETCH(bool, prints);
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/prints/bar")));
        QFile outside(root + QStringLiteral("/outside.txt"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("keep\n");
        outside.close();
        // link.txt points at the file outside, and away points at the test folder, so
        // away/outside.txt reaches that same file.
        QFile::link(root + QStringLiteral("/outside.txt"), root + QStringLiteral("/prints/link.txt"));
        QFile::link(root, root + QStringLiteral("/prints/away"));
        const bool noFolder = device.startsWith(QLatin1Char('-'));
        SetDeviceFilesFolder(noFolder ? QString() : root + QStringLiteral("/prints"));
        // Drops the "-" marker and puts the test folder in place of "@".
        const QString path = device.mid(noFolder ? 1 : 0).replace(QLatin1Char('@'), root);

        TTextPrinter p(QStringLiteral("DEV:") + path);
        p.NewLine(QStringLiteral("ticket"));
        const TPrintResult r = p.TryEject2(1, false);
        // Reset before any check can return early; the system temp path holds the test's own
        // folder used by the other DEV: tests.
        SetDeviceFilesFolder(QDir::tempPath());
        QCOMPARE(r.Ok, prints);
        if (prints) {
            if (!path.startsWith(QLatin1String("/dev/"))) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QCOMPARE(f.readAll(), QByteArray("ticket\r\n"));
                // The written file must not be readable by group or others.
                QCOMPARE(f.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
            }
            return;
        }
        QVERIFY(r.PrinterUnavailable);
        // The refusal may be a file that is not a device, a link, or a path that cannot be opened;
        // any of them passes.
        QVERIFY2(r.Error.contains(QStringLiteral("não é um dispositivo de impressora")) || r.Error.contains(QStringLiteral("é um link"))
                     || r.Error.contains(QStringLiteral("Não foi possível abrir")),
                 qPrintable(r.Error));
        // The outside file is unchanged and no file was created outside the folder or without one.
        QVERIFY(outside.open(QIODevice::ReadOnly));
        QCOMPARE(outside.readAll(), QByteArray("keep\n"));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/new.txt")));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/prints/cozinha.txt")));
    }

    // Output to one printer is one job at a time, whichever printer object sends it.
    void serialisedPerPrinter()
    {
        Listener listener(Listener::ReadAll);
        QVERIFY(listener.ok());
        // Each connection stays open 30 ms after the client finishes, so a second sender that did
        // not wait its turn would raise maxActive to 2.
        listener.setCloseDelay(30);
        const QString device = QStringLiteral("socket://127.0.0.1:%1").arg(listener.port());
        // Each thread uses its own printer object for the same device, so serialisation cannot
        // come from a shared object.
        auto run = [&device](char tag) {
            TTextPrinter p(device);
            for (int i = 0; i < 4; ++i) {
                p.NewLine(QStringLiteral("%1%2").arg(QLatin1Char(tag)).arg(i));
                p.Eject2(1, false);
            }
        };
        std::thread a(run, 'A'), b(run, 'B');
        a.join();
        b.join();
        QVERIFY(listener.waitForJobs(8, 5000));
        QList<QByteArray> jobs = listener.jobs();
        // The two threads interleave freely, so only the set of jobs is compared; maxActive checks
        // they never overlapped.
        std::sort(jobs.begin(), jobs.end());
        QCOMPARE(jobs, (QList<QByteArray>{"A0\r\n", "A1\r\n", "A2\r\n", "A3\r\n", "B0\r\n", "B1\r\n", "B2\r\n", "B3\r\n"}));
        QCOMPARE(listener.maxActive(), 1);
    }

    // Installed printers are the CUPS destinations: "$" patterns, the not-installed
    // warning with its list, no printers at all, and a scheduler that goes away.
    void cupsDestinations()
    {
        if (!RequireCups())
            return;
        QVERIFY(InstalledPrinters().contains(m_cupsQueue));

        // Each pattern is built from part of the queue's name with "%" around it, or from this
        // host's name and the queue, and every one must resolve to the queue as a CUPS target.
        const QString tail = m_cupsQueue.right(3).toUpper();
        const QString head = m_cupsQueue.left(3);
        for (const QString &pattern : {QStringLiteral("$%") + tail, QStringLiteral("$") + head + QLatin1Char('%'),
                                       QStringLiteral("$%") + m_cupsQueue.mid(1, 4) + QLatin1Char('%'),
                                       QStringLiteral("$\\\\") + QSysInfo::machineHostName() + QLatin1Char('\\') +
                                           m_cupsQueue}) {
            TTextPrinter p(pattern + QStringLiteral(";DRIVER=TEXT"));
            QCOMPARE(p.Destination(), m_cupsQueue);
            QCOMPARE(int(p.Target().kind), int(TSpoolTarget::Cups));
        }
        // None of the patterns may raise a warning.
        QVERIFY(m_messages.isEmpty());

        {
            // A destination on another server is not connected; the printer falls back to "FILE:"
            // and one warning lists the valid ports, the queue among them.
            TTextPrinter p(QStringLiteral("$\\\\SERVER\\COZINHA;DRIVER=TEXT"));
            QCOMPARE(p.Destination(), QStringLiteral("FILE:"));
            QCOMPARE(m_messages.size(), 1);
            const QString &m = m_messages[0];
            QVERIFY(m.startsWith(QStringLiteral("A impressora \"$\\\\SERVER\\COZINHA\" não é válida.\n")));
            QVERIFY(m.contains(QStringLiteral("não são conectadas automaticamente")));
            QVERIFY(m.contains(QStringLiteral("Portas de impressão válidas:\n")));
            QVERIFY(m.contains(m_cupsQueue));
        }

        // A scheduler socket that does not exist makes the printer list empty, so the constructor
        // throws.
        SetCupsServer(QStringLiteral("/nonexistent/brenvo-cups.sock"));
        try {
            TTextPrinter p(QStringLiteral("QUALQUER"));
            QFAIL("no exception");
        } catch (const EBrenvo &e) {
            QCOMPARE(e.message(), QStringLiteral("Desculpe, não há impressoras instaladas."));
        }
        // Back to the private scheduler, so the queue resolves again.
        SetCupsServer(m_cupsServer);

        // The scheduler cannot be reached when the document ends: the printer's error,
        // and the next document goes out alone.
        Listener listener(Listener::ReadAll, m_cupsPort);
        QVERIFY(listener.ok());
        TTextPrinter p(m_cupsQueue + QStringLiteral(";DRIVER=TEXT"));
        p.NewLine(QStringLiteral("lost"));
        // Switched only after the queue was resolved, so it is the submission at eject that fails.
        SetCupsServer(QStringLiteral("/nonexistent/brenvo-cups.sock"));
        const TPrintResult r = p.TryEject2(1, false);
        // Restored before any check can return early, so the next document and later tests reach
        // the scheduler.
        SetCupsServer(m_cupsServer);
        QVERIFY(!r.Ok);
        QVERIFY(r.PrinterUnavailable);
        QVERIFY2(r.Error.startsWith(QStringLiteral("A impressora \"%1\" não está disponível.").arg(m_cupsQueue)),
                 qPrintable(r.Error));
        p.NewLine(QStringLiteral("next"));
        p.Eject2(1, false);
        QVERIFY(listener.waitForJobs(1, 30000));
        // Only the second document arrives, so the lost one was not kept for a later job.
        QCOMPARE(listener.jobs(), QList<QByteArray>{"next\r\n"});
    }
};

QTEST_GUILESS_MAIN(TstPrintSpool)
#include "tst_printspool.moc"
