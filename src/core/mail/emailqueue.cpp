/*
 * Builds and stores the e-mail sender settings and queues outgoing messages as rows of eMails. The
 * settings travel as one text of name=value items: ParseEmailConfig splits it,
 * EmailSenderFromConfig turns it into a TEMail_Sender, and EmailConfigText writes it back.
 * GravaEmail is the queueing path. It checks lengths, copies any attachment with copyAttachment,
 * wraps the body with EmailHtml, then inserts one row. FileGuard removes the copy on every exit
 * where no row was written.
 */
#include "core/mail/emailqueue.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dialect.h"
#include "core/db/statements.h"
#include "core/records/config.h"
#include "core/security/passwords.h"
#include "core/security/secretbox.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Name of the global setting, under kSecConfiguracoes, that holds the whole sender text.
const QString kEmailKey = QStringLiteral("EMAIL");

QString quoted(const QString &v)
{
    // Doubles inner quotes so that ParseEmailConfig's quote toggling stays balanced. For example,
    // a"b becomes "a""b".
    QString q = v;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString unquoted(const QString &v)
{
    // Only a value both opening and closing with a quote is unwrapped. Any other value, including
    // one with a space before the opening quote, is returned untouched.
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) {
        QString s = v.mid(1, v.size() - 2);
        s.replace(QStringLiteral("\"\""), QStringLiteral("\""));
        return s;
    }
    return v;
}

// Runs `deleter` when it goes out of scope unless released.
struct FileGuard {
    // Empty means nothing to remove. Callers clear it once the file must be kept.
    QString path;
    ~FileGuard()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

// Copies `source` into the attachment folder under a new name, created exclusively.
QString copyAttachment(const QString &source)
{
    // The folder is created on demand. Failing to create it or to open the source gives the same
    // user error.
    const QString folder = EmailAttachmentFolder();
    QFile in(source);
    if (!QDir().mkpath(folder) || !in.open(QIODevice::ReadOnly))
        RaiseUserError(QStringLiteral("erro ao copiar o anexo \"%1\": o arquivo não pode ser lido ou a pasta \"%2\" "
                                      "não pode ser criada.")
                           .arg(source, folder));
    // Millisecond stamp, 18 characters wide. The same width is assumed by the length probe in
    // GravaEmail.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    // Up to 1000 names per stamp: the bare stamp, then suffixes -1 to -999. A name that already
    // exists only moves on to the next suffix.
    for (int n = 0; n < 1000; ++n) {
        const QString path = QDir(folder).absoluteFilePath(stamp + (n ? QStringLiteral("-%1").arg(n) : QString()) +
                                                           QStringLiteral(".pdf"));
        const QByteArray native = QFile::encodeName(path);
        // O_EXCL makes creation fail rather than reuse an existing file. O_NOFOLLOW refuses a
        // symbolic link at the final path.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a name collision is retried. Any other open failure is reported with the
            // system's error text.
            if (errno == EEXIST)
                continue;
            RaiseUserError(QStringLiteral("erro ao copiar o anexo para \"%1\": %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        ::fchmod(fd, 0600);
        // From here the new file is removed if any later step leaves the function before the guard
        // is released.
        FileGuard guard{path};
        bool ok = true;
        // Copies in 64 KiB chunks. The inner loop repeats partial writes until the chunk is done
        // or a write returns zero or less.
        while (ok && !in.atEnd()) {
            const QByteArray chunk = in.read(1 << 16);
            qsizetype done = 0;
            while (ok && done < chunk.size()) {
                const ssize_t w = ::write(fd, chunk.constData() + done, size_t(chunk.size() - done));
                ok = w > 0;
                done += w > 0 ? w : 0;
            }
            ok = ok && in.error() == QFile::NoError;
        }
        // The close result counts too, so a failure reported only at close still fails the copy.
        ok = ::close(fd) == 0 && ok;
        if (!ok)
            RaiseUserError(QStringLiteral("erro ao copiar o anexo \"%1\" para \"%2\".").arg(source, path));
        // Success: keep the file and return its absolute path.
        guard.path.clear();
        return path;
    }
    // Reached only after all 1000 names were taken.
    RaiseUserError(QStringLiteral("erro ao copiar o anexo: não há nome livre na pasta \"%1\".").arg(folder));
}

void refuseTooLong(const QString &what, const QString &value, int length)
{
    // Counts QString units, matching how the column lengths are given. For example, a
    // 130-character sender address against 120 is refused.
    if (value.size() > length)
        RaiseUserError(QStringLiteral("%1 tem %2 caracteres; o máximo é %3.").arg(what).arg(value.size()).arg(length));
}

} // namespace

QMap<QString, QString> ParseEmailConfig(const QString &text)
{
    QMap<QString, QString> items;
    QString pair;
    bool inQuotes = false;
    // Stores the pair collected so far and resets it. A pair with no '=' or with '=' first is
    // dropped. A repeated name keeps its first value.
    const auto flush = [&] {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0) {
            const QString name = pair.left(eq).trimmed();
            if (!items.contains(name))
                items.insert(name, unquoted(pair.mid(eq + 1)));
        }
        pair.clear();
    };
    // Quotes toggle inQuotes, so ';' inside a quoted value stays part of it. A doubled quote
    // toggles twice and leaves the state unchanged. For example, A="x;y";B=1 gives A = x;y and B =
    // 1.
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            inQuotes = !inQuotes;
        if (c == QLatin1Char(';') && !inQuotes)
            flush();
        else
            pair += c;
    }
    // The last pair has no trailing ';', so it is stored here.
    flush();
    return items;
}

