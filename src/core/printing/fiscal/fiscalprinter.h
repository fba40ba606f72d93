#pragma once
// The fiscal cash-register printer: TImpressoraDoCaixa_IF is the cash-register printer of
// a fiscal station. Sale documents (trVenda) become fiscal coupons on the device
// (TFiscalDevice, fiscaldevice.h); every other document is laid out in text mode as the
// text-mode printer does, and a document whose printer is "MEM:" reaches the device as a
// managerial report instead of a printer.
//
// Creation (CriaImpressoraFiscal, printercreation.cpp): the station's device model (1 =
// the line protocol), its address (FISCAL\ECFEndereco of the station, else ECFPorta) and
// baud rate; then, once the device answers:
//   the coupon in progress is read (key CF of CONFIGURAÇÕES for the station); a coupon
//   left open on the device is cancelled; the device is registered in ImpressorasFiscais
//   by maker and serial number (its Código is the fiscal printer identifier); a report
//   left open is closed; a coupon the device closed before an interruption is confirmed;
//   a pending Z reduction is offered; a rounding conflict is warned of.
//
// The coupon in progress is stored before every step that the device could perform
// without us learning it (opening, closing, cancelling), with the step it is in, so that
// the next start can tell a coupon the device closed (confirmed) from one it left open
// (cancelled): no coupon is counted twice or lost.
//
// A device that stops answering: every operation that fails is tried once more after
// ImpressoraConectada. The desktop program asks "Tentar novamente?" until the device
// answers or the user gives up (then the program stops). The headless service never
// stops: it reports the fiscal printer unavailable once, refuses fiscal documents with a
// clear message, and goes on when the device answers again (SetFiscalLossAsks).
//
// Main thread only.
#include "core/printing/cashregister.h"
#include "core/printing/fiscal/fiscaldevice.h"

#include <QHash>
#include <QList>
#include <functional>
#include <memory>

// The coupon in progress as stored in the key "CF": "CF=" number, "Lancamento=" bill
// (when above 0), "Status=" status (when not 0), "Etapa=" step (when not 0), joined by ";".
struct TCupomFiscal {
    enum Etapa : int {
        Nenhuma = 0,
        Abrindo = 1,      // the device was asked to open a coupon
        Aberto = 2,       // open, its number known
        Fechando = 3,     // the device was asked to close it
        Cancelando = 4,   // the device was asked to cancel it
    };
    qint32 CF = 0;
    qint32 Lancamento = 0;
    quint8 Status = 0;    // 1: completed, after-steps done
    int Etapa = Nenhuma;

    QString toText() const;
    static TCupomFiscal fromText(const QString &text);
    bool operator==(const TCupomFiscal &) const = default;
};

// Whether a device that stops answering is asked about (desktop: the retry question, and
// the program stops when the user gives up) or reported and refused (service, the default).
// The desktop installs a test that says no while a question may not be shown (inside the
// intake cycle): the loss is then only logged, never shown in a box.
void SetFiscalLossAsks(bool asks);
void SetFiscalLossAsks(std::function<bool()> asksNow);
bool FiscalLossAsks();
// Whether the fatal stops of the fiscal printer end the process (default) or, in tests,
// only cancel the operation.
void SetFiscalStopHaltsForTest(bool halts);

// Texts the fiscal printer shows.
QString ImpressoraFiscalNaoRespondeTexto();          // the retry question
QString ImpressoraFiscalIndisponivelTexto();          // the refusal of the service
QString PoucoPapelTexto();
QString SubTotalDivergenteTexto();
QString ReducaoZPendenteTexto();
QString ConflitoDeArredondamentoTexto();

class TImpressoraDoCaixa_IF : public TCustomImpressoraDoCaixa {
public:
    // Runs the creation above (the device may be unavailable: see the class comment).
    TImpressoraDoCaixa_IF(qint32 AComputador, qint32 AContaCorrente, std::unique_ptr<TFiscalDevice> device);
    ~TImpressoraDoCaixa_IF() override;

    TFiscalDevice &device() { return *FDevice; }
    QString NumeroDeSerie() const { return FNumeroDeSerie; }
    QString NumECF() const { return FNumECF; }
    const TCupomFiscal &CupomEmAndamento() const { return FCF; }
    // True while the device does not answer (service only).
    bool Indisponivel() const { return FIndisponivel; }

    // Returns when the device answers; see the class comment for what happens otherwise.
    void ImpressoraConectada();
    // Warns of low paper (unless message boxes are suppressed).
    void VerificaPapelRestante();

