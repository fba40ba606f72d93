#pragma once
// The extra settings of one station profile, kept in the configuration store under the
// profile's code: the scale (balance) connection and, per service kind, whether the kind
// is active on this computer, its production area and its price list. The extras dialog
// of the profile window edits them; the readers of the kinds' configuration use them.
#include <QList>
#include <QString>

// The scale: model index (0 none), serial port number (1 = COM1, 0 = no scale), baud rate
// and decimal digits of the returned weight (index in its list).
struct TStationScale {
    bool Ativa = false;
    int Modelo = 0;
    int Porta = 0;
    int BaudRate = 0;
    int Decimais = 0;
};

// CONFIGURAÇÕES\Balança, BalançaPorta, BaudRate and BalançaDecimais of the computer.
// Active when the port is above 0.
TStationScale ReadStationScale(qint64 computer);
// Writes the four settings; an inactive scale is stored as four zeros.
void WriteStationScale(qint64 computer, const TStationScale &scale);

// A three-state box: grey keeps the kind's global setting on this computer.
enum class TStationKindState { Grey, Unchecked, Checked };

// This computer's items of one service kind.
struct TStationKind {
    int Tipo = 0;               // the kind's code, the name of its configuration value
    QString Caption;            // "&Balcão:" ...
    bool AtivoGlobal = false;   // ATIVO of the unit's (global) value of the kind
    TStationKindState Ativo = TStationKindState::Unchecked;
    int Ambiente = 0;           // production area (0: the default)
    int Preco = 0;              // price list index (0: the default)
};

// The kinds in the order the dialog lists them: Balcão, Mesas, Cartões, Serviços,
// Apartamentos, Delivery, Encomendas.
QList<TStationKind> StationKindTemplate();

// Reads one kind from this computer's text. A kind that is not active globally has no
// text of its own (all items at their defaults, box unchecked); otherwise ATIVO gives the
// box (0 unchecked, 1 checked, any other number grey, missing or not a number grey),
// AMBIENTE and PREÇO the area and the price list (missing or not a number: 0).
TStationKind ParseStationKind(TStationKind kind, const QString &computerText);
// The text of one kind: "ATIVO=0|1" (left out when grey), "AMBIENTE=n" (when above 0)
// and "PREÇO=n" (when above 0), joined with ";". Empty for a kind not active globally.
QString ComposeStationKind(const TStationKind &kind);

// Reads every kind of the unit's section for the computer (the global value decides
// AtivoGlobal) and writes them back.
QList<TStationKind> ReadStationKinds(qint64 computer, int unit);
void WriteStationKinds(qint64 computer, int unit, const QList<TStationKind> &kinds);

// The baud rates, decimals, models and ports the scale boxes offer.
QStringList StationScaleRates();      // "1200", "2400", "4800", "9600"
QStringList StationScaleModels();     // "(Nenhuma)", "CS-15", "BP-15", "3-PRC"
QStringList StationScaleDecimals();   // "(Nenhum)", "1", "2", "3"
QStringList StationScalePorts();      // "COM1:" ... "COM16:"