QString EmailConfigText(const TEMail_Sender &s, const QString &storedPassword)
{
    // Switches are written bare as 1 or 0, not quoted. ParseEmailConfig compares them to "1"
    // exactly.
    const auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    QStringList items;
    items << QStringLiteral("Remetente_Nome=") + quoted(s.Remetente_Nome)
          << QStringLiteral("Remetente_Email=") + quoted(s.Remetente_Email)
          << QStringLiteral("Servidor_SMTP=") + quoted(s.Servidor_SMTP)
          << QStringLiteral("Servidor_SMTP_Porta=") + quoted(QString::number(s.Servidor_SMTPPorta))
          << QStringLiteral("Servidor_Conta=") + quoted(s.Servidor_Conta)
          << QStringLiteral("Servidor_Senha=") + quoted(storedPassword)
          << QStringLiteral("Servidor_Autenticar=") + flag(s.Servidor_Autenticar)
          << QStringLiteral("Auditoria_Email=") + quoted(s.Auditoria_Email)
          << QStringLiteral("eMail_Cache=") + flag(s.eMailEmCache)
          << QStringLiteral("Servidor_Seguranca=") + QString::number(qBound(0, s.security, 2));
    // The security value is clamped to 0–2 and written unquoted, while the port is quoted. The
    // reader accepts both forms.
    return items.join(QLatin1Char(';'));
}

