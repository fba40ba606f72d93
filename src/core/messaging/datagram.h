#pragma once
// The station datagram: one text of lines, each ending in CR LF, written as UTF-16LE
// (two bytes per character, no byte-order mark), sent and read whole.
//
//   line 1   "LINE_MSG"        "MEMO_MSG"                 "COMMAND_MSG"
//   line 2   the sender's local time (the locale's long time format)
//   line 3   the sender's computer name
//   line 4   the text line     "BEGIN_MEMO"               the command word
//   then     "END_MESSAGE"     the memo lines, then       "END_MESSAGE"
//                              "END_MESSAGE"
//
// Reading is strict: anything that does not have exactly this shape is refused with the
// reason, never half-read.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// Largest datagram written or read, in bytes (8,192 UTF-16 units with the header lines).
constexpr int kMaxDatagramBytes = 16384;
// Longest time line and computer name accepted.
constexpr int kMaxDatagramTime = 64;
constexpr int kMaxComputerName = 255;

inline const QString kLineMsg = QStringLiteral("LINE_MSG");
inline const QString kMemoMsg = QStringLiteral("MEMO_MSG");
inline const QString kCommandMsg = QStringLiteral("COMMAND_MSG");
inline const QString kBeginMemo = QStringLiteral("BEGIN_MEMO");
inline const QString kEndMessage = QStringLiteral("END_MESSAGE");
inline const QString kOnlineNotify = QStringLiteral("ONLINE_NOTIFY");
inline const QString kOnlineResponse = QStringLiteral("ONLINE_RESPONSE");
inline const QString kOfflineNotify = QStringLiteral("OFFLINE_NOTIFY");

enum class TDatagramKind { Line, Memo, Command };

struct TDatagram {
    TDatagramKind kind = TDatagramKind::Line;
    QString time;
    QString sender;
    // Line: the text line. Command: the command word. Memo: not used.
    QString text;
    // Memo: the memo lines. Line: the lines after the text line (a text written with line
    // breaks travels whole, but receivers take only its first line).
    QStringList lines;

    bool operator==(const TDatagram &) const = default;
};

// A text split at its line breaks (CR LF, CR or LF), as the lines of a datagram.
// An empty text is one empty line.
QStringList DatagramTextLines(const QString &text);

// The bytes of the datagram. Line breaks inside `text` and inside memo lines become
// lines of their own. Returns an empty array and the reason in *error when the
// datagram would not be read back: a character the reader refuses (a control character
// other than TAB, an unpaired surrogate), an empty or too long time or sender, a sender
// "*", a command word that is not one of the three, or more than kMaxDatagramBytes.
QByteArray EncodeDatagram(const TDatagram &datagram, QString *error = nullptr);

// Reads a datagram. Refuses (nullopt, with the reason in *error, in Portuguese): an empty
// or odd number of bytes, more than kMaxDatagramBytes, an unpaired surrogate, a control
// character other than TAB inside a line, a CR or LF not part of a CR LF, text not ending
// in CR LF, fewer than five lines, an unknown type, an empty or too long time, an empty,
// too long or "*" sender, a memo whose fourth line is not "BEGIN_MEMO", a command that is
// not one of the three words or has more lines, and a last line other than "END_MESSAGE".
std::optional<TDatagram> DecodeDatagram(const QByteArray &bytes, QString *error = nullptr);
