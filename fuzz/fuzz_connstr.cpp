// The key-value reader and writer: connection strings and every "Key=Value;..." text of
// the configuration (numbering intervals, kind settings, price lists, backup schedule),
// and the command line.
#include "fuzzcommon.h"

#include "core/db/backup.h"
#include "core/db/sequences.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/util/cmdline.h"
#include "core/util/connstr.h"

#include <QStringList>

BRENVO_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Input is consumed in a fixed order: a key, then a value, then everything left as the
    // connection string, so the same bytes always split the same way.
    FuzzedDataProvider p(data, size);
    const QString key = fuzz::text(p, 24);
    const QString value = fuzz::text(p, 64);
    const QString cs = fuzz::rest(p);

    static const QStringList knownKeys{QStringLiteral("Provider"), QStringLiteral("Data Source"),
                                       QStringLiteral("Initial Catalog"), QStringLiteral("User ID"),
                                       QStringLiteral("Password")};
    // Each known key is read from arbitrary text and must give a non-null text even when the key
    // is absent or the text is malformed.
    for (const QString &k : knownKeys) {
        const QString v = ConnectionStringValue(cs, k);
        fuzz::check(!v.isNull(), "ConnectionStringValue gave a null text");
    }
    (void)ConnectionStringValue(cs, key);

    // The writer's promise: the new value reads back, every other key reads as before.
    try {
        // ConnectionStringSet may refuse a key or value with EBrenvo; a refusal is accepted and
        // skips both round-trip checks.
        const QString out = ConnectionStringSet(cs, key, value);
        fuzz::check(ConnectionStringValue(out, key) == value, "ConnectionStringSet: value does not read back",
                    fuzz::shown(cs) + QLatin1Char(' ') + fuzz::shown(key) + QLatin1Char(' ') + fuzz::shown(value) +
                        QStringLiteral(" -> ") + fuzz::shown(out));
        for (const QString &k : knownKeys) {
            // The skip compares case-insensitively, so a fuzzed key that differs from a known key
            // only in case counts as the key just written.
            if (k.compare(key, Qt::CaseInsensitive) == 0)
                continue;
            // Every other known key must read the same before and after the write, so a written
            // value holding separators must not leak into its neighbours.
            fuzz::check(ConnectionStringValue(out, k) == ConnectionStringValue(cs, k),
                        "ConnectionStringSet changed another key",
                        fuzz::shown(cs) + QLatin1Char(' ') + k + QStringLiteral(" -> ") + fuzz::shown(out));
        }
    } catch (const EBrenvo &) {
    }

    // Only a successful parse is checked: an interval it accepts must not have Low above High.
    TNumberingInterval interval;
    if (ParseNumberingInterval(cs, key, interval))
        fuzz::check(interval.Low <= interval.High, "ParseNumberingInterval: low above high", fuzz::shown(cs));

    // The kind number runs 1 to 8 and comes from the text's length, e.g. 13 characters give 13 % 8
    // + 1 = 6, so every kind is reached without spending input bytes.
    try {
        (void)ParseModalidade(1 + int(cs.size() % 8), cs, value);
    } catch (const EBrenvo &) {
    }
    try {
        (void)ParsePrecosDeVenda(cs);
    } catch (const EBrenvo &) {
    }
    try {
        (void)ParseBackupSchedule(cs);
    } catch (const EBrenvo &) {
    }
    (void)CommandLine::parse(cs.split(QLatin1Char('\n')));
    return 0;
}
