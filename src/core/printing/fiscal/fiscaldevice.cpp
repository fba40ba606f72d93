/*
 * Carries out the fiscal device operations over the line protocol. Each ECF_ method sends one
 * command through its TEcfLink and converts the arguments and answer fields between text and
 * values: money with Currency, quantities with three decimals, dates in ISO form. Field reads a
 * required answer value and turns a short answer into an EImpressoraFiscal. Several methods derive
 * their result from the same ESTADO query or from the one CONTADORES list.
 */
#include "core/printing/fiscal/fiscaldevice.h"

#include "core/printing/cashregister.h"
#include "core/printing/fiscal/ecfprotocol.h"

QString CupomAdicionalTexto() { return QStringLiteral("Cupom adicional não implementado para este modelo de impressora."); }

// The base device always refuses an additional receipt.
void TFiscalDevice::ECF_CupomAdicional() { throw EImpressoraFiscal(CupomAdicionalTexto()); }

// Money travels as the SQL literal text of Currency.
QString EcfMoney(Currency v) { return v.toSqlLiteral(); }

// Quantities always have three decimals: 1.5 is sent as "1.500".
QString EcfQuantity(double q) { return QString::number(q, 'f', 3); }

Currency EcfParseMoney(const QString &text)
{
    // An answer value that Currency cannot parse raises an EImpressoraFiscal that quotes the text.
    const std::optional<Currency> v = Currency::parse(text);
    if (!v)
        throw EImpressoraFiscal(QStringLiteral("Desculpe, a impressora fiscal respondeu um valor inválido: \"%1\".").arg(text));
    return *v;
}

namespace {

QString Field(const QStringList &values, int i, const QString &command)
{
    if (i >= values.size())
        throw EImpressoraFiscal(QStringLiteral("Desculpe, a resposta da impressora fiscal ao comando %1 está incompleta.").arg(command));
    return values.at(i);
}

} // namespace

TLineFiscalDevice::TLineFiscalDevice(const TEcfAddress &address, int baudRate, int timeoutMs)
    : m_link(std::make_unique<TEcfLink>(address, baudRate, timeoutMs))
{
}

TLineFiscalDevice::~TLineFiscalDevice() = default;

QString TLineFiscalDevice::estado() { return Field(m_link->call(QStringLiteral("ESTADO")), 0, QStringLiteral("ESTADO")); }

bool TLineFiscalDevice::ECF_CupomAberto()
{
    const QString e = estado();
    // Only the states VENDA and PAGAMENTO count as an open receipt.
    return e == QLatin1String("VENDA") || e == QLatin1String("PAGAMENTO");
}

bool TLineFiscalDevice::ECF_EmLinha()
{
    // Any failure, including one that closes the link, is reported as false instead of being
    // thrown.
    try {
        estado();
        return true;
    } catch (const EImpressoraFiscal &) {
        return false;
    }
}

bool TLineFiscalDevice::ECF_PoucoPapel()
{
    return Field(m_link->call(QStringLiteral("PAPEL")), 0, QStringLiteral("PAPEL")) == QLatin1String("1");
}

QList<TEcfFormaDePagamento> TLineFiscalDevice::ECF_LeFormasDePagamento()
{
    const QStringList v = m_link->call(QStringLiteral("FORMAS"));
    QList<TEcfFormaDePagamento> out;
    // The values come in pairs. An odd value left at the end is ignored, so five values give two
    // forms.
    for (int i = 0; i + 1 < v.size(); i += 2)
        out << TEcfFormaDePagamento{v.at(i), v.at(i + 1)};
    return out;
}

QList<TEcfAliquota> TLineFiscalDevice::ECF_LeAliquotas()
{
    const QStringList v = m_link->call(QStringLiteral("ALIQUOTAS"));
    QList<TEcfAliquota> out;
    // The values come in triples. A rate that is not a number becomes 0.
    for (int i = 0; i + 2 < v.size(); i += 3)
        out << TEcfAliquota{v.at(i), v.at(i + 1), v.at(i + 2).toDouble()};
    // The three fixed codes are always appended after the device's own rates.
    out << TEcfAliquota{QStringLiteral("FF"), QStringLiteral("Substituição"), 0}
        << TEcfAliquota{QStringLiteral("II"), QStringLiteral("Isento"), 0}
        << TEcfAliquota{QStringLiteral("NN"), QStringLiteral("Não tributado"), 0};
    return out;
}

void TLineFiscalDevice::ECF_AbreGaveta() { m_link->call(QStringLiteral("GAVETA")); }

bool TLineFiscalDevice::GavetaAberta()
{
    return Field(m_link->call(QStringLiteral("GAVETA?")), 0, QStringLiteral("GAVETA?")) == QLatin1String("1");
}

void TLineFiscalDevice::ECF_LeNumeroDeSerie(QString &fabricante, QString &numeroDeSerie)
{
    const QStringList v = m_link->call(QStringLiteral("SERIE"));
    fabricante = Field(v, 0, QStringLiteral("SERIE"));
    numeroDeSerie = Field(v, 1, QStringLiteral("SERIE"));
}

QString TLineFiscalDevice::ECF_LeNumeroECF() { return Field(m_link->call(QStringLiteral("NUMECF")), 0, QStringLiteral("NUMECF")); }

QDateTime TLineFiscalDevice::ECF_DataHora()
{
    return QDateTime::fromString(Field(m_link->call(QStringLiteral("DATAHORA")), 0, QStringLiteral("DATAHORA")), Qt::ISODate);
}

bool TLineFiscalDevice::ECF_Arredonda()
{
    return Field(m_link->call(QStringLiteral("ARREDONDA")), 0, QStringLiteral("ARREDONDA")) == QLatin1String("1");
}

