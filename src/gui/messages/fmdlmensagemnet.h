#pragma once
// "Mensagem via rede": a text sent to another station (or to every station online)
// through the station messenger, independent of the database; and the receiving side,
// which shows each arriving text in a box of its own, always as plain text.
//
// "Computador destinatário:" lists "(Todos)" and the stations online (the messenger's
// list). The text travels as a memo, so that its lines arrive as they were written. A base
// form: Enter moves from field to field, the typing rules apply and its place is kept.
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QComboBox;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class TMainMessenger;

class T_fmDLMensagemNET : public QDialog {
    Q_OBJECT
public:
    // `messenger` null: nothing can be sent (OK does nothing).
    explicit T_fmDLMensagemNET(TMainMessenger *messenger, QWidget *parent = nullptr);

    // The stations listed after "(Todos)".
    QStringList computadores() const;

public slots:
    void buOKClick();

private:
    QPointer<TMainMessenger> m_messenger;
    QComboBox *cbComputador = nullptr;
    QPlainTextEdit *meMensagem = nullptr;
    QPushButton *buOK = nullptr;
    QPushButton *buFechar = nullptr;
};

// Shows the texts other stations send to this one (memos, and lines that are not
// system-message broadcasts) as plain text, each in a non-modal box.
class TMensagemNETReceiver : public QObject {
    Q_OBJECT
public:
    TMensagemNETReceiver(TMainMessenger *messenger, QWidget *parentWindow = nullptr);

signals:
    void mostrada(QMessageBox *box);

private:
    void mostra(const QString &origin, const QString &text);
    QPointer<QWidget> m_parent;
};
