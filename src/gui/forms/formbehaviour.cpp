/*
 * Gives each form window a shared set of keyboard and window habits through a TFormBehaviour child
 * object that filters the whole application's events. Controls carry a field binding as a hidden
 * child object, and that binding drives what happens when a field is left: the required-field
 * question, date completion and the combo history. Keys pass first through keyPress, which turns
 * Enter, Tab and the arrows into moves along the focus chain, steps dates with Space, and retypes
 * characters under the typing rule before resending them. The window's first non-spontaneous show
 * restores its saved position and list layouts and later emits formSetup; a non-spontaneous hide
 * saves them.
 */
#include "gui/forms/formbehaviour.h"

#include "gui/forms/preferences.h"
#include "gui/guiinteraction.h"

#include "core/db/appstate.h"
#include "core/db/fieldinput.h"
#include "core/records/typingflags.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "core/util/formatting.h"
#include "core/util/text.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

#include <optional>

namespace {

// Dynamic property that TypingExempt reads and SetTypingRuleExempt writes; when it is true, the
// control keeps its text exactly as typed.
const char kExemptProperty[] = "brenvoSemRegraDigitacao";

// Holds a control's binding as a child object, so that it lives as long as the control.
class TFieldBindingHolder : public QObject {
public:
    // As a QObject child of the control, the holder is deleted with it; BindField and
    // FieldBindingOf find it by scanning the control's direct children.
    TFieldBindingHolder(QObject *parent, TFieldBinding b) : QObject(parent), binding(std::move(b)) {}
    TFieldBinding binding;
};

// When set, these flags replace the ones read from the preferences in TypingFlags, until
// ResetTypingFlags clears them.
std::optional<TTypingFlags> g_typingOverride;

// The control a focused widget belongs to: the line edit inside a combo box or a spin box
// stands for that box.
QWidget *ControlOf(QWidget *w)
{
    if (!w)
        return nullptr;
    if (qobject_cast<QLineEdit *>(w)) {
        QWidget *p = w->parentWidget();
        // The inner edit stands for the combo only when it is the combo's own line edit, not some
        // other child edit.
        if (auto *combo = qobject_cast<QComboBox *>(p); combo && combo->lineEdit() == w)
            return combo;
        if (qobject_cast<QAbstractSpinBox *>(p))
            return p;
    }
    return w;
}

// The widget that really takes the focus for `w` (its focus proxy, followed to the end).
QWidget *Effective(QWidget *w)
{
    int guard = 0;
    // The counter caps the walk at 15 proxy hops, so a chain of proxies that points back on itself
    // cannot loop forever.
    while (w && w->focusProxy() && ++guard < 16)
        w = w->focusProxy();
    return w;
}

bool InsideItemView(QWidget *w)
{
    // The walk stops at the first window, so a view in an enclosing window never counts; Tab and
    // the arrows inside a table or tree are left to the view.
    for (QWidget *p = w; p; p = p->parentWidget()) {
        if (qobject_cast<QAbstractItemView *>(p))
            return true;
        if (p->isWindow())
            break;
    }
    return false;
}

bool IsPushButton(const QWidget *w)
{
    return qobject_cast<const QPushButton *>(w) || qobject_cast<const QToolButton *>(w);
}

bool IsPageBar(const QWidget *w)
{
    return qobject_cast<const QTabBar *>(w) || qobject_cast<const QTabWidget *>(w);
}

bool IsDateType(TFieldType t) { return t == ftDate || t == ftDateTime; }

bool IsHourMask(const QString &mask)
{
    // Both a bare "99:99" mask and one followed by a ';' option part count, so such an edit is
    // treated as an hour, not a date.
    return mask == QLatin1String("99:99") || mask.startsWith(QLatin1String("99:99;"));
}

// The text of a control as its field would hold it ("" for an empty one).
QString ControlText(const QWidget *w)
{
    if (auto *e = qobject_cast<const QLineEdit *>(w)) {
        if (!!e->inputMask().isEmpty())
            return e->text();
        // A masked edit that holds only its literals (" /  /    ") is empty.
        QString t = e->text();
        // Example: a date mask that shows " /  /    " keeps no letter or digit, so the control
        // reads as empty; "05/  /    " keeps "05", so the full text is returned.
        t.removeIf([](QChar c) { return !c.isLetterOrNumber(); });
        return t.isEmpty() ? QString() : e->text();
    }
    if (auto *c = qobject_cast<const QComboBox *>(w))
        return c->isEditable() || c->currentIndex() >= 0 ? c->currentText() : QString();
    if (auto *s = qobject_cast<const QAbstractSpinBox *>(w))
        return s->text();
    if (auto *p = qobject_cast<const QPlainTextEdit *>(w))
        return p->toPlainText();
    if (auto *t = qobject_cast<const QTextEdit *>(w))
        return t->toPlainText();
    // Because this value is not empty, IsEmpty is false for such controls, and the required-field
    // question in navigate never fires for them.
    return QStringLiteral("-");   // buttons and other controls always hold a value
}

bool IsEmpty(const QWidget *w) { return ControlText(w).trimmed().isEmpty(); }

bool SameField(const QWidget *w, const QString &field)
{
    const TFieldBinding *b = FieldBindingOf(w);
    // An empty field name never matches, so unbound or unnamed controls are never taken for the
    // same field.
    return b && !field.isEmpty() && b->field.compare(field, Qt::CaseInsensitive) == 0;
}

bool TypingExempt(const QWidget *w)
{
    // Both the focused widget and the box it stands for are checked, so a name or flag set on a
    // combo box also covers its inner line edit.
    for (const QWidget *c : {w, static_cast<const QWidget *>(ControlOf(const_cast<QWidget *>(w)))}) {
        if (!c)
            continue;
        if (c->objectName() == QLatin1String("edUsuario") || c->property(kExemptProperty).toBool())
            return true;
        // Any echo mode other than Normal (password entry, no echo) keeps its text untouched.
        if (auto *e = qobject_cast<const QLineEdit *>(c); e && e->echoMode() != QLineEdit::Normal)
            return true;
    }
    return false;
}

// The date part with the time kept for date-time fields.
QString DateFieldText(const QDateTime &dt, TFieldType type)
{
    QString text = dt.date().toString(QStringLiteral("dd/MM/yyyy"));
    // Example: a date-time at 14:30 gets " 14:30:00" appended; midnight, or a date-only field,
    // yields just dd/MM/yyyy.
    if (type == ftDateTime && dt.time().isValid() && dt.time() != QTime(0, 0))
        text += dt.time().toString(QStringLiteral(" hh:mm:ss"));
    return text;
}

} // namespace

