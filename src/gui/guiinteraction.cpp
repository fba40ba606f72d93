#include "guiinteraction.h"

#include <QApplication>
#include <QMessageBox>

void GuiInteraction::message(const QString &text, Icon icon)
{
    const QString caption = QApplication::applicationName();
    switch (icon) {
    case Icon::Error: QMessageBox::critical(QApplication::activeWindow(), caption, text); break;
    case Icon::Warning: QMessageBox::warning(QApplication::activeWindow(), caption, text); break;
    case Icon::Information: QMessageBox::information(QApplication::activeWindow(), caption, text); break;
    }
}

bool GuiInteraction::question(const QString &text, bool defaultYes)
{
    return QMessageBox::question(QApplication::activeWindow(), QApplication::applicationName(), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 defaultYes ? QMessageBox::Yes : QMessageBox::No)
           == QMessageBox::Yes;
}
