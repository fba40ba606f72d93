#pragma once
// Shared by the fuzz targets: a Qt core application for the whole run, a silent
// Interaction (messages and questions are answered without a log line), and the checks
// that turn a broken promise of a reader into a crash libFuzzer keeps.
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>
#include <string>

namespace fuzz {

class SilentInteraction : public Interaction {
public:
    void message(const QString &, Icon) override {}
    bool question(const QString &, bool defaultYes) override { return defaultYes; }
};

inline void init(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    Interaction::install(std::make_unique<SilentInteraction>());
}

// A promise of the reader was broken: print what and stop (libFuzzer saves the input).
[[noreturn]] inline void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

inline void check(bool ok, const char *what, const QString &detail = {})
{
    if (!ok)
        fail(what, detail);
}

// A text from the provider, decoded as UTF-8 (invalid sequences become U+FFFD).
inline QString text(FuzzedDataProvider &p, size_t maxBytes)
{
    const std::string s = p.ConsumeRandomLengthString(maxBytes);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

inline QString rest(FuzzedDataProvider &p)
{
    const std::string s = p.ConsumeRemainingBytesAsString();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Quotes a text for a check message (control characters shown as \xNN).
inline QString shown(const QString &s)
{
    QString out;
    for (QChar c : s) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace fuzz

#define BRENVO_FUZZ_INIT                                                      \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)              \
    {                                                                         \
        fuzz::init(argc, argv);                                               \
        return 0;                                                             \
    }
