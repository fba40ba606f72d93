/*
 * Finds, creates and opens the preferences INI file of the current connection in a folder readable
 * only by its owner, and keeps the open QSettings in process-wide state. AbrirPreferencias, or
 * Preferencias opening lazily on the default connection, must run before the readers return stored
 * values. FecharPreferencias writes the file and drops it. A failed open is not retried until it
 * is closed. The remaining helpers read and write typed values, widget contents, window geometry
 * and list column layouts under "section/key" keys of a given QSettings.
 */
#include "gui/forms/preferences.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/ui/interaction.h"
#include "core/util/connstr.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>
#include <QWidget>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// The one open preferences file of the process, returned by Preferencias and AbrirPreferencias;
// FecharPreferencias writes and frees it.
std::unique_ptr<QSettings> g_prefs;
bool g_failed = false;   // the file of this process could not be placed: no second try

// Warnings go to the log rather than to a dialog.
void Warn(const QString &text) { LogLine(LogLevel::Warning, text); }

// The folder exists (made now with mode 0700 when missing), is a real folder of this
// user, and is left readable only by its owner.
bool MakePrivateFolder(const QString &path)
{
    // lstat does not follow links, so a symbolic link in the folder's place fails the folder check
    // below instead of being used.
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The parent path is made first. EEXIST is accepted, because the folder may have appeared
        // meanwhile; the second lstat then reads what is actually there.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            Warn(QStringLiteral("Não foi possível criar a pasta de preferências \"%1\".").arg(path));
            return false;
        }
        if (::lstat(native.constData(), &st) != 0)
            return false;
    }
    // The path must be a real directory owned by the effective user.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        Warn(QStringLiteral("A pasta de preferências \"%1\" não é uma pasta do usuário; as preferências não serão gravadas.").arg(path));
        return false;
    }
    // chmod runs only when the bits differ from 0700, which also undoes a umask or a loosened
    // mode.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        Warn(QStringLiteral("Não foi possível proteger a pasta de preferências \"%1\".").arg(path));
        return false;
    }
    return true;
}

// The file exists (seeded from `seed` or made empty with mode 0600 when missing), is a
// regular file of this user, and is left readable only by its owner.
bool MakePrivateFile(const QString &path, const QString &seed)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        // O_EXCL and O_NOFOLLOW create only a new file and never write through a link; 0600 makes
        // it owner-only from the start.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            Warn(QStringLiteral("Não foi possível criar o arquivo de preferências \"%1\".").arg(path));
            return false;
        }
        bool ok = true;
        if (!seed.isEmpty()) {
            QFile in(seed);
            QFile out;
            // The QFile wraps the descriptor without owning it, so the ::close below is the only
            // close. If the seed cannot be opened, ok stays true and the file starts empty.
            if (in.open(QIODevice::ReadOnly) && out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
                ok = out.write(in.readAll()) >= 0;
                out.close();
            }
        }
        ::close(fd);
        if (!ok)
            Warn(QStringLiteral("Não foi possível copiar \"%1\" para as preferências.").arg(seed));
        // The new file is stat'ed again so that the ownership and mode checks below see it.
        if (::lstat(native.constData(), &st) != 0)
            return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        Warn(QStringLiteral("O arquivo de preferências \"%1\" não é um arquivo do usuário; as preferências não serão gravadas.").arg(path));
        return false;
    }
    if ((st.st_mode & 0777) != 0600 && ::chmod(native.constData(), 0600) != 0) {
        Warn(QStringLiteral("Não foi possível proteger o arquivo de preferências \"%1\".").arg(path));
        return false;
    }
    return true;
}

// The seed of a new preferences file: a writable file of that name in the program's
// folder, else "Preferências.ini" there.
QString SeedFile(const QString &fileName)
{
    // The connection's own file name is tried first; a seed must be readable and writable.
    const QDir dir(QCoreApplication::applicationDirPath());
    for (const QString &name : {fileName, QStringLiteral("Preferências.ini")}) {
        const QFileInfo fi(dir.filePath(name));
        if (fi.isFile() && fi.isReadable() && fi.isWritable())
            return fi.filePath();
    }
    return QString();
}

