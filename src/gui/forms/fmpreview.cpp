/*
 * Shows a print preview, one page at a time, for either a record-set listing (TListTabela) or a
 * prepared document (TPreviewDocument); the constructor chosen decides which one. The current page
 * is drawn into an image sized at 100%, and the paint box stretches that image to the zoom held in
 * m_escala. Every command is one QAction, shared by the toolbar, the context menu and the window's
 * shortcuts. The zoom actions, the zoom box and m_zoomMode are kept consistent through SetEscala.
 * Printing, PDF saving and e-mail build their output from the same page layout as the preview
 * printer.
 */
#include "gui/forms/fmpreview.h"

#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/formbehaviour.h"
#include "gui/mail/qrprevemail.h"
#include "gui/shell/errorhandler.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The page at the window's zoom: the bitmap as it is at 100%, stretched otherwise.
class TPaintBox : public QWidget {
public:
    TPaintBox(const QImage *bitmap, QWidget *parent) : QWidget(parent), m_bitmap(bitmap)
    {
        setObjectName(QStringLiteral("pbPagina"));
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // At exactly 100% the image is drawn pixel for pixel. Any other size is scaled smoothly to
        // fill the widget.
        if (m_bitmap->size() == size()) {
            p.drawImage(0, 0, *m_bitmap);
        } else {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(rect(), *m_bitmap);
        }
    }

private:
    // Points at the dialog's own m_bitmap, so a bitmap replaced by sizeBitmap is seen at the next
    // paint.
    const QImage *m_bitmap;
};

} // namespace

T_fmPreviewDB::T_fmPreviewDB(std::shared_ptr<TListSource> source, const QString &title, const QPageLayout &page,
                             QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                          | Qt::WindowCloseButtonHint),
      m_source(std::move(source)), m_title(title), m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    m_printer->setPageLayout(page);
    // Only the listing path has m_listTabela. It lays out pages against the preview printer, so
    // page setup changes reach it.
    m_listTabela = std::make_unique<TListTabela>(m_source, title, nullptr, m_printer.get());
    build(page);
}

T_fmPreviewDB::T_fmPreviewDB(std::shared_ptr<TPreviewDocument> document, const QString &title, const QPageLayout &page,
                             QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                          | Qt::WindowCloseButtonHint),
      m_document(std::move(document)), m_title(title), m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    m_printer->setPageLayout(page);
    // The document path leaves m_listTabela empty; every method checks m_document first.
    build(page);
}

