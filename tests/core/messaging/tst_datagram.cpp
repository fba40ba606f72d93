// The station datagram: its exact bytes, round trips, and the strict refusals.
#include "core/messaging/datagram.h"

#include <QtEndian>
#include <QtTest>

namespace {

// Encodes each QChar as two little-endian bytes with no byte-order mark. For example, "A" gives 41
// 00. A character stored as a surrogate pair becomes two units.
QByteArray Utf16(const QString &text)
{
    QByteArray out(text.size() * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), out.data() + 2 * i);
    return out;
}

// Every line, the last included, ends in CR LF. This is the exact shape the decoder requires; the
// "no final CR LF" row drops the last terminator.
QByteArray Lines(const QStringList &lines) { return Utf16(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")); }

// A fixed time and sender let the expected line lists hard-code "14:03:05" and "CAIXA1".
TDatagram Make(TDatagramKind kind, const QString &text, const QStringList &lines = {})
{
    TDatagram d;
    d.kind = kind;
    d.time = QStringLiteral("14:03:05");
    d.sender = QStringLiteral("CAIXA1");
    d.text = text;
    d.lines = lines;
    return d;
}

const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");

} // namespace

// Needed so TDatagram can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(TDatagram)

class TstDatagram : public QObject {
    Q_OBJECT
private slots:
    void bytesOfEachKind_data()
    {
        QTest::addColumn<TDatagram>("d");
        QTest::addColumn<QStringList>("lines");
        // Each frame is the kind word, the time, the sender, the body, then END_MESSAGE.
        QTest::newRow("line") << Make(TDatagramKind::Line, QStringLiteral("Conexões"))
                              << QStringList{"LINE_MSG", "14:03:05", "CAIXA1", "Conexões", "END_MESSAGE"};
        // Memo lines follow BEGIN_MEMO one per line, empty lines kept: 3 header lines + BEGIN_MEMO
        // + 3 lines + END_MESSAGE = 8.
        QTest::newRow("memo of three lines: eight lines")
            << Make(TDatagramKind::Memo, QString(), {"um", "", "três"})
            << QStringList{"MEMO_MSG", "14:03:05", "CAIXA1", "BEGIN_MEMO", "um", "", "três", "END_MESSAGE"};
        QTest::newRow("empty memo") << Make(TDatagramKind::Memo, QString())
                                    << QStringList{"MEMO_MSG", "14:03:05", "CAIXA1", "BEGIN_MEMO", "END_MESSAGE"};
        QTest::newRow("command") << Make(TDatagramKind::Command, QStringLiteral("ONLINE_NOTIFY"))
                                 << QStringList{"COMMAND_MSG", "14:03:05", "CAIXA1", "ONLINE_NOTIFY", "END_MESSAGE"};
        // Both CR LF and a lone LF in the text become line ends, so the body goes out as the three
        // lines a, b, c.
        QTest::newRow("text with line breaks travels whole")
            << Make(TDatagramKind::Line, QStringLiteral("a\r\nb\nc"))
            << QStringList{"LINE_MSG", "14:03:05", "CAIXA1", "a", "b", "c", "END_MESSAGE"};
        // A lone CR inside a memo line also splits it.
        QTest::newRow("memo line with a break becomes two")
            << Make(TDatagramKind::Memo, QString(), {"a\rb"})
            << QStringList{"MEMO_MSG", "14:03:05", "CAIXA1", "BEGIN_MEMO", "a", "b", "END_MESSAGE"};
    }
    void bytesOfEachKind()
    {
        QFETCH(TDatagram, d);
        QFETCH(QStringList, lines);
        QString error;
        const QByteArray bytes = EncodeDatagram(d, &error);
        QVERIFY2(!bytes.isEmpty(), qPrintable(error));
        // Comparing the hex with separators makes a failure show the first differing byte.
        QCOMPARE(bytes.toHex(' '), Lines(lines).toHex(' '));
    }

    void roundTrip_data()
    {
        QTest::addColumn<TDatagram>("d");
        QTest::newRow("accents and a pair") << Make(TDatagramKind::Line, QStringLiteral("Preço ç ") + kEmoji);
        QTest::newRow("tab kept") << Make(TDatagramKind::Line, QStringLiteral("a\tb"));
        QTest::newRow("empty line") << Make(TDatagramKind::Line, QString());
        QTest::newRow("memo with END_MESSAGE inside")
            << Make(TDatagramKind::Memo, QString(), {"x", "END_MESSAGE", "BEGIN_MEMO", ""});
        QTest::newRow("each command") << Make(TDatagramKind::Command, QStringLiteral("OFFLINE_NOTIFY"));
        QTest::newRow("response") << Make(TDatagramKind::Command, QStringLiteral("ONLINE_RESPONSE"));
        // 8000 characters make 16000 bytes of body, which must still encode and decode.
        TDatagram big = Make(TDatagramKind::Memo, QString(), {QString(8000, u'x')});
        QTest::newRow("near the limit") << big;
    }
    void roundTrip()
    {
        QFETCH(TDatagram, d);
        QString error;
        const std::optional<TDatagram> back = DecodeDatagram(EncodeDatagram(d, &error), &error);
        QVERIFY2(back.has_value(), qPrintable(error));
        // The decoded datagram must equal the original in full, by TDatagram's operator==.
        QVERIFY(*back == d);
    }

    // This is not a round trip. The Line's text is encoded as two lines, and decoding puts the
    // first in text and the rest in lines.
    void lineTakesOnlyItsFirstLine()
    {
        const auto back = DecodeDatagram(EncodeDatagram(Make(TDatagramKind::Line, QStringLiteral("primeira\r\nsegunda"))));
        QVERIFY(back.has_value());
        QCOMPARE(back->text, QStringLiteral("primeira"));
        QCOMPARE(back->lines, QStringList{QStringLiteral("segunda")});
    }

    void decodeRefuses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QStringList good{"LINE_MSG", "14:03:05", "CAIXA1", "texto", "END_MESSAGE"};
        QTest::newRow("empty") << QByteArray();
        // One extra byte leaves an incomplete UTF-16 unit.
        QTest::newRow("odd length") << Lines(good) + QByteArray(1, 'x');
        // kMaxDatagramBytes / 2 characters take kMaxDatagramBytes bytes by themselves; with the
        // header lines added, the frame is over the limit.
        QTest::newRow("oversize") << Lines({"LINE_MSG", "t", "A", QString(kMaxDatagramBytes / 2, u'x'), "END_MESSAGE"});
        QTest::newRow("three lines") << Lines({"LINE_MSG", "14:03:05", "CAIXA1"});
        QTest::newRow("four lines") << Lines({"LINE_MSG", "14:03:05", "CAIXA1", "texto"});
        QTest::newRow("no END_MESSAGE") << Lines({"LINE_MSG", "14:03:05", "CAIXA1", "texto", "FIM"});
        QTest::newRow("no final CR LF") << Utf16(good.join("\r\n"));
        // Lone LF and lone CR are refused on decode, even though the encoder accepts them in text
        // and splits them into lines.
        QTest::newRow("lone LF") << Utf16(QStringLiteral("LINE_MSG\r\n14:03:05\r\nCAIXA1\r\na\nb\r\nEND_MESSAGE\r\n"));
        QTest::newRow("lone CR") << Utf16(QStringLiteral("LINE_MSG\r\n14:03:05\r\nCAIXA1\r\na\rb\r\nEND_MESSAGE\r\n"));
        QTest::newRow("unknown kind") << Lines({"SHELL_MSG", "14:03:05", "CAIXA1", "rm", "END_MESSAGE"});
        // Kind words must match in case exactly.
        QTest::newRow("kind in other case") << Lines({"line_msg", "14:03:05", "CAIXA1", "x", "END_MESSAGE"});
        // A byte-order mark before the first line is refused, not skipped.
        QTest::newRow("byte-order mark") << Utf16(QChar(0xFEFF) + good.join("\r\n") + "\r\n");
        QTest::newRow("unknown command") << Lines({"COMMAND_MSG", "14:03:05", "CAIXA1", "SHUTDOWN", "END_MESSAGE"});
        QTest::newRow("command with more lines")
            << Lines({"COMMAND_MSG", "14:03:05", "CAIXA1", "ONLINE_NOTIFY", "x", "END_MESSAGE"});
        QTest::newRow("memo without BEGIN_MEMO") << Lines({"MEMO_MSG", "14:03:05", "CAIXA1", "a", "END_MESSAGE"});
        QTest::newRow("empty sender") << Lines({"LINE_MSG", "14:03:05", "", "x", "END_MESSAGE"});
        QTest::newRow("sender *") << Lines({"LINE_MSG", "14:03:05", "*", "x", "END_MESSAGE"});
        // A sender of 256 characters is refused; the shorter "CAIXA1" passes.
        QTest::newRow("long sender") << Lines({"LINE_MSG", "14:03:05", QString(256, u'A'), "x", "END_MESSAGE"});
        QTest::newRow("empty time") << Lines({"LINE_MSG", "", "CAIXA1", "x", "END_MESSAGE"});
        QTest::newRow("zero character") << Lines({"LINE_MSG", "14:03:05", "CAIXA1", QStringLiteral("a") + QChar(0) + "b", "END_MESSAGE"});
        QTest::newRow("escape character") << Lines({"LINE_MSG", "14:03:05", "CAIXA1", QStringLiteral("\x1b[2J"), "END_MESSAGE"});
        QTest::newRow("unpaired surrogate") << Lines({"LINE_MSG", "14:03:05", "CAIXA1", QString(QChar(0xD83D)) + "a", "END_MESSAGE"});
    }
    void decodeRefuses()
    {
        QFETCH(QByteArray, bytes);
        QString error;
        // A refusal is both an empty optional and a non-empty error text.
        QVERIFY(!DecodeDatagram(bytes, &error).has_value());
        QVERIFY(!error.isEmpty());
    }

    void encodeRefuses_data()
    {
        QTest::addColumn<TDatagram>("d");
        // This uses the same oversize body as the decode row, refused already when encoding.
        QTest::newRow("oversize memo") << Make(TDatagramKind::Memo, QString(), {QString(kMaxDatagramBytes / 2, u'x')});
        QTest::newRow("unknown command") << Make(TDatagramKind::Command, QStringLiteral("RUN"));
        // A BEL control character is refused, while the tab in roundTrip passes.
        QTest::newRow("control character") << Make(TDatagramKind::Line, QStringLiteral("a\x07"));
        QTest::newRow("unpaired surrogate") << Make(TDatagramKind::Memo, QString(), {QString(QChar(0xDC00))});
        TDatagram noSender = Make(TDatagramKind::Line, QStringLiteral("x"));
        // Make always fills the sender, so it is cleared afterwards.
        noSender.sender.clear();
        QTest::newRow("no sender") << noSender;
    }
    void encodeRefuses()
    {
        QFETCH(TDatagram, d);
        QString error;
        // An empty byte array is how the encoder signals refusal.
        QVERIFY(EncodeDatagram(d, &error).isEmpty());
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstDatagram)
#include "tst_datagram.moc"
