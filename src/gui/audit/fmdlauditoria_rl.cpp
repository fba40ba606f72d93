/*
 * Turns the audit query's rows into report lines and sets up the report's columns and band
 * styling. TAuditLines wraps the report's own row source. Its next first walks the wrapped message
 * lines of the current audit row, then fetches the next row, and once the source is exhausted it
 * walks the counts per user, table and procedure gathered along the way. value answers for either
 * phase and adds the Primeira and Totais flag columns, which band reads to blank repeated cells on
 * a page and to start the totals on a new page.
 */
#include "gui/audit/fmdlauditoria_rl.h"

#include "core/db/dataset.h"

#include <QLocale>
#include <algorithm>

namespace {

// These are positions in TAuditLines::columns(). The first six line up with the report columns
// built in the constructor; the last two are flags that only band reads.
enum Column { cData, cUsuario, cComputador, cTabela, cProcedimento, cMensagem, cPrimeira, cTotais };

// The query's rows as the report's lines: each audit row gives one line per line of its
// message; after the last row come the counts by user, table and procedure.
class TAuditLines : public TReportRows {
public:
    explicit TAuditLines(std::unique_ptr<TReportRows> source) : m_source(std::move(source)) {}
    void open() override
    {
        m_source->open();
        m_lines.clear();
        m_line = 0;
        m_counts.clear();
        m_totals.clear();
        // m_total of -1 marks the detail phase; from 0 on it indexes m_totals.
        m_total = -1;
        m_row.clear();
    }
    bool next() override
    {
        // Steps to the row's next message line. A fetch leaves m_line at 0 and returns true, so a
        // three-line message yields three true results for its row.
        if (m_total < 0 && ++m_line < m_lines.size())
            return true;
        if (m_total < 0 && m_source->next()) {
            const int message = m_source->indexOf(QStringLiteral("Mensagem"));
            auto text = [&](const char *name) { return DbToText(m_source->value(m_source->indexOf(QString::fromUtf8(name)))); };
            m_row = {DbToDateTime(m_source->value(m_source->indexOf(QStringLiteral("DataDaInclusão")))), text("Usuário"),
                     text("Computador"), text("Local2"), text("Procedimento2")};
            m_lines = T_fmDLAuditoria_RL::MessageLines(DbToText(m_source->value(message)));
            // An empty message still gets one blank line, so that the row is printed.
            if (m_lines.isEmpty())
                m_lines << QString();
            m_line = 0;
            // The key joins user, table and procedure with dots and is lower-cased, so the counts
            // ignore case. The displayed names are those of the latest row with that key.
            const QString key = m_row[cUsuario].toString() + QLatin1Char('.') + m_row[cTabela].toString() + QLatin1Char('.')
                                + m_row[cProcedimento].toString();
            Count &c = m_counts[key.toLower()];
            c.fields = {m_row[cUsuario].toString(), m_row[cTabela].toString(), m_row[cProcedimento].toString()};
            ++c.n;
            return true;
        }
        // This runs once, on the call where the source first ends, and the same call moves m_total
        // from -1 to 0.
        if (m_total < 0)
            m_totals = m_counts.values();   // QMap: ordered by the joined names, ignoring case
        ++m_total;
        // With no audit rows, m_totals is empty and the totals phase yields nothing.
        return m_total < m_totals.size();
    }
    QStringList columns() const override
    {
        return {QStringLiteral("Data"), QStringLiteral("Usuário"), QStringLiteral("Computador"), QStringLiteral("Tabela"),
                QStringLiteral("Procedimento"), QStringLiteral("Mensagem"), QStringLiteral("Primeira"), QStringLiteral("Totais")};
    }
    QVariant value(int column) const override
    {
        if (m_total >= 0) {
            const Count &c = m_totals.at(m_total);
            switch (column) {
            // The count goes in the date column, formatted for Brazilian Portuguese and padded to
            // 12 characters; band right-aligns it.
            case cData: return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(c.n).rightJustified(12);
            case cUsuario: return c.fields.value(0);
            case cComputador: return m_total == 0 ? QStringLiteral("TOTAL:") : QString();
            case cTabela: return c.fields.value(1);
            case cProcedimento: return c.fields.value(2);
            // Only the first totals line carries the first flag, which band turns into a page
            // break.
            case cPrimeira: return m_total == 0;
            case cTotais: return true;
            default: return QVariant();
            }
        }
        // In the detail phase the flags come from m_line, and the other columns repeat m_row on
        // every line of the message.
        if (column == cMensagem)
            return m_lines.value(m_line);
        if (column == cPrimeira)
            return m_line == 0;
        if (column == cTotais)
            return false;
        return m_row.value(column);
    }

private:
    struct Count {
        QStringList fields;
        int n = 0;
    };
    std::unique_ptr<TReportRows> m_source;
    QVariantList m_row;
    QStringList m_lines;
    int m_line = 0;
    QMap<QString, Count> m_counts;
    QList<Count> m_totals;
    int m_total = -1;
};

} // namespace

