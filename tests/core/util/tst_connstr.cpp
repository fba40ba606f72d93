// The key-value reader of connection strings, the writer that builds them safely, and the
// HOST[:PORT] reader of a server's Data Source.
#include "core/util/connstr.h"
#include "core/util/errors.h"

#include <QtTest>

// Qt Test data-driven suite: each slot named X_data fills a table whose rows the slot X fetches by
// column name and checks in turn, so a new case is one more newRow call with its values in column
// order.
class TstConnStr : public QObject {
    Q_OBJECT
private slots:
    void value_data()
    {
        // Each row is a whole connection string, the key asked for and the expected value; a
        // missing key must read as an empty string, not as a failure.
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Shared text for the first rows; the backslash of its Data Source is doubled in the C++
        // literal so the string itself holds one.
        const QString ado = QStringLiteral("Provider=SQLOLEDB.1;Data Source=SRV\\SQL;Initial Catalog=Brenvo;User ID=sa");
        QTest::newRow("first pair") << ado << "Provider" << "SQLOLEDB.1";
        // Key matching ignores case, and the accented row below expects this to hold for non-ASCII
        // letters too, so Ó matches ó.
        QTest::newRow("key in upper case") << ado << "PROVIDER" << "SQLOLEDB.1";
        QTest::newRow("key in lower case") << ado << "initial catalog" << "Brenvo";
        QTest::newRow("last pair") << ado << "User ID" << "sa";
        // An absent key, an empty text and an empty key all read as empty.
        QTest::newRow("missing key") << ado << "Password" << "";
        QTest::newRow("empty text") << "" << "Provider" << "";
        QTest::newRow("empty key") << ado << "" << "";
        QTest::newRow("accented key, other case") << "CÓDIGO=7;Nome=x" << "código" << "7";
        // A value wrapped in quotes may hold ';': the reader returns the path without its quotes,
        // and the next row expects reading to resume after the closing quote so Initial Catalog is
        // still found.
        QTest::newRow("quoted path with ;")
            << "Provider=SQLite;Data Source=\"/srv/dados;2024/bv.db\";Initial Catalog=x"
            << "Data Source" << "/srv/dados;2024/bv.db";
        QTest::newRow("pair after quoted value")
            << "Provider=SQLite;Data Source=\"/srv/dados;2024/bv.db\";Initial Catalog=x"
            << "Initial Catalog" << "x";
        // Keys must match whole: Data never matches Data Source in either direction, and an exact
        // Data pair is still found after the longer key is passed over.
        QTest::newRow("prefix key not matched") << "Data Source=srv" << "Data" << "";
        QTest::newRow("prefix key after longer key") << "Data Source=srv;Data=abc" << "Data" << "abc";
        QTest::newRow("longer key not matched by prefix pair") << "Data=abc" << "Data Source" << "";
        // Nothing around a key is trimmed: the blank after ';' becomes part of the key, so only '
        // Data Source' with its blank matches, and a blank before '=' likewise makes the key
        // differ.
        QTest::newRow("blank before key not trimmed") << "Provider=x; Data Source=srv" << "Data Source" << "";
        QTest::newRow("key with its blank") << "Provider=x; Data Source=srv" << " Data Source" << "srv";
        QTest::newRow("blank before = not trimmed") << "Data Source =srv" << "Data Source" << "";
        // Blanks inside a value are kept as written.
        QTest::newRow("blanks of value kept") << "User ID= sa ;x=1" << "User ID" << " sa ";
        QTest::newRow("empty value") << "Password=;User ID=sa" << "Password" << "";
        // Only the first '=' splits a pair, so a=b is the whole value; with duplicate keys
        // compared without case, the first pair wins.
        QTest::newRow("= inside value") << "Password=a=b;x=1" << "Password" << "a=b";
        QTest::newRow("first of duplicates") << "A=1;B=2;a=3" << "A" << "1";
        QTest::newRow("trailing ;") << "A=1;B=2;" << "B" << "2";
        // A quote inside a value still shields ';': a"b;c"d is one value and User ID is read after
        // it. Only a value wrapped whole loses its outer pair, so "" gives empty and ""a"" gives
        // "a".
        QTest::newRow("inner quotes kept") << "Password=a\"b;c\"d;User ID=sa" << "Password" << "a\"b;c\"d";
        QTest::newRow("after inner quotes") << "Password=a\"b;c\"d;User ID=sa" << "User ID" << "sa";
        QTest::newRow("two quotes give empty") << "Password=\"\";x=1" << "Password" << "";
        QTest::newRow("quoted quotes") << "Password=\"\"a\"\";x=1" << "Password" << "\"a\"";
        // A lone quote opens a quoted part that never closes, so it is returned as it stands.
        QTest::newRow("lone quote") << "x=1;Password=\"" << "Password" << "\"";
        // Text inside quotes is not read as pairs, so a Password inside the Data Source value is
        // not seen.
        QTest::newRow("key inside quoted value not found")
            << "Data Source=\"x;Password=segredo\";User ID=sa" << "Password" << "";
        // An unterminated quote runs to the end of the text, quotes included.
        QTest::newRow("unterminated quote")
            << "Data Source=\"C:\\a;User ID=sa" << "Data Source" << "\"C:\\a;User ID=sa";
        // The unterminated quote swallows the rest of the text, so the User ID written after it
        // cannot be found.
        QTest::newRow("key after unterminated quote") << "Data Source=\"C:\\a;User ID=sa" << "User ID" << "";
        // The same reader serves other key=value texts; the quotes around ADMIN are removed as in
        // a connection string.
        QTest::newRow("broadcast pair") << "Message=50;iParam=7;sParam=\"ADMIN\"" << "sParam" << "ADMIN";
    }
    void value()
    {
        QFETCH(QString, cs);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString got = ConnectionStringValue(cs, key);
        QCOMPARE(got, value);
        // A missing key must still give an empty but non-null QString, so callers can compare or
        // append without a null check.
        QCOMPARE(got.isNull(), false);
    }

