/*
 * Sends a rendered document as raw bytes to one printer target: a TCP socket, a character device
 * or a file inside the prints folder, or a CUPS queue. It can also write the document to a
 * temporary file for a shell handler. SendRawDocument is the entry point: it takes a per-target
 * mutex keyed by lockKey, blocks SIGPIPE for the send, builds a SendControl from the
 * whole-document time-out and the caller's cancel flag, and dispatches on the target kind. Each
 * sender bounds its waits by connect, idle-write and whole-document deadlines read from atomics.
 * Failures are raised as ERAWPrintError with the document bytes attached.
 */
#include "core/printing/spool.h"
#include "core/ui/interaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef BRENVO_HAVE_CUPS
#include <cups/cups.h>
#endif

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------
// Exceptions

QString RawPrintErrorText(const QString &documentName)
{
    return QStringLiteral("Error printing the document \"%1\".").arg(documentName);
}

QString PrinterNotAvailableText(const QString &printer)
{
    return QStringLiteral("A impressora \"%1\" não está disponível.").arg(printer);
}

namespace {
// Joins text and detail with a newline; an empty detail adds nothing, so no trailing line break
// appears.
QString WithDetail(const QString &text, const QString &detail)
{
    return detail.isEmpty() ? text : text + QLatin1Char('\n') + detail;
}
} // namespace

// The message shown to the user includes the detail, which is also kept separately along with the
// printer name and the document bytes.
ERAWPrintError::ERAWPrintError(const QString &text, const QString &printer, const QString &detail,
                               const QByteArray &document)
    : EBrenvo(WithDetail(text, detail)), m_printer(printer), m_detail(detail), m_document(document)
{
}

// Raised through ThrowUnreachable when a target could not be reached at all (lookup, connect,
// open, or a refused CUPS job), as opposed to a send that started and then failed.
ERAWPrintErrorPrinterName::ERAWPrintErrorPrinterName(const QString &printer, const QString &detail,
                                                     const QByteArray &document)
    : ERAWPrintError(PrinterNotAvailableText(printer), printer, detail, document)
{
}

// ---------------------------------------------------------------------------------------
// Targets

QString TSpoolTarget::lockKey() const
{
    // Cups and Socket names are lower-cased, so case variants of one host or queue share a lock;
    // device paths stay case-sensitive; every other kind shares the single key "shell:".
    switch (kind) {
    case Cups: return QStringLiteral("cups:") + name.toLower();
    case Socket: return QStringLiteral("socket:%1:%2").arg(name.toLower()).arg(port);
    case Device: return QStringLiteral("dev:") + name;
    default: return QStringLiteral("shell:");
    }
}

bool ParseSocketDevice(const QString &device, QString &host, quint16 &port, QString &error)
{
    static const QString scheme = QStringLiteral("socket://");
    if (!device.startsWith(scheme, Qt::CaseInsensitive)) {
        error = QStringLiteral("O endereço deve começar com \"socket://\".");
        return false;
    }
    QString rest = device.mid(scheme.size());
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) {
            error = QStringLiteral("Falta o \"]\" do endereço IPv6.");
            return false;
        }
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) {
                error = QStringLiteral("Texto inesperado depois do endereço IPv6.");
                return false;
            }
            portText = after.mid(1);
            if (portText.isEmpty()) {
                error = QStringLiteral("Falta o número da porta depois de \":\".");
                return false;
            }
        }
    } else {
        const int colon = rest.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            // A second colon outside brackets means an unbracketed IPv6 address, which is refused
            // because its last group would otherwise be read as the port.
            if (rest.indexOf(QLatin1Char(':'), colon + 1) >= 0) {
                error = QStringLiteral("Um endereço IPv6 deve estar entre \"[\" e \"]\".");
                return false;
            }
            host = rest.left(colon);
            portText = rest.mid(colon + 1);
            if (portText.isEmpty()) {
                error = QStringLiteral("Falta o número da porta depois de \":\".");
                return false;
            }
        } else {
            host = rest;
        }
    }
    // Allows only letters, digits, dot, underscore, colon, percent and hyphen; the colon and the
    // percent sign serve bracketed IPv6 hosts with a zone.
    static const QRegularExpression hostChars(QStringLiteral("^[A-Za-z0-9._:%-]+$"));
    if (host.isEmpty()) {
        error = QStringLiteral("Falta o nome ou o endereço da impressora.");
        return false;
    }
    if (!hostChars.match(host).hasMatch()) {
        error = QStringLiteral("O nome \"%1\" não é um nome de computador válido.").arg(host);
        return false;
    }
    port = DefaultRawPort;
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint p = portText.toUInt(&ok);
        // toUInt fails on signs and spaces, and the range check refuses 0 and values such as
        // 70000.
        if (!ok || p < 1 || p > 65535) {
            error = QStringLiteral("A porta \"%1\" não é um número de 1 a 65535.").arg(portText);
            return false;
        }
        port = quint16(p);
    }
    return true;
}

