#pragma once
// SIGTERM and SIGINT as an ordinary event of the main thread. The signal handler only
// writes one byte to a socket pair; the event loop reads it and emits `received`, so
// whatever the program does to end (closing windows, writing its connection row) runs
// on the main thread between two events, never inside the handler.
//
// After the first signal the default action is back: a second SIGTERM or SIGINT ends
// the process at once, for a program that no longer answers.
#include <QObject>

class QSocketNotifier;

class TStopSignals : public QObject {
    Q_OBJECT
public:
    // The process's watcher, made on the first call (a child of `parent`); null when the
    // socket pair cannot be made.
    static TStopSignals *install(QObject *parent);
    ~TStopSignals() override;

    // The name of a signal number ("SIGTERM", "SIGINT").
    static QString signalName(int signal);

signals:
    void received(int signal);

private:
    explicit TStopSignals(QObject *parent);
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
};
