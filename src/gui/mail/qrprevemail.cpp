/*
 * Builds the report e-mail dialog on top of T_dl, checks its three required fields and hands the
 * message to GravaEmail. Also creates temporary PDF paths for reports. The constructor saves the
 * global typing flags and clears them; only the destructor puts them back, so they stay off until
 * the dialog object is destroyed, which EnviaRelatorioPorEmail does right after exec(). The caller
 * sets FeMail, FAssunto and FAnexo before showing, and the first non-spontaneous show copies them
 * into the fields. buOKClick closes the dialog with accept() only when queueing succeeds.
 */
#include "gui/mail/qrprevemail.h"

#include "core/db/appstate.h"
#include "core/mail/emailqueue.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/formbehaviour.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryFile>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>


T_QRPrev_EMail::T_QRPrev_EMail(QWidget *parent) : T_dl(parent)
{
    // The flags are read before SetTypingFlags changes them; otherwise the destructor would
    // restore the cleared pair.
    const TTypingFlags flags = TypingFlags();
    FCaixaAlta = flags.upperCase;
    FSemAcentuacao = flags.noAccents;
    SetTypingFlags({false, false});

    setObjectName(QStringLiteral("T_QRPrev_EMail"));
    setWindowTitle(QStringLiteral("Enviar relatório por e-mail"));
    CloseAfterOK = false;
    auto *grid = new QGridLayout(pnCampos);
    grid->setContentsMargins(10, 10, 10, 6);
    // A max of 0 leaves QLineEdit's default length limit in place; only the attachment field is
    // built that way.
    const auto edit = [this](const QString &name, int max) {
        auto *e = new QLineEdit(pnCampos);
        e->setObjectName(name);
        e->setMinimumWidth(441);
        if (max > 0)
            e->setMaxLength(max);
        return e;
    };
    edDestinatario = edit(QStringLiteral("edDestinatario"), kEmailDestinatariosLength);
    edAnexo = edit(QStringLiteral("edAnexo"), 0);
    edAssunto = edit(QStringLiteral("edAssunto"), kEmailAssuntoLength);
    meMensagem = new QPlainTextEdit(pnCampos);
    meMensagem->setObjectName(QStringLiteral("meMensagem"));
    meMensagem->setMinimumSize(441, 113);
    // Tab moves to the next control instead of inserting a tab character into the message.
    meMensagem->setTabChangesFocus(true);
    const auto label = [this](const QString &text, QWidget *buddy) {
        auto *l = new QLabel(text, pnCampos);
        l->setBuddy(buddy);
        return l;
    };
    grid->addWidget(label(QStringLiteral("&Para:"), edDestinatario), 0, 0);
    grid->addWidget(edDestinatario, 0, 1);
    grid->addWidget(label(QStringLiteral("Anexo:"), edAnexo), 1, 0);
    grid->addWidget(edAnexo, 1, 1);
    grid->addWidget(label(QStringLiteral("&Assunto:"), edAssunto), 2, 0);
    grid->addWidget(edAssunto, 2, 1);
    auto *lm = label(QStringLiteral("&Mensagem:"), meMensagem);
    lm->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(lm, 3, 0);
    grid->addWidget(meMensagem, 3, 1);
    buOK->setText(QStringLiteral("Enviar >>"));
    resize(530, 261);
}

T_QRPrev_EMail::~T_QRPrev_EMail()
{
    SetTypingFlags({FCaixaAlta, FSemAcentuacao});
}

void T_QRPrev_EMail::showEvent(QShowEvent *event)
{
    T_dl::showEvent(event);
    // Show events from the window system, such as restoring a minimised window, return here, so
    // text the user already typed is not overwritten by the opening values.
    if (event->spontaneous())
        return;
    edAnexo->setReadOnly(true);
    edDestinatario->setText(FeMail);
    edAssunto->setText(FAssunto);
    edAnexo->setText(FAnexo);
}

void T_QRPrev_EMail::buOKClick()
{
    // The fields are checked in this order. The first one that is empty or only whitespace gets
    // the focus, and the thrown EBrenvo ends the click before anything is sent.
    const QList<QPair<QWidget *, QString>> required{{edDestinatario, QStringLiteral("Destinatário")},
                                                    {edAssunto, QStringLiteral("Assunto")},
                                                    {meMensagem, QStringLiteral("Mensagem")}};
    for (const auto &[control, name] : required) {
        // The static_cast holds because meMensagem is the only listed control that is not a
        // QLineEdit.
        const QString text = control == meMensagem ? meMensagem->toPlainText() : static_cast<QLineEdit *>(control)->text();
        if (text.trimmed().isEmpty()) {
            control->setFocus();
            throw EBrenvo(QStringLiteral("Por favor, preencha o campo \"%1\".").arg(name));
        }
    }
    TEMail_Sender sender;
    LeRemetenteDeEmail(sender);
    okLogic();
    // The message is split on '\n' into lines for EmailBodyFromLines, so a "\r\n" ending leaves
    // '\r' at the end of each line.
    const QString body = EmailBodyFromLines(meMensagem->toPlainText().split(QLatin1Char('\n')));
    QString result;
    // The recipients are trimmed but the subject is not. On failure, result holds the reason, and
    // the return leaves the dialog open so the user can correct the fields and try again.
    if (!GravaEmail(sender, edDestinatario->text().trimmed(), edAssunto->text(), false, true, edAnexo->text(), result,
                    body)) {
        Interaction::current().message(
            QStringLiteral("Desculpe, não foi possível enviar o e-Mail pelo seguinte motivo: \r\n\r\n") + result,
            Interaction::Icon::Error);
        return;
    }
    accept();
}

bool EnviaRelatorioPorEmail(const QString &eMail, const QString &assunto, const QString &anexo, QWidget *parent)
{
    // The QPointer turns null if the dialog is destroyed while exec() runs, and the delete below
    // is then a no-op.
    QPointer<T_QRPrev_EMail> form = new T_QRPrev_EMail(parent);
    form->FeMail = eMail;
    form->FAssunto = assunto;
    form->FAnexo = anexo;
    // True only when buOKClick reached accept() after GravaEmail succeeded.
    const bool sent = form->exec() == QDialog::Accepted;
    delete form;
    return sent;
}

QString NewReportPdfPath()
{
    // A new name in the program's temporary folder, created exclusively and owner-only.
    const QDir dir(ProgramTempDir());
    // More than 20 characters before ".pdf", as the report's temporary files always had.
    QTemporaryFile file(dir.absoluteFilePath(QStringLiteral("~bv") + QString(22, QLatin1Char('X')) + QStringLiteral(".pdf")));
    // With auto-remove off, the file stays on disk after this function returns; only its path is
    // handed back.
    file.setAutoRemove(false);
    // open() is what creates the file; if it fails, RaiseUserError reports the folder's path.
    if (!file.open())
        RaiseUserError(QStringLiteral("não foi possível criar o arquivo temporário do relatório em \"%1\".").arg(dir.path()));
    return file.fileName();
}