int TLineFiscalDevice::ECF_Colunas() { return Field(m_link->call(QStringLiteral("COLUNAS")), 0, QStringLiteral("COLUNAS")).toInt(); }

Currency TLineFiscalDevice::ECF_SubTotal()
{
    return EcfParseMoney(Field(m_link->call(QStringLiteral("SUBTOTAL")), 0, QStringLiteral("SUBTOTAL")));
}

void TLineFiscalDevice::ECF_LeituraX() { m_link->call(QStringLiteral("LEITURAX")); }

bool TLineFiscalDevice::ECF_ReducaoZPendente(QDate &movimento)
{
    const QStringList v = m_link->call(QStringLiteral("ZPENDENTE"));
    // The date is read before the flag is checked. A missing date gives an invalid QDate, and a
    // missing flag throws after movimento has already been set.
    movimento = QDate::fromString(v.value(1), Qt::ISODate);
    return Field(v, 0, QStringLiteral("ZPENDENTE")) == QLatin1String("1");
}

void TLineFiscalDevice::ECF_ReducaoZ() { m_link->call(QStringLiteral("REDUCAOZ")); }

void TLineFiscalDevice::ECF_LeituraMemoriaFiscal(const QDate &de, const QDate &ate)
{
    m_link->call(QStringLiteral("MEMORIAFISCAL"), {de.toString(Qt::ISODate), ate.toString(Qt::ISODate)});
}

void TLineFiscalDevice::ECF_AbreCupom(const QString &documentoDoCliente)
{
    m_link->call(QStringLiteral("ABRECUPOM"), {documentoDoCliente});
}

void TLineFiscalDevice::ECF_VendeItem(const TEcfItem &item)
{
    m_link->call(QStringLiteral("VENDEITEM"), {item.Codigo, item.Descricao, item.Aliquota, EcfQuantity(item.Qtde),
                                               EcfMoney(item.Preco), item.Unidade, item.DescontoTipo, EcfMoney(item.Desconto)});
}

void TLineFiscalDevice::ECF_SubtotalizaCupom(Currency desconto, Currency acrescimo)
{
    m_link->call(QStringLiteral("SUBTOTALIZA"), {EcfMoney(desconto), EcfMoney(acrescimo)});
}

void TLineFiscalDevice::ECF_EfetuaPagamento(const QString &indiceDaForma, Currency valor)
{
    m_link->call(QStringLiteral("PAGAMENTO"), {indiceDaForma, EcfMoney(valor)});
}

void TLineFiscalDevice::ECF_FechaCupom(const QString &mensagem) { m_link->call(QStringLiteral("FECHACUPOM"), {mensagem}); }

void TLineFiscalDevice::ECF_CancelaItem(int item) { m_link->call(QStringLiteral("CANCELAITEM"), {QString::number(item)}); }

void TLineFiscalDevice::ECF_CancelaCupom() { m_link->call(QStringLiteral("CANCELACUPOM")); }

void TLineFiscalDevice::ECF_Suprimento(const QString &indiceDaForma, Currency valor)
{
    m_link->call(QStringLiteral("SUPRIMENTO"), {indiceDaForma, EcfMoney(valor)});
}

void TLineFiscalDevice::ECF_Sangria(const QString &indiceDaForma, Currency valor)
{
    m_link->call(QStringLiteral("SANGRIA"), {indiceDaForma, EcfMoney(valor)});
}

bool TLineFiscalDevice::ECF_RelatorioAberto()
{
    const QString e = estado();
    return e == QLatin1String("RELATORIO") || e == QLatin1String("VINCULADO");
}

void TLineFiscalDevice::ECF_AbreRelatorioGerencial(int &maxLinhas, int &maxCaracteres, int &maxTempo)
{
    const QStringList v = m_link->call(QStringLiteral("ABRERELATORIO"));
    // Any missing or non-numeric limit becomes 0.
    maxLinhas = v.value(0).toInt();
    maxCaracteres = v.value(1).toInt();
    maxTempo = v.value(2).toInt();
}

void TLineFiscalDevice::ECF_LinhaRelatorio(const QString &texto) { m_link->call(QStringLiteral("LINHA"), {texto}); }

void TLineFiscalDevice::ECF_FechaRelatorio() { m_link->call(QStringLiteral("FECHARELATORIO")); }

void TLineFiscalDevice::ECF_AbreVinculado(qint32 coo, const QString &indiceDaForma, Currency valor)
{
    m_link->call(QStringLiteral("ABREVINCULADO"), {QString::number(coo), indiceDaForma, EcfMoney(valor)});
}

// A linked receipt uses the same LINHA and FECHARELATORIO commands as a management report.
void TLineFiscalDevice::ECF_LinhaVinculado(const QString &texto) { m_link->call(QStringLiteral("LINHA"), {texto}); }

void TLineFiscalDevice::ECF_FechaVinculado() { m_link->call(QStringLiteral("FECHARELATORIO")); }

qint32 TLineFiscalDevice::contador(int index)
{
    // Each counter makes its own CONTADORES call, which fetches the whole list. A missing or
    // non-numeric counter gives 0.
    const QStringList v = m_link->call(QStringLiteral("CONTADORES"));
    bool ok = false;
    const qint32 n = v.value(index).toInt(&ok);
    return ok ? n : 0;
}

// The counters are read from the list by position: 0 is the COO, 1 the item, 2 the CCF and 3 the
// RZ.
qint32 TLineFiscalDevice::NumeroCOO() { return contador(0); }
qint32 TLineFiscalDevice::NumeroItem() { return contador(1); }
qint32 TLineFiscalDevice::NumeroCCF() { return contador(2); }
qint32 TLineFiscalDevice::NumeroRZ() { return contador(3); }
