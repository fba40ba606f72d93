#pragma once
// The preview window of a table listing (T_fmPreviewDB): one page at a time as the printer
// will print it, with a tool bar and the window's pop-up menu to page through (Ctrl+PgUp,
// PgUp, PgDn, Ctrl+PgDn), to zoom (100%, the page's width, the whole page, or a zoom box),
// to set up the printer's page, to print through the system's printers and to save the
// listing as PDF. The status bar shows the hint of the control under the mouse and
// "Página %d de %d". Opened by TDataSetReport::Preview.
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

class T_fmPreviewDB : public QDialog {
    Q_OBJECT
public:
    T_fmPreviewDB(std::shared_ptr<TListSource> source, const QString &title, const QPageLayout &page,
                  QWidget *parent = nullptr);
    ~T_fmPreviewDB() override;

    TListTabela *ListTabela() const { return m_listTabela.get(); }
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
    QAction *addCommand(const QString &name, const QString &text, const QKeySequence &key, const QString &toolTip,
                        const QString &statusTip, void (T_fmPreviewDB::*slot)());
    void sizeBitmap();
    void layOut();
    void render();
    void configurar();
    void imprimir();
    void salvarPdf();
    void enviarEmail();   // "Enviar por e-Mail...": the listing as PDF in the report e-mail dialog
    void primeira();
    void voltar();
    void avancar();
    void ultima();
    void syncZoomButtons();

    std::shared_ptr<TListSource> m_source;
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
