// Accent removal, the typing rule, the two 8-bit code pages and cutting to a length.
#include "core/util/text.h"

#include <QtTest>

namespace {
// Each test that uses this constant treats the surrogate pair as one unit: accent removal keeps it
// whole, the typing rule turns it into one blank, encoding turns it into one "?", and CutText
// either keeps both halves or drops both.
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
// Mixes accented small and capital letters, a ü, guillemets and punctuation. Every character
// survives both code pages, so the round-trip tests and the "both off" typing row can expect this
// text back unchanged.
const QString kPortuguese = QStringLiteral("Ação à vista: pão, feijão, maçã, Conexões, ÔNIBUS, ÉGUA, "
                                           "pinguim/pingüim, «Açúcar» e Índio; Ü, ÂÊÎ, ó, ú, í, ê");
} // namespace

class TstText : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs an input with the text RemoveAccents must return. Together the rows cover
    // every Latin-1 letter and the characters that must stay as they are.
    void removeAccents_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("portuguese") << kPortuguese
                                    << "Acao a vista: pao, feijao, maca, Conexoes, ONIBUS, EGUA, "
                                       "pinguim/pinguim, «Acucar» e Indio; U, AEI, o, u, i, e";
        // Not every capital loses only a mark: Æ becomes A and Ø becomes O. Ð, ×, Þ and ß have no
        // plain letter, so they stay.
        QTest::newRow("all latin-1 capitals") << "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞß"
                                              << "AAAAAAACEEEEIIIIÐNOOOOO×OUUUUYÞß";
        QTest::newRow("all latin-1 small") << "àáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ"
                                           << "aaaaaaaceeeeiiiiðnooooo÷ouuuuyþy";
        // Ordinal indicators, currency, the degree sign and control characters carry no accent and
        // pass through untouched.
        QTest::newRow("others kept") << "ª º € ° 12,50 R$ \r\n\t" << "ª º € ° 12,50 R$ \r\n\t";
        // Letters outside Latin-1 lose their marks too, so the function is not limited to one
        // 8-bit range.
        QTest::newRow("beyond latin-1") << "ő Č ẽ" << "o C e";
        // Here the tilde and the acute accent are separate combining characters after the base
        // letter, and they are dropped. "o" plus a combining tilde gives "o", matching the
        // precomposed case.
        QTest::newRow("decomposed accents") << QString::fromUtf8("Conexo\xCC\x83" "es e\xCC\x81") << "Conexoes e";
        QTest::newRow("surrogate pair kept") << "a" + kEmoji + "b" << "a" + kEmoji + "b";
    }
    void removeAccents()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(RemoveAccents(in), out);
    }

    // The key must match across case and accents, yet stay distinct for different words. "pão" and
    // "pau" differ by more than a mark, so their keys must not collide.
    void searchKey()
    {
        QCOMPARE(SearchKey(QStringLiteral("Conexão")), SearchKey(QStringLiteral("CONEXAO")));
        QCOMPARE(SearchKey(QStringLiteral("ÁGUA de Coco")), SearchKey(QStringLiteral("agua DE coco")));
        QVERIFY(SearchKey(QStringLiteral("pão")) != SearchKey(QStringLiteral("pau")));
    }

    // The typing rule takes two independent flags, upper and noAccents. With both off the text is
    // unchanged. With noAccents on, a character that has no plain ASCII form becomes a blank
    // rather than being kept.
    void typingRule_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<bool>("noAccents");
        QTest::addColumn<QString>("out");
        QTest::newRow("both off") << kPortuguese << false << false << kPortuguese;
        QTest::newRow("ç no accents") << "ç" << false << true << "c";
        QTest::newRow("ç both") << "ç" << true << true << "C";
        QTest::newRow("ç upper") << "ç" << true << false << "Ç";
        // ß has no unaccented ASCII letter, so under noAccents it becomes a single blank. Under
        // upper alone it stays ß, because it has no one-character capital.
        QTest::newRow("ß no accents") << "ß" << false << true << " ";
        QTest::newRow("ß both") << "ß" << true << true << " ";
        QTest::newRow("ß upper stays") << "ß" << true << false << "ß";
        QTest::newRow("upper only") << "ação à vista, ôNIBUS 12x" << true << false << "AÇÃO À VISTA, ÔNIBUS 12X";
        // µ likewise has no capital applied here, while ÿ below does become Ÿ, even though Ÿ lies
        // outside Latin-1.
        QTest::newRow("upper leaves µ") << "µ" << true << false << "µ";
        QTest::newRow("upper ÿ") << "ÿ" << true << false << "Ÿ";
        // With both flags on, º becomes a blank, ° becomes "o" and the guillemets become "<" and
        // ">". Each input character yields exactly one output character.
        QTest::newRow("portuguese both")
            << "Ação à vista; 10º andar, «Pão» 15°" << true << true << "ACAO A VISTA; 10  ANDAR, <PAO> 15o";
        // Without upper, ª becomes "a" and Ñ, ñ, Ý, ý lose their marks but keep their case.
        QTest::newRow("portuguese no accents")
            << "Ação à vista; ª «Pão» ÑñÝý" << false << true << "Acao a vista; a <Pao> NnYy";
        // The input is seven characters (€ “ x ” Œ, the pair, ő) and the output is seven. The pair
        // counts as one blank, and ő becomes a blank here instead of the "o" that RemoveAccents
        // gives.
        QTest::newRow("other 8-bit and beyond become blanks")
            << "€“x”Œ" + kEmoji + "ő" << false << true << "  x    ";
        QTest::newRow("control characters kept") << "a\r\nb\tc" << true << true << "A\r\nB\tC";
        QTest::newRow("printable ASCII kept") << "!\"#$%&'()*+,-./09:;<=>?@[\\]^_`{|}~" << true << true
                                              << "!\"#$%&'()*+,-./09:;<=>?@[\\]^_`{|}~";
    }
    void typingRule()
    {
        QFETCH(QString, in);
        QFETCH(bool, upper);
        QFETCH(bool, noAccents);
        QFETCH(QString, out);
        QCOMPARE(TypingRuleText(in, upper, noAccents), out);
    }

    // The letters and bytes correspond position by position, one byte per character. Each row is
    // checked in both directions.
    void codePage850_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("small") << "áâãàçéêíóôõúü"
                               << QByteArray("\xA0\x83\xC6\x85\x87\x82\x88\xA1\xA2\x93\xE4\xA3\x81");
        QTest::newRow("capitals") << "ÁÂÃÀÇÉÊÍÓÔÕÚÜ"
                                  << QByteArray("\xB5\xB6\xC7\xB7\x80\x90\xD2\xD6\xE0\xE2\xE5\xE9\x9A");
        QTest::newRow("signs") << "«»ªº°ñÑ" << QByteArray("\xAE\xAF\xA6\xA7\xF8\xA4\xA5");
        QTest::newRow("box drawing") << "─│═█" << QByteArray("\xC4\xB3\xCD\xDB");
        QTest::newRow("ascii") << "Mesa 12 - R$ 1,50\r\n" << QByteArray("Mesa 12 - R$ 1,50\r\n");
    }
    void codePage850()
    {
        QFETCH(QString, letters);
        QFETCH(QByteArray, bytes);
        QCOMPARE(ToCodePage850(letters), bytes);
        QCOMPARE(FromCodePage850(bytes), letters);
    }

    // Each row is checked both ways, so the mapping must be one-to-one on these characters.
    void windows1252_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("portuguese") << "ãçõÃÇÕéÉ" << QByteArray("\xE3\xE7\xF5\xC3\xC7\xD5\xE9\xC9");
        QTest::newRow("block 80-9F") << "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ"
                                     << QByteArray("\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E"
                                                   "\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F");
        // The bytes this code page leaves undefined decode to the control character of the same
        // number and encode back to that byte, so no byte is lost.
        QTest::newRow("undefined bytes") << QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D")
                                         << QByteArray("\x81\x8D\x8F\x90\x9D");
        // In this range the byte value equals the character's code point.
        QTest::newRow("latin-1 range") << "\u00A0¡ª«°ºÿ" << QByteArray("\xA0\xA1\xAA\xAB\xB0\xBA\xFF");
    }
    void windows1252()
    {
        QFETCH(QString, letters);
        QFETCH(QByteArray, bytes);
        QCOMPARE(ToWindows1252(letters), bytes);
        QCOMPARE(FromWindows1252(bytes), letters);
    }

    // Every byte decodes to its own character and encodes back to itself.
    void everyByteRoundTrips()
    {
        // Builds every byte value 0–255 once, in order.
        QByteArray all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        QCOMPARE(ToCodePage850(FromCodePage850(all)), all);
        QCOMPARE(ToWindows1252(FromWindows1252(all)), all);
        // Decoding gives exactly one character per byte, never merging or dropping any.
        QCOMPARE(FromCodePage850(all).size(), 256);
    }

    void portugueseRoundTrips()
    {
        QCOMPARE(FromCodePage850(ToCodePage850(kPortuguese)), kPortuguese);
        QCOMPARE(FromWindows1252(ToWindows1252(kPortuguese)), kPortuguese);
        // Equal sizes prove every character of the sample encodes to a single byte.
        QCOMPARE(ToCodePage850(kPortuguese).size(), kPortuguese.size());
    }

    void unmappable()
    {
        // € is missing from code page 850 but present in Windows-1252, as AnsiText below shows by
        // keeping it.
        QCOMPARE(ToCodePage850(QStringLiteral("1€ ő")), QByteArray("1? ?"));
        QCOMPARE(ToWindows1252(QStringLiteral("ő ω")), QByteArray("? ?"));
        // A surrogate pair is one character, one "?"; so is an unpaired surrogate.
        QCOMPARE(ToCodePage850("a" + kEmoji + "b"), QByteArray("a?b"));
        QCOMPARE(ToWindows1252("a" + kEmoji + "b"), QByteArray("a?b"));
        // Each lone surrogate, high or low, becomes its own "?". The "x" between them is kept.
        QCOMPARE(ToWindows1252(QString(QChar(0xD83D)) + "x" + QChar(0xDE00)), QByteArray("?x?"));
        // AnsiText keeps what Windows-1252 can hold (ç, ã, €) and replaces the rest with "?", one
        // for the whole surrogate pair.
        QCOMPARE(AnsiText(QStringLiteral("Observação ő € ") + kEmoji), QStringLiteral("Observação ? € ?"));
    }

    void cutText_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("out");
        // The length counts UTF-16 units. A cut that would split a surrogate pair drops the whole
        // pair, so a length of 2 on "a", pair, "b" gives only "a".
        QTest::newRow("cut") << "Conexões" << 5 << "Conex";
        QTest::newRow("exact") << "abc" << 3 << "abc";
        QTest::newRow("shorter") << "abc" << 10 << "abc";
        QTest::newRow("zero") << "abc" << 0 << "";
        // Zero or a negative length gives an empty string instead of failing.
        QTest::newRow("negative") << "abc" << -1 << "";
        QTest::newRow("empty") << "" << 3 << "";
        QTest::newRow("before pair") << "a" + kEmoji + "b" << 1 << "a";
        QTest::newRow("inside pair") << "a" + kEmoji + "b" << 2 << "a";
        QTest::newRow("after pair") << "a" + kEmoji + "b" << 3 << "a" + kEmoji;
        // A lone pair cut to one unit leaves nothing, because half a pair is never kept.
        QTest::newRow("only a pair") << kEmoji << 1 << "";
    }
    void cutText()
    {
        QFETCH(QString, in);
        QFETCH(int, length);
        QFETCH(QString, out);
        QCOMPARE(CutText(in, length), out);
    }
};

QTEST_GUILESS_MAIN(TstText)
#include "tst_text.moc"