// QSettings reads an unquoted INI value that contains commas as a string list; joining restores
// the text.
QString JoinedText(const QVariant &v)
{
    if (v.metaType().id() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

QString Key(const QString &section, const QString &key)
{
    return section + QLatin1Char('/') + key;
}

// Only tree and table views have a column header; for any other view, saving and loading layouts
// does nothing.
QHeaderView *HeaderOf(const QAbstractItemView *view)
{
    if (auto *tree = qobject_cast<const QTreeView *>(view))
        return tree->header();
    if (auto *table = qobject_cast<const QTableView *>(view))
        return table->horizontalHeader();
    return nullptr;
}

// With no model or an empty header text, the column number serves as the caption.
QString Caption(const QAbstractItemView *view, int column)
{
    if (!view->model())
        return QString::number(column);
    const QString c = view->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return c.isEmpty() ? QString::number(column) : c;
}

} // namespace

// Server and catalog joined by "." plus ".ini": "Data Source=.;Initial Catalog=vendas" on computer
// PC1 gives "PC1.vendas.ini". With neither, the program file's name plus ".ini" is used.
QString PreferencesFileName(const QString &connectionString, const QString &computerName,
                            const QString &programFile)
{
    QString server = ConnectionStringValue(connectionString, QStringLiteral("Data Source"));
    // "." names the local machine, so the computer's name stands in for it.
    if (server == QLatin1String("."))
        server = computerName;
    // Only the last element of a path (both separators count).
    server = server.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    // "." and ".." are dropped so that the file name cannot leave the preferences folder.
    if (server == QLatin1String(".") || server == QLatin1String(".."))
        server.clear();
    QString catalog = ConnectionStringValue(connectionString, QStringLiteral("Initial Catalog"));
    catalog = catalog.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    if (catalog == QLatin1String(".") || catalog == QLatin1String(".."))
        catalog.clear();
    QStringList parts;
    if (!server.isEmpty())
        parts << server;
    if (!catalog.isEmpty())
        parts << catalog;
    if (parts.isEmpty())
        return QFileInfo(programFile).fileName() + QStringLiteral(".ini");
    return parts.join(QLatin1Char('.')) + QStringLiteral(".ini");
}

QString PreferencesFolder()
{
    // The platform's per-application config folder, or a folder under the home directory when
    // there is none; each program gets its own subfolder, prefixed, under it.
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".config/brenvo"));
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return QDir(base).filePath(QStringLiteral("~bv_") + program);
}