// ---- fields ---------------------------------------------------------------------------------------

void BindField(QWidget *control, const TFieldBinding &binding)
{
    if (!control)
        return;
    // Binding a control again overwrites the existing holder's value, so a control never has two
    // bindings.
    for (QObject *o : control->children()) {
        if (auto *h = dynamic_cast<TFieldBindingHolder *>(o)) {
            h->binding = binding;
            return;
        }
    }
    new TFieldBindingHolder(control, binding);
    // The combo box's own completion ignores case; the field's completion replaces it.
    if (auto *combo = qobject_cast<QComboBox *>(control); combo && combo->isEditable())
        combo->setCompleter(nullptr);
}

const TFieldBinding *FieldBindingOf(const QWidget *control)
{
    if (!control)
        return nullptr;
    for (QObject *o : control->children()) {
        if (auto *h = dynamic_cast<TFieldBindingHolder *>(o))
            return &h->binding;
    }
    return nullptr;
}

void SetTypingRuleExempt(QWidget *control, bool exempt)
{
    if (control)
        control->setProperty(kExemptProperty, exempt);
}

// ---- the typing rule ---------------------------------------------------------------------------------

TTypingFlags TypingFlags()
{
    if (g_typingOverride)
        return *g_typingOverride;
    // Without an override, the flags are read from EntradaEmCaixaAlta and EntradaSemAcentuacao on
    // every call.
    return TTypingFlags{EntradaEmCaixaAlta(), EntradaSemAcentuacao()};
}

void SetTypingFlags(const TTypingFlags &flags) { g_typingOverride = flags; }
void ResetTypingFlags() { g_typingOverride.reset(); }

