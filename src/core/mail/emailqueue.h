#pragma once
// The e-mail queue: the sender settings, the HTML wrapper of every message and the
// routine that queues one message as a row of eMails (delivered by the mail worker,
// maildelivery.h).
//
// Settings: the global text EMAIL of CONFIGURAÇÕES, items name=value joined with ";", in
// this order: Remetente_Nome, Remetente_Email, Servidor_SMTP, Servidor_SMTP_Porta,
// Servidor_Conta, Servidor_Senha, Servidor_Autenticar, Auditoria_Email, eMail_Cache,
// Servidor_Seguranca. Texts are written in double quotes with inner quotes doubled;
// Servidor_Senha holds the password encrypted with the installation key
// (security/secretbox.h); the switches are the bare digits 0 or 1, Servidor_Seguranca
// 0, 1 or 2 (TEmailSecurity).
//
// GravaEmail writes one row and succeeds only when exactly one row was written. The
// attachment is copied first into the work folder's "Anexo" folder under a name of its
// own (created exclusively; never an existing file), and removed again when the row is
// not written. A sender address, recipient list or attachment path longer than its
// column is refused with a message before anything is written; the subject is cut to its
// column.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class TConnection;

// How the worker talks to the server.
enum TEmailSecurity {
    esStartTlsWhenOffered = 0,   // plain SMTP, STARTTLS when the server offers it
    esStartTls = 1,              // STARTTLS required
    esTls = 2,                   // TLS from the first byte (SMTPS, usually port 465)
};

struct TEMail_Sender {
    bool Valido = false;
    QString Remetente_Nome;
    QString Remetente_Email;
    QString Servidor_SMTP;
    quint16 Servidor_SMTPPorta = 25;
    QString Servidor_Conta;
    QString Servidor_Senha;          // in clear, in memory only
    bool Servidor_Autenticar = true;
    QString Auditoria_Email;
    bool eMailEmCache = false;
    int security = esStartTlsWhenOffered;
    QString passwordError;           // why Servidor_Senha could not be decrypted (empty: it was)
};

// Column lengths of eMails the queue checks against.
constexpr int kEmailRemetenteLength = 120;
constexpr int kEmailAnexoLength = 255;
constexpr int kEmailAssuntoLength = 120;
constexpr int kEmailDestinatariosLength = 240;

// Presets used when no EMAIL value is stored.
inline const QString kEmailPresetNome = QStringLiteral("Restaurante");
inline const QString kEmailPresetEmail = QStringLiteral("restaurante@localhost");
inline const QString kEmailPresetServidor = QStringLiteral("localhost");

// The EMAIL items, name to value (quotes removed, doubled quotes made single).
QMap<QString, QString> ParseEmailConfig(const QString &text);
// The EMAIL value of `sender`; `storedPassword` is the Servidor_Senha item as stored
// (already encrypted: EncryptSecret, or empty).
QString EmailConfigText(const TEMail_Sender &sender, const QString &storedPassword);
// The sender of an EMAIL value (the password decrypted; a failure leaves it empty and
// says why in passwordError). `stored` is null when there is no value: the presets.
TEMail_Sender EmailSenderFromConfig(const QString &stored);

// Reads EMAIL (global value) into `sender`.
void LeRemetenteDeEmail(TEMail_Sender &sender);
// The stored EMAIL value, null when there is none.
QString StoredEmailConfig();

// The HTML document: title (escaped), styles (as given, when not empty), body (as given).
QString EmailHtml(const QString &title, const QString &styles, const QString &body);
// A body from plain text lines: each line HTML-escaped and followed by "<br>", joined
// with LF.
QString EmailBodyFromLines(const QStringList &lines);

// Queues one message on the default connection. Returns true when exactly one row was
// written ("e-Mail gravado com sucesso."), false otherwise ("e-mail send exception.",
// shown with the summary when showErrors). A refused value, a failed copy or a database
// error is raised as EBrenvo (nothing is left behind). `wait` shows the wait window.
bool GravaEmail(const TEMail_Sender &sender, const QString &recipients, const QString &subject, bool showErrors,
                bool wait, const QString &attachment, QString &result, const QString &body,
                const QString &styles = QString());

// The folder attachments are copied into: the work folder's "Anexo".
QString EmailAttachmentFolder();
