/*
 * Builds the SQL of the audit viewer and of the connections report as text with positional "?"
 * marks plus a parameter list, and fills the viewer's lists. Each builder starts with SELECT, FROM
 * and a bare WHERE, then appends one condition line ending in AND for each filter that is set.
 * Each such filter's values are pushed onto params in the same order as their marks. The builders
 * close with 1 = 1 and the ORDER BY; they execute nothing, and the dialect only picks
 * engine-specific expressions. The lists are read on the default connection through FirstColumn.
 */
#include "core/security/auditquery.h"

#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/searchtext.h"

namespace {

// Runs sql on the default connection and returns each row's first column as text, in the query's
// row order; no rows gives an empty list.
QStringList FirstColumn(const QString &sql)
{
    TDataSet ds(DefaultConnection());
    ds.setSQL(sql);
    ds.open();
    QStringList out;
    for (int i = 0; i < ds.recordCount(); ++i)
        out << DbToText(ds.rowValue(i, 0));
    return out;
}

} // namespace

// The text is folded before escaping, so the pattern matches a folded column. For example, 50%
// becomes %50\%%, where the middle percent sign is literal and the outer ones match anything.
QString ContainsPattern(const QString &text)
{
    QString out = QStringLiteral("%");
    for (const QChar ch : FoldSearchText(text)) {
        if (ch == QLatin1Char('%') || ch == QLatin1Char('_') || ch == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += ch;
    }
    return out + QLatin1Char('%');
}

TBoundQuery BuildAuditQuery(TDialect dialect, const TAuditFilter &f)
{
    TBoundQuery q;
    QStringList lines{
        QStringLiteral("SELECT A.Código, A.DataDaInclusão, U.Nome AS Usuário, Cm.Descrição AS Computador, A.Local2, "
                       "A.Procedimento2, A.Mensagem"),
        // Usuário of the row is the authorising user; without one the row is the
        // connection's user's.
        QStringLiteral("FROM Auditoria A JOIN Conexões C ON A.Conexão = C.Código "
                       "JOIN Fornecedores U ON COALESCE(A.Usuário, C.Usuário) = U.Código "
                       "JOIN Computadores Cm ON C.Computador = Cm.Código"),
        QStringLiteral("WHERE")};
    // BETWEEN includes both ends; the two moments are bound as the text DbDateTimeText gives.
    if (f.period) {
        lines << QStringLiteral("(A.DataDaInclusão BETWEEN ? AND ?) AND");
        q.params << DbDateTimeText(f.from) << DbDateTimeText(f.to);
    }
    if (!f.unit.isEmpty()) {
        lines << QStringLiteral("(Cm.Unidade IN (SELECT Código FROM Unidades WHERE Nome = ?)) AND");
        q.params << f.unit;
    }
    if (!f.user.isEmpty()) {
        lines << QStringLiteral("(U.Nome = ?) AND");
        q.params << f.user;
    }
    if (!f.computer.isEmpty()) {
        lines << QStringLiteral("(Cm.Computador = ?) AND");
        q.params << f.computer;
    }
    if (!f.table.isEmpty()) {
        lines << QStringLiteral("(A.Local2 = ?) AND");
        q.params << f.table;
    }
    // One mark is written per procedure, with the values pushed in list order; two procedures give
    // IN (?,?).
    if (!f.procedures.isEmpty()) {
        QStringList marks;
        for (const QString &p : f.procedures) {
            marks << QStringLiteral("?");
            q.params << p;
        }
        lines << QStringLiteral("(A.Procedimento2 IN (") + marks.join(QLatin1Char(',')) + QStringLiteral(")) AND");
    }
    // The column side comes from FoldedLikeSql for the dialect and the bound pattern from
    // ContainsPattern.
    if (!f.text.isEmpty()) {
        lines << QLatin1Char('(') + FoldedLikeSql(dialect, QStringLiteral("A.Mensagem")) + QStringLiteral(") AND");
        q.params << ContainsPattern(f.text);
    }
    // 1 = 1 absorbs the trailing AND of the last condition and keeps WHERE valid when no filter is
    // set; Código orders rows written at the same instant.
    lines << QStringLiteral("1 = 1") << QStringLiteral("ORDER BY A.DataDaInclusão, A.Código");
    q.sql = lines.join(QLatin1Char('\n'));
    return q;
}

QStringList AuditUnits() { return FirstColumn(QStringLiteral("SELECT Nome FROM Unidades ORDER BY Nome")); }
QStringList AuditUsers() { return FirstColumn(QStringLiteral("SELECT Nome FROM Usuários ORDER BY Nome")); }
QStringList AuditComputers()
{
    return FirstColumn(QStringLiteral("SELECT Computador FROM Computadores ORDER BY Computador"));
}
// Places and procedures come only from what the trail already holds; DISTINCT lists each once.
QStringList AuditPlaces() { return FirstColumn(QStringLiteral("SELECT DISTINCT Local2 FROM Auditoria ORDER BY Local2")); }
QStringList AuditProcedures()
{
    return FirstColumn(QStringLiteral("SELECT DISTINCT Procedimento2 FROM Auditoria ORDER BY Procedimento2"));
}

TBoundQuery BuildConnectionsQuery(TDialect dialect, const TConnectionsFilter &f)
{
    const bool pg = dialect == dbPostgreSQL;
    QString group, order;
    // Each group sets the Grupo expression and an ORDER BY prefix ending in a comma; None leaves
    // the prefix empty, giving ORDER BY X.Código.
    switch (f.group) {
    case TConnectionsGroup::Date:
        group = pg ? QStringLiteral("to_char(X.DataDaInclusão, 'DD/MM/YYYY')")
                   : QStringLiteral("strftime('%d/%m/%Y', X.DataDaInclusão)");
        // The day is shown as DD/MM/YYYY text but sorted by the date itself, since sorting that
        // text would order by day of month before month and year.
        order = pg ? QStringLiteral("CAST(X.DataDaInclusão AS DATE), ") : QStringLiteral("date(X.DataDaInclusão), ");
        break;
    case TConnectionsGroup::User:
        group = QStringLiteral("U.Nome");
        order = QStringLiteral("U.Nome, ");
        break;
    case TConnectionsGroup::Computer:
        group = QStringLiteral("C.Descrição");
        order = QStringLiteral("C.Descrição, ");
        break;
    case TConnectionsGroup::None:
        group = QStringLiteral("'.'");
        break;
    }
    TBoundQuery q;
    QStringList lines{QStringLiteral("SELECT ") + group
                          + QStringLiteral(" AS Grupo, X.Código, X.Aplicativo, U.Nome AS Usuário, C.Descrição AS Computador, "
                                           "X.DataDaInclusão, X.DataDaSaída"),
                      QStringLiteral("FROM Conexões X JOIN Computadores C ON X.Computador = C.Código "
                                     "JOIN Usuários U ON X.Usuário = U.Código"),
                      QStringLiteral("WHERE")};
    if (f.period) {
        lines << QStringLiteral("(X.DataDaInclusão BETWEEN ? AND ?) AND");
        q.params << DbDateTimeText(f.from) << DbDateTimeText(f.to);
    }
    if (!f.user.isEmpty()) {
        lines << QStringLiteral("(U.Nome = ?) AND");
        q.params << f.user;
    }
    if (!f.computer.isEmpty()) {
        lines << QStringLiteral("(C.Computador = ?) AND");
        q.params << f.computer;
    }
    // As in the audit query, 1 = 1 closes the chain of AND-terminated conditions.
    lines << QStringLiteral("1 = 1") << QStringLiteral("ORDER BY ") + order + QStringLiteral("X.Código");
    q.sql = lines.join(QLatin1Char('\n'));
    return q;
}