QSettings *AbrirPreferencias(const QString &connectionString, const QString &folder)
{
    // Any file already open is written and closed first. g_failed is set before any check, so
    // every early return leaves Preferencias from retrying, and it is cleared only on success.
    FecharPreferencias();
    g_failed = true;
    const QString dir = folder.isEmpty() ? PreferencesFolder() : folder;
    const QString name = PreferencesFileName(connectionString, AppState.ComputerName,
                                             QCoreApplication::applicationFilePath());
    const QString path = QDir(dir).filePath(name);
    if (!MakePrivateFolder(dir))
        return nullptr;
    if (!MakePrivateFile(path, SeedFile(name)))
        return nullptr;

    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // A file QSettings cannot parse reports a status other than NoError.
    if (settings->status() != QSettings::NoError) {
        // Unreadable as INI: set aside for whoever wants to look at it, start afresh.
        settings.reset();
        // An older set-aside copy is removed so the rename can succeed. If the rename still fails,
        // the damaged file is deleted so a fresh one can be made.
        const QString aside = path + QStringLiteral(".invalido");
        QFile::remove(aside);
        if (!QFile::rename(path, aside))
            QFile::remove(path);
        Warn(QStringLiteral("Arquivo de preferências inválido, ignorado: \"%1\" (guardado como \"%2\").").arg(path, aside));
        // The replacement starts empty, not from the seed.
        if (!MakePrivateFile(path, QString()))
            return nullptr;
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
    g_prefs = std::move(settings);
    g_failed = false;
    return g_prefs.get();
}

QSettings *Preferencias()
{
    // An open file, or null after a failure, is returned without another attempt.
    if (g_prefs || g_failed)
        return g_prefs.get();
    TConnection *c = DefaultConnection();
    // No open default connection gives null without setting g_failed, so a later call tries again.
    if (!c || !c->isOpen())
        return nullptr;
    return AbrirPreferencias(c->connectionString());
}

void FecharPreferencias()
{
    // Writes before dropping; clearing g_failed lets the next Preferencias try to open again.
    if (g_prefs)
        GravarPreferencias(g_prefs.get());
    g_prefs.reset();
    g_failed = false;
}

void GravarPreferencias(QSettings *settings)
{
    if (!settings)
        return;
    // sync writes pending values to disk and rereads the file.
    settings->sync();
    // A new file written by sync keeps its owner-only mode; a file someone loosened is
    // tightened again.
    QFile::setPermissions(settings->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// ---- values -------------------------------------------------------------------------------------

QString ReadConfigText(QSettings *s, const QString &section, const QString &key, const QString &def)
{
    // A missing key gives def, but a key present with an empty value gives the empty text.
    if (!s)
        return def;
    const QVariant v = s->value(Key(section, key));
    return v.isValid() ? JoinedText(v) : def;
}

int ReadConfigInteger(QSettings *s, const QString &section, const QString &key, int def)
{
    bool ok = false;
    // Trimmed before parsing: " 12 " reads 12. Text that is not a whole number gives def.
    const int v = ReadConfigText(s, section, key).trimmed().toInt(&ok);
    return ok ? v : def;
}

bool ReadConfigBoolean(QSettings *s, const QString &section, const QString &key, bool def)
{
    // Only 1, 0, true and false are recognised, in any case; anything else, such as "yes", gives
    // def.
    const QString v = ReadConfigText(s, section, key).trimmed().toLower();
    if (v == QLatin1String("1") || v == QLatin1String("true"))
        return true;
    if (v == QLatin1String("0") || v == QLatin1String("false"))
        return false;
    return def;
}

double ReadConfigReal(QSettings *s, const QString &section, const QString &key, double def)
{
    bool ok = false;
    const double v = ReadConfigText(s, section, key).trimmed().toDouble(&ok);
    return ok ? v : def;
}

void WriteConfig(QSettings *s, const QString &section, const QString &key, const QVariant &value,
                 bool deleteWhenEmpty)
{
    if (!s)
        return;
    // Invalid or null values, empty strings, and numeric or bool values equal to zero or false all
    // count as empty.
    bool empty = !value.isValid() || value.isNull();
    if (!empty) {
        switch (value.metaType().id()) {
        case QMetaType::QString: empty = value.toString().isEmpty(); break;
        case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
        case QMetaType::Double: case QMetaType::Bool:
            empty = value.toDouble() == 0;
            break;
        default: break;
        }
    }
    // With deleteWhenEmpty, an empty value removes the key so later reads return their default;
    // without it, false is stored as 0.
    if (deleteWhenEmpty && empty) {
        s->remove(Key(section, key));
        return;
    }
    // A bool is stored as 1 or 0, which ReadConfigBoolean accepts.
    if (value.metaType().id() == QMetaType::Bool)
        s->setValue(Key(section, key), value.toBool() ? 1 : 0);
    else
        s->setValue(Key(section, key), value);
}

void WriteControls(QSettings *s, const QString &section, const QList<QWidget *> &controls, bool deleteWhenEmpty)
{
    // The object name is the key, so unnamed controls are skipped. So are non-checkable buttons
    // and control types not listed.
    for (QWidget *w : controls) {
        if (!w || w->objectName().isEmpty())
            continue;
        QVariant v;
        if (auto *e = qobject_cast<QLineEdit *>(w))
            v = e->text();
        else if (auto *c = qobject_cast<QComboBox *>(w))
            v = c->currentIndex();
        else if (auto *d = qobject_cast<QDateTimeEdit *>(w))
            v = d->dateTime().toString(Qt::ISODateWithMs);
        else if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->isCheckable())
            v = b->isChecked();
        else if (auto *t = qobject_cast<QPlainTextEdit *>(w))
            v = t->toPlainText();
        else if (auto *t2 = qobject_cast<QTextEdit *>(w))
            v = t2->toPlainText();
        else
            continue;
        // A combo box at index 0 counts as empty, so with deleteWhenEmpty its key is removed and
        // reading leaves the combo as it is.
        WriteConfig(s, section, w->objectName(), v, deleteWhenEmpty);
    }
}

void ReadControls(QSettings *s, const QString &section, const QList<QWidget *> &controls)
{
    if (!s)
        return;
    for (QWidget *w : controls) {
        // Only controls with a stored key are touched; the rest keep their current state.
        if (!w || w->objectName().isEmpty() || !s->contains(Key(section, w->objectName())))
            continue;
        const QString v = ReadConfigText(s, section, w->objectName());
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            e->setText(v);
        } else if (auto *c = qobject_cast<QComboBox *>(w)) {
            bool ok = false;
            const int i = v.toInt(&ok);
            // -1 is accepted, leaving no item selected; an index past the list is ignored.
            if (ok && i >= -1 && i < c->count())
                c->setCurrentIndex(i);
        } else if (auto *d = qobject_cast<QDateTimeEdit *>(w)) {
            const QDateTime dt = QDateTime::fromString(v, Qt::ISODate);
            if (dt.isValid())
                d->setDateTime(dt);
        } else if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->isCheckable()) {
            // A stored value that is not a recognised boolean leaves the button as it is.
            b->setChecked(ReadConfigBoolean(s, section, w->objectName(), b->isChecked()));
        } else if (auto *t = qobject_cast<QPlainTextEdit *>(w)) {
            t->setPlainText(v);
        } else if (auto *t2 = qobject_cast<QTextEdit *>(w)) {
            t2->setPlainText(v);
        }
    }
}