QString TypedTextFor(const QWidget *control, const QString &typed)
{
    if (control && TypingExempt(control))
        return typed;
    const TTypingFlags flags = TypingFlags();
    // The user named ADMIN (in any case) keeps accents; upper-casing still applies to that user.
    const bool admin = AppState.User.Name.compare(QLatin1String("ADMIN"), Qt::CaseInsensitive) == 0;
    return TypingRuleText(typed, flags.upperCase, flags.noAccents && !admin);
}

// ---- dates ---------------------------------------------------------------------------------------------

QString CompleteDateText(const QString &typed, const QDate &today, const QString &shortDateFormat,
                         const QString &editMask)
{
    QString text = typed;
    // Trailing separators or spaces are dropped first, so "12/" becomes "12" and then completes.
    while (!text.isEmpty() && !text.back().isDigit())
        text.chop(1);
    // A lone "0" clears the field.
    if (text == QLatin1String("0"))
        return QString();
    if (text.isEmpty())
        return text;
    // Completion runs only on text with a slash or of at most two characters; "123", or text with
    // an inner space, is returned unchanged for the field's own check.
    if (!(text.contains(QLatin1Char('/')) || text.size() < 3) || text.contains(QLatin1Char(' ')))
        return text;
    // Only a day-first short date format combined with a dd/mm/yy-style mask takes completion.
    if (!shortDateFormat.startsWith(QLatin1String("dd/mm/yy"), Qt::CaseInsensitive))
        return text;
    if (!editMask.startsWith(QLatin1String("00/00/00")) && !editMask.startsWith(QLatin1String("99/99/99")))
        return text;
    // An invalid today falls back to the system clock.
    const QDate base = today.isValid() ? today : QDate::currentDate();
    QStringList parts = text.split(QLatin1Char('/'));
    const QString fallback[3] = {QString::number(base.day()), QString::number(base.month()),
                                 QString::number(base.year())};
    QStringList out;
    // Missing or blank parts take today's day, month or year: "5" becomes "5/<month>/<year>" and
    // "12/3" becomes "12/3/<year>"; any part beyond the third is dropped.
    for (int i = 0; i < 3; ++i) {
        const QString p = i < parts.size() ? parts.at(i).trimmed() : QString();
        out << (p.isEmpty() ? fallback[i] : p);
    }
    return out.join(QLatin1Char('/'));
}

// ---- the behaviour object ------------------------------------------------------------------------------

TFormBehaviour::TFormBehaviour(QWidget *window) : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("brenvoFormBehaviour"));
    // Dialogs keep their designed size; only their position comes back.
    m_restoreSize = !qobject_cast<QDialog *>(window);
    // Key preview: the keys of every control of the window pass here first.
    qApp->installEventFilter(this);
}

TFormBehaviour *TFormBehaviour::install(QWidget *window)
{
    if (!window)
        return nullptr;
    // Installing twice returns the behaviour the window already has.
    if (TFormBehaviour *b = of(window))
        return b;
    return new TFormBehaviour(window);
}

TFormBehaviour *TFormBehaviour::of(const QWidget *window)
{
    // Only direct children count, so the behaviour of a nested form is not taken for the window's
    // own.
    return window ? window->findChild<TFormBehaviour *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void TFormBehaviour::setPreferences(QSettings *settings)
{
    // m_prefsSet records that a store was chosen, so even a null store sticks instead of falling
    // back to Preferencias().
    m_prefs = settings;
    m_prefsSet = true;
}

QSettings *TFormBehaviour::preferences() const
{
    return m_prefsSet ? m_prefs.data() : Preferencias();
}

QString TFormBehaviour::section() const
{
    if (!m_window)
        return QString();
    // The window's object name, or its class name when it has none, keys its entries in the
    // settings.
    return m_window->objectName().isEmpty() ? QString::fromLatin1(m_window->metaObject()->className())
                                            : m_window->objectName();
}

bool TFormBehaviour::ownsControl(const QWidget *w) const
{
    // The nearest window or form with behaviours of its own takes the keys: a form inside
    // a frame (an MDI child) handles its controls, the frame the rest.
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        // The first ancestor that carries a behaviour decides; answering false when another
        // behaviour sits nearer keeps two behaviours from both handling one key.
        if (const TFormBehaviour *b = of(p))
            return b == this;
        if (p->isWindow())
            break;
    }
    return false;
}

