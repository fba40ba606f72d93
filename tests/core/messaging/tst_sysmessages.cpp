// System messages: delivery to the registered windows of a process, the local bus between
// processes (two buses in one temporary runtime folder stand for two processes), the
// BROADCAST line, and a reference-data notice travelling from one station's hub through
// the messengers to another station's cache hook.
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/util/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

quint16 FreePort(const QHostAddress &address)
{
    QUdpSocket s;
    if (!s.bind(address, 0))
        return 0;
    return s.localPort();
}

// Records what a receiver got; may clear iContinue.
struct Window {
    QObject object;
    QList<TMyMessage> got;
    bool stop = false;
    void attach(TSystemMessageHub &hub, const QString &className)
    {
        hub.addReceiver(&object, [this](TMyMessage &m) {
            got << m;
            if (stop)
                m.iContinue = false;
        }, className);
    }
};

// One station: a hub standing for its program, with a messenger on its own loopback
// address.
struct StationHub {
    TSystemMessageHub hub;
    TMessenger messenger;
    QList<int> invalidated;
    StationHub(const QString &name, const QHostAddress &address, quint16 port, const QList<TMessengerEndpoint> &all)
        : messenger(name)
    {
        TMessengerNetwork net;
        net.bindAddress = address;
        net.port = port;
        net.broadcastTargets = all;
        messenger.setNetwork(net);
        hub.setMessenger(&messenger);
        QObject::connect(&hub, &TSystemMessageHub::cacheInvalidated, &hub, [this](int table) { invalidated << table; });
    }
};

mode_t ModeOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode;
}

} // namespace

