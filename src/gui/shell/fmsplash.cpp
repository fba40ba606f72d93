/*
 * Builds the process's single start-up splash window, keeps it in a guarded static pointer and
 * slides its title into place. The constructor lays out fixed labels and starts a 100 ms timer
 * that drives step; the static functions act on s_splash only while it exists. KillSplash clears
 * the pointer, so a later Create builds a new splash. SetMessage also calls step, so the title
 * keeps moving while start-up work blocks the timer.
 */
#include "gui/shell/fmsplash.h"

#include "gui/shell/imagens.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

// QPointer turns null by itself when the widget is deleted (for instance on close, through
// WA_DeleteOnClose), so the static functions never reach a destroyed splash.
QPointer<T_fmSplash> T_fmSplash::s_splash;

T_fmSplash::T_fmSplash()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("fmSplash"));
    // The translucent background lets the corners outside the rounded shape drawn in paintEvent
    // stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(500, 300);

    lbTitulo = new QLabel(QApplication::applicationName(), this);
    lbTitulo->setObjectName(QStringLiteral("lbTitulo"));
    QFont f = font();
    f.setPointSize(40);
    f.setBold(true);
    lbTitulo->setFont(f);
    lbTitulo->setStyleSheet(QStringLiteral("color: #1d3557;"));
    lbTitulo->adjustSize();
    // The target centres the title: a label 300 pixels wide gives (500 - 300) / 2 = 100, so it
    // starts at x 20 and needs 20 steps of 4 pixels.
    m_target = (width() - lbTitulo->width()) / 2;
    lbTitulo->move(m_target - 80, 70);

    auto *sub = new QLabel(QStringLiteral("Serviço de pedidos dos terminais"), this);
    sub->setObjectName(QStringLiteral("lbSubtitulo"));
    QFont fs = font();
    fs.setPointSize(11);
    sub->setFont(fs);
    sub->setStyleSheet(QStringLiteral("color: #34506b;"));
    sub->setAlignment(Qt::AlignCenter);
    sub->setGeometry(20, 150, width() - 40, 24);

    lbMensagem = new QLabel(this);
    lbMensagem->setObjectName(QStringLiteral("lbMensagem"));
    lbMensagem->setStyleSheet(QStringLiteral("color: #10202f;"));
    lbMensagem->setGeometry(30, 236, width() - 60, 22);

    lbVersao = new QLabel(QStringLiteral("Versão ") + QApplication::applicationVersion(), this);
    lbVersao->setObjectName(QStringLiteral("lbVersao"));
    lbVersao->setStyleSheet(QStringLiteral("color: #34506b;"));
    lbVersao->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbVersao->setGeometry(width() - 230, 262, 200, 20);

    tmSlide = new QTimer(this);
    tmSlide->setInterval(100);
    connect(tmSlide, &QTimer::timeout, this, &T_fmSplash::step);
    tmSlide->start();

    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

T_fmSplash *T_fmSplash::Create()
{
    if (!s_splash) {
        s_splash = new T_fmSplash;
        s_splash->show();
        // repaint paints at once, because the start-up may not return to the event loop for a
        // while.
        s_splash->repaint();
    }
    return s_splash;
}

T_fmSplash *T_fmSplash::instance() { return s_splash; }

void T_fmSplash::SetMessage(const QString &text)
{
    T_fmSplash *s = s_splash;
    if (!s || s->lbMensagem->text() == text)
        return;
    s->lbMensagem->setText(text);
    s->step();
    if (s->isVisible())
        s->repaint();
}

void T_fmSplash::HideSplash()
{
    if (s_splash)
        s_splash->hide();
}

void T_fmSplash::ShowSplash()
{
    if (s_splash)
        s_splash->show();
}

void T_fmSplash::KillSplash()
{
    if (s_splash) {
        s_splash->hide();
        // The pointer is cleared now, not when deleteLater runs, so Create may build a new splash
        // right away.
        s_splash->deleteLater();
        s_splash = nullptr;
    }
}

QString T_fmSplash::message() const { return lbMensagem->text(); }
QString T_fmSplash::title() const { return lbTitulo->text(); }
int T_fmSplash::titleX() const { return lbTitulo->x(); }

void T_fmSplash::step()
{
    if (lbTitulo->x() >= m_target) {
        tmSlide->stop();
        return;
    }
    // qMin keeps the last step from passing the target: at 98 with target 100 it moves to 100, and
    // the next tick stops the timer.
    lbTitulo->move(qMin(m_target, lbTitulo->x() + 4), lbTitulo->y());
}

void T_fmSplash::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The 1-pixel inset keeps the 2-pixel border pen inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 18, 18);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(255, 248, 240));
    g.setColorAt(1, QColor(224, 190, 171));
    p.fillPath(path, g);
    p.setPen(QPen(QColor(120, 80, 60), 2));
    p.drawPath(path);
    p.drawPixmap(QRect(30, 26, 48, 48), TerminalPixmap(2, 48));
}
