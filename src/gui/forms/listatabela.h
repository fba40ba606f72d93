#pragma once
// The table listing: any record set or query printed as a character-grid page in a
// fixed-pitch font, with the program's name, the listing's title, column titles, one or
// more lines per record, a date line and page numbers.
//
//   TListagem       a character-grid drawing surface over a painter: lines and columns
//                   of the height and width of "X" in the listing font. The page grid
//                   (NumLin x NumCol) is always measured on the printer's page, whatever
//                   the painter draws on, so a preview shows the printed page line for line.
//   TListField      the printable view of one field: its width, its title and its text
//                   fitted to the width by the field's alignment (and, for a lookup field,
//                   the looked-up text after it).
//   TListTabela     lays the rows out in pages (bands of fields across the page, records
//                   per page, page count) and draws or prints them.
//   TDataSetReport  the entry object: Print (the print dialog), Preview (the preview
//                   window), SaveAsPdf.
//
// The rows are read by number (TListSource): the data set's current record never moves.
#include "gui/forms/listsource.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>

class QPainter;
class QPrinter;
class QWidget;

// Sizes of the listing font in points.
inline constexpr int kListingFontSize = 10;

// The listing font at `pointSize`: a fixed-pitch face ("Courier New" where there is one),
// no style.
QFont ListingFont(int pointSize = kListingFontSize);

// What a listing wrote on its page, for tests and diagnostics: a text at a grid cell, or a
// rule through a grid line.
struct TListagemTrace {
    enum Kind { Text, Rule, Separator };
    Kind kind = Text;
    int lin = 0;
    int col = 0;
    int toCol = 0;           // rules: the last column
    QString text;
    bool bold = false;
    bool italic = false;
    int pointSize = 0;       // the font's size when the text was written
};

class TListagem {
public:
    // canvas: the painter drawn on (nullptr: none yet, see setCanvas); printer: the page
    // the grid is measured on (kept, not owned).
    TListagem(QPainter *canvas, const QPrinter *printer);

    QPainter *Canvas = nullptr;
    int TamanhoDaFonte = kListingFontSize;
    int pxLin = 1;           // height of "X" on Canvas
    int pxCol = 1;           // width of "X" on Canvas

    // Draw on another painter: the standard listing font is applied to it and Escala(1) run.
    void setCanvas(QPainter *canvas);
    // The page grid, measured on the printer's page with the listing font.
    int NumLin() const { return m_numLin; }
    int NumCol() const { return m_numCol; }
    // Measures the page grid again (the printer's page changed).
    void measurePage();
    const QPrinter *printer() const { return m_printer; }

    // The pen position in grid units.
    int Lin() const { return m_pen.y() / qMax(1, pxLin); }
    int Col() const { return m_pen.x() / qMax(1, pxCol); }

    void FonteEstilo(bool bold, bool italic = false);
    void FonteCor(const QColor &color);
    void PincelCor(const QColor &color);
    // Font size = TamanhoDaFonte x vezes, truncated.
    void FonteTamanho(double vezes);
    // Moves the pen to the grid cell.
    void Posicione(int lin, int col);
    // Fills the rectangle at (clT, lnT) of clB columns by lnB lines with the brush colour.
    void Quadro(int lnT, int clT, int lnB, int clB);
    // Writes the text at the grid cell.
    void PosLis(int lin, int col, const QString &text);
    // Writes the text bold, white on the button-face colour, then back to normal.
    void PosRet(int lin, int col, const QString &text);
    // A horizontal rule through the middle of line `lin`, from column `col` to `toCol`.
    void PosLin(int lin, int col, int toCol);
    // A thin line along the bottom pixel row of line `lin`, from column `col` to `toCol`.
    void Separator(int lin, int col, int toCol);
    // TamanhoDaFonte = the base size x zoom, truncated; applied and the grid cell remeasured.
    void Escala(double zoom);

    // Called for everything written (tests record the page through it).
    std::function<void(const TListagemTrace &)> onTrace;

private:
    void applyFont();
    void trace(TListagemTrace t) const;

    const QPrinter *m_printer = nullptr;
    int m_numLin = 0;
    int m_numCol = 0;
    QPoint m_pen;
    QFont m_font;
    QColor m_fontColor = Qt::black;
    QColor m_brushColor = Qt::white;
};

