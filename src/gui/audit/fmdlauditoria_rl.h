#pragma once
// The audit report: one line per band of each audit row's message (word-wrapped at 80
// characters, a line feed starts a new line); the first band of a row, and the first band
// of every page, shows the row's date, user, computer, table and procedure. After the last
// row a page of its own counts the rows by user, table and procedure ("TOTAL:" in the
// computer column of its first line).
#include "core/security/auditquery.h"
#include "gui/reports/rl.h"

#include <QMap>

class T_fmDLAuditoria_RL : public T_RL {
    Q_OBJECT
public:
    T_fmDLAuditoria_RL(const TBoundQuery &query, const QString &criteria, QWidget *parent = nullptr);

    // The message cut into the report's lines: at each line feed, then at most `width`
    // characters, at the last blank when there is one; control characters are dropped.
    static QStringList MessageLines(const QString &message, int width = 80);

private:
    void band(TBand &band);
    int m_lastPage = 0;
};
