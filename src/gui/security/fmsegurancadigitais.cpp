/*
 * Builds the fingerprint window for one person and ties a TCadastroDigitais enrolment object to
 * it. The window creates the reader itself and hands it to the enrolment object. The enrolment
 * object reports its text through mensagemAlterada onto lbMensagem, and asks for a store through
 * gravacaoAgendada, which restarts a one-second single-shot timer whose timeout calls
 * gravarPendente. Both delete buttons ask a question before acting and run through guarded. The
 * enrolment is started at the end of construction and finished in the destructor.
 */
#include "gui/security/fmsegurancadigitais.h"

#include "core/security/fingerprintenrolment.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

T_fmSegurancaDigitais::T_fmSegurancaDigitais(const QString &personId, const QString &personName, QWidget *parent)
    : T_dl(parent)
{
    setObjectName(QStringLiteral("T_fmSegurancaDigitais"));
    setWindowTitle(QStringLiteral("Digitais"));
    // The reader is created first because the enrolment object receives its raw pointer; the
    // unique_ptr keeps it for the window's lifetime.
    m_reader = CriarLeitorDigital();
    m_enrol = new TCadastroDigitais(m_reader.get(), personId, personName, this);

    auto *lay = new QVBoxLayout(pnCampos);
    lay->setContentsMargins(12, 12, 12, 8);
    auto *form = new QFormLayout;
    edUsuario = new QLineEdit(personName, pnCampos);
    edUsuario->setObjectName(QStringLiteral("edUsuario"));
    edUsuario->setReadOnly(true);
    form->addRow(QStringLiteral("&Usuário:"), edUsuario);
    lay->addLayout(form);
    imDigital = new QLabel(pnCampos);
    imDigital->setObjectName(QStringLiteral("imDigital"));
    imDigital->setMinimumSize(160, 190);
    imDigital->setAlignment(Qt::AlignCenter);
    imDigital->setFrameShape(QFrame::StyledPanel);
    imDigital->setText(QStringLiteral("Coloque o dedo\nno leitor"));
    lay->addWidget(imDigital, 1, Qt::AlignHCenter);
    lbMensagem = new QLabel(pnCampos);
    lbMensagem->setObjectName(QStringLiteral("lbMensagem"));
    lbMensagem->setAlignment(Qt::AlignCenter);
    lbMensagem->setWordWrap(true);
    lay->addWidget(lbMensagem);
    auto *row = new QHBoxLayout;
    buExcluirUsuario = new QPushButton(QStringLiteral("Excluir as digitais do usuário"), pnCampos);
    buExcluirUsuario->setObjectName(QStringLiteral("buExcluirUsuario"));
    buExcluirTodas = new QPushButton(QStringLiteral("Excluir todas as digitais"), pnCampos);
    buExcluirTodas->setObjectName(QStringLiteral("buExcluirTodas"));
    row->addWidget(buExcluirUsuario);
    row->addWidget(buExcluirTodas);
    lay->addLayout(row);

    // The window has no confirming action, so the renamed cancel button is its only way to close.
    buOK->hide();
    buCancelar->setText(QStringLiteral("Fechar"));

    // The right is read once here, so both buttons keep this state until the window is opened
    // again.
    const bool mayDelete = TCadastroDigitais::podeExcluir();
    buExcluirUsuario->setEnabled(mayDelete);
    buExcluirTodas->setEnabled(mayDelete);
    connect(buExcluirUsuario, &QPushButton::clicked, this, [this] { guarded([this] { excluirDoUsuario(); }); });
    connect(buExcluirTodas, &QPushButton::clicked, this, [this] { guarded([this] { excluirTodas(); }); });

    connect(m_enrol, &TCadastroDigitais::mensagemAlterada, lbMensagem, &QLabel::setText);
    tmGravar = new QTimer(this);
    tmGravar->setSingleShot(true);
    tmGravar->setInterval(1000);
    // qOverload<> picks the argument-free start(), which restarts a running timer: several
    // schedules within one second end in a single gravarPendente call, one second after the last
    // of them.
    connect(m_enrol, &TCadastroDigitais::gravacaoAgendada, tmGravar, qOverload<>(&QTimer::start));
    connect(tmGravar, &QTimer::timeout, this, [this] { guarded([this] { m_enrol->gravarPendente(); }); });

    // A failed start only shows the enrolment's message as an error; the window is still built and
    // can be opened.
    if (!m_enrol->iniciar())
        Interaction::current().message(m_enrol->mensagem(), Interaction::Icon::Error);
    resize(420, 400);
}

T_fmSegurancaDigitais::~T_fmSegurancaDigitais()
{
    // finalizar runs in the destructor body, while m_reader has not been destroyed yet.
    if (m_enrol)
        m_enrol->finalizar();
}

void T_fmSegurancaDigitais::excluirDoUsuario()
{
    // On a declined question nothing is deleted and the message label is left as it was.
    if (!Interaction::current().question(m_enrol->perguntaExcluirDoUsuario(), true))
        return;
    m_enrol->excluirDoUsuario();
    lbMensagem->setText(QStringLiteral("Digitais excluídas."));
}

void T_fmSegurancaDigitais::excluirTodas()
{
    if (!Interaction::current().question(TCadastroDigitais::perguntaExcluirTodas(), true))
        return;
    m_enrol->excluirTodas();
    lbMensagem->setText(QStringLiteral("Digitais excluídas."));
}