    // Every value written with the writer reads back, in the middle or at the end of a
    // string, and no other pair changes.
    void setRoundTrip_data()
    {
        // Values chosen to break a naive writer: ';', a whole nested pair, quotes at either end or
        // unbalanced, and '='.
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "segredo";
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "  a b  ";
        QTest::newRow("semicolon") << "a;b";
        QTest::newRow("pair inside") << "x;Provider=Outro";
        QTest::newRow("begins and ends with quote") << "\"abc\"";
        QTest::newRow("only two quotes") << "\"\"";
        QTest::newRow("odd quote") << "a\"b";
        QTest::newRow("lone quote") << "\"";
        QTest::newRow("quoted part with ;") << "diga \"a;b\" já";
        QTest::newRow("; then quoted part") << "a;\"b\"";
        QTest::newRow("equals") << "k=v";
        QTest::newRow("accents") << "Senha ç ã õ";
    }
    void setRoundTrip()
    {
        QFETCH(QString, value);
        // The base has a quoted Data Source holding ';', so every write must keep that pair intact
        // while placing the new one.
        const QString base = QStringLiteral("Provider=SQLite;Data Source=\"/srv/a;b.db\";Password=velha;User ID=sa");
        // Password replaces an existing pair, Nova is appended as a new one, and PROVIDER replaces
        // Provider despite the different case.
        for (const QString &key : {QStringLiteral("Password"), QStringLiteral("Nova"), QStringLiteral("PROVIDER")}) {
            const QString cs = ConnectionStringSet(base, key, value);
            QCOMPARE(ConnectionStringValue(cs, key), value);
            for (const QString &other : {QStringLiteral("Provider"), QStringLiteral("Data Source"),
                                         QStringLiteral("Password"), QStringLiteral("User ID")}) {
                // The key just written is skipped when it names the same pair as other, since that
                // value was meant to change; every other pair must read as in base.
                if (other.compare(key, Qt::CaseInsensitive) != 0)
                    QCOMPARE(ConnectionStringValue(cs, other), ConnectionStringValue(base, other));
            }
        }
    }

