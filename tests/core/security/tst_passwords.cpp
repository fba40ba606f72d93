// Password hashes, the legacy scrambled form and the scrambler itself.
#include "core/security/passwords.h"
#include "core/ui/interaction.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {
class RecordingInteraction : public Interaction {
public:
    QStringList messages;
    void message(const QString &text, Icon) override { messages << text; }
    bool question(const QString &, bool d) override { return d; }
};

// A hash in the stored form made with the given iterations (an older, weaker hash).
QString HashWith(const QString &clear, int iterations)
{
    // A fixed 16-byte salt keeps the result reproducible and matches the salt size hashForm
    // expects from HashPassword.
    const QByteArray salt("0123456789abcdef");
    // The uppercased UTF-8 bytes are what must be derived for VerifyPassword to accept the value,
    // as legacyAndWeakHashesAskForRehash relies on when it verifies HashWith("segredo", 1000) with
    // "segredo".
    const QByteArray h = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, clear.toUpper().toUtf8(), salt,
                                                           iterations, 32);
    // The stored form is four '$'-separated fields: scheme, iteration count, base64 salt and
    // base64 32-byte key, for example "pbkdf2-sha256$1000$<24 chars>$<44 chars>", 88 characters in
    // all.
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(h.toBase64()));
}
} // namespace

class TstPasswords : public QObject {
    Q_OBJECT
private slots:
    // Setting an empty key after every test stops a key loaded in keySetting from changing what
    // CifrarSenha produces in later tests.
    void cleanup() { SetPasswordScrambleKey(QString()); }

    void hashForm()
    {
        const QString a = HashPassword(QStringLiteral("segredo"));
        const QString b = HashPassword(QStringLiteral("segredo"));
        // The split checks the same layout HashWith builds by hand.
        const QStringList parts = a.split(QLatin1Char('$'));
        QCOMPARE(parts.size(), 4);
        QCOMPARE(parts[0], QStringLiteral("pbkdf2-sha256"));
        // Hashes made with fewer iterations still verify but ask for a rehash, as 1000 does in
        // legacyAndWeakHashesAskForRehash.
        QVERIFY(parts[1].toInt() >= 100000);
        QCOMPARE(QByteArray::fromBase64(parts[2].toLatin1()).size(), 16);
        QCOMPARE(QByteArray::fromBase64(parts[3].toLatin1()).size(), 32);
        QVERIFY(a != b);                                      // fresh salt each time
        QVERIFY(!a.contains(QStringLiteral("segredo"), Qt::CaseInsensitive));
        // Running a hash through the legacy descrambler must not reveal the password either, so
        // the hash is not merely scrambled text.
        QVERIFY(!DecifrarSenha(a).contains(QStringLiteral("segredo"), Qt::CaseInsensitive));
        // The password is not stored as plain base64 either.
        QVERIFY(!a.contains(QString::fromLatin1(QByteArray("segredo").toBase64())));
        QVERIFY(a.size() <= 255);                             // fits the Senha column

        // rehash starts true, so the check proves VerifyPassword clears it for a current-strength
        // hash rather than just leaving it alone.
        bool rehash = true;
        QVERIFY(VerifyPassword(a, QStringLiteral("segredo"), &rehash));
        QVERIFY(!rehash);
        QVERIFY(VerifyPassword(b, QStringLiteral("segredo")));
        // Passwords compare ignoring case, hashed or legacy.
        QVERIFY(VerifyPassword(a, QStringLiteral("SeGREDO")));
        // Legacy scrambled values also verify in any case.
        QVERIFY(VerifyPassword(CifrarSenha(QStringLiteral("segredo")), QStringLiteral("SEGREDO")));
        // Case folding reaches beyond ASCII: a hash of "AÇÃO" accepts "ação".
        QVERIFY(VerifyPassword(HashPassword(QStringLiteral("AÇÃO")), QStringLiteral("ação")));
        // Unicode passwords hash their UTF-8 bytes.
        const QString u = HashPassword(QStringLiteral("sênha€漢"));
        QVERIFY(VerifyPassword(u, QStringLiteral("sênha€漢")));
        // Changing one accented letter fails, so accents are not stripped before hashing.
        QVERIFY(!VerifyPassword(u, QStringLiteral("senha€漢")));
    }

