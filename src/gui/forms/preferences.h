#pragma once
// The preferences file of the program: window positions, list layouts and the values the
// forms remember, one INI file per database, opened once per process and kept open. The
// INI section is the form's name.
//
// Folder: "~bv_" + the program's name, inside the user's own configuration folder
// (QStandardPaths::AppConfigLocation), made readable only by its owner (folder 0700, file
// 0600). A folder or file that belongs to someone else, or is a symbolic link, is refused.
// File name: the server of the connection string's "Data Source" ("." becomes the
// computer's name; only the last path element is kept) and its "Initial Catalog", joined
// by "." and followed by ".ini"; with neither, the program's file name + ".ini". On first
// use a file of that name in the program's folder, else "Preferências.ini" there, seeds it.
// A file that cannot be read as INI is set aside (renamed with ".invalido") with a log
// line, and an empty one is used.
// Without a database connection, or when the folder cannot be made private, there is no
// preferences file (Preferencias() gives nullptr, with one log line) and nothing is kept.
#include <QString>
#include <QStringList>
#include <QVariant>

class QAbstractItemView;
class QSettings;
class QWidget;

// The file name for a connection string ("SERVIDOR.Restaurante.ini", "brenvo.db.ini").
QString PreferencesFileName(const QString &connectionString, const QString &computerName,
                            const QString &programFile);
// The per-user folder ("~/.config/<org>/<app>/~bv_brenvo").
QString PreferencesFolder();

// The process's preferences: opened on first use from the default connection; nullptr
// without a connection or when the file cannot be placed.
QSettings *Preferencias();
// Opens the preferences of `connectionString` in `folder` (empty: PreferencesFolder()),
// replacing those open. nullptr on failure (log line).
QSettings *AbrirPreferencias(const QString &connectionString, const QString &folder = QString());
// Writes and closes the process's preferences.
void FecharPreferencias();
// Writes pending changes and keeps the file readable only by its owner.
void GravarPreferencias(QSettings *settings);

// ---- values ---------------------------------------------------------------------------------
// One value of a section; a list value (a hand-edited "a,b") reads back joined by ",".
QString ReadConfigText(QSettings *s, const QString &section, const QString &key,
                       const QString &def = QString());
int ReadConfigInteger(QSettings *s, const QString &section, const QString &key, int def = 0);
bool ReadConfigBoolean(QSettings *s, const QString &section, const QString &key, bool def = false);
double ReadConfigReal(QSettings *s, const QString &section, const QString &key, double def = 0);
// Writes one value; with deleteWhenEmpty an empty text or a 0 removes the key instead.
void WriteConfig(QSettings *s, const QString &section, const QString &key, const QVariant &value,
                 bool deleteWhenEmpty = false);

// The plain controls' values under their object names: an edit's text, a combo box's
// selected index, a date-time editor's date and time, a check or radio button's state.
void WriteControls(QSettings *s, const QString &section, const QList<QWidget *> &controls,
                   bool deleteWhenEmpty = false);
void ReadControls(QSettings *s, const QString &section, const QList<QWidget *> &controls);

// ---- window position --------------------------------------------------------------------------
// "Window" = state code (0 normal, 1 minimised, 2 maximised) and, for a normal window,
// left, top, width and height, joined by ",".
QString WindowPositionText(const QWidget *window);
// Applies a "Window" value; false (and a log line) when it is malformed. A maximised
// state maximises without touching the size; a position that lies on no screen is not
// applied; the size only when applySize.
bool ApplyWindowPosition(QWidget *window, const QString &value, bool applySize);

// ---- list layouts -------------------------------------------------------------------------------
// Column widths of a list or table under the key list name + column caption, and the
// columns' order under list name + "~Ordem" (logical column numbers in display order).
// A malformed value is ignored with a log line.
void SaveListView(QSettings *s, const QString &section, const QAbstractItemView *view);
void LoadListView(QSettings *s, const QString &section, QAbstractItemView *view);
