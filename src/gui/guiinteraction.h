#pragma once
// The desktop implementation of Interaction: Qt message boxes whose caption is the
// application title, Yes/No questions with the asked default button, the start-up splash
// (T_fmSplash), the wait window (T_fmAguarde) and the progress window (MostraProgresso).
//
// While a box is open the splash is hidden, and shown again afterwards; the widget that
// had the focus gets it back.
#include "gui/shell/fmaguarde.h"
#include "core/ui/interaction.h"

#include <QPointer>

class GuiInteraction : public Interaction {
public:
    GuiInteraction();
    ~GuiInteraction() override;

    void message(const QString &text, Icon icon) override;
    void fatalError(const QString &text) override;
    bool question(const QString &text, bool defaultYes) override;
    // A Yes/No question with the given icon (the question mark for question()).
    bool questionWithIcon(const QString &text, bool defaultYes, Icon icon);

    void splashMessage(const QString &text) override;
    void hideSplash() override;

    bool progress(const QString &title, const QString &text, qint64 position, qint64 maximum) override;
    void closeProgress() override;

    T_fmAguarde *waitWindow() const { return m_wait; }

protected:
    void displayWait(const QString &animation, const QString &title, const QString &text) override;
    void closeWait() override;

private:
    QPointer<T_fmAguarde> m_wait;
};

// A Yes/No question through the current Interaction; with the desktop's it carries the
// icon, elsewhere it is an ordinary question.
bool PerguntaSimNao(const QString &text, bool defaultYes, Interaction::Icon icon);