QWidget *TFormBehaviour::nextControl(QWidget *current, bool forward, bool checkTabStop) const
{
    if (!m_window)
        return nullptr;
    // With no current control, the walk starts at the window itself, so the result is the window's
    // first control (firstShow relies on this).
    QWidget *from = current ? current : m_window.data();
    QWidget *currentEff = current ? Effective(current) : nullptr;
    int pagesInRow = 0;
    QWidget *w = from;
    // The guard bounds the walk; reaching `from` again means a full lap found nothing.
    for (int guard = 0; guard < 100000; ++guard) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from)
            return nullptr;
        if (w->isWindow() || !ownsControl(w))
            continue;
        QWidget *eff = Effective(w);
        // The current control's effective widget is skipped, so a combo's inner edit reached in
        // the chain is not returned as the next control.
        if (!eff || eff == currentEff || !eff->isVisible() || !eff->isEnabled() || !w->isEnabled())
            continue;
        if (checkTabStop && !(eff->focusPolicy() & Qt::TabFocus))
            continue;
        // Example: with four page bars in a row going forward, the first three are skipped and the
        // fourth is returned; going backward, page bars are never skipped.
        if (forward && IsPageBar(eff) && pagesInRow < 3) {
            // A page bar reached going forward is passed over (three in a row at most).
            ++pagesInRow;
            continue;
        }
        // ControlOf maps an inner line edit back to its combo or spin box, so callers receive the
        // box.
        return ControlOf(eff);
    }
    return nullptr;
}

QWidget *TFormBehaviour::selectNext(QWidget *current, bool forward, bool checkTabStop)
{
    if (current) {
        QPointer<QWidget> guard(current);
        // Clearing the focus first fires the control's FocusOut, which runs leaveControl through
        // the event filter, along with any exit the form hooks to it.
        if (QWidget *f = QApplication::focusWidget(); f && ControlOf(f) == current)
            f->clearFocus();
        // The control's exit may have put the focus somewhere (a refusal).
        if (QApplication::focusWidget() || !guard)
            return nullptr;
    }
    QWidget *target = nextControl(current, forward, checkTabStop);
    if (!target) {
        // With no other control to go to, the focus goes back to the control that was left.
        if (current)
            current->setFocus(Qt::OtherFocusReason);
        return nullptr;
    }
    target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return target;
}

void TFormBehaviour::goToNext(bool forward)
{
    QWidget *f = QApplication::focusWidget();
    // When the focus is outside this behaviour's controls, the walk starts from the window's first
    // control.
    selectNext(f && ownsControl(f) ? ControlOf(f) : nullptr, forward);
}

bool TFormBehaviour::laterSameField(QWidget *control) const
{
    const TFieldBinding *b = FieldBindingOf(control);
    if (!b || b->field.isEmpty())
        return false;
    QWidget *top = control->window();
    QWidget *parent = control->parentWidget();
    // The walk stops at the control itself or at the window; only controls under the same parent
    // count, so a twin elsewhere on the form does not excuse an empty one.
    for (QWidget *w = control->nextInFocusChain(); w && w != control && w != top; w = w->nextInFocusChain()) {
        QWidget *c = ControlOf(w);
        if (c != control && c->parentWidget() == parent && SameField(c, b->field))
            return true;
    }
    return false;
}

