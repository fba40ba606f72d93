#pragma once
// The application's error handler: every program error (EBrenvo) that reaches the event
// loop is shown in an error box captioned with the application title, after the main
// window is brought to the front and shown if it was hidden (the tray window hides
// itself). A silent abort (EAbortSilently) shows nothing.
//
// A box waits for a person, so it never opens inside the handler that met the error (a
// timer's handler above all: a Qt timer does not fire again while its own handler runs):
// the error is logged at once and its box comes up after the handler returned. Boxes come
// one at a time, in their order; an error whose box is open or waiting is not queued again.
#include <QApplication>

class QWidget;

// The application object of the desktop program: its notify() hands the errors that an
// event or a slot raises to TratarExcecaoDepois instead of letting them end the process.
class TAplicacao : public QApplication {
public:
    TAplicacao(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The window the handler shows and brings forward (the program's main window).
void SetJanelaPrincipal(QWidget *window);
QWidget *JanelaPrincipal();

// Logs and shows an error now (from a handler that may wait for a person: a menu
// command, a button).
void TratarExcecao(const QString &message);
// Logs the error now and shows its box after the running handler returned.
void TratarExcecaoDepois(const QString &message);
// The program is ending: errors are only logged from now on, and boxes still waiting
// are dropped (nothing may hold the end).
void DropWaitingErrors();
// Errors whose box is open or waiting (tests).
int WaitingErrorCount();
