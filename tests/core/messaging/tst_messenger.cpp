// The station messenger on real UDP sockets: two and three stations on loopback
// addresses (127.0.0.1, .2, .3 ...) with injected computer names, presence, lines and
// memos, what is refused, the settings in "System.ini", and two programs of one computer
// under its name.
#include "core/messaging/messenger.h"
#include "core/messaging/stationmessenger.h"
#include "core/util/errors.h"

#include <QNetworkDatagram>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>
#include <memory>

namespace {

QByteArray Utf16(const QString &text)
{
    QByteArray out(text.size() * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), out.data() + 2 * i);
    return out;
}

QByteArray Lines(const QStringList &lines) { return Utf16(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")); }

QByteArray LineMsg(const QString &sender, const QString &text)
{
    return Lines({"LINE_MSG", "10:00:00", sender, text, "END_MESSAGE"});
}

QByteArray Command(const QString &sender, const QString &word)
{
    return Lines({"COMMAND_MSG", "10:00:00", sender, word, "END_MESSAGE"});
}

// A UDP port free on this loopback address right now.
quint16 FreePort(const QHostAddress &address)
{
    QUdpSocket s;
    if (!s.bind(address, 0))
        return 0;
    return s.localPort();
}

// A UDP port free on 127.0.0.1 right now whose next port is free too.
quint16 FreePortPair()
{
    for (int i = 0; i < 50; ++i) {
        QUdpSocket a, b;
        if (a.bind(QHostAddress::LocalHost, 0) && a.localPort() < 65535
            && b.bind(QHostAddress::LocalHost, quint16(a.localPort() + 1), QAbstractSocket::DontShareAddress))
            return a.localPort();
    }
    return 0;
}

// One station: its messenger and a spy on each event.
struct Station {
    std::unique_ptr<TMessenger> m;
    std::unique_ptr<QSignalSpy> lines, memos, users, errors;
    TMessengerEndpoint at;

    Station(const QString &name, const QString &address, const QList<TMessengerEndpoint> &everybody,
            double burst = 60, double perSecond = 20)
        : m(std::make_unique<TMessenger>(name, QStringLiteral("user"))),
          lines(std::make_unique<QSignalSpy>(m.get(), &TMainMessenger::newLine)),
          memos(std::make_unique<QSignalSpy>(m.get(), &TMainMessenger::newMemo)),
          users(std::make_unique<QSignalSpy>(m.get(), &TMainMessenger::userListChange)),
          errors(std::make_unique<QSignalSpy>(m.get(), &TMainMessenger::error))
    {
        at.address = QHostAddress(address);
        for (const TMessengerEndpoint &e : everybody) {
            if (e.address == at.address)
                at.port = e.port;
        }
        TMessengerNetwork net;
        net.bindAddress = at.address;
        net.port = at.port;
        net.broadcastTargets = everybody;  // never the real network
        net.rateBurst = burst;
        net.ratePerSecond = perSecond;
        m->setNetwork(net);
    }
};

// Endpoints on 127.0.0.1 .. 127.0.0.n, each with a port of its own.
QList<TMessengerEndpoint> Endpoints(int n)
{
    QList<TMessengerEndpoint> list;
    for (int i = 1; i <= n; ++i) {
        const QHostAddress a(QStringLiteral("127.0.0.%1").arg(i));
        list << TMessengerEndpoint{a, FreePort(a)};
    }
    return list;
}

// A socket that speaks raw datagrams from another loopback address.
struct Raw {
    QUdpSocket socket;
    explicit Raw(const QString &address) { socket.bind(QHostAddress(address), 0); }
    void send(const QByteArray &bytes, const TMessengerEndpoint &to) { socket.writeDatagram(bytes, to.address, to.port); }
    TMessengerEndpoint endpoint() const { return {socket.localAddress(), socket.localPort()}; }
};

QStringList LastLine(const QSignalSpy &spy)
{
    const QList<QVariant> args = spy.constLast();
    return {args.at(0).toString(), args.at(2).toString()};
}

} // namespace

class TstMessenger : public QObject {
    Q_OBJECT
private slots:
    void presenceBuiltAndEmptied()
    {
        const auto all = Endpoints(3);
        Station a(QStringLiteral("CAIXA1"), QStringLiteral("127.0.0.1"), all);
        Station b(QStringLiteral("COZINHA"), QStringLiteral("127.0.0.2"), all);
        Station c(QStringLiteral("BAR"), QStringLiteral("127.0.0.3"), all);

        a.m->Activate();
        QVERIFY(a.m->isActive());
        // Its own notice reached itself and was ignored.
        QTest::qWait(50);
        QCOMPARE(a.m->userList(), QStringList());

        b.m->Activate();
        QTRY_COMPARE(a.m->userList(), QStringList{"COZINHA"});
        QTRY_COMPARE(b.m->userList(), QStringList{"CAIXA1"});
        c.m->Activate();
        QTRY_COMPARE(a.m->userList(), (QStringList{"COZINHA", "BAR"}));
        QTRY_COMPARE(b.m->userList(), (QStringList{"CAIXA1", "BAR"}));
        QTRY_COMPARE(c.m->userList().size(), 2);
        QVERIFY(c.m->userList().contains("CAIXA1") && c.m->userList().contains("COZINHA"));
        QCOMPARE(a.users->constLast().at(0).toStringList(), (QStringList{"COZINHA", "BAR"}));

        // The name-to-address table, learnt from the notices (names without case).
        QCOMPARE(a.m->stationAddress(QStringLiteral("cozinha")), std::optional(b.at));
        QCOMPARE(b.m->stationAddress(QStringLiteral("BAR")), std::optional(c.at));
        QVERIFY(!a.m->stationAddress(QStringLiteral("CAIXA1")).has_value());

        c.m->DeActivate();
        QTRY_COMPARE(a.m->userList(), QStringList{"COZINHA"});
        QTRY_COMPARE(b.m->userList(), QStringList{"CAIXA1"});
        b.m.reset();  // destroying an active messenger says goodbye too
        QTRY_COMPARE(a.m->userList(), QStringList());
        QCOMPARE(a.errors->count(), 0);
    }

    void linesAndMemos()
    {
        const auto all = Endpoints(3);
        Station a(QStringLiteral("CAIXA1"), QStringLiteral("127.0.0.1"), all);
        Station b(QStringLiteral("COZINHA"), QStringLiteral("127.0.0.2"), all);
        Station c(QStringLiteral("BAR"), QStringLiteral("127.0.0.3"), all);
        a.m->Activate();
        b.m->Activate();
        c.m->Activate();
        QTRY_COMPARE(a.m->userList().size(), 2);
        QTRY_COMPARE(b.m->userList().size(), 2);

        const QString text = QStringLiteral("Conexões: preço ç ") + QString::fromUtf8("\xF0\x9F\x98\x80");
        a.m->SendLine(QStringLiteral("cozinha"), text);
        QTRY_COMPARE(b.lines->count(), 1);
        QCOMPARE(LastLine(*b.lines), (QStringList{"CAIXA1", text}));
        QVERIFY(!b.lines->constLast().at(1).toString().isEmpty());

        a.m->SendMemo(QStringLiteral("COZINHA"), {QStringLiteral("Mesa 4"), QString(), QStringLiteral("sem cebola")});
        QTRY_COMPARE(b.memos->count(), 1);
        QCOMPARE(b.memos->constLast().at(0).toString(), QStringLiteral("CAIXA1"));
        QCOMPARE(b.memos->constLast().at(2).toStringList(), (QStringList{"Mesa 4", "", "sem cebola"}));

        // A text with line breaks arrives as its first line.
        a.m->SendLine(QStringLiteral("COZINHA"), QStringLiteral("primeira\nsegunda"));
        QTRY_COMPARE(b.lines->count(), 2);
        QCOMPARE(LastLine(*b.lines).at(1), QStringLiteral("primeira"));

        // "*" is refused by SendLine and SendMemo: nothing goes out. Broadcast reaches
        // every station, this one included.
        a.m->SendLine(QStringLiteral("*"), QStringLiteral("ninguém"));
        a.m->SendMemo(QStringLiteral("*"), {QStringLiteral("ninguém")});
        a.m->Broadcast(QStringLiteral("todos"));
        QTRY_COMPARE(c.lines->count(), 1);
        QTRY_COMPARE(b.lines->count(), 3);
        QTRY_COMPARE(a.lines->count(), 1);
        QCOMPARE(LastLine(*b.lines), (QStringList{"CAIXA1", "todos"}));
        QCOMPARE(LastLine(*c.lines), (QStringList{"CAIXA1", "todos"}));
        QCOMPARE(LastLine(*a.lines), (QStringList{"CAIXA1", "todos"}));
        QCOMPARE(b.memos->count(), 1);
        QCOMPARE(c.memos->count(), 0);
        QCOMPARE(a.errors->count(), 0);
    }

    // A bad datagram from an announced station is dropped and changes nothing: the next
    // good one arrives alone, with its own text.
    void badDatagramsDropped_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("three lines") << Lines({"LINE_MSG", "10:00:00", "RAW"});
        QTest::newRow("odd length") << LineMsg("RAW", "x") + QByteArray(1, 'x');
        QTest::newRow("oversize") << LineMsg("RAW", QString(kMaxDatagramBytes, u'x'));
        QTest::newRow("bad UTF-16") << LineMsg("RAW", QString(QChar(0xDC00)));
        QTest::newRow("no END_MESSAGE") << Lines({"LINE_MSG", "10:00:00", "RAW", "x", "x"});
        QTest::newRow("unknown kind") << Lines({"EXEC_MSG", "10:00:00", "RAW", "x", "END_MESSAGE"});
        QTest::newRow("unknown command") << Command("RAW", "REBOOT");
        QTest::newRow("8-bit text") << QByteArray("LINE_MSG\r\n10:00:00\r\nRAW\r\nx\r\nEND_MESSAGE\r\n");
        QTest::newRow("empty") << QByteArray();
    }
    void badDatagramsDropped()
    {
        QFETCH(QByteArray, bad);
        const auto all = Endpoints(1);
        Station b(QStringLiteral("COZINHA"), QStringLiteral("127.0.0.1"), all);
        b.m->Activate();
        Raw raw(QStringLiteral("127.0.0.9"));
        raw.send(Command("RAW", "ONLINE_NOTIFY"), b.at);
        QTRY_COMPARE(b.m->userList(), QStringList{"RAW"});
        raw.send(LineMsg("RAW", "primeira"), b.at);
        QTRY_COMPARE(b.lines->count(), 1);

        raw.send(bad, b.at);
        raw.send(LineMsg("RAW", "segunda"), b.at);
        QTRY_COMPARE(b.lines->count(), 2);
        QTest::qWait(50);
        QCOMPARE(b.lines->count(), 2);
        QCOMPARE(LastLine(*b.lines), (QStringList{"RAW", "segunda"}));
        QCOMPARE(b.memos->count(), 0);
        QCOMPARE(b.m->userList(), QStringList{"RAW"});
    }

    void presenceReplyAndUnannouncedSenders()
    {
        const auto all = Endpoints(1);
        Station b(QStringLiteral("COZINHA"), QStringLiteral("127.0.0.1"), all);
        b.m->Activate();
        Raw raw(QStringLiteral("127.0.0.7"));
        raw.send(Command("CAIXA1", "ONLINE_NOTIFY"), b.at);
        // The reply goes straight back to the address the notice came from.
        QTRY_VERIFY(raw.socket.hasPendingDatagrams());
        const QNetworkDatagram reply = raw.socket.receiveDatagram();
        const auto decoded = DecodeDatagram(reply.data());
        QVERIFY(decoded.has_value());
        QCOMPARE(decoded->kind, TDatagramKind::Command);
        QCOMPARE(decoded->text, QStringLiteral("ONLINE_RESPONSE"));
        QCOMPARE(decoded->sender, QStringLiteral("COZINHA"));
        QCOMPARE(reply.senderPort(), int(b.at.port));

        // A station that never announced itself, and one that uses a listed name from
        // another address, are not heard; neither can take a listed station offline.
        Raw ghost(QStringLiteral("127.0.0.8"));
        ghost.send(LineMsg("GHOST", "olá"), b.at);
        ghost.send(LineMsg("CAIXA1", "falso"), b.at);
        ghost.send(Lines({"MEMO_MSG", "10:00:00", "CAIXA1", "BEGIN_MEMO", "falso", "END_MESSAGE"}), b.at);
        ghost.send(Command("CAIXA1", "OFFLINE_NOTIFY"), b.at);
        ghost.send(LineMsg("COZINHA", "eu mesmo?"), b.at);
        raw.send(LineMsg("CAIXA1", "verdadeiro"), b.at);
        QTRY_COMPARE(b.lines->count(), 1);
        QTest::qWait(50);
        QCOMPARE(b.lines->count(), 1);
        QCOMPARE(LastLine(*b.lines), (QStringList{"CAIXA1", "verdadeiro"}));
        QCOMPARE(b.memos->count(), 0);
        QCOMPARE(b.m->userList(), QStringList{"CAIXA1"});

        // Its own goodbye is heard.
        raw.send(Command("CAIXA1", "OFFLINE_NOTIFY"), b.at);
        QTRY_COMPARE(b.m->userList(), QStringList());
    }

    // A listed station that is alive keeps its address: a notice in its name from another
    // address neither moves it nor removes it, and its own lines are still heard.
    void liveStationKeepsItsAddress()
    {
        const auto all = Endpoints(1);
        Station b(QStringLiteral("COZINHA"), QStringLiteral("127.0.0.1"), all);
        b.m->Activate();
        Raw real(QStringLiteral("127.0.0.7"));
        real.send(Command("CAIXA1", "ONLINE_NOTIFY"), b.at);
        QTRY_COMPARE(b.m->userList(), QStringList{"CAIXA1"});
        QTRY_VERIFY(real.socket.hasPendingDatagrams());
        real.socket.receiveDatagram();

        Raw ghost(QStringLiteral("127.0.0.8"));
        ghost.send(Command("CAIXA1", "ONLINE_NOTIFY"), b.at);
        ghost.send(Command("CAIXA1", "ONLINE_RESPONSE"), b.at);
        ghost.send(Command("CAIXA1", "OFFLINE_NOTIFY"), b.at);
        ghost.send(LineMsg("CAIXA1", "falso"), b.at);
        real.send(LineMsg("CAIXA1", "verdadeiro"), b.at);
        QTRY_COMPARE(b.lines->count(), 1);
        QTest::qWait(50);
        QCOMPARE(LastLine(*b.lines), (QStringList{"CAIXA1", "verdadeiro"}));
        QCOMPARE(b.m->userList(), QStringList{"CAIXA1"});
        QCOMPARE(b.m->stationAddress(QStringLiteral("CAIXA1")), std::optional(real.endpoint()));
        // The ghost got no presence reply.
        QVERIFY(!ghost.socket.hasPendingDatagrams());
    }

    // Stations that go silent leave the list (a flood of invented names cannot fill it
    // for good), and only then may the name come back from another address; stations
    // that live say so periodically and stay.
    void silentStationsAgeOut()
    {
        const auto all = Endpoints(3);
        auto tune = [](Station &s, int presenceMs, int silenceMs) {
            TMessengerNetwork net = s.m->network();
            net.presenceMs = presenceMs;
            net.silenceMs = silenceMs;
            s.m->setNetwork(net);
        };
        Station a(QStringLiteral("CAIXA1"), QStringLiteral("127.0.0.1"), all);
        Station b(QStringLiteral("COZINHA"), QStringLiteral("127.0.0.2"), all);
        tune(a, 100, 600);
        tune(b, 100, 600);
        a.m->SetInterval(50);
        b.m->SetInterval(50);
        a.m->Activate();
        b.m->Activate();
        QTRY_COMPARE(a.m->userList(), QStringList{"COZINHA"});

        Raw ghost(QStringLiteral("127.0.0.9"));
        ghost.send(Command("FANTASMA", "ONLINE_NOTIFY"), a.at);
        QTRY_COMPARE(a.m->userList(), (QStringList{"COZINHA", "FANTASMA"}));
        // Well past the silence limit: the ghost is gone, the live station is not.
        QTest::qWait(1500);
        QCOMPARE(a.m->userList(), QStringList{"COZINHA"});
        QCOMPARE(b.m->userList(), QStringList{"CAIXA1"});

        // A name that fell silent may announce itself from a new address.
        Raw moved(QStringLiteral("127.0.0.10"));
        moved.send(Command("FANTASMA", "ONLINE_NOTIFY"), a.at);
        QTRY_COMPARE(a.m->stationAddress(QStringLiteral("FANTASMA")), std::optional(moved.endpoint()));
    }

    void logBudget()
    {
        TLogBudget budget(3, 200);
        int suppressed = -1;
        QVERIFY(budget.allow(&suppressed));
        QCOMPARE(suppressed, 0);
        QVERIFY(budget.allow(&suppressed));
        QVERIFY(budget.allow(&suppressed));
        QVERIFY(!budget.allow(&suppressed));
        QVERIFY(!budget.allow(&suppressed));
        QCOMPARE(budget.takeSuppressed(), 0);   // the window has not ended yet
        QTest::qWait(250);
        QVERIFY(budget.allow(&suppressed));
        QCOMPARE(suppressed, 2);                // reported with the next line
        TLogBudget quiet(1, 100);
        QVERIFY(quiet.allow(&suppressed));
        QVERIFY(!quiet.allow(&suppressed));
        QTest::qWait(150);
        QCOMPARE(quiet.takeSuppressed(), 1);    // reported on its own once the flood stopped
        QCOMPARE(quiet.takeSuppressed(), 0);
    }

    void rateLimitPerAddress()
    {
        const auto all = Endpoints(2);
        // Five datagrams from one address, and no refill during the test.
        Station b(QStringLiteral("COZINHA"), QStringLiteral("127.0.0.1"), all, 5, 0);
        Station a(QStringLiteral("CAIXA1"), QStringLiteral("127.0.0.2"), all);
        b.m->Activate();
        a.m->Activate();  // its notice takes one of its five
        QTRY_COMPARE(b.m->userList(), QStringList{"CAIXA1"});
        for (int i = 0; i < 10; ++i)
            a.m->SendLine(QStringLiteral("COZINHA"), QString::number(i));
        QTRY_COMPARE(b.lines->count(), 4);
        QTest::qWait(100);
        QCOMPARE(b.lines->count(), 4);
        QCOMPARE(LastLine(*b.lines).at(1), QStringLiteral("3"));

        // Another address still gets through.
        Raw raw(QStringLiteral("127.0.0.6"));
        raw.send(Command("BAR", "ONLINE_NOTIFY"), b.at);
        raw.send(LineMsg("BAR", "ok"), b.at);
        QTRY_COMPARE(b.lines->count(), 5);
        QCOMPARE(LastLine(*b.lines), (QStringList{"BAR", "ok"}));
    }

    void errors()
    {
        const auto all = Endpoints(1);
        Station a(QStringLiteral("CAIXA1"), QStringLiteral("127.0.0.1"), all);
        a.m->DeActivate();
        QCOMPARE(a.errors->count(), 1);
        QCOMPARE(a.errors->constLast().at(0).toString(), kErrDeactivateInactive);

        a.m->Activate();
        a.m->Activate();
        QCOMPARE(a.errors->constLast().at(0).toString(), kErrActivateActive);
        QVERIFY(a.m->isActive());

        // A second messenger on the same address and port cannot open it.
        Station twin(QStringLiteral("CAIXA2"), QStringLiteral("127.0.0.1"), all);
        twin.m->Activate();
        QVERIFY(!twin.m->isActive());
        QCOMPARE(twin.errors->constLast().at(0).toString(), kErrCreateSlot);

        // A station not online, and a memo too large for one datagram: reported, not sent.
        const int before = a.errors->count();
        a.m->SendLine(QStringLiteral("NINGUEM"), QStringLiteral("x"));
        a.m->SendMemo(QStringLiteral("CAIXA1"), {QString(kMaxDatagramBytes, u'x')});
        a.m->Broadcast(QString(kMaxDatagramBytes, u'x'));
        QCOMPARE(a.errors->count(), before + 3);
        QCOMPARE(a.errors->constLast().at(0).toString(), kErrOpenRemote);
        // A datagram that could not be sent does not travel with the next one.
        a.m->Broadcast(QStringLiteral("depois"));
        QTRY_COMPARE(a.lines->count(), 1);
        QCOMPARE(LastLine(*a.lines), (QStringList{"CAIXA1", "depois"}));

        // The timer event every Interval milliseconds while active.
        QSignalSpy ticks(a.m.get(), &TMainMessenger::timer);
        a.m->SetInterval(5);
        QTRY_VERIFY(ticks.count() >= 3);
        a.m->DeActivate();
        const int stopped = ticks.count();
        QTest::qWait(30);
        QCOMPARE(ticks.count(), stopped);
    }

    void boxNameChangeReactivates()
    {
        const auto all = Endpoints(2);
        Station a(QStringLiteral("CAIXA1"), QStringLiteral("127.0.0.1"), all);
        Station b(QStringLiteral("COZINHA"), QStringLiteral("127.0.0.2"), all);
        a.m->Activate();
        b.m->Activate();
        QTRY_COMPARE(a.m->userList(), QStringList{"COZINHA"});
        QSignalSpy commands(a.m.get(), &TMainMessenger::newCommand);
        b.m->SetBoxName(QStringLiteral("CPBV"));
        QCOMPARE(b.m->boxName(), QStringLiteral("CPBV"));
        QVERIFY(b.m->isActive());
        QTRY_COMPARE(commands.count(), 2);
        QCOMPARE(commands.at(0).at(2).toString(), QStringLiteral("OFFLINE_NOTIFY"));
        QCOMPARE(commands.at(1).at(2).toString(), QStringLiteral("ONLINE_NOTIFY"));
        QTRY_COMPARE(a.m->userList(), QStringList{"COZINHA"});
    }

    void settings_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QString>("badKey");
        QTest::newRow("no section") << "[AppInfo]\nNetFileDir=x\n" << int(kDefaultMessengerPort) << "0.0.0.0"
                                    << QStringList() << "";
        QTest::newRow("all keys") << "[Messenger]\nPort=5020\nAddress=127.0.0.2\nBroadcast=127.0.0.3, 127.0.0.4:6000\n"
                                  << 5020 << "127.0.0.2" << QStringList{"127.0.0.3:5020", "127.0.0.4:6000"} << "";
        QTest::newRow("default port, broadcast without port")
            << "[Messenger]\nBroadcast=127.0.0.3, 127.0.0.4:6000\n" << int(kDefaultMessengerPort) << "0.0.0.0"
            << QStringList{"127.0.0.3:47201", "127.0.0.3:47202", "127.0.0.4:6000"} << "";
        QTest::newRow("port zero") << "[Messenger]\nPort=0\n" << 0 << "" << QStringList() << "Port";
        QTest::newRow("port too big") << "[Messenger]\nPort=70000\n" << 0 << "" << QStringList() << "Port";
        QTest::newRow("port text") << "[Messenger]\nPort=cpbv\n" << 0 << "" << QStringList() << "Port";
        QTest::newRow("host name") << "[Messenger]\nAddress=caixa1\n" << 0 << "" << QStringList() << "Address";
        QTest::newRow("broadcast port zero") << "[Messenger]\nBroadcast=10.0.0.255:0\n" << 0 << "" << QStringList() << "Broadcast";
        QTest::newRow("broadcast name") << "[Messenger]\nBroadcast=todos\n" << 0 << "" << QStringList() << "Broadcast";
    }
    void settings()
    {
        QFETCH(QString, ini);
        QFETCH(int, port);
        QFETCH(QString, address);
        QFETCH(QStringList, targets);
        QFETCH(QString, badKey);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("System.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini.toUtf8());
        f.close();
        if (!badKey.isEmpty()) {
            try {
                ReadMessengerNetwork(path);
                QFAIL("no error");
            } catch (const EBrenvo &e) {
                QVERIFY2(e.message().startsWith(QStringLiteral("Desculpe, ")), qPrintable(e.message()));
                QVERIFY2(e.message().contains(QStringLiteral("[Messenger] ") + badKey), qPrintable(e.message()));
            }
            return;
        }
        const TMessengerNetwork net = ReadMessengerNetwork(path);
        QCOMPARE(int(net.port), port);
        QCOMPARE(net.bindAddress.toString(), address);
        QStringList got;
        for (const auto &t : net.broadcastTargets)
            got << t.toString();
        QCOMPARE(got, targets);
    }

    // A port of its own choosing is the only one tried; without one a second program of
    // the computer takes the next port.
    void alternatePort()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("System.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Messenger]\nAddress=127.0.0.1\n");
        f.close();
        QCOMPARE(ReadMessengerNetwork(path).alternatePorts, QList<quint16>{kSecondMessengerPort});
        QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("Messenger/Port"), 5020);
        QVERIFY(ReadMessengerNetwork(path).alternatePorts.isEmpty());

        // Port held: the alternate is taken; both held: nothing opens, and it says why.
        const quint16 base = FreePortPair();
        QVERIFY(base);
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::LocalHost, base, QAbstractSocket::DontShareAddress));
        TMessenger m(QStringLiteral("CAIXA"));
        TMessengerNetwork net;
        net.bindAddress = QHostAddress::LocalHost;
        net.port = base;
        net.alternatePorts = {quint16(base + 1)};
        net.broadcastTargets = {{QHostAddress::LocalHost, base}};
        m.setNetwork(net);
        m.Activate();
        QVERIFY(m.isActive());
        QCOMPARE(m.localEndpoint().port, quint16(base + 1));

        QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("Messenger/Port"), base + 1);
        QString problem;
        QVERIFY(!StartStationMessenger(path, &problem));
        QVERIFY2(problem.contains(QStringLiteral("porta UDP %1").arg(base + 1)), qPrintable(problem));
        QVERIFY2(problem.contains(QStringLiteral("[Messenger] Port")), qPrintable(problem));
    }

    // The desktop program and the service of one computer under one name, on two ports of
    // its address: one station for the others, whose texts reach both programs; the two
    // neither list nor refuse each other; it leaves the list when its last program goes.
    void twoProgramsOfOneComputer()
    {
        const quint16 base = FreePortPair();
        QVERIFY(base);
        const QHostAddress local = QHostAddress::LocalHost, other(QStringLiteral("127.0.0.2"));
        const quint16 otherPort = FreePort(other);
        const QList<TMessengerEndpoint> all{{local, base}, {local, quint16(base + 1)}, {other, otherPort}};
        auto program = [&] {
            auto m = std::make_unique<TMessenger>(QStringLiteral("CAIXA"), QStringLiteral("user"));
            TMessengerNetwork net;
            net.bindAddress = local;
            net.port = base;
            net.alternatePorts = {quint16(base + 1)};
            net.broadcastTargets = all;
            m->setNetwork(net);
            return m;
        };
        std::unique_ptr<TMessenger> desktop = program(), service = program();
        QSignalSpy desktopLines(desktop.get(), &TMainMessenger::newLine), serviceLines(service.get(), &TMainMessenger::newLine);
        Station cozinha(QStringLiteral("COZINHA"), QStringLiteral("127.0.0.2"), all);
        cozinha.m->Activate();
        desktop->Activate();
        service->Activate();
        QVERIFY(desktop->isActive() && service->isActive());
        QCOMPARE(desktop->localEndpoint().port, base);
        QCOMPARE(service->localEndpoint().port, quint16(base + 1));

        QTRY_COMPARE(cozinha.m->stationEndpoints(QStringLiteral("CAIXA")).size(), 2);
        QCOMPARE(cozinha.m->userList(), QStringList{"CAIXA"});
        QTRY_COMPARE(desktop->userList(), QStringList{"COZINHA"});
        QTRY_COMPARE(service->userList(), QStringList{"COZINHA"});

        cozinha.m->SendLine(QStringLiteral("CAIXA"), QStringLiteral("mesa 4 pronta"));
        QTRY_COMPARE(desktopLines.count(), 1);
        QTRY_COMPARE(serviceLines.count(), 1);
        // Each program's own lines are heard by the others as the station's.
        service->SendLine(QStringLiteral("COZINHA"), QStringLiteral("do serviço"));
        desktop->SendLine(QStringLiteral("COZINHA"), QStringLiteral("da mesa"));
        QTRY_COMPARE(cozinha.lines->count(), 2);

        // The service goes: the station stays, with its desktop program.
        service.reset();
        QTRY_COMPARE(cozinha.m->stationEndpoints(QStringLiteral("CAIXA")).size(), 1);
        QCOMPARE(cozinha.m->userList(), QStringList{"CAIXA"});
        QCOMPARE(cozinha.m->stationAddress(QStringLiteral("CAIXA")), std::optional(TMessengerEndpoint{local, base}));
        cozinha.m->SendLine(QStringLiteral("CAIXA"), QStringLiteral("só a mesa"));
        QTRY_COMPARE(desktopLines.count(), 2);
        desktop.reset();
        QTRY_COMPARE(cozinha.m->userList(), QStringList());
        QCOMPARE(cozinha.errors->count(), 0);
    }

    void defaultTargetsAreBroadcastAddresses()
    {
        const auto targets = DefaultBroadcastTargets(5020);
        QVERIFY(!targets.isEmpty());
        for (const auto &t : targets) {
            QCOMPARE(t.port, quint16(5020));
            QVERIFY(!t.address.isLoopback());
            QCOMPARE(t.address.protocol(), QAbstractSocket::IPv4Protocol);
        }
    }
};

QTEST_GUILESS_MAIN(TstMessenger)
#include "tst_messenger.moc"
