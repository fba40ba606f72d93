#pragma once
// The wait window (T_fmAguarde): a small window without buttons that shows a title, a
// text and a turning wheel while the program waits for something (the database, a
// backup).
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class T_fmAguarde : public QDialog {
    Q_OBJECT
public:
    explicit T_fmAguarde(QWidget *parent = nullptr);
    // Shows the window with these texts (the animation name picks nothing here: every
    // wait turns the same wheel) and repaints it at once.
    void mostra(const QString &animation, const QString &title, const QString &text);
    QString texto() const;
    QString animacao() const { return m_animation; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *lbTitulo = nullptr;
    QLabel *lbTexto = nullptr;
    QTimer *tmRoda = nullptr;
    QString m_animation;
    int m_angle = 0;
};

// The progress window (T_fmProgresso): caption "Progresso", a band with the title over
// a large bar (the outer count: tables, files), and below it a text, a small bar (the
// inner count) and "Cancelar". One window at a time, through MostraProgresso and
// FechaProgresso below.
class T_fmProgresso : public QDialog {
    Q_OBJECT
public:
    explicit T_fmProgresso(QWidget *parent = nullptr);
    bool cancelado() const { return m_cancelled; }
    // The controls, for the functions below and for tests.
    QLabel *lbProgresso = nullptr;     // the text of the bottom band
    QLabel *lbProgresso2 = nullptr;    // the title band's text
    QProgressBar *pbProgresso = nullptr;
    QProgressBar *pbProgresso2 = nullptr;
    QPushButton *buCancelar = nullptr;

protected:
    // Esc and the window's close button cancel, as "Cancelar" does; the window closes
    // only through FechaProgresso.
    void reject() override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool m_cancelled = false;
};

// Shows or updates the progress window; false once the user pressed "Cancelar".
//   owner          the window the progress belongs to (placed below it), or nullptr
//   position, maximum               the small bar (maximum <= 0: a busy bar)
//   title          the title band's text when upperMaximum is not 1; with an upper maximum
//                  of 1 the band shows "position/maximum" (empty while upperPosition < 1)
//   upperMaximum, upperPosition     the large bar, shown only when upperMaximum is not 1
//   text           the bottom band's text
// The first call creates the window and disables every other window of the program until
// FechaProgresso. Each full update lets the program process its pending events, so the
// window paints and "Cancelar" can be pressed; meanwhile input to every other window is
// dropped and ProgressShowing() is true, so that timers that start work of their own
// (the order intake) wait. A call that repeats the last bar values while the large bar is
// neither at 1 nor at its maximum, within half a second of the last full update, only
// sets the bars.
bool MostraProgresso(QWidget *owner, qint64 position, qint64 maximum, const QString &title,
                     qint64 upperMaximum, qint64 upperPosition, const QString &text);
// Short form: no owner, no title, upper maximum and position 1.
bool MostraProgresso(qint64 position, qint64 maximum, const QString &text);
// Closes the window (when shown), enables the windows disabled by it and processes pending
// events.
void FechaProgresso();
// The window while it exists, else nullptr.
T_fmProgresso *ProgressWindow();
// True while the progress window shows: long work runs on the main thread and lets events
// through, so a timer that would start other work must skip its turn.
bool ProgressShowing();
// Tests: the clock of the half-second rule in milliseconds (nullptr: the real one).
void SetProgressClock(qint64 (*clock)());
