/*
 * Prints a data set as a fixed-pitch text listing in character cells, to a printer, a PDF or a
 * preview. TListagem turns cell coordinates into pixels using the font's line height and the width
 * of "X", keeps the current font and colours, and reports each text or rule to onTrace whether or
 * not it has a canvas. TListTabela fits the visible fields of a TListSource into one-line bands no
 * wider than the page and works out how many records fit on a page. It then draws a page from its
 * bands, or prints a page range with a progress window. TDataSetReport owns a high-resolution
 * printer and runs the print dialog, the preview form and PDF output over one source.
 */
#include "gui/forms/listatabela.h"

#include "core/db/connection.h"
#include "core/util/errors.h"
#include "gui/forms/fmpreview.h"
#include "gui/shell/fmaguarde.h"
#include "gui/shell/fmpr.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

namespace {

// The colours of the listing: rules in the button face of the classic desktop, titles on
// silver.
const QColor kButtonFace(212, 208, 200);
const QColor kSilver(192, 192, 192);

// Indexed by QDate::dayOfWeek() % 7: Monday is 1 and Sunday, 7, wraps to 0, so the table starts on
// Sunday; kMonths is indexed by month() - 1.
const char *const kWeekDays[] = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"};
const char *const kMonths[] = {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"};

// "ddd, dd/mmm/yyyy hh:mm" with the Portuguese short names.
QString ListingDate(const QDateTime &dt)
{
    return QStringLiteral("%1, %2/%3/%4 %5")
        .arg(QString::fromUtf8(kWeekDays[dt.date().dayOfWeek() % 7]))
        .arg(dt.date().day(), 2, 10, QLatin1Char('0'))
        .arg(QString::fromUtf8(kMonths[dt.date().month() - 1]))
        .arg(dt.date().year())
        .arg(dt.time().toString(QStringLiteral("hh:mm")));
}

// The width of the looked-up text of a lookup field: the width of the shown field in the
// lookup table's catalogue (20 when it cannot be read).
int LookupWidth(const TListSource &source, const TFieldInfo &f)
{
    // Returns 0 for a field that is not a lookup, or when the source has no record set.
    if (!f.isLookup() || !source.recordSet())
        return 0;
    try {
        // The catalogue is read through the record set's own connection, and the result field is
        // matched against both the name and the SQL name, ignoring case.
        const TTableCatalog cat = ReadTableCatalog(source.recordSet()->connection(), f.lookupTable);
        for (const TFieldInfo &x : cat.fields)
            if (x.name.compare(f.lookupResultField, Qt::CaseInsensitive) == 0
                || x.sqlName.compare(f.lookupResultField, Qt::CaseInsensitive) == 0)
                return x.effectiveWidth();
    } catch (const EBrenvo &) {
    }
    // Reached both when no catalogue field matches and when reading the catalogue raised EBrenvo.
    return 20;
}

} // namespace

// The face must be fixed-pitch because every column position is the width of "X" times a column
// number. Style flags are cleared so a fallback system font brings no bold or italic of its own.
// The point size is clamped to at least 1.
QFont ListingFont(int pointSize)
{
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    f.setFixedPitch(true);
    // Without that face, the system's fixed-pitch font.
    if (!QFontInfo(f).fixedPitch())
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(qMax(1, pointSize));
    f.setBold(false);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    f.setKerning(false);
    return f;
}

// ---- TListagem --------------------------------------------------------------------------------

TListagem::TListagem(QPainter *canvas, const QPrinter *printer) : m_printer(printer)
{
    measurePage();
    setCanvas(canvas);
}

void TListagem::setCanvas(QPainter *canvas)
{
    Canvas = canvas;
    // Changing the canvas resets the colours and, through Escala(1), the font size and cell size,
    // so ImprimeTabela starts from plain text on every swap.
    m_fontColor = QGuiApplication::palette().color(QPalette::WindowText);
    m_brushColor = Qt::white;
    Escala(1);
}

void TListagem::measurePage()
{
    // Without a printer the page has 0 lines and 0 columns. Otherwise it is measured in device
    // pixels of the printable area at the base listing size: for example, 4800 px high with a 100
    // px line gives 48 lines.
    m_numLin = m_numCol = 0;
    if (!m_printer)
        return;
    // QFontMetrics takes a non-const paint device, so the const printer is cast for measuring
    // only.
    auto *device = const_cast<QPrinter *>(m_printer);
    const QRect page = m_printer->pageLayout().paintRectPixels(m_printer->resolution());
    const QFontMetrics fm(ListingFont(kListingFontSize), device);
    m_numLin = page.height() / qMax(1, fm.height());
    m_numCol = page.width() / qMax(1, fm.horizontalAdvance(QLatin1Char('X')));
}

void TListagem::applyFont()
{
    if (!Canvas)
        return;
    Canvas->setFont(m_font);
    Canvas->setBackground(m_brushColor);
    // A white brush means no background at all. Any other colour makes the text background opaque,
    // which draws the grey and silver title bars behind the text.
    Canvas->setBackgroundMode(m_brushColor == Qt::white ? Qt::TransparentMode : Qt::OpaqueMode);
}

void TListagem::trace(TListagemTrace t) const
{
    if (!onTrace)
        return;
    // The trace is filled in with the current font style and size so that a listener without a
    // canvas still learns how each text would look.
    t.bold = m_font.bold();
    t.italic = m_font.italic();
    t.pointSize = m_font.pointSize();
    onTrace(t);
}

void TListagem::FonteEstilo(bool bold, bool italic)
{
    m_font.setBold(bold);
    m_font.setItalic(italic);
    applyFont();
}

void TListagem::FonteCor(const QColor &color)
{
    // Only stored; it reaches the painter at the next PosLis through setPen.
    m_fontColor = color;
}

void TListagem::PincelCor(const QColor &color)
{
    m_brushColor = color;
    applyFont();
}

void TListagem::FonteTamanho(double vezes)
{
    // Scales the zoomed base size, not the current size: with TamanhoDaFonte 8, FonteTamanho(1.5)
    // gives 12 points. pxLin and pxCol stay on the base grid.
    m_font.setPointSize(qMax(1, int(TamanhoDaFonte * vezes)));
    applyFont();
}

void TListagem::Posicione(int lin, int col)
{
    // The pen goes to the top-left corner of the cell; PosLis adds the ascent to reach the
    // baseline.
    m_pen = QPoint(col * pxCol, lin * pxLin);
}

void TListagem::Quadro(int lnT, int clT, int lnB, int clB)
{
    if (Canvas)
        Canvas->fillRect(QRect(clT * pxCol, lnT * pxLin, clB * pxCol, lnB * pxLin), m_brushColor);
}

void TListagem::PosLis(int lin, int col, const QString &text)
{
    Posicione(lin, col);
    TListagemTrace t;
    t.lin = lin;
    t.col = col;
    t.text = text;
    trace(t);
    // The trace comes before this check, so a listener sees empty texts and canvas-less calls too.
    if (!Canvas || text.isEmpty())
        return;
    Canvas->setPen(m_fontColor);
    const QFontMetrics fm(m_font, Canvas->device());
    Canvas->drawText(m_pen + QPoint(0, fm.ascent()), text);
    // The pen advances past the text, although each PosLis call places it again through Posicione.
    m_pen.rx() += fm.horizontalAdvance(text);
}

void TListagem::PosRet(int lin, int col, const QString &text)
{
    // Afterwards the style goes back to not bold, white brush and black text, not to the values
    // before the call.
    FonteEstilo(true);
    FonteCor(Qt::white);
    PincelCor(kButtonFace);
    PosLis(lin, col, text);
    FonteEstilo(false);
    PincelCor(Qt::white);
    FonteCor(Qt::black);
}

void TListagem::PosLin(int lin, int col, int toCol)
{
    TListagemTrace t;
    t.kind = TListagemTrace::Rule;
    t.lin = lin;
    t.col = col;
    t.toCol = toCol;
    trace(t);
    if (!Canvas)
        return;
    // The rule runs through the middle of the line and is one fifth of the line height thick, at
    // least 1 px: a 50 px line gives y + 25 and a 10 px pen.
    const int y = lin * pxLin + pxLin / 2;
    Canvas->setPen(QPen(kButtonFace, qMax(1, pxLin / 5)));
    Canvas->drawLine(col * pxCol, y, toCol * pxCol, y);
}

void TListagem::Separator(int lin, int col, int toCol)
{
    TListagemTrace t;
    t.kind = TListagemTrace::Separator;
    t.lin = lin;
    t.col = col;
    t.toCol = toCol;
    trace(t);
    if (!Canvas)
        return;
    // The separator sits on the last pixel row of line `lin`, under the text drawn there.
    const int y = (lin + 1) * pxLin - 1;
    Canvas->setPen(QPen(kButtonFace, 1));
    Canvas->drawLine(col * pxCol, y, toCol * pxCol, y);
}

void TListagem::Escala(double zoom)
{
    // Resets the base size and recomputes the cell size from the canvas device, or else from the
    // printer. With neither, pxLin and pxCol keep their previous values.
    TamanhoDaFonte = qMax(1, int(kListingFontSize * zoom));
    m_font = ListingFont(TamanhoDaFonte);
    applyFont();
    if (Canvas && Canvas->device()) {
        const QFontMetrics fm(m_font, Canvas->device());
        pxLin = qMax(1, fm.height());
        pxCol = qMax(1, fm.horizontalAdvance(QLatin1Char('X')));
    } else if (m_printer) {
        const QFontMetrics fm(m_font, const_cast<QPrinter *>(m_printer));
        pxLin = qMax(1, fm.height());
        pxCol = qMax(1, fm.horizontalAdvance(QLatin1Char('X')));
    }
}

// ---- fitting ------------------------------------------------------------------------------------

QString FitText(const QString &text, int width, Qt::Alignment alignment)
{
    if (width <= 0)
        return QString();
    const int n = int(text.size());
    // Centring puts the odd blank on the right: "ab" in width 5 gives one blank, "ab", then two
    // blanks.
    if (alignment & Qt::AlignHCenter) {
        if (n >= width)
            return text.left(width);
        const int left = (width - n) / 2;
        return QString(left, QLatin1Char(' ')) + text + QString(width - n - left, QLatin1Char(' '));
    }
    if (alignment & Qt::AlignRight) {
        if (n >= width)
            return text.left(width);
        return text + QString(width - n, QLatin1Char(' '));
    }
    // A text as wide as `width` or wider is cut to `width`: keeping its first characters in the
    // centred and right-aligned cases, its last characters here.
    if (n >= width)
        return text.right(width);
    return QString(width - n, QLatin1Char(' ')) + text;
}

// ---- TListField -------------------------------------------------------------------------------

TListField::TListField(const TListSource *source, int field, int lookupWidth)
    : m_source(source), m_field(field), m_lookupWidth(lookupWidth)
{
}

int TListField::DisplayWidth() const
{
    // With a lookup, the field's own width, the lookup width and one blank: 10 and 20 give 31.
    const int own = Field().effectiveWidth();
    return hasLookup() ? own + m_lookupWidth + 1 : own;
}

QString TListField::DisplayLabel() const
{
    const int w = DisplayWidth();
    const QString label = Field().label();
    // The label is cut or padded with blanks to exactly DisplayWidth, so the title row lines up
    // with the value rows.
    return label.size() >= w ? label.left(w) : label + QString(w - label.size(), QLatin1Char(' '));
}

QString TListField::DisplayText(int row) const
{
    const TFieldInfo &f = Field();
    QString s = FitText(m_source->displayText(row, m_field), f.effectiveWidth(), f.alignment);
    if (hasLookup())
        s += FitText(m_source->lookupText(row, m_field), m_lookupWidth, Qt::AlignLeft);
    return s;
}

// ---- TListTabela ------------------------------------------------------------------------------

TListTabela::TListTabela(std::shared_ptr<TListSource> source, const QString &title, QPainter *canvas, QPrinter *printer)
    : m_source(std::move(source)), m_titulo(title), m_printer(printer), m_listagem(canvas, printer)
{
    // For example, title "Clientes" with order labels "Nome" and "Cidade" becomes "Clientes por
    // Nome;Cidade".
    const QStringList order = m_source->orderLabels();
    if (!order.isEmpty())
        m_titulo += QStringLiteral(" por ") + order.join(QLatin1Char(';'));
    // Only visible fields are listed, but each keeps its index in the source's field list, which
    // displayText and lookupText use.
    const QList<TFieldInfo> &fields = m_source->fields();
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].visible)
            m_fields.append(TListField(m_source.get(), i, LookupWidth(*m_source, fields[i])));
    // Needs NumCol, which the TListagem member has already measured from the printer.
    layOut();
}