    // ---- operations of the cash-register printer ----
    void RelatorioGerencial(const QString &Titulo, const QString &Mensagem, const QString &InformacoesAdicionais, bool WrapText,
                            bool ForceLeituraX) override;
    bool AbreRGR(const QString &ATitulo, int &AMaxLinhas, int &AMaxCaracteres, int &AMaxTempo) override;
    bool LinhaRGR(const QString &S) override;
    bool FechaRGR() override;
    bool AbreNFV(qint32 ACOO, int AFormaDePagamento, Currency AValor, int &AMaxLinhas, int &AMaxCaracteres,
                 int &AMaxTempo) override;
    bool LinhaNFV(const QString &S) override;
    bool FechaNFV() override;
    void LeituraX() override;
    void ReducaoZ() override;
    void MemoriaFiscal() override;
    void AcionaGaveta(bool Eject) override;
    void EjectDoc(TTextPrinter *AImpressora, bool AForceRG, int Copias) override;
    bool ImpressoraLivre() override { return !FIndisponivel; }
    int Colunas() const override;
    bool ImpressoraFiscal() const override { return true; }
    bool GavetaAberta() override;
    void Internal_PedidoAbre() override;
    void Internal_PedidoItem(const TImpProduto &AImpProduto) override;
    void Internal_PedidoTotaliza(Currency SubTotal, Currency Acrescimos, Currency Descontos, Currency Adiantamentos, int Frete,
                                 Currency Frete_Valor, double TaxaDeServico_Percentual, Currency TaxaDeServico_Valor) override;
    void Internal_PedidoPagamento(int AFormaDePagamento, const QString &AFormaDePagamento2, Currency AValor) override;
    void Internal_PedidoFecha(TTextPrinter *AImpressora, const TImpLancamento &AImpLancamento) override;
    void Internal_PedidoCancelaItem(TModulo AModulo, TRelatorio ARelatorio, int AItem, const TImpProduto &AImpProduto) override;
    void Internal_PedidoCancelaPedido(TModulo AModulo, TRelatorio ARelatorio, qint64 ALancamento, const QString &AMensagem,
                                      const QString &AUsuario) override;
    qint32 NumeroCOO() override;
    qint32 NumeroItem() override;
    qint32 NumeroCCF() override;
    qint32 NumeroRZ() override;
    void ProgramaListas(QString &S) override;

    // The device's payment form that a payment named `nome` goes to (plain letters, at
    // most 16, without regard to case; "Cartao" and "TEF" for cards; "Dinheiro" for an
    // unknown one, with a warning). cartao: the payment form is a card; tef: card
    // transactions are active for it.
    TEcfFormaDePagamento FormaDoDispositivo(const QString &nome, bool cartao, bool tef);
    // The closing message of a sale coupon (plain text, lines joined by LF).
    QString MensagemDeFechamento(const TImpLancamento &h);

private:
    // Every device operation: the wait cursor; on an error ImpressoraConectada and once
    // more; the error of the second try goes to the caller.
    template <typename Fn>
    auto chama(Fn &&fn) -> decltype(fn());
    bool fiscal() const { return FRelatorio.testFlag(trVenda); }
    bool conferencia() const { return FRelatorio.testFlag(trConferencia); }
    // The creation's steps that need the device (run again when it comes back).
    void concluiCriacao();
    void registraDispositivo();
    void gravaCF();
    void leCF();
    const QList<TEcfFormaDePagamento> &formas();
    const QList<TEcfAliquota> &aliquotas();
    QString aliquotaDoItem(const TImpProduto &p);
    void vendeItem(const TImpProduto &p, qint64 produto, const QString &nome, Currency preco);
    void imprimeVias(const TImpLancamento &h, int vias);
    [[noreturn]] void pare(const QString &text);

    std::unique_ptr<TFiscalDevice> FDevice;
    TCupomFiscal FCF;
    QString FNumeroDeSerie;
    QString FNumECF;
    QString FFabricante;
    int FColunas = 0;
    bool FIndisponivel = false;
    bool FCriacaoPendente = false;
    bool FConcluindo = false;
    bool FCompondo = false;
    bool FEmConexao = false;
    qint16 FImpFormaDePagamento = -1;
    QList<TEcfFormaDePagamento> FAImpFormaDePagamento;
    qint16 FImpTributacao = -1;
    QList<TEcfAliquota> FAImpTributacao;
    qint16 FImpRelatorioGerencial = -1;
    qint16 FImpTotalizador = -1;
    // The device's item number of each document item sent (by AbsoluteItem).
    QHash<int, int> FItemNoDispositivo;
    int FItensNoDispositivo = 0;
};

// The key of the coupon in progress.
inline const QString kChaveCupomFiscal = QStringLiteral("CF");
