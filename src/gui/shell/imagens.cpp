/*
 * Draws all of the program's icons with QPainter on transparent square pixmaps, using shapes laid
 * out on a 16-unit grid that Canvas scales to the pixel size asked for. DefaultPixmap and
 * TerminalPixmap map an image index to one drawing function and return a null pixmap for any index
 * they do not list. DefaultIcon and TerminalIcon gather the non-null pixmaps for several sizes
 * into one QIcon, so an index without an image gives an empty icon. TerminalWithWarning builds one
 * image from two by painting a smaller Warning over a Terminal.
 */
#include "gui/shell/imagens.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

// A painter on a transparent square pixmap of `size`, in a 16-unit coordinate system.
struct Canvas {
    // The pixmap is filled transparent before the painter begins, so each drawing starts on an
    // empty background.
    explicit Canvas(int size) : pm(size, size)
    {
        pm.fill(Qt::transparent);
        p.begin(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The scale turns grid units into pixels: at size 22 the factor is 1.375, so a shape at x
        // = 3 lands at 4.125 px.
        p.scale(size / 16.0, size / 16.0);
    }
    // Ends the painter so all drawing is flushed into the pixmap before it is returned; call it
    // once, as the last step.
    QPixmap done()
    {
        p.end();
        return pm;
    }
    // pm is declared before p, so the painter is destroyed before the pixmap it paints on.
    QPixmap pm;
    QPainter p;
};

// The terminal: a handheld with a screen whose colour tells the state.
QPixmap Terminal(int size, const QColor &screen, const QColor &badge)
{
    Canvas c(size);
    c.p.setPen(QPen(QColor(40, 40, 40), 0.8));
    c.p.setBrush(QColor(90, 96, 110));
    // The body is 10 × 14.4 units and nearly fills the grid's height.
    c.p.drawRoundedRect(QRectF(3, 0.8, 10, 14.4), 1.6, 1.6);
    c.p.setBrush(screen);
    c.p.setPen(Qt::NoPen);
    c.p.drawRect(QRectF(4.6, 2.4, 6.8, 5.2));
    c.p.setBrush(QColor(210, 214, 222));
    // A keypad of two rows of three keys, 2.3 units apart across and 2.4 down: the third key spans
    // x 9.4 to 11.0.
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            c.p.drawRect(QRectF(4.8 + col * 2.3, 9.2 + row * 2.4, 1.6, 1.4));
    // A default-constructed (invalid) QColor means no badge; the circle spans 9.2 to 15.6 and
    // covers the bottom-right keys.
    if (badge.isValid()) {
        c.p.setPen(QPen(Qt::white, 0.8));
        c.p.setBrush(badge);
        c.p.drawEllipse(QRectF(9.2, 9.2, 6.4, 6.4));
    }
    return c.done();
}

QPixmap Gear(int size)
{
    Canvas c(size);
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(QColor(80, 90, 110));
    // The origin moves to the centre, and each tooth is drawn after a further 45° turn; eight
    // turns make a full 360°.
    c.p.translate(8, 8);
    for (int i = 0; i < 8; ++i) {
        c.p.drawRect(QRectF(-1.3, -7.2, 2.6, 3.4));
        c.p.rotate(45);
    }
    // The hub's radius of 5.2 covers the inner ends of the teeth, which start 3.8 units from the
    // centre.
    c.p.drawEllipse(QPointF(0, 0), 5.2, 5.2);
    c.p.setBrush(Qt::white);
    c.p.drawEllipse(QPointF(0, 0), 2.0, 2.0);
    return c.done();
}

QPixmap Play(int size)
{
    Canvas c(size);
    c.p.setPen(QPen(QColor(20, 100, 30), 0.8));
    c.p.setBrush(QColor(60, 170, 70));
    c.p.drawPolygon(QPolygonF({QPointF(3.5, 2), QPointF(13.5, 8), QPointF(3.5, 14)}));
    return c.done();
}

QPixmap Stop(int size)
{
    Canvas c(size);
    c.p.setPen(QPen(QColor(110, 20, 20), 0.8));
    c.p.setBrush(QColor(190, 40, 40));
    c.p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 1.5, 1.5);
    return c.done();
}