void TListTabela::layOut()
{
    // Bands of one line: a field that does not fit after the others starts the next band
    // (so a first field wider than the page leaves the first band empty).
    m_bands = {QList<int>()};
    const int numCol = m_listagem.NumCol();
    int running = 0;
    for (int i = 0; i < m_fields.size(); ++i) {
        const int w = m_fields[i].DisplayWidth();
        // Each field takes its width plus one blank, within NumCol - 2. With 80 columns and three
        // fields of width 30, the running widths are 31 and then 62; 62 + 30 > 78, so the bands
        // are {0,1} and {2}.
        if (numCol - 2 < running + w) {
            m_bands.append(QList<int>());
            running = w + 1;
        } else {
            running += w + 1;
        }
        m_bands.last().append(i);
    }
    // No page counts as drawn after a new layout, so the next page drawn recomputes its starting
    // row.
    m_paginaAtual = 0;
}

void TListTabela::pageChanged()
{
    m_listagem.measurePage();
    layOut();
}

int TListTabela::recordsFirstPage() const
{
    const int l = int(m_bands.size());
    // With one band the titles appear once per page, so each record takes one line. With several
    // bands each record takes a title line and a value line per band. Nine lines are kept for the
    // first page's header and footer, six on later pages: with 60 lines and 2 bands, 12 records on
    // page 1 and 13 after.
    const int d = l == 1 ? 1 : 2;
    return qMax(1, (m_listagem.NumLin() - 3 - 6) / (d * l));
}

