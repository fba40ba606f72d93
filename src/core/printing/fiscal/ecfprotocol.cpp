/*
 * Frames, checks and carries the request–answer messages of a fiscal device, over a serial line or
 * TCP. EncodeFrame escapes each field, joins them with "|" and appends the CRC; DecodeFrame
 * reverses this and refuses lines that fail the check. TEcfAddress::parse turns a configured text
 * into a serial path or a host and port, which TEcfLink::open uses to connect. TEcfLink::call
 * gives each request an ID made of a per-link session and a counter, writes the frame and reads
 * lines until the answer with that ID arrives. A non-query request remembers its key and ID until
 * its answer comes, so that when the same request comes again it reuses the ID and the device does
 * not perform it twice.
 */
#include "core/printing/fiscal/ecfprotocol.h"

#include "core/printing/cashregister.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace EcfProtocol {

quint16 Crc16(const QByteArray &data)
{
    // CRC-16/CCITT-FALSE: the register starts at 0xFFFF and uses polynomial 0x1021, most
    // significant bit first, with no final XOR. Each byte is folded into the high 8 bits and then
    // shifted out over eight steps.
    quint16 crc = 0xFFFF;
    for (const char ch : data) {
        crc ^= quint16(quint8(ch)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QString EscapeField(const QString &field)
{
    QString out;
    out.reserve(field.size());
    for (const QChar c : field) {
        // Because "|" is escaped, the split in DecodeFrame gives back exactly the original fields.
        // Because LF and CR are escaped, a frame stays on one line.
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '|': out += QLatin1String("\\p"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

QString UnescapeField(const QString &field)
{
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field.at(i);
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == field.size()) {
            out += c;
            continue;
        }
        const QChar n = field.at(++i);
        switch (n.unicode()) {
        case 'p': out += QLatin1Char('|'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        // Any other escaped character stands for itself, so "\\\\" gives "\\" and "\\x" gives "x".
        default: out += n;
        }
    }
    return out;
}

QByteArray EncodeFrame(const QStringList &fields)
{
    QStringList escaped;
    escaped.reserve(fields.size());
    for (const QString &f : fields)
        escaped << EscapeField(f);
    const QByteArray payload = escaped.join(QLatin1Char('|')).toUtf8();
    // The CRC is printed in upper-case hex and padded to four digits, so a CRC of 0xA5 becomes
    // "00A5" and the frame ends "*00A5\n".
    return payload + '*' + QByteArray::number(Crc16(payload), 16).toUpper().rightJustified(4, '0') + '\n';
}

std::optional<QStringList> DecodeFrame(const QByteArray &raw, DecodeError *error)
{
    auto refuse = [error](DecodeError e) -> std::optional<QStringList> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    // The size is checked before the line ending is removed, so the limit includes the CR and LF.
    if (raw.size() > kMaxFrame)
        return refuse(DecodeError::TooLong);
    QByteArray line = raw;
    // CR is stripped as well as LF, so a line ending in CRLF decodes the same way.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        return refuse(DecodeError::Empty);
    const qsizetype star = line.lastIndexOf('*');
    // The payload may contain "*", because "*" is not escaped, so the last "*" marks the checksum.
    // It must be followed by exactly four characters: in "7|OK*00A5" the size is 9 and the "*" is
    // at 4, and 9 − 4 = 5.
    if (star < 0 || line.size() - star != 5)
        return refuse(DecodeError::NoChecksum);
    const QByteArray payload = line.left(star);
    bool ok = false;
    // A base-16 toUInt also accepts lower-case digits.
    const uint crc = line.mid(star + 1).toUInt(&ok, 16);
    if (!ok || crc != Crc16(payload))
        return refuse(DecodeError::BadChecksum);
    QStringList fields;
    for (const QString &f : QString::fromUtf8(payload).split(QLatin1Char('|')))
        fields << UnescapeField(f);
    if (error)
        *error = DecodeError::None;
    return fields;
}

} // namespace EcfProtocol

// ---- address -------------------------------------------------------------------------------

TEcfAddress TEcfAddress::parse(const QString &text)
{
    TEcfAddress a;
    QString t = text.trimmed();
    if (t.isEmpty())
        return a;
    // The serial forms are tested first, so "ttyS0" is never read as a port. A bare name gets the
    // "/dev/" prefix.
    if (t.startsWith(QLatin1Char('/')) || t.startsWith(QLatin1String("tty"))) {
        a.kind = Serial;
        a.device = t.startsWith(QLatin1Char('/')) ? t : QStringLiteral("/dev/") + t;
        return a;
    }
    if (t.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive))
        t = t.mid(4);
    QString host = QStringLiteral("127.0.0.1");
    QString port = t;
    // The last colon is used, so the host may itself contain colons: "::1:9100" gives host "::1"
    // and port 9100. With no colon, the whole text is the port and the host is 127.0.0.1.
    const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = t.left(colon);
        port = t.mid(colon + 1);
    }
    bool ok = false;
    const uint p = port.toUInt(&ok);
    // A bad port or an empty host returns the default address, whose kind is Invalid.
    if (!ok || p == 0 || p > 65535 || host.isEmpty())
        return a;
    a.kind = Tcp;
    a.host = host;
    a.port = quint16(p);
    return a;
}

QString TEcfAddress::text() const
{
    switch (kind) {
    case Tcp: return QStringLiteral("tcp:%1:%2").arg(host).arg(port);
    case Serial: return device;
    case Invalid: break;
    }
    return QString();
}

// ---- link ----------------------------------------------------------------------------------

namespace {

// A single hook is shared by every link in the process.
void (*g_stepHook)(const QString &) = nullptr;

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The commands that change nothing on the device: they are never answered from the
// device's memory of repeated requests, and they leave a lost request pending.
bool IsQuery(const QString &command)
{
    static const QStringList queries{
        QStringLiteral("ESTADO"),   QStringLiteral("PAPEL"),     QStringLiteral("FORMAS"),  QStringLiteral("ALIQUOTAS"),
        QStringLiteral("SERIE"),    QStringLiteral("NUMECF"),    QStringLiteral("DATAHORA"), QStringLiteral("ARREDONDA"),
        QStringLiteral("COLUNAS"),  QStringLiteral("SUBTOTAL"),  QStringLiteral("ZPENDENTE"), QStringLiteral("CONTADORES"),
        QStringLiteral("GAVETA?"),
    };
    // Any command with the "SIM." prefix also counts as a query.
    return queries.contains(command) || command.startsWith(QLatin1String("SIM."));
}

speed_t Speed(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // A rate that is not listed, for example 14400, falls back to 9600.
    default: return B9600;
    }
}

} // namespace

void TEcfLink::setStepHookForTest(void (*hook)(const QString &)) { g_stepHook = hook; }

TEcfLink::TEcfLink(const TEcfAddress &address, int baudRate, int timeoutMs)
    : m_address(address), m_baud(baudRate), m_timeoutMs(timeoutMs)
{
    // The low 40 bits of a system random number, in base 36 upper case. This prefix keeps IDs
    // apart between links, and m_counter keeps them apart within one link.
    m_session = QString::number(QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFull, 36).toUpper();
}

TEcfLink::~TEcfLink() { close(); }

void TEcfLink::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // Bytes left in the buffer belong to the closed connection, so they are dropped.
    m_buffer.clear();
}

