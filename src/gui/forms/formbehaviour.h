#pragma once
// The keyboard and layout behaviours every window of the program shares, as one object
// that watches a window: T_fm installs it on itself, and any other window (a QDialog)
// gets the same behaviours with one call:
//
//     TFormBehaviour::install(dialog);
//
// What it does for the controls of that window (the focused control is the one typed in):
//   Enter / Tab      move to the next control in tab order (Shift: backwards), wrapping at
//                    the ends. The control left first gives up the focus (its exit runs);
//                    a required field left empty asks "Perdão, o campo "X" deve ser
//                    preenchido." + "Você deseja prosseguir?" with the warning icon (No,
//                    the default, keeps the focus there);
//                    of two controls of one panel bound to the same field only the later
//                    one asks, and a filled field skips a following control bound to the
//                    same field. Enter on a push button, or with Alt or Ctrl, or inside a
//                    list or table, or in a multi-line text box keeps its usual meaning.
//                    Enter landing on a combo box opens its list; Enter landing on the
//                    default button of a button panel (property "tag" = 255, exactly two
//                    controls) clicks it.
//   Up / Down        on a single-line edit move to the previous / next control; on a combo
//                    box Down opens the list (Up does nothing). Spin boxes, date editors
//                    and lists keep their arrows.
//   Space            on a date field: an empty date becomes today, otherwise one day later
//                    (Shift: one day earlier).
//   "."              on a real or money field becomes the decimal separator, on a date
//                    field the date separator, on a time field the time separator.
//   typing rule      letters become capitals when the upper-case setting is on, and
//                    characters outside printable ASCII lose their accents (or become a
//                    blank) when the no-accents setting is on and the user is not ADMIN;
//                    neither applies to the user-name edit "edUsuario", to password edits,
//                    nor to a control marked with SetTypingRuleExempt.
//   combo boxes      a bound editable combo completes the typed text with the first entry
//                    that begins with it (case-sensitive) and keeps a new text at the top of
//                    its list when left; Delete removes the shown entry from its list (a
//                    fixed list: clears the choice).
//   dates            leaving a date field completes a short date: "5" gives day 5 of this
//                    month and year, "5/4" day 5 of April of this year; "0" empties it.
//   layout           the window position and the column widths and order of its named lists
//                    and tables are restored from the preferences file on the first show and
//                    written back when the window is hidden or destroyed; a window that was
//                    never shown writes nothing.
//
// Controls are tied to their field with BindField (name, display label, type, required, and
// whether the record is being edited); a control that is not bound gets the navigation,
// the arrows and the typing rule, but no field rule.
#include "core/db/dataset.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

class QAbstractItemView;
class QComboBox;
class QKeyEvent;
class QInputMethodEvent;
class QSettings;

// ---- fields -----------------------------------------------------------------------------

struct TFieldBinding {
    QString field;            // the field's name; controls bound to one field share it
    QString displayLabel;     // shown in the required-field question (the name when empty)
    TFieldType type = ftString;
    bool required = false;
    // True while the field's record is being edited or inserted; unset means always.
    std::function<bool()> editing;

    bool isEditing() const { return !editing || editing(); }
    QString label() const { return displayLabel.isEmpty() ? field : displayLabel; }
};

// Ties a control to a field (replacing an earlier binding); the binding lives as long as
// the control.
void BindField(QWidget *control, const TFieldBinding &binding);
// The control's binding, or nullptr.
const TFieldBinding *FieldBindingOf(const QWidget *control);

// Keeps the typing rule away from a control (e-mail addresses, file names, SQL texts).
void SetTypingRuleExempt(QWidget *control, bool exempt = true);

// The dynamic property that tags a widget (the button panel's 255).
inline constexpr char kTagProperty[] = "tag";
inline constexpr int kTagPainelBotoes = 255;

// ---- the typing rule ----------------------------------------------------------------------

struct TTypingFlags {
    bool upperCase = true;
    bool noAccents = true;
};
// The rules of the running process: the start-up values of the configuration (CaixaAlta,
// SemAcentuacao) unless SetTypingFlags changed them since.
TTypingFlags TypingFlags();
// Changes the rules for the running process (the configuration dialog does, and tests).
void SetTypingFlags(const TTypingFlags &flags);
// Back to the start-up values.
void ResetTypingFlags();

