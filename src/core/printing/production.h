#pragma once
// Production tickets: what the kitchen, the bar and the other production points receive
// for an order.
//
// ImprimeProducao reads the order's items with their production printers (items whose
// printer code is NULL are never produced; sub-items only when their product is printed
// to production), sorted by sector, printer, item and sub-item, and prints:
//   - the assembler's ticket, listing the whole order by sector, first, when
//     RESTAURANTE\ConferênciaDeProdução is on;
//   - one ticket per unit for products flagged for single-unit tickets (Status 65536):
//     a quantity of 3 gives three tickets, 2.5 gives 1, 1 and 0.5; a quantity that would
//     give more than kMaxCuponsUnitarios tickets (a mistyped 1000) gives one ticket with
//     the whole quantity and a warning;
//   - one ticket per sector and printer for everything else, followed, when
//     RESTAURANTE\ComandaCompleta is on, by the rest of the order for reference.
// Every ticket has the header (cancelled-order and reprint banners, client line, service,
// order, waiter and time), item blocks (code, name, sector of the main item, notes,
// quantity right-aligned, bar code of order x 1000 + item computed in 64 bits) and the
// footer (bill, sector, station and user, date, unit when replicated, the production
// message and theme). Text from outside (names, notes, configured texts) has its control
// characters blanked before it reaches the printer.
//
// Each ticket is rendered on its printer from the printer cache and handed whole to the
// production ticket queue (TTicketQueue::current()), which keeps it until its printer took
// it. A ticket whose queue row cannot be written is printed at once instead; when that
// fails too, the call ends with the error (the tickets before it stay queued).
//
// Main thread (the printer cache's).
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class TTextPrinter;
struct TInfoPedido_Produto;

// Product Status flag: print one ticket per unit.
inline constexpr qint32 kStatusProdutoCupomUnitario = 65536;
// Most single-unit tickets printed for one item.
inline constexpr int kMaxCuponsUnitarios = 50;

// One ticket made by a call.
struct TProducaoCupom {
    enum Tipo { Montador, Unitario, PorSetor };
    Tipo Kind = PorSetor;
    int Setor = 0;
    QString Impressora;     // the printer's parameter string
    qint64 Fila = 0;        // the queue row (0 when it was printed directly)
};

struct TProducaoResult {
    QList<TProducaoCupom> Cupons;
    QStringList Avisos;     // warnings (also written to the log)
};

// mode: 1 = new order (the only one this program uses). tipo: the bill's type; the flag
// 16 is ignored. fallback: the printer for "LOCAL:" strings. montador: the printer of the
// assembler's ticket (none = found by the routing rule). setor / item: when above 0, only
// that sector / item. localizacao / atendimento: the place and the service of the order,
// 0 if none. reimpressao: a reprint, marked "REIMPRESSÃO" on every ticket.
TProducaoResult ImprimeProducao(int mode, qint32 lancamento, int tipo, TTextPrinter *fallback, TTextPrinter *montador,
                                int setor, int item, qint32 pedido, qint32 localizacao, qint32 atendimento,
                                bool reimpressao = false);

// Whether ImprimeProducao can print anything for an order whose items are `itens` (sub-items
// included), on a bill of unit `unidade`, in production area `ambiente` (the order's
// Ambiente). False only when that is known exactly from the product-area records of this
// unit (the cached lookup, emptied by message 100 like every product record): no item has
// a printer value on its area row nor, without one, on its product, so that the order's
// production read would return no row and print nothing. True (read and print as usual)
// for another unit or an area outside 1..255 (stored as no area, or cut), where the
// lookup does not answer the read's question.
bool ProducaoPossivel(const QList<TInfoPedido_Produto> &itens, int unidade, int ambiente);

// Prints the production tickets of an order that was already printed once, again, marked
// as a reprint: the same items (all of the order, or only `item`), read again from the
// database. Raises "Desculpe, pedido N não encontrado." for an order that does not exist.
TProducaoResult ReimprimeProducao(qint32 pedido, int item = 0);

// One line per ticket of a call, for a command line or a log: "Cupom N (kind, sector S)
// para "device": impresso." or "... aguarda na fila: error". Reads the queue rows.
QStringList ResumoDaImpressao(const TProducaoResult &result);

// The two-letter abbreviation of a bill or service type (flag 16 ignored): "LC" for a
// type of no kind, "BA", "MS", "AP", "CR", "SR", "DE", "EN" for the kinds Balcão to
// Encomendas, "PE" for a bill addressed by its code.
QString SiglaDoTipo(int tipo);

// "hh:nn" for a moment of today; otherwise "dd/mmm", with "/yyyy" more than 360 days away
// and " hh:nn" when it has a time.
QString DataRelativa(const QDateTime &moment, const QDateTime &now);
