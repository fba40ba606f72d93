#pragma once
// Small helpers shared by the test programs.
#include <QString>
#include <functional>

// The message of the EBrenvo that fn throws, or an empty text when it throws none.
QString ErrorOf(const std::function<void()> &fn);

#include <QVariant>
#include <memory>

class QProcess;
class TConnection;

// Reads the standard error of `p` into *log until it holds `text`, the process ends or
// `ms` pass. True when the text came.
bool WaitForLogText(QProcess &p, const QString &text, QString *log, int ms = 60000);

// The test's own connection to the database of a program under test, as another
// station would look at it: opened on first use with the connection string `cs` holds
// then, and closed (with the process's caches released) when it goes.
class TLookConnection {
public:
    explicit TLookConnection(const QString &cs) : m_cs(cs) {}
    ~TLookConnection();
    // The first column of the first row, or a null value (also when the query fails).
    QVariant value(const QString &sql, const QVariantList &params = {});
    // Runs a statement; false when it fails.
    bool exec(const QString &sql, const QVariantList &params = {});

private:
    TConnection *open();
    const QString &m_cs;
    std::unique_ptr<TConnection> m_conn;
};
