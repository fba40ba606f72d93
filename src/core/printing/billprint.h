#pragma once
// The bill extract printed on request ("EXTRATO PARA SIMPLES CONFERÊNCIA"): a waiter's
// terminal asks for the bill of a service and the order-intake cycle calls ImprimeConta.
// The bill's items are merged into printable lines, the service charge, minimum
// consumption, delivery fee, discount and recorded payments are worked out, and the
// document goes through the cash-register printer's protocol (printing/cashregister.h).
//
// The write-backs (the discount passed in, flag 32 "extract printed", flag 64 service
// charge, the waiter and the people) and the print are one unit: they run in a
// transaction that is committed only when the printer accepted the document; a failing
// printer leaves the bill as it was and the error reaches the caller (the request then
// stays in its inbox). Card payments never show a security code, only the last four
// digits of a card number, and a negative card payment is printed as 0. Names, card data
// and the promotional message reach the paper without control characters.
//
// Message lines under the totals: the attendants ("AtendenteNoCupomFiscal"), the opening
// and the time of stay of tables, rooms and cards, the card lines and the deliverer of
// delivery bills (from the bill's card columns, or from its delivery payment rows when
// "teladelivery" is "1"), the people and the value per person ("ContarOsClientes"), and
// the promotional message.
#include "core/util/currency.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Prints the conference extract of bill `conta` (a number from 1 to 9999 is a service
// number: its open bill of this unit is printed, and a service without one raises "o
// atendimento não tem conta aberta."). `vendedor` 0 = the logged-in user. A discount
// percentage of -1 leaves the bill's discount columns alone. Returns without doing
// anything when the station has no cash-register printer, and without printing or
// marking the bill when it has no items to print. Printed on the printer of the
// service's production area when it has one, else on the station's. Raises EBrenvo
// ("Lançamento modificado por outra conexão", payment form and printer errors); the bill
// is then left as it was.
void ImprimeConta(qint64 conta, const QString &mensagemPromocional, qint32 vendedor, quint8 homens, quint8 mulheres,
                  quint8 criancas, Currency abatimento, double abatimentoPercentual);

// The first active payment form of species `especie` (cached per species for the
// process, until the caches are released); 0 when none and not `obrigatoria`, else an
// error naming the species.
qint16 FormaDePagamentoDaEspecie(quint8 especie, bool obrigatoria);

// The opening line of a bill opened at `abertura`, seen at `agora`: "Abertura....: " +
// dd/mmm (and /yyyy when it lies 360 days or more back) + " às " + hh:nn; from one minute
// on a second line "Permanência.: " + the days, hours and minutes above 0, joined by " e "
// ("1 dia e 5 minutos"). Empty for an invalid date.
QString AberturaEPermanencia(const QDateTime &abertura, const QDateTime &agora);

// The card number as printed: only its last four digits, the rest as "*".
QString CartaoMascarado(const QString &numero);
