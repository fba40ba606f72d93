#include "gui/messages/fmdlmensagensnova.h"

#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/formbehaviour.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

T_fmDLMensagens_Nova::T_fmDLMensagens_Nova(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("T_fmDLMensagens_Nova"));
    setWindowTitle(QStringLiteral("Nova mensagem"));
    TFormBehaviour::install(this);

    cbPara = new QComboBox(this);
    cbPara->setObjectName(QStringLiteral("cbPara"));
    edAssunto = new QLineEdit(this);
    edAssunto->setObjectName(QStringLiteral("edAssunto"));
    edAssunto->setMaxLength(kMaxAssunto);
    meMensagem = new QPlainTextEdit(this);
    meMensagem->setObjectName(QStringLiteral("meMensagem"));
    // Tab moves focus on to the buttons instead of inserting a tab character into the text.
    meMensagem->setTabChangesFocus(true);
    // Enter in the subject goes on to the text (which keeps Enter for its lines); leaving
    // the subject empty asks first.
    BindField(edAssunto, TFieldBinding{QStringLiteral("Assunto"), QStringLiteral("Assunto"), ftString, true, {}});

    auto *form = new QFormLayout;
    // Each label is made the buddy of its field, so its &-letter moves focus to that field.
    auto label = [this](const QString &text, QWidget *buddy) {
        auto *l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        l->setBuddy(buddy);
        return l;
    };
    form->addRow(label(QStringLiteral("&Para:"), cbPara), cbPara);
    form->addRow(label(QStringLiteral("&Assunto:"), edAssunto), edAssunto);
    form->addRow(label(QStringLiteral("&Mensagem:"), meMensagem), meMensagem);

    auto *buttons = new QDialogButtonBox(this);
    buOK = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buOK->setObjectName(QStringLiteral("buOK"));
    buOK->setDefault(true);
    buCancelar = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    buCancelar->setObjectName(QStringLiteral("buCancelar"));
    connect(buOK, &QPushButton::clicked, this, &T_fmDLMensagens_Nova::buOKClick);
    connect(buCancelar, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    resize(480, 360);

    // Item 0 is "(Todos)"; the others carry their index in m_lista.
    cbPara->addItem(kTodos, -1);
    // The list is read once, when the form is built, so users or groups added later appear only in
    // a new form.
    m_lista = ListaDeDestinatarios();
    for (int i = 0; i < m_lista.size(); ++i)
        cbPara->addItem(m_lista.at(i).Nome, i);
}

void T_fmDLMensagens_Nova::setDestinatario(const QString &nome)
{
    for (int i = 0; i < m_lista.size(); ++i) {
        if (m_lista.at(i).Nome.compare(nome, Qt::CaseInsensitive) == 0) {
            cbPara->setCurrentIndex(i + 1);
            return;
        }
    }
    cbPara->setCurrentIndex(0);
}

std::optional<TDestinatario> T_fmDLMensagens_Nova::destinatario() const
{
    const int i = cbPara->currentData().toInt();
    if (i < 0 || i >= m_lista.size())
        return std::nullopt;
    return m_lista.at(i);
}

void T_fmDLMensagens_Nova::buOKClick()
{
    // A subject made only of spaces counts as empty.
    if (edAssunto->text().trimmed().isEmpty()) {
        Interaction::current().message(QStringLiteral("Por favor, informe o assunto desta mensagem."),
                                       Interaction::Icon::Warning);
        edAssunto->setFocus();
        return;
    }
    try {
        // m_enviadas changes only when EnviaMensagem returns. On an exception it keeps its earlier
        // value and the form stays open.
        m_enviadas = EnviaMensagem(destinatario(), edAssunto->text(), meMensagem->toPlainText());
    } catch (const EBrenvo &e) {
        Interaction::current().message(e.message(), Interaction::Icon::Error);
        return;
    }
    accept();
}
