/*
 * Keeps recoverable secrets encrypted with AES-256-GCM under a 32-byte installation key, which
 * readKey loads from a hexadecimal file on each encrypt or decrypt call. The file is found through
 * InstallationKeyPath: a path set with SetInstallationKeyPath (guarded by g_mutex) wins; otherwise
 * System.ini is read again on each call. CreateInstallationKey writes that file once.
 * IsEncryptedSecret only checks the prefix. When the program is built without OpenSSL, each crypto
 * entry point throws through noCrypto.
 */
#include "core/security/secretbox.h"

#include "core/db/appstate.h"
#include "core/db/systemini.h"
#include "core/util/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef BRENVO_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

namespace {

// Marks the stored format; DecryptSecret refuses any text that lacks it.
const QString kPrefix = QStringLiteral("enc1:");
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

// Guards only g_path; the System.ini lookup in InstallationKeyPath runs outside the lock.
QMutex g_mutex;
QString g_path;

QByteArray readKey()
{
    const QString path = InstallationKeyPath();
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        throw EBrenvo(QStringLiteral("Desculpe, a chave de instalação \"%1\" não pode ser lida; execute brenvod --init-db "
                                     "com o usuário do serviço.")
                          .arg(path));
    // The file holds hexadecimal text. trimmed() drops the trailing newline that
    // CreateInstallationKey writes, so 64 hex digits become the 32 key bytes; any other length is
    // refused.
    const QByteArray key = QByteArray::fromHex(f.readAll().trimmed());
    if (key.size() != kKeyBytes)
        throw EBrenvo(QStringLiteral("Desculpe, a chave de instalação \"%1\" é inválida.").arg(path));
    return key;
}

[[noreturn]] void noCrypto()
{
    throw EBrenvo(QStringLiteral("Desculpe, este programa foi compilado sem criptografia."));
}

} // namespace

QString InstallationKeyPath()
{
    {
        QMutexLocker lock(&g_mutex);
        if (!g_path.isEmpty())
            return g_path;
    }
    // With no config file name the path is empty, and readKey then throws a message naming an
    // empty path.
    if (AppState.ConfigFileName.isEmpty())
        return QString();
    return InstallationKeyFile(ReadSystemIniAnyCase(AppState.ConfigFileName));
}

void SetInstallationKeyPath(const QString &path)
{
    QMutexLocker lock(&g_mutex);
    g_path = path;
}

bool CreateInstallationKey(const QString &path)
{
#ifdef BRENVO_HAVE_OPENSSL
    // Returns before generating a key. O_EXCL below still yields false if the file appears in
    // between.
    if (QFileInfo::exists(path))
        return false;
    unsigned char key[kKeyBytes];
    if (RAND_bytes(key, kKeyBytes) != 1)
        throw EBrenvo(QStringLiteral("Desculpe, não foi possível gerar a chave de instalação."));
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(key), kKeyBytes).toHex() + '\n';
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL never overwrites an existing key, and O_NOFOLLOW refuses a symbolic link at the path.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw EBrenvo(QStringLiteral("Desculpe, não foi possível criar a chave de instalação \"%1\": %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::fchmod(fd, 0600);   // whatever the umask
    // A short write or a failed fsync counts as failure. The partial file is unlinked so a later
    // run can create the key again instead of finding an invalid one.
    const bool ok = ::write(fd, hex.constData(), size_t(hex.size())) == hex.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(native.constData());
        throw EBrenvo(QStringLiteral("Desculpe, não foi possível gravar a chave de instalação \"%1\".").arg(path));
    }
    return true;
#else
    Q_UNUSED(path);
    noCrypto();
#endif
}

bool IsEncryptedSecret(const QString &stored)
{
    return stored.startsWith(kPrefix);
}

QString EncryptSecret(const QString &clear)
{
#ifdef BRENVO_HAVE_OPENSSL
    const QByteArray key = readKey();
    const QByteArray plain = clear.toUtf8();
    // Layout: 12-byte nonce, then ciphertext of the same length as the UTF-8 text (GCM adds no
    // padding), then the 16-byte tag. For example, an 8-byte password gives 36 bytes, 48 base64
    // characters, and 53 with the prefix.
    QByteArray out(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    // A fresh random nonce on each call makes the same password encrypt to different text each
    // time; the nonce is also the IV passed to EVP_EncryptInit_ex.
    if (RAND_bytes(o, kNonceBytes) != 1)
        noCrypto();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // Each later step runs only if every earlier one succeeded, and the context is freed in every
    // case.
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                        reinterpret_cast<const unsigned char *>(key.constData()), o) == 1;
    ok = ok && EVP_EncryptUpdate(ctx, o + kNonceBytes, &len, reinterpret_cast<const unsigned char *>(plain.constData()),
                                 int(plain.size())) == 1;
    ok = ok && EVP_EncryptFinal_ex(ctx, o + kNonceBytes + len, &len) == 1;
    // The tag goes right after the ciphertext, at offset 12 + plain.size().
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, o + kNonceBytes + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw EBrenvo(QStringLiteral("Desculpe, não foi possível cifrar a senha."));
    return kPrefix + QString::fromLatin1(out.toBase64());
#else
    Q_UNUSED(clear);
    noCrypto();
#endif
}

QString DecryptSecret(const QString &stored)
{
#ifdef BRENVO_HAVE_OPENSSL
    if (!IsEncryptedSecret(stored))
        throw EBrenvo(QStringLiteral("Desculpe, a senha gravada não está cifrada com a chave de instalação."));
    const QByteArray key = readKey();
    const QByteArray in = QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1());
    const auto fail = [] {
        return EBrenvo(QStringLiteral("Desculpe, a senha gravada não pode ser decifrada com a chave de instalação "
                                      "deste computador; informe-a de novo nas configurações."));
    };
    // Fewer than 28 bytes cannot hold both the nonce and the tag, and n below would be negative.
    if (in.size() < kNonceBytes + kTagBytes)
        throw fail();
    const int n = int(in.size()) - kNonceBytes - kTagBytes;
    const auto *i = reinterpret_cast<const unsigned char *>(in.constData());
    QByteArray plain(n, '\0');
    auto *p = reinterpret_cast<unsigned char *>(plain.data());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                        reinterpret_cast<const unsigned char *>(key.constData()), i) == 1;
    ok = ok && EVP_DecryptUpdate(ctx, p, &len, i + kNonceBytes, n) == 1;
    // The expected tag must be set before DecryptFinal_ex, which checks it. A wrong key or any
    // changed byte makes that call fail, and the decrypted buffer is then discarded.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes,
                                   const_cast<unsigned char *>(i + kNonceBytes + n)) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx, p + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw fail();
    return QString::fromUtf8(plain);
#else
    Q_UNUSED(stored);
    noCrypto();
#endif
}
