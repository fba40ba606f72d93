#pragma once
// The production tickets of this station that wait for their printer: every waiting or
// sending ticket of the queue with its order, printer, attempts, next attempt and last
// error, and the commands a person at the counter needs when a printer was off:
// "Tentar agora" (the ticket is due at once), "Reimprimir pedido" (the order's tickets
// once more, marked as a reprint) and "Descartar" (the ticket will not print; asked
// first). The list follows the queue's signals and is read again every few seconds.
// Below the tickets it lists the waiters' bill-print requests whose print failed and
// that wait for their next attempt ("Descartar" gives one up).
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class TIntakeCycle;
class TTicketQueue;

class TTicketView : public QWidget {
    Q_OBJECT
public:
    // `queue` null: the queue installed for the process (TTicketQueue::current()).
    explicit TTicketView(TTicketQueue *queue = nullptr, QWidget *parent = nullptr);

    QTreeWidget *lvFila() const { return m_list; }
    int count() const;
    // The code of the selected ticket (0 when none, or when a bill request is selected).
    qint64 selected() const;
    // The intake whose waiting bill requests are listed too (none by default).
    void setIntake(TIntakeCycle *intake) { m_intake = intake; }

public slots:
    void refresh();
    void retrySelected();
    void reprintSelected();
    void dropSelected();

signals:
    void countChanged(int count);

private:
    TTicketQueue *queue() const;
    void updateButtons();

    qint64 selectedBillRequest() const;

    TTicketQueue *m_queue;
    TIntakeCycle *m_intake = nullptr;
    QTreeWidget *m_list = nullptr;
    QLabel *m_info = nullptr;
    QPushButton *buTentar = nullptr;
    QPushButton *buReimprimir = nullptr;
    QPushButton *buDescartar = nullptr;
    QTimer *m_timer = nullptr;
    int m_count = -1;
};
