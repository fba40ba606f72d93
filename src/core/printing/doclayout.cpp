/*
 * Lays out a cash-register document as lines of text on a TTextPrinter grid. Internal_PedidoFecha
 * drives one document: it builds the title and subtitle, merges the segment bits to leave out,
 * opens the drawer, then calls Cabecalho, ImprimeCorpo, ImprimeItens, ImprimeTotais and Rodape in
 * that order, and ejects the copies. Cabecalho reserves the document number FIDC, which Rodape
 * prints again, so the header must run first. The free helpers place, centre and wrap text, and
 * three file-level caches (terms, customer sales classes, company data) are filled on first use
 * and cleared through RegisterCache.
 */
#include "core/printing/doclayout.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/sequences.h"
#include "core/db/statements.h"
#include "core/printing/cashregister.h"
#include "core/printing/textprinter.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/util/caches.h"
#include "core/util/formatting.h"
#include "core/util/text.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const QString kDataHora = QStringLiteral("dd/mm/yyyy hh:nn");
const QString kValor = QStringLiteral(",0.00;-,0.00");
// Item prices and totals show at least two decimals and up to four where '#' places are filled.
const QString kValorItem = QStringLiteral(",0.00##;-,0.00##");
const QString kSecNomenclaturas = QStringLiteral("NOMENCLATURAS");
const QString kSecVendas = QStringLiteral("VENDAS");
// Width of a label such as "Endereço...: ", 11 characters plus ": "; continuation lines of wrapped
// text are indented by this many blanks so they align under the first line's text.
constexpr int kRotulo = 13;   // "Endereço...: " and its kin

// ---- text pieces -----------------------------------------------------------------------------

QString Centred(const QString &text, int width, QChar fill)
{
    // A negative width is treated as 0. Text at least as wide is cut by CutText rather than
    // centred.
    width = std::max(0, width);
    if (text.size() >= width)
        return CutText(text, width);
    // The odd fill character goes to the right: "AB" in width 5 with '-' gives left 1, right 2,
    // "-AB--".
    const int left = int(width - text.size()) / 2;
    return QString(left, fill) + text + QString(int(width - text.size()) - left, fill);
}

// rightJustified does not truncate by default, so a value wider than `width` keeps its full length
// and only widens the field.
QString Pad(const QString &text, int width) { return text.rightJustified(width, QLatin1Char(' ')); }

// A label filled with dots to `width` characters (the ": " follows).
QString Dots(const QString &label, int width) { return label.leftJustified(width, QLatin1Char('.')); }

// The format is `width` zeros, so the number is zero-padded: n 42, width 7 gives "0000042".
QString Digits(qint64 n, int width) { return FormatFloat(QString(width, QLatin1Char('0')), double(n)); }

QString Money(Currency v) { return FormatCurrency(kValor, v); }

// An invalid date, or one not after the fixed base date, counts as not given. Callers use this to
// skip date lines.
bool DataInformada(const QDateTime &d) { return d.isValid() && d.date() > QDate(1899, 12, 30); }

// A code that is blank after trimming, or exactly "0", means no person. " 0 " also counts as
// empty.
bool Vazio(const QString &code)
{
    const QString c = code.trimmed();
    return c.isEmpty() || c == QLatin1String("0");
}

// ---- placing text on the grid -------------------------------------------------------------------

// A line of its own, cut to the current width.
void Line(TTextPrinter *p, const QString &text) { p->NewLine(text, true); }

// Text starting at `col` of the current row; a column left of what the row already holds
// moves to the next row (a printer cannot write over its line), and no column is below 0.
void PutAt(TTextPrinter *p, int col, const QString &text)
{
    // Example: the row already holds 20 characters and col is 10, so the text goes to column 10 of
    // the next row.
    col = std::max(0, col);
    p->DevPos(col < p->PCol() ? p->PRow() + 1 : p->PRow(), col);
    p->DevOut(text, false);
}

// Text ending at column `end`.
void PutEnd(TTextPrinter *p, int end, const QString &text) { PutAt(p, end - int(text.size()), text); }

// A text centred in the current width. One that does not fit is not cut (a title would
// lose the end of its bill code): it is broken at its blanks and each piece is centred.
void CentredLines(TTextPrinter *p, const QString &text, QChar fill)
{
    // ColumnsScaled is used, so the width follows the current expansion mode (DestaqueLinha turns
    // on double width before calling).
    const int width = p->ColumnsScaled();
    if (text.size() <= width) {
        Line(p, Centred(text, width, fill));
        return;
    }
    for (QString piece : QuebraTexto(text.trimmed(), width)) {
        // A non-blank fill such as '*' would touch the text, so the piece gets a blank on each
        // side, but only when two more characters still fit.
        if (fill != QLatin1Char(' ') && piece.size() + 2 <= width)
            piece = QLatin1Char(' ') + piece + QLatin1Char(' ');
        Line(p, Centred(piece, width, fill));
    }
}

// A line in condensed print and double width (title, company name, notices).
void DestaqueLinha(TTextPrinter *p, const QString &text, QChar fill, bool centred)
{
    // The modes are switched on, the text printed, and both reset afterwards. The reset goes to
    // esNone and uncompressed, not to the modes that were active before the call.
    p->Compress2(true);
    p->Expand(esWidth);
    if (centred)
        CentredLines(p, text, fill);
    else
        Line(p, text);
    p->Expand(esNone);
    p->Compress2(false);
}

