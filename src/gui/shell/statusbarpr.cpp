/*
 * Builds the six-panel status bar: a custom-painted frame for panel 0 and QLabels for panels 1 to
 * 5, kept in m_labels at their panel number with slot 0 left empty. Every accessor takes a panel
 * number and routes 0 to the frame and 1 to 5 to the labels; any other number is ignored or gives
 * an empty string, null or 0. Panel 0 paints the image whose index is the bar's tag, so setTag and
 * setText repaint it, each only when its value changes.
 */
#include "gui/shell/statusbarpr.h"

#include "gui/shell/imagens.h"

#include <QLabel>
#include <QPainter>

class TPainelDeMensagem : public QFrame {
public:
    explicit TPainelDeMensagem(TStatusBarPR *bar) : QFrame(bar), m_bar(bar)
    {
        setObjectName(QStringLiteral("sbPainel0"));
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setMinimumWidth(50);
        setMinimumHeight(20);
    }
    // Writing this field directly does not repaint the panel; setText writes it and calls
    // update().
    QString text;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QFrame::paintEvent(event);
        QPainter p(this);
        const QRect r = contentsRect();
        // The contents are filled with the bar's window brush before the icon and text are drawn
        // over them.
        p.fillRect(r, m_bar->palette().window());
        // The 16-pixel image is centred vertically; a tag without an image gives a null pixmap, so
        // only the text shows.
        p.drawPixmap(r.left() + 1, r.top() + (r.height() - 16) / 2, DefaultPixmap(m_bar->tag(), 16));
        p.setPen(m_bar->palette().windowText().color());
        // The text starts 19 px into the panel, and the eliding width of r.width() − 21 also
        // leaves a 2 px right margin.
        p.drawText(r.adjusted(16 + 3, 1, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text, Qt::ElideRight, r.width() - 21));
    }

private:
    TStatusBarPR *m_bar;
};

TStatusBarPR::TStatusBarPR(QWidget *parent) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("sbStatus"));
    setSizeGripEnabled(false);
    m_message = new TPainelDeMensagem(this);
    addWidget(m_message, 1);
    // widths[0] is never read, because panel 0 stretches instead of having a fixed width.
    static const int widths[kPanels] = {50, 50, 40, 40, 50, 10};
    for (int i = 1; i < kPanels; ++i) {
        auto *l = new QLabel(this);
        l->setObjectName(QStringLiteral("sbPainel%1").arg(i));
        l->setFrameStyle(i == 5 ? QFrame::NoFrame : (QFrame::Panel | QFrame::Sunken));
        l->setAlignment(Qt::AlignCenter);
        l->setFixedWidth(widths[i]);
        m_labels[i] = l;
        addPermanentWidget(l);
    }
}

QString TStatusBarPR::text(int panel) const
{
    if (panel == 0)
        return m_message->text;
    return panel > 0 && panel < kPanels ? m_labels[panel]->text() : QString();
}

void TStatusBarPR::setText(int panel, const QString &text)
{
    if (panel == 0) {
        if (m_message->text != text) {
            m_message->text = text;
            m_message->update();
        }
    } else if (panel > 0 && panel < kPanels && m_labels[panel]->text() != text) {
        m_labels[panel]->setText(text);
    }
}

int TStatusBarPR::panelWidth(int panel) const
{
    if (panel == 0)
        return m_message->width();
    // setFixedWidth sets the maximum width too, so this returns the width last set.
    return panel > 0 && panel < kPanels ? m_labels[panel]->maximumWidth() : 0;
}

void TStatusBarPR::setPanelWidth(int panel, int width)
{
    // Panel 0 cannot be given a width; it always stretches to fill.
    if (panel > 0 && panel < kPanels)
        m_labels[panel]->setFixedWidth(width);
}

void TStatusBarPR::setTag(int tag)
{
    if (m_tag != tag) {
        m_tag = tag;
        m_message->update();
    }
}

QWidget *TStatusBarPR::panel(int index) const
{
    if (index == 0)
        return m_message;
    return index > 0 && index < kPanels ? m_labels[index] : nullptr;
}