// The text a typed text becomes in `control` under the process's rules and the logged-in
// user (AppState.User.Name).
QString TypedTextFor(const QWidget *control, const QString &typed);

// ---- dates ----------------------------------------------------------------------------------

// The completion of a short typed date, applied when a date field is left:
// trailing characters that are not digits are removed; "0" becomes empty; then, when the
// text is not empty, contains "/" or has fewer than three characters, contains no blank,
// the short date format begins with "dd/mm/yy" (either case) and the edit mask begins
// with "00/00/00" or "99/99/99", the text is split at "/" into day, month and year and
// each missing part comes from `today`: "5" in March 2025 gives "5/3/2025", "5/4" gives
// "5/4/2025".
QString CompleteDateText(const QString &typed, const QDate &today, const QString &shortDateFormat,
                         const QString &editMask);

// ---- the behaviour object ---------------------------------------------------------------------

class TFormBehaviour : public QObject {
    Q_OBJECT
public:
    // Installs the behaviours on `window` (once; a second call returns the same object).
    // The object is a child of the window. Position and list layouts are kept in the
    // process's preferences file (Preferencias()) unless setPreferences gives another.
    static TFormBehaviour *install(QWidget *window);
    // The behaviour installed on `window`, or nullptr.
    static TFormBehaviour *of(const QWidget *window);

    QWidget *window() const { return m_window; }

    // Preferences used for this window (nullptr: none). Default: Preferencias().
    void setPreferences(QSettings *settings);
    QSettings *preferences() const;
    // The preferences section of the window: its object name, or its class name.
    QString section() const;

    // Restore and save the window position (true by default; a frame switches it off).
    bool loadPosition() const { return m_loadPosition; }
    void setLoadPosition(bool on) { m_loadPosition = on; }
    // The size is restored too (false for dialogs, whose size is designed).
    bool restoreSize() const { return m_restoreSize; }
    void setRestoreSize(bool on) { m_restoreSize = on; }
    bool positionLoaded() const { return m_positionLoaded; }
    // True once the window has been shown.
    bool wasShown() const { return m_shown; }

    // The last key seen (the character after the typing rule, or the key code; 0 when a
    // rule consumed it).
    int lastKey() const { return m_lastKey; }

    // Moves the focus from the focused control to the next (or previous) one.
    void goToNext(bool forward);
    // Takes the focus from `current` (its exit runs) and gives it to the next or previous
    // control in tab order; returns the control that got it, or nullptr when `current`
    // kept the focus or there is none. checkTabStop: only controls that take the focus
    // with Tab. A tab page bar reached going forward is passed over (three in a row at
    // most).
    QWidget *selectNext(QWidget *current, bool forward, bool checkTabStop = true);
    // The control that follows `current` in tab order, without moving the focus.
    QWidget *nextControl(QWidget *current, bool forward, bool checkTabStop = true) const;

    // Writes the position and the list layouts now (when the window was shown).
    void savePosition();
    // Restores the position now (done by the first show).
    void restorePosition();

signals:
    // Once, after the first show (the form's setup step).
    void formSetup();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TFormBehaviour(QWidget *window);

    bool ownsControl(const QWidget *w) const;
    bool keyPress(QWidget *target, QKeyEvent *ke);
    bool inputMethod(QWidget *target, QInputMethodEvent *ie);
    bool navigate(QWidget *focus, bool forward, bool enter);
    bool laterSameField(QWidget *control) const;
    void leaveControl(QWidget *control);
    void deliverKey(QWidget *target, QKeyEvent *ke, const QString &text);
    void completeCombo(QComboBox *combo);
    bool stepDate(QWidget *control, const TFieldBinding &b, bool backwards);
    bool comboDelete(QComboBox *combo, const TFieldBinding &b);
    void firstShow();
    QList<QAbstractItemView *> namedLists() const;

    QPointer<QWidget> m_window;
    QPointer<QSettings> m_prefs;
    bool m_prefsSet = false;
    bool m_loadPosition = true;
    bool m_restoreSize = true;
    bool m_positionLoaded = false;
    bool m_shown = false;
    bool m_setupDone = false;
    bool m_delivering = false;
    int m_lastKey = 0;
};