// The lines of an address ("Endereço...: " to "Cidade-UF..: ").
void Endereco(TTextPrinter *p, const QString &endereco, qint32 numero, const QString &complemento, const QString &bairro,
              const QString &referencia, qint32 cep, const QString &cidade, const QString &uf)
{
    // Uses the unscaled Columns, since these lines print in normal width.
    const int C = p->Columns();
    Line(p, QStringLiteral("Endereço...: ") + TextoImprimivel(endereco));
    if (numero > 0)
        Line(p, QStringLiteral("Número.....: ") + QString::number(numero));
    if (!complemento.trimmed().isEmpty())
        Line(p, QStringLiteral("Complemento: ") + TextoImprimivel(complemento));
    if (!bairro.trimmed().isEmpty())
        Line(p, QStringLiteral("Bairro.....: ") + TextoImprimivel(bairro));
    if (!referencia.trimmed().isEmpty()) {
        // The reference is wrapped to C - kRotulo so that label plus text fit. Lines after the
        // first get a blank indent instead of the label.
        const QStringList lines = QuebraTexto(referencia, C - kRotulo);
        for (int i = 0; i < lines.size(); ++i)
            Line(p, (i == 0 ? QStringLiteral("Referência.: ") : QString(kRotulo, QLatin1Char(' '))) + lines.at(i));
    }
    // Builds "CEP city-UF". Example: cep 1310100, cidade "São Paulo", uf "SP" gives "01.310-100
    // São Paulo-SP". The line is left out when all three are empty.
    QString local = cep > 0 ? FormataCEP(cep) : QString();
    const QString c = TextoImprimivel(cidade).trimmed();
    if (!c.isEmpty())
        local += (local.isEmpty() ? QString() : QStringLiteral(" ")) + c;
    const QString u = TextoImprimivel(uf).trimmed();
    if (!u.isEmpty())
        local += QStringLiteral("-") + u;
    if (!local.isEmpty())
        Line(p, QStringLiteral("Cidade-UF..: ") + local);
}

// ---- caches ------------------------------------------------------------------------------------

QStringList g_nomenclaturas;
// Empty until DadosDaEmpresa first reads the company row; reset() on cache release forces a new
// read.
std::optional<TDadosDaEmpresa> g_empresa;

// Computed customer sales classes: `lida` tells whether they were built, `quando` is the time of
// the last build, and `letras` maps a trimmed customer code to "A", "B" or "C".
struct ClassesDeVenda {
    bool lida = false;
    QDateTime quando;
    QHash<QString, QString> letras;
};
ClassesDeVenda g_classes;

// The terms, the sales classes and the company data are caches: read again after every
// cache is released.
[[maybe_unused]] const bool g_registered = RegisterCache("doclayout.nomenclaturas", [] { g_nomenclaturas.clear(); })
                                           && RegisterCache("doclayout.classesDeVenda", [] { g_classes = ClassesDeVenda(); })
                                           && RegisterCache("doclayout.dadosDaEmpresa", [] { g_empresa.reset(); });

// The document numbers of the headers: reserved like the sequence numbers of a table (one
// insert-or-ignore on the unique key of the reservation table, so that two stations never
// print the same number), under a counter name that is not a table.
qint64 ReservaNumeroDoDocumento(const QString &name, qint64 low, qint64 high)
{
    // `range` binds :t, :lo and :hi for the SELECT and DELETE. The INSERT binds only :t and :n.
    TConnection *c = DefaultConnection();
    const QVariantList range{name, low, high};
    // The candidate is one above the highest reservation of this counter inside [low, high], or
    // `low` when none exists. Example: low 1 and maximum 41 give 42.
    auto next = [&]() -> qint64 {
        const QVariant v = QueryValues(c,
                                       QStringLiteral("SELECT MAX(ID) FROM Seqüências "
                                                      "WHERE (Tabela = :t) AND (Tipo = 'S') AND (ID >= :lo) AND (ID <= :hi)"),
                                       range);
        return DbIsNull(v) ? low : DbToInt64(v) + 1;
    };
    qint64 n = next();
    bool wrapped = false;
    // Each round tries one insert. At most 1000 rounds are made before the exhaustion error is
    // thrown.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // On the first pass beyond `high`, every reservation of this counter in the range is
        // deleted and numbering restarts at `low`. A second overflow after that wrap stops the
        // loop.
        if (n > high) {
            if (wrapped)
                break;
            ExecSQL(c,
                    QStringLiteral("DELETE FROM Seqüências WHERE (Tabela = :t) AND (Tipo = 'S') AND (ID >= :lo) AND (ID <= :hi)"),
                    range);
            wrapped = true;
            n = low;
        }
        const int rows = ExecSQL(c,
                                 QStringLiteral("INSERT INTO Seqüências (Tabela, Tipo, ID, DataDeEdição) VALUES (:t, 'S', :n, ")
                                     + SrvNow() + QStringLiteral(") ON CONFLICT (Tabela, Tipo, ID) DO NOTHING"),
                                 QVariantList{name, n});
        // ON CONFLICT DO NOTHING affects 0 rows when the number already exists, so exactly 1 row
        // means this station now owns `n`.
        if (rows == 1)
            return n;
        // Taken by another station meanwhile: above the highest reservation.
        n = next();
    }
    // Reached after a second wrap or after 1000 failed rounds.
    throw EBrenvo(SequenceExhaustedText(name));
}

} // namespace

// ---- shared helpers -------------------------------------------------------------------------------

QString TextoImprimivel(const QString &text)
{
    // C0 controls (below 32), DEL and C1 controls (127 to 159), and the Unicode line and paragraph
    // separators each become one blank. Tabs and newlines become blanks too. The length never
    // changes, so widths computed by callers stay valid.
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u < 32 || (u >= 127 && u < 160) || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    return out;
}