void T_fmPreviewDB::build(const QPageLayout &)
{
    setObjectName(QStringLiteral("fmPreviewDB"));
    setWindowTitle(QStringLiteral("Visualização da impressão - ") + m_title);
    TFormBehaviour::install(this)->setLoadPosition(false);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("tbPreview"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolBar->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_toolBar);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("sbPagina"));
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->setWidgetResizable(false);
    m_scroll->setBackgroundRole(QPalette::Dark);
    // The paint box gets the bitmap's address, not a copy. Its fixed size is set in layOut, since
    // the scroll area does not resize it.
    m_paintBox = new TPaintBox(&m_bitmap, m_scroll);
    m_scroll->setWidget(m_paintBox);
    column->addWidget(m_scroll, 1);

    auto *status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("sbStatus"));
    status->setSizeGripEnabled(false);
    m_hint = new QLabel(status);
    m_hint->setObjectName(QStringLiteral("spDica"));
    m_pages = new QLabel(status);
    m_pages->setObjectName(QStringLiteral("spPaginas"));
    m_pages->setMinimumWidth(150);
    status->addWidget(m_hint, 1);
    status->addPermanentWidget(m_pages);
    column->addWidget(status);

    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("pmPreview"));
    const QStyle *st = style();
    auto withIcon = [&](QAction *a, QStyle::StandardPixmap icon) {
        a->setIcon(st->standardIcon(icon));
        return a;
    };

    QAction *a;
    a = withIcon(addCommand(QStringLiteral("buInicio"), QStringLiteral("P&rimeira página"), QKeySequence(Qt::CTRL | Qt::Key_PageUp),
                            QStringLiteral("Primeira página"), QStringLiteral("Vai para a primeira página."), &T_fmPreviewDB::primeira),
                 QStyle::SP_MediaSkipBackward);
    a->setIconText(QStringLiteral("Primeira"));
    a = withIcon(addCommand(QStringLiteral("buVoltar"), QStringLiteral("&Voltar"), QKeySequence(Qt::Key_PageUp),
                            QStringLiteral("Voltar"), QStringLiteral("Volta uma página."), &T_fmPreviewDB::voltar),
                 QStyle::SP_MediaSeekBackward);
    a->setIconText(QStringLiteral("Voltar"));
    a = withIcon(addCommand(QStringLiteral("buAvancar"), QStringLiteral("&Avançar"), QKeySequence(Qt::Key_PageDown),
                            QStringLiteral("Avançar"), QStringLiteral("Avança uma página."), &T_fmPreviewDB::avancar),
                 QStyle::SP_MediaSeekForward);
    a->setIconText(QStringLiteral("Avançar"));
    a = withIcon(addCommand(QStringLiteral("buFim"), QStringLiteral("Ú&ltima página"), QKeySequence(Qt::CTRL | Qt::Key_PageDown),
                            QStringLiteral("Última página"), QStringLiteral("Vai para a última página."), &T_fmPreviewDB::ultima),
                 QStyle::SP_MediaSkipForward);
    a->setIconText(QStringLiteral("Última"));
    m_toolBar->addSeparator();
    m_popup->addSeparator();
    a = withIcon(addCommand(QStringLiteral("buConfigurar"), QStringLiteral("Confi&gurar a impressão"), QKeySequence(Qt::CTRL | Qt::Key_G),
                            QStringLiteral("Configurar impressão"), QStringLiteral("Configura os atributos de impressão."),
                            &T_fmPreviewDB::configurar),
                 QStyle::SP_FileDialogDetailedView);
    a->setIconText(QStringLiteral("Configurar"));
    a = withIcon(addCommand(QStringLiteral("buImprimir"), QStringLiteral("Imprimir"), QKeySequence(Qt::CTRL | Qt::Key_P),
                            QStringLiteral("Imprimir"), QStringLiteral("Chama a caixa de diálogo de impressão."),
                            &T_fmPreviewDB::imprimir),
                 QStyle::SP_DialogOkButton);
    a->setIconText(QStringLiteral("Imprimir"));
    a = withIcon(addCommand(QStringLiteral("buSalvarPdf"), QStringLiteral("&Salvar em PDF..."), QKeySequence(Qt::CTRL | Qt::Key_S),
                            QStringLiteral("Salvar em PDF"),
                            m_document ? QStringLiteral("Grava o relatório num arquivo PDF.") : QStringLiteral("Grava a listagem num arquivo PDF."),
                            &T_fmPreviewDB::salvarPdf),
                 QStyle::SP_DialogSaveButton);
    a->setIconText(QStringLiteral("Salvar em PDF..."));
    // Export is offered only for a document that says it can export. For a listing, exportar() has
    // nothing to do.
    if (m_document && m_document->canExport()) {
        a = withIcon(addCommand(QStringLiteral("buExportar"), QStringLiteral("&Exportar..."), QKeySequence(Qt::CTRL | Qt::Key_E),
                                QStringLiteral("Exportar"), QStringLiteral("Grava os dados do relatório numa planilha ou num arquivo."),
                                &T_fmPreviewDB::exportar),
                     QStyle::SP_DriveFDIcon);
        a->setIconText(QStringLiteral("Exportar..."));
    }
    a = withIcon(addCommand(QStringLiteral("buEnviarEmail"), QStringLiteral("Enviar por e-&Mail..."), QKeySequence(Qt::CTRL | Qt::Key_M),
                            QStringLiteral("Enviar por e-Mail"), QStringLiteral("Envia o relatório em PDF por e-mail."),
                            &T_fmPreviewDB::enviarEmail),
                 QStyle::SP_ArrowForward);
    a->setIconText(QStringLiteral("Enviar por e-Mail..."));
    m_toolBar->addSeparator();
    m_popup->addSeparator();

    m_zoomGroup = new QActionGroup(this);
    // ExclusiveOptional lets all three zoom actions be unchecked, which is the state after the
    // user types a zoom into the box.
    m_zoomGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    m_bu100 = addCommand(QStringLiteral("bu100"), QStringLiteral("Zoom &100%"), QKeySequence(Qt::CTRL | Qt::Key_1),
                         QStringLiteral("Zoom 100%"), QStringLiteral("Exibe a página no seu tamanho real."), &T_fmPreviewDB::zoom100);
    m_bu100->setIconText(QStringLiteral("100%"));
    m_buLargura = addCommand(QStringLiteral("buLarguraDaPagina"), QStringLiteral("&Largura da página"), QKeySequence(Qt::CTRL | Qt::Key_L),
                             QStringLiteral("Largura da página"), QStringLiteral("Exibe a largura da página."),
                             &T_fmPreviewDB::zoomPageWidth);
    m_buLargura->setIconText(QStringLiteral("Largura da página"));
    m_buInteira = addCommand(QStringLiteral("buPaginaInteira"), QStringLiteral("Página &inteira"), QKeySequence(Qt::CTRL | Qt::Key_I),
                             QStringLiteral("Página inteira"), QStringLiteral("Exibe toda a página."), &T_fmPreviewDB::zoomWholePage);
    m_buInteira->setIconText(QStringLiteral("Página inteira"));
    for (QAction *z : {m_bu100, m_buLargura, m_buInteira}) {
        z->setCheckable(true);
        m_zoomGroup->addAction(z);
    }
    m_bu100->setChecked(true);

    m_zoomBox = new QSpinBox(this);
    m_zoomBox->setObjectName(QStringLiteral("edZoom"));
    m_zoomBox->setRange(10, 400);
    m_zoomBox->setSingleStep(10);
    m_zoomBox->setSuffix(QStringLiteral("%"));
    m_zoomBox->setValue(100);
    m_zoomBox->setToolTip(QStringLiteral("Caixa de zoom"));
    m_zoomBox->setStatusTip(QStringLiteral("Vai para a caixa de zoom."));
    // With keyboard tracking off, a typed value is applied only when editing ends, not on every
    // keystroke.
    m_zoomBox->setKeyboardTracking(false);
    SetTypingRuleExempt(m_zoomBox);
    m_toolBar->addWidget(m_zoomBox);
    connect(m_zoomBox, &QSpinBox::valueChanged, this, [this](int v) {
        // Ignores values that only echo the current scale. A typed value clears the fit mode, so
        // later resizes no longer refit.
        if (std::lround(m_escala * 100) == v)
            return;
        m_zoomMode.clear();
        syncZoomButtons();
        SetEscala(v / 100.0);
    });
    auto *zoomBoxEntry = new QAction(QStringLiteral("&Caixa de zoom"), this);
    zoomBoxEntry->setObjectName(QStringLiteral("meCaixaDeZoom"));
    zoomBoxEntry->setStatusTip(QStringLiteral("Vai para a caixa de zoom."));
    connect(zoomBoxEntry, &QAction::triggered, this, [this] {
        m_zoomBox->setFocus();
        m_zoomBox->selectAll();
    });
    m_popup->addAction(zoomBoxEntry);

    m_toolBar->addSeparator();
    m_popup->addSeparator();
    // No slot is passed, so no exception wrapper is made; the action closes the dialog through
    // accept().
    a = addCommand(QStringLiteral("buFechar"), QStringLiteral("Fecha&r"), QKeySequence(Qt::ALT | Qt::Key_F4),
                   QStringLiteral("Fechar"), QStringLiteral("Fecha a janela de visualização."), nullptr);
    a->setIconText(QStringLiteral("&Fechar"));
    a->setIcon(st->standardIcon(QStyle::SP_DialogCloseButton));
    connect(a, &QAction::triggered, this, &QDialog::accept);

    setWindowState(Qt::WindowMaximized);
    resize(1000, 720);
    // The bitmap gets its size now, but it is laid out and drawn only at the first show.
    sizeBitmap();
}

