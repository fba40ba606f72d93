#pragma once
// The application's error handler: every program error (EBrenvo) that reaches the event
// loop is shown in an error box captioned with the application title, after the main
// window is brought to the front and shown if it was hidden (the tray window hides
// itself). A silent abort (EAbortSilently) shows nothing.
#include <QApplication>

class QWidget;

// The application object of the desktop program: its notify() hands the errors that an
// event or a slot raises to TratarExcecao instead of letting them end the process.
class TAplicacao : public QApplication {
public:
    TAplicacao(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The window the handler shows and brings forward (the program's main window).
void SetJanelaPrincipal(QWidget *window);
QWidget *JanelaPrincipal();

// Shows an error that reached the event loop (or a timer handler that caught it).
void TratarExcecao(const QString &message);
