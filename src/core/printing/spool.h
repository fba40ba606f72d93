#pragma once
// Where the bytes of a finished text document go: a CUPS queue (a raw job through
// libcups), a raw TCP printer ("socket://host[:port]"), a device node or file ("DEV:/path"),
// or a temporary file handed to the desktop (viewer or print). Sending is serialised per
// printer across the process and every step has a bounded time, so a dead printer fails
// with an exception instead of stalling the caller.
#include "core/util/errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

// A document could not be printed. message() is the printing error's own text followed
// by a line with the cause in the user's words (Detail()). Document() holds the bytes that
// were to be printed, so that a caller can keep them and try again.
class ERAWPrintError : public EBrenvo {
public:
    ERAWPrintError(const QString &text, const QString &printer, const QString &detail,
                   const QByteArray &document = {});
    const QString &PrinterName() const noexcept { return m_printer; }
    const QString &Detail() const noexcept { return m_detail; }
    const QByteArray &Document() const noexcept { return m_document; }
    void SetDocument(const QByteArray &document) { m_document = document; }

private:
    QString m_printer, m_detail;
    QByteArray m_document;
};

// The printer itself cannot be reached (unknown queue, nothing listening, no device).
class ERAWPrintErrorPrinterName : public ERAWPrintError {
public:
    ERAWPrintErrorPrinterName(const QString &printer, const QString &detail, const QByteArray &document = {});
};

// "Error printing the document "%s"." and "A impressora "%s" não está disponível.".
QString RawPrintErrorText(const QString &documentName);
QString PrinterNotAvailableText(const QString &printer);

// One output of a printer.
struct TSpoolTarget {
    enum Kind {
        None,        // "MEM:": nothing leaves the program
        ShellOpen,   // "FILE:" and "RICHTEXT:": a temporary file opened with the viewer
        ShellPrint,  // "TEXT:": a temporary file printed by the desktop
        Cups,        // an installed printer: a CUPS destination
        Socket,      // raw TCP
        Device,      // a device node or file, bytes appended
    };
    Kind kind = None;
    QString name;          // CUPS queue, host, or path
    quint16 port = 0;      // Socket only
    QString fileSuffix;    // ShellOpen/ShellPrint: ".txt" or ".rtf"
    QString display;       // the printer as the user configured it (for messages)

    bool isPhysical() const { return kind == Cups || kind == Socket || kind == Device; }
    // Key of the process-wide lock that serialises output to one printer.
    QString lockKey() const;
};

// "socket://host[:port]" (scheme without regard to case; an IPv6 host in brackets).
// Returns false with the reason in Portuguese when the text is malformed.
bool ParseSocketDevice(const QString &device, QString &host, quint16 &port, QString &error);
inline constexpr quint16 DefaultRawPort = 9100;

// "DEV:/path": the path must be absolute.
bool ParseDevDevice(const QString &device, QString &path, QString &error);

// What "DEV:" may write to: a character device anywhere (a printer's node), and regular
// files and pipes only inside the prints folder (created there when missing). The folder
// is set by the program from its configuration; until then it is BRENVO_PRINTS_DIR when
// that is an absolute path, else there is none and only devices are written.
void SetDeviceFilesFolder(const QString &folder);
QString DeviceFilesFolder();

// The Windows port names of old configurations: "LPT1".."LPT9" become /dev/lp0.., "COM1"..
// become /dev/ttyS0.., "USB001".. become /dev/usb/lp0.. (each with or without a trailing
// ":"). Empty when the name is not such a port.
QString DeviceOfWindowsPort(const QString &device);

// Bounded times of raw output, for the whole process. ConnectMs bounds the name lookup
// and the connection; WriteMs is the longest a printer may go without taking any data
// (and, on raw TCP, without confirming the end of the job by closing its side);
// DocumentMs bounds the whole document, so a printer that takes a trickle of bytes
// cannot hold a send for ever.
struct TRawPrintTimeouts {
    int ConnectMs = 5000;
    int WriteMs = 10000;
    int DocumentMs = 60000;
};
TRawPrintTimeouts RawPrintTimeouts();
void SetRawPrintTimeouts(const TRawPrintTimeouts &timeouts);

// The installed printers: the names of the CUPS destinations, sorted. Empty when there
// are none or the scheduler cannot be reached (error then holds the reason).
QStringList InstalledPrinters(QString *error = nullptr);

// Sends one document as one job to a physical target (Cups, Socket, Device), under the
// target's lock. Throws ERAWPrintErrorPrinterName when the printer cannot be reached and
// ERAWPrintError when the job fails after that; nothing of a failed job is kept.
// When `cancel` is given and becomes true, a send in progress is abandoned within a
// fraction of a second with ERAWPrintErrorCancelled (a program that stops does not wait
// for a slow printer; the caller keeps the document to send again).
void SendRawDocument(const TSpoolTarget &target, const QByteArray &document, const QString &documentName,
                     const std::atomic_bool *cancel = nullptr);

// A send abandoned because the caller asked it to stop.
class ERAWPrintErrorCancelled : public ERAWPrintError {
public:
    using ERAWPrintError::ERAWPrintError;
};

// Saves the document as a new temporary file readable only by its owner and hands it to
// the shell document handler. Returns the path. Throws ERAWPrintError when it cannot be
// written.
QString SendShellDocument(const TSpoolTarget &target, const QByteArray &document, const QString &documentName);

// What happens to the temporary files of "FILE:", "TEXT:" and "RICHTEXT:". The desktop
// program installs a handler that opens them with the viewer or prints them (see
// PrintFileWithLp); the default one, right for the service, keeps the file and logs its
// path.
enum class TShellVerb { Open, Print };
using TShellDocumentHandler = std::function<void(const QString &path, TShellVerb verb)>;
void SetShellDocumentHandler(TShellDocumentHandler handler);   // empty restores the default
// Prints a file on the default CUPS printer with `lp`, detached; false when it cannot start.
bool PrintFileWithLp(const QString &path);

// The name of print jobs: the application title.
QString PrintDocumentName();
