/*
 * Two busy windows. T_fmAguarde is a non-modal, always-on-top notice with a twelve-stroke spinner
 * that an 80 ms timer turns. T_fmProgresso is the application-modal progress window, driven only
 * through MostraProgresso and FechaProgresso. The first MostraProgresso call creates it, disables
 * the other enabled top-level windows and installs an application-wide input filter. Later calls
 * update the texts and bars, process events and return false once "Cancelar" was pressed.
 * FechaProgresso undoes each of these steps, and the shared ProgressState holds what it needs,
 * along with the last call's values used to skip repeated full updates.
 */
#include "gui/shell/fmaguarde.h"

#include "gui/forms/formbehaviour.h"
#include "gui/shell/errorhandler.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <limits>
#include <utility>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

T_fmAguarde::T_fmAguarde(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("fmAguarde"));
    setWindowTitle(QApplication::applicationName());
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(76, 16, 16, 16);
    lbTitulo = new QLabel(this);
    lbTitulo->setObjectName(QStringLiteral("lbTitulo"));
    QFont f = font();
    f.setBold(true);
    lbTitulo->setFont(f);
    lbTexto = new QLabel(this);
    lbTexto->setObjectName(QStringLiteral("lbTexto"));
    lbTexto->setWordWrap(true);
    layout->addWidget(lbTitulo);
    layout->addWidget(lbTexto);
    setMinimumSize(380, 100);
    tmRoda = new QTimer(this);
    tmRoda->setInterval(80);
    connect(tmRoda, &QTimer::timeout, this, [this] {
        // 30 degrees per tick: twelve ticks make one turn, about 0.96 s.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

// Only the first call shows the window and starts the timer. Every call also advances the spinner
// one step and repaints at once, so a caller that keeps the event loop busy still sees it move
// from call to call.
void T_fmAguarde::mostra(const QString &animation, const QString &title, const QString &text)
{
    m_animation = animation;
    lbTitulo->setText(title);
    lbTexto->setText(text);
    if (!isVisible()) {
        adjustSize();
        show();
        tmRoda->start();
    }
    m_angle = (m_angle + 30) % 360;
    repaint();
}

QString T_fmAguarde::texto() const { return lbTexto->text(); }

void T_fmAguarde::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The spinner's centre is at x 38, the middle of the 76-pixel left margin, halfway down the
    // window.
    p.translate(38, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
        QColor c(40, 90, 160);
        // Stroke 0 leads at m_angle and is opaque (40 + 12*215/12 = 255); each later stroke trails
        // 30 degrees behind and fades, down to 40 + 215/12 = 57 for stroke 11.
        c.setAlpha(40 + ((12 - i) * 215) / 12);
        p.save();
        p.rotate(m_angle - i * 30);
        p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
        // Before rotation each stroke points straight up, from radius 8 to radius 16.
        p.drawLine(QPointF(0, -8), QPointF(0, -16));
        p.restore();
    }
}

// ---- the progress window ------------------------------------------------------------------

namespace {

// The title band: a gradient from light to dark blue behind the title.
class TProgressBand : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(rect().topLeft(), rect().topRight());
        g.setColorAt(0, QColor(219, 228, 243));
        g.setColorAt(1, QColor(13, 66, 104));
        p.fillRect(rect(), g);
    }
};

// Drops keyboard, mouse, wheel and touch input meant for any window but the progress
// window while it shows: the work that called MostraProgresso lets events through so the
// window paints and "Cancelar" can be pressed, and nothing else may start meanwhile.
class TProgressInputGate : public QObject {
public:
    // Held as a QPointer: once the window is deleted the filter lets every event through.
    explicit TProgressInputGate(QWidget *window) : m_window(window) {}

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::ShortcutOverride: case QEvent::Shortcut:
        case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: case QEvent::Wheel: case QEvent::ContextMenu:
        case QEvent::TouchBegin: case QEvent::TouchUpdate: case QEvent::TouchEnd:
        case QEvent::TabletPress: case QEvent::TabletRelease:
            break;
        default:
            return false;
        }
        // Returning true swallows the event: input for a widget of another top-level window, or
        // for another QWindow, is dropped. Objects that are neither widgets nor windows always
        // pass.
        if (!m_window)
            return false;
        if (auto *w = qobject_cast<QWidget *>(receiver))
            return w->window() != m_window;
        if (auto *win = qobject_cast<QWindow *>(receiver))
            return win != m_window->windowHandle();
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

struct ProgressState {
    QPointer<T_fmProgresso> window;
    TProgressInputGate *gate = nullptr;
    QList<QPointer<QWidget>> disabled;
    qint64 firstCall = 0;       // FPrimeiraChamada
    qint64 lastCall = 0;        // FUltimaChamada: the last full update
    // Whether the last* fields hold the values of an earlier full update in this session.
    bool called = false;
    qint64 lastPosition = 0, lastMaximum = 0, lastUpperMaximum = 0;
};

