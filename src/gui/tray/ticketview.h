#pragma once
// The production tickets of this station that wait for their printer: every waiting or
// sending ticket of the queue with its order, printer, attempts, next attempt and last
// error, and the commands a person at the counter needs when a printer was off:
// "Tentar agora" (the ticket is due at once), "Reimprimir pedido" (the order's tickets
// once more, marked as a reprint) and "Descartar" (the ticket will not print; asked
// first). The list follows the queue's signals and is read again every few seconds.
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class TTicketQueue;

class TTicketView : public QWidget {
    Q_OBJECT
public:
    // `queue` null: the queue installed for the process (TTicketQueue::current()).
    explicit TTicketView(TTicketQueue *queue = nullptr, QWidget *parent = nullptr);

    QTreeWidget *lvFila() const { return m_list; }
    int count() const;
    // The code of the selected ticket (0 when none).
    qint64 selected() const;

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

    TTicketQueue *m_queue;
    QTreeWidget *m_list = nullptr;
    QLabel *m_info = nullptr;
    QPushButton *buTentar = nullptr;
    QPushButton *buReimprimir = nullptr;
    QPushButton *buDescartar = nullptr;
    QTimer *m_timer = nullptr;
    int m_count = -1;
};