T_fmPreviewDB::~T_fmPreviewDB() = default;

QAction *T_fmPreviewDB::addCommand(const QString &name, const QString &text, const QKeySequence &key,
                                   const QString &toolTip, const QString &statusTip, void (T_fmPreviewDB::*slot)())
{
    auto *a = new QAction(text, this);
    a->setObjectName(name);
    a->setShortcut(key);
    // The shortcut works anywhere in the window, including while focus is in the zoom box.
    a->setShortcutContext(Qt::WindowShortcut);
    a->setToolTip(toolTip);
    a->setStatusTip(statusTip);
    if (slot)
        connect(a, &QAction::triggered, this, [this, slot] {
            // EAbortSilently ends a command without a message. EBrenvo is reported through
            // TratarExcecao, and other exceptions are not caught here.
            try {
                (this->*slot)();
            } catch (const EAbortSilently &) {
            } catch (const EBrenvo &e) {
                TratarExcecao(e.message());
            }
        });
    // The action is added to the dialog itself as well as to the bars, so its shortcut works on
    // the window.
    addAction(a);
    m_toolBar->addAction(a);
    m_popup->addAction(a);
    if (QWidget *button = m_toolBar->widgetForAction(a))
        button->setObjectName(name);
    return a;
}

// The bitmap holds one page at 100%: NumCol x NumLin cells of the listing font on the
// screen.
void T_fmPreviewDB::sizeBitmap()
{
    if (m_document) {
        // A document's page at the screen's usual 96 dots per inch.
        const QSizeF pt = m_document->pagePoints();
        // Points converted to pixels at 96 per inch. An A4 page of 595 x 842 points gives 793 x
        // 1123 pixels, and a zero size is raised to 1.
        m_bitmap = QImage(QSize(qMax(1, qRound(pt.width() * 96 / 72)), qMax(1, qRound(pt.height() * 96 / 72))),
                          QImage::Format_RGB32);
        // 96 dots per inch is about 3780 dots per meter, so painting on the image uses the
        // screen's scale.
        m_bitmap.setDotsPerMeterX(qRound(96 / 0.0254));
        m_bitmap.setDotsPerMeterY(qRound(96 / 0.0254));
        m_bitmap.fill(Qt::white);
        return;
    }
    QImage probe(1, 1, QImage::Format_RGB32);
    {
        // A painter on a one-pixel image gives the listing a screen canvas to measure its cell
        // size (pxCol, pxLin).
        QPainter p(&probe);
        m_listTabela->Listagem().setCanvas(&p);
    }
    TListagem &l = m_listTabela->Listagem();
    // The page size is its cells times the cell size. For example, 80 columns of 8 px and 60 lines
    // of 16 px give 640 x 960.
    const QSize size(qMax(1, l.NumCol() * l.pxCol), qMax(1, l.NumLin() * l.pxLin));
    l.setCanvas(nullptr);
    m_bitmap = QImage(size, QImage::Format_RGB32);
    m_bitmap.fill(Qt::white);
}

