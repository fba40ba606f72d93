/*
 * Reads the local INI file into a SystemIni and derives folders and the connection string from it.
 * readIniLines flattens the text into a map keyed by lower-case "section/key", and
 * ReadSystemIniAnyCase copies the fixed keys it needs out of that map. ExpandWorkFolder anchors
 * NetFileDir at the folder of the INI, and PrintsFolder and InstallationKeyFile resolve their own
 * relative names against that result. EffectiveConnectionString may redirect to a data-link file,
 * which LoadDataLinkFile reads and which throws EBrenvo when it gives no connection string.
 */
#include "core/db/systemini.h"

#include "core/util/errors.h"
#include "core/util/installpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QHash>
#include <QStringDecoder>
#include <QStringList>

namespace {

// The INI reading the suite's programs have always had: a value is the whole rest of its
// line after "=", blanks around it trimmed and one pair of enclosing double quotes
// removed, so that an unquoted connection string keeps every ";" it holds. A comment is
// a line whose first character is ";" (or "#"). Sections and keys are compared without
// regard to case; the first occurrence of a key in its section counts.
QHash<QString, QString> readIniLines(const QByteArray &raw)
{
    // A key read before any section header is stored as "/key", since the section starts empty.
    QHash<QString, QString> values;   // "section/key" in lower case -> value
    QString section;
    // A leading UTF-8 byte-order mark is dropped; lines split on LF only, and the trimming below
    // removes a CR left at a line's end.
    const QString text = QString::fromUtf8(raw.startsWith("\xef\xbb\xbf") ? raw.mid(3) : raw);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // The name is the text between "[" and the first "]", or the rest of the line when no
            // "]" follows; "[ AppInfo ]" gives "appinfo".
            section = (close > 0 ? line.mid(1, close - 1) : line.mid(1)).trimmed().toLower();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line with no "=" or with nothing before it has no key and is ignored.
        if (eq <= 0)
            continue;
        const QString key = section + QLatin1Char('/') + line.left(eq).trimmed().toLower();
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
            // Inside quotes, \" and \\ stand for a quote and a backslash (files written
            // with Qt's INI writer quote a connection string that holds quotes that way).
            QString unquoted;
            const QString inner = value.mid(1, value.size() - 2);
            // Trace: the value "x\"y" has the inner text x\"y, which becomes x"y; a backslash
            // before any other character, or at the end, is kept as written.
            for (qsizetype i = 0; i < inner.size(); ++i) {
                if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size()
                    && (inner.at(i + 1) == QLatin1Char('"') || inner.at(i + 1) == QLatin1Char('\\')))
                    ++i;
                unquoted += inner.at(i);
            }
            value = unquoted;
        }
        // A later duplicate of the same section and key is dropped.
        if (!values.contains(key))
            values.insert(key, value);
    }
    return values;
}

} // namespace

QString SystemIni::defaultPath()
{
    // Without a QCoreApplication instance there is no executable folder, so the current working
    // directory is used.
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                     : QDir::currentPath();
    const QString beside = QDir(dir).filePath(QStringLiteral("System.ini"));
    // An installed program has no configuration beside it in bin/: the machine's one.
    if (!QFileInfo::exists(beside) && RunsFromInstallation())
        return InstalledSystemIni();
    return beside;
}

SystemIni ReadSystemIniAnyCase(const QString &path)
{
    SystemIni ini;
    // The path is made absolute even for a missing file; isFile is false for a directory too.
    ini.path = QFileInfo(path).absoluteFilePath();
    ini.exists = QFileInfo(path).isFile();
    if (!ini.exists)
        return ini;
    QFile f(path);
    // A file that exists but cannot be opened keeps exists = true with every value empty.
    if (!f.open(QIODevice::ReadOnly))
        return ini;
    const QHash<QString, QString> v = readIniLines(f.readAll());
    // Lookups use the lower-case form that readIniLines stores; an absent key gives an empty
    // string.
    ini.netFileDir = v.value(QStringLiteral("appinfo/netfiledir"));
    ini.tempDir = v.value(QStringLiteral("appinfo/tempdir"));
    ini.printsDir = v.value(QStringLiteral("appinfo/printsdir"));
    ini.keyFile = v.value(QStringLiteral("appinfo/keyfile"));
    ini.connectionString = v.value(QStringLiteral("adoconnection/connectionstring"));
    ini.isolation = v.value(QStringLiteral("adoconnection/isolation"));
    return ini;
}