int TListTabela::recordsPerPage() const
{
    const int l = int(m_bands.size());
    const int d = l == 1 ? 1 : 2;
    return qMax(1, (m_listagem.NumLin() - 6) / (d * l));
}

int TListTabela::NumeroDePaginas() const
{
    const int rest = m_source->recordCount() - recordsFirstPage();
    if (rest <= 0)
        return 1;
    const int r = recordsPerPage();
    // The first page, plus the rest rounded up: 100 records with 51 on page 1 and 54 per page
    // gives 1 + 1 = 2 pages. An empty source still has one page.
    return 1 + (rest + r - 1) / r;
}

QString TListTabela::bandLine(const QList<int> &band, int row, bool titles) const
{
    QString line;
    for (int k = 0; k < band.size(); ++k) {
        const TListField &f = m_fields[band[k]];
        // Row -1 gives blanks of each field's width, used under the titles of an empty data set.
        line += titles ? f.DisplayLabel() : (row < 0 ? QString(f.DisplayWidth(), QLatin1Char(' ')) : f.DisplayText(row));
        if (k + 1 < band.size())
            line += QLatin1Char(' ');
    }
    return line.left(qMax(0, m_listagem.NumCol() - 2));
}

void TListTabela::DesenheUmaPagina(int n)
{
    TListagem &l = m_listagem;
    const int numLin = l.NumLin();
    const int numCol = l.NumCol();
    const int total = m_source->recordCount();
    const int bandCount = int(m_bands.size());

    l.FonteEstilo(false);
    l.PincelCor(Qt::white);
    int line;
    if (n == 1) {
        l.FonteTamanho(2);
        l.FonteEstilo(true);
        l.PosLis(1, 1, QCoreApplication::applicationName());
        l.FonteTamanho(1.5);
        l.FonteEstilo(false);
        l.PosLis(3, 1, m_titulo);
        l.FonteTamanho(1);
        l.PosLin(4, 1, numCol - 2);
        line = 4;
    } else {
        l.FonteTamanho(1);
        l.PosLin(1, 1, numCol - 2);
        line = 1;
    }

    // Where the page's records start: page 1 at the first row; the page after the one drawn
    // last where that one stopped; any other by walking from the first row.
    if (n == 1) {
        m_row = 0;
    } else if (m_paginaAtual != n - 1) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // The start row is computed from the page sizes: page 4 with 51 records on page 1 and 54
        // per page starts at row 159, clamped to the record count. m_walks counts these jumps.
        m_row = qMin(total, recordsFirstPage() + recordsPerPage() * (n - 2));
        ++m_walks;
        QGuiApplication::restoreOverrideCursor();
    }

    const int count = n == 1 ? recordsFirstPage() : recordsPerPage();
    for (int k = 0; k < count; ++k) {
        // An empty data set still shows its column titles over one empty line.
        const bool emptyLine = total == 0 && n == 1 && k == 0;
        if (m_row >= total && !emptyLine)
            break;
        for (const QList<int> &band : std::as_const(m_bands)) {
            // With one band the silver title line is drawn only before the first record; with
            // several bands it is drawn before every record's band.
            if (k == 0 || bandCount > 1) {
                l.FonteEstilo(true);
                l.PincelCor(kSilver);
                l.PosLis(++line, 1, bandLine(band, -1, true));
                l.FonteEstilo(false);
                l.PincelCor(Qt::white);
            }
            l.PosLis(++line, 1, bandLine(band, emptyLine ? -1 : m_row, false));
        }
        if (bandCount > 1)
            l.Separator(line, 1, numCol - 1);
        // The placeholder line of an empty data set does not advance the row, and the next pass
        // stops at the check above.
        if (!emptyLine)
            ++m_row;
    }

    // Footer.
    l.PosLin(numLin - 3, 1, numCol - 2);
    if (n == 1) {
        l.FonteEstilo(false, true);
        l.PosLis(numLin - 2, 1, ListingDate(QDateTime::currentDateTime()));
        l.FonteEstilo(false);
    }
    const QString pageText = QStringLiteral("Página %1 de %2").arg(n).arg(NumeroDePaginas());
    // The footer's rule is three lines from the bottom; the date (page 1 only) and the page text
    // are on the next line. The page text ends two columns before the last column: 13 characters
    // with 80 columns start at column 65.
    l.PosLis(numLin - 2, numCol - int(pageText.size()) - 2, pageText);
    // Remembered so that drawing page n + 1 next continues from m_row instead of recomputing it.
    m_paginaAtual = n;
}

