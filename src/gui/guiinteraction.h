#pragma once
// The desktop implementation of Interaction: Qt message boxes whose caption is the
// application title.
#include "ui/interaction.h"

class GuiInteraction : public Interaction {
public:
    void message(const QString &text, Icon icon) override;
    bool question(const QString &text, bool defaultYes) override;
};