void T_fmPreviewDB::layOut()
{
    // For example, a 793 px wide page at zoom 1.5 gives a paint box 1190 px wide.
    m_paintBox->setFixedSize(std::lround(m_bitmap.width() * m_escala), std::lround(m_bitmap.height() * m_escala));
    m_scroll->horizontalScrollBar()->setValue(0);
    m_scroll->verticalScrollBar()->setValue(0);
    // Clamps the page, since a new page layout can leave fewer pages than the page being shown.
    m_pageNumber = qBound(1, m_pageNumber, pageCount());
    render();
}

void T_fmPreviewDB::render()
{
    // Clearing first keeps a short last page from showing what was left on the previous page.
    m_bitmap.fill(Qt::white);
    {
        QPainter p(&m_bitmap);
        if (m_document) {
            // The page is drawn in bitmap pixels. The listing gets the painter as its canvas only
            // while it draws this page.
            m_document->drawPage(m_pageNumber, p);
        } else {
            TListagem &l = m_listTabela->Listagem();
            l.setCanvas(&p);
            m_listTabela->DesenheUmaPagina(m_pageNumber);
            l.setCanvas(nullptr);
        }
        p.setPen(QPen(palette().color(QPalette::WindowText), 2));
        p.setBrush(Qt::NoBrush);
        // A 2 px frame in the window's text colour marks the page edge, inset 1 px so the whole
        // stroke falls inside the image.
        p.drawRect(QRect(QPoint(1, 1), m_bitmap.size() - QSize(2, 2)));
    }
    m_pages->setText(pageText());
    m_paintBox->update();
}

