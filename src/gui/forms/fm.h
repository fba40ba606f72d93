#pragma once
// T_fm: the base class of the program's windows (the main frame, the tray window and the
// forms). It is a QMainWindow because the main frame, its descendants and most forms carry
// a menu, tool bars and a status bar; dialogs stay QDialog and get the same behaviours
// with TFormBehaviour::install(dialog).
//
// What a T_fm gets (see forms/formbehaviour.h for the keys):
//   - Enter/Tab navigation with required-field questions, arrows between single-line
//     edits, the space key on dates, the "." key by field type, the typing rule, the
//     combo-box and date completions;
//   - its position restored on the first show and kept when it is hidden or destroyed
//     (key "Window" of the section named after the form's object name, in the preferences
//     file of forms/preferences.h); a form never shown keeps the saved position; the
//     frame switches it off with SetLoadPosition(false);
//   - the column widths and order of its named lists and tables restored and kept the
//     same way;
//   - ReadConfig / WriteConfig for its own remembered values, and the signal FormSetup once
//     after its first show.
#include "gui/forms/formbehaviour.h"

#include <QMainWindow>
#include <QVariant>

class QAbstractItemView;
class QSettings;

class T_fm : public QMainWindow {
    Q_OBJECT
public:
    explicit T_fm(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~T_fm() override;

    TFormBehaviour *behaviour() const { return m_behaviour; }

    // ---- keyboard ----
    void GoToNext(bool forward);
    QWidget *SelectNext(QWidget *current, bool forward, bool checkTabStop = true);
    int LastKey() const { return m_behaviour->lastKey(); }

    // ---- preferences (section: the form's object name) ----
    // nullptr: the process's preferences file (Preferencias()).
    void SetPreferences(QSettings *settings) { m_behaviour->setPreferences(settings); }
    QSettings *Preferences() const { return m_behaviour->preferences(); }
    QString ReadConfig(const QString &key, const QString &def = QString()) const;
    int ReadConfigInteger(const QString &key, int def = 0) const;
    bool ReadConfigBoolean(const QString &key, bool def = false) const;
    double ReadConfigReal(const QString &key, double def = 0) const;
    // By control: the key is the control's object name.
    QString ReadConfig(const QWidget *control, const QString &def = QString()) const;
    void WriteConfig(const QString &key, const QVariant &value, bool deleteWhenEmpty = false);
    void WriteConfig(const QWidget *control, const QVariant &value, bool deleteWhenEmpty = false);
    // The controls' own values (edit text, combo index, date-time, checked state).
    void WriteConfig(const QList<QWidget *> &controls, bool deleteWhenEmpty = false);
    void ReadConfig(const QList<QWidget *> &controls);
    void LoadListView(QAbstractItemView *view);
    void SaveListView(const QAbstractItemView *view);

    // ---- position ----
    bool LoadPosition() const { return m_behaviour->loadPosition(); }
    void SetLoadPosition(bool on) { m_behaviour->setLoadPosition(on); }
    bool PositionLoaded() const { return m_behaviour->positionLoaded(); }

    // ---- nested loading ----
    void BeginLoad() { ++m_loading; }
    void EndLoad() { --m_loading; }
    bool IsLoading() const { return m_loading > 0; }

    bool OkPressed() const { return m_okPressed; }
    void SetOkPressed(bool on) { m_okPressed = on; }

signals:
    // Once, after the first show.
    void FormSetup();

private:
    TFormBehaviour *m_behaviour = nullptr;
    qint32 m_loading = 0;
    bool m_okPressed = false;
};
