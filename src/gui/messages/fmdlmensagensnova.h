#pragma once
// "Nova mensagem": the compose form of the message box. "&Para:" lists the users (but
// the logged-in one) by name and the groups as "*" + description; nothing chosen reads
// "(Todos)", a message to every user. OK stores one message per recipient. A base form:
// Enter moves from field to field ("Assunto" is required), the typing rules apply and its
// place is kept.
#include "core/messaging/messagebox.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class T_fmDLMensagens_Nova : public QDialog {
    Q_OBJECT
public:
    explicit T_fmDLMensagens_Nova(QWidget *parent = nullptr);

    // Selects a recipient by its name in the list (a group with its "*"); unknown or
    // empty: "(Todos)".
    void setDestinatario(const QString &nome);
    // The recipient chosen; nullopt: "(Todos)".
    std::optional<TDestinatario> destinatario() const;
    // Messages stored by the last OK.
    int enviadas() const { return m_enviadas; }

public slots:
    void buOKClick();

private:
    QList<TDestinatario> m_lista;
    int m_enviadas = 0;
    QComboBox *cbPara = nullptr;
    QLineEdit *edAssunto = nullptr;
    QPlainTextEdit *meMensagem = nullptr;
    QPushButton *buOK = nullptr;
    QPushButton *buCancelar = nullptr;
};
