/*
 * Starts the local SMTP server script as a child process on a free loopback port, and reads back
 * the files it saves. SmtpSink's constructor has to leave ready set before a test uses port, and
 * REQUIRE_SINK turns a failed start into a skip, or into a failure on CI. The sink writes into its
 * own temporary directory, which messages() lists and file() reads. parseMessage then splits one
 * saved message into its headers and decoded parts, using decodeQuotedPrintable for
 * quoted-printable bodies.
 */
#pragma once
// The mail tests' local SMTP server (smtpsink.py, python3-aiosmtpd) and a reader of the
// messages it saved.
#include "testdb.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// The local SMTP server (tests/core/mail/smtpsink.py).
class SmtpSink {
public:
    SmtpSink(const QString &mode, const QStringList &login = {})
    {
        // Listening on port 0 makes the system pick a free port, which is closed again so the
        // script can bind it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        const QString script = QStringLiteral(BRENVO_MAIL_TEST_DIR "/smtpsink.py");
        proc.start(QStringLiteral("/usr/bin/python3"), QStringList{script, QString::number(port), dir.path(), mode} + login);
        QString out;
        // Output is gathered until it contains READY. Each wait allows 15 s, and if a wait times
        // out or the process ends first, ready stays false and error keeps both output streams.
        while (proc.waitForReadyRead(15000)) {
            out += QString::fromUtf8(proc.readAllStandardOutput());
            if (out.contains(QLatin1String("READY"))) {
                ready = true;
                break;
            }
        }
        if (!ready)
            error = out + QString::fromUtf8(proc.readAllStandardError());
    }
    // The destructor kills the script first. dir is declared before proc, so it is destroyed after
    // proc and the saved files go only once the process is gone.
    ~SmtpSink()
    {
        proc.kill();
        proc.waitForFinished(5000);
    }
    QStringList messages() const { return QDir(dir.path()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name); }
    QByteArray file(const QString &name) const
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    QTemporaryDir dir;
    QProcess proc;
    quint16 port = 0;
    bool ready = false;
    QString error;
};

// The do/while(0) makes it act as one statement. QFAIL and QSKIP return from the calling test
// function, so it belongs directly in a test slot.
#define REQUIRE_SINK(sink)                                                                   \
    do {                                                                                     \
        if (!(sink).ready) {                                                                 \
            if (TestDb::onCi())                                                              \
                QFAIL(qPrintable(QStringLiteral("SMTP server not started: ") + (sink).error)); \
            QSKIP(qPrintable(QStringLiteral("SMTP server not started (python3-aiosmtpd missing?): ") + (sink).error));   \
        }                                                                                    \
    } while (0)

// A received message split into its headers and MIME parts (decoded bodies).
struct Received {
    QByteArray headers;
    QList<QPair<QByteArray, QByteArray>> parts;   // part headers, decoded body
};

// An '=' before a line break is a soft break and is dropped together with the break. An '='
// followed by two more bytes becomes the byte those hex digits give, so "=C3=A7" yields the two
// UTF-8 bytes of ç.
inline QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {
            i += in[i + 1] == '\r' ? 2 : 1;
        } else if (in[i] == '=' && i + 2 < in.size()) {
            out.append(char(QByteArray(in.mid(i + 1, 2)).toInt(nullptr, 16)));
            i += 2;
        } else {
            out.append(in[i]);
        }
    }
    return out;
}

// Everything before the first blank line is the headers, and the boundary is read from them,
// quoted or not. flush splits each part at its own blank line and decodes its body when the part's
// headers name base64 or quoted-printable. Text before the first boundary is ignored, and the
// closing boundary ending in -- stops collection.
inline Received parseMessage(QByteArray raw)
{
    raw.replace("\r\n", "\n");
    Received r;
    const qsizetype split = raw.indexOf("\n\n");
    r.headers = raw.left(split);
    const QRegularExpression rx(QStringLiteral("boundary=\"?([^\";\\n]+)\"?"));
    const QString boundary = rx.match(QString::fromLatin1(r.headers)).captured(1);
    const QList<QByteArray> chunks = raw.mid(split + 2).split('\n');
    QByteArray cur;
    bool in = false;
    const auto flush = [&] {
        const qsizetype s = cur.indexOf("\n\n");
        const QByteArray h = cur.left(s);
        QByteArray body = cur.mid(s + 2);
        if (h.toLower().contains("base64"))
            body = QByteArray::fromBase64(body);
        else if (h.toLower().contains("quoted-printable"))
            body = decodeQuotedPrintable(body);
        r.parts.append({h, body});
    };
    for (const QByteArray &line : chunks) {
        if (line.startsWith("--" + boundary.toLatin1())) {
            if (in)
                flush();
            in = !line.endsWith("--");
            cur.clear();
            continue;
        }
        if (in)
            cur += line + '\n';
    }
    return r;
}