// An order slip with lines.
QPixmap Slip(int size)
{
    Canvas c(size);
    c.p.setPen(QPen(QColor(90, 90, 90), 0.8));
    c.p.setBrush(QColor(255, 250, 225));
    c.p.drawRect(QRectF(3, 1, 10, 14));
    c.p.setPen(QPen(QColor(60, 90, 160), 1));
    // Four ruled lines, at y = 4, 6.8, 9.6 and 12.4.
    for (int i = 0; i < 4; ++i)
        c.p.drawLine(QPointF(5, 4 + i * 2.8), QPointF(11, 4 + i * 2.8));
    return c.done();
}

QPixmap Bullet(int size)
{
    Canvas c(size);
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(QColor(60, 130, 60));
    c.p.drawEllipse(QPointF(8, 8), 3.2, 3.2);
    return c.done();
}

QPixmap Padlock(int size)
{
    Canvas c(size);
    c.p.setPen(QPen(QColor(120, 100, 20), 1.6));
    c.p.setBrush(Qt::NoBrush);
    // Arc angles are in sixteenths of a degree, so 0 to 180 × 16 is the upper half of the ellipse,
    // the shackle's bow.
    c.p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
    c.p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
    c.p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
    c.p.setPen(QPen(QColor(120, 100, 20), 0.8));
    c.p.setBrush(QColor(230, 190, 40));
    // The body is drawn after the shackle's legs so that it covers their lower ends.
    c.p.drawRoundedRect(QRectF(3, 7, 10, 8), 1, 1);
    return c.done();
}

QPixmap Report(int size)
{
    Canvas c(size);
    c.p.setPen(QPen(QColor(90, 90, 90), 0.8));
    c.p.setBrush(Qt::white);
    c.p.drawRect(QRectF(3, 1, 10, 14));
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(QColor(70, 110, 190));
    // All three bars end at y = 13 (9 + 4, 6 + 7, 4 + 9), so they stand on one baseline and rise
    // left to right.
    c.p.drawRect(QRectF(5, 9, 1.6, 4));
    c.p.drawRect(QRectF(7.5, 6, 1.6, 7));
    c.p.drawRect(QRectF(10, 4, 1.6, 9));
    return c.done();
}

// Windows: cascade (two offset frames) or tiled side by side / one above the other.
QPixmap Windows(int size, int kind)
{
    Canvas c(size);
    c.p.setPen(QPen(QColor(50, 60, 80), 0.8));
    // Each frame is a white body with a 2-unit title strip, drawn with the pen set just above.
    auto frame = [&](const QRectF &r) {
        c.p.setBrush(Qt::white);
        c.p.drawRect(r);
        c.p.setBrush(QColor(60, 100, 180));
        c.p.drawRect(QRectF(r.left(), r.top(), r.width(), 2));
    };
    // kind is the image index itself: 18 gives two overlapping frames, the second drawn over the
    // first; 19 gives two stacked frames; any other value gives two frames side by side.
    if (kind == 18) {
        frame(QRectF(1, 1, 10, 8));
        frame(QRectF(5, 6, 10, 8));
    } else if (kind == 19) {
        frame(QRectF(1, 1, 14, 6.5));
        frame(QRectF(1, 8.5, 14, 6.5));
    } else {
        frame(QRectF(1, 1, 6.5, 14));
        frame(QRectF(8.5, 1, 6.5, 14));
    }
    return c.done();
}

QPixmap Phone(int size)
{
    Canvas c(size);
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(QColor(40, 110, 170));
    c.p.drawEllipse(QPointF(8, 8), 7, 7);
    c.p.setBrush(Qt::white);
    c.p.drawRoundedRect(QRectF(4, 5, 8, 2.2), 1, 1);
    c.p.drawRect(QRectF(6.3, 7, 3.4, 2));
    c.p.drawRoundedRect(QRectF(5, 9, 6, 3), 0.8, 0.8);
    return c.done();
}