int T_fmPreviewDB::pageCount() const
{
    if (m_document) {
        // Counted once: a document lays every page out to know how many there are.
        if (m_documentPages < 0)
            const_cast<T_fmPreviewDB *>(this)->m_documentPages = qMax(1, m_document->pageCount());
        return m_documentPages;
    }
    // The listing's count is asked for each time, not cached.
    return m_listTabela->NumeroDePaginas();
}

void T_fmPreviewDB::SetPageNumber(int n)
{
    // Any requested page is clamped, so 0 gives page 1 and a value past the end gives the last
    // page.
    m_pageNumber = qBound(1, n, pageCount());
    render();
}

void T_fmPreviewDB::SetEscala(double zoom)
{
    // Limits the zoom to 5%–800%, and a scale equal to the current one does no relayout.
    zoom = qBound(0.05, zoom, 8.0);
    if (qFuzzyCompare(zoom, m_escala))
        return;
    m_escala = zoom;
    // Blocking the box's signals keeps its valueChanged handler from clearing the fit mode.
    // setValue clamps to the box's 10–400 range, so a fitted 0.07 shows as 10%.
    const QSignalBlocker block(m_zoomBox);
    m_zoomBox->setValue(int(std::lround(zoom * 100)));
    layOut();
}

void T_fmPreviewDB::syncZoomButtons()
{
    m_bu100->setChecked(m_zoomMode == QLatin1String("100"));
    m_buLargura->setChecked(m_zoomMode == QLatin1String("largura"));
    m_buInteira->setChecked(m_zoomMode == QLatin1String("inteira"));
}

void T_fmPreviewDB::zoom100()
{
    m_zoomMode = QStringLiteral("100");
    syncZoomButtons();
    SetEscala(1);
}

void T_fmPreviewDB::zoomPageWidth()
{
    m_zoomMode = QStringLiteral("largura");
    syncZoomButtons();
    // The fit keeps a 10 px margin. A viewport 1010 px wide on a 793 px page gives 1000 / 793,
    // about 1.26.
    const int w = m_scroll->viewport()->width() - 10;
    SetEscala(double(qMax(10, w)) / m_bitmap.width());
}

