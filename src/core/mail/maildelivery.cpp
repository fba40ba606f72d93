/*
 * Delivers queued eMails rows over SMTP with libcurl. Each TMailDelivery has a random token:
 * sendPending first frees rows stuck in sending, lists due Status 0 rows, and claims each with a
 * conditional update carrying the token. sendRow reads a claimed row and sends it with
 * SendEmailMessage. It then marks the row sent, or back to waiting with a doubling delay, or given
 * up after the maximum attempts. Every final update requires the same token. The retry settings
 * are process-wide atomics shared by all instances.
 */
#include "core/mail/maildelivery.h"

#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/statements.h"
#include "core/util/errors.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QUuid>

#include <curl/curl.h>
#include <mutex>

namespace {

// Retry defaults: first delay 60 s, cap one hour, 10 attempts. They are shared by every
// TMailDelivery in the process.
QAtomicInt g_firstMs = 60000;
QAtomicInt g_maxMs = 3600000;
QAtomicInt g_maxAttempts = 10;

QDateTime Now() { return QDateTime::currentDateTime(); }

void globalInit()
{
    static std::once_flag once;
    // call_once makes libcurl's global setup run once even when several threads send at the same
    // time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// RFC 2047 for a header text that is not plain ASCII.
QByteArray encodedWord(const QString &text)
{
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (ascii)
        return text.toLatin1();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// Header values never carry a line break of their own.
QString oneLine(const QString &s)
{
    QString t = s;
    // CR and LF become spaces, so a value can never start a new header line.
    t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t;
}

QString curlError(CURLcode rc, const char *buffer, long response)
{
    // libcurl's detailed buffer is preferred. The generic text for the code is used only when the
    // buffer is empty.
    QString text = QString::fromUtf8(buffer).trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(curl_easy_strerror(rc));
    if (response > 0)
        text += QStringLiteral(" (resposta do servidor: %1)").arg(response);
    return QStringLiteral("O servidor de e-mail recusou ou não recebeu a mensagem: ") + text;
}

} // namespace

QStringList EmailRecipients(const QString &recipients)
{
    QStringList out;
    QString r = recipients;
    // Both ';' and ',' separate addresses. For example, "a@x; b@y,,c@z" gives three addresses.
    r.replace(QLatin1Char(';'), QLatin1Char(','));
    for (const QString &a : r.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString t = a.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

QString SendEmailMessage(const TEMail_Sender &sender, const QString &from, const QString &recipients,
                         const QString &subject, const QString &html, const QString &attachmentPath)
{
    // Returns an empty text on success, otherwise a message to show or store. The checks before
    // curl_easy_init return without opening a connection.
    globalInit();
    const QStringList to = EmailRecipients(recipients);
    if (to.isEmpty())
        return QStringLiteral("A mensagem não tem destinatários.");
    if (sender.Servidor_SMTP.trimmed().isEmpty())
        return QStringLiteral("O servidor de envio (SMTP) não está configurado.");
    // A decryption failure matters only when the server needs the password.
    if (sender.Servidor_Autenticar && !sender.passwordError.isEmpty())
        return sender.passwordError;
    if (!attachmentPath.isEmpty() && !QFileInfo(attachmentPath).isReadable())
        return QStringLiteral("O anexo \"%1\" não pode ser lido.").arg(attachmentPath);

    CURL *curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("Não foi possível iniciar o envio de e-mail.");
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // esTls uses smtps (TLS from connect). The other two use smtp, with USE_SSL below choosing
    // between optional and required STARTTLS.
    const QByteArray url = ((sender.security == esTls ? QStringLiteral("smtps://") : QStringLiteral("smtp://")) +
                            sender.Servidor_SMTP.trimmed() + QLatin1Char(':') +
                            QString::number(sender.Servidor_SMTPPorta))
                               .toUtf8();
    const QByteArray mailFrom = "<" + from.trimmed().toUtf8() + ">";
    const QByteArray user = sender.Servidor_Conta.toUtf8();
    const QByteArray password = sender.Servidor_Senha.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     long(sender.security == esStartTlsWhenOffered ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.constData());
    if (sender.Servidor_Autenticar) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_slist *rcpt = nullptr;
    for (const QString &a : to)
        rcpt = curl_slist_append(rcpt, ("<" + a.toUtf8() + ">").constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);

    // The Message-ID domain is the text after the last '@' of the sender address, or localhost
    // when there is none.
    const QString domain = from.contains(QLatin1Char('@')) ? from.section(QLatin1Char('@'), -1) : QStringLiteral("localhost");
    QByteArray fromHeader = "From: ";
    if (!sender.Remetente_Nome.trimmed().isEmpty())
        fromHeader += encodedWord(oneLine(sender.Remetente_Nome.trimmed())) + " ";
    fromHeader += "<" + oneLine(from.trimmed()).toUtf8() + ">";
    curl_slist *headers = nullptr;
    const QList<QByteArray> lines{
        "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1(),
        fromHeader,
        "To: " + oneLine(to.join(QStringLiteral(", "))).toUtf8(),
        "Subject: " + encodedWord(oneLine(subject)),
        "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@" +
            oneLine(domain).toUtf8() + ">",
    };
    for (const QByteArray &h : lines)
        headers = curl_slist_append(headers, h.constData());
    // libcurl sends these custom headers as the message headers on SMTP as well.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    curl_mime *mime = curl_mime_init(curl);
    const QByteArray htmlBytes = html.toUtf8();
    curl_mimepart *part = curl_mime_addpart(mime);
    curl_mime_data(part, htmlBytes.constData(), size_t(htmlBytes.size()));
    curl_mime_type(part, "text/html; charset=UTF-8");
    // The HTML part is quoted-printable. The attachment is always labelled as a PDF and
    // Base64-encoded.
    curl_mime_encoder(part, "quoted-printable");
    if (!attachmentPath.isEmpty()) {
        const QByteArray path = attachmentPath.toLocal8Bit();
        const QByteArray name = QFileInfo(attachmentPath).fileName().toUtf8();
        part = curl_mime_addpart(mime);
        curl_mime_filedata(part, path.constData());
        curl_mime_filename(part, name.constData());
        curl_mime_type(part, "application/pdf");
        curl_mime_encoder(part, "base64");
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);

    const CURLcode rc = curl_easy_perform(curl);
    // The server's response code is read even on success, but it only appears in the error text.
    long response = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    QString error;
    if (rc != CURLE_OK)
        error = curlError(rc, errorBuffer, response);
    // Freed on both outcomes, after perform, since curl uses the lists and the MIME tree during
    // the transfer.
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    return error;
}

TMailDelivery::TMailDelivery(TConnection *connection)
    : m_connection(connection ? connection : DefaultConnection()),
      m_token(qint64(QRandomGenerator::system()->generate64() & 0x3FFFFFFFFFFFFFFFULL) + 1)
{
}

TMailRetryDelays TMailDelivery::retryDelays()
{
    return {g_firstMs.loadRelaxed(), g_maxMs.loadRelaxed(), g_maxAttempts.loadRelaxed()};
}

void TMailDelivery::setRetryDelays(const TMailRetryDelays &d)
{
    g_firstMs.storeRelaxed(qMax(0, d.firstMs));
    // The cap is never below the first delay, and at least one attempt is kept.
    g_maxMs.storeRelaxed(qMax(d.firstMs, d.maxMs));
    g_maxAttempts.storeRelaxed(qMax(1, d.maxAttempts));
}

int TMailDelivery::retryDelayMs(int attempts)
{
    const TMailRetryDelays d = retryDelays();
    qint64 ms = d.firstMs;
    // Doubles once per earlier attempt and stops at the cap. qint64 prevents overflow. With the
    // defaults, attempts 1, 2 and 3 give 60000, 120000 and 240000 ms, and attempt 7 would give
    // 3840000 but is capped at 3600000.
    for (int i = 1; i < attempts && ms < d.maxMs; ++i)
        ms *= 2;
    return int(qMin<qint64>(ms, d.maxMs));
}

TMailDelivery::Result TMailDelivery::sendPending(const TEMail_Sender &sender)
{
    // m_lastError keeps only the error of the last failed row in this pass.
    Result r;
    m_lastError.clear();
    // Claims of a worker that died while sending go back to the queue.
    ExecSQL(m_connection,
            QStringLiteral("UPDATE eMails SET Status = 0, Envio = NULL, DataDeEdição = :p1\n"
                           "WHERE (Status = 1) AND (DataDeEdição < :p2)"),
            QVariantList{Now(), Now().addSecs(-60 * staleClaimMinutes)}, 0, false);

    // Due rows are waiting rows with no next-try time or one already passed, oldest code first.
    // The ids are collected and the dataset closed before any row is updated.
    TDataSet ds(m_connection);
    ds.setSQL(QStringLiteral("SELECT Código FROM eMails\n"
                             "WHERE (Status = 0) AND ((PróximaTentativa IS NULL) OR (PróximaTentativa <= :p1))\n"
                             "ORDER BY Código"));
    ds.setParamValues({Now()});
    ds.open();
    QList<qint64> due;
    for (ds.first(); !ds.eof(); ds.next())
        due << DbToInt64(ds.value(0));
    ds.close();

    for (const qint64 code : std::as_const(due)) {
        QString error;
        // The claim succeeds only while the row is still Status 0, so when two workers race, one
        // updates the row and the other gets zero rows. The claim also counts the attempt.
        const int claimed = ExecSQL(m_connection,
                                    QStringLiteral("UPDATE eMails SET Status = 1, Envio = :p1, "
                                                   "Tentativas = COALESCE(Tentativas, 0) + 1, DataDeEdição = :p2\n"
                                                   "WHERE (Código = :p3) AND (Status = 0)"),
                                    QVariantList{m_token, Now(), code}, 0, false);
        if (claimed != 1)
            continue;   // another worker has it
        if (sendRow(sender, code, error))
            ++r.sent;
        else {
            ++r.failed;
            m_lastError = error;
        }
    }
    return r;
}

bool TMailDelivery::sendRow(const TEMail_Sender &sender, qint64 code, QString &error)
{
    TDataSet ds(m_connection);
    ds.setSQL(QStringLiteral("SELECT Remetente, URL_Anexo, Assunto, Destinatarios, Mensagem, Tentativas\n"
                             "FROM eMails WHERE Código = :p1"));
    ds.setParamValues({code});
    ds.open();
    ds.first();
    // A row with a blank Remetente is sent from the configured sender address.
    const QString from = DbToText(ds.value(0)).trimmed().isEmpty() ? sender.Remetente_Email : DbToText(ds.value(0));
    const QString attachment = DbToText(ds.value(1));
    const QString subject = DbToText(ds.value(2));
    const QString recipients = DbToText(ds.value(3));
    const QString html = DbToText(ds.value(4));
    // Read after the claim, so it already includes the current attempt.
    const int attempts = DbToInt(ds.value(5));
    ds.close();

    error = SendEmailMessage(sender, from, recipients, subject, html, attachment);
    if (error.isEmpty()) {
        // The Envio = token condition leaves the row alone if it was reclaimed as stale and taken
        // by another worker meanwhile.
        ExecSQL(m_connection,
                QStringLiteral("UPDATE eMails SET Status = 2, Erro = NULL, PróximaTentativa = NULL, DataDoEnvio = :p1, "
                               "DataDeEdição = :p1\n"
                               "WHERE (Código = :p2) AND (Status = 1) AND (Envio = :p3)"),
                QVariantList{Now(), code, m_token}, 0, false);
        return true;
    }
    // For example, with 10 attempts allowed, a failure on attempt 3 returns the row to waiting for
    // retryDelayMs(3) = 240000 ms with the defaults. A failure on attempt 10 gives up, with no
    // next-try time.
    const bool giveUp = attempts >= retryDelays().maxAttempts;
    ExecSQL(m_connection,
            QStringLiteral("UPDATE eMails SET Status = :p1, Envio = NULL, Erro = :p2, PróximaTentativa = :p3, "
                           "DataDeEdição = :p4\n"
                           "WHERE (Código = :p5) AND (Status = 1) AND (Envio = :p6)"),
            QVariantList{giveUp ? int(emDesistido) : int(emAguardando), error.left(250),
                         giveUp ? QVariant() : QVariant(Now().addMSecs(retryDelayMs(attempts))), Now(), code, m_token},
            0, false);
    return false;
}