bool TFormBehaviour::navigate(QWidget *focus, bool forward, bool enter)
{
    // A focus on the window itself means there is no current control.
    QWidget *current = focus == m_window ? nullptr : ControlOf(focus);
    // Enter with no control or on a button keeps its usual meaning (the button is pressed).
    if (enter && (!current || IsPushButton(current)))
        return false;
    // The open list is closed before the focus leaves, so it does not stay open over the next
    // control.
    if (auto *combo = qobject_cast<QComboBox *>(current))
        combo->hidePopup();

    // Leaving the control runs its exit; a control that takes the focus back stays.
    const std::optional<TFieldBinding> binding = FieldBindingOf(current)
                                                     ? std::optional<TFieldBinding>(*FieldBindingOf(current))
                                                     : std::nullopt;
    // The binding is copied above and the control is watched here, because clearing the focus runs
    // the exit, which may delete the control together with its holder.
    QPointer<QWidget> guard(current);
    focus->clearFocus();
    // Returning true consumes the key even when the exit kept or moved the focus.
    if (QApplication::focusWidget() || !guard)
        return true;

    QWidget *start = current;
    if (binding) {
        const bool empty = IsEmpty(current);
        // The question is asked only for an empty required field that is being edited and has no
        // later twin under the same parent; declining it returns the focus to the field.
        if (binding->required && empty && binding->isEditing() && !laterSameField(current)) {
            const QString text = QStringLiteral("Perdão, o campo \"%1\" deve ser preenchido.\n\nVocê deseja prosseguir?")
                                     .arg(binding->label());
            if (!PerguntaSimNao(text, false, Interaction::Icon::Warning)) {
                if (guard)
                    guard->setFocus(Qt::OtherFocusReason);
                return true;
            }
        }
        if (!empty) {
            // A following control that shows the same field is passed over.
            QWidget *following = nextControl(current, forward);
            if (following && SameField(following, binding->field))
                start = following;
        }
    }

    QWidget *target = nextControl(start, forward);
    // If nothing follows, or the control was deleted, the focus goes back to the control when it
    // still exists.
    if (!target || !guard) {
        if (guard)
            guard->setFocus(Qt::OtherFocusReason);
        return true;
    }
    target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    if (enter) {
        if (auto *combo = qobject_cast<QComboBox *>(target)) {
            combo->showPopup();
        } else if (auto *button = qobject_cast<QPushButton *>(target); button && button->isDefault()) {
            QWidget *panel = button->parentWidget();
            int controls = 0;
            if (panel) {
                for (QObject *o : panel->children())
                    controls += o->isWidgetType() && !static_cast<QWidget *>(o)->isWindow() ? 1 : 0;
            }
            // Enter clicks the default button only when its panel is tagged as a button panel and
            // holds exactly two child widgets; otherwise the button just takes the focus.
            if (panel && panel->property(kTagProperty).toInt() == kTagPainelBotoes && controls == 2)
                button->click();
        }
    }
    return true;
}

bool TFormBehaviour::stepDate(QWidget *control, const TFieldBinding &b, bool backwards)
{
    if (auto *edit = qobject_cast<QDateTimeEdit *>(control)) {
        // A date-time edit steps by one day directly, with no parsing.
        edit->setDate(edit->date().addDays(backwards ? -1 : 1));
        return true;
    }
    auto *edit = qobject_cast<QLineEdit *>(control);
    // Edits with an hour mask are not dates, so the space is typed normally.
    if (!edit || IsHourMask(edit->inputMask()))
        return false;
    const QDate today = QDate::currentDate();
    // An empty field takes today's date instead of stepping.
    if (IsEmpty(edit)) {
        edit->setText(DateFieldText(QDateTime(today, QTime(0, 0)), b.type));
        return true;
    }
    try {
        const TDateInput in = DateFieldInput(edit->text(), b.type == ftDateTime ? TInputKind::DateTime : TInputKind::Date, today);
        if (!in.isNull)
            edit->setText(DateFieldText(in.value.addDays(backwards ? -1 : 1), b.type));
    } catch (const EBrenvo &) {
        // A text that is no date stays as typed; leaving the field reports it.
    }
    // The result is true even when parsing failed, so a space is never typed into a date field.
    return true;
}

bool TFormBehaviour::comboDelete(QComboBox *combo, const TFieldBinding &b)
{
    if (combo->isEditable()) {
        const int i = combo->currentIndex();
        // Only an item chosen exactly (current text equal to the item's text) is removed; a typed
        // text that differs leaves Delete to the edit.
        if (i < 0 || combo->itemText(i) != combo->currentText())
            return false;
        combo->removeItem(i);
        // The following item moves into the removed index; if the last item was removed, the new
        // last one is selected.
        if (combo->count() > 0)
            combo->setCurrentIndex(qMin(i, combo->count() - 1));
        return true;
    }
    // A fixed list is cleared only while its binding is editing.
    if (!b.isEditing())
        return false;
    combo->setCurrentIndex(-1);
    return true;
}

