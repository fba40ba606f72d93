// The 529-byte system message record: exact layout, round trips and refusals.
#include "core/util/errors.h"
#include "core/util/mymessage.h"

#include <QtTest>

namespace {
// One character outside the basic plane, so it takes two UTF-16 units. The rows below use it to
// test the 255-unit text limit at its edge.
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");

// iSystem keeps its default, which the layout test shows packed as 1; pack refuses 2.
TMyMessage Make(qint32 number, quint32 param, const QString &text, quint32 data = 0, bool cont = true)
{
    TMyMessage m;
    m.iMessage = number;
    m.iParam = param;
    m.sParam = text;
    m.pData = data;
    m.iContinue = cont;
    return m;
}

// A valid packed record whose text units are set by the caller.
QByteArray Packed(const QList<quint16> &units)
{
    // Starts from a valid record with empty text, so every unit not set here stays zero. Text
    // units sit from offset 12, two bytes each, low byte first.
    QByteArray b = Make(kMsgNovaMensagem, 1, QString()).pack();
    for (int i = 0; i < units.size(); ++i) {
        b[12 + 2 * i] = char(units[i] & 0xFF);
        b[13 + 2 * i] = char(units[i] >> 8);
    }
    return b;
}
} // namespace

Q_DECLARE_METATYPE(TMyMessage)

class TstMyMessage : public QObject {
    Q_OBJECT
private slots:
    void layout()
    {
        // "Aç" plus the pair fill four text units; every other byte of the text area must stay
        // zero.
        const TMyMessage m = Make(-2, 0x01020304, QStringLiteral("Aç") + kEmoji, 0xA1B2C3D4, true);
        const QByteArray b = m.pack();
        // Fields sit at offsets 0, 4 (iSystem), 8, 12 to 523 (256 text units), 524 and 528 (the
        // continue flag).
        QByteArray expected(529, '\0');
        expected.replace(0, 4, QByteArray("\xFE\xFF\xFF\xFF", 4));
        expected.replace(4, 4, QByteArray("\x01\x00\x00\x00", 4));
        expected.replace(8, 4, QByteArray("\x04\x03\x02\x01", 4));
        expected.replace(12, 8, QByteArray("\x41\x00\xE7\x00\x3D\xD8\x00\xDE", 8));
        expected.replace(524, 4, QByteArray("\xD4\xC3\xB2\xA1", 4));
        expected[528] = 1;
        QCOMPARE(b.size(), 529);
        // Comparing hex strings shows the byte that differs when the test fails.
        QCOMPARE(b.toHex(' '), expected.toHex(' '));
        // A false continue flag packs as zero.
        QCOMPARE(Make(1, 0, QString(), 0, false).pack().at(528), '\0');
    }

    void roundTrip_data()
    {
        QTest::addColumn<TMyMessage>("m");
        QTest::newRow("new message") << Make(kMsgNovaMensagem, 17, QStringLiteral("ADMIN"));
        QTest::newRow("cache, empty text") << Make(kMsgCacheInvalida, 110, QString());
        QTest::newRow("cash register") << Make(kMsgCaixa, 4294967295u, QStringLiteral("SRV\\Brenvo"), 0xFFFFFFFF, false);
        // The most negative 32-bit number is written as -2147483647 - 1, because the literal
        // 2147483648 does not fit in an int.
        QTest::newRow("negative number") << Make(-2147483647 - 1, 0, QStringLiteral("x"));
        // 255 characters of one unit each reach the limit exactly, leaving the 256th unit for the
        // terminating zero.
        QTest::newRow("255 accented") << Make(50, 1, QString(255, QChar(0x00E7)));
        // 253 units plus the two-unit pair also total 255.
        QTest::newRow("255 ending in a pair") << Make(50, 1, QString(253, u'a') + kEmoji);
    }
    void roundTrip()
    {
        QFETCH(TMyMessage, m);
        QString error;
        const std::optional<TMyMessage> back = TMyMessage::unpack(m.pack(), &error);
        QVERIFY2(back.has_value(), qPrintable(error));
        QVERIFY(*back == m);
    }

    void packRefuses_data()
    {
        QTest::addColumn<TMyMessage>("m");
        // 256 units leave no room for the terminating zero.
        QTest::newRow("256 characters") << Make(50, 1, QString(256, u'a'));
        // 254 units plus a pair make 256, which is also refused.
        QTest::newRow("pair past 255") << Make(50, 1, QString(254, u'a') + kEmoji);
        // A zero unit inside the text would end it early on unpack.
        QTest::newRow("zero character") << Make(50, 1, QStringLiteral("ab") + QChar(0) + "c");
        QTest::newRow("unpaired high surrogate") << Make(50, 1, QStringLiteral("ab") + QChar(0xD83D));
        QTest::newRow("unpaired low surrogate") << Make(50, 1, QString(QChar(0xDE00)) + "ab");
        TMyMessage other = Make(50, 1, QStringLiteral("x"));
        other.iSystem = 2;
        QTest::newRow("iSystem 2") << other;
    }
    void packRefuses()
    {
        QFETCH(TMyMessage, m);
        QVERIFY_THROWS_EXCEPTION(EBrenvo, m.pack());
    }

    void unpackRefuses_data()
    {
        QTest::addColumn<QByteArray>("data");
        const QByteArray good = Make(50, 1, QStringLiteral("ADMIN")).pack();
        QTest::newRow("empty") << QByteArray();
        // Only exactly 529 bytes are accepted.
        QTest::newRow("528 bytes") << good.left(528);
        QTest::newRow("530 bytes") << good + '\0';
        QByteArray system0 = good;
        // Clearing offset 4 makes iSystem read as 0, and setting offset 5 makes it read as 257;
        // both are refused.
        system0[4] = 0;
        QTest::newRow("iSystem 0") << system0;
        QByteArray system257 = good;
        system257[5] = 1;
        QTest::newRow("iSystem 257") << system257;
        // 256 non-zero units fill the text area, leaving no terminating zero.
        QTest::newRow("no terminating zero") << Packed(QList<quint16>(256, 'a'));
        // The units before the zero must form valid UTF-16, so a high surrogate needs a low one
        // right after it.
        QTest::newRow("lone high surrogate at end") << Packed({'a', 0xD83D, 0});
        QTest::newRow("lone low surrogate") << Packed({0xDE00, 'a', 0});
        QTest::newRow("two high surrogates") << Packed({0xD83D, 0xD83D, 0xDE00, 0});
    }
    void unpackRefuses()
    {
        QFETCH(QByteArray, data);
        QString error;
        QVERIFY(!TMyMessage::unpack(data, &error).has_value());
        QVERIFY(error.startsWith(QStringLiteral("Mensagem do sistema recusada: ")));
        // The error pointer may be left out.
        QVERIFY(!TMyMessage::unpack(data).has_value()); // no error slot: still refused
    }

    // What follows the terminating zero is not part of the text; any non-zero flag is true.
    void unpackLenient()
    {
        // Units after the first zero are ignored, so the text is "ok".
        QByteArray b = Packed({'o', 'k', 0, 'x', 'y'});
        b[528] = 7;
        const std::optional<TMyMessage> m = TMyMessage::unpack(b);
        QVERIFY(m.has_value());
        QCOMPARE(m->sParam, QStringLiteral("ok"));
        QVERIFY(m->iContinue);
    }
};

QTEST_GUILESS_MAIN(TstMyMessage)
#include "tst_mymessage.moc"
