#pragma once
// What the band engine draws on. Everything is in points (1/72 inch) from the top-left
// corner of the page's printable area, so a page laid out once draws the same on the
// preview's bitmap, on a printer and in a PDF file, and tests compare positions of text
// instead of pixels:
//
//   TPainterCanvas    draws on a QPainter (a QPrinter, a QPdfWriter, a bitmap), scaled
//                     from points to the device's pixels; a new page on a paged device
//                     starts with newPage().
//   TRecordingCanvas  keeps every call (text, rectangle, line) with its page, for tests
//                     and for checks of a rendered report.
#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;
class QPagedPaintDevice;

class TReportCanvas {
public:
    virtual ~TReportCanvas() = default;
    // The resolution of the device in dots per inch.
    virtual double dpi() const = 0;
    // A page begins (1 for the first); the canvas starts a new sheet for the pages after it.
    virtual void beginPage(int page) = 0;
    // `font` carries its size in points.
    virtual void drawText(const QRectF &rect, Qt::Alignment alignment, const QString &text, const QFont &font,
                          const QColor &color) = 0;
    virtual void fillRect(const QRectF &rect, const QColor &color) = 0;
    virtual void drawLine(const QPointF &from, const QPointF &to, double width, const QColor &color) = 0;
};

class TPainterCanvas : public TReportCanvas {
public:
    // `device`: the paged device behind the painter (nullptr for a single page such as a
    // bitmap). `offset`: where the printable area starts on the painter, in points.
    TPainterCanvas(QPainter *painter, QPagedPaintDevice *device, QPointF offset = QPointF());
    double dpi() const override { return m_dpi; }
    void beginPage(int page) override;
    void drawText(const QRectF &rect, Qt::Alignment alignment, const QString &text, const QFont &font,
                  const QColor &color) override;
    void fillRect(const QRectF &rect, const QColor &color) override;
    void drawLine(const QPointF &from, const QPointF &to, double width, const QColor &color) override;

private:
    QRectF toDevice(const QRectF &r) const;
    QPainter *m_painter;
    QPagedPaintDevice *m_device;
    QPointF m_offset;
    double m_dpi = 72;
    double m_scale = 1;
};

// Draws nothing: laying pages out only (counting them).
class TNullCanvas : public TReportCanvas {
public:
    explicit TNullCanvas(double dpi = 96) : m_dpi(dpi) {}
    double dpi() const override { return m_dpi; }
    void beginPage(int) override {}
    void drawText(const QRectF &, Qt::Alignment, const QString &, const QFont &, const QColor &) override {}
    void fillRect(const QRectF &, const QColor &) override {}
    void drawLine(const QPointF &, const QPointF &, double, const QColor &) override {}

private:
    double m_dpi;
};

struct TCanvasCall {
    enum Kind { Text, Rect, Line };
    Kind kind = Text;
    int page = 0;
    QRectF rect;             // text and rectangles; a line from topLeft to bottomRight
    QString text;
    Qt::Alignment alignment;
    QColor color;
    double pointSize = 0;
    bool bold = false;
};

class TRecordingCanvas : public TReportCanvas {
public:
    explicit TRecordingCanvas(double dpi = 300) : m_dpi(dpi) {}
    double dpi() const override { return m_dpi; }
    void beginPage(int page) override { m_page = page; ++m_pages; }
    void drawText(const QRectF &rect, Qt::Alignment alignment, const QString &text, const QFont &font,
                  const QColor &color) override;
    void fillRect(const QRectF &rect, const QColor &color) override;
    void drawLine(const QPointF &from, const QPointF &to, double width, const QColor &color) override;

    const QList<TCanvasCall> &calls() const { return m_calls; }
    int pages() const { return m_pages; }
    // The texts written on a page (0: every page), in drawing order.
    QList<TCanvasCall> texts(int page = 0) const;
    // The first text call equal to `text` (kind Text, page 0 when there is none).
    TCanvasCall findText(const QString &text) const;

private:
    double m_dpi;
    int m_page = 0;
    int m_pages = 0;
    QList<TCanvasCall> m_calls;
};