int TListTabela::ImprimeTabela(int daPagina, int ateAPagina)
{
    // The range is clamped to 1..NumeroDePaginas. An empty range, or no printer, prints nothing
    // and returns 0.
    const int from = qMax(1, daPagina);
    const int to = qMin(NumeroDePaginas(), ateAPagina);
    if (!m_printer || from > to)
        return 0;
    m_printer->setDocName(m_titulo);
    QPainter painter;
    if (!painter.begin(m_printer))
        RaiseUserError(QStringLiteral("não foi possível iniciar a impressão de \"%1\".").arg(m_titulo));
    // The listing's own canvas is put back by finish, which also forgets the last page drawn.
    QPainter *previous = m_listagem.Canvas;
    m_listagem.setCanvas(&painter);
    // The pages drawn are printed, also when a page failed or printing was cancelled.
    auto finish = [&] {
        FechaProgresso();
        painter.end();
        m_listagem.setCanvas(previous);
        m_paginaAtual = 0;
    };
    const int pages = to - from + 1;
    int printed = 0;
    try {
        for (int page = from; page <= to; ++page) {
            // A false return from the progress window stops the loop, and the pages already drawn
            // are still printed.
            if (!MostraProgresso(QApplication::activeWindow(), page, to, QString(), 1, 1,
                                 QStringLiteral("Imprimindo a página %1 de %2").arg(page - from + 1).arg(pages)))
                break;
            // A new page is started only between pages, because the painter's begin already opened
            // the first.
            if (printed > 0)
                m_printer->newPage();
            DesenheUmaPagina(page);
            ++printed;
        }
    } catch (...) {
        // Closes the progress window and ends the painter before the error goes on to the caller.
        finish();
        throw;
    }
    finish();
    return printed;
}

