// TMyMessage records: any bytes as a packed record, and any text packed and read back.
#include "fuzzcommon.h"

#include "core/util/mymessage.h"
#include "core/util/text.h"

BRENVO_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes as a received record (padded or cut to the record size half the time, so
    // that most inputs reach the fields).
    QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!raw.isEmpty() && (raw.at(0) & 1)) {
        raw = raw.leftJustified(TMyMessage::kSize, '\0', true);
        raw[4] = 1, raw[5] = raw[6] = raw[7] = 0; // iSystem 1
    }
    QString error;
    const std::optional<TMyMessage> m = TMyMessage::unpack(raw, &error);
    if (!m) {
        fuzz::check(!error.isEmpty(), "TMyMessage::unpack refused without a reason");
    } else {
        // What was read is packable and reads back the same.
        QByteArray again;
        try {
            again = m->pack();
        } catch (const EBrenvo &e) {
            fuzz::fail("TMyMessage: a record read could not be packed", e.message());
        }
        fuzz::check(again.size() == TMyMessage::kSize, "TMyMessage::pack: wrong size");
        const std::optional<TMyMessage> m2 = TMyMessage::unpack(again);
        fuzz::check(m2 && *m2 == *m, "TMyMessage: pack/unpack does not round-trip");
    }

    // A text from the bytes, cut as senders cut it, packed and read back.
    FuzzedDataProvider p(data, size);
    TMyMessage out;
    out.iMessage = p.ConsumeIntegral<qint32>();
    out.iParam = p.ConsumeIntegral<quint32>();
    out.pData = p.ConsumeIntegral<quint32>();
    out.iContinue = p.ConsumeBool();
    out.sParam = CutText(fuzz::rest(p), TMyMessage::kMaxText);
    try {
        const QByteArray packed = out.pack();
        const std::optional<TMyMessage> back = TMyMessage::unpack(packed);
        fuzz::check(back && *back == out, "TMyMessage: packed text does not read back", fuzz::shown(out.sParam));
    } catch (const EBrenvo &) {
        // Refused: a zero character or an unpaired surrogate.
        fuzz::check(out.sParam.contains(QChar(0)) || !out.sParam.isValidUtf16() ||
                        out.sParam.size() > TMyMessage::kMaxText,
                    "TMyMessage::pack refused a text it should take", fuzz::shown(out.sParam));
    }
    return 0;
}