void TFormBehaviour::completeCombo(QComboBox *combo)
{
    QLineEdit *edit = combo->lineEdit();
    if (!edit)
        return;
    // Any completer present is removed, so only the case-sensitive completion below runs.
    if (combo->completer())
        combo->setCompleter(nullptr);
    const QString typed = edit->text();
    // Completion runs only while the cursor is at the end of the text.
    if (typed.isEmpty() || edit->cursorPosition() != typed.size())
        return;
    for (int i = 0; i < combo->count(); ++i) {
        const QString item = combo->itemText(i);
        // Example: if "Ma" is typed and the first item starting with it is "Maria", the edit shows
        // "Maria" with "ria" selected (start 2, length 3), so the next key replaces the tail.
        if (item.startsWith(typed, Qt::CaseSensitive)) {
            if (combo->currentIndex() != i)
                combo->setCurrentIndex(i);
            edit->setText(item);
            edit->setSelection(typed.size(), item.size() - typed.size());
            return;
        }
    }
}

void TFormBehaviour::leaveControl(QWidget *control)
{
    const TFieldBinding *b = FieldBindingOf(control);
    if (!b)
        return;
    if (auto *edit = qobject_cast<QLineEdit *>(control); edit && IsDateType(b->type) && b->isEditing()) {
        // A plain edit counts as masked with the date mask.
        const QString mask = !edit->inputMask().isEmpty() ? edit->inputMask() : DateEditMask();
        // The Brazilian short date format is what CompleteDateText checks for its "dd/mm/yy"
        // start.
        QString text = CompleteDateText(edit->text(), QDate::currentDate(),
                                        FormatSettings::brazil().shortDateFormat, mask);
        // Example: a masked edit completed to "5/3/<year>" becomes "05/03/<year>"; a plain edit
        // keeps "5/3/<year>".
        if (!edit->inputMask().isEmpty() && !text.isEmpty()) {
            // The mask wants two-digit day and month.
            QStringList parts = text.split(QLatin1Char('/'));
            for (int i = 0; i < parts.size() && i < 2; ++i)
                parts[i] = parts.at(i).rightJustified(2, QLatin1Char('0'));
            text = parts.join(QLatin1Char('/'));
        }
        if (text != edit->text())
            edit->setText(text);
    } else if (auto *combo = qobject_cast<QComboBox *>(control); combo && combo->isEditable()) {
        const QString text = combo->currentText();
        // A text not in the list (matched with case) is inserted as the first item and made
        // current, so the list gathers the entries typed.
        if (!text.isEmpty() && combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
            combo->insertItem(0, text);
            combo->setCurrentIndex(0);
        }
    }
}

void TFormBehaviour::deliverKey(QWidget *target, QKeyEvent *ke, const QString &text)
{
    // The copy keeps everything but the text, so the control sees the same key carrying the
    // retyped characters.
    QKeyEvent copy(ke->type(), ke->key(), ke->modifiers(), ke->nativeScanCode(), ke->nativeVirtualKey(),
                   ke->nativeModifiers(), text, ke->isAutoRepeat(), ke->count());
    // The flag makes eventFilter ignore the copy, which it would otherwise retype again.
    m_delivering = true;
    QCoreApplication::sendEvent(target, &copy);
    m_delivering = false;
    ke->setAccepted(true);
}

