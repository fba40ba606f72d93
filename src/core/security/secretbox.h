#pragma once
// Recoverable secrets (the mail account's password): encrypted with the installation
// key, 32 random bytes kept in a file readable only by its owner (the service's user),
// never in the database and never in the program. The file is named in System.ini
// ([AppInfo] KeyFile, InstallationKeyFile) and created by brenvod --init-db.
//
// A stored secret reads "enc1:" + base64(nonce[12] + ciphertext + tag[16]) (AES-256-GCM);
// a wrong key or a changed text fails to decrypt rather than giving garbage.
#include <QByteArray>
#include <QString>

// The key file this process uses: the one set with SetInstallationKeyPath, else the one
// the System.ini read at start-up (AppState.ConfigFileName) names.
QString InstallationKeyPath();
void SetInstallationKeyPath(const QString &path);

// Creates the key file when it does not exist: exclusively, mode 0600, 32 random bytes
// written as hexadecimal. Returns true when it was created now, false when it already
// existed; throws EBrenvo when it cannot be written.
bool CreateInstallationKey(const QString &path);

// True for a text written by EncryptSecret.
bool IsEncryptedSecret(const QString &stored);
// Throws EBrenvo when the key file is missing or unreadable.
QString EncryptSecret(const QString &clear);
// Throws EBrenvo when the key is missing or the text does not decrypt with it.
QString DecryptSecret(const QString &stored);
