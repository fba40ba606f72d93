/*
 * Implements the two drawing canvases of the band engine. TPainterCanvas adds the printable area's
 * offset to every rectangle, line end and font size given in points, multiplies by dpi/72 to get
 * the painter's device pixels, and asks the paged device for a new sheet from the second page on.
 * TRecordingCanvas draws nothing; it appends each call, tagged with the page last passed to
 * beginPage, to a list that tests query by page or by text.
 */
#include "gui/reports/reportcanvas.h"

#include <QPagedPaintDevice>
#include <QPainter>

TPainterCanvas::TPainterCanvas(QPainter *painter, QPagedPaintDevice *device, QPointF offset)
    : m_painter(painter), m_device(device), m_offset(offset)
{
    // The scale is the device's vertical logical DPI over 72: on a 600 dpi PDF writer m_scale is
    // 600/72 ≈ 8.33. Without a device it falls back to 72 dpi, a scale of 1. Both axes use this
    // one factor.
    QPaintDevice *d = painter->device();
    m_dpi = d ? d->logicalDpiY() : 72;
    m_scale = m_dpi / 72.0;
}

void TPainterCanvas::beginPage(int page)
{
    // The first page's sheet exists once the painter has begun, so only later pages call newPage.
    // A single-page device (nullptr) never does.
    if (page > 1 && m_device)
        m_device->newPage();
}

QRectF TPainterCanvas::toDevice(const QRectF &r) const
{
    // The offset is added in points before scaling: x 10 with an offset of 20 at 600 dpi lands at
    // (10+20)×8.33 = 250 pixels.
    return QRectF((r.x() + m_offset.x()) * m_scale, (r.y() + m_offset.y()) * m_scale, r.width() * m_scale,
                  r.height() * m_scale);
}

void TPainterCanvas::drawText(const QRectF &rect, Qt::Alignment alignment, const QString &text, const QFont &font,
                              const QColor &color)
{
    // The font's point size is turned into device pixels here, so that one layout in
    // points draws alike at any resolution.
    QFont f(font);
    f.setPixelSize(qMax(1, qRound(font.pointSizeF() * m_scale)));
    m_painter->setFont(f);
    m_painter->setPen(color);
    // A single line and vertical centring are forced whatever alignment the caller gives, so a
    // line already wrapped by the layout is not wrapped again on the device.
    m_painter->drawText(toDevice(rect), int(alignment | Qt::AlignVCenter) | Qt::TextSingleLine, text);
}

void TPainterCanvas::fillRect(const QRectF &rect, const QColor &color)
{
    m_painter->fillRect(toDevice(rect), color);
}

void TPainterCanvas::drawLine(const QPointF &from, const QPointF &to, double width, const QColor &color)
{
    // The pen is at least one pixel wide, so a 0.5-point rule at 72 dpi (0.5 px) still shows.
    m_painter->setPen(QPen(color, qMax(1.0, width * m_scale)));
    // The segment travels as a rectangle from `from` to `to` so that toDevice scales both ends;
    // its two corners are the ends again.
    const QRectF r = toDevice(QRectF(from, to));
    m_painter->drawLine(r.topLeft(), r.bottomRight());
}

void TRecordingCanvas::drawText(const QRectF &rect, Qt::Alignment alignment, const QString &text, const QFont &font,
                                const QColor &color)
{
    TCanvasCall c;
    c.kind = TCanvasCall::Text;
    c.page = m_page;
    c.rect = rect;
    c.text = text;
    c.alignment = alignment;
    c.color = color;
    // Only the size and boldness of the font are kept for comparisons, not its family.
    c.pointSize = font.pointSizeF();
    c.bold = font.bold();
    m_calls.append(c);
}

void TRecordingCanvas::fillRect(const QRectF &rect, const QColor &color)
{
    TCanvasCall c;
    c.kind = TCanvasCall::Rect;
    c.page = m_page;
    c.rect = rect;
    c.color = color;
    m_calls.append(c);
}

void TRecordingCanvas::drawLine(const QPointF &from, const QPointF &to, double width, const QColor &color)
{
    TCanvasCall c;
    c.kind = TCanvasCall::Line;
    c.page = m_page;
    c.rect = QRectF(from, to);
    c.color = color;
    // For a line, pointSize holds the pen width in points.
    c.pointSize = width;
    m_calls.append(c);
}

QList<TCanvasCall> TRecordingCanvas::texts(int page) const
{
    QList<TCanvasCall> out;
    for (const TCanvasCall &c : m_calls)
        if (c.kind == TCanvasCall::Text && (page == 0 || c.page == page))
            out.append(c);
    return out;
}

TCanvasCall TRecordingCanvas::findText(const QString &text) const
{
    for (const TCanvasCall &c : m_calls)
        if (c.kind == TCanvasCall::Text && c.text == text)
            return c;
    // A default call (kind Text, page 0, empty text) tells the caller that nothing matched.
    return TCanvasCall();
}
