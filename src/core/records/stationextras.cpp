/*
 * Reads and writes a station profile's scale settings and its per-service-kind overrides in the
 * configuration store, and supplies the fixed option lists the scale boxes show. The scale is four
 * integers in the configurations section of the computer, and its active flag is derived from the
 * port on reading. Kinds start from StationKindTemplate. ReadStationKinds then sets each kind's
 * global flag from the unit's global value (computer 0) and parses this computer's value text only
 * for globally active kinds. ComposeStationKind builds the text that WriteStationKinds stores for
 * every kind.
 */
#include "core/records/stationextras.h"

#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/util/connstr.h"

namespace {

const QString kBalanca = QStringLiteral("Balança");
const QString kBalancaPorta = QStringLiteral("BalançaPorta");
const QString kBaudRate = QStringLiteral("BaudRate");
const QString kBalancaDecimais = QStringLiteral("BalançaDecimais");

// A whole number, or nothing for a missing or non-numeric item.
bool NumberItem(const QString &text, const QString &key, int &value)
{
    const QString v = ConnectionStringValue(text, key).trimmed();
    bool ok = false;
    const int n = v.toInt(&ok);
    if (ok)
        value = n;
    return ok;
}

} // namespace

TStationScale ReadStationScale(qint64 computer)
{
    TStationScale s;
    s.Modelo = int(ReadConfigInteger(computer, kSecConfiguracoes, kBalanca, 0));
    s.Porta = int(ReadConfigInteger(computer, kSecConfiguracoes, kBalancaPorta, 0));
    s.BaudRate = int(ReadConfigInteger(computer, kSecConfiguracoes, kBaudRate, 0));
    s.Decimais = int(ReadConfigInteger(computer, kSecConfiguracoes, kBalancaDecimais, 0));
    // The active flag depends on the port alone, so a stored model with port 0 reads as no scale.
    s.Ativa = s.Porta > 0;
    return s;
}

void WriteStationScale(qint64 computer, const TStationScale &scale)
{
    // An inactive scale stores 0 in all four settings, so the next read gives Ativa false and
    // model 0 whatever the struct held.
    const bool on = scale.Ativa;
    WriteConfigInteger(computer, kSecConfiguracoes, kBalanca, on ? scale.Modelo : 0);
    WriteConfigInteger(computer, kSecConfiguracoes, kBalancaPorta, on ? scale.Porta : 0);
    WriteConfigInteger(computer, kSecConfiguracoes, kBaudRate, on ? scale.BaudRate : 0);
    WriteConfigInteger(computer, kSecConfiguracoes, kBalancaDecimais, on ? scale.Decimais : 0);
}

// Codes 3 and 4 are listed out of numeric order to follow the dialog, and ReadStationKinds keeps
// this order.
QList<TStationKind> StationKindTemplate()
{
    // Kind codes as the services store them (1 Balcão, 2 Mesas, 3 Apartamentos, 4
    // Cartões, 5 Serviços, 6 Delivery, 7 Encomendas), in the dialog's order.
    const QList<QPair<int, QString>> kinds{{1, QStringLiteral("&Balcão:")},   {2, QStringLiteral("&Mesas:")},
                                           {4, QStringLiteral("&Cartões:")},  {5, QStringLiteral("&Serviços:")},
                                           {3, QStringLiteral("&Apartamentos:")}, {6, QStringLiteral("&Delivery:")},
                                           {7, QStringLiteral("&Encomendas:")}};
    QList<TStationKind> list;
    for (const auto &[tipo, caption] : kinds) {
        TStationKind k;
        k.Tipo = tipo;
        k.Caption = caption;
        list << k;
    }
    return list;
}

TStationKind ParseStationKind(TStationKind kind, const QString &computerText)
{
    // Area and price are reset first, so a missing item gives 0 rather than the value the caller
    // passed in.
    kind.Ambiente = 0;
    kind.Preco = 0;
    if (!kind.AtivoGlobal) {
        kind.Ativo = TStationKindState::Unchecked;
        return kind;
    }
    // Grey is the default for a globally active kind: a missing ATIVO keeps the global setting,
    // and so does "ATIVO=2".
    kind.Ativo = TStationKindState::Grey;
    int ativo = 0;
    if (NumberItem(computerText, QStringLiteral("ATIVO"), ativo))
        kind.Ativo = ativo == 0 ? TStationKindState::Unchecked
                                : ativo == 1 ? TStationKindState::Checked : TStationKindState::Grey;
    NumberItem(computerText, QStringLiteral("AMBIENTE"), kind.Ambiente);
    NumberItem(computerText, QStringLiteral("PREÇO"), kind.Preco);
    return kind;
}

QString ComposeStationKind(const TStationKind &kind)
{
    // The empty text written for a globally inactive kind clears any value the computer had.
    if (!kind.AtivoGlobal)
        return QString();
    QStringList items;
    // Checked with area 3 and price 0 gives "ATIVO=1;AMBIENTE=3", while grey with both at 0 gives
    // an empty text.
    if (kind.Ativo != TStationKindState::Grey)
        items << QStringLiteral("ATIVO=%1").arg(kind.Ativo == TStationKindState::Checked ? 1 : 0);
    if (kind.Ambiente > 0)
        items << QStringLiteral("AMBIENTE=%1").arg(kind.Ambiente);
    if (kind.Preco > 0)
        items << QStringLiteral("PREÇO=%1").arg(kind.Preco);
    return items.join(QLatin1Char(';'));
}

QList<TStationKind> ReadStationKinds(qint64 computer, int unit)
{
    const QString section = SecaoDosAtendimentos(unit);
    QList<TStationKind> kinds = StationKindTemplate();
    for (TStationKind &k : kinds) {
        const QString name = QString::number(k.Tipo);
        // Computer 0 holds the unit's global value of the kind, stored under the kind's code.
        const QString global = ReadConfigText(0, section, name, QString());
        k.AtivoGlobal = ParseModalidade(ModalidadeDoTipo(k.Tipo), global, QString()).AtivoNaUnidade;
        // This computer's text is read only for a globally active kind; otherwise the parser gets
        // an empty text and leaves the box unchecked.
        k = ParseStationKind(k, k.AtivoGlobal ? ReadConfigText(computer, section, name, QString()) : QString());
    }
    return kinds;
}

void WriteStationKinds(qint64 computer, int unit, const QList<TStationKind> &kinds)
{
    const QString section = SecaoDosAtendimentos(unit);
    // Every kind is written, so globally inactive kinds get an empty value.
    for (const TStationKind &k : kinds)
        WriteConfigText(computer, section, QString::number(k.Tipo), ComposeStationKind(k));
}

QStringList StationScaleRates()
{
    return {QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600")};
}

QStringList StationScaleModels()
{
    return {QStringLiteral("(Nenhuma)"), QStringLiteral("CS-15"), QStringLiteral("BP-15"), QStringLiteral("3-PRC")};
}

QStringList StationScaleDecimals()
{
    return {QStringLiteral("(Nenhum)"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
}

QStringList StationScalePorts()
{
    QStringList ports;
    for (int i = 1; i <= 16; ++i)
        ports << QStringLiteral("COM%1:").arg(i);
    return ports;
}