bool ParseDevDevice(const QString &device, QString &path, QString &error)
{
    if (!device.startsWith(QLatin1String("DEV:"), Qt::CaseInsensitive)) {
        error = QStringLiteral("O dispositivo deve começar com \"DEV:\".");
        return false;
    }
    // The path is everything after the four-character prefix, kept as typed: "dev:/dev/usb/lp0"
    // gives "/dev/usb/lp0".
    path = device.mid(4);
    // The path must be absolute and free of NUL characters, which would cut it short when it is
    // passed to open.
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) {
        error = QStringLiteral("Informe o caminho completo do dispositivo, por exemplo \"DEV:/dev/usb/lp0\".");
        return false;
    }
    return true;
}

QString DeviceOfWindowsPort(const QString &device)
{
    // LPT and COM take one digit from 1 to 9, and USB takes exactly three digits; a trailing colon
    // is optional and case is ignored.
    static const QRegularExpression re(QStringLiteral("^(LPT|COM)([1-9])\\:?$|^USB(\\d{3})\\:?$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(device);
    if (!m.hasMatch())
        return {};
    if (!m.captured(3).isEmpty()) {
        // USB numbers start at 1: "USB001" maps to /dev/usb/lp0, and "USB000" maps to nothing.
        const int n = m.captured(3).toInt();
        return n >= 1 ? QStringLiteral("/dev/usb/lp%1").arg(n - 1) : QString();
    }
    // Port numbers shift down by one: LPT2 maps to /dev/lp1 and COM1 maps to /dev/ttyS0.
    const int n = m.captured(2).toInt() - 1;
    return m.captured(1).compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0
               ? QStringLiteral("/dev/lp%1").arg(n)
               : QStringLiteral("/dev/ttyS%1").arg(n);
}

// ---------------------------------------------------------------------------------------
// Time-outs and per-printer locks

namespace {
// Atomics, so the time-outs can be changed from another thread while a send reads them; each
// starts at the struct's default member value.
std::atomic_int g_connectMs{TRawPrintTimeouts{}.ConnectMs};
std::atomic_int g_writeMs{TRawPrintTimeouts{}.WriteMs};
std::atomic_int g_documentMs{TRawPrintTimeouts{}.DocumentMs};

// Mutexes are created on first use and never removed, and std::map nodes do not move, so the
// returned reference stays valid after mapLock is released.
std::mutex &TargetLock(const QString &key)
{
    static std::mutex mapLock;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> g(mapLock);
    std::unique_ptr<std::mutex> &m = locks[key];
    if (!m)
        m = std::make_unique<std::mutex>();
    return *m;
}

QString Seconds(int ms)
{
    // Whole seconds print without decimals and other values with one decimal: 5000 gives "5" and
    // 2500 gives "2.5".
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1);
}

QString SysError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

int RemainingMs(Clock::time_point deadline)
{
    // Clamped at 0, so a deadline already past gives 0, which makes poll return at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::max<long long>(0, left));
}

// The whole-document deadline and the caller's stop request of one send. Waits are cut
// into short slices while a stop can be asked for, so it is seen within kCancelSliceMs.
constexpr int kCancelSliceMs = 200;
// Built once per send by SendRawDocument and passed by reference to every wait of that send.
struct SendControl {
    Clock::time_point documentDeadline;
    int documentMs = 0;
    const std::atomic_bool *cancel = nullptr;

    bool cancelled() const { return cancel && cancel->load(); }
    bool expired() const { return Clock::now() >= documentDeadline; }
    // How long to wait now for an event whose own deadline is `deadline`.
    int slice(Clock::time_point deadline) const
    {
        // Takes the nearer of the event's own deadline and the document deadline; with a cancel
        // flag it is also at most 200 ms, so 3000 ms left is waited out in 200-ms polls.
        int ms = std::min(RemainingMs(deadline), RemainingMs(documentDeadline));
        if (cancel)
            ms = std::min(ms, kCancelSliceMs);
        return ms;
    }
};
} // namespace

TRawPrintTimeouts RawPrintTimeouts()
{
    return TRawPrintTimeouts{g_connectMs.load(), g_writeMs.load(), g_documentMs.load()};
}

void SetRawPrintTimeouts(const TRawPrintTimeouts &timeouts)
{
    // Values below 1 are raised to 1 ms, so no stored time-out is ever 0 or negative.
    g_connectMs.store(std::max(1, timeouts.ConnectMs));
    g_writeMs.store(std::max(1, timeouts.WriteMs));
    g_documentMs.store(std::max(1, timeouts.DocumentMs));
}

QString PrintDocumentName()
{
    // With no application object, or with an empty application name, the document title is
    // "Brenvo".
    const QString title = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    return title.isEmpty() ? QStringLiteral("Brenvo") : title;
}

// ---------------------------------------------------------------------------------------
// Raw TCP

namespace {

// Owns one file descriptor: release hands it over without closing it, and reset closes the old one
// before taking the new one.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Owns a getaddrinfo result list and frees it on destruction.
struct AddrList {
    addrinfo *list = nullptr;
    ~AddrList()
    {
        if (list)
            freeaddrinfo(list);
    }
};

// Name lookup bounded by the deadline: a lookup that hangs (a dead DNS server) is left to
// finish on its own thread and its result thrown away.
int ResolveBounded(const QString &host, quint16 port, Clock::time_point deadline, AddrList &out)
{
    const QByteArray h = host.toUtf8();
    const QByteArray p = QByteArray::number(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // A numeric-only lookup first; it never touches DNS and answers at once for literal addresses.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (getaddrinfo(h.constData(), p.constData(), &hints, &out.list) == 0)
        return 0;
    // Reset after a failed call, so the AddrList destructor frees nothing from that call.
    out.list = nullptr;

    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, abandoned = false;
        int rc = EAI_AGAIN;
        addrinfo *res = nullptr;
    };
    // The state is shared with the detached thread, so it outlives this function when the lookup
    // is abandoned.
    auto st = std::make_shared<State>();
    std::thread([st, h, p] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *res = nullptr;
        const int rc = getaddrinfo(h.constData(), p.constData(), &hints, &res);
        std::lock_guard<std::mutex> g(st->m);
        // When the waiter has already given up, the late result is freed here, since nothing else
        // will take it.
        if (st->abandoned) {
            if (res)
                freeaddrinfo(res);
            return;
        }
        st->rc = rc;
        st->res = res;
        st->done = true;
        st->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lk(st->m);
    // At the deadline, abandoned is set under the same mutex the thread locks, so exactly one side
    // ends up owning the result; EAI_AGAIN then signals the time-out to SendSocket.
    if (!st->cv.wait_until(lk, deadline, [&] { return st->done; })) {
        st->abandoned = true;
        return EAI_AGAIN;
    }
    out.list = st->res;
    return st->rc;
}

[[noreturn]] void ThrowUnreachable(const TSpoolTarget &t, const QString &detail)
{
    throw ERAWPrintErrorPrinterName(t.display, detail);
}

[[noreturn]] void ThrowFailed(const TSpoolTarget &t, const QString &docName, const QString &detail)
{
    throw ERAWPrintError(RawPrintErrorText(docName), t.display, detail);
}

// Raises the error of a send that was stopped or ran out of its whole-document time.
void CheckControl(const SendControl &c, const TSpoolTarget &t, const QString &docName)
{
    // Cancellation is checked before expiry and raised as ERAWPrintErrorCancelled, so a caller can
    // tell a shutdown apart from a printer failure.
    if (c.cancelled())
        throw ERAWPrintErrorCancelled(RawPrintErrorText(docName), t.display,
                                      QStringLiteral("Envio para \"%1\" interrompido: o programa está sendo encerrado.")
                                          .arg(t.display));
    if (c.expired())
        ThrowFailed(t, docName, QStringLiteral("A impressora \"%1\" não recebeu o documento inteiro em %2 s.")
                                    .arg(t.display, Seconds(c.documentMs)));
}

void SendSocket(const TSpoolTarget &t, const QByteArray &doc, const QString &docName, const SendControl &control)
{
    const TRawPrintTimeouts to = RawPrintTimeouts();
    const QString where = QStringLiteral("%1:%2").arg(t.name).arg(t.port);
    // One connect deadline covers both the name lookup and the connect attempts across all
    // addresses.
    const Clock::time_point connectDeadline = Clock::now() + std::chrono::milliseconds(to.ConnectMs);

    AddrList addrs;
    const int rc = ResolveBounded(t.name, t.port, connectDeadline, addrs);
    if (rc != 0 || !addrs.list) {
        // EAI_AGAIN with no time left is reported as a lookup time-out; any other code uses the
        // resolver's own text.
        ThrowUnreachable(t, rc == EAI_AGAIN && RemainingMs(connectDeadline) == 0
                                ? QStringLiteral("O nome \"%1\" não foi encontrado em %2 s.").arg(t.name, Seconds(to.ConnectMs))
                                : QStringLiteral("O nome \"%1\" não foi encontrado: %2.")
                                      .arg(t.name, QString::fromLocal8Bit(gai_strerror(rc))));
    }

    Fd sock;
    QString lastError;
    // Tries each address in order; the loop stops as soon as sock holds a descriptor.
    for (addrinfo *ai = addrs.list; ai && sock.get() < 0; ai = ai->ai_next) {
        // Non-blocking, so connect returns EINPROGRESS and the wait for it can be bounded by poll.
        Fd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (s.get() < 0) {
            lastError = SysError(errno);
            continue;
        }
        if (::connect(s.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = SysError(errno);
                continue;
            }
            pollfd pfd{s.get(), POLLOUT, 0};
            int pr = 0;
            // Polls in slices, so a cancel or document expiry is raised between slices; the loop
            // stops on an event, an error, or the end of the connect deadline.
            while ((pr = ::poll(&pfd, 1, control.slice(connectDeadline))) == 0 && RemainingMs(connectDeadline) > 0)
                CheckControl(control, t, docName);
            // An interrupted poll counts as no answer, and the next address is tried.
            if (pr < 0 && errno == EINTR)
                pr = 0;
            if (pr == 0) {
                CheckControl(control, t, docName);
                lastError = QStringLiteral("sem resposta em %1 s").arg(Seconds(to.ConnectMs));
                continue;
            }
            // A socket that is writable has not necessarily connected; SO_ERROR holds the outcome
            // of the connect, such as ECONNREFUSED.
            int err = 0;
            socklen_t len = sizeof err;
            if (pr < 0)
                err = errno;
            else if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
            if (err != 0) {
                lastError = SysError(err);
                continue;
            }
        }
        // Ownership moves to sock, which ends the loop; s then has nothing left to close.
        sock.reset(s.release());
    }
    if (sock.get() < 0)
        ThrowUnreachable(t, QStringLiteral("Não foi possível conectar a %1: %2.").arg(where, lastError));

    // Write everything; the printer must take some data at least every WriteMs.
    const char *data = doc.constData();
    qsizetype left = doc.size();
    // The idle deadline restarts after each accepted chunk, so a printer that keeps taking bytes
    // is never cut off, while one that stalls fails after WriteMs; the document deadline still
    // applies through CheckControl.
    Clock::time_point idleDeadline = Clock::now() + std::chrono::milliseconds(to.WriteMs);
    while (left > 0) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE here; the failure comes back as
        // EPIPE instead.
        const ssize_t n = ::send(sock.get(), data, size_t(left), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            left -= n;
            idleDeadline = Clock::now() + std::chrono::milliseconds(to.WriteMs);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            ThrowFailed(t, docName, QStringLiteral("A impressora \"%1\" interrompeu o recebimento: %2.")
                                        .arg(t.display, SysError(errno)));
        pollfd pfd{sock.get(), POLLOUT, 0};
        const int pr = ::poll(&pfd, 1, control.slice(idleDeadline));
        // Only a poll that times out checks the deadlines; any event goes back to send.
        if (pr == 0) {
            CheckControl(control, t, docName);
            if (RemainingMs(idleDeadline) == 0)
                ThrowFailed(t, docName, QStringLiteral("A impressora \"%1\" não recebeu o documento em %2 s.")
                                            .arg(t.display, Seconds(to.WriteMs)));
        }
    }

    // End of the job: the printer reads the rest and closes its side. Anything it sends
    // back (status bytes) is read and ignored. Once the printer has acknowledged every
    // byte (nothing left in our send queue) it holds the whole document: it counts as
    // delivered even when the printer keeps the connection open, because failing it then
    // would have the ticket printed twice on the retry. A printer that neither takes the
    // rest nor closes within WriteMs has not taken the document.
    ::shutdown(sock.get(), SHUT_WR);
    // Starts at -1, so the first reading of the send queue is only recorded and does not extend
    // the deadline.
    int lastQueued = -1;
    idleDeadline = Clock::now() + std::chrono::milliseconds(to.WriteMs);
    char sink[512];
    for (;;) {
        int queued = 0;
        // SIOCOUTQ gives the bytes not yet acknowledged by the printer; when the ioctl fails, only
        // the peer closing, an error or a deadline ends the loop.
        const bool known = ::ioctl(sock.get(), SIOCOUTQ, &queued) == 0;
        if (known && queued == 0)
            break;
        // A changed queue size means the printer took more data, which restarts the idle deadline:
        // for example, 4000 bytes queued and then 1500 extends the wait once more.
        if (known && queued != lastQueued) {
            // the printer is still taking the rest of the job
            if (lastQueued >= 0)
                idleDeadline = Clock::now() + std::chrono::milliseconds(to.WriteMs);
            lastQueued = queued;
        }
        // A non-blocking read drains status bytes; a result of 0 means the printer closed its side
        // after taking the job.
        const ssize_t n = ::recv(sock.get(), sink, sizeof sink, 0);
        if (n == 0)
            break;
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            ThrowFailed(t, docName, QStringLiteral("A impressora \"%1\" interrompeu o recebimento: %2.")
                                        .arg(t.display, SysError(errno)));
        CheckControl(control, t, docName);
        // Waits at most 100 ms between checks, since poll on input does not report progress in the
        // send queue.
        const int wait = std::min(RemainingMs(idleDeadline), 100);
        if (wait == 0)
            ThrowFailed(t, docName, QStringLiteral("A impressora \"%1\" não confirmou o documento em %2 s.")
                                        .arg(t.display, Seconds(to.WriteMs)));
        // Sleeps on input only when nothing was read; after data arrives, the loop checks again at
        // once.
        if (n < 0) {
            pollfd pfd{sock.get(), POLLIN, 0};
            ::poll(&pfd, 1, wait);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Device node or file

std::mutex g_folderLock;
// Once set through SetDeviceFilesFolder, even to an empty folder, the environment variable is no
// longer read.
QString g_devFilesFolder;
bool g_devFilesFolderSet = false;

// Whether `path` names an entry directly or deeper inside `folder`, both taken with their
// links resolved (the entry itself is not resolved: it is opened without following).
bool IsInsideFolder(const QString &path, const QString &folder)
{
    // Without a prints folder no path counts as inside, so only character devices are accepted.
    if (folder.isEmpty())
        return false;
    const QFileInfo entry(path);
    // Only the parent directory is resolved; a link as the last component is not followed here and
    // is refused by O_NOFOLLOW when the file is opened.
    const QString parent = QFileInfo(entry.absolutePath()).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (parent.isEmpty() || root.isEmpty() || entry.fileName().isEmpty() || entry.fileName() == QLatin1String("..")
        || entry.fileName() == QLatin1String("."))
        return false;
    // Compared with a trailing slash, so "/prints2/x" does not count as inside "/prints".
    return parent == root || parent.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

void SendDevice(const TSpoolTarget &t, const QByteArray &doc, const QString &docName, const SendControl &control)
{
    const TRawPrintTimeouts to = RawPrintTimeouts();
    const QByteArray path = QFile::encodeName(t.name);
    // A printer's device node may be anywhere; a file (or a pipe) only inside the prints
    // folder, where it is created when missing. The last component is never followed as
    // a link, so a link planted in the folder cannot send tickets elsewhere.
    const QString folder = DeviceFilesFolder();
    const bool inFolder = IsInsideFolder(t.name, folder);
    // O_APPEND keeps earlier content of a file printer, O_NONBLOCK lets the write waits be bounded
    // by poll, and O_NOCTTY keeps a serial port from becoming the controlling terminal.
    int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
    if (inFolder)
        flags |= O_CREAT;
    // Created with mode 0600, and only when the path is inside the folder; outside it, a missing
    // path fails to open.
    Fd fd(::open(path.constData(), flags, 0600));
    if (fd.get() < 0) {
        if (errno == ELOOP)
            ThrowUnreachable(t, QStringLiteral("\"%1\" é um link; informe o dispositivo ou o arquivo em si.").arg(t.name));
        ThrowUnreachable(t, QStringLiteral("Não foi possível abrir \"%1\": %2.").arg(t.name, SysError(errno)));
    }

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        ThrowUnreachable(t, QStringLiteral("Não foi possível abrir \"%1\": %2.").arg(t.name, SysError(errno)));
    // The type test uses fstat on the opened descriptor, so it judges the object actually opened
    // rather than whatever the path names afterwards.
    const bool allowed = S_ISCHR(st.st_mode) || (inFolder && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)));
    if (!allowed)
        ThrowUnreachable(t, folder.isEmpty()
                                ? QStringLiteral("\"%1\" não é um dispositivo de impressora.").arg(t.name)
                                : QStringLiteral("\"%1\" não é um dispositivo de impressora nem um arquivo da pasta de "
                                                 "impressões \"%2\".")
                                      .arg(t.name, folder));
    const bool regular = S_ISREG(st.st_mode);
    // The size before writing lets a failed document be cut off again, leaving the file as it was.
    const off_t sizeBefore = regular ? st.st_size : 0;
    // A file printer keeps nothing of a failed or abandoned document.
    auto keepNothing = [&] {
        if (regular)
            (void)!::ftruncate(fd.get(), sizeBefore);
    };
    auto fail = [&](const QString &detail) {
        keepNothing();
        ThrowFailed(t, docName, detail);
    };

    const char *data = doc.constData();
    qsizetype left = doc.size();
    Clock::time_point idleDeadline = Clock::now() + std::chrono::milliseconds(to.WriteMs);
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), data, size_t(left));
        if (n > 0) {
            data += n;
            left -= n;
            idleDeadline = Clock::now() + std::chrono::milliseconds(to.WriteMs);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 is reported as EIO, since errno carries no meaning then.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            fail(QStringLiteral("Falha ao gravar em \"%1\": %2.").arg(t.name, SysError(n == 0 ? EIO : errno)));
        pollfd pfd{fd.get(), POLLOUT, 0};
        if (::poll(&pfd, 1, control.slice(idleDeadline)) == 0) {
            // A stop or document expiry truncates first, because CheckControl raises without going
            // through fail.
            if (control.cancelled() || control.expired())
                keepNothing();
            CheckControl(control, t, docName);
            if (RemainingMs(idleDeadline) == 0)
                fail(QStringLiteral("O dispositivo \"%1\" não recebeu o documento em %2 s.").arg(t.name, Seconds(to.WriteMs)));
        }
    }
    // A regular file is synced so the document is on disk before the send counts as done; device
    // nodes skip this step.
    if (regular && ::fsync(fd.get()) != 0)
        fail(QStringLiteral("Falha ao gravar em \"%1\": %2.").arg(t.name, SysError(errno)));
}

// ---------------------------------------------------------------------------------------
// CUPS

#ifdef BRENVO_HAVE_CUPS
struct Http {
    http_t *http = nullptr;
    ~Http()
    {
        if (http)
            httpClose(http);
    }
};

// Returning 0 makes the HTTP layer give up at the first time-out.
int AbortOnTimeout(http_t *, void *) { return 0; }

// Waits on the scheduler are cut into slices; each slice without progress counts towards
// the write time, and a stop or the whole-document time ends the wait at the next slice.
struct CupsWait {
    const SendControl *control = nullptr;
    int stalledMs = 0;
    int writeMs = 0;
    bool stopped = false;
};

// Called by the HTTP layer after each 200-ms slice without progress. With WriteMs of 3000, the
// fifteenth such call brings stalledMs to 3000 and returns 0, which ends the request.
int ContinueCupsWait(http_t *, void *data)
{
    auto *w = static_cast<CupsWait *>(data);
    w->stalledMs += kCancelSliceMs;
    if (w->control->cancelled() || w->control->expired()) {
        w->stopped = true;
        return 0;
    }
    return w->stalledMs < w->writeMs ? 1 : 0;
}

// A connection to the scheduler with bounded connect and I/O times.
bool ConnectCups(Http &h, QString &error, CupsWait *wait = nullptr)
{
    const TRawPrintTimeouts to = RawPrintTimeouts();
    // The server and encryption come from the CUPS client settings; the connect is blocking and
    // bounded by ConnectMs.
    h.http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, to.ConnectMs, nullptr);
    if (!h.http) {
        error = QStringLiteral("O serviço de impressão (CUPS) em \"%1\" não responde.")
                    .arg(QString::fromUtf8(cupsServer()));
        return false;
    }
    if (wait) {
        wait->writeMs = to.WriteMs;
        httpSetTimeout(h.http, kCancelSliceMs / 1000.0, ContinueCupsWait, wait);
    } else {
        httpSetTimeout(h.http, to.WriteMs / 1000.0, AbortOnTimeout, nullptr);
    }
    return true;
}

QString CupsError() { return QString::fromUtf8(cupsLastErrorString()); }

void SendCups(const TSpoolTarget &t, const QByteArray &doc, const QString &docName, const SendControl &control)
{
    Http h;
    QString error;
    CupsWait wait;
    wait.control = &control;
    if (!ConnectCups(h, error, &wait))
        ThrowUnreachable(t, error);
    const QByteArray queue = t.name.toUtf8();
    const QByteArray title = docName.toUtf8();
    // A job id of 0 or less means the scheduler refused the job, so no job exists to cancel.
    const int jobId = cupsCreateJob(h.http, queue.constData(), title.constData(), 0, nullptr);
    if (jobId <= 0)
        ThrowUnreachable(t, QStringLiteral("O CUPS recusou o trabalho: %1.").arg(CupsError()));

    // Any failure after the job exists cancels it so a partial document is not printed; when the
    // wait recorded a stop, the cancel or expiry error is raised instead of the send failure.
    auto fail = [&](const QString &detail) {
        const bool stopped = wait.stopped;
        cupsCancelJob2(h.http, queue.constData(), jobId, 0);
        if (stopped)
            CheckControl(control, t, docName);
        ThrowFailed(t, docName, detail);
    };
    if (cupsStartDocument(h.http, queue.constData(), jobId, title.constData(), CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE)
        fail(QStringLiteral("O CUPS não aceitou o documento: %1.").arg(CupsError()));
    // An empty document skips the write and goes straight to finishing the job.
    if (!doc.isEmpty() && cupsWriteRequestData(h.http, doc.constData(), size_t(doc.size())) != HTTP_STATUS_CONTINUE)
        fail(QStringLiteral("Falha ao enviar o documento ao CUPS: %1.").arg(CupsError()));
    const ipp_status_t st = cupsFinishDocument(h.http, queue.constData());
    // IPP status codes up to OK_CONFLICTING are successes; anything above fails the job.
    if (st > IPP_STATUS_OK_CONFLICTING)
        fail(QStringLiteral("O CUPS não concluiu o trabalho: %1.").arg(CupsError()));
}
#endif

// ---------------------------------------------------------------------------------------
// Shell documents

std::mutex g_handlerLock;
TShellDocumentHandler g_handler;

// Without an installed handler, the temporary file is only logged; it is neither opened nor
// printed.
void DefaultShellHandler(const QString &path, TShellVerb verb)
{
    LogLine(LogLevel::Info, verb == TShellVerb::Print
                                        ? QStringLiteral("Documento para impressão gravado em \"%1\".").arg(path)
                                        : QStringLiteral("Documento gravado em \"%1\".").arg(path));
}

} // namespace

QStringList InstalledPrinters(QString *error)
{
    QStringList names;
#ifdef BRENVO_HAVE_CUPS
    Http h;
    QString err;
    if (!ConnectCups(h, err)) {
        if (error)
            *error = err;
        return names;
    }
    cups_dest_t *dests = nullptr;
    const int n = cupsGetDests2(h.http, &dests);
    // Entries with an instance are variants of a queue; only base queue names are listed.
    for (int i = 0; i < n; ++i)
        if (!dests[i].instance)
            names << QString::fromUtf8(dests[i].name);
    cupsFreeDests(n, dests);
    // An empty result with an error status reports that error; an empty result with success simply
    // means there are no printers.
    if (n == 0 && error && cupsLastError() > IPP_STATUS_OK_CONFLICTING)
        *error = CupsError();
    names.sort(Qt::CaseInsensitive);
    names.removeDuplicates();
#else
    if (error)
        *error = QStringLiteral("Este programa foi compilado sem suporte ao CUPS.");
#endif
    return names;
}

namespace {
// Writing to a pipe or socket whose reader went away raises SIGPIPE, which would end the
// process; while a document is sent it is blocked on this thread and a pending one is
// consumed, so the write fails with EPIPE instead.
class SigPipeGuard {
public:
    SigPipeGuard()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE already pending before the send is noted, so the destructor leaves it for its
        // normal handling.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~SigPipeGuard()
    {
        if (!m_wasPending) {
            const timespec zero{0, 0};
            // Consumes any SIGPIPE raised during the send while it is still blocked, then restores
            // the old mask, so such a signal is never delivered.
            while (sigtimedwait(&m_set, nullptr, &zero) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

private:
    sigset_t m_set, m_old;
    bool m_wasPending = false;
};
} // namespace

void SendRawDocument(const TSpoolTarget &target, const QByteArray &document, const QString &documentName,
                     const std::atomic_bool *cancel)
{
    // The lock is per target key and held for the whole send, so a second document for the same
    // printer waits, across threads too.
    std::lock_guard<std::mutex> g(TargetLock(target.lockKey()));
    SigPipeGuard sigPipe;
    SendControl control;
    control.documentMs = RawPrintTimeouts().DocumentMs;
    // The whole-document deadline starts after the lock is taken, so time spent waiting behind
    // another document does not count against it.
    control.documentDeadline = Clock::now() + std::chrono::milliseconds(control.documentMs);
    control.cancel = cancel;
    try {
        switch (target.kind) {
        case TSpoolTarget::Socket: SendSocket(target, document, documentName, control); break;
        case TSpoolTarget::Device: SendDevice(target, document, documentName, control); break;
        case TSpoolTarget::Cups:
#ifdef BRENVO_HAVE_CUPS
            SendCups(target, document, documentName, control);
#else
            throw ERAWPrintErrorPrinterName(target.display,
                                            QStringLiteral("Este programa foi compilado sem suporte ao CUPS."));
#endif
            break;
        // Any other kind, the shell kinds included, sends nothing here.
        default: break;
        }
    } catch (ERAWPrintError &e) {
        // Every raw print error leaves with the document attached, so a caller can queue or resend
        // those exact bytes.
        e.SetDocument(document);
        throw;
    }
}

void SetDeviceFilesFolder(const QString &folder)
{
    std::lock_guard<std::mutex> g(g_folderLock);
    // Stored absolute and cleaned; an empty value is stored as set and empty, which leaves only
    // character devices accepted.
    g_devFilesFolder = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
    g_devFilesFolderSet = true;
}

QString DeviceFilesFolder()
{
    std::lock_guard<std::mutex> g(g_folderLock);
    if (g_devFilesFolderSet)
        return g_devFilesFolder;
    const QString env = qEnvironmentVariable("BRENVO_PRINTS_DIR");
    // Only an absolute environment value counts; a relative one is ignored.
    return QDir::isAbsolutePath(env) ? QDir::cleanPath(env) : QString();
}

void SetShellDocumentHandler(TShellDocumentHandler handler)
{
    std::lock_guard<std::mutex> g(g_handlerLock);
    g_handler = std::move(handler);
}

bool PrintFileWithLp(const QString &path)
{
    // "--" keeps a path that begins with "-" from being read as an lp option; the process is
    // started detached, and only whether it started is reported.
    return QProcess::startDetached(QStringLiteral("lp"), {QStringLiteral("--"), path});
}

QString SendShellDocument(const TSpoolTarget &target, const QByteArray &document, const QString &documentName)
{
    // A target without a suffix gets ".txt".
    const QString suffix = target.fileSuffix.isEmpty() ? QStringLiteral(".txt") : target.fileSuffix;
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/brenvo-XXXXXX") + suffix);
    // Auto-removal is off because the file must outlive this call for the handler that opens or
    // prints it.
    file.setAutoRemove(false);
    // A short write or a failed flush removes the file and raises with the document attached.
    if (!file.open() || file.write(document) != document.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.remove();
        throw ERAWPrintError(RawPrintErrorText(documentName), target.display,
                             QStringLiteral("Não foi possível gravar o arquivo temporário: %1.").arg(reason), document);
    }
    // Leaves the file readable and writable by its owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString path = file.fileName();
    file.close();

    // The handler is copied under the lock and called outside it, so a handler can call
    // SetShellDocumentHandler without deadlocking.
    TShellDocumentHandler handler;
    {
        std::lock_guard<std::mutex> g(g_handlerLock);
        handler = g_handler;
    }
    const TShellVerb verb = target.kind == TSpoolTarget::ShellPrint ? TShellVerb::Print : TShellVerb::Open;
    if (handler)
        handler(path, verb);
    else
        DefaultShellHandler(path, verb);
    return path;
}