ProgressState &Progress()
{
    static ProgressState state;
    return state;
}

// Set by SetProgressClock. When null, ProgressNow counts milliseconds from a QElapsedTimer started
// on its first use.
qint64 (*g_progressClock)() = nullptr;

qint64 ProgressNow()
{
    if (g_progressClock)
        return g_progressClock();
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

// QProgressBar counts in int: larger counts are scaled down together.
void SetBar(QProgressBar *bar, qint64 position, qint64 maximum)
{
    // A range of 0..0 makes the bar a busy indicator.
    if (maximum <= 0) {
        bar->setRange(0, 0);
        return;
    }
    qint64 div = 1;
    // Example: a maximum of 5,000,000,000 exceeds 2,147,483,647, so div becomes 1000, the range
    // becomes 0..5,000,000 and position 2,500,000,000 shows as 2,500,000. The position is clamped
    // to 0..maximum before it is divided.
    while (maximum / div > std::numeric_limits<int>::max())
        div *= 1000;
    bar->setRange(0, int(maximum / div));
    bar->setValue(int(qBound<qint64>(0, position, maximum) / div));
}

// The window is centred horizontally on the owner's screen, not on the owner. For the main window
// it sits inside it, 16 px above its bottom edge. For another owner it goes 8 px below that owner,
// but no lower than 32 px above the screen's usable bottom: with the owner's bottom at 1000 and
// the usable bottom at 1040, a 150 px frame lands at y = min(1008, 858) = 858. It is never placed
// above the usable top.
void PlaceBelow(T_fmProgresso *w, QWidget *owner)
{
    QScreen *screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    const QRect of = owner->frameGeometry();
    const int x = avail.left() + (avail.width() - w->frameGeometry().width()) / 2;
    int y;
    if (owner == JanelaPrincipal()) {
        y = of.bottom() - w->frameGeometry().height() - 16;
    } else {
        y = of.bottom() + 8;
        y = qMin(y, avail.bottom() - 32 - w->frameGeometry().height());
    }
    w->move(x, qMax(avail.top(), y));
}

} // namespace

T_fmProgresso::T_fmProgresso(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("fmProgresso"));
    setWindowTitle(QStringLiteral("Progresso"));
    // Modal over the whole program: "Cancelar" stays reachable also when the work runs
    // under a modal window (printing from the preview), which would block a plain window.
    setWindowModality(Qt::ApplicationModal);
    TFormBehaviour::install(this)->setLoadPosition(false);
    setFixedSize(394, 150);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pnProgresso"));
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    panel->setPalette(pal);
    outer->addWidget(panel);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *band = new TProgressBand(panel);
    band->setFixedHeight(34);
    auto *bandLayout = new QHBoxLayout(band);
    bandLayout->setContentsMargins(12, 0, 12, 0);
    lbProgresso2 = new QLabel(band);
    lbProgresso2->setObjectName(QStringLiteral("lbProgresso2"));
    QFont bold = lbProgresso2->font();
    bold.setBold(true);
    lbProgresso2->setFont(bold);
    bandLayout->addWidget(lbProgresso2);
    column->addWidget(band);

    auto *middle = new QVBoxLayout;
    middle->setContentsMargins(12, 10, 12, 6);
    pbProgresso2 = new QProgressBar(panel);
    pbProgresso2->setObjectName(QStringLiteral("pbProgresso2"));
    pbProgresso2->setTextVisible(false);
    pbProgresso2->setFixedHeight(20);
    pbProgresso2->setVisible(false);
    middle->addWidget(pbProgresso2);
    middle->addStretch(1);
    column->addLayout(middle, 1);

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 0, 12, 10);
    auto *texts = new QVBoxLayout;
    lbProgresso = new QLabel(QStringLiteral("Progresso"), panel);
    lbProgresso->setObjectName(QStringLiteral("lbProgresso"));
    pbProgresso = new QProgressBar(panel);
    pbProgresso->setObjectName(QStringLiteral("pbProgresso"));
    pbProgresso->setTextVisible(false);
    pbProgresso->setFixedHeight(14);
    texts->addWidget(lbProgresso);
    texts->addWidget(pbProgresso);
    bottom->addLayout(texts, 1);
    buCancelar = new QPushButton(QStringLiteral("Cancelar"), panel);
    buCancelar->setObjectName(QStringLiteral("buCancelar"));
    buCancelar->setDefault(true);
    buCancelar->setAutoDefault(true);
    bottom->addWidget(buCancelar, 0, Qt::AlignBottom);
    column->addLayout(bottom);

    // The click only records the cancel and disables the button; the work learns of it when
    // MostraProgresso returns !cancelado().
    connect(buCancelar, &QPushButton::clicked, this, [this] {
        m_cancelled = true;
        buCancelar->setEnabled(false);
    });
}