// ---- window position ------------------------------------------------------------------------------

QString WindowPositionText(const QWidget *window)
{
    // "1" minimised, "2" maximised, otherwise "0,x,y,width,height", for example
    // "0,100,50,800,600".
    if (window->isMinimized())
        return QStringLiteral("1");
    if (window->isMaximized())
        return QStringLiteral("2");
    return QStringLiteral("0,%1,%2,%3,%4").arg(window->x()).arg(window->y()).arg(window->width()).arg(window->height());
}

bool ApplyWindowPosition(QWidget *window, const QString &value, bool applySize)
{
    // Any part that is not an integer rejects the whole value.
    const QStringList parts = value.split(QLatin1Char(','));
    QList<int> n;
    for (const QString &p : parts) {
        bool ok = false;
        n << p.trimmed().toInt(&ok);
        if (!ok) {
            Warn(QStringLiteral("Posição de janela inválida em \"%1\" ignorada: \"%2\".").arg(window->objectName(), value));
            return false;
        }
    }
    // Accepted forms are one state number from 0 to 2, or a state number followed by x, y and a
    // width and height that are both positive.
    if (n.isEmpty() || n.at(0) < 0 || n.at(0) > 2 || (n.size() != 1 && n.size() != 5)
        || (n.size() == 5 && (n.at(3) <= 0 || n.at(4) <= 0))) {
        Warn(QStringLiteral("Posição de janela inválida em \"%1\" ignorada: \"%2\".").arg(window->objectName(), value));
        return false;
    }
    // Maximised is applied to the current state; the stored geometry is not used.
    if (n.at(0) == 2) {
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
        return true;
    }
    // "0" or "1" alone moves nothing; a minimised window is not restored as minimised.
    if (n.size() < 5)
        return true;
    // A position on no screen of this desktop (a screen that was removed) is not applied.
    bool onScreen = QGuiApplication::screens().isEmpty();
    for (QScreen *sc : QGuiApplication::screens())
        onScreen = onScreen || sc->availableGeometry().contains(QPoint(n.at(1) + 8, n.at(2) + 8));
    if (onScreen)
        window->move(n.at(1), n.at(2));
    // The size is applied even when the position was not.
    if (applySize)
        window->resize(n.at(3), n.at(4));
    return true;
}

