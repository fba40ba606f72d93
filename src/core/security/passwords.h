#pragma once
// Passwords of the users.
//
// Stored form. A user's `Senha` holds a salted PBKDF2-HMAC-SHA256 hash written by
// HashPassword, in a self-describing text:
//
//     pbkdf2-sha256$ITERATIONS$SALT$HASH        (SALT and HASH in base64)
//
// Nothing in it can be turned back into the password, and two users with the same
// password get different values (a fresh random salt per hash). VerifyPassword checks a
// typed password against such a value in constant time.
//
// Legacy form. Older databases keep the password scrambled with CifrarSenha. Such a
// value is still accepted by VerifyPassword, which then reports needsRehash: the caller
// (the login) replaces it at once with HashPassword of the password just typed, so a
// scrambled value is accepted at most once.
//
// No value is special: an empty password, an empty or NULL stored value, a tab or any
// other text never verifies without the exact password.
//
// CifrarSenha / DecifrarSenha: the suite's self-inverse password scrambler. It is still
// needed to read legacy stored values and the "/P:" switch of the command line (the
// scrambled form of the password, which is unscrambled and then checked like a typed
// password). Its default key is a setting (PasswordScrambleKey), whose default value is
// the key the suite has always used.
#include <QString>

// The iterations of new hashes. A stored hash with fewer iterations is still accepted
// and reported as needing a rehash.
inline constexpr int kPasswordHashIterations = 210000;

// The prefix of the stored hash form.
inline constexpr const char *kPasswordHashScheme = "pbkdf2-sha256";

// A new salted hash of the password (UTF-8 of the text), in the stored form above.
QString HashPassword(const QString &clear);

// True when the stored value has the hash form (whether or not it is well formed).
bool IsPasswordHash(const QString &stored);

// True when `clear` is the password of the stored value. The stored value is either a
// hash (HashPassword) or a legacy scrambled value; for the latter, and for a hash made
// with fewer iterations than kPasswordHashIterations, *needsRehash is set (otherwise it
// is cleared). An empty password, an empty stored value and a malformed hash never
// verify. The comparison is exact (case counts) and takes the same time wherever the
// texts differ.
bool VerifyPassword(const QString &stored, const QString &clear, bool *needsRehash = nullptr);

// The scrambler. Both are the same transform: the text taken in the system's 8-bit
// code page (Windows-1252), X(reverse(X(text))) where X XORs byte i with the base-36
// value of the key character at (i + 1) modulo the key length (upper-cased; a character
// that is no base-36 digit counts 0). An empty key means PasswordScrambleKey(). When a
// byte becomes zero the error box "Caractere zero encontrado na criptografia." is shown
// (through Interaction) and the zero byte is kept.
QString CifrarSenha(const QString &text, const QString &key = QString());
QString DecifrarSenha(const QString &text, const QString &key = QString());

// The default key of the scrambler: a setting whose default value is
// kDefaultPasswordScrambleKey. LoadPasswordScrambleKey reads it from an INI file
// ("System.ini", key [Seguranca] ChaveDeSenha); a missing or empty key keeps the
// default.
inline constexpr const char *kDefaultPasswordScrambleKey = "40718263591";
QString PasswordScrambleKey();
void SetPasswordScrambleKey(const QString &key);   // empty restores the default
void LoadPasswordScrambleKey(const QString &iniPath);
