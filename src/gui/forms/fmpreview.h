#pragma once
// The preview window of a table listing (T_fmPreviewDB): one page at a time as the printer
// will print it, with a tool bar and the window's pop-up menu to page through (Ctrl+PgUp,
// PgUp, PgDn, Ctrl+PgDn), to zoom (100%, the page's width, the whole page, or a zoom box),
// to set up the printer's page, to print through the system's printers and to save the
// listing as PDF. The status bar shows the hint of the control under the mouse and
// "Página %d de %d". Opened by TDataSetReport::Preview, and by the printed reports
// through a TPreviewDocument.
#include "gui/forms/listatabela.h"

#include <QDialog>
#include <QImage>
#include <QPageLayout>
#include <memory>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QPrinter;
class QScrollArea;
class QSpinBox;
class QToolBar;

// Pages that are not a table listing (the banded reports): the window asks for the page
// count and for one page at a time, drawn on its bitmap, and hands printing and PDF over.
class TPreviewDocument {
public:
    virtual ~TPreviewDocument() = default;
    virtual int pageCount() = 0;
    // The printable area of a page in points.
    virtual QSizeF pagePoints() const = 0;
    // Draws page n (1-based) on the painter, whose device is the page's bitmap.
    virtual void drawPage(int n, QPainter &painter) = 0;
    // The page set-up of the window changed.
    virtual void setPageLayout(const QPageLayout &layout) = 0;
    virtual void print(QWidget *parent) = 0;
    virtual void saveAsPdf(const QString &path) = 0;
    // "Exportar...": the same rows as a spreadsheet or a file (when the document can).
    virtual bool canExport() const { return false; }
    virtual void exportDialog(QWidget *parent) { Q_UNUSED(parent); }
};

class T_fmPreviewDB : public QDialog {
    Q_OBJECT
public:
    T_fmPreviewDB(std::shared_ptr<TListSource> source, const QString &title, const QPageLayout &page,
                  QWidget *parent = nullptr);
    T_fmPreviewDB(std::shared_ptr<TPreviewDocument> document, const QString &title, const QPageLayout &page,
                  QWidget *parent = nullptr);
    ~T_fmPreviewDB() override;

    // The listing shown (nullptr for a document).
    TListTabela *ListTabela() const { return m_listTabela.get(); }
    TPreviewDocument *document() const { return m_document.get(); }
    int pageCount() const;
    const QImage &Bitmap() const { return m_bitmap; }
    QPrinter &printer() { return *m_printer; }

    int PageNumber() const { return m_pageNumber; }
    // Shows page n (limited to 1..the page count) and redraws.
    void SetPageNumber(int n);
    double Escala() const { return m_escala; }
    // A new zoom factor lays the page out again.
    void SetEscala(double zoom);
    // The zooms of the tool bar.
    void zoom100();
    void zoomPageWidth();
    void zoomWholePage();

    // The texts of the status bar panels.
    QString hintText() const;
    QString pageText() const;

    // Tests: what "Salvar em PDF..." asks (nullptr: the file dialog) and what "Imprimir" does
    // (nullptr: a new report on the same rows, with the print dialog).
    std::function<QString()> askPdfPath;
    std::function<void()> printOverride;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void done(int result) override;

private:
    void build(const QPageLayout &page);
    QAction *addCommand(const QString &name, const QString &text, const QKeySequence &key, const QString &toolTip,
                        const QString &statusTip, void (T_fmPreviewDB::*slot)());
    void sizeBitmap();
    void layOut();
    void render();
    void configurar();
    void imprimir();
    void salvarPdf();
    void exportar();
    void enviarEmail();   // "Enviar por e-Mail...": the report as PDF in the report e-mail dialog
    void primeira();
    void voltar();
    void avancar();
    void ultima();
    void syncZoomButtons();

    std::shared_ptr<TListSource> m_source;
    std::shared_ptr<TPreviewDocument> m_document;
    int m_documentPages = -1;
    QString m_title;
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<TListTabela> m_listTabela;
    QImage m_bitmap;
    double m_escala = 1;
    int m_pageNumber = 1;
    bool m_shown = false;

    QToolBar *m_toolBar = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_paintBox = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_pages = nullptr;
    QSpinBox *m_zoomBox = nullptr;
    QMenu *m_popup = nullptr;
    QActionGroup *m_zoomGroup = nullptr;
    QAction *m_bu100 = nullptr;
    QAction *m_buLargura = nullptr;
    QAction *m_buInteira = nullptr;
    QString m_zoomMode = QStringLiteral("100");
};