bool TFormBehaviour::keyPress(QWidget *target, QKeyEvent *ke)
{
    QWidget *control = target == m_window ? nullptr : ControlOf(target);
    const Qt::KeyboardModifiers mods = ke->modifiers();
    const bool altCtrl = mods & (Qt::AltModifier | Qt::ControlModifier);
    const int key = ke->key();
    const TFieldBinding *binding = FieldBindingOf(control);
    // m_lastKey holds the last key seen; it is set to 0 wherever a move consumes the key, and to
    // the first delivered character below.
    m_lastKey = key;

    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Alt or Ctrl with these keys, and keys inside an item view, pass through untouched.
        if (altCtrl || InsideItemView(target))
            return false;
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        // Text boxes of several lines keep Enter for their lines (and Tab when they take it).
        if (auto *p = qobject_cast<QPlainTextEdit *>(control); p && (enter || !p->tabChangesFocus()))
            return false;
        if (auto *t = qobject_cast<QTextEdit *>(control); t && (enter || !t->tabChangesFocus()))
            return false;
        // Shift+Tab arrives as Key_Backtab; Shift with Enter also moves backwards.
        const bool forward = key != Qt::Key_Backtab && !(mods & Qt::ShiftModifier);
        // navigate returns false only for Enter on a button or with no control, so the key can
        // press the button.
        if (!navigate(target, forward, enter))
            return false;
        m_lastKey = 0;
        ke->accept();
        return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if ((mods & Qt::ControlModifier) || !control || InsideItemView(target)
            || qobject_cast<QAbstractSpinBox *>(control))
            return false;
        if (auto *combo = qobject_cast<QComboBox *>(control)) {
            // Up on a combo is consumed without any move, so the list's selection does not change.
            if (key == Qt::Key_Down)
                combo->showPopup();
        } else if (qobject_cast<QLineEdit *>(control)) {
            // In a line edit, the arrows act as Tab and Shift+Tab.
            selectNext(control, key == Qt::Key_Down);
        } else {
            return false;
        }
        m_lastKey = 0;
        return true;
    }
    case Qt::Key_Space:
        if (binding && !altCtrl && IsDateType(binding->type) && binding->isEditing()
            && stepDate(control, *binding, mods & Qt::ShiftModifier)) {
            m_lastKey = 0;
            return true;
        }
        // Otherwise, Space goes on to the typing rule below.
        break;
    case Qt::Key_Delete:
        if (auto *combo = qobject_cast<QComboBox *>(control); combo && binding && comboDelete(combo, *binding)) {
            m_lastKey = 0;
            return true;
        }
        return false;
    default:
        break;
    }

    const QString typed = ke->text();
    if (typed.isEmpty() || (mods & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    QString text = typed;
    // A typed "." becomes the decimal, date or time separator of the Brazilian format, according
    // to the bound field's type.
    if (binding && text == QLatin1String(".")) {
        const FormatSettings &fs = FormatSettings::brazil();
        switch (binding->type) {
        case ftFloat: case ftCurrency: case ftBCD: text = fs.decimalSeparator; break;
        case ftDate: case ftDateTime: text = fs.dateSeparator; break;
        case ftTime: text = fs.timeSeparator; break;
        default: break;
        }
    }
    // Control characters and the space are not retyped.
    if (text.at(0).unicode() > 0x20)
        text = TypedTextFor(control ? control : target, text);
    auto *combo = qobject_cast<QComboBox *>(control);
    const bool completes = combo && binding && combo->isEditable() && text.at(0).isPrint();
    m_lastKey = text.isEmpty() ? 0 : text.at(0).unicode();
    // Unchanged text with no completion lets the original event go on, so the control handles it
    // itself.
    if (text == typed && !completes)
        return false;
    deliverKey(target, ke, text);
    // Completion runs after the character has reached the edit, so it sees the new text.
    if (completes)
        completeCombo(combo);
    return true;
}

bool TFormBehaviour::inputMethod(QWidget *target, QInputMethodEvent *ie)
{
    // Composed characters (dead keys, input methods) follow the same typing rule.
    if (ie->commitString().isEmpty())
        return false;
    QWidget *control = target == m_window ? nullptr : ControlOf(target);
    const QString text = TypedTextFor(control ? control : target, ie->commitString());
    if (text == ie->commitString())
        return false;
    // The copy keeps the preedit text and its attributes and swaps only the committed text.
    QInputMethodEvent copy(ie->preeditString(), ie->attributes());
    copy.setCommitString(text, ie->replacementStart(), ie->replacementLength());
    m_delivering = true;
    QCoreApplication::sendEvent(target, &copy);
    m_delivering = false;
    ie->accept();
    return true;
}

QList<QAbstractItemView *> TFormBehaviour::namedLists() const
{
    QList<QAbstractItemView *> out;
    if (!m_window)
        return out;
    for (QAbstractItemView *v : m_window->findChildren<QAbstractItemView *>()) {
        // Only tree and table views with an object name, and only those under this behaviour, are
        // saved and loaded.
        if (!v->objectName().isEmpty() && (qobject_cast<QTreeView *>(v) || qobject_cast<QTableView *>(v))
            && ownsControl(v))
            out << v;
    }
    return out;
}

void TFormBehaviour::restorePosition()
{
    if (!m_window)
        return;
    QSettings *s = preferences();
    const QString value = ReadConfigText(s, section(), QStringLiteral("Window"));
    // An empty stored value leaves the window where it is; m_restoreSize limits dialogs to their
    // position.
    if (!value.isEmpty())
        ApplyWindowPosition(m_window, value, m_restoreSize);
    m_positionLoaded = true;
}

void TFormBehaviour::savePosition()
{
    // A window that was never shown has no position of its own to keep.
    if (!m_window || !m_shown)
        return;
    QSettings *s = preferences();
    if (!s)
        return;
    // Without m_loadPosition the position is not written, but list layouts are still saved and the
    // store is still written.
    if (m_loadPosition)
        WriteConfig(s, section(), QStringLiteral("Window"), WindowPositionText(m_window));
    for (QAbstractItemView *v : namedLists())
        SaveListView(s, section(), v);
    GravarPreferencias(s);
}

void TFormBehaviour::firstShow()
{
    m_shown = true;
    // Frameless windows keep the position they were given.
    if (m_loadPosition && !(m_window->windowFlags() & Qt::FramelessWindowHint))
        restorePosition();
    QSettings *s = preferences();
    for (QAbstractItemView *v : namedLists())
        LoadListView(s, section(), v);
    // The first control takes the focus unless the form chose one.
    if (!m_window->focusWidget()) {
        // When nothing has the focus yet, the window's first tab-stop control takes it.
        if (QWidget *first = nextControl(nullptr, true))
            first->setFocus(Qt::OtherFocusReason);
    }
    // Queued, so formSetup is emitted after the show has been handled; m_setupDone keeps it from
    // firing twice.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_setupDone) {
                m_setupDone = true;
                emit formSetup();
            }
        },
        Qt::QueuedConnection);
}

