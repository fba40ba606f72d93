/*
 * Builds the two dialog bases: a field panel with an OK/Cancel bar either below it (tinted) or in
 * a right-hand column. The buttons, F12 and Esc all lead to the virtual buOKClick and
 * buCancelarClick, each run through guarded() so that a raised error becomes a message box. The
 * base OK step clears lookup values that no table row holds, sets the OK flag and closes when
 * CloseAfterOK allows it.
 */
#include "gui/forms/dl.h"

#include "core/db/connection.h"
#include "core/db/sqltext.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/datasource.h"
#include "gui/forms/formbehaviour.h"

#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

// The low byte is red, the next is green and the third is blue. Example: 0x00112233 gives red
// 0x33, green 0x22 and blue 0x11.
QColor WinColor(quint32 bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

QColor Lighten(const QColor &c, int percent)
{
    // A smaller percent gives a lighter colour: 100 keeps the colour and 0 gives white. Example: a
    // channel of 100 at 75 % gives 255 - 0.75 * 155 = 138.75, truncated to 138.
    auto ch = [percent](int v) { return int(255 - percent / 100.0 * (255 - v)); };
    return QColor(ch(c.red()), ch(c.green()), ch(c.blue()));
}

T_dl::T_dl(QWidget *parent) : T_dl(parent, ButtonPlacement::Bottom) {}

T_dl::T_dl(QWidget *parent, ButtonPlacement placement) : QDialog(parent), m_placement(placement)
{
    build(placement);
    m_behaviour = TFormBehaviour::install(this);
    m_behaviour->setRestoreSize(false);
}

void T_dl::build(ButtonPlacement placement)
{
    const bool bottom = placement == ButtonPlacement::Bottom;
    auto *outer = new QBoxLayout(bottom ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    pnCampos = new QWidget(this);
    pnCampos->setObjectName(QStringLiteral("pnCampos"));
    outer->addWidget(pnCampos, 1);

    auto *sep = new QFrame(this);
    sep->setObjectName(QStringLiteral("dlshSep"));
    sep->setFrameShape(bottom ? QFrame::HLine : QFrame::VLine);
    sep->setFrameShadow(QFrame::Plain);
    sep->setFixedSize(bottom ? QSize(QWIDGETSIZE_MAX, 1) : QSize(1, QWIDGETSIZE_MAX));
    // setFixedSize also fixed the minimum width at QWIDGETSIZE_MAX; resetting it lets the line
    // shrink with the dialog.
    if (bottom)
        sep->setMinimumWidth(0);
    outer->addWidget(sep);

    pnConfirmacao = new QWidget(this);
    pnConfirmacao->setObjectName(QStringLiteral("pnConfirmacao"));
    pnConfirmacao->setAutoFillBackground(true);
    QPalette pal = pnConfirmacao->palette();
    pal.setColor(QPalette::Window, Lighten(palette().color(QPalette::Dark), 75));
    pnConfirmacao->setPalette(pal);
    auto *bar = new QBoxLayout(bottom ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, pnConfirmacao);
    bar->setContentsMargins(8, 6, 8, 6);
    // In the bottom bar the stretch before the buttons pushes them to the right; in the column the
    // stretch after them keeps them at the top.
    if (bottom)
        bar->addStretch(1);
    pnBotoes = new QWidget(pnConfirmacao);
    pnBotoes->setObjectName(QStringLiteral("pnBotoes"));
    auto *buttons = new QBoxLayout(bottom ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, pnBotoes);
    buttons->setContentsMargins(0, 0, 0, 0);
    buOK = new QPushButton(QStringLiteral("OK <F12>"), pnBotoes);
    buOK->setObjectName(QStringLiteral("buOK"));
    buOK->setDefault(true);
    buCancelar = new QPushButton(QStringLiteral("Cancelar"), pnBotoes);
    buCancelar->setObjectName(QStringLiteral("buCancelar"));
    buttons->addWidget(buOK);
    buttons->addWidget(buCancelar);
    bar->addWidget(pnBotoes);
    if (!bottom)
        bar->addStretch(1);
    outer->addWidget(pnConfirmacao);

    // Going through the virtual step lets a derived dialog's override run, and guarded() shows any
    // EBrenvo it raises.
    connect(buOK, &QPushButton::clicked, this, [this] { guarded([this] { buOKClick(); }); });
    connect(buCancelar, &QPushButton::clicked, this, [this] { guarded([this] { buCancelarClick(); }); });
}

void T_dl::guarded(const std::function<void()> &step)
{
    // Any other exception type is not caught here and leaves the slot.
    try {
        step();
    } catch (const EAbortSilently &) {
    } catch (const EBrenvo &e) {
        Interaction::current().message(e.message(), Interaction::Icon::Error);
    }
}

void T_dl::showEvent(QShowEvent *event)
{
    if (OkBtnDefault)
        pnBotoes->setProperty(kTagProperty, kTagPainelBotoes);
    QDialog::showEvent(event);
}

void T_dl::paintEvent(QPaintEvent *event)
{
    if (!tinted())
        return QDialog::paintEvent(event);
    QPainter p(this);
    const QColor window = palette().color(QPalette::Window);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, Lighten(GProcColor.isValid() ? GProcColor : window, 25));
    g.setColorAt(1, Lighten(window, 50));
    p.fillRect(rect(), g);
}

void T_dl::keyPressEvent(QKeyEvent *event)
{
    // The key is accepted even when the button is disabled, so it never reaches QDialog; Esc
    // clicks buCancelar, which runs the virtual cancel step instead of QDialog's own rejection.
    if (event->key() == Qt::Key_F12 && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (buOK->isEnabled())
            buOK->click();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (buCancelar->isEnabled())
            buCancelar->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void T_dl::CtrlAccess(const QList<QWidget *> &controls, bool enabled)
{
    for (QWidget *w : controls) {
        bool handled = false;
        if (m_setCtrlProp)
            m_setCtrlProp(w, handled);
        if (handled)
            continue;
        bool on = enabled;
        // Only enabling is narrowed: a bound control is enabled only when its field is known,
        // visible and not read-only; unbound controls take the flag as given.
        if (on && m_okSource) {
            const QString field = m_okSource->fieldOf(w);
            if (!field.isEmpty() && m_okSource->dataSet()) {
                const TFieldInfo *f = m_okSource->dataSet()->fieldInfo(field);
                on = f && f->visible && !f->readOnly;
            }
        }
        w->setEnabled(on);
    }
}

void T_dl::CtrlReadAccess(const QList<QWidget *> &controls)
{
    // Runs only the callback; a control it does not handle keeps its state.
    for (QWidget *w : controls) {
        bool handled = false;
        if (m_setCtrlProp)
            m_setCtrlProp(w, handled);
    }
}

void T_dl::clearValuesNotInLists()
{
    // Runs only while inserting or editing; of the bound controls, only lookup combos can lose a
    // value here.
    if (!m_okSource || !m_okSource->dataSet() || !m_okSource->dataSet()->editing())
        return;
    TRecordSet *rs = m_okSource->dataSet();
    for (QWidget *w : m_okSource->controls()) {
        const QString field = m_okSource->fieldOf(w);
        const TFieldInfo *f = rs->fieldInfo(field);
        if (!f || f->readOnly || f->calculated)
            continue;
        const QVariant v = rs->value(field);
        if (DbIsNull(v))
            continue;
        if (auto *lk = qobject_cast<TDBLookupCombo *>(w)) {
            if (lk->contains(v))
                continue;
            // The list may be filtered: only a key that its table does not hold at all goes.
            if (!rs->lookupText(field, v).isEmpty())
                continue;
            // Example: stored key 7 is absent from the list and the table has no text for 7, so
            // the field is cleared.
            rs->clearValue(field);
        }
    }
}

void T_dl::okLogic()
{
    clearValuesNotInLists();
    // OkPressed is set even when CloseAfterOK keeps the dialog open.
    m_okPressed = true;
    if (CloseAfterOK)
        accept();
}

void T_dl::buOKClick()
{
    okLogic();
}

void T_dl::buCancelarClick()
{
    reject();
}

T_fmDL::T_fmDL(QWidget *parent) : T_dl(parent, ButtonPlacement::Right) {}