QString MissingConnectionStringMessage(const QString &iniPath)
{
    // The doubled backslashes give single ones in the message, between the path and the section
    // and key names.
    return QStringLiteral("Perdão, não é possível encontrar a chave de conexão \"%1\"\\[ADOConnection]\\ConnectionString.")
        .arg(iniPath);
}

bool IsolationIsReadUncommitted(const QString &isolation)
{
    const QString v = isolation.trimmed().toLower();
    // Only these two exact words match, so "read uncommitted" with a blank does not.
    return v == QLatin1String("readuncommitted") || v == QLatin1String("ru");
}

QString ExpandWorkFolder(const QString &netFileDir, const QString &iniPath)
{
    const QDir base = QFileInfo(iniPath).absoluteDir();
    QString dir = netFileDir.trimmed();
    // An absolute NetFileDir is kept as given; a relative one is joined to the INI's folder and
    // cleaned, so /app/System.ini with "../data" gives /data/.
    dir = dir.isEmpty() ? base.absolutePath() : QDir::cleanPath(base.absoluteFilePath(dir));
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString PrintsFolder(const SystemIni &ini)
{
    QString dir = qEnvironmentVariable("BRENVO_PRINTS_DIR").trimmed();
    if (dir.isEmpty())
        dir = ini.printsDir.trimmed();
    if (dir.isEmpty())
        dir = QStringLiteral("prints");
    // The environment variable wins over the file; an absolute value stays as it is because
    // absoluteFilePath leaves absolute paths unchanged.
    return QDir::cleanPath(QDir(ExpandWorkFolder(ini.netFileDir, ini.path)).absoluteFilePath(dir));
}

QString InstallationKeyFile(const SystemIni &ini)
{
    QString file = ini.keyFile.trimmed();
    if (file.isEmpty())
        file = QStringLiteral("brenvo.key");
    return QDir::cleanPath(QDir(ExpandWorkFolder(ini.netFileDir, ini.path)).absoluteFilePath(file));
}

QString EffectiveConnectionString(const SystemIni &ini)
{
    const QString cs = ini.connectionString.trimmed();
    // Anything that is not a file reference is returned trimmed, which may be empty.
    if (!cs.startsWith(QLatin1String("FILE NAME="), Qt::CaseInsensitive))
        return cs;
    // 10 is the length of "FILE NAME="; FILE NAME="conn.udl" yields conn.udl.
    QString file = cs.mid(10).trimmed();
    if (file.size() >= 2 && file.startsWith(QLatin1Char('"')) && file.endsWith(QLatin1Char('"')))
        file = file.mid(1, file.size() - 2);
    // The data-link name is resolved against the INI's folder, not against NetFileDir.
    return LoadDataLinkFile(QFileInfo(ini.path).absoluteDir().absoluteFilePath(file));
}

QString LoadDataLinkFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EBrenvo(QStringLiteral("Desculpe, não é possível ler o arquivo de conexão \"%1\".").arg(path));
    const QByteArray raw = f.readAll();
    QString text;
    // UTF-16 is recognised only by its byte-order mark, in either byte order; everything else is
    // read as UTF-8.
    if (raw.startsWith("\xff\xfe") || raw.startsWith("\xfe\xff")) {
        auto dec = QStringDecoder(raw.startsWith("\xff\xfe") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text = dec(raw.mid(2));
    } else {
        text = QString::fromUtf8(raw.startsWith("\xef\xbb\xbf") ? raw.mid(3) : raw);
    }
    // Any run of CR and LF is one separator, so CRLF files and blank lines give no extra entries.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]+")));
    for (const QString &l : lines) {
        const QString t = l.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('[')))
            continue;
        // The whole trimmed line is returned, with no key=value parsing.
        return t;
    }
    // Reached for an empty file or one holding only comments and section lines.
    throw EBrenvo(QStringLiteral("Desculpe, o arquivo de conexão \"%1\" não contém uma chave de conexão.").arg(path));
}