QStringList T_fmDLAuditoria_RL::MessageLines(const QString &message, int width)
{
    QStringList out;
    for (QString line : message.split(QLatin1Char('\n'))) {
        // Drops control characters, such as the carriage returns left by CRLF line breaks, and
        // tabs.
        line.removeIf([](QChar ch) { return ch.category() == QChar::Other_Control; });
        // Cuts at the last blank at or before index width; with no blank there, or one only at
        // index 0, it cuts hard at width. Example, width 10: "aaaa bbbbbb cc" cuts at 4 into
        // "aaaa", and then "bbbbbb cc" fits.
        while (line.size() > width) {
            int cut = line.lastIndexOf(QLatin1Char(' '), width);
            if (cut <= 0)
                cut = width;
            out << line.left(cut).trimmed();
            line = line.mid(cut).trimmed();
        }
        out << line;
    }
    // Trailing empty lines are removed, so an empty message gives an empty list.
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

T_fmDLAuditoria_RL::T_fmDLAuditoria_RL(const TBoundQuery &query, const QString &criteria, QWidget *parent) : T_RL(parent)
{
    setObjectName(QStringLiteral("T_fmDLAuditoria_RL"));
    setTitle(QStringLiteral("Auditoria"));
    setCriteria(criteria);
    setSQL(query.sql, query.params);
    TBandReport &r = qrRelatorio();
    auto source = r.rowSource;
    // Wraps the source that setSQL installed, captured by copy, so every run of the report reads
    // through TAuditLines.
    r.rowSource = [source] { return std::make_unique<TAuditLines>(source()); };
    const struct {
        const char *field;
        const char *label;
        double width;
    } columns[] = {{"Data", "Data", 1.35}, {"Usuário", "Usuário", 1},   {"Computador", "Computador", 1.1},
                   {"Tabela", "Tabela", 1}, {"Procedimento", "Procedimento", 1.3}, {"Mensagem", "Mensagem", 3.8}};
    for (const auto &c : columns) {
        TReportColumn col;
        col.field = QString::fromUtf8(c.field);
        col.label = QString::fromUtf8(c.label);
        col.width = c.width;
        r.columns << col;
    }
    r.font.setPointSizeF(8);
    SetAlternateColor(true);
    onBand = [this](TBand &b) { band(b); };
}

void T_fmDLAuditoria_RL::band(TBand &b)
{
    // Only detail bands that have rows are changed.
    if (b.kind != TBandKind::Detail || !b.rows)
        return;
    const bool first = DbToBool(b.rows->value(cPrimeira));
    const bool totals = DbToBool(b.rows->value(cTotais));
    if (totals) {
        // The totals start on a new page, with the count right-aligned and "TOTAL:" in bold.
        b.pageBreakBefore = first;
        if (b.cells.size() > cData)
            b.cells[cData].alignment = Qt::AlignRight;
        if (b.cells.size() > cComputador)
            b.cells[cComputador].bold = true;
    } else if (!first && b.page == m_lastPage) {
        // A further line of the same message on the same page: only the message.
        for (int i = cData; i < cMensagem && i < b.cells.size(); ++i)
            b.cells[i].text.clear();
    }
    // Recorded after every detail band, so a message that continues onto a new page shows the
    // row's fields again there.
    m_lastPage = b.page;
}
