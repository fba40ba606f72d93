#pragma once
// The system message record that the suite's windows send each other on one desktop and
// that travels between stations inside a broadcast line.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// Message numbers in use.
constexpr qint32 kMsgNovaMensagem = 50;   // a new internal message was stored (iParam: the
                                          // sender's connection, sParam: the recipient's code)
constexpr qint32 kMsgCacheInvalida = 100; // cached reference data changed (iParam: the table)
constexpr qint32 kMsgCaixa = 201;         // a cash register was opened or closed (iParam: the
                                          // cash period, sParam: the database location)

struct TMyMessage {
    // Size of the packed record, the data kind it is sent with, and the longest text.
    static constexpr int kSize = 529;
    static constexpr int kDataKind = 255;
    static constexpr int kMaxText = 255;

    qint32 iMessage = 0;
    qint32 iSystem = 1;
    quint32 iParam = 0;
    QString sParam;
    quint32 pData = 0;
    bool iContinue = true;

    // The packed little-endian record of kSize bytes:
    //   0 iMessage (int32), 4 iSystem (int32), 8 iParam (uint32),
    //   12 sParam: 256 UTF-16LE units, the text zero-terminated and zero-filled,
    //   524 pData (uint32), 528 iContinue (one byte, 1 or 0).
    // Throws EBrenvo when the record cannot be packed as a receiver would read it back: a
    // text longer than kMaxText UTF-16 units (senders cut it first with CutText), a text
    // with a zero character or an unpaired surrogate, or iSystem other than 1.
    QByteArray pack() const;

    // Reads a packed record. Refuses (nullopt, with the reason in *error) a size other
    // than kSize, iSystem other than 1, a text without its terminating zero within the
    // 256 units, and a text with an unpaired surrogate. What follows the terminating zero
    // is not read. Any non-zero iContinue byte counts as true.
    static std::optional<TMyMessage> unpack(const QByteArray &data, QString *error = nullptr);

    bool operator==(const TMyMessage &) const = default;
};