class TstSysMessages : public QObject {
    Q_OBJECT
private slots:
    // Without a runtime folder the bus lives in a private folder of this user in the
    // temporary folder, never at the root of the file system.
    void busFolderWithoutRuntimeFolder()
    {
        const QString dir = TLocalBus::RuntimeDirUnder(QString());
        QCOMPARE(QFileInfo(dir).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QVERIFY(dir.endsWith(QStringLiteral("brenvo-bus-%1").arg(::geteuid())));
        QCOMPARE(TLocalBus::RuntimeDirUnder(QStringLiteral("/run/user/1000")), QStringLiteral("/run/user/1000/brenvo"));
    }

    void windowsOfTheProcess()
    {
        TSystemMessageHub hub;
        Window frame, box, module;
        frame.attach(hub, QStringLiteral("T_fmPRBrenvo"));
        box.attach(hub, QStringLiteral("T_fmDLMensagens"));
        module.attach(hub, QStringLiteral("T_dmDefault"));
        hub.setMainWindow(&frame.object);
        QList<quint32> stored;
        connect(&hub, &TSystemMessageHub::newMessageStored, this, [&](quint32 connection, const QString &user) {
            stored << connection;
            QCOMPARE(user, QStringLiteral("ADMIN"));
        });

        // Not back to the own window (the main window when none is named).
        QCOMPARE(hub.AvisaJanelas(nullptr, kMsgNovaMensagem, 12, false, QString(), 0, QStringLiteral("ADMIN")), 1);
        QCOMPARE(frame.got.size(), 0);
        QCOMPARE(box.got.size(), 1);
        QCOMPARE(box.got[0].iMessage, kMsgNovaMensagem);
        QCOMPARE(box.got[0].iParam, 12u);
        QCOMPARE(box.got[0].iSystem, 1);
        QVERIFY(box.got[0].iContinue);
        QCOMPARE(module.got.size(), 0);
        QCOMPARE(stored, QList<quint32>{12});

        // Own window included; the prefix compared without case.
        QCOMPARE(hub.AvisaJanelas(&frame.object, kMsgNovaMensagem, 13, true, QStringLiteral("t_FM"), 0, QStringLiteral("ADMIN")), 2);
        QCOMPARE(frame.got.size(), 1);
        QCOMPARE(hub.AvisaJanelas(&box.object, kMsgCaixa, 1, false, QStringLiteral("T_"), 7, QString(300, u'x')), 2);
        QCOMPARE(module.got.constLast().sParam.size(), 255);
        QCOMPARE(module.got.constLast().pData, 7u);

        // A receiver that clears iContinue stops the delivery.
        frame.stop = true;
        QCOMPARE(hub.AvisaJanelas(&box.object, kMsgCacheInvalida, 110, true, QStringLiteral("T_")), 1);
        QCOMPARE(frame.got.size(), 3);
        QCOMPARE(box.got.size(), 2);

        // A destroyed receiver is dropped.
        auto *temporary = new QObject;
        int calls = 0;
        hub.addReceiver(temporary, [&](TMyMessage &) { ++calls; }, QStringLiteral("T_fmTemp"));
        QCOMPARE(hub.AvisaJanelas(&frame.object, 999, 0), 2);
        delete temporary;
        QCOMPARE(hub.AvisaJanelas(&frame.object, 999, 0), 1);
        QCOMPARE(calls, 1);
    }

    void broadcastLine()
    {
        TMyMessage m;
        m.iMessage = kMsgNovaMensagem;
        m.iParam = 4294967295u;
        m.sParam = QStringLiteral("A\"DM;IN\"");
        const QString line = TSystemMessageHub::BroadcastLine(QStringLiteral("CAIXA1"), m, QString());
        QCOMPARE(line, QStringLiteral("BROADCAST=Computer=CAIXA1;System=1;ClassName=;Message=50;iParam=4294967295;sParam=\"ADM;IN\""));
        QString error;
        auto b = TSystemMessageHub::ReadBroadcastLine(line, &error);
        QVERIFY2(b.has_value(), qPrintable(error));
        QCOMPARE(b->computer, QStringLiteral("CAIXA1"));
        QCOMPARE(b->classPrefix, QString());
        QCOMPARE(b->message.iMessage, kMsgNovaMensagem);
        QCOMPARE(b->message.iParam, 4294967295u);
        QCOMPARE(b->message.sParam, QStringLiteral("ADM;IN"));

        m.sParam.clear();
        m.iMessage = kMsgCacheInvalida;
        m.iParam = 110;
        QCOMPARE(TSystemMessageHub::BroadcastLine(QStringLiteral("BAR"), m, QStringLiteral("T_fmCaixa")),
                 QStringLiteral("BROADCAST=Computer=BAR;System=1;ClassName=T_fmCaixa;Message=100;iParam=110"));
        b = TSystemMessageHub::ReadBroadcastLine(QStringLiteral("broadcast=Computer=BAR;System=1;ClassName=T_fmCaixa;Message=201;iParam=3"), &error);
        QVERIFY(b.has_value());
        QCOMPARE(b->classPrefix, QStringLiteral("T_fmCaixa"));

        // Not a BROADCAST line: no error, it is simply someone else's.
        QVERIFY(!TSystemMessageHub::ReadBroadcastLine(QStringLiteral("Olá, cozinha"), &error).has_value());
        QVERIFY(error.isEmpty());
    }

    void broadcastLineRefused_data()
    {
        QTest::addColumn<QString>("line");
        const QString head = QStringLiteral("BROADCAST=Computer=BAR;System=1;ClassName=;");
        QTest::newRow("number not taken from stations") << head + "Message=7;iParam=1";
        QTest::newRow("number zero") << head + "Message=0;iParam=1";
        QTest::newRow("number text") << head + "Message=cem;iParam=1";
        QTest::newRow("iParam negative") << head + "Message=100;iParam=-1";
        QTest::newRow("iParam past 32 bits") << head + "Message=100;iParam=4294967296";
        QTest::newRow("iParam missing") << head + "Message=100";
        QTest::newRow("system 2") << "BROADCAST=Computer=BAR;System=2;ClassName=;Message=100;iParam=1";
        QTest::newRow("no computer") << "BROADCAST=System=1;ClassName=;Message=100;iParam=1";
        QTest::newRow("class with blanks") << "BROADCAST=Computer=BAR;System=1;ClassName=\"T fm\";Message=100;iParam=1";
    }
    void broadcastLineRefused()
    {
        QFETCH(QString, line);
        QString error;
        QVERIFY(!TSystemMessageHub::ReadBroadcastLine(line, &error).has_value());
        QVERIFY(!error.isEmpty());
    }

    void localBusBetweenProcesses()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("run"));
        // A folder left open to others is closed to its owner before use.
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);

        TLocalBus one(dir), two(dir);
        QVERIFY(one.start());
        QVERIFY(two.start());
        QCOMPARE(ModeOf(dir) & 0777, mode_t(0700));
        QVERIFY(S_ISSOCK(ModeOf(two.socketPath())));
        QCOMPARE(ModeOf(two.socketPath()) & 077, mode_t(0));
        QCOMPARE(QFileInfo(two.socketPath()).ownerId(), uint(::geteuid()));

        QList<TMyMessage> got;
        QStringList prefixes;
        connect(&two, &TLocalBus::received, this, [&](const TMyMessage &m, const QString &prefix) {
            got << m;
            prefixes << prefix;
        });
        QSignalSpy ownSpy(&one, &TLocalBus::received);

        TMyMessage m;
        m.iMessage = kMsgCaixa;
        m.iParam = 42;
        m.sParam = QStringLiteral("SRV\\Brenvo");
        QCOMPARE(one.send(m, QStringLiteral("T_fm")), 1);
        QTRY_COMPARE(got.size(), 1);
        QVERIFY(got[0] == m);
        QCOMPARE(prefixes, QStringList{"T_fm"});
        QCOMPARE(ownSpy.count(), 0);

        // A socket left behind by a process that ended is removed; the others still get it.
        const QString stale = QDir(dir).filePath(QStringLiteral("sysmsg-999999-1"));
        {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, QFile::encodeName(stale).constData(), sizeof addr.sun_path - 1);
            QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
            ::close(fd);
        }
        QVERIFY(QFileInfo::exists(stale));
        QCOMPARE(one.send(m, QStringLiteral("T_fm")), 1);
        QVERIFY(!QFileInfo::exists(stale));
        QTRY_COMPARE(got.size(), 2);

        // A frame that does not read is dropped with its connection; the next good one
        // arrives.
        QByteArray badRecord("BVSM", 4);
        badRecord.append(char(4)).append(char(0));
        for (char c : QByteArray("T_fm"))
            badRecord.append(c).append(char(0));
        badRecord.append(QByteArray(TMyMessage::kSize, '\x07'));
        for (const QByteArray &junk : {QByteArray("rm -rf /\n"), QByteArray("BVSM\0\0", 6), badRecord}) {
            QLocalSocket raw;
            raw.connectToServer(two.socketPath());
            QVERIFY(raw.waitForConnected(1000));
            raw.write(junk);
            raw.flush();
            QTRY_COMPARE(raw.state(), QLocalSocket::UnconnectedState);
        }
        QCOMPARE(got.size(), 2);
        QCOMPARE(one.send(m, QStringLiteral("T_fm")), 1);
        QTRY_COMPARE(got.size(), 3);

        // A prefix that cannot travel is not sent.
        QCOMPARE(one.send(m, QStringLiteral("T fm")), 0);
    }

    void folderOfAnotherUserRefused()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to give the folder to another user");
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(::chown(QFile::encodeName(dir).constData(), 65534, 65534) == 0);
        TLocalBus bus(dir);
        QVERIFY(!bus.start());
        QVERIFY(!bus.isListening());
    }

    void hubsOfTwoProcesses()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("run"));
        TSystemMessageHub first, second;
        QVERIFY(first.startLocalBus(dir));
        QVERIFY(second.startLocalBus(dir));
        Window frame;
        frame.attach(second, QStringLiteral("T_fmPRBrenvo"));
        QList<QPair<quint32, QString>> cash;
        connect(&second, &TSystemMessageHub::cashRegisterChanged, this,
                [&](quint32 session, const QString &where) { cash << qMakePair(session, where); });

        // No window here; one process reached.
        QCOMPARE(first.AvisaJanelas(nullptr, kMsgCaixa, 7, false, QString(), 0, QStringLiteral("SRV\\db")), 1);
        QTRY_COMPARE(frame.got.size(), 1);
        QCOMPARE(frame.got[0].sParam, QStringLiteral("SRV\\db"));
        QCOMPARE(cash, (QList<QPair<quint32, QString>>{{7, "SRV\\db"}}));

        // A window of another class does not get it, but the process signals do.
        QCOMPARE(first.AvisaJanelas(nullptr, kMsgCaixa, 8, false, QStringLiteral("T_fmCaixa")), 1);
        QTRY_COMPARE(cash.size(), 2);
        QCOMPARE(frame.got.size(), 1);
    }

    // Reference data changed at one station reaches the cache hook of the others, and of
    // the other processes of a receiving station; what is not a station's to send, or
    // not sent by the station it names, does not.
    void referenceDataNoticeBetweenStations()
    {
        QList<TMessengerEndpoint> all;
        for (int i = 1; i <= 3; ++i) {
            const QHostAddress a(QStringLiteral("127.0.0.%1").arg(i));
            all << TMessengerEndpoint{a, FreePort(a)};
        }
        StationHub a(QStringLiteral("CAIXA1"), all[0].address, all[0].port, all);
        StationHub b(QStringLiteral("COZINHA"), all[1].address, all[1].port, all);
        StationHub c(QStringLiteral("BAR"), all[2].address, all[2].port, all);
        QTemporaryDir tmp;
        QVERIFY(b.hub.startLocalBus(tmp.filePath(QStringLiteral("b"))));
        TSystemMessageHub bOther;  // another program running on COZINHA
        QVERIFY(bOther.startLocalBus(tmp.filePath(QStringLiteral("b"))));
        QList<int> otherInvalidated;
        connect(&bOther, &TSystemMessageHub::cacheInvalidated, this, [&](int t) { otherInvalidated << t; });

        a.messenger.Activate();
        b.messenger.Activate();
        c.messenger.Activate();
        QTRY_COMPARE(a.messenger.userList().size(), 2);
        QTRY_COMPARE(b.messenger.userList().size(), 2);
        QTRY_COMPARE(c.messenger.userList().size(), 2);

        a.hub.AvisaEstacoes(nullptr, kMsgCacheInvalida, 110);
        QTRY_COMPARE(b.invalidated, QList<int>{110});
        QTRY_COMPARE(c.invalidated, QList<int>{110});
        QTRY_COMPARE(otherInvalidated, QList<int>{110});
        // At the sender: its own local delivery only, not its own broadcast coming back.
        QTest::qWait(50);
        QCOMPARE(a.invalidated, QList<int>{110});

        // Not taken: a number stations do not exchange, and a line naming another station.
        QSignalSpy bMessages(&b.hub, &TSystemMessageHub::systemMessage);
        a.hub.AvisaEstacoes(nullptr, 7, 1);
        a.messenger.Broadcast(QStringLiteral("BROADCAST=Computer=BAR;System=1;ClassName=;Message=100;iParam=5"));
        a.messenger.Broadcast(QStringLiteral("Só uma linha de texto"));
        a.hub.AvisaEstacoes(nullptr, kMsgNovaMensagem, 9, QString(), 0, QStringLiteral("A\"DMIN"));
        QTRY_COMPARE(bMessages.count(), 1);
        QTest::qWait(50);
        QCOMPARE(bMessages.count(), 1);
        const TMyMessage got = bMessages.at(0).at(0).value<TMyMessage>();
        QCOMPARE(got.iMessage, kMsgNovaMensagem);
        QCOMPARE(got.iParam, 9u);
        QCOMPARE(got.sParam, QStringLiteral("ADMIN"));
        QCOMPARE(b.invalidated, QList<int>{110});

        // A hook that fails is logged; the station goes on hearing the next notices.
        connect(&b.hub, &TSystemMessageHub::cacheInvalidated, this, [](int) { throw EBrenvo(QStringLiteral("falhou")); });
        a.hub.AvisaEstacoes(nullptr, kMsgCacheInvalida, 119);
        a.hub.AvisaEstacoes(nullptr, kMsgCacheInvalida, 212);
        QTRY_COMPARE(b.invalidated, (QList<int>{110, 119, 212}));
    }

    void processHubFunctions()
    {
        QObject window;
        int calls = 0;
        TSystemMessageHub::instance().addReceiver(&window, [&](TMyMessage &m) { calls += int(m.iParam); }, QStringLiteral("T_fmX"));
        QCOMPARE(AvisaJanelas(nullptr, kMsgCacheInvalida, 3), 1);
        AvisaEstacoes(nullptr, kMsgCacheInvalida, 4);  // no messenger: local only
        QCOMPARE(calls, 7);
    }
};

QTEST_GUILESS_MAIN(TstSysMessages)
#include "tst_sysmessages.moc"
