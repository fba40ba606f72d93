#pragma once
// "Enviar relatório por e-mail" (T_QRPrev_EMail): recipients, the attachment (shown, not
// editable), subject and message; "Enviar >>" queues the message with the report's PDF
// (core/mail/emailqueue.h) for the mail worker. The typing rules (upper case, no
// accents) are switched off while the dialog is open, so addresses and text keep what is
// typed, and put back when it closes.
#include "gui/forms/dl.h"

class QLineEdit;
class QPlainTextEdit;

class T_QRPrev_EMail : public T_dl {
    Q_OBJECT
public:
    explicit T_QRPrev_EMail(QWidget *parent = nullptr);
    ~T_QRPrev_EMail() override;

    QString FeMail, FAssunto, FAnexo;   // the texts shown at opening

    QLineEdit *edDestinatario = nullptr;
    QLineEdit *edAnexo = nullptr;
    QLineEdit *edAssunto = nullptr;
    QPlainTextEdit *meMensagem = nullptr;

    void buOKClick() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool FCaixaAlta = false;
    bool FSemAcentuacao = false;
};

// Opens the dialog modally with the three texts and releases it afterwards. Returns true
// when a message was queued.
bool EnviaRelatorioPorEmail(const QString &eMail, const QString &assunto, const QString &anexo,
                            QWidget *parent = nullptr);

// A new empty file for a report's PDF in the program's temporary folder: "~bv", 22 random
// letters and digits, ".pdf"; created exclusively and readable only by its owner. Throws
// EBrenvo when none can be made.
QString NewReportPdfPath();