// ---- list layouts --------------------------------------------------------------------------------

void SaveListView(QSettings *s, const QString &section, const QAbstractItemView *view)
{
    QHeaderView *h = HeaderOf(view);
    if (!s || !h || view->objectName().isEmpty())
        return;
    const QString name = view->objectName();
    QStringList order;
    // For each visual position, the logical column shown there: "2 0 1" means column 2 is shown
    // first.
    for (int visual = 0; visual < h->count(); ++visual)
        order << QString::number(h->logicalIndex(visual));
    // Widths are keyed by the view's name plus the column caption; hidden columns are not written
    // and keep any earlier width. Columns with the same caption share one key.
    for (int col = 0; col < h->count(); ++col) {
        if (!h->isSectionHidden(col))
            s->setValue(Key(section, name + Caption(view, col)), h->sectionSize(col));
    }
    s->setValue(Key(section, name + QStringLiteral("~Ordem")), order.join(QLatin1Char(' ')));
}

void LoadListView(QSettings *s, const QString &section, QAbstractItemView *view)
{
    QHeaderView *h = HeaderOf(view);
    if (!s || !h || view->objectName().isEmpty())
        return;
    const QString name = view->objectName();
    for (int col = 0; col < h->count(); ++col) {
        const QString key = Key(section, name + Caption(view, col));
        if (!s->contains(key))
            continue;
        bool ok = false;
        const int width = JoinedText(s->value(key)).trimmed().toInt(&ok);
        // Widths outside 1 to 10000 pixels are rejected.
        if (!ok || width <= 0 || width > 10000) {
            Warn(QStringLiteral("Largura de coluna inválida em \"%1\" ignorada.").arg(key));
            continue;
        }
        h->resizeSection(col, width);
    }
    const QString orderKey = Key(section, name + QStringLiteral("~Ordem"));
    if (!s->contains(orderKey))
        return;
    const QStringList parts = JoinedText(s->value(orderKey)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<int> order;
    QList<bool> seen(h->count(), false);
    for (const QString &p : parts) {
        bool ok = false;
        const int logical = p.toInt(&ok);
        // Reading stops at the first entry that is not a number, is out of range, or repeats a
        // column.
        if (!ok || logical < 0 || logical >= h->count() || seen.at(logical))
            break;
        seen[logical] = true;
        order << logical;
    }
    // Only a complete permutation of the current columns is applied. A changed column count is
    // ignored silently, and a damaged value of the right length is ignored with a warning.
    if (order.size() != h->count() || parts.size() != h->count()) {
        // Columns added or removed since, or a damaged value: the designed order stays.
        if (parts.size() == h->count())
            Warn(QStringLiteral("Ordem de colunas inválida em \"%1\" ignorada.").arg(orderKey));
        return;
    }
    // Each move places logical column order[visual] at position visual, without disturbing the
    // positions already placed: for "2 0 1", column 2 moves to 0, column 0 to 1, and column 1 ends
    // last.
    for (int visual = 0; visual < order.size(); ++visual)
        h->moveSection(h->visualIndex(order.at(visual)), visual);
}