// Splits text into printable lines no wider than `width`. A `width` below 1 only splits at line
// breaks, which is how Rodape prints a message unwrapped.
QStringList QuebraTexto(const QString &text, int width)
{
    QStringList out;
    // An empty text gives no lines at all, so callers print no label line for it.
    if (text.isEmpty())
        return out;
    QString t = text;
    // CR LF and a lone CR both become LF before splitting, so text from any platform breaks the
    // same way.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = t.split(QLatin1Char('\n'));
    // Only one trailing empty line is dropped, the one left by a final line break. Empty lines
    // inside the text stay as empty entries.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    for (QString line : std::as_const(lines)) {
        line = TextoImprimivel(line);
        if (width < 1 || line.size() <= width) {
            out << line;
            continue;
        }
        while (line.size() > width) {
            // lastIndexOf searches backwards from index `width`, so a blank just past the limit
            // still counts. The piece before it then holds exactly `width` characters. Example:
            // "abc defgh", width 5: blank at 3 gives "abc", then "defgh".
            const qsizetype blank = line.lastIndexOf(QLatin1Char(' '), width);
            // With no blank, or only a leading one, the line is cut hard, and the rest continues
            // after the characters actually taken.
            if (blank <= 0) {
                out << CutText(line, width);
                line = line.mid(out.last().size());
            } else {
                out << line.left(blank);
                // The blank at the break is dropped, so the next line does not start with it.
                line = line.mid(blank + 1);
            }
        }
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

QString FormataCEP(qint32 cep)
{
    // The sign is dropped, the number zero-padded to 8 digits and only the last 8 kept, then
    // shaped as NN.NNN-NNN. Example: 1310100 gives "01.310-100".
    const QString d = QString::number(qAbs(cep)).rightJustified(8, QLatin1Char('0')).right(8);
    return d.left(2) + QLatin1Char('.') + d.mid(2, 3) + QLatin1Char('-') + d.mid(5);
}

QString Nomenclatura(const QString &termo)
{
    for (const QString &e : std::as_const(g_nomenclaturas)) {
        const qsizetype eq = e.indexOf(QLatin1Char('='));
        // The term part is compared case-insensitively. An entry without '=' returns the term as
        // the caller spelt it.
        if ((eq < 0 ? e : e.left(eq)).compare(termo, Qt::CaseInsensitive) == 0)
            return eq < 0 ? termo : e.mid(eq + 1);
    }
    // On a miss, the NOMENCLATURAS section is read once and the result cached, including an empty
    // result. A term therefore hits configuration at most once until the cache is released.
    const QString v = ReadConfigText(0, kSecNomenclaturas, termo, QString());
    g_nomenclaturas << (v.isEmpty() ? termo : termo + QLatin1Char('=') + v);
    return v.isEmpty() ? termo : v;
}


QString ClasseDeVenda(const QString &cliente)
{
    const QString key = cliente.trimmed();
    // No customer means no class, so ImprimeCorpo prints no parentheses.
    if (Vazio(key))
        return QString();
    const QDateTime now = CaixaAgora();
    // The classes are rebuilt when never built, when the day has changed, or when the last build
    // is more than 600 seconds away in either direction.
    if (!g_classes.lida || g_classes.quando.date() != now.date() || std::abs(g_classes.quando.secsTo(now)) > 600) {
        // Defaults: a 30-day window, class A for places 0 to 80, class B for 81 to 95, and
        // everything else C.
        const qint64 dias = ReadConfigInteger(0, kSecVendas, QStringLiteral("ClassificaçãoDias"), 30);
        const double a1 = ReadConfigReal(0, kSecVendas, QStringLiteral("ClassificaçãoA1"), 80);
        const double a2 = ReadConfigReal(0, kSecVendas, QStringLiteral("ClassificaçãoA2"), 0);
        const double b1 = ReadConfigReal(0, kSecVendas, QStringLiteral("ClassificaçãoB1"), 81);
        const double b2 = ReadConfigReal(0, kSecVendas, QStringLiteral("ClassificaçãoB2"), 95);
        TDataSet ds(DefaultConnection());
        ds.setSQL(QStringLiteral("SELECT Cliente, SUM(ValorTotal) ValorTotal\n"
                                 "FROM Lançamentos\n"
                                 "WHERE\n"
                                 "  (Cliente IS NOT NULL) AND (Cliente <> '') AND (Cliente <> '0') AND\n"
                                 "  (Tipo BETWEEN 16 AND 64) AND\n"
                                 "  (DataDeEmissão >= :d) AND\n"
                                 "  ((Status & 1) = 0)\n"
                                 "GROUP BY Cliente\n"
                                 "ORDER BY 2 DESC, 1"));
        // :d is midnight `dias` days before today, so the window covers whole days.
        ds.setParamValues({QDateTime(now.date().addDays(-dias), QTime(0, 0))});
        ds.open();
        QList<std::pair<QString, Currency>> ranking;
        Currency total;
        for (ds.first(); !ds.eof(); ds.next()) {
            const Currency v = DbToCurrency(ds.value(1));
            // Customers with a non-positive sum are neither ranked nor added to the total, so they
            // fall to the default "C".
            if (v <= Currency())
                continue;
            ranking.append({DbToText(ds.value(0)).trimmed(), v});
            total += v;
        }
        g_classes.letras.clear();
        Currency before;
        for (const auto &[code, value] : std::as_const(ranking)) {
            // The share of the customers ranked above, in whole percent.
            const double place = std::floor(100.0 * before.toDouble() / total.toDouble());
            QString letter = QStringLiteral("C");
            if (place >= a2 && place <= a1)
                letter = QStringLiteral("A");
            else if (place >= b1 && place <= b2)
                letter = QStringLiteral("B");
            g_classes.letras.insert(code, letter);
            before += value;
        }
        g_classes.lida = true;
        g_classes.quando = now;
    }
    // A customer with no sales in the window, or one not ranked, gets "C".
    return g_classes.letras.value(key, QStringLiteral("C"));
}


const TDadosDaEmpresa &DadosDaEmpresa()
{
    // The first row by Código is used. An empty table still caches a default-constructed record,
    // so the query is not repeated until the cache is released.
    if (!g_empresa) {
        TDadosDaEmpresa e;
        TDataSet ds(DefaultConnection());
        ds.setSQL(QStringLiteral("SELECT NomeFantasia, RazãoSocial, Endereço, EndereçoNúmero, EndereçoComplemento, EndereçoBairro,"
                                 " EndereçoCidade, EndereçoUF, EndereçoCEP, Telefones, FAX, EMail\n"
                                 "FROM Parâmetros\n"
                                 "ORDER BY Código"));
        ds.open();
        if (!ds.isEmpty()) {
            ds.first();
            e.NomeFantasia = DbToText(ds.value(0)).trimmed();
            e.RazaoSocial = DbToText(ds.value(1)).trimmed();
            e.Endereco = DbToText(ds.value(2));
            e.EnderecoNumero = qint32(DbToInt64(ds.value(3)));
            e.EnderecoComplemento = DbToText(ds.value(4));
            e.EnderecoBairro = DbToText(ds.value(5));
            e.EnderecoCidade = DbToText(ds.value(6)).trimmed();
            e.EnderecoUF = DbToText(ds.value(7)).trimmed();
            e.EnderecoCEP = qint32(DbToInt64(ds.value(8)));
            e.Telefones = DbToText(ds.value(9)).trimmed();
            e.FAX = DbToText(ds.value(10)).trimmed();
            e.EMail = DbToText(ds.value(11)).trimmed();
        }
        g_empresa = e;
    }
    // The reference points into the cache. It must not be held across a cache release, which
    // resets the optional.
    return *g_empresa;
}


// ---- the layout of TCustomImpressoraDoCaixa ------------------------------------------------------------

qint32 TCustomImpressoraDoCaixa::ProximoIDC()
{
    // The counter name depends on the current account, clamped at 0 and padded to 3 digits:
    // account 7 gives "#IDC007". The range 1 to 9999999 fits the 7 digits that Digits(FIDC, 7)
    // prints.
    const QString name = QStringLiteral("#IDC") + QString::number(std::max(0, FContaCorrente)).rightJustified(3, QLatin1Char('0'));
    FIDC = qint32(ReservaNumeroDoDocumento(name, 1, 9999999));
    return FIDC;
}

void TCustomImpressoraDoCaixa::Cabecalho(TTextPrinter *p, const QString &Titulo, const QString &SubTitulo, int AUnidade,
                                         TModulo AModulo, quint16 ASegmentosIG)
{
    Q_UNUSED(AUnidade);
    // Runs before any segment test, so every header consumes a new number even when bit 4 hides
    // the ID line. Rodape prints FIDC later.
    ProximoIDC();
    const int C = p->Columns();

    if (ConfigImprimirDadosDaEmpresa()) {
        const TDadosDaEmpresa &e = DadosDaEmpresa();
        DestaqueLinha(p, TextoImprimivel(e.NomeFantasia), QLatin1Char(' '), false);
        // Bit 2 keeps the company name but drops address and contact lines.
        if (!(ASegmentosIG & 2)) {
            const int S = p->ColumnsScaled();
            QString endereco = TextoImprimivel(e.Endereco).trimmed();
            if (e.EnderecoNumero > 0)
                endereco += QStringLiteral(", ") + QString::number(e.EnderecoNumero);
            const QString complemento = TextoImprimivel(e.EnderecoComplemento).trimmed();
            if (!complemento.isEmpty())
                endereco += QLatin1Char(' ') + complemento;
            const QString bairro = TextoImprimivel(e.EnderecoBairro).trimmed();
            // The address and neighbourhood share one line, joined by " - " (3 characters), only
            // when both fit the scaled width. Example: S 48, address 30 and neighbourhood 15 give
            // 45, which is at most 45, so they stay on one line. Otherwise the address prints on
            // its own line and the neighbourhood on the next.
            if (!bairro.isEmpty() && !endereco.isEmpty() && endereco.size() + bairro.size() <= S - 3) {
                endereco += QStringLiteral(" - ") + bairro;
            } else if (!bairro.isEmpty()) {
                if (!endereco.isEmpty())
                    Line(p, endereco);
                endereco = bairro;
            }
            if (!endereco.isEmpty())
                Line(p, endereco);
            const QString cidade = TextoImprimivel(e.EnderecoCidade);
            if (e.EnderecoCEP > 0 || !cidade.isEmpty()) {
                QString local = e.EnderecoCEP > 0 ? FormataCEP(e.EnderecoCEP) + QLatin1Char(' ') : QString();
                local += cidade;
                if (!e.EnderecoUF.isEmpty())
                    local += QLatin1Char('-') + TextoImprimivel(e.EnderecoUF);
                Line(p, local);
            }
            bool telefones = false;
            if (!e.Telefones.isEmpty()) {
                QString s = QStringLiteral("Telefone.: ") + TextoImprimivel(e.Telefones);
                if (!e.FAX.isEmpty())
                    s += QStringLiteral(" FAX: ") + TextoImprimivel(e.FAX);
                Line(p, s);
                telefones = true;
            }
            if (!e.EMail.isEmpty()) {
                const QString s = QStringLiteral("E-mail...: ") + TextoImprimivel(e.EMail).toLower();
                // On printers of 70 columns or more, after a phone line, the e-mail goes to column
                // 50 of that same row, cut to the columns left. If the phone line already reaches
                // past 50, PutAt moves it to the next row.
                if (C >= 70 && telefones)
                    PutAt(p, 50, CutText(s, std::max(0, S - 50)));
                else
                    Line(p, s);
            }
        }
    }
    // Bit 4 stops the header after the company block: no ID line, no title, no closing separator.
    if (ASegmentosIG & 4)
        return;

    const QDateTime now = CaixaAgora();
    const QString usuario = TextoImprimivel(AppState.User.Name);
    // Wide printers get one normal-width line with ID, unit, account, date and user. Narrow ones
    // take the condensed branch below.
    if (C >= 50) {
        Line(p, QStringLiteral("ID: ") + Digits(FIDC, 7) + QStringLiteral(" UN: ") + FormatFloat(QStringLiteral("#000"), UnidadeAtual())
                    + QStringLiteral(" CX: ") + FormatFloat(QStringLiteral("#000"), FContaCorrente) + QLatin1Char(' ')
                    + FormatDateTime(QStringLiteral("dd/mmm/yyyy' às 'hh:nn"), now) + QLatin1Char(' ') + usuario);
        p->SingleSep();
    } else {
        p->Compress2(true);
        // With a session, the prefix is "SS:" with the session number and '>', and the connection
        // ID follows. Without one, the prefix is "CN:".
        QString left = (FSessao > 0 ? QStringLiteral("SS:") + Digits(FSessao, 7) + QLatin1Char('>') : QStringLiteral("CN:"))
                       + Digits(AppState.ConnectionID, 7) + QStringLiteral(" UN:") + Digits(UnidadeAtual(), 2)
                       + QStringLiteral(" CX:") + Digits(AppState.ComputerID, 2) + QLatin1Char(' ') + usuario + QLatin1Char(' ');
        // The left part is filled with "*" up to the date's column. It is never cut: on a
        // narrow printer the station and the user matter more than one line, so a left
        // part too long for its place stands on a line of its own and the date follows
        // on the next, in its usual column.
        const int width = std::max(0, p->ColumnsScaled() - 17);
        const QString date = QLatin1Char(' ') + FormatDateTime(kDataHora, now);
        if (left.size() <= width) {
            Line(p, left.leftJustified(width, QLatin1Char('*')) + date);
        } else {
            Line(p, left.trimmed());
            Line(p, QString(width, QLatin1Char('*')) + date);
        }
        p->Compress2(false);
    }

    DestaqueLinha(p, TextoImprimivel(Titulo).toUpper(), QLatin1Char(' '), true);
    if (!SubTitulo.isEmpty())
        CentredLines(p, TextoImprimivel(SubTitulo).toUpper(), QLatin1Char(' '));
    // The "not a fiscal document" banner appears for sales on printers of at most 60 scaled
    // columns. Rodape repeats it under the same test.
    if (AModulo == mdVenda && p->ColumnsScaled() <= 60)
        DestaqueLinha(p, QStringLiteral(" NÃO É DOCUMENTO FISCAL "), QLatin1Char('*'), true);
    p->SingleSep();
}

// Prints the descriptive lines of a document: unit, sector and category, the customer block,
// company name, memo, extra information, dates and people, and initial information. Only bit 8 of
// `mask` is tested here.
void TCustomImpressoraDoCaixa::ImprimeCorpo(TTextPrinter *p, const TImpLancamento &h, quint16 mask)
{
    const int C = p->Columns();
    if (h.Unidade > 0) {
        TInfoUnidade u;
        InfoUnidade(h.Unidade, u);
        Line(p, QStringLiteral("Unidade....: ") + TextoImprimivel(u.UnidadeNome));
    }
    if (h.Setor > 0) {
        TInfoSetor s;
        InfoSetor(h.Setor, s);
        Line(p, QStringLiteral("Setor......: ") + TextoImprimivel(s.SetorNome));
    }
    if (h.Categoria > 0) {
        TInfoCategoria c;
        InfoCategoria(h.Categoria, c);
        Line(p, QStringLiteral("Categoria..: ") + TextoImprimivel(c.Descricao));
    }

    const QString cliente = h.ClienteID.trimmed();
    if (!Vazio(cliente)) {
        TInfoPessoa c;
        InfoCliente(cliente, c);
        bool numeric = false;
        // A numeric code prints with the pattern "#00,000"; any other code prints as stored.
        const qint64 n = cliente.toLongLong(&numeric);
        QString s = Dots(QStringLiteral("Cliente"), 11) + QStringLiteral(": ")
                    + (numeric ? FormatFloat(QStringLiteral("#00,000"), double(n)) : TextoImprimivel(cliente)) + QLatin1Char(' ')
                    + TextoImprimivel(c.PessoaNome);
        // The sales class letter, when there is one, is appended in parentheses after the name.
        const QString classe = ClasseDeVenda(cliente);
        if (!classe.isEmpty())
            s += QLatin1Char('(') + classe + QLatin1Char(')');
        Line(p, s);
        if (!c.Telefones.trimmed().isEmpty()) {
            QString t = QStringLiteral("Telefones..: ") + TextoImprimivel(c.Telefones);
            if (!c.FAX.trimmed().isEmpty())
                t += QStringLiteral(" FAX: ") + TextoImprimivel(c.FAX);
            Line(p, t);
        }
        if (!c.Contato.trimmed().isEmpty())
            Line(p, QStringLiteral("Contato....: ") + TextoImprimivel(c.Contato));
        if (!c.Endereco.trimmed().isEmpty())
            Endereco(p, c.Endereco, c.EnderecoNumero, c.EnderecoComplemento, c.EnderecoBairro, c.EnderecoReferencia,
                     c.EnderecoCEP, c.EnderecoCidade, c.EnderecoUF);

        // Dates and the delivery block only print inside the customer branch and only for a saved
        // document (LancamentoID > 0).
        if (h.LancamentoID > 0) {
            if (DataInformada(h.Requisicao)) {
                p->Bold(true);
                if (DataInformada(h.Inclusao))
                    Line(p, QStringLiteral("Inclusão...: ") + FormatDateTime(kDataHora, h.Inclusao));
                Line(p, QStringLiteral("Requisição.: ") + FormatDateTime(kDataHora, h.Requisicao));
                p->Bold(false);
            }
            if (!h.Entrega_Nome.trimmed().isEmpty()) {
                p->Bold(true);
                Line(p, Centred(QStringLiteral(" DESTINATÁRIO "), C, QLatin1Char('-')));
                p->Bold(false);
                Line(p, QStringLiteral("Nome.......: ") + TextoImprimivel(h.Entrega_Nome));
                if (!h.Entrega_Telefones.trimmed().isEmpty())
                    Line(p, QStringLiteral("Telefones..: ") + TextoImprimivel(h.Entrega_Telefones));
                if (!h.Entrega_Endereco.trimmed().isEmpty())
                    Endereco(p, h.Entrega_Endereco, h.Entrega_Numero, h.Entrega_Complemento, h.Entrega_Bairro,
                             h.Entrega_Referencia, h.Entrega_CEP, h.Entrega_Cidade, h.Entrega_UF);
            }
        }
    }

    if (!h.ARazaoSocialCliente.isEmpty())
        Line(p, QStringLiteral("Razão Social..:") + TextoImprimivel(h.ARazaoSocialCliente));
    else if (!h.ARazaoSocialFornecedor.isEmpty())
        Line(p, QStringLiteral("Razão Social..:") + TextoImprimivel(h.ARazaoSocialFornecedor));

    // The memo wraps to C - kRotulo so the label column stays clear. An empty memo prints nothing.
    const QStringList memo = QuebraTexto(h.Memorando, C - kRotulo);
    for (int i = 0; i < memo.size(); ++i)
        Line(p, (i == 0 ? QStringLiteral("Memorando..: ") : QString(kRotulo, QLatin1Char(' '))) + memo.at(i));

    if (!AImpInformacao.isEmpty()) {
        p->SingleSep();
        for (const QString &info : std::as_const(AImpInformacao))
            for (const QString &l : QuebraTexto(info.isEmpty() ? QStringLiteral(" ") : info, C))
                Line(p, l);
    }

    // Bit 8 leaves out the dates and the seller and carrier lines.
    if (!(mask & 8)) {
        // The request date is printed here only when there is no emission date or it differs from
        // it, so one moment is not printed twice.
        if (DataInformada(h.Requisicao) && (!DataInformada(h.Emissao) || h.Emissao != h.Requisicao))
            Line(p, QStringLiteral("Requisição.: ") + FormatDateTime(kDataHora, h.Requisicao));
        if (DataInformada(h.Emissao))
            Line(p, QStringLiteral("Emissão....: ") + FormatDateTime(kDataHora, h.Emissao));
        if (FModulo == mdCompra || FModulo == mdVenda) {
            if (h.VendedorID > 0 && ConfigAtendenteNoCupomFiscal()) {
                TInfoPessoa v;
                InfoPessoa(QString::number(h.VendedorID), v);
                // The label goes through Nomenclatura so the term can be renamed in configuration.
                // Dots to 11 plus ": " keeps it at the kRotulo width.
                Line(p, Dots(Nomenclatura(QStringLiteral("Vendedor")), 11) + QStringLiteral(": ") + TextoImprimivel(v.PessoaNome));
            }
            if (!Vazio(h.TransportadorID)) {
                TInfoPessoa t;
                InfoPessoa(h.TransportadorID.trimmed(), t);
                Line(p, QStringLiteral("Transporta.: ") + TextoImprimivel(t.PessoaNome));
            }
        }
    }

    if (!h.InformacoesIniciais.isEmpty()) {
        p->SingleSep();
        for (const QString &l : QuebraTexto(h.InformacoesIniciais, C))
            Line(p, l);
    }
}

// Prints the item table: a heading, then each item as its description lines followed by quantity,
// unit, price and total right-aligned at the last column.
void TCustomImpressoraDoCaixa::ImprimeItens(TTextPrinter *p)
{
    const int C = p->Columns();
    const bool arredondar = ConfigArredondar();
    const int centavos = FormatSettings::brazil().currencyDecimals;
    const bool referencia = ConfigUsaReferencia();

    p->SingleSep();
    Line(p, QStringLiteral("Produto"));
    // The column titles are 27 characters long and are placed at C - 27, so they end on the last
    // column.
    const QString colunas = QStringLiteral("QDE    ") + QStringLiteral(" Preço    Prço Total");
    // When fewer than 7 columns would remain before the column titles (C below 35), an extra line
    // is started first.
    if (C - 27 - 1 < 7)
        p->NewLine();
    PutAt(p, C - 27, colunas);
    p->SingleSep();

    for (const TImpProduto &it : std::as_const(AImpProduto)) {
        // Cancelled items are skipped. An entry flagged `Line` prints only a separator.
        if (it.Cancelado)
            continue;
        if (it.Line) {
            p->SingleSep();
            continue;
        }
        QString text;
        if (referencia && !it.Referencia.isEmpty())
            text = QStringLiteral("R:") + TextoImprimivel(it.Referencia).leftJustified(10, QLatin1Char(' ')) + QLatin1Char(' ');
        else if (it.ProdutoID > 0)
            text = FormatFloat(QStringLiteral("#000"), double(it.ProdutoID)) + QLatin1Char(' ');
        text += TextoImprimivel(it.ProdutoNome);
        if (!it.Observacoes.isEmpty())
            text += QStringLiteral(" (") + TextoImprimivel(it.Observacoes) + QLatin1Char(')');

        const bool destaque = it.Info == 1;
        if (destaque) {
            p->Bold(true);
            p->Italic(true);
        }
        // In pieces of C characters, one line each (at least one line).
        qsizetype at = 0;
        // The description prints in pieces of C characters, at least one line even when it is
        // empty. `at` advances at least 1 each time.
        do {
            const QString piece = CutText(text.mid(at), std::max(1, C));
            Line(p, piece);
            at += std::max<qsizetype>(1, piece.size());
        } while (at < text.size());

        if (it.Qtde > 0 || it.PrecoTotal > Currency()) {
            // The line total is rounded to the currency's decimals; ConfigArredondar selects the
            // rounding mode passed to roundedTo.
            const Currency total = it.PrecoTotal.roundedTo(centavos, arredondar);
            QString v;
            if (it.Qtde > 0) {
                const QString un = TextoImprimivel(it.UN).trimmed();
                const QString unidade = un.toUpper();
                // Weight and volume units show three decimals. Other quantities show up to two.
                const bool medida = unidade == QLatin1String("KG") || unidade == QLatin1String("LT") || unidade == QLatin1String("ML");
                v = Pad(FormatFloat(medida ? QStringLiteral(",0.000;(,0.000);-") : QStringLiteral(",0.##;-,0.##"), it.Qtde), 2);
                // The unit "UN" is replaced by two blanks; any other unit follows after one blank.
                v += unidade == QLatin1String("UN") ? QStringLiteral("  ") : QLatin1Char(' ') + un;
                v += Pad(FormatCurrency(kValorItem, it.Preco), 8);
                v += QLatin1Char(' ') + Pad(FormatCurrency(kValorItem, total), 10);
            } else {
                v = Pad(FormatCurrency(kValorItem, total), 10);
            }
            // The test compares against the whole description's length. When the value plus one
            // blank does not fit beside it, the value goes on a new line, right-aligned at C by
            // PutEnd.
            if (C - v.size() - 1 < text.size())
                p->NewLine();
            PutEnd(p, C, v);
        }
        if (destaque) {
            p->Italic(false);
            p->Bold(false);
        }
    }
}

void TCustomImpressoraDoCaixa::ImprimeTotais(TTextPrinter *p, const TImpLancamento &h)
{
    const int C = p->Columns();
    const QString simbolo = FormatSettings::brazil().currencyString;

    p->SingleSep();
    // A partial report first prints a "do not pay this copy" notice.
    if (FRelatorio.testFlag(trParcial)) {
        p->Expand(esWidth);
        CentredLines(p, QStringLiteral("> NÃO PAGUE ESTA VIA <"), QLatin1Char('*'));
        p->Expand(esNone);
    }

    auto linhaDeTotal = [&](const QString &rotulo, const QString &valor) {
        p->Expand(esWidth);
        p->Bold(true);
        p->NewLine(rotulo);
        PutEnd(p, p->ColumnsScaled(), valor);
        p->Bold(false);
        p->Expand(esNone);
    };
    auto linhaDeAjuste = [&](const QString &rotulo, const QString &sinal, Currency valor) {
        const int S = p->ColumnsScaled();
        p->NewLine(rotulo);
        // The label starts at column 0, the sign and currency symbol at S - 21, and the value
        // fills the 12 columns ending at S.
        PutAt(p, S - 21, sinal + simbolo);
        PutAt(p, S - 12, Pad(Money(valor), 12));
    };
    // Labels are cut to S - 22 so they end before the sign column.
    auto cortado = [&](const QString &rotulo) { return CutText(rotulo, std::max(0, p->ColumnsScaled() - 22)); };
    auto percentual = [](double pct, bool arredondaParaCima) {
        // Discount percentages round up to one decimal: 12.345 gives ceil(123.45)/10 = 12.4. The
        // 1e-9 keeps a value such as 12.3, whose product lands a hair above 123, from rising to
        // 12.4.
        const double v = arredondaParaCima ? std::ceil(pct * 10 - 1e-9) / 10 : pct;
        return QLatin1Char(' ') + FormatFloat(QStringLiteral(",0.##"), v) + QLatin1Char('%');
    };

    const Currency zero;
    const Currency ajustes =
        FAcrescimos + FDescontos + FAdiantamento + FFrete_Valor + FTaxaDeServico_Valor + FConsumacao_Valor + FBonificacao;
    Currency total = FSubTotal;
    // When the adjustments sum to zero or less, only the subtotal is printed as the total.
    if (ajustes <= zero) {
        linhaDeTotal(QStringLiteral("Total:"), simbolo + Pad(Money(FSubTotal), 10));
    } else {
        linhaDeAjuste(QStringLiteral("Sub-Total:"), QStringLiteral("= "), FSubTotal);
        if (FDescontos > zero) {
            linhaDeAjuste(QStringLiteral("Desconto") + (h.DescontosPercentual > 0 ? percentual(h.DescontosPercentual, true) : QString())
                              + QLatin1Char(':'),
                          QStringLiteral("- "), FDescontos);
            total -= FDescontos;
        }
        if (FBonificacao > zero) {
            linhaDeAjuste(QStringLiteral("Bonificação"), QStringLiteral("- "), FBonificacao);
            total -= FBonificacao;
        }
        if (FAcrescimos > zero) {
            const QString descricao = h.AcrescimosDescricao.isEmpty() ? QStringLiteral("Acréscimo de") : TextoImprimivel(h.AcrescimosDescricao);
            linhaDeAjuste(cortado(descricao + (h.AcrescimosPercentual > 0 ? percentual(h.AcrescimosPercentual, false) : QString())
                                  + QLatin1Char(':')),
                          QStringLiteral("+ "), FAcrescimos);
            total += FAcrescimos;
        }
        if (FFrete_Valor > zero) {
            QString rotulo;
            if (FFrete >= 1) {
                TInfoProduto frete;
                InfoProduto(FFrete, frete);
                rotulo = TextoImprimivel(frete.Descricao).trimmed();
            }
            if (rotulo.isEmpty())
                rotulo = QStringLiteral("Taxa de entrega");
            linhaDeAjuste(cortado(rotulo + QLatin1Char(':')), QStringLiteral("+ "), FFrete_Valor);
            total += FFrete_Valor;
        }
        if (FTaxaDeServico_Valor > zero) {
            linhaDeAjuste(cortado(Nomenclatura(QStringLiteral("Taxa de Serviço")) + QLatin1Char(':')), QStringLiteral("+ "),
                          FTaxaDeServico_Valor);
            total += FTaxaDeServico_Valor;
        }
        if (FConsumacao_Valor > zero) {
            linhaDeAjuste(cortado(Nomenclatura(QStringLiteral("Consumação")) + QLatin1Char(':')), QStringLiteral("+ "),
                          FConsumacao_Valor);
            total += FConsumacao_Valor;
        }
        if (FAdiantamento > zero) {
            linhaDeAjuste(QStringLiteral("Adiantamento:"), QStringLiteral("- "), FAdiantamento);
            total -= FAdiantamento;
        }
        linhaDeTotal(QStringLiteral("Total:"), simbolo + Pad(Money(total), 10));
    }

    Currency pago, trocavel;
    for (const TImpPagamento &pg : std::as_const(AImpPagamento)) {
        TInfoFormaDePagamento forma;
        InfoFormaDePagamento(pg.FormaDePagamentoID, forma);
        const QString rotulo = pg.FormaDePagamento2.isEmpty() ? forma.FormaDePagamentoNome : pg.FormaDePagamento2;
        Line(p, TextoImprimivel(rotulo) + QLatin1Char(':'));
        PutAt(p, C - 12, Pad(Money(pg.Valor), 12));
        pago += pg.Valor;
        if (forma.Troco)
            trocavel += pg.Valor;
    }
    if (pago > zero) {
        // Change can come only from payment forms that allow change. Example, total 90: cash 100
        // gives min(100, 10) = 10, printed as change. A card of 100 with no change gives min(0,
        // 10) = 0, so nothing is printed. Cash 50 gives min(50, -40) = -40, printed as "Falta
        // pagar" 40.
        const Currency diferenca = std::min(trocavel, pago - total);
        if (!diferenca.isZero())
            linhaDeTotal(diferenca > zero ? QStringLiteral("Troco:") : QStringLiteral("Falta pagar:"), Pad(Money(diferenca.abs()), 10));
    }
}

void TCustomImpressoraDoCaixa::Rodape(TTextPrinter *p, const QString &Mensagem, TModulo AModulo, quint16 ASegmentosIG,
                                      bool WrapText)
{
    p->SingleSep();
    // Bit 64 leaves out the message. With WrapText false, the width passed is 0, so the message
    // only splits at its line breaks.
    if (!(ASegmentosIG & 64)) {
        // Wrapped to the printer the document goes to (it may be another than the
        // station's own).
        for (const QString &l : QuebraTexto(Mensagem, WrapText ? p->Columns() : 0))
            p->NewLine(l, false);
    }
    if (AModulo == mdVenda && p->ColumnsScaled() <= 60)
        DestaqueLinha(p, QStringLiteral(" NÃO É DOCUMENTO FISCAL "), QLatin1Char('*'), true);
    const int C = p->Columns();
    // The ID footer prints only when company data is printed, bit 4 is clear and the company's
    // legal name has more than one character. Otherwise the internal-control banner closes the
    // document.
    if (ConfigImprimirDadosDaEmpresa() && !(ASegmentosIG & 4) && DadosDaEmpresa().RazaoSocial.size() > 1) {
        // The ID is padded with '-' to the full width, e.g. "---ID:0000042-----". It prints
        // condensed below 48 columns.
        const QString id = (QStringLiteral("---ID:") + Digits(FIDC, 7)).leftJustified(C, QLatin1Char('-'));
        if (C < 48) {
            p->Compress2(true);
            Line(p, id);
            p->Compress2(false);
        } else {
            Line(p, id);
        }
    } else {
        CentredLines(p, QStringLiteral(" CONTROLE INTERNO "), QLatin1Char('*'));
        p->DoubleSep();
    }
}

void TCustomImpressoraDoCaixa::EjectDoc(TTextPrinter *AImpressora, bool AForceRG, int Copias)
{
    Q_UNUSED(AForceRG);
    // AForceRG is ignored. Copias goes straight to Eject2.
    AImpressora->Eject2(Copias, true, false);
}

void TCustomImpressoraDoCaixa::Internal_PedidoFecha(TTextPrinter *p, const TImpLancamento &h)
{
    // A document marked not to print does nothing at all: no drawer, no document number reserved.
    if (h.NaoImprimir)
        return;

    // 1. Title and subtitle.
    QString titulo = h.Titulo;
    // Without an emission date, the default title is the module name prefixed with "PRÉ-".
    if (titulo.isEmpty())
        titulo = (DataInformada(h.Emissao) ? QString() : QStringLiteral("PRÉ-")) + NomeDoModulo(FModulo);
    const QString formatoCodigo = ConfigFormatoDaMultiunidade();
    // With a service ID, the title reads "title: service (code)"; otherwise only the code is
    // appended, and only for a saved document.
    if (h.AtendimentoID != 0)
        titulo += QStringLiteral(": ") + FormatFloat(QStringLiteral("#000"), h.AtendimentoID) + QStringLiteral(" (")
                  + FormatFloat(formatoCodigo, double(h.LancamentoID)) + QLatin1Char(')');
    else if (h.LancamentoID > 0)
        titulo += QStringLiteral(": ") + FormatFloat(formatoCodigo, double(h.LancamentoID));
    QString subtitulo = h.SubTitulo;
    // The invoice number and its series are added to the subtitle, after a blank when the subtitle
    // already has text.
    if (h.NF > 0)
        subtitulo += (subtitulo.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("NF: ")
                     + FormatFloat(QStringLiteral(",0"), h.NF) + TextoImprimivel(h.NFSerie);

    // 2. What is left out.
    quint16 mask = h.SegmentosNI;
    // Sales add bits to the caller's mask. A fiscal printer adds 1 and 2. Otherwise a simple
    // receipt level of 1 or more adds 2 and 8, and level 2 or more also adds 1 and 4.
    if (FModulo == mdVenda) {
        if (ImpressoraFiscal()) {
            mask |= 1 | 2;
        } else {
            const qint64 simples = ConfigComprovanteDeVendasSimples();
            if (simples >= 1)
                mask |= 2 | 8;
            if (simples >= 2)
                mask |= 1 | 4;
        }
    }

    // 3. The drawer, unless a conference.
    if (!FRelatorio.testFlag(trConferencia))
        AcionaGaveta(false);

    Cabecalho(p, titulo, subtitulo, 0, FModulo, mask);
    ImprimeCorpo(p, h, mask);
    // A conference always prints the items. Otherwise bit 16 leaves them out.
    if (FRelatorio.testFlag(trConferencia) || !(mask & 16))
        ImprimeItens(p);
    // Totals are skipped for bit 32, for the manufacturing module, and when the subtotal is zero.
    if (!(mask & 32) && FModulo != mdFabricacao && !FSubTotal.isZero())
        ImprimeTotais(p, h);
    Rodape(p, h.Mensagem, FModulo, mask, true);

    // The module's number of copies plus any extra ones, raised to at least 1.
    int copias = NumeroDeVias(FModulo) + h.ViasAdicionais;
    if (copias <= 0)
        copias = 1;
    EjectDoc(p, false, copias);
}
