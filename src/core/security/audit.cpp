#include "core/security/audit.h"

#include "core/db/appstate.h"
#include "core/db/statements.h"
#include "core/security/userrecords.h"

void RegistrarAuditoria(const QString &local, const QString &procedimento, const QString &mensagem,
                        const QString &authorisingUser, const QString &reason)
{
    QVariant user;
    if (!authorisingUser.isEmpty() && authorisingUser != AppState.User.Name) {
        const QList<UserRow> rows = FindUsersByName(authorisingUser);
        if (rows.size() == 1)
            user = rows.first().id;
    }
    QString text = mensagem;
    if (!reason.isEmpty())
        text += QStringLiteral("\nMotivo: ") + reason;
    InsertRecord(QStringLiteral("Auditoria"), QStringLiteral("Status;Usuário;Conexão;Local2;Procedimento2;Mensagem"),
                 {0, user, AppState.ConnectionID, local, procedimento, text});
}
