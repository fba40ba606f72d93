#include "core/db/systemini.h"

#include "core/util/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <QStringList>

namespace {

// Sections and keys of an INI file by their lower-case names.
QString iniValue(QSettings &s, const QString &section, const QString &key)
{
    const QString wanted = (section + QLatin1Char('/') + key).toLower();
    const QStringList keys = s.allKeys();
    for (const QString &k : keys) {
        if (k.toLower() != wanted)
            continue;
        // A connection string holds ';' and '=': QSettings reads an unquoted value with
        // commas as a list, so join it back.
        const QVariant v = s.value(k);
        return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
    }
    return QString();
}

} // namespace

QString SystemIni::defaultPath()
{
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                     : QDir::currentPath();
    return QDir(dir).filePath(QStringLiteral("System.ini"));
}

SystemIni ReadSystemIniAnyCase(const QString &path)
{
    SystemIni ini;
    ini.path = QFileInfo(path).absoluteFilePath();
    ini.exists = QFileInfo(path).isFile();
    if (!ini.exists)
        return ini;
    QSettings s(path, QSettings::IniFormat);
    ini.netFileDir = iniValue(s, QStringLiteral("AppInfo"), QStringLiteral("NetFileDir"));
    ini.tempDir = iniValue(s, QStringLiteral("AppInfo"), QStringLiteral("TempDir"));
    ini.connectionString = iniValue(s, QStringLiteral("ADOConnection"), QStringLiteral("ConnectionString"));
    ini.isolation = iniValue(s, QStringLiteral("ADOConnection"), QStringLiteral("Isolation"));
    return ini;
}

QString MissingConnectionStringMessage(const QString &iniPath)
{
    return QStringLiteral("Perdão, não é possível encontrar a chave de conexão \"%1\"\\[ADOConnection]\\ConnectionString.")
        .arg(iniPath);
}

bool IsolationIsReadUncommitted(const QString &isolation)
{
    const QString v = isolation.trimmed().toLower();
    return v == QLatin1String("readuncommitted") || v == QLatin1String("ru");
}

QString ExpandWorkFolder(const QString &netFileDir, const QString &iniPath)
{
    const QDir base = QFileInfo(iniPath).absoluteDir();
    QString dir = netFileDir.trimmed();
    dir = dir.isEmpty() ? base.absolutePath() : QDir::cleanPath(base.absoluteFilePath(dir));
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString EffectiveConnectionString(const SystemIni &ini)
{
    const QString cs = ini.connectionString.trimmed();
    if (!cs.startsWith(QLatin1String("FILE NAME="), Qt::CaseInsensitive))
        return cs;
    QString file = cs.mid(10).trimmed();
    if (file.size() >= 2 && file.startsWith(QLatin1Char('"')) && file.endsWith(QLatin1Char('"')))
        file = file.mid(1, file.size() - 2);
    return LoadDataLinkFile(QFileInfo(ini.path).absoluteDir().absoluteFilePath(file));
}

QString LoadDataLinkFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EBrenvo(QStringLiteral("Desculpe, não é possível ler o arquivo de conexão \"%1\".").arg(path));
    const QByteArray raw = f.readAll();
    QString text;
    if (raw.startsWith("\xff\xfe") || raw.startsWith("\xfe\xff")) {
        auto dec = QStringDecoder(raw.startsWith("\xff\xfe") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text = dec(raw.mid(2));
    } else {
        text = QString::fromUtf8(raw.startsWith("\xef\xbb\xbf") ? raw.mid(3) : raw);
    }
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]+")));
    for (const QString &l : lines) {
        const QString t = l.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('[')))
            continue;
        return t;
    }
    throw EBrenvo(QStringLiteral("Desculpe, o arquivo de conexão \"%1\" não contém uma chave de conexão.").arg(path));
}
