#pragma once
// The mail worker: sends the queued rows of eMails through the configured SMTP account
// (libcurl: plain SMTP with STARTTLS when offered, STARTTLS required, or TLS from the
// first byte; authentication when configured; the HTML body and the attachment as MIME
// parts).
//
// A row is claimed before it is sent with a guarded UPDATE (Status 0 -> 1 with this
// worker's token in Envio, only when it is still 0): when two workers (two stations, two
// threads) see the same row, exactly one claim succeeds and the other leaves the row
// alone, so no message goes out twice. Sent rows become Status 2 with DataDoEnvio. A
// failed send puts the row back to 0 with its error (Erro), the attempt count and the
// time of the next attempt, which grows from retryDelays().firstMs, doubling, up to
// maxMs; after maxAttempts failures the row is given up (Status 3) with its last error.
// A claim older than staleClaimMinutes (a worker that died while sending) is given back.
//
// The password is used only in memory and never written to the log or the row's error.
// One object per thread: the connection it works on belongs to that thread.
#include <QString>
#include <QtGlobal>

#include "core/mail/emailqueue.h"

class TConnection;

enum TEmailStatus {
    emAguardando = 0,
    emEnviando = 1,
    emEnviado = 2,
    emDesistido = 3,
};

struct TMailRetryDelays {
    int firstMs = 60000;
    int maxMs = 3600000;
    int maxAttempts = 10;
};

class TMailDelivery {
public:
    // Works on `connection` (the default connection when null).
    explicit TMailDelivery(TConnection *connection = nullptr);

    struct Result {
        int sent = 0;
        int failed = 0;
    };
    // Sends every row that is due, through `sender`'s server.
    Result sendPending(const TEMail_Sender &sender);
    // The last error of this worker (empty when the last pass had none).
    QString lastError() const { return m_lastError; }

    static TMailRetryDelays retryDelays();
    static void setRetryDelays(const TMailRetryDelays &delays);
    // Delay after `attempts` failed attempts (1 = the first failure).
    static int retryDelayMs(int attempts);
    inline static constexpr int staleClaimMinutes = 30;

private:
    bool sendRow(const TEMail_Sender &sender, qint64 code, QString &error);

    TConnection *m_connection;
    qint64 m_token;
    QString m_lastError;
};

// The message as it goes to the server (headers, HTML part, attachment part): sends one
// message; returns an empty text on success, otherwise the error in the user's words.
QString SendEmailMessage(const TEMail_Sender &sender, const QString &from, const QString &recipients,
                         const QString &subject, const QString &html, const QString &attachmentPath);
// The addresses of a recipient list (separated by "," or ";", blanks trimmed).
QStringList EmailRecipients(const QString &recipients);
