#pragma once
// The start-up splash: a borderless 500 by 300 window in the middle of the screen with the
// application title, which slides in from the left by 4 pixels every 100 ms until it
// reaches its place, and a line telling what the start-up is doing.
//
// There is at most one splash per process. SetMessage, Hide, Show and Kill act only while
// it exists; SetMessage changes the line only when the text differs, repaints at once and
// advances the slide by one step (the start-up keeps the event loop busy).
#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

class T_fmSplash : public QWidget {
    Q_OBJECT
public:
    // Creates and shows the process's splash (once).
    static T_fmSplash *Create();
    static T_fmSplash *instance();
    static void SetMessage(const QString &text);
    static void HideSplash();
    static void ShowSplash();
    static void KillSplash();

    QString message() const;
    QString title() const;
    // Where the title label ends its slide, and where it is now.
    int titleTarget() const { return m_target; }
    int titleX() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    T_fmSplash();
    void step();

    QLabel *lbTitulo = nullptr;
    QLabel *lbMensagem = nullptr;
    QLabel *lbVersao = nullptr;
    QTimer *tmSlide = nullptr;
    int m_target = 0;
    static QPointer<T_fmSplash> s_splash;
};
