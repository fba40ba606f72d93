#pragma once
// The audit trail: one row of Auditoria per sensitive operation, pointing at this run's
// connection (AppState.ConnectionID).
//
//   RegistrarAuditoria("Relatórios", "Impressão", "Vendas do dia")
//   RegistrarAuditoria("Lançamentos", "Cancelamento", text, "GERENTE", "cliente desistiu")
//
// The authorising user is written by his key (Usuário) only when he is named and is not
// the logged-in user; otherwise Usuário is NULL and the row's user is the connection's. A
// reason is appended to the message on a line of its own ("Motivo: ..."). Every value is
// bound; the row is written in the caller's transaction when there is one. Raises the
// database's error when the row cannot be written.
#include <QString>

class TConnection;

void RegistrarAuditoria(const QString &local2, const QString &procedimento2, const QString &mensagem,
                        const QString &authorisingUser = QString(), const QString &reason = QString());
// The same on a given connection (a worker thread's).
void RegistrarAuditoria(TConnection *connection, const QString &local2, const QString &procedimento2,
                        const QString &mensagem, const QString &authorisingUser = QString(),
                        const QString &reason = QString());