void T_fmProgresso::reject()
{
    // Escape and the close box both end here. Once cancelled, the button is disabled and nothing
    // more happens: the window never closes itself, and only FechaProgresso removes it.
    if (buCancelar->isEnabled())
        buCancelar->click();
}

void T_fmProgresso::closeEvent(QCloseEvent *event)
{
    event->ignore();
    reject();
}

bool MostraProgresso(QWidget *owner, qint64 position, qint64 maximum, const QString &title,
                     qint64 upperMaximum, qint64 upperPosition, const QString &text)
{
    ProgressState &st = Progress();
    const qint64 now = ProgressNow();
    if (!st.window) {
        // Only this window takes input until it closes.
        const QList<QWidget *> tops = QApplication::topLevelWidgets();
        st.window = new T_fmProgresso(nullptr);
        for (QWidget *w : tops)
            if (w != st.window && w->isEnabled() && w->isWindow()) {
                st.disabled << w;
                w->setEnabled(false);
            }
        st.gate = new TProgressInputGate(st.window);
        // Installed on the application object, the filter sees the events of every object.
        qApp->installEventFilter(st.gate);
        st.firstCall = now;
        st.called = false;
    }
    T_fmProgresso *w = st.window;

    // The same bars again within half a second: only the bars.
    if (st.called && position == st.lastPosition && maximum == st.lastMaximum && upperMaximum == st.lastUpperMaximum
        && upperPosition != 1 && upperPosition != upperMaximum && now - st.lastCall <= 500) {
        SetBar(w->pbProgresso, position, maximum);
        SetBar(w->pbProgresso2, upperPosition, upperMaximum);
        return !w->cancelado();
    }
    st.called = true;
    st.lastPosition = position;
    st.lastMaximum = maximum;
    st.lastUpperMaximum = upperMaximum;

    // A visible owner is followed on every full call. Without one, the window is centred on the
    // primary screen only as it first appears.
    if (owner && owner->isVisible())
        PlaceBelow(w, owner);
    else if (!w->isVisible())
        if (QScreen *s = QGuiApplication::primaryScreen())
            w->move(s->availableGeometry().center() - QPoint(w->width() / 2, w->height() / 2));
    if (!w->isVisible())
        w->show();
    w->lbProgresso->setText(text);
    // upperMaximum 1 means a single bar, as the three-argument overload passes. The band then
    // shows the count in Brazilian format: 1234 of 5000 gives "1.234/5.000". It stays empty when
    // upperPosition is below 1 or there is no maximum.
    if (upperMaximum == 1) {
        const QLocale br(QLocale::Portuguese, QLocale::Brazil);
        w->lbProgresso2->setText(upperPosition < 1 || maximum <= 0
                                     ? QString()
                                     : br.toString(position) + QLatin1Char('/') + br.toString(maximum));
    } else {
        w->lbProgresso2->setText(title);
    }
    const bool result = !w->cancelado();
    st.lastCall = now;

    SetBar(w->pbProgresso, position, maximum);
    SetBar(w->pbProgresso2, upperPosition, upperMaximum);
    // The upper bar shows only when upperMaximum is not 1.
    w->pbProgresso2->setVisible(upperMaximum != 1);
    w->repaint();
    // Lets the window paint and the "Cancelar" click arrive; the input filter keeps every other
    // window's input out.
    QCoreApplication::processEvents();
    // A press noticed just now counts from the next call: the step the caller is about to
    // run (a page being printed) still runs.
    return result;
}

bool MostraProgresso(qint64 position, qint64 maximum, const QString &text)
{
    return MostraProgresso(nullptr, position, maximum, QString(), 1, 1, text);
}

void FechaProgresso()
{
    ProgressState &st = Progress();
    // Undoes MostraProgresso's setup in reverse: windows re-enabled, filter removed, then the
    // window deleted.
    for (const QPointer<QWidget> &w : std::as_const(st.disabled))
        if (w)
            w->setEnabled(true);
    st.disabled.clear();
    if (st.gate) {
        qApp->removeEventFilter(st.gate);
        delete st.gate;
        st.gate = nullptr;
    }
    if (st.window) {
        T_fmProgresso *w = st.window;
        // Cleared before hide and delete, so ProgressShowing is already false and the next
        // MostraProgresso builds a fresh window.
        st.window = nullptr;
        w->hide();
        delete w;
    }
    // With called false, the next session's first call always makes a full update.
    st.called = false;
    // Lets pending events run, such as repaints of the re-enabled windows, before the caller goes
    // on.
    QCoreApplication::processEvents();
}

T_fmProgresso *ProgressWindow() { return Progress().window; }

// The QPointer also turns null when the window was deleted elsewhere.
bool ProgressShowing() { return !Progress().window.isNull(); }

void SetProgressClock(qint64 (*clock)()) { g_progressClock = clock; }