void T_fmPreviewDB::zoomWholePage()
{
    m_zoomMode = QStringLiteral("inteira");
    syncZoomButtons();
    // The whole page in the visible area: its height decides for a page taller than wide;
    // otherwise whichever of width and height is the tighter.
    const double byHeight = double(qMax(10, m_scroll->viewport()->height() - 10)) / m_bitmap.height();
    const double byWidth = double(qMax(10, m_scroll->viewport()->width() - 10)) / m_bitmap.width();
    // For example, a 1010 x 610 viewport on a 793 x 1123 page uses the height: 600 / 1123, about
    // 0.53.
    SetEscala(m_bitmap.height() > m_bitmap.width() ? byHeight : qMin(byHeight, byWidth));
}

QString T_fmPreviewDB::hintText() const { return m_hint->text(); }

QString T_fmPreviewDB::pageText() const
{
    return QStringLiteral("Página %1 de %2").arg(m_pageNumber).arg(pageCount());
}

void T_fmPreviewDB::primeira()
{
    // Each step re-renders only when the page would actually change.
    if (m_pageNumber != 1)
        SetPageNumber(1);
}

void T_fmPreviewDB::voltar()
{
    if (m_pageNumber > 1)
        SetPageNumber(m_pageNumber - 1);
}

void T_fmPreviewDB::avancar()
{
    if (m_pageNumber < pageCount())
        SetPageNumber(m_pageNumber + 1);
}

void T_fmPreviewDB::ultima()
{
    const int last = pageCount();
    if (m_pageNumber != last)
        SetPageNumber(last);
}

void T_fmPreviewDB::configurar()
{
    // The printable area, in printer pixels, before the dialog. It is compared afterwards to see
    // whether the listing must be paginated again.
    const QRect before = m_printer->pageLayout().paintRectPixels(m_printer->resolution());
    QPageSetupDialog dialog(m_printer.get(), this);
    dialog.setWindowTitle(QStringLiteral("Configurar a impressão"));
    // A cancelled dialog changes nothing.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QRect after = m_printer->pageLayout().paintRectPixels(m_printer->resolution());
    if (m_document) {
        // A document always takes the new layout, is counted again and gets a new bitmap, since
        // its page size may have changed.
        m_document->setPageLayout(m_printer->pageLayout());
        m_documentPages = -1;
        sizeBitmap();
        layOut();
        return;
    }
    // The listing is rebuilt only when the printable size changed, for example through margins,
    // paper or orientation.
    if (after.size() != before.size()) {
        m_listTabela->pageChanged();
        sizeBitmap();
        layOut();
    }
}

void T_fmPreviewDB::imprimir()
{
    // printOverride, when set, replaces all printing.
    if (printOverride) {
        printOverride();
        return;
    }
    if (m_document) {
        m_document->print(this);
        return;
    }
    // The listing is printed through a new report over the same source and title, using the
    // preview printer's page layout.
    TDataSetReport report(m_source, m_title);
    report.printer().setPageLayout(m_printer->pageLayout());
    report.Print(this);
}

