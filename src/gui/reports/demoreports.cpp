/*
 * Defines the "Produtos por setor" report: one SQL query over Produtos joined to Setores,
 * optionally filtered by sector, grouped by sector name, with five formatted columns.
 * MostraRelatorioDeProdutos builds it without a connection, previews it, shows an EBrenvo through
 * TratarExcecao, and closes the form afterwards either way.
 */
#include "gui/reports/demoreports.h"

#include "core/util/errors.h"
#include "gui/shell/errorhandler.h"

std::unique_ptr<T_RL> RelatorioDeProdutos(int setor, TConnection *connection, QWidget *parent)
{
    auto form = std::make_unique<T_RL>(parent);
    form->setTitle(QStringLiteral("Produtos por setor"));
    // Aliases carry no accents because the columns below name these fields. The LEFT JOIN with
    // COALESCE keeps products without a sector, listing them under 'SEM SETOR'.
    QString sql = QStringLiteral(
        "SELECT p.Setor AS SetorCodigo, COALESCE(s.Descrição, 'SEM SETOR') AS Setor, p.Código AS Codigo,"
        " p.Descrição AS Descricao, p.UNA AS Unidade, p.PreçoDeVenda AS Preco, p.Observações AS Observacoes"
        " FROM Produtos p LEFT JOIN Setores s ON s.Código = p.Setor");
    QVariantList params;
    // A sector of 0 or below means every sector, with no parameter and no criteria text.
    if (setor > 0) {
        sql += QStringLiteral(" WHERE p.Setor = :p1");
        params << setor;
        form->setCriteria(QStringLiteral("Setor: %1").arg(setor));
    }
    // Sorting by sector first keeps each group's rows together for the "Setor" group band.
    sql += QStringLiteral(" ORDER BY p.Setor, p.Descrição, p.Código");
    form->setSQL(sql, params, connection);
    TBandReport &r = form->qrRelatorio();
    r.groupField = QStringLiteral("Setor");
    r.groupLabel = QStringLiteral("Setor");
    // c is reset to a fresh TReportColumn before each column, so settings such as alignment or
    // decimals do not carry over.
    TReportColumn c;
    c.field = QStringLiteral("Codigo"); c.label = QStringLiteral("Código"); c.width = 0.8; c.alignment = Qt::AlignRight;
    r.columns << c;
    c = TReportColumn(); c.field = QStringLiteral("Descricao"); c.label = QStringLiteral("Descrição"); c.width = 3;
    r.columns << c;
    c = TReportColumn(); c.field = QStringLiteral("Unidade"); c.label = QStringLiteral("Un."); c.width = 0.6;
    r.columns << c;
    c = TReportColumn(); c.field = QStringLiteral("Preco"); c.label = QStringLiteral("Preço"); c.width = 1.1;
    c.alignment = Qt::AlignRight; c.decimals = 2; c.negativeInRed = true;
    r.columns << c;
    c = TReportColumn(); c.field = QStringLiteral("Observacoes"); c.label = QStringLiteral("Observações"); c.width = 3; c.memo = true;
    r.columns << c;
    form->SetAlternateColor(true);
    return form;
}

void MostraRelatorioDeProdutos(QWidget *owner)
{
    std::unique_ptr<T_RL> form = RelatorioDeProdutos(0, nullptr, owner);
    try {
        form->Preview(owner);
    } catch (const EBrenvo &e) {
        TratarExcecao(e.message());
    }
    // Reached whether the preview succeeded or failed, so the form is always closed before the
    // unique_ptr destroys it.
    form->close();
}