// ---- TDataSetReport ---------------------------------------------------------------------------

TDataSetReport::TDataSetReport(std::shared_ptr<TListSource> source, const QString &title)
    : m_source(std::move(source)), m_titulo(title), m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
}

TDataSetReport::TDataSetReport(TRecordSet *recordSet, const QString &title)
    : TDataSetReport(std::make_shared<TListSource>(recordSet), title)
{
}

TDataSetReport::TDataSetReport(TDataSet *dataSet, const QString &title)
    : TDataSetReport(std::make_shared<TListSource>(dataSet), title)
{
}

TDataSetReport::~TDataSetReport() = default;

bool TDataSetReport::Print(QWidget *parent)
{
    // The listing is built before the dialog only to give the dialog its page limits.
    TListTabela listing(m_source, m_titulo, nullptr, m_printer.get());
    const int pages = listing.NumeroDePaginas();
    m_printer->setCollateCopies(true);
    QPrintDialog dialog(m_printer.get(), parent ? parent : QApplication::activeWindow());
    dialog.setWindowTitle(QStringLiteral("Imprimir"));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
    dialog.setMinMax(1, pages);
    dialog.setFromTo(1, pages);
    dialog.setPrintRange(QAbstractPrintDialog::PageRange);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The page is measured again with the printer as the dialog left it, and the page count is
    // taken from this new layout.
    listing.pageChanged();
    int from = 1, to = listing.NumeroDePaginas();
    // The dialog's range is used only when a page range was chosen and set; the last page is
    // raised to at least the first.
    if (dialog.printRange() == QAbstractPrintDialog::PageRange && m_printer->fromPage() > 0) {
        from = m_printer->fromPage();
        to = qMax(from, m_printer->toPage());
    }
    listing.ImprimeTabela(from, to);
    return true;
}