void T_fmPreviewDB::salvarPdf()
{
    QString path;
    if (askPdfPath) {
        // askPdfPath, when set, replaces the save dialog.
        path = askPdfPath();
    } else {
        QString name = m_title;
        // Characters not allowed in file names and control characters become '_'. For example,
        // "Vendas 01/02" suggests "Vendas 01_02.pdf" in the home folder.
        name.replace(QRegularExpression(QStringLiteral(R"([\\/:*?"<>|\x00-\x1f])")), QStringLiteral("_"));
        path = QFileDialog::getSaveFileName(this, QStringLiteral("Salvar em PDF"), QDir::home().filePath(name + QStringLiteral(".pdf")),
                                            QStringLiteral("Arquivos PDF (*.pdf)"));
    }
    // An empty path means the user cancelled.
    if (path.isEmpty())
        return;
    // Adds the extension unless the name already ends in .pdf in any letter case.
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");
    if (m_document) {
        m_document->saveAsPdf(path);
        m_hint->setText(QStringLiteral("Relatório gravado em ") + QDir::toNativeSeparators(path));
        return;
    }
    TDataSetReport report(m_source, m_title);
    report.printer().setPageLayout(m_printer->pageLayout());
    report.SaveAsPdf(path);
    m_hint->setText(QStringLiteral("Listagem gravada em ") + QDir::toNativeSeparators(path));
}

void T_fmPreviewDB::exportar()
{
    if (m_document)
        m_document->exportDialog(this);
}

void T_fmPreviewDB::enviarEmail()
{
    // The report (or the listing) as a new temporary PDF; the dialog copies it into the
    // queue's folder.
    QString path;
    try {
        // NewReportPdfPath is called inside the try, so if it throws, path stays empty and nothing
        // is removed.
        path = NewReportPdfPath();
        if (m_document) {
            m_document->saveAsPdf(path);
        } else {
            TDataSetReport report(m_source, m_title);
            report.printer().setPageLayout(m_printer->pageLayout());
            report.SaveAsPdf(path);
        }
        // The subject stays empty when there is no title.
        EnviaRelatorioPorEmail(QString(), m_title.isEmpty() ? QString() : QStringLiteral("Relatório: ") + m_title, path, this);
    } catch (const EBrenvo &e) {
        Interaction::current().message(e.message(), Interaction::Icon::Error);
    }
    // The temporary PDF is deleted whether sending succeeded or failed with EBrenvo.
    if (!path.isEmpty())
        QFile::remove(path);
}

bool T_fmPreviewDB::event(QEvent *event)
{
    // The hint of the control under the mouse goes to the first panel.
    if (event->type() == QEvent::StatusTip) {
        // Status tips go to the hint panel instead of the status bar's temporary message, so the
        // page panel stays visible.
        m_hint->setText(static_cast<QStatusTipEvent *>(event)->tip());
        return true;
    }
    // On activation, focus is cleared from any child except the zoom box, so keys such as the
    // arrows reach this dialog's keyPressEvent.
    if (event->type() == QEvent::WindowActivate && focusWidget() && focusWidget() != m_zoomBox)
        focusWidget()->clearFocus();
    return QDialog::event(event);
}

void T_fmPreviewDB::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *bar = nullptr;
    int sign = 1;
    switch (event->key()) {
    case Qt::Key_Left: bar = m_scroll->horizontalScrollBar(); sign = -1; break;
    case Qt::Key_Right: bar = m_scroll->horizontalScrollBar(); break;
    case Qt::Key_Up: bar = m_scroll->verticalScrollBar(); sign = -1; break;
    case Qt::Key_Down: bar = m_scroll->verticalScrollBar(); break;
    default: break;
    }
    if (bar && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // Each arrow scrolls two single steps. With Ctrl or Alt held, the key goes to the base
        // class instead.
        bar->setValue(bar->value() + sign * 2 * bar->singleStep());
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void T_fmPreviewDB::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The first show is the first time the viewport has its real size. Scale and page are set here
    // directly and the page is drawn for the first time.
    if (!m_shown) {
        m_shown = true;
        m_escala = 1;
        m_pageNumber = 1;
        layOut();
    }
}

void T_fmPreviewDB::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // A fitted zoom follows the window.
    if (!m_shown)
        return;
    // Only the two fit modes refit. A 100% or typed zoom keeps its scale when the window is
    // resized.
    if (m_zoomMode == QLatin1String("largura"))
        zoomPageWidth();
    else if (m_zoomMode == QLatin1String("inteira"))
        zoomWholePage();
}

void T_fmPreviewDB::contextMenuEvent(QContextMenuEvent *event)
{
    // The popup holds the same actions as the toolbar.
    m_popup->exec(event->globalPos());
}

void T_fmPreviewDB::done(int result)
{
    QDialog::done(result);
    // After closing, the main window, when there is one and it is visible, is brought back to the
    // front and activated.
    if (QWidget *main = JanelaPrincipal(); main && main->isVisible()) {
        main->raise();
        main->activateWindow();
    }
}
