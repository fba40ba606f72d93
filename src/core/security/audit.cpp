#include "core/security/audit.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/statements.h"
#include "core/util/errors.h"

void RegistrarAuditoria(TConnection *connection, const QString &local2, const QString &procedimento2,
                        const QString &mensagem, const QString &authorisingUser, const QString &reason)
{
    if (!connection || !connection->isOpen())
        throw EBrenvo(QStringLiteral("Não há conexão com o banco de dados."));
    QVariant user;
    if (!authorisingUser.isEmpty() && authorisingUser != AppState.User.Name) {
        TDataSet ds(connection);
        ds.setSQL(QStringLiteral("SELECT UsuarioID FROM vwUsuarios WHERE UsuarioNome = :p1"));
        ds.setParamValues({authorisingUser});
        ds.open();
        if (ds.recordCount() > 0)
            user = ds.rowValue(0, 0);
    }
    QString message = mensagem;
    if (!reason.isEmpty())
        message += QStringLiteral("\nMotivo: ") + reason;
    const TDialect d = connection->dialect();
    const QString now = d == dbPostgreSQL ? QStringLiteral("LOCALTIMESTAMP(3)")
                                          : QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");
    TCommand ins(connection);
    ins.setSQL(QStringLiteral("INSERT INTO Auditoria (DataDaInclusão, Status, Usuário, Conexão, Local2, Procedimento2, Mensagem) "
                              "VALUES (%1, 0, :p1, :p2, :p3, :p4, :p5)")
                   .arg(now));
    ins.setParamValues({DbIsNull(user) ? QVariant() : QVariant(DbToText(user)), AppState.ConnectionID, local2, procedimento2,
                        message});
    ins.execute();
}

void RegistrarAuditoria(const QString &local2, const QString &procedimento2, const QString &mensagem,
                        const QString &authorisingUser, const QString &reason)
{
    RegistrarAuditoria(DefaultConnection(), local2, procedimento2, mensagem, authorisingUser, reason);
}