QPixmap Bulb(int size)
{
    Canvas c(size);
    c.p.setPen(QPen(QColor(150, 120, 0), 0.8));
    c.p.setBrush(QColor(255, 220, 60));
    c.p.drawEllipse(QPointF(8, 6.5), 4.8, 4.8);
    c.p.setBrush(QColor(150, 150, 150));
    c.p.drawRect(QRectF(6, 11, 4, 3.5));
    return c.done();
}

} // namespace

// Indexes outside the listed cases, 17 among them, give a null pixmap.
QPixmap DefaultPixmap(int index, int size)
{
    switch (index) {
    case 15: return Padlock(size);
    case 16: return Report(size);
    case 18:
    case 19:
    case 20: return Windows(size, index);
    case 21: return Phone(size);
    case 22: return Bulb(size);
    default: return QPixmap();
    }
}

namespace {

// A warning triangle with its exclamation mark.
QPixmap Warning(int size)
{
    Canvas c(size);
    c.p.setPen(QPen(QColor(150, 90, 0), 0.8));
    c.p.setBrush(QColor(250, 200, 40));
    c.p.drawPolygon(QPolygonF({QPointF(8, 1.2), QPointF(15.2, 14.6), QPointF(0.8, 14.6)}));
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(QColor(40, 30, 10));
    c.p.drawRect(QRectF(7.2, 5.2, 1.6, 5.4));
    c.p.drawEllipse(QRectF(7.1, 11.6, 1.8, 1.8));
    return c.done();
}

// The terminal of a running service whose last cycles left an order behind: the warning
// on its badge.
QPixmap TerminalWithWarning(int size)
{
    // The terminal is drawn without a badge, because the warning takes the badge's place.
    QPixmap pm = Terminal(size, QColor(250, 170, 150), QColor());
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Integer division sizes the warning at 9/16 of the image: 9 px at size 16, drawn at (7, 7);
    // 12 px at size 22, drawn at (10, 10).
    const int w = size * 9 / 16;
    p.drawPixmap(size - w, size - w, Warning(w));
    return pm;
}

} // namespace

// Indexes 0 to 4 are the same terminal drawn with a different screen and badge colour; 5 to 11 are
// separate drawings.
QPixmap TerminalPixmap(int index, int size)
{
    switch (index) {
    case 0: return Terminal(size, QColor(170, 170, 170), QColor());
    case 1: return Terminal(size, QColor(150, 150, 150), QColor(200, 30, 30));
    case 2: return Terminal(size, QColor(120, 220, 120), QColor(30, 160, 50));
    case 3: return Terminal(size, QColor(250, 230, 90), QColor(230, 160, 0));
    case 4: return Terminal(size, QColor(120, 180, 250), QColor(30, 90, 210));
    case 5: return Gear(size);
    case 6: return Play(size);
    case 7: return Stop(size);
    case 8: return Slip(size);
    case 9: return Bullet(size);
    case 10: return TerminalWithWarning(size);
    case 11: return Warning(size);
    default: return QPixmap();
    }
}

// Each size is drawn separately rather than scaled from one pixmap, so every size is painted from
// the vector shapes.
QIcon DefaultIcon(int index)
{
    QIcon icon;
    for (int s : {16, 22, 32})
        if (QPixmap pm = DefaultPixmap(index, s); !pm.isNull())
            icon.addPixmap(pm);
    return icon;
}

QIcon TerminalIcon(int index)
{
    QIcon icon;
    // The terminal list also gets a 48-pixel pixmap, which the default list does not.
    for (int s : {16, 22, 32, 48})
        if (QPixmap pm = TerminalPixmap(index, s); !pm.isNull())
            icon.addPixmap(pm);
    return icon;
}