bool TFormBehaviour::eventFilter(QObject *watched, QEvent *event)
{
    // Events this behaviour sends itself, events after the window is gone, and events for
    // non-widget objects all pass through.
    if (m_delivering || !m_window || !watched->isWidgetType())
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::InputMethod && type != QEvent::FocusOut
        && type != QEvent::Show && type != QEvent::Hide)
        return false;
    auto *w = static_cast<QWidget *>(watched);

    if (w == m_window.data()) {
        // Only the first Show the application sends (not one from the window system) starts
        // firstShow; m_shown makes later shows plain.
        if (type == QEvent::Show && !m_shown && !event->spontaneous()) {
            firstShow();
            return false;
        }
        if (type == QEvent::Hide && !event->spontaneous()) {
            savePosition();
            return false;
        }
    }
    if (type == QEvent::Show || type == QEvent::Hide || !ownsControl(w))
        return false;

    if (type == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // Focus lost to a pop-up (a combo's list, a menu) or to another window does not count as
        // leaving the field, so exits do not run while the user is still on it.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            leaveControl(ControlOf(w));
        return false;
    }

    // Keys reach the focused control first; its parents only see what it left over.
    QWidget *focus = QApplication::focusWidget();
    // The application filter sees a key again each time it propagates to a parent; handling it
    // only at the focused widget, or at the window when nothing has the focus, keeps one key from
    // being handled twice.
    if (w != focus && !(focus == nullptr && w == m_window.data()))
        return false;
    if (type == QEvent::KeyPress)
        return keyPress(w, static_cast<QKeyEvent *>(event));
    return inputMethod(w, static_cast<QInputMethodEvent *>(event));
}
