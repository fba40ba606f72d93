/*
 * Implements the desktop Interaction with modal Qt message boxes, a wait window built on first use
 * and the shared progress window. Each box method first creates a BoxScope, which hides a visible
 * splash and undoes one override-cursor level; its destructor shows the splash again and refocuses
 * the earlier widget once the box is gone. BoxParent picks the owner of each box and of the wait
 * window. question and questionWithIcon differ only in the icon. PerguntaSimNao calls
 * questionWithIcon only when the current Interaction is a GuiInteraction.
 */
#include "gui/guiinteraction.h"

#include "gui/shell/fmaguarde.h"
#include "gui/shell/fmsplash.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>

namespace {

// Hides the splash while a box is open and gives the focus back afterwards.
class BoxScope {
public:
    // The focused widget is captured before the splash is hidden, so the widget refocused later is
    // the one that had focus before the box. Being a QPointer, it turns null if that widget is
    // destroyed meanwhile, and the destructor then skips it.
    BoxScope() : m_focus(QApplication::focusWidget())
    {
        // instance() may be null when no splash exists. m_splash records whether it was visible,
        // so the destructor only shows again a splash that was actually on screen.
        T_fmSplash *s = T_fmSplash::instance();
        m_splash = s && s->isVisible();
        if (m_splash)
            T_fmSplash::HideSplash();
        // Undoes one setOverrideCursor level, so the box is not shown under a busy cursor.
        QApplication::restoreOverrideCursor();
    }
    // Each method declares the scope before its box, so the scope is destroyed after the box: the
    // splash and the focus come back only once the box has gone.
    ~BoxScope()
    {
        if (m_splash)
            T_fmSplash::ShowSplash();
        if (m_focus)
            m_focus->setFocus();
    }

private:
    QPointer<QWidget> m_focus;
    bool m_splash = false;
};

QWidget *BoxParent()
{
    // A modal dialog comes first, so a box opened from inside one stays above it. A null result
    // gives a top-level box.
    QWidget *w = QApplication::activeModalWidget();
    if (!w)
        w = QApplication::activeWindow();
    // The splash is never the parent of a box: it is hidden while the box is open.
    if (w && w == T_fmSplash::instance())
        w = nullptr;
    return w;
}

QMessageBox::Icon BoxIcon(Interaction::Icon icon)
{
    switch (icon) {
    case Interaction::Icon::Error: return QMessageBox::Critical;
    case Interaction::Icon::Warning: return QMessageBox::Warning;
    case Interaction::Icon::Information: break;
    }
    // Information, and any value the switch does not list, both end up here.
    return QMessageBox::Information;
}

} // namespace

GuiInteraction::GuiInteraction() = default;

GuiInteraction::~GuiInteraction()
{
    // m_wait is a QPointer: it is null both when no wait window was made and when that window was
    // already deleted, and delete is then a no-op.
    delete m_wait;
    if (ProgressShowing())
        FechaProgresso();
}

void GuiInteraction::message(const QString &text, Icon icon)
{
    BoxScope scope;
    QMessageBox box(BoxIcon(icon), QApplication::applicationName(), text, QMessageBox::Ok, BoxParent());
    box.setObjectName(QStringLiteral("mbMensagem"));
    box.exec();
}

void GuiInteraction::fatalError(const QString &text)
{
    QApplication::beep();
    message(text, Icon::Error);
}

bool GuiInteraction::question(const QString &text, bool defaultYes)
{
    BoxScope scope;
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, BoxParent());
    box.setObjectName(QStringLiteral("mbPergunta"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Sim"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&Não"));
    // The default button decides what Enter picks. The relabelled captions do not change the
    // standard button codes that exec() returns.
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool GuiInteraction::questionWithIcon(const QString &text, bool defaultYes, Icon icon)
{
    BoxScope scope;
    QMessageBox box(BoxIcon(icon), QApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No,
                    BoxParent());
    box.setObjectName(QStringLiteral("mbPergunta"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Sim"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&Não"));
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void GuiInteraction::splashMessage(const QString &text)
{
    T_fmSplash::SetMessage(text);
    // Repaints the new splash text during long start-up work without delivering clicks or keys to
    // the program.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void GuiInteraction::hideSplash() { T_fmSplash::HideSplash(); }

void GuiInteraction::displayWait(const QString &animation, const QString &title, const QString &text)
{
    // The window is created once, owned by whatever BoxParent gives at the first call. Later calls
    // reuse it even if another window is now active.
    if (!m_wait)
        m_wait = new T_fmAguarde(BoxParent());
    m_wait->mostra(animation, title, text);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void GuiInteraction::closeWait()
{
    if (m_wait)
        m_wait->hide();
}

bool GuiInteraction::progress(const QString &title, const QString &text, qint64 position, qint64 maximum)
{
    // The title band counts "position/maximum"; a title of the caller leads the text.
    const QString shown = title.isEmpty() || text.isEmpty() ? title + text : title + QStringLiteral(": ") + text;
    // Example: title "Backup" and text "copiando" give "Backup: copiando"; if either one is empty,
    // the other is shown alone. The result is whatever MostraProgresso returns.
    return MostraProgresso(nullptr, position, maximum, QString(), 1, 1, shown);
}

void GuiInteraction::closeProgress()
{
    // Checking first makes closeProgress a no-op when no progress window is showing.
    if (ProgressShowing())
        FechaProgresso();
}

bool PerguntaSimNao(const QString &text, bool defaultYes, Interaction::Icon icon)
{
    // dynamic_cast gives null for any other Interaction, which then gets a plain question without
    // the icon.
    if (auto *gui = dynamic_cast<GuiInteraction *>(&Interaction::current()))
        return gui->questionWithIcon(text, defaultYes, icon);
    return Interaction::current().question(text, defaultYes);
}
