/*
 * Lists the live connections and formats connection numbers. ConexoesAtivas joins vwConexoes to
 * the user's name and keeps rows with a positive SPID whose ConexaoID appears in the subquery text
 * from ConexoesVivas. It maps each row into a TActiveConnection by column position.
 */
#include "core/security/connections.h"

#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/registration.h"

QList<TActiveConnection> ConexoesAtivas()
{
    TDataSet ds(DefaultConnection());
    ds.setSQL(QStringLiteral("SELECT X.ConexaoID, U.Nome, X.SOComputador, X.Inclusao, X.SOPrograma, X.UsuarioID\n"
                             "FROM\n"
                             "  vwConexoes X JOIN\n"
                             "  Fornecedores U ON X.UsuarioID = U.Código\n"
                             "WHERE\n"
                             "  (X.SPID > 0) AND\n"
                             "  (X.ConexaoID IN (SELECT V.ConexaoID FROM (")
              + ConexoesVivas() + QStringLiteral(") V))\nORDER BY U.Nome, X.ConexaoID"));
    ds.open();
    QList<TActiveConnection> out;
    for (int i = 0; i < ds.recordCount(); ++i) {
        TActiveConnection c;
        c.id = DbToInt64(ds.rowValue(i, 0));
        c.userName = DbToText(ds.rowValue(i, 1));
        c.host = DbToText(ds.rowValue(i, 2));
        c.start = DbToDateTime(ds.rowValue(i, 3));
        c.program = DbToText(ds.rowValue(i, 4));
        c.userId = DbToText(ds.rowValue(i, 5));
        out << c;
    }
    return out;
}

QString ConnectionNumberText(qint64 id)
{
    // For example, 1234 pads to 01234 and gets a dot two from the left, giving 01.234. 1234567
    // gets dots at positions 4 then 1, giving 1.234.567, and -42 gives -00.042.
    QString digits = QString::number(qAbs(id)).rightJustified(5, QLatin1Char('0'));
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char('.'));
    return id < 0 ? QLatin1Char('-') + digits : digits;
}