void TDataSetReport::Preview(QWidget *owner)
{
    T_fmPreviewDB *form = nullptr;
    // The preview receives the report's source, title and current page layout, with the owner or
    // else the active window as its parent.
    MostraModal(form, owner ? owner : QApplication::activeWindow(),
                [this](QWidget *p) { return new T_fmPreviewDB(m_source, m_titulo, m_printer->pageLayout(), p); });
}

void TDataSetReport::SaveAsPdf(const QString &path)
{
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    // The PDF uses the page layout of the report's printer, so it paginates as the printed listing
    // would.
    pdf.setPageLayout(m_printer->pageLayout());
    pdf.setOutputFileName(path);
    pdf.setCreator(QCoreApplication::applicationName());
    TListTabela listing(m_source, m_titulo, nullptr, &pdf);
    // A file that cannot be written is said before anything is drawn.
    QFile f(path);
    // Opening the file first reports an unwritable path through RaiseUserError before any page is
    // drawn.
    if (!f.open(QIODevice::WriteOnly))
        RaiseUserError(QStringLiteral("não foi possível gravar o arquivo \"%1\": %2").arg(path, f.errorString()));
    f.close();
    // The file is left readable and writable by its owner only.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    listing.ImprimeTabela(1, listing.NumeroDePaginas());
}