    void setPlacement_data()
    {
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("result");
        // Exact output is expected: an empty text gets the pair alone, and appending adds one ';'
        // without doubling a trailing one.
        QTest::newRow("empty text") << "" << "Provider" << "SQLite" << "Provider=SQLite";
        QTest::newRow("append") << "A=1" << "B" << "2" << "A=1;B=2";
        QTest::newRow("append after trailing ;") << "A=1;" << "B" << "2" << "A=1;B=2";
        // Replacing keeps the pair's position but takes the spelling of the key passed in, b here;
        // later duplicates of the key are removed.
        QTest::newRow("replace in place") << "A=1;B=2;C=3" << "b" << "9" << "A=1;b=9;C=3";
        QTest::newRow("duplicates dropped") << "A=1;B=2;A=3" << "A" << "9" << "A=9;B=2";
        // A value with ';' is wrapped in quotes, while a value with an odd quote goes last, since
        // the reader would let it swallow any pair after it.
        QTest::newRow("quoted when it has ;") << "A=1;B=2" << "A" << "x;y" << "A=\"x;y\";B=2";
        QTest::newRow("odd quote moves to the end") << "A=1;B=2" << "A" << "x\"y" << "B=2;A=x\"y";
        // For the same reason a new pair goes before an existing unterminated quote, and before an
        // odd-quote pair already at the end.
        QTest::newRow("before an unterminated quote")
            << "Data Source=\"C:\\a" << "User ID" << "sa" << "User ID=sa;Data Source=\"C:\\a";
        QTest::newRow("second odd-quote value goes first")
            << "A=1;P=x\"y" << "B" << "2" << "A=1;B=2;P=x\"y";
    }
    void setPlacement()
    {
        QFETCH(QString, cs);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, result);
        QCOMPARE(ConnectionStringSet(cs, key, value), result);
    }

    void setRefused_data()
    {
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Each row must make the writer throw: a key that is empty or holds ';', '=' or a quote
        // could not be read back.
        QTest::newRow("empty key") << "A=1" << "" << "x";
        QTest::newRow("key with ;") << "A=1" << "a;b" << "x";
        QTest::newRow("key with =") << "A=1" << "a=b" << "x";
        QTest::newRow("key with quote") << "A=1" << "a\"b" << "x";
        // This value has ';' both outside and inside quotes, so it reads back neither wrapped nor
        // bare; and two odd-quote values cannot both be last.
        QTest::newRow("; inside and outside quotes") << "A=1" << "B" << "a;b\"c;d\"";
        QTest::newRow("two odd-quote values") << "A=1;P=x\"y" << "Q" << "u\"v";
    }
    void setRefused()
    {
        QFETCH(QString, cs);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // QFAIL is reached only if the writer returns; the caught message must begin with
        // "Desculpe, " and is printed when that check fails.
        try {
            ConnectionStringSet(cs, key, value);
            QFAIL("no error");
        } catch (const EBrenvo &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Desculpe, ")), qPrintable(e.message()));
        }
    }

    // The server address both the connection and the backup read from the Data Source.
    void hostPort_data()
    {
        // Each row gives a Data Source text, the expected host and the port; 5432 is expected
        // whenever no valid port is given.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host alone") << "dbhost" << "dbhost" << 5432;
        QTest::newRow("host and port") << "dbhost:5433" << "dbhost" << 5433;
        QTest::newRow("empty") << "" << "" << 5432;
        // A port may have leading zeros, a plus sign or surrounding blanks, but must be whole,
        // decimal and within 1 to 65535; otherwise the whole text, colon included, stays as the
        // host.
        QTest::newRow("port with leading zeros") << "dbhost:05433" << "dbhost" << 5433;
        QTest::newRow("signed port") << "dbhost:+5433" << "dbhost" << 5433;
        QTest::newRow("blanks around port") << "dbhost: 5433 " << "dbhost" << 5433;
        QTest::newRow("blank inside port") << "dbhost:54 33" << "dbhost:54 33" << 5432;
        QTest::newRow("hexadecimal port") << "dbhost:0x10" << "dbhost:0x10" << 5432;
        QTest::newRow("highest port") << "dbhost:65535" << "dbhost" << 65535;
        QTest::newRow("port above range") << "dbhost:65536" << "dbhost:65536" << 5432;
        QTest::newRow("port zero") << "dbhost:0" << "dbhost:0" << 5432;
        QTest::newRow("negative port") << "dbhost:-1" << "dbhost:-1" << 5432;
        QTest::newRow("port not a number") << "dbhost:abc" << "dbhost:abc" << 5432;
        // A colon with nothing on one side does not split the text.
        QTest::newRow("colon last") << "dbhost:" << "dbhost:" << 5432;
        QTest::newRow("colon first") << ":5433" << ":5433" << 5432;
        // Only the last colon splits, so a:1:5433 gives host a:1. Brackets around an IPv6 address
        // are removed, while a bare ::1 splits at its last colon into host ':' and port 1.
        QTest::newRow("last colon counts") << "a:1:5433" << "a:1" << 5433;
        QTest::newRow("bracketed IPv6 and port") << "[::1]:5433" << "::1" << 5433;
        QTest::newRow("bracketed IPv6 alone") << "[::1]" << "::1" << 5432;
        QTest::newRow("bare IPv6 reads its last group as port") << "::1" << ":" << 1;
        // A lone opening bracket is kept in the host; the port after the colon is still read.
        QTest::newRow("bracket open only") << "[dbhost:5433" << "[dbhost" << 5433;
    }
    void hostPort()
    {
        QFETCH(QString, source);
        QFETCH(QString, host);
        QFETCH(int, port);
        const THostPort server = SplitHostPort(source);
        QCOMPARE(server.host, host);
        QCOMPARE(server.port, port);
    }
};

// QTEST_GUILESS_MAIN builds a main that runs every private slot without a GUI application; the moc
// include is needed because the class is declared in this .cpp.
QTEST_GUILESS_MAIN(TstConnStr)
#include "tst_connstr.moc"
