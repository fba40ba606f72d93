#pragma once
// The line protocol between the fiscal printer driver and a fiscal device (or the device
// simulator, brenvo-ecf-sim). Described for people in PROTOCOL.md beside this file.
//
// A frame is one line of UTF-8 text: the fields of the message joined by "|", then "*"
// and the CRC-16/CCITT-FALSE of everything before the "*" as four upper-case hex digits,
// then LF. Inside a field "\" is written "\\", "|" "\p", LF "\n" and CR "\r".
//   request:  ID|COMMAND|arg...*CRC
//   answer:   ID|OK|value...*CRC       or   ID|ERR|CODE|message*CRC
// ID is chosen by the driver; an answer carries the ID of its request. A request repeated
// with the same ID (after a lost answer) is not performed again: the device answers what
// it answered the first time.
//
// This layer only frames, checks and transports; the commands are those of
// TLineFiscalDevice (fiscaldevice.h) and of the simulator.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace EcfProtocol {

inline constexpr int kMaxFrame = 65536;

quint16 Crc16(const QByteArray &data);
QString EscapeField(const QString &field);
QString UnescapeField(const QString &field);
// The frame of the fields (with the closing LF).
QByteArray EncodeFrame(const QStringList &fields);

enum class DecodeError { None, NoChecksum, BadChecksum, TooLong, Empty };
// The fields of one line (with or without its LF); nullopt and the reason when it is not
// a sound frame.
std::optional<QStringList> DecodeFrame(const QByteArray &line, DecodeError *error = nullptr);

// The device's error codes.
inline const QString kErrRecusado = QStringLiteral("RECUSADO");       // the device refuses it now
inline const QString kErrEstado = QStringLiteral("ESTADO");           // not in this state
inline const QString kErrArgumento = QStringLiteral("ARGUMENTO");     // a bad argument
inline const QString kErrDesconhecido = QStringLiteral("DESCONHECIDO"); // unknown command
inline const QString kErrQuadro = QStringLiteral("QUADRO");           // a frame that failed its check

} // namespace EcfProtocol

// Where a device is: "tcp:HOST:PORT", "tcp:PORT" (this computer), "HOST:PORT", or a serial
// line by its path ("/dev/ttyS0", or a link to one) or its name under /dev ("ttyUSB0").
struct TEcfAddress {
    enum Kind { Invalid, Tcp, Serial } kind = Invalid;
    QString host;
    quint16 port = 0;
    QString device;
    static TEcfAddress parse(const QString &text);
    QString text() const;
};

// One connection to a device: sends a request and waits for its answer within the
// time-out. Every failure raises EImpressoraFiscal (printing/cashregister.h) with a clear
// message; a failure of the transport (no answer, a broken answer, the connection lost)
// also closes the connection, which the next call opens again.
class TEcfLink {
public:
    TEcfLink(const TEcfAddress &address, int baudRate, int timeoutMs);
    ~TEcfLink();
    TEcfLink(const TEcfLink &) = delete;
    TEcfLink &operator=(const TEcfLink &) = delete;

    // The values of the answer to COMMAND (after "OK"). A request whose answer was lost is
    // sent again with its first ID when the same command and arguments come next, so the
    // device never performs it twice.
    QStringList call(const QString &command, const QStringList &args = {});

    void close();
    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    // Called with "send:COMMAND" before a request goes out and "sent:COMMAND" once it
    // went out, before its answer is read (tests end the process there).
    static void setStepHookForTest(void (*hook)(const QString &step));

private:
    void open();
    void writeAll(const QByteArray &bytes, qint64 deadline);
    // One line, or empty when the deadline passed.
    QByteArray readLine(qint64 deadline);
    [[noreturn]] void fail(const QString &text);

    TEcfAddress m_address;
    int m_baud;
    int m_timeoutMs;
    int m_fd = -1;
    QByteArray m_buffer;
    QString m_session;
    quint64 m_counter = 0;
    // The request whose answer was lost: its command line and ID.
    QString m_pendingKey, m_pendingId;
};
