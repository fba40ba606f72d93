/*
 * Drives the enrolment of one person's fingerprints on a reader. After iniciar succeeds, each
 * capture arrives first as modeloExtraido, which is kept in m_modelo, and then as identificado,
 * which decides whether the finger is new. A new finger only sets m_pending; the write happens
 * when the owner reacts to gravacaoAgendada by calling gravarPendente. Deletion marks rows removed
 * and clears their templates inside a transaction together with an audit row. After each write or
 * deletion the reader's template list is reloaded, so identification sees the change.
 */
#include "core/security/fingerprintenrolment.h"

#include "core/db/connection.h"
#include "core/db/statements.h"
#include "core/db/transaction.h"
#include "core/security/audit.h"
#include "core/security/rights.h"
#include "core/security/securityeditor.h"
#include "core/util/errors.h"

#include <QDateTime>

TCadastroDigitais::TCadastroDigitais(TLeitorDigital *reader, const QString &personId, const QString &personName,
                                     QObject *parent)
    : QObject(parent), m_reader(reader), m_personId(personId.trimmed()), m_personName(personName)
{
    // Without a reader no signals are connected, and iniciar returns false.
    if (m_reader) {
        connect(m_reader, &TLeitorDigital::modeloExtraido, this, &TCadastroDigitais::onModelo);
        connect(m_reader, &TLeitorDigital::identificado, this, &TCadastroDigitais::onIdentificado);
    }
}

bool TCadastroDigitais::iniciar()
{
    if (!m_reader)
        return false;
    const int code = m_reader->inicializar();
    if (code < 0) {
        m_reader->writeError(code);
        setMensagem(QStringLiteral("Erro na inicialização do leitor biométrico"));
        return false;
    }
    m_reader->writeLog(QStringLiteral("Leitor iniciado com sucesso"));
    // Templates are loaded before captures are enabled, so the first finger is compared against
    // the current list.
    recarregar();
    m_reader->setEnabled(true);
    return true;
}

void TCadastroDigitais::finalizar()
{
    if (m_reader) {
        m_reader->setEnabled(false);
        m_reader->finalizar();
    }
}

void TCadastroDigitais::recarregar()
{
    if (m_reader)
        m_reader->setDigitais(CarregarDigitais());
}

void TCadastroDigitais::setMensagem(const QString &text)
{
    m_message = text;
    emit mensagemAlterada(text);
}

void TCadastroDigitais::onModelo(int result, const QByteArray &modelo)
{
    m_pending = false;
    // A failed extraction leaves no template, so a later gravarPendente reports an invalid
    // fingerprint instead of writing one.
    m_modelo = result >= 0 ? modelo : QByteArray();
    switch (result) {
    case 0: setMensagem(QStringLiteral("Digital extraída com qualidade ruim")); break;
    case 1: setMensagem(QStringLiteral("Digital extraída com qualidade média")); break;
    case 2: setMensagem(QStringLiteral("Digital extraída com qualidade alta")); break;
    default:
        if (result < 0 && m_reader)
            m_reader->writeError(result);
        setMensagem(QStringLiteral("Status não reconhecido."));
        break;
    }
}

void TCadastroDigitais::onIdentificado(int result, const QString &key)
{
    Q_UNUSED(key);
    m_pending = false;
    // An empty person is passed to RaiseUserError before the result is looked at.
    if (m_personId.isEmpty())
        RaiseUserError(QStringLiteral("informe um usuário."));
    if (result == 1) {
        setMensagem(QStringLiteral("Digital já cadastrada"));
    } else if (result < 0) {
        if (m_reader)
            m_reader->writeError(result);
        setMensagem(QStringLiteral("Erro na identificação da digital"));
    } else {
        // Result 0, no match: the finger is new and is marked for writing, but the write itself
        // waits for gravarPendente.
        m_pending = true;
    }
    // Emitted for every outcome; gravarPendente does nothing unless the no-match branch set
    // m_pending.
    emit gravacaoAgendada();
}

void TCadastroDigitais::gravarPendente()
{
    if (!m_pending)
        return;
    // Captures are switched off during the write and the earlier state is restored afterwards, so
    // a finger placed meanwhile is ignored.
    const bool wasEnabled = m_reader && m_reader->enabled();
    if (m_reader)
        m_reader->setEnabled(false);
    // Cleared before the write, so a second call for the same capture does nothing.
    m_pending = false;
    if (m_modelo.isEmpty()) {
        setMensagem(QStringLiteral("Digital inválida"));
    } else {
        const QDateTime now = QDateTime::currentDateTime();
        RunInTransaction(DefaultConnection(), [&] {
            InsertRecord(QStringLiteral("Digitais"), QStringLiteral("DataDaInclusão;DataDeEdição;Status;Pessoa;Datilograma"),
                         {now, now, 0, m_personId, m_modelo});
        });
        m_modelo.clear();
        // Reloading puts the new template in the list, so placing the same finger again is
        // identified and reported as already enrolled.
        recarregar();
        setMensagem(QStringLiteral("Digital cadastrada com sucesso"));
    }
    if (m_reader)
        m_reader->setEnabled(wasEnabled);
}

int TCadastroDigitais::quantidade() const
{
    // Counts only rows whose Status bit 1 is clear, the same rows CarregarDigitais loads.
    return DbToInt(QueryValues(QStringLiteral("SELECT COUNT(*) FROM Digitais WHERE (Pessoa = :p1) AND ((Status & 1) = 0)"),
                               {m_personId}));
}

bool TCadastroDigitais::podeExcluir() { return TemDireito(QString::fromLatin1(kDireitoPermissoes)); }

QString TCadastroDigitais::perguntaExcluirDoUsuario() const
{
    return QStringLiteral("Você realmente deseja excluir as digitais de %1?").arg(m_personName);
}

QString TCadastroDigitais::perguntaExcluirTodas()
{
    return QStringLiteral("Você realmente deseja excluir todas as digitais cadastradas?");
}

int TCadastroDigitais::excluir(bool everyone)
{
    ExigirDireito(QString::fromLatin1(kDireitoPermissoes));
    // The template goes with the row's removal: a removed fingerprint keeps nothing of
    // the finger it came from.
    int n = 0;
    RunInTransaction(DefaultConnection(), [&] {
        // The WHERE picks rows that are still active plus removed rows that still hold a template,
        // so every match ends up removed and with no template.
        const QString sql = QStringLiteral("UPDATE Digitais SET Status = Status | 1, Datilograma = NULL, DataDeEdição = :p1\n"
                                           "WHERE ((Status & 1) = 0 OR Datilograma IS NOT NULL)");
        // n is what ExecSQL returns for the update; the per-person form adds :p2 bound to the
        // person's code.
        n = everyone ? ExecSQL(DefaultConnection(), sql, QVariantList{QDateTime::currentDateTime()}, 0, false)
                     : ExecSQL(DefaultConnection(), sql + QStringLiteral(" AND (Pessoa = :p2)"),
                               QVariantList{QDateTime::currentDateTime(), m_personId}, 0, false);
        // Written inside the same transaction, so the audit row and the update are kept or dropped
        // together.
        RegistrarAuditoria(QStringLiteral("Digitais"), QStringLiteral("Exclusão"),
                           everyone ? QStringLiteral("Todas as digitais excluídas.")
                                    : QStringLiteral("Digitais de \"%1\" excluídas.").arg(m_personName));
    });
    recarregar();
    return n;
}

int TCadastroDigitais::excluirDoUsuario() { return excluir(false); }
int TCadastroDigitais::excluirTodas() { return excluir(true); }