TEMail_Sender EmailSenderFromConfig(const QString &stored)
{
    TEMail_Sender s;
    // Only a null text means "no setting". An empty but non-null text is parsed and yields empty
    // fields with Valido false.
    if (stored.isNull()) {
        s.Remetente_Nome = kEmailPresetNome;
        s.Remetente_Email = kEmailPresetEmail;
        s.Servidor_Conta = kEmailPresetEmail;
        s.Servidor_SMTP = kEmailPresetServidor;
        s.Servidor_SMTPPorta = 25;
        s.Servidor_Autenticar = true;
        s.eMailEmCache = false;
        return s;
    }
    const QMap<QString, QString> items = ParseEmailConfig(stored);
    s.Remetente_Nome = items.value(QStringLiteral("Remetente_Nome"));
    s.Remetente_Email = items.value(QStringLiteral("Remetente_Email"));
    s.Servidor_SMTP = items.value(QStringLiteral("Servidor_SMTP"));
    bool ok = false;
    // A port that does not parse or lies outside 1–65535 falls back to 25. For example, "0" or
    // "70000" both give 25.
    const int port = items.value(QStringLiteral("Servidor_SMTP_Porta")).trimmed().toInt(&ok);
    s.Servidor_SMTPPorta = ok && port > 0 && port <= 65535 ? quint16(port) : quint16(25);
    s.Servidor_Conta = items.value(QStringLiteral("Servidor_Conta"));
    const QString password = items.value(QStringLiteral("Servidor_Senha"));
    // An encrypted password that fails to decrypt leaves Servidor_Senha empty and records the
    // reason. SendEmailMessage returns that reason when authentication is on.
    if (IsEncryptedSecret(password)) {
        try {
            s.Servidor_Senha = DecryptSecret(password);
        } catch (const EBrenvo &e) {
            s.passwordError = e.message();
        }
    } else if (!password.isEmpty()) {
        // A value written by the suite's older programs: scrambled, not encrypted.
        s.Servidor_Senha = DecifrarSenha(password);
    }
    s.Servidor_Autenticar = items.value(QStringLiteral("Servidor_Autenticar")) == QLatin1String("1");
    s.Auditoria_Email = items.value(QStringLiteral("Auditoria_Email"));
    s.eMailEmCache = items.value(QStringLiteral("eMail_Cache")) == QLatin1String("1");
    const int sec = items.value(QStringLiteral("Servidor_Seguranca")).toInt(&ok);
    // Any value other than 0, 1 or 2, or a missing one, means STARTTLS when offered.
    s.security = ok && sec >= 0 && sec <= 2 ? sec : esStartTlsWhenOffered;
    // Valid needs only a sender address and a server. Account and password are not checked here.
    s.Valido = !s.Remetente_Email.isEmpty() && !s.Servidor_SMTP.isEmpty();
    return s;
}

QString StoredEmailConfig()
{
    if (!ConfigExists(0, kSecConfiguracoes, kEmailKey))
        return QString();
    const QString v = ReadConfigText(0, kSecConfiguracoes, kEmailKey, QString());
    // A setting that exists but reads back null is turned into an empty non-null text.
    // EmailSenderFromConfig then parses it instead of using the presets.
    return v.isNull() ? QStringLiteral("") : v;
}

void LeRemetenteDeEmail(TEMail_Sender &sender)
{
    sender = EmailSenderFromConfig(StoredEmailConfig());
}

QString EmailHtml(const QString &title, const QString &styles, const QString &body)
{
    QStringList lines;
    lines << QStringLiteral("<html>") << QStringLiteral("<head>")
          << QStringLiteral("<title>") + title.toHtmlEscaped() + QStringLiteral("</title>");
    if (!styles.isEmpty())
        lines << styles;
    lines << QStringLiteral("</head>")
          << QStringLiteral("<body style=\"width: 100%; font-family: Tahoma; font-size: medium;\">") << body
          << QStringLiteral("</body>") << QStringLiteral("</html>");
    return lines.join(QStringLiteral("\r\n"));
}

QString EmailBodyFromLines(const QStringList &lines)
{
    // For example, {"a<b", "c"} becomes "a&lt;b<br>" and "c<br>" joined with LF.
    QStringList out;
    for (const QString &l : lines)
        out << l.toHtmlEscaped() + QStringLiteral("<br>");
    return out.join(QLatin1Char('\n'));
}

QString EmailAttachmentFolder()
{
    // Without a network file folder, the process's current folder is used, so the result depends
    // on where the program was started.
    const QString work = AppState.NetFileDir.isEmpty() ? QDir::currentPath() : AppState.NetFileDir;
    return QDir(work).absoluteFilePath(QStringLiteral("Anexo"));
}

