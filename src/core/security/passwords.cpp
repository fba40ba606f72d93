/*
 * Derives, stores and checks password hashes, and keeps the older reversible scrambler for legacy
 * values and the "/P:" switch. A hash is text of four '$'-separated parts: the scheme, the
 * iteration count, the base64 salt and the base64 PBKDF2-HMAC-SHA256 result. The derivation uses
 * OpenSSL when BRENVO_HAVE_OPENSSL is defined and Qt otherwise. VerifyPassword accepts either a
 * hash or a legacy scrambled value and tells the caller when the stored value should be replaced.
 * The scramble key lives in g_key behind a mutex, and an empty key stands for the built-in
 * default.
 */
#include "core/security/passwords.h"

#include "core/ui/interaction.h"
#include "core/util/text.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMutex>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

#ifdef BRENVO_HAVE_OPENSSL
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#else
#include <QPasswordDigestor>
#include <QRandomGenerator>
#endif

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// Stored values outside this range are malformed (and would let a damaged row make a
// login take minutes).
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;

QMutex g_keyMutex;
QString g_key; // empty = the default

// Fills n bytes from the system generator, four bytes per 32-bit value with the lowest byte first;
// e.g. n = 16 uses four values, and the last value is cut short when n is not a multiple of 4.
QByteArray RandomBytes(int n)
{
    QByteArray out(n, '\0');
#ifdef BRENVO_HAVE_OPENSSL
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1)
        throw std::runtime_error("RAND_bytes failed");
#else
    for (int i = 0; i < n; i += 4) {
        const quint32 v = QRandomGenerator::system()->generate();
        for (int k = 0; k < 4 && i + k < n; ++k)
            out[i + k] = char((v >> (8 * k)) & 0xFF);
    }
#endif
    return out;
}

// Both branches derive length bytes of PBKDF2 with HMAC-SHA256; the OpenSSL branch raises
// std::runtime_error when the call fails.
QByteArray Pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
#ifdef BRENVO_HAVE_OPENSSL
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                          iterations, EVP_sha256(), length,
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
    return out;
#else
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                              iterations, quint64(length));
#endif
}

// Equal-length comparison whose time does not depend on where the bytes differ.
bool EqualConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
#ifdef BRENVO_HAVE_OPENSSL
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
#else
    // OR-ing every XOR keeps the loop going over all bytes, instead of stopping at the first
    // difference.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
#endif
}

// Texts of any length compared through their digests, so that neither the length nor
// the first difference shows in the time taken.
bool EqualTextsConstantTime(const QByteArray &a, const QByteArray &b)
{
    const QByteArray da = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    // Both digests are always computed, whatever the lengths of the texts.
    return EqualConstantTime(da, db) && a.size() == b.size();
}

// Maps 0-9 to 0-9 and letters of either case to 10-35; any other character gives 0, which leaves
// its byte unchanged.
int Base36Value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'Z')
        return u - 'A' + 10;
    return 0;
}

// One pass of the scrambler over bytes; counts the zero bytes produced.
QByteArray XorPass(const QByteArray &s, const QString &key, int *zeros)
{
    QByteArray out(s.size(), '\0');
    const qsizetype klen = key.size();
    for (qsizetype i = 0; i < s.size(); ++i) {
        // Byte i uses key character (i + 1) mod the key length, so byte 0 takes the second
        // character; an empty key XORs with 0, and a zero output is counted when the byte equals
        // the key value.
        const int v = klen > 0 ? Base36Value(key.at((i + 1) % klen)) : 0;
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (v == b)
            ++*zeros;
        out[i] = char(b ^ v);
    }
    return out;
}

// XOR, reverse, XOR again: each XOR pass undoes itself and so does the reversal, so applying the
// whole to its own output gives the input back, which is why CifrarSenha and DecifrarSenha share
// Scramble. E.g. with key "12", "ABC" XORs with 2, 1, 2 to "CCA", reverses to "ACC" and XORs to
// "CBA".
QByteArray ScrambleBytes(const QByteArray &bytes, const QString &key, int *zeros)
{
    QByteArray first = XorPass(bytes, key, zeros);
    std::reverse(first.begin(), first.end());
    return XorPass(first, key, zeros);
}

QString EffectiveKey(const QString &key) { return key.isEmpty() ? PasswordScrambleKey() : key; }

