// Station datagrams: any bytes as a received datagram; whatever is accepted is written
// again and must read back the same.
#include "fuzzcommon.h"

#include "core/messaging/datagram.h"

BRENVO_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<TDatagram> d = DecodeDatagram(bytes, &error);
    if (!d) {
        fuzz::check(!error.isEmpty(), "DecodeDatagram refused without a reason");
    } else {
        QString encodeError;
        const QByteArray again = EncodeDatagram(*d, &encodeError);
        fuzz::check(!again.isEmpty(), "EncodeDatagram refused a datagram that was read", encodeError);
        const std::optional<TDatagram> d2 = DecodeDatagram(again);
        fuzz::check(d2 && *d2 == *d, "datagram does not round-trip");
    }

    // The same bytes as text in the writer's hands (a typed message line or memo).
    const QString text = QString::fromUtf8(bytes);
    (void)DatagramTextLines(text);
    TDatagram out;
    out.kind = size % 2 ? TDatagramKind::Memo : TDatagramKind::Line;
    out.time = QStringLiteral("12:00:00");
    out.sender = QStringLiteral("ESTACAO");
    if (out.kind == TDatagramKind::Line)
        out.text = text;
    else
        out.lines = DatagramTextLines(text);
    QString encodeError;
    const QByteArray written = EncodeDatagram(out, &encodeError);
    if (!written.isEmpty()) {
        QString readError;
        fuzz::check(DecodeDatagram(written, &readError).has_value(), "a written datagram is refused", readError);
    }
    return 0;
}