void TEcfLink::fail(const QString &text)
{
    close();
    // Closing before the throw means the next call opens the connection again.
    throw EImpressoraFiscal(text);
}

void TEcfLink::open()
{
    if (m_fd >= 0)
        return;
    const QString where = m_address.text();
    if (m_address.kind == TEcfAddress::Serial) {
        // The descriptor is non-blocking, so every wait happens in poll against a deadline.
        // O_NOCTTY keeps the line from becoming the controlling terminal.
        const int fd = ::open(m_address.device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fail(QStringLiteral("Desculpe, não foi possível abrir a linha serial da impressora fiscal \"%1\": %2.")
                     .arg(where, QString::fromLocal8Bit(std::strerror(errno))));
        termios tio{};
        // Raw mode passes bytes through unchanged. If the attributes cannot be read, the line is
        // used as it is.
        if (::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::cfsetspeed(&tio, Speed(m_baud));
            tio.c_cflag |= CLOCAL | CREAD;
            ::tcsetattr(fd, TCSANOW, &tio);
        }
        m_fd = fd;
        return;
    }
    if (m_address.kind != TEcfAddress::Tcp)
        fail(QStringLiteral("Desculpe, o endereço da impressora fiscal não é válido."));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo(m_address.host.toUtf8().constData(), QByteArray::number(m_address.port).constData(), &hints, &res) != 0
        || !res)
        fail(QStringLiteral("Desculpe, o endereço da impressora fiscal \"%1\" não foi encontrado.").arg(where));
    QString reason;
    // Each resolved address is tried in turn, and the loop stops at the first one that connects.
    for (addrinfo *ai = res; ai && m_fd < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        // The connect is non-blocking. The code waits up to the time-out for the socket to become
        // writable, and SO_ERROR then gives the result of the connect.
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = ::poll(&p, 1, m_timeoutMs);
            int err = 0;
            socklen_t len = sizeof err;
            if (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
                rc = 0;
            } else {
                // Only the last failure is kept, and it goes into the error message.
                reason = rc == 0 ? QStringLiteral("tempo esgotado") : QString::fromLocal8Bit(std::strerror(err ? err : errno));
                rc = -1;
            }
        } else if (rc != 0) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
        }
        if (rc == 0) {
            // TCP_NODELAY sends each short frame at once instead of holding it back for more data.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_fd = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(res);
    if (m_fd < 0)
        fail(QStringLiteral("Desculpe, não foi possível conectar à impressora fiscal em %1: %2.").arg(where, reason));
}

