#pragma once
// The audit trail: one row of Auditoria per sensitive operation, pointing at this run's
// connection (AppState.ConnectionID).
//
//   RegistrarAuditoria(local, procedimento, mensagem, authorisingUser, reason)
//        Local2 and Procedimento2 say where and what, Mensagem the free text; a reason
//        adds the line "Motivo: " + reason. Usuário is NULL (the connection's user) unless
//        another existing user authorised the operation. Every value is bound; the
//        database's error propagates, so a caller writing inside its own transaction
//        loses its work together with the audit row.
#include <QString>

void RegistrarAuditoria(const QString &local, const QString &procedimento, const QString &mensagem,
                        const QString &authorisingUser = QString(), const QString &reason = QString());
