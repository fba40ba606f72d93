#pragma once
// Preparing an order's item array before it is written: the parts of a composed
// product become sub-items of its item (for the production tickets and the stock
// write-off), and fractions of one whole (halves of a pizza with different flavours) are
// charged at the highest unit price among them. Both work on the array only; they read
// the database and write nothing.
//
// ExpandeComposicao appends, below the item, one record per part of the product's
// composition (Produtos_Composições rows not removed and marked Baixar, in part-code
// order): quantity = item quantity x part QDE x (1 + PercentualDePerda / 100), the loss
// fraction rounded to four decimals when CONFIGURAÇÕES\Arredondar is on and cut off
// otherwise, the product cut off to four decimals, computed exactly in decimal (1 x 0.29
// gives 0.2900). A part below 0.0001 is skipped and takes no number. The sub-item
// counter is incremented before each part (the caller starts it at 1, so the first part
// is 2). A part whose kind is "C" or "P" is expanded in turn; beyond six nested levels
// the expansion raises "Desculpe, o número máximo de consultas aninhadas foi alcançado
// para o produto "X".", and a part that already stands above it in the expansion (a
// circular composition) raises "Desculpe, a composição do produto "X" contém o próprio
// produto.". On an error the array and the counter are left as they were before the
// call.
//
// The parts of a product are read once and kept (an empty list for a product without
// parts) until the products' cache is emptied (InvalidaCache of tiProdutos, which a
// system message 100 from another station or window also does), every cache is released
// (ReleaseAllCaches) or the connection changes.
//
// PrecificaFracionados walks the main items (sub-item 0) of products sold in fractions
// (Status flag 32768) whose quantity is below 1: consecutive ones of one category form a
// group; when the group's quantities reach 0.99 its items, walking back, all get the
// highest unit price of the group and their totals that price x quantity, brought to
// cents (rounded half up with Arredondar, cut off otherwise). Quantities are summed in
// exact ten-thousandths (three thirds of 0.3333 reach 0.9999).
#include "core/records/writers.h"

#include <QtGlobal>

// The deepest nesting of composed parts.
constexpr int kMaxNiveisDeComposicao = 6;

void ExpandeComposicao(TAInfoPedido_Produto &itens, qint64 pedido, qint16 item, int ambiente, double qde,
                       qint32 setorPadrao, qint32 produto, int &subItem);

// The number of products whose parts are kept (tests).
int CompositionCacheCount();

void PrecificaFracionados(TAInfoPedido_Produto &itens);

// A part's quantity in ten-thousandths (the rule above), exact in decimal.
qint64 QuantidadeDaParte(double qde, double qdeDaParte, double percentualDePerda, bool arredondar);
