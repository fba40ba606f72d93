#include "gui/shell/fmaguarde.h"

#include <QApplication>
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
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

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
    p.translate(38, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
        QColor c(40, 90, 160);
        c.setAlpha(40 + ((12 - i) * 215) / 12);
        p.save();
        p.rotate(m_angle - i * 30);
        p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -8), QPointF(0, -16));
        p.restore();
    }
}

T_fmProgresso::T_fmProgresso(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("fmProgresso"));
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    lbTexto = new QLabel(this);
    lbTexto->setObjectName(QStringLiteral("lbTexto"));
    lbTexto->setWordWrap(true);
    pbProgresso = new QProgressBar(this);
    pbProgresso->setObjectName(QStringLiteral("pbProgresso"));
    buCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    buCancelar->setObjectName(QStringLiteral("buCancelar"));
    connect(buCancelar, &QPushButton::clicked, this, [this] {
        m_cancelled = true;
        buCancelar->setEnabled(false);
    });
    layout->addWidget(lbTexto);
    layout->addWidget(pbProgresso);
    layout->addWidget(buCancelar, 0, Qt::AlignRight);
    setMinimumWidth(400);
}

bool T_fmProgresso::mostra(const QString &title, const QString &text, qint64 position, qint64 maximum)
{
    setWindowTitle(title.isEmpty() ? QApplication::applicationName() : title);
    lbTexto->setText(text);
    // QProgressBar counts in int: large totals are shown in thousandths.
    if (maximum <= 0) {
        pbProgresso->setRange(0, 0);
    } else {
        pbProgresso->setRange(0, 1000);
        pbProgresso->setValue(int(qBound<qint64>(0, position, maximum) * 1000 / maximum));
    }
    if (!isVisible())
        show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The cancel button must be clickable while the work runs.
    QCoreApplication::processEvents();
    return !m_cancelled;
}
