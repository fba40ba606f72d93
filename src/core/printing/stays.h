#pragma once
// Stay charges: rooms (services of kind Apartamentos) are charged by time. A product of
// Tipo "S" with Permanência = 1 is a stay product; once one unit of it stands on an open
// bill, LancaPermanencias adds the further units that time has made due, counted from the
// bill's opening (Lançamentos.DataDaInclusão):
//   Permanência_Tipo 3  one unit per Permanência_Intervalo hours, after the grace period
//                       (the time of day of Permanência_Tolerância): due = whole intervals
//                       in (now - opening - grace), rounded down;
//   Permanência_Tipo 7  one unit per Permanência_Intervalo days with a daily reference
//                       time (the time of day of Permanência_Referência): a bill opened
//                       before the reference owes one unit for that day and is counted
//                       from the reference; then every started interval after the grace
//                       period owes one more (rounded up);
//   any other kind      nothing.
// The units already on the bill (SUM(QDE * Fator) of the product's items) are deducted;
// what remains is posted as a new order with one item, priced by PrecoDoAtendimento.
// Times are whole minutes of the wall clock (seconds and milliseconds dropped from both
// the opening and the time of the check), so no day fraction is ever rounded.
//
// Once a minute at most per process, and only when this process has a connection number
// and the kind Apartamentos is active for the unit. Among the stations of a unit only one
// works at a time: the claim key "\UNIDADE_nn\Permanência\Conexão" (computer 0) holds the
// connection number of the process running the check, 0 when none. The claim is taken
// with one guarded update (compare-and-set from the value read), so two stations that
// look at the same moment never both work; a number left there by a dead connection is
// taken over; the key is written back to 0 however the check ends.
//
// Each posting (the bill still open, the order and its item) is one transaction. A stay
// product whose interval is 0 or less is skipped and said once per process; a posting
// that fails is logged (once while it repeats) and the other bills go on.
//
// Main thread, default connection.
#include "core/util/currency.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QtGlobal>
#include <functional>

// One stay product on one open bill, as the check reads it.
struct TStayLine {
    qint64 Lancamento = 0;
    QDateTime DataDaInclusao;   // the bill's opening
    int Tipo = 0;               // the bill's Tipo
    qint32 Atendimento = 0;
    qint32 Produto = 0;
    int PermanenciaTipo = 0;
    qint32 PermanenciaIntervalo = 0;
    QTime PermanenciaTolerancia;   // only the time of day counts; invalid = 00:00
    QTime PermanenciaReferencia;   // idem
    double QDE = 0;                // units already charged
};

// Units a stay product owes in total at `now` (before the units already charged are
// deducted). 0 for kinds other than 3 and 7 and for an interval of 0 or less.
qint64 StayUnitsDue(const TStayLine &line, const QDateTime &now);

// One charge posted by a check.
struct TStayCharge {
    qint64 Lancamento = 0;
    qint32 Atendimento = 0;
    qint64 Pedido = 0;
    qint32 Produto = 0;
    double QDE = 0;
    Currency Preco;
    Currency PrecoTotal;
};

// What one call did.
struct TStayCheckResult {
    enum State {
        NotDue,          // less than a minute since the last check
        NoConnection,    // this process has no connection number
        KindInactive,    // Apartamentos is not active for the unit
        ClaimedElsewhere,// another live connection holds the claim
        Checked,         // the check ran
    };
    State state = NotDue;
    QDateTime time;                 // the time of the check (server clock)
    qint64 claimHolder = 0;         // ClaimedElsewhere: the connection holding it
    QList<TStayCharge> posted;
    QStringList errors;             // postings that failed (the others went on)
};

// The check; called from the service loop and the desktop's idle step. Errors before the
// claim (clock check, reading the claim) propagate; after the claim, the key is released
// before any error propagates.
TStayCheckResult LancaPermanencias();

// The claim key of the unit: section "UNIDADE_" + the unit with two digits, name
// "Permanência\Conexão".
QString StayClaimSection(int unit);
inline const QString kStayClaimName = QStringLiteral("Permanência\\Conexão");

// ---- clock ------------------------------------------------------------------------

// The clock of the checks. Normally the once-a-minute gate reads this computer's clock
// and the time of a check is the server's (ServerDateTime). Tests install one function
// for both; an empty function restores the real clocks. Also forgets the last check.
void SetStayClockForTest(std::function<QDateTime()> clock);
// Forgets the time of the last check: the next call is not held by the gate.
void ForgetLastStayCheck();
// Forgets everything the process kept between checks: the time of the last one, the
// products already said to have no interval and the failures already said.
void ResetStayCharges();

// A simulated clock for the test of several running services, read once from the
// environment variable BRENVO_TEST_STAY_CLOCK (set only by tests; never in production):
//   "START;ANCHOR;FACTOR;END"   START and END local date-times (ISO, "2026-03-02T08:00"),
//   ANCHOR a real instant in milliseconds since the epoch, FACTOR a whole number.
// The time of a check is START + (real now - ANCHOR) x FACTOR, held at END once reached;
// the once-a-minute gate runs FACTOR times faster (so after END the services keep
// checking, at END). Every process given the same value agrees on the time.
struct TStaySimulatedClock {
    bool valid = false;
    QDateTime start, end;
    qint64 anchorMs = 0;
    qint64 factor = 1;
};
TStaySimulatedClock ParseStaySimulatedClock(const QString &text);
// The simulated clock in force (valid only when the variable is set and well formed).
TStaySimulatedClock StaySimulatedClock();
