/*
 * Tests call InstallRecorder and ResetLoginState before writing rows, because login and rights
 * code reads process-wide state (AppState, granted rights, data forms) that outlives a test
 * function. The writers give InsertRecord a semicolon-separated column list with values in the
 * same order. Password hashes are memoized per clear text for the whole process.
 */
#pragma once
// Shared by the login and rights tests (core and gui): a recording Interaction installed, the
// reset of the process-wide login state and writers for users, rules, memberships,
// rights, station profiles and fingerprints in the base tables.
#include "recordinginteraction.h"
#include "schemadb.h"

#include "core/db/appstate.h"
#include "core/db/dataset.h"
#include "core/db/statements.h"
#include "core/security/fingerprint.h"
#include "core/security/login.h"
#include "core/security/passwords.h"
#include "core/security/rights.h"
#include "core/ui/interaction.h"

#include <QHash>
#include <memory>

inline RecordingInteraction *InstallRecorder()
{
    // The raw pointer is taken before the move because r is empty afterwards; the caller does not
    // own it.
    auto r = std::make_unique<RecordingInteraction>();
    RecordingInteraction *p = r.get();
    Interaction::install(std::move(r));
    return p;
}

inline void ResetLoginState(const QString &computerName = QStringLiteral("ESTACAO1"))
{
    AppState.User = TUser();
    AppState.ComputerID = 0;
    AppState.Connected = false;
    AppState.Debug = false;
    AppState.ComputerName = computerName;
    SetComputadorIndicado(0);
    SetLoginFailureDelayUnit(0);
    RegistrarSucessoDeLogin();
    // Granted rights and data forms are emptied before the right options are registered again.
    DireitosConcedidos().clear();
    DataForms().clear();
    RegistrarOpcoesDeDireito();
}

// One hash per password for the fixtures (hashing is slow on purpose).
inline QString FixtureHash(const QString &clear)
{
    // The static cache is shared by every test in the process. Only the first call for a clear
    // text pays for the hash, so two users with the same password get the same stored value.
    static QHash<QString, QString> cache;
    auto it = cache.find(clear);
    if (it == cache.end())
        it = cache.insert(clear, HashPassword(clear));
    return it.value();
}

struct Pessoa {
    QString code;
    QString name;
    // A null string is written as NULL by AddPerson.
    QString senha;     // stored value
    bool active = true;
    int status = 0;
    bool user = true;
};

inline void AddPerson(const Pessoa &p)
{
    InsertRecord(QStringLiteral("Fornecedores"),
                 QStringLiteral("Código;Nome;Apelido;Ativo;Status;Usuário;Senha"),
                 {p.code, p.name, p.name.left(3), p.active ? 1 : 0, p.status, p.user ? 1 : 0,
                  p.senha.isNull() ? QVariant() : QVariant(p.senha)});
}

inline void AddUser(const QString &code, const QString &name, const QString &password, bool active = true)
{
    // Stores the hash rather than the clear text, with status 0 and the user flag set.
    AddPerson({code, name, FixtureHash(password), active, 0, true});
}

inline void AddRule(int code, const QString &name, int status = 0)
{
    InsertRecord(QStringLiteral("Regras"), QStringLiteral("Código;Descrição;Status"), {code, name, status});
}

inline void AddMembership(const QString &user, int rule, int status = 0)
{
    InsertRecord(QStringLiteral("Fornecedores_Regras"), QStringLiteral("Fornecedor;Regra;Status"), {user, rule, status});
}

inline void AddRight(int rule, const QString &right, int mask = 0, int status = 0, int app = 1)
{
    QVariantList v{rule, app, right, status};
    // Bit i of mask goes to Direito_i: mask 5 (binary 101) gives Direito_0 = 1, Direito_1 = 0,
    // Direito_2 = 1 and the rest 0.
    for (int bit = 0; bit < 7; ++bit)
        v << ((mask >> bit) & 1);
    InsertRecord(QStringLiteral("Regras_Direitos"),
                 QStringLiteral("Regra;Aplicativo;Opção;Status;Direito_0;Direito_1;Direito_2;Direito_3;"
                                "Direito_4;Direito_5;Direito_6"),
                 v);
}

inline int AddComputer(const QString &profile, const QString &computer)
{
    InsertRecord(QStringLiteral("Computadores"), QStringLiteral("Descrição;Computador"), {profile, computer});
    // The code is read back as the largest Código among rows with that Descrição.
    return DbToInt(QueryValues(QStringLiteral("SELECT MAX(Código) FROM Computadores WHERE Descrição = :p1"), {profile}));
}

inline int AddFingerprint(const QString &person, int status = 0)
{
    InsertRecord(QStringLiteral("Digitais"), QStringLiteral("Status;Pessoa;Datilograma"),
                 {status, person, QByteArray("modelo-") + person.toUtf8()});
    return DbToInt(QueryValue(QStringLiteral("SELECT MAX(Código) FROM Digitais")));
}

inline QString StoredPassword(const QString &code)
{
    return DbToText(QueryValues(QStringLiteral("SELECT Senha FROM Fornecedores WHERE Código = :p1"), {code}));
}
