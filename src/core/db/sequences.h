#pragma once
// Keys of shared tables that are not numbered by the server: reserved sequence numbers,
// the installation's numbering range and the replication information.
//
//   NextSequence(table, keyField, low, high)
//        Reserves and returns the next free number of `table` inside [low, high) on the
//        default connection. A low below 1 counts as 1; a high below 1 as 2,147,483,647;
//        the number `high` itself is never handed out. The search starts above the
//        highest reservation and the highest value of keyField inside the range; a
//        number is taken with one insert-or-ignore on the unique key (Tabela, Tipo, ID)
//        of the reservation table, so two stations never get the same number and a lost
//        race only moves on to the next free number (found with one query, never by
//        trying one number at a time). With keyField, a number already used in that
//        column is skipped (its reservation stays). When the range is used up, the
//        table's reservations inside this range (and only those) are cleared once and
//        the search starts again at low; a second exhaustion raises "Desculpe, a
//        seqüência máxima para a tabela \"T foi alcançada, não é possível continuar.".
//        Called by writers inside their write transaction, so that a rollback also
//        takes back the reservation.
//   TryReserveSequence(table, n)   one reservation attempt: true when n was free and
//        is now reserved.
//   ReleaseSequence(table, n)      gives n back, unless it is the table's only
//        reservation (the high-water mark the next search starts from).
//   Table and field names are checked against the program's schema definition (or, for
//   tables it does not know, the database's catalogue) and written with the schema's
//   own spelling; the reservation rows carry that spelling too.
//
//   TNumberingRange NumberingRange(unit)   low = (0 for units below 2, else unit *
//        10,000,000) + 1, high = unit * 10,000,000 + 9,999,999.
//   CurrentNumberingRange() / SetCurrentNumberingRange()   the range of this
//        installation, set once by the start-up configuration loader (unit 0 until then).
//   WriterLowBound(low)   the low bound the writers of bills, accounts and orders pass:
//        10,001 when the range starts at 9,999 or less, so that numbers below 10,001 stay
//        free.
//
//   ReplicationInfo(refresh)   TUnidade_Replicacao of the default connection, read once
//        (again when refresh is true or the default connection changed). No row in the
//        replication views means not replicated.
//   RequireNotReplicated(name)   raises "Desculpe, a operação \"name\" é requerida em um
//        banco de dados replicado." in a replicated database.
//   ReseedReplicatedTables()   after connecting: in a replicated PostgreSQL database,
//        enables the replication triggers (TR_R_...) and moves every identity sequence of
//        a primary key into this unit's interval (Parametros "SmallInt=a..b;Int=c..d" of
//        the replication), above the highest key already used there. Nothing on SQLite
//        or when the database is not replicated. Missing or invalid intervals raise
//        "Desculpe, dados de intervalo de numeração não encontrados.".
#include <QString>
#include <QtGlobal>

struct TNumberingRange {
    qint64 Low = 1;
    qint64 High = 9999999;
};

TNumberingRange NumberingRange(int unit);
TNumberingRange CurrentNumberingRange();
void SetCurrentNumberingRange(const TNumberingRange &range);
qint64 WriterLowBound(qint64 low);

qint64 NextSequence(const QString &table, const QString &keyField = QString(), qint64 low = 0, qint64 high = 0);
bool TryReserveSequence(const QString &table, qint64 n);
void ReleaseSequence(const QString &table, qint64 n);

// The text of the exhausted-range error.
QString SequenceExhaustedText(const QString &table);

struct TUnidade_Replicacao {
    bool Replicada = false;
    qint16 Unidade = 0;
    qint16 Publicacao = 0;
    QString ReplicacaoGUID;   // registry form "{XXXXXXXX-...}"; empty when not a GUID
    QString ReplicacaoID;     // the key as the database stores it
};

TUnidade_Replicacao ReplicationInfo(bool refresh = false);
void RequireNotReplicated(const QString &operationName);
void ReseedReplicatedTables();

// An interval "low..high" of the replication parameters; false when missing or invalid.
struct TNumberingInterval {
    qint64 Low = 0;
    qint64 High = 0;
};
bool ParseNumberingInterval(const QString &parameters, const QString &key, TNumberingInterval &out);
