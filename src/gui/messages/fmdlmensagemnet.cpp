/*
 * Holds the dialog that sends a text to other stations and the receiver that shows texts arriving
 * from them. The dialog's combo box lists kTodos first and then the messenger's user list, with
 * nothing selected at the start. OK checks the choice and the text, turns "all" into every listed
 * station, sends one memo per station and gathers the stations the messenger reports errors for.
 * The receiver is parented to the messenger and turns each memo or plain line into its own
 * non-modal box that deletes itself on close, announcing it through mostrada.
 */
#include "gui/messages/fmdlmensagemnet.h"

#include "core/messaging/datagram.h"
#include "core/messaging/messagebox.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/ui/interaction.h"
#include "gui/forms/formbehaviour.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

T_fmDLMensagemNET::T_fmDLMensagemNET(TMainMessenger *messenger, QWidget *parent) : QDialog(parent), m_messenger(messenger)
{
    setObjectName(QStringLiteral("T_fmDLMensagemNET"));
    setWindowTitle(QStringLiteral("Mensagem via rede"));
    TFormBehaviour::install(this);

    cbComputador = new QComboBox(this);
    cbComputador->setObjectName(QStringLiteral("cbComputador"));
    auto *lbComputador = new QLabel(QStringLiteral("Computador destinatário:"), this);
    lbComputador->setBuddy(cbComputador);
    meMensagem = new QPlainTextEdit(this);
    meMensagem->setObjectName(QStringLiteral("meMensagem"));
    meMensagem->setTabChangesFocus(true);

    auto *buttons = new QDialogButtonBox(this);
    // ActionRole rather than AcceptRole, so OK sends without closing the dialog; only Fechar
    // closes it, by rejecting.
    buOK = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::ActionRole);
    buOK->setObjectName(QStringLiteral("buOK"));
    buFechar = buttons->addButton(QStringLiteral("Fechar"), QDialogButtonBox::RejectRole);
    buFechar->setObjectName(QStringLiteral("buFechar"));
    connect(buOK, &QPushButton::clicked, this, &T_fmDLMensagemNET::buOKClick);
    connect(buFechar, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lbComputador);
    layout->addWidget(cbComputador);
    layout->addWidget(meMensagem, 1);
    layout->addWidget(buttons);
    resize(420, 300);

    // Item 0 is always kTodos; both computadores() and buOKClick depend on that index.
    cbComputador->addItem(kTodos);
    if (messenger)
        cbComputador->addItems(messenger->userList());
    // With no preselected station, buOKClick refuses to send until the user picks one.
    cbComputador->setCurrentIndex(-1);
}

QStringList T_fmDLMensagemNET::computadores() const
{
    QStringList list;
    // Starting at 1 skips kTodos. The stations are the ones listed when the dialog was built; the
    // list is not refreshed.
    for (int i = 1; i < cbComputador->count(); ++i)
        list << cbComputador->itemText(i);
    return list;
}

void T_fmDLMensagemNET::buOKClick()
{
    if (cbComputador->currentIndex() < 0) {
        Interaction::current().message(QStringLiteral("Por favor, especifique um computador para a mensagem."),
                                       Interaction::Icon::Warning);
        cbComputador->setFocus();
        return;
    }
    const QString text = meMensagem->toPlainText();
    if (text.trimmed().isEmpty()) {
        Interaction::current().message(QStringLiteral("Por favor, especifique uma mensagem."), Interaction::Icon::Warning);
        meMensagem->setFocus();
        return;
    }
    // Reached after both checks, so with no messenger, or one already destroyed (m_messenger is a
    // QPointer), OK silently does nothing.
    if (!m_messenger)
        return;
    const QStringList targets = cbComputador->currentIndex() == 0 ? computadores() : QStringList{cbComputador->currentText()};
    QStringList failed;
    QString current;
    // Only errors emitted while the loop below runs are counted, because the connection is removed
    // right after it. That removal is also needed because the lambda holds references to these
    // locals. Each error is booked once against the station in `current` at that moment; the error
    // text itself is ignored.
    const auto c = connect(m_messenger, &TMainMessenger::error, this, [&failed, &current](const QString &) {
        if (!failed.contains(current))
            failed << current;
    });
    // The text is converted to lines once and the same lines go to every target.
    const QStringList lines = DatagramTextLines(text);
    for (const QString &to : targets) {
        current = to;
        m_messenger->SendMemo(to, lines);
    }
    disconnect(c);
    // Any failure gives one error box naming only the failed stations, even when the message
    // reached others.
    if (!failed.isEmpty()) {
        Interaction::current().message(QStringLiteral("Desculpe, a mensagem não pôde ser enviada para: %1.")
                                           .arg(failed.join(QStringLiteral(", "))),
                                       Interaction::Icon::Error);
        return;
    }
    Interaction::current().message(QStringLiteral("Mensagem enviada com sucesso."));
    // The text is kept and the focus returns to the station list, ready for another recipient.
    cbComputador->setFocus();
}

// ---------------------------------------------------------------------------------------

TMensagemNETReceiver::TMensagemNETReceiver(TMainMessenger *messenger, QWidget *parentWindow)
    : QObject(messenger), m_parent(parentWindow)
{
    // Without a messenger nothing is connected, so the receiver never shows anything.
    if (!messenger)
        return;
    connect(messenger, &TMainMessenger::newMemo, this,
            [this](const QString &origin, const QString &, const QStringList &lines) {
                // A memo's lines are joined back with '\n' into a single box.
                mostra(origin, lines.join(QLatin1Char('\n')));
            });
    connect(messenger, &TMainMessenger::newLine, this, [this](const QString &origin, const QString &, const QString &line) {
        // System messages of other stations are the hub's; anything else is a text.
        QString error;
        // A line is dropped both when it reads as a broadcast and when reading it fails with an
        // error text; only lines that are neither are shown as text.
        if (TSystemMessageHub::ReadBroadcastLine(line, &error) || !error.isEmpty())
            return;
        mostra(origin, line);
    });
}

void TMensagemNETReceiver::mostra(const QString &origin, const QString &text)
{
    // m_parent is a QPointer, so if the window is gone the box opens as a top-level window.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Mensagem de %1").arg(origin), text,
                                QMessageBox::Ok, m_parent);
    box->setObjectName(QStringLiteral("mbMensagemNET"));
    // Text from another station is never read as markup.
    box->setTextFormat(Qt::PlainText);
    // Together with being non-modal, this lets several boxes stand at once, each freeing itself
    // when closed. The pointer sent by mostrada becomes invalid after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    emit mostrada(box);
}
