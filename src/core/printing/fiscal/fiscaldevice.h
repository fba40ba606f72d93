#pragma once
// The fiscal device as the fiscal cash-register printer (fiscalprinter.h) sees it: the
// operations it performs on the device, and nothing about how they reach it.
// TLineFiscalDevice is the driver of this program: it talks the line protocol of
// ecfprotocol.h (PROTOCOL.md) over TCP or a serial line to a device, or to the simulator
// brenvo-ecf-sim. An adapter for another device family implements TFiscalDevice.
//
// Every operation raises EImpressoraFiscal (printing/cashregister.h) when the device cannot
// be reached or refuses it.
#include "core/util/currency.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

class TEcfLink;
struct TEcfAddress;

// A payment form programmed on the device.
struct TEcfFormaDePagamento {
    QString Indice;
    QString Descricao;
};

// A tax rate programmed on the device ("T" ICMS, "S" ISS), or one of the special codes
// "FF" (substituição), "II" (isento), "NN" (não tributado).
struct TEcfAliquota {
    QString Indice;
    QString Tipo;
    double Valor = 0;
};

// One item sold on a coupon.
struct TEcfItem {
    QString Codigo;
    QString Descricao;
    QString Aliquota;        // the device's rate index or special code
    double Qtde = 0;
    Currency Preco;          // unit price
    QString Unidade;
    QString DescontoTipo;    // "%" (percentage) or "D" (value); empty: none
    Currency Desconto;       // the percentage or the value
};

class TFiscalDevice {
public:
    virtual ~TFiscalDevice() = default;

    virtual bool ECF_CupomAberto() = 0;
    virtual bool ECF_EmLinha() = 0;
    virtual bool ECF_PoucoPapel() = 0;
    virtual QList<TEcfFormaDePagamento> ECF_LeFormasDePagamento() = 0;
    // With the special codes FF, II and NN added.
    virtual QList<TEcfAliquota> ECF_LeAliquotas() = 0;
    virtual void ECF_AbreGaveta() = 0;
    virtual bool GavetaAberta() = 0;
    virtual void ECF_LeNumeroDeSerie(QString &fabricante, QString &numeroDeSerie) = 0;
    virtual QString ECF_LeNumeroECF() = 0;
    virtual QDateTime ECF_DataHora() = 0;
    virtual bool ECF_Arredonda() = 0;
    virtual int ECF_Colunas() = 0;
    virtual Currency ECF_SubTotal() = 0;
    virtual void ECF_LeituraX() = 0;
    // True when a Z reduction is due: the device's business day (movimento) is before
    // the day of its clock.
    virtual bool ECF_ReducaoZPendente(QDate &movimento) = 0;
    virtual void ECF_ReducaoZ() = 0;
    virtual void ECF_LeituraMemoriaFiscal(const QDate &de, const QDate &ate) = 0;
    // documentoDoCliente: the client's document when the client is identified, else empty.
    virtual void ECF_AbreCupom(const QString &documentoDoCliente) = 0;
    virtual void ECF_VendeItem(const TEcfItem &item) = 0;
    virtual void ECF_SubtotalizaCupom(Currency desconto, Currency acrescimo) = 0;
    virtual void ECF_EfetuaPagamento(const QString &indiceDaForma, Currency valor) = 0;
    virtual void ECF_FechaCupom(const QString &mensagem) = 0;
    virtual void ECF_CancelaItem(int item) = 0;
    virtual void ECF_CancelaCupom() = 0;
    virtual void ECF_Suprimento(const QString &indiceDaForma, Currency valor) = 0;
    virtual void ECF_Sangria(const QString &indiceDaForma, Currency valor) = 0;
    // A managerial report or a linked coupon is open.
    virtual bool ECF_RelatorioAberto() = 0;
    virtual void ECF_AbreRelatorioGerencial(int &maxLinhas, int &maxCaracteres, int &maxTempo) = 0;
    virtual void ECF_LinhaRelatorio(const QString &texto) = 0;
    virtual void ECF_FechaRelatorio() = 0;
    virtual void ECF_AbreVinculado(qint32 coo, const QString &indiceDaForma, Currency valor) = 0;
    virtual void ECF_LinhaVinculado(const QString &texto) = 0;
    virtual void ECF_FechaVinculado() = 0;
    // Refused by every device this program knows.
    virtual void ECF_CupomAdicional();
    // Counters: coupon (COO), last item, fiscal coupon (CCF) and Z reduction (CRZ).
    virtual qint32 NumeroCOO() = 0;
    virtual qint32 NumeroItem() = 0;
    virtual qint32 NumeroCCF() = 0;
    virtual qint32 NumeroRZ() = 0;
};

// The text of the refused additional coupon.
QString CupomAdicionalTexto();

// The driver of the line protocol.
class TLineFiscalDevice : public TFiscalDevice {
public:
    TLineFiscalDevice(const TEcfAddress &address, int baudRate, int timeoutMs);
    ~TLineFiscalDevice() override;

    TEcfLink &link() { return *m_link; }

    bool ECF_CupomAberto() override;
    bool ECF_EmLinha() override;
    bool ECF_PoucoPapel() override;
    QList<TEcfFormaDePagamento> ECF_LeFormasDePagamento() override;
    QList<TEcfAliquota> ECF_LeAliquotas() override;
    void ECF_AbreGaveta() override;
    bool GavetaAberta() override;
    void ECF_LeNumeroDeSerie(QString &fabricante, QString &numeroDeSerie) override;
    QString ECF_LeNumeroECF() override;
    QDateTime ECF_DataHora() override;
    bool ECF_Arredonda() override;
    int ECF_Colunas() override;
    Currency ECF_SubTotal() override;
    void ECF_LeituraX() override;
    bool ECF_ReducaoZPendente(QDate &movimento) override;
    void ECF_ReducaoZ() override;
    void ECF_LeituraMemoriaFiscal(const QDate &de, const QDate &ate) override;
    void ECF_AbreCupom(const QString &documentoDoCliente) override;
    void ECF_VendeItem(const TEcfItem &item) override;
    void ECF_SubtotalizaCupom(Currency desconto, Currency acrescimo) override;
    void ECF_EfetuaPagamento(const QString &indiceDaForma, Currency valor) override;
    void ECF_FechaCupom(const QString &mensagem) override;
    void ECF_CancelaItem(int item) override;
    void ECF_CancelaCupom() override;
    void ECF_Suprimento(const QString &indiceDaForma, Currency valor) override;
    void ECF_Sangria(const QString &indiceDaForma, Currency valor) override;
    bool ECF_RelatorioAberto() override;
    void ECF_AbreRelatorioGerencial(int &maxLinhas, int &maxCaracteres, int &maxTempo) override;
    void ECF_LinhaRelatorio(const QString &texto) override;
    void ECF_FechaRelatorio() override;
    void ECF_AbreVinculado(qint32 coo, const QString &indiceDaForma, Currency valor) override;
    void ECF_LinhaVinculado(const QString &texto) override;
    void ECF_FechaVinculado() override;
    qint32 NumeroCOO() override;
    qint32 NumeroItem() override;
    qint32 NumeroCCF() override;
    qint32 NumeroRZ() override;

private:
    QString estado();
    qint32 contador(int index);
    std::unique_ptr<TEcfLink> m_link;
};

// Money and quantities as the protocol writes them: "." decimal, no grouping.
QString EcfMoney(Currency v);
QString EcfQuantity(double q);
// A money value of an answer; a bad one raises EImpressoraFiscal.
Currency EcfParseMoney(const QString &text);