    // Nothing but the exact password verifies, whatever the stored form.
    void refused_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("clear");
        const QString hash = HashPassword(QStringLiteral("segredo"));
        const QString legacy = CifrarSenha(QStringLiteral("segredo"));
        QTest::newRow("hash, empty") << hash << QString();
        QTest::newRow("hash, tab") << hash << QStringLiteral("\t");
        QTest::newRow("hash, blank added") << hash << QStringLiteral("segredo ");
        // Typing the stored hash itself as the password must not match, so a copied column value
        // is not a working password.
        QTest::newRow("hash, the hash itself") << hash << hash;
        QTest::newRow("hash, scrambled password") << hash << legacy;
        QTest::newRow("legacy, empty") << legacy << QString();
        QTest::newRow("legacy, tab") << legacy << QStringLiteral("\t");
        QTest::newRow("legacy, the stored value") << legacy << legacy;
        QTest::newRow("empty stored, empty") << QString() << QString();
        QTest::newRow("empty stored, tab") << QString() << QStringLiteral("\t");
        // The malformed rows exercise the parser: non-numeric iterations, too few, an implausibly
        // large count, invalid base64, a truncated key and a fifth field; each must be refused,
        // never verified.
        QTest::newRow("malformed iterations") << QStringLiteral("pbkdf2-sha256$abc$AAAA$AAAA") << QStringLiteral("x");
        // Ten iterations falls below the accepted range, while 1000 still verifies with a rehash
        // request in legacyAndWeakHashesAskForRehash.
        QTest::newRow("too few iterations") << HashWith(QStringLiteral("x"), 10) << QStringLiteral("x");
        QTest::newRow("too many iterations") << QStringLiteral("pbkdf2-sha256$2000000000$MDEyMzQ1Njc4OWFiY2RlZg==$")
                                             << QStringLiteral("x");
        QTest::newRow("bad base64") << QStringLiteral("pbkdf2-sha256$1000$***$***") << QStringLiteral("x");
        // Cutting at 70 characters keeps 19 for the scheme and count, 25 for the salt and
        // separator and only 26 of the key's 44.
        QTest::newRow("short hash") << HashWith(QStringLiteral("x"), 1000).left(70) << QStringLiteral("x");
        QTest::newRow("extra field") << HashWith(QStringLiteral("x"), 1000) + QStringLiteral("$x") << QStringLiteral("x");
    }
    void refused()
    {
        QFETCH(QString, stored);
        QFETCH(QString, clear);
        // rehash is set true first, so every refusal must also clear it.
        bool rehash = true;
        QVERIFY(!VerifyPassword(stored, clear, &rehash));
        QVERIFY(!rehash);
    }

    void legacyAndWeakHashesAskForRehash()
    {
        bool rehash = false;
        // Legacy scrambled values verify but ask for a rehash, so the caller can store a proper
        // hash instead.
        QVERIFY(VerifyPassword(CifrarSenha(QStringLiteral("segredo")), QStringLiteral("segredo"), &rehash));
        QVERIFY(rehash);
        // Accents survive the 8-bit code page of the scrambler.
        QVERIFY(VerifyPassword(CifrarSenha(QStringLiteral("ação")), QStringLiteral("ação"), &rehash));
        QVERIFY(rehash);
        // Reset so the next check proves the weak hash is what sets it.
        rehash = false;
        QVERIFY(VerifyPassword(HashWith(QStringLiteral("segredo"), 1000), QStringLiteral("segredo"), &rehash));
        QVERIFY(rehash);
        // A failed verify clears rehash even when it was true before, so the flag only ever
        // signals after a match.
        QVERIFY(!VerifyPassword(HashWith(QStringLiteral("segredo"), 1000), QStringLiteral("segred0"), &rehash));
        QVERIFY(!rehash);
    }

    void scrambler_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");   // empty: only the round trip is checked
        // Key "1A": position 0 uses 'A' (10), position 1 uses '1' (1):
        // "ab" -> ("a"^10, "b"^1) = "kc" -> reversed "ck" -> ("c"^10, "k"^1) = "ij".
        QTest::newRow("worked example") << QStringLiteral("ab") << QStringLiteral("1A") << QStringLiteral("ij");
        // A lowercase 'a' counts 10 like 'A' and gives the same "ij".
        QTest::newRow("key letters ignore case") << QStringLiteral("ab") << QStringLiteral("1a") << QStringLiteral("ij");
        QTest::newRow("non-digit key counts 0: only reversed") << QStringLiteral("ab") << QStringLiteral("--") << QStringLiteral("ba");
        QTest::newRow("one character is kept") << QStringLiteral("\t") << QString() << QStringLiteral("\t");
        QTest::newRow("default key") << QStringLiteral("segredo") << QString() << QString();
        QTest::newRow("accents") << QStringLiteral("Conexão Ávila") << QString() << QString();
        // Checks the round trip when the text is far longer than the two-character key.
        QTest::newRow("long") << QString(300, QLatin1Char('x')) << QStringLiteral("73") << QString();
        QTest::newRow("empty") << QString() << QString() << QString();
    }
    void scrambler()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const QString s = CifrarSenha(text, key);
        // A null expected value skips the exact comparison and leaves only the checks below.
        if (!expected.isNull())
            QCOMPARE(s, expected);
        // Scrambling keeps the length: one output character for each input character.
        QCOMPARE(s.size(), text.size());
        QCOMPARE(DecifrarSenha(s, key), text);
        // Together with the line above, this proves that scrambling twice returns the text, so
        // CifrarSenha is its own inverse.
        QCOMPARE(CifrarSenha(s, key), DecifrarSenha(s, key));
    }

    void zeroByteIsReported()
    {
        // Ownership moves to Interaction::install, while r is kept to read the recorded messages.
        auto rec = std::make_unique<RecordingInteraction>();
        RecordingInteraction *r = rec.get();
        Interaction::install(std::move(rec));
        // Key "1": the byte 1 XOR 1 gives zero in the first pass.
        const QString s = CifrarSenha(QString(QChar(1)), QStringLiteral("1"));
        // The output still equals the input despite the zero, so the message is the only sign of
        // it.
        QCOMPARE(s, QString(QChar(1)));
        QCOMPARE(r->messages, QStringList{QStringLiteral("Caractere zero encontrado na criptografia.")});
        r->messages.clear();
        // Verifying a legacy value never shows that box.
        QVERIFY(!VerifyPassword(s, QStringLiteral("x")));
        QVERIFY(r->messages.isEmpty());
        // Uninstalling keeps later tests from writing into this recorder.
        Interaction::install(nullptr);
    }

    void keySetting()
    {
        // The built-in key is 11 digits, checked below.
        const QString def = QString::fromLatin1(kDefaultPasswordScrambleKey);
        QCOMPARE(def.size(), 11);
        QVERIFY(std::all_of(def.begin(), def.end(), [](QChar c) { return c.isDigit(); }));
        QCOMPARE(PasswordScrambleKey(), def);
        const QString withDefault = CifrarSenha(QStringLiteral("segredo"));
        QCOMPARE(withDefault, CifrarSenha(QStringLiteral("segredo"), def));

        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("System.ini"));
        {
            QSettings s(ini, QSettings::IniFormat);
            // The key is read from the Seguranca group, entry ChaveDeSenha.
            s.setValue(QStringLiteral("Seguranca/ChaveDeSenha"), QStringLiteral("98765432109"));
        }
        LoadPasswordScrambleKey(ini);
        QCOMPARE(PasswordScrambleKey(), QStringLiteral("98765432109"));
        QVERIFY(CifrarSenha(QStringLiteral("segredo")) != withDefault);
        // A legacy value made with the configured key verifies under it.
        QVERIFY(VerifyPassword(CifrarSenha(QStringLiteral("segredo")), QStringLiteral("segredo")));
        // A value scrambled under the default key stops verifying once another key is loaded, so
        // changing the key affects every existing legacy password.
        QVERIFY(!VerifyPassword(withDefault, QStringLiteral("segredo")));

        // A missing file brings back the built-in key.
        LoadPasswordScrambleKey(dir.filePath(QStringLiteral("missing.ini")));
        QCOMPARE(PasswordScrambleKey(), def);
    }
};

QTEST_GUILESS_MAIN(TstPasswords)
#include "tst_passwords.moc"
