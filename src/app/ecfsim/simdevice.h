#pragma once
// The device that brenvo-ecf-sim plays: a fiscal printer with its counters, its coupon in
// progress, its programmed payment forms and tax rates and its business day, answering
// the commands of the line protocol (src/core/printing/fiscal/PROTOCOL.md). Every document
// it prints is written as text into the output folder: appended to "bobina.txt" (the
// paper roll) and to "doc-NNNNNN.txt" by its COO. The state is kept in a JSON file,
// written after every command that changed it, so the device survives restarts.
#include "core/util/currency.h"

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct SimError {
    QString code;
    QString text;
};

class TSimDevice {
public:
    struct Options {
        QString statePath;
        QString outDir;
        // For a new device only (an existing state file keeps its own):
        QString serial = QStringLiteral("BRV0000000001");
        int columns = 48;
        bool rounds = true;
        QStringList paymentForms{QStringLiteral("Dinheiro"), QStringLiteral("Cheque"), QStringLiteral("Cartao"),
                                 QStringLiteral("TEF")};
    };
    explicit TSimDevice(const Options &options);

    // The answer frame's fields to one request frame's fields; nothing (an empty list)
    // when the device is off line and the request is not a simulator control command.
    QStringList handle(const QStringList &request);

private:
    QStringList perform(const QString &command, const QStringList &args);
    QStringList control(const QString &command, const QStringList &args);
    void load();
    void save();
    void print(const QString &line);
    void printLines(const QString &text);
    void beginDocument(const QString &title, bool fiscal);
    QString headerLine() const;
    Currency itemTotal(double qty, Currency price) const;
    Currency couponSubtotal() const;
    Currency couponTotal() const;
    Currency paid() const;
    void requireState(const QStringList &states, const QString &command) const;
    void touchBusinessDay();
    QString center(const QString &text) const;
    QDate today() const;

    Options m_opt;
    // Persistent state.
    QString m_maker = QStringLiteral("BRENVO SIMULADOR");
    QString m_serial;
    QString m_number = QStringLiteral("001");
    int m_columns = 48;
    bool m_rounds = true;
    QStringList m_forms;
    QList<QPair<QString, double>> m_rates;   // "T" rates: index "01", "02"...; ISS as "S"
    QStringList m_rateKinds;
    qint32 m_coo = 0, m_ccf = 0, m_crz = 0, m_lastItem = 0;
    QString m_state = QStringLiteral("LIVRE");
    QDate m_businessDay;                     // invalid: no movement since the last Z
    int m_dayShift = 0;                      // the device clock's offset in days
    bool m_offline = false, m_lowPaper = false, m_drawerOpen = false;
    QJsonObject m_refusals;                  // command -> {text, times}
    // The coupon in progress.
    struct Item {
        QString code, name, rate, unit;
        double qty = 0;
        Currency price, total;
        bool cancelled = false;
    };
    QList<Item> m_items;
    Currency m_discount, m_increase;
    bool m_totalled = false;
    QList<QPair<QString, Currency>> m_payments;
    // The answers already given, by request ID (at most kRemembered).
    QList<QPair<QString, QStringList>> m_answers;
    // The grand totals: sales, cancellations.
    Currency m_grandTotal, m_cancelled;
};