// Fits a text to `width` characters by alignment: left alignment adds the missing blanks on
// the left and a longer text keeps its last characters; right alignment adds them on the
// right and a longer text keeps its first characters; centred adds half on each side (the
// smaller half on the left) and a longer text keeps its first characters.
QString FitText(const QString &text, int width, Qt::Alignment alignment);

class TListField {
public:
    // `lookupWidth`: the width of the looked-up text of a lookup field (ignored otherwise).
    TListField(const TListSource *source, int field, int lookupWidth = 0);

    const TFieldInfo &Field() const { return m_source->fields().at(m_field); }
    int fieldIndex() const { return m_field; }
    bool hasLookup() const { return Field().isLookup(); }
    // The field's own width, plus the lookup's width + 1 for a lookup field.
    int DisplayWidth() const;
    // The label fitted to DisplayWidth with blanks on the right; a longer one keeps its start.
    QString DisplayLabel() const;
    // The row's text fitted to the field's width by its alignment, followed by the lookup text
    // fitted to the lookup's width.
    QString DisplayText(int row) const;

private:
    const TListSource *m_source;
    int m_field;
    int m_lookupWidth;
};

class TListTabela {
public:
    // The printed fields are the visible ones, in field order. A record set ordered by
    // chosen fields gets " por " + their labels (joined by ";") after the title.
    TListTabela(std::shared_ptr<TListSource> source, const QString &title, QPainter *canvas, QPrinter *printer);

    const QString &Titulo() const { return m_titulo; }
    TListagem &Listagem() { return m_listagem; }
    const TListSource &DataSet() const { return *m_source; }
    const QList<TListField> &ListFields() const { return m_fields; }
    int PaginaAtual() const { return m_paginaAtual; }

    // The fields of each band (indexes into ListFields); one line each per record.
    const QList<QList<int>> &bands() const { return m_bands; }
    int recordsFirstPage() const;    // R1
    int recordsPerPage() const;      // R
    int NumeroDePaginas() const;

    // Draws page n (1-based) on the listagem's canvas. Pages drawn in order continue
    // from where the last one stopped; any other page walks from the first row.
    void DesenheUmaPagina(int n);
    // Prints pages daPagina..ateAPagina on the printer (limited to the pages there are),
    // with the progress window ("Imprimindo a página %d de %d"); cancelling it stops after
    // the current page, and the pages drawn are still printed. Returns the pages printed.
    // Raises when the printer cannot start the document.
    int ImprimeTabela(int daPagina, int ateAPagina);

    // The printer's page changed: measure the grid and lay out the bands again.
    void pageChanged();

    // The row the next record comes from, and how many times a page was reached by walking
    // from the first row (tests).
    int currentRow() const { return m_row; }
    int walks() const { return m_walks; }

private:
    void layOut();
    QString bandLine(const QList<int> &band, int row, bool titles) const;

    std::shared_ptr<TListSource> m_source;
    QString m_titulo;
    QPrinter *m_printer;
    TListagem m_listagem;
    QList<TListField> m_fields;
    QList<QList<int>> m_bands;
    int m_paginaAtual = 0;
    int m_row = 0;
    int m_walks = 0;
};

class TDataSetReport {
public:
    TDataSetReport(TRecordSet *recordSet, const QString &title);
    TDataSetReport(TDataSet *dataSet, const QString &title);
    TDataSetReport(std::shared_ptr<TListSource> source, const QString &title);
    ~TDataSetReport();

    const QString &title() const { return m_titulo; }
    std::shared_ptr<TListSource> source() const { return m_source; }
    // The printer the listing is laid out for and printed on (the system's default).
    QPrinter &printer() { return *m_printer; }

    // The print dialog (collated copies, pages 1 to the page count chosen), then the pages
    // chosen. False when the dialog was cancelled.
    bool Print(QWidget *parent = nullptr);
    // The preview window, modal.
    void Preview(QWidget *owner = nullptr);
    // Every page into a PDF file, on the page of printer(). Raises when the file cannot be
    // written.
    void SaveAsPdf(const QString &path);

private:
    std::shared_ptr<TListSource> m_source;
    QString m_titulo;
    std::unique_ptr<QPrinter> m_printer;
};
