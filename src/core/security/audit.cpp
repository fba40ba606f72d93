/*
 * Writes one audit row into Auditoria, either on a given connection or on the default one. The
 * connection overload checks that the connection is open and resolves the authorising user's key
 * through vwUsuarios. It then appends the reason and asks AuditKeyIsIdentity whether the table
 * numbers its own key. When it does not, the next number of the current numbering range is taken
 * and written as Código. The identity answer is kept per database in a cache whose clearing
 * callback is handed to RegisterCache.
 */
#include "core/security/audit.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/recordset.h"
#include "core/db/sequences.h"
#include "core/db/statements.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QHash>
#include <QSqlDatabase>

namespace {

// Whether Auditoria numbers its own rows, read from the catalogue once per database.
QHash<QString, bool> &identityCache()
{
    static QHash<QString, bool> cache;
    return cache;
}
// Initialised during static initialisation only to hand the cache's clearing callback to
// RegisterCache; the value itself is not read anywhere in this file.
const bool identityCacheRegistered = RegisterCache("auditIdentity", [] { identityCache().clear(); });

bool AuditKeyIsIdentity(TConnection *connection)
{
    const QSqlDatabase db = connection->database();
    // The key joins connection name, host and database with '|', so connections to one database
    // under different connection names are looked up and cached separately.
    const QString key = db.connectionName() + QLatin1Char('|') + db.hostName() + QLatin1Char('|') + db.databaseName();
    auto it = identityCache().constFind(key);
    if (it != identityCache().constEnd())
        return *it;
    const TTableCatalog catalog = ReadTableCatalog(connection, QStringLiteral("Auditoria"));
    bool identity = false;
    // When several fields match, the last one decides; with no Código field the answer stays false
    // and the caller numbers the row itself.
    for (const TFieldInfo &f : catalog.fields)
        if (f.name.compare(QStringLiteral("Código"), Qt::CaseInsensitive) == 0)
            identity = f.identity;
    identityCache().insert(key, identity);
    return identity;
}

} // namespace

void RegistrarAuditoria(TConnection *connection, const QString &local2, const QString &procedimento2,
                        const QString &mensagem, const QString &authorisingUser, const QString &reason)
{
    if (!connection || !connection->isOpen())
        throw EBrenvo(QStringLiteral("Não há conexão com o banco de dados."));
    QVariant user;
    // The lookup runs only for a named user other than the logged-in one; a name not found in
    // vwUsuarios leaves user null, so Usuário is written as NULL just as for the logged-in user.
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
    // The timestamp is spliced into the SQL text rather than bound, so DataDaInclusão takes the
    // database's local clock with fractions of a second.
    const QString now = d == dbPostgreSQL ? QStringLiteral("LOCALTIMESTAMP(3)")
                                          : QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");
    // This order fixes the names: the user is :p1, the connection :p2, then local2, procedimento2
    // and the message as :p3 to :p5; a non-null user key is written as its text.
    QVariantList values{DbIsNull(user) ? QVariant() : QVariant(DbToText(user)), AppState.ConnectionID, local2, procedimento2,
                        message};
    // Placeholders are bound in order of first appearance: the key, when written, comes first.
    // A table without identity numbering gets the next number of this installation's range.
    QString keyColumn, keyValue;
    if (!AuditKeyIsIdentity(connection)) {
        const TNumberingRange range = CurrentNumberingRange();
        values.prepend(NextSequence(QStringLiteral("Auditoria"), QStringLiteral("Código"), range.Low, range.High));
        keyColumn = QStringLiteral("Código, ");
        keyValue = QStringLiteral(":p0, ");
    }
    TCommand ins(connection);
    // The multi-argument arg fills %1 to %3 in one pass, so the % signs inside the strftime
    // expression are left untouched; with an identity key both prefixes are empty and the column
    // list starts at DataDaInclusão.
    ins.setSQL(QStringLiteral("INSERT INTO Auditoria (%1DataDaInclusão, Status, Usuário, Conexão, Local2, Procedimento2, Mensagem) "
                              "VALUES (%2%3, 0, :p1, :p2, :p3, :p4, :p5)")
                   .arg(keyColumn, keyValue, now));
    ins.setParamValues(values);
    ins.execute();
}

void RegistrarAuditoria(const QString &local2, const QString &procedimento2, const QString &mensagem,
                        const QString &authorisingUser, const QString &reason)
{
    RegistrarAuditoria(DefaultConnection(), local2, procedimento2, mensagem, authorisingUser, reason);
}