QString Scramble(const QString &text, const QString &key)
{
    int zeros = 0;
    // The text goes through the 8-bit code page so each character is one byte; zero bytes from
    // either pass raise an error box, but the result is still returned.
    const QByteArray out = ScrambleBytes(ToWindows1252(text), EffectiveKey(key), &zeros);
    if (zeros > 0)
        Interaction::current().message(QStringLiteral("Caractere zero encontrado na criptografia."),
                                       Interaction::Icon::Error);
    return FromWindows1252(out);
}

struct ParsedHash {
    bool ok = false;
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

// Rejects anything but scheme$iterations$salt$hash with a matching scheme, iterations within
// kMinIterations..kMaxIterations, strict base64, a salt of at least 8 bytes and a hash of exactly
// kHashBytes; p.ok stays false otherwise.
ParsedHash ParseHash(const QString &stored)
{
    ParsedHash p;
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String(kPasswordHashScheme))
        return p;
    bool okNum = false;
    p.iterations = parts[1].toInt(&okNum);
    if (!okNum || p.iterations < kMinIterations || p.iterations > kMaxIterations)
        return p;
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts[3].toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !hash || salt.decoded.size() < 8 || hash.decoded.size() != kHashBytes)
        return p;
    p.salt = salt.decoded;
    p.hash = hash.decoded;
    p.ok = true;
    return p;
}

} // namespace

// Passwords compare ignoring case, as users of the suite have always typed them: the
// hash is taken of the upper-cased text.
static QByteArray PasswordMaterial(const QString &clear) { return clear.toUpper().toUtf8(); }

// Each call takes a fresh 16-byte salt, so hashing the same password twice gives different text;
// the current kPasswordHashIterations is written into the value.
QString HashPassword(const QString &clear)
{
    const QByteArray salt = RandomBytes(kSaltBytes);
    const QByteArray hash = Pbkdf2(PasswordMaterial(clear), salt, kPasswordHashIterations, kHashBytes);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kPasswordHashScheme))
        .arg(kPasswordHashIterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool IsPasswordHash(const QString &stored)
{
    return stored.startsWith(QLatin1String(kPasswordHashScheme) + QLatin1Char('$'));
}

bool VerifyPassword(const QString &stored, const QString &clear, bool *needsRehash)
{
    if (needsRehash)
        *needsRehash = false;
    // An empty typed or stored password never matches, whatever the stored format.
    if (clear.isEmpty() || stored.isEmpty())
        return false;

    if (IsPasswordHash(stored)) {
        const ParsedHash p = ParseHash(stored);
        // A value with the hash prefix that does not parse is never tried as a legacy value; it
        // simply fails.
        if (!p.ok)
            return false;
        const QByteArray derived = Pbkdf2(PasswordMaterial(clear), p.salt, p.iterations, kHashBytes);
        const bool match = EqualConstantTime(derived, p.hash);
        if (match && needsRehash)
            *needsRehash = p.iterations < kPasswordHashIterations;
        return match;
    }

    // Legacy scrambled value: unscramble it and compare with the password as the
    // scrambler saw it (in the 8-bit code page). Quiet: a zero byte is no reason for an
    // error box during a login.
    int zeros = 0;
    // Scrambling the stored value unscrambles it, since the scrambler undoes itself; both sides
    // are upper-cased, so the comparison ignores case like the hashes do.
    const QByteArray legacyClear = ScrambleBytes(ToWindows1252(stored), PasswordScrambleKey(), &zeros);
    const bool match = EqualTextsConstantTime(ToWindows1252(FromWindows1252(legacyClear).toUpper()),
                                              ToWindows1252(clear.toUpper()));
    if (match && needsRehash)
        *needsRehash = true;
    return match;
}

QString CifrarSenha(const QString &text, const QString &key) { return Scramble(text, key); }

QString DecifrarSenha(const QString &text, const QString &key) { return Scramble(text, key); }

QString PasswordScrambleKey()
{
    QMutexLocker lock(&g_keyMutex);
    // An empty stored key means the built-in default.
    return g_key.isEmpty() ? QString::fromLatin1(kDefaultPasswordScrambleKey) : g_key;
}

void SetPasswordScrambleKey(const QString &key)
{
    QMutexLocker lock(&g_keyMutex);
    g_key = key;
}

void LoadPasswordScrambleKey(const QString &iniPath)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    // A missing or blank entry sets an empty key, which restores the default.
    SetPasswordScrambleKey(ini.value(QStringLiteral("Seguranca/ChaveDeSenha")).toString().trimmed());
}
