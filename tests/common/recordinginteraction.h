#pragma once
// The Interaction of the tests: what the core would show is kept instead of shown.
#include "core/ui/interaction.h"

#include <QStringList>
#include <optional>

// Keeps what the core would show; answers each question with `answer`, or with its default
// when none is set.
class RecordingInteraction : public Interaction {
public:
    // fatalsApart: fatal errors go to `fatals`; otherwise they are shown as messages.
    explicit RecordingInteraction(bool fatalsApart = false) : m_fatalsApart(fatalsApart) {}
    void message(const QString &text, Icon) override { messages << text; }
    void fatalError(const QString &text) override
    {
        if (m_fatalsApart)
            fatals << text;
        else
            Interaction::fatalError(text);
    }
    bool question(const QString &text, bool defaultYes) override
    {
        questions << text;
        return answer.value_or(defaultYes);
    }
    void splashMessage(const QString &text) override { splash << text; }

    QStringList messages, fatals, questions, splash;
    std::optional<bool> answer;   // none: each question's default

private:
    bool m_fatalsApart;
};
