/*
 * Builds the "Nova Senha" form and runs its OK step. The constructor lays out the four boxes and
 * fills the user box with the logged-in user's name. Leaving the user box swaps a typed code for
 * that user's name. buOKClick hands the four texts to AlterarSenha. If it throws, buOKClick moves
 * focus according to the message, counts the failure, closes the window on the third failure or a
 * locked password, and rethrows so the caller still sees the error.
 */
#include "gui/security/fmdlnovasenha.h"

#include "core/db/appstate.h"
#include "core/security/login.h"
#include "core/security/passwordchange.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QFormLayout>
#include <QLineEdit>

T_fmDLNovaSenha::T_fmDLNovaSenha(QWidget *parent) : T_fmDL(parent)
{
    setObjectName(QStringLiteral("T_fmDLNovaSenha"));
    setWindowTitle(QStringLiteral("Nova Senha"));
    auto *form = new QFormLayout(pnCampos);
    form->setContentsMargins(12, 12, 12, 12);
    const auto edit = [this](const char *name, bool masked) {
        auto *e = new QLineEdit(pnCampos);
        e->setObjectName(QString::fromLatin1(name));
        // Password boxes accept up to 128 characters and the user box 60.
        e->setMaxLength(masked ? 128 : 60);
        if (masked)
            e->setEchoMode(QLineEdit::Password);
        return e;
    };
    edUsuario = edit("edUsuario", false);
    edSenhaAtual = edit("edSenhaAtual", true);
    edNovaSenha = edit("edNovaSenha", true);
    edConfirma = edit("edConfirma", true);
    form->addRow(QStringLiteral("&Usuário:"), edUsuario);
    form->addRow(QStringLiteral("&Senha Atual:"), edSenhaAtual);
    form->addRow(QStringLiteral("&Nova Senha:"), edNovaSenha);
    form->addRow(QStringLiteral("&Confirma Nova Senha:"), edConfirma);
    edUsuario->setText(AppState.User.Name);
    connect(edUsuario, &QLineEdit::editingFinished, this, [this] {
        guarded([this] {
            // An empty result leaves the typed text in the box as it was.
            const QString name = NomeDoUsuarioPorCodigo(edUsuario->text());
            if (!name.isEmpty())
                edUsuario->setText(name);
        });
    });
    resize(420, 190);
}

void T_fmDLNovaSenha::buOKClick()
{
    const QString user = edUsuario->text().trimmed();
    try {
        AlterarSenha(user, edSenhaAtual->text(), edNovaSenha->text(), edConfirma->text());
    } catch (const EBrenvo &e) {
        ++m_falhas;
        const QString text = e.message();
        // The message text picks the box to fix. Text containing "nova senha." points at the new
        // password. Text starting "A nova senha não confere" clears the confirmation. Any other
        // message clears the current password.
        if (text.contains(QStringLiteral("nova senha."))) {
            edNovaSenha->setFocus();
        } else if (text.startsWith(QStringLiteral("A nova senha não confere"))) {
            edConfirma->clear();
            edConfirma->setFocus();
        } else {
            edSenhaAtual->clear();
            edSenhaAtual->setFocus();
        }
        // The lock check uses the trimmed name. reject runs before the rethrow, so the error is
        // still raised after the window closes.
        if (m_falhas >= 3 || SenhaBloqueada(user))
            reject();
        throw;
    }
    // The password boxes are emptied before okLogic, so no typed password stays in the widgets
    // after success.
    edSenhaAtual->clear();
    edNovaSenha->clear();
    edConfirma->clear();
    okLogic();
}