void TEcfLink::writeAll(const QByteArray &bytes, qint64 deadline)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const char *data = bytes.constData() + done;
        const size_t size = size_t(bytes.size() - done);
        // MSG_NOSIGNAL makes a peer that has closed produce an error instead of a SIGPIPE.
        const ssize_t n = m_address.kind == TEcfAddress::Serial ? ::write(m_fd, data, size) : ::send(m_fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            fail(QStringLiteral("Desculpe, a conexão com a impressora fiscal foi perdida: %1.")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        // After EAGAIN or EINTR, the code waits for the descriptor to become writable until the
        // deadline, then tries the write again. The result of poll is not used because the loop
        // tests the deadline anyway.
        const qint64 left = deadline - NowMs();
        if (left <= 0)
            fail(QStringLiteral("Desculpe, a impressora fiscal não aceitou o comando a tempo."));
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, int(left));
    }
}

QByteArray TEcfLink::readLine(qint64 deadline)
{
    for (;;) {
        // The line is returned with its LF. Anything after it stays in m_buffer for the next call,
        // so several frames that arrive in one read are all kept.
        const qsizetype nl = m_buffer.indexOf('\n');
        if (nl >= 0) {
            const QByteArray line = m_buffer.left(nl + 1);
            m_buffer.remove(0, nl + 1);
            return line;
        }
        // More than kMaxFrame bytes with no LF ends the connection.
        if (m_buffer.size() > EcfProtocol::kMaxFrame)
            fail(QStringLiteral("Desculpe, a impressora fiscal enviou uma resposta longa demais."));
        const qint64 left = deadline - NowMs();
        if (left <= 0)
            return QByteArray();
        pollfd p{m_fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, int(left));
        // A poll that times out or is interrupted goes back to the deadline test.
        if (rc <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        // A read of zero bytes means the other end closed the stream.
        if (n == 0)
            fail(QStringLiteral("Desculpe, a conexão com a impressora fiscal foi encerrada pelo dispositivo."));
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            fail(QStringLiteral("Desculpe, a conexão com a impressora fiscal foi perdida: %1.")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        m_buffer.append(chunk, n);
    }
}

QStringList TEcfLink::call(const QString &command, const QStringList &args)
{
    // The command and its arguments are joined with the 0x1F character. Two calls give the same
    // key only when both the command and the arguments match.
    const QString key = (QStringList{command} + args).join(QChar(0x1F));
    const bool query = IsQuery(command);
    QString id;
    // Only a non-query request that repeats the pending one reuses its ID. Queries never touch the
    // pending state.
    if (!query && key == m_pendingKey && !m_pendingId.isEmpty()) {
        id = m_pendingId;   // the same request once more: the device answers it from memory
    } else {
        id = m_session + QLatin1Char('-') + QString::number(++m_counter);
        if (!query) {
            m_pendingKey.clear();
            m_pendingId.clear();
        }
    }
    open();
    // One deadline covers both the write and every read for this call.
    const qint64 deadline = NowMs() + m_timeoutMs;
    if (g_stepHook)
        g_stepHook(QStringLiteral("send:") + command);
    if (!query) {
        // Until its answer arrives, this request may have been performed.
        m_pendingKey = key;
        m_pendingId = id;
    }
    writeAll(EcfProtocol::EncodeFrame(QStringList{id, command} + args), deadline);
    if (g_stepHook)
        g_stepHook(QStringLiteral("sent:") + command);
    for (;;) {
        const QByteArray line = readLine(deadline);
        // An empty line means the deadline passed. fail closes the link but keeps the pending key
        // and ID, so the same request sent again reuses that ID.
        if (line.isEmpty())
            fail(QStringLiteral("Desculpe, a impressora fiscal não respondeu ao comando %1 em %2 ms.").arg(command).arg(m_timeoutMs));
        EcfProtocol::DecodeError err = EcfProtocol::DecodeError::None;
        const std::optional<QStringList> fields = EcfProtocol::DecodeFrame(line, &err);
        if (!fields) {
            // Blank lines between frames are skipped.
            if (err == EcfProtocol::DecodeError::Empty)
                continue;
            fail(QStringLiteral("Desculpe, a resposta da impressora fiscal ao comando %1 chegou corrompida (%2).")
                     .arg(command,
                          err == EcfProtocol::DecodeError::BadChecksum ? QStringLiteral("soma de verificação")
                          : err == EcfProtocol::DecodeError::TooLong   ? QStringLiteral("longa demais")
                                                                       : QStringLiteral("sem soma de verificação")));
        }
        // An answer to an earlier request that timed out is skipped.
        if (fields->size() < 2 || fields->at(0) != id)
            continue;
        // The pending request is cleared as soon as its answer arrives, whether that answer is OK
        // or ERR.
        if (!query && key == m_pendingKey) {
            m_pendingKey.clear();
            m_pendingId.clear();
        }
        if (fields->at(1) == QLatin1String("OK"))
            return fields->mid(2);
        // On ERR the code is field 2 and the message is field 3. The code is shown when the
        // message is missing, and empty text when both are missing.
        const QString code = fields->value(2);
        const QString text = fields->value(3, code);
        // A refusal is thrown directly rather than through fail, so the connection stays open.
        throw EImpressoraFiscal(QStringLiteral("Desculpe, a impressora fiscal recusou o comando %1: %2").arg(command, text));
    }
}