bool GravaEmail(const TEMail_Sender &sender, const QString &recipients, const QString &subject, bool showErrors,
                bool wait, const QString &attachment, QString &result, const QString &body, const QString &styles)
{
    result.clear();
    QString summary;
    // The summary is built only with the wait window on. With wait off, a shown error carries an
    // empty summary.
    if (wait) {
        summary = QStringList{QStringLiteral("Remetente: ") + sender.Remetente_Nome,
                              QStringLiteral("SMTP: ") + sender.Servidor_SMTP,
                              QStringLiteral("Conta: ") + sender.Servidor_Conta +
                                  (sender.Servidor_Autenticar ? QStringLiteral(" (com autenticação)")
                                                              : QStringLiteral(" (sem autenticação)")),
                              QStringLiteral(" "), QStringLiteral("Destinatário"),
                              QStringLiteral("E-mail: ") + recipients}
                      .join(QLatin1Char('\n'));
        BeginWait();
    }
    // Hides the wait window on every way out, including a refusal that leaves early.
    struct WaitEnd {
        bool on;
        ~WaitEnd()
        {
            if (on)
                HideWait();
        }
    } waitEnd{wait};

    // Refused before anything is written: a value that does not fit its column.
    refuseTooLong(QStringLiteral("o endereço do remetente"), sender.Remetente_Email, kEmailRemetenteLength);
    refuseTooLong(QStringLiteral("a lista de destinatários"), recipients, kEmailDestinatariosLength);

    // Starts empty. It takes the copy's path only once the copy exists, so an insert that fails
    // removes it.
    FileGuard copy;
    QString copyPath = QStringLiteral("");   // empty text, not NULL, without attachment
    if (!attachment.isEmpty()) {
        // Checks the longest name copyAttachment can produce before copying anything. The pattern
        // text has the same 18 characters as a stamp, plus the -999 suffix.
        const QString probe = QDir(EmailAttachmentFolder()).absoluteFilePath(QStringLiteral("yyyyMMdd-hhmmsszzz-999.pdf"));
        refuseTooLong(QStringLiteral("o caminho do anexo \"%1\"").arg(probe), probe, kEmailAnexoLength);
        copyPath = copyAttachment(attachment);
        copy.path = copyPath;
    }

    // New rows get server time, Conexao 0 and Status 0. The delivery worker selects Status 0 rows.
    const QString sql = QStringList{QStringLiteral("INSERT INTO"), QStringLiteral("eMails"), QStringLiteral("("),
                                    QStringLiteral("  Inclusao,"), QStringLiteral("  Conexao,"),
                                    QStringLiteral("  Status,"), QStringLiteral("  Remetente,"),
                                    QStringLiteral("  URL_Anexo,"), QStringLiteral("  Assunto,"),
                                    QStringLiteral("  Destinatarios,"), QStringLiteral("  Mensagem"),
                                    QStringLiteral(")"), QStringLiteral("VALUES"), QStringLiteral("("),
                                    QStringLiteral("  ") + SrvNow() + QLatin1Char(','), QStringLiteral("  0,"),
                                    QStringLiteral("  0,"), QStringLiteral("  :p1,"), QStringLiteral("  :p2,"),
                                    QStringLiteral("  :p3,"), QStringLiteral("  :p4,"), QStringLiteral("  :p5"),
                                    QStringLiteral(")")}
                            .join(QLatin1Char('\n'));
    // The cut subject is used both for Assunto and as the HTML title, so both match.
    const QString cutSubject = subject.left(kEmailAssuntoLength);
    const int rows = ExecSQL(DefaultConnection(), sql,
                             QVariantList{sender.Remetente_Email, copyPath, cutSubject, recipients,
                                          EmailHtml(cutSubject, styles, body)},
                             0);
    // Anything other than exactly one row counts as failure. The guard then removes the attachment
    // copy.
    if (rows == 1) {
        copy.path.clear();   // the row names it now
        result = QStringLiteral("e-Mail gravado com sucesso.");
        return true;
    }
    result = QStringLiteral("e-mail send exception.");
    const QString reasons = QStringLiteral("  *") + result;
    if (showErrors)
        Interaction::current().message(QStringLiteral("O envio do e-mail falhou pelo seguinte motivo: \r\n\r\n") + reasons +
                                           QStringLiteral("\r\n\r\n") + summary,
                                       Interaction::Icon::Error);
    return false;
}
