#pragma once
// The cash-register printer: the one printer of a station through which sales documents,
// bills, receipts and cash reports leave it. TCustomImpressoraDoCaixa fixes the operations
// of such a printer, keeps the document being built in memory and implements everything
// for a plain text printer (TTextPrinter); TImpressoraDoCaixa_MT is the text-mode class the
// stations create (printing/printercreation.h). Exactly one object is registered per
// process: ImpressoraDoCaixa() (null when the station has none).
//
// Document protocol, in this order:
//   Pedido_Abre; any number of Pedido_Informacao and Pedido_Produto; Pedido_Totaliza; any
//   number of Pedido_Paga; Pedido_Fecha (prints it, printing/doclayout.cpp).
//   Pedido_Cancela may come at any time after Pedido_Abre (the document, or one item).
// State: empty -> {siAberto} -> +siItens -> +siTotalizado -> +siPagamento -> empty.
// Money is Currency throughout; the subtotal compares in whole ten-thousandths, and an
// item's PrecoTotal never includes its ValorDoIPI (the subtotal adds the IPI once).
//
// Cash session: a row of Sessões (vwSessoes) opened for this computer; the process attaches
// its connection to it (Conexões.Sessão and a row of Sessões_Conexões, in one transaction)
// with Caixa_Aberto / Caixa_Conecta. DataDeEntrega gives new orders their business-day
// date: now, at most 23:59 of today, or of the day the open session was opened when daily
// closing (FechamentoDeCaixaDiário) is on.
//
// The cash module of the suite (opening and closing sessions, receipts, vouchers,
// authentication, cancelling bills) is not part of this program: its operations raise
// EModuloDeCaixaAusente here, and opening a session counts as cancelled (EAbortSilently).
//
// The drawer (AcionaGaveta) is first offered to another running instance of this program
// on this computer through the local bus of the suite's processes (messaging/localbus.h:
// per-user folder and sockets open only to the same user, peers of other users refused),
// then this printer's drawer code is sent.
//
// Main thread only.
#include "core/util/currency.h"
#include "core/util/errors.h"
#include "core/printing/printercodes.h"

#include <QDateTime>
#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <functional>
#include <memory>

class TTextPrinter;

// ---- enumerations ----------------------------------------------------------------------

enum TStatusImpressora : uint {
    siAberto = 0x1,
    siItens = 0x2,
    siTotalizado = 0x4,
    siPagamento = 0x8,
};
Q_DECLARE_FLAGS(TStatusDaImpressora, TStatusImpressora)
Q_DECLARE_OPERATORS_FOR_FLAGS(TStatusDaImpressora)

enum TModulo : int {
    mdNenhum,
    mdCompra,
    mdVenda,
    mdEntrada,
    mdDevolucao,
    mdSaida,
    mdTransferencia,
    mdFabricacao,
    mdBeneficiamento,
    mdInventario,
    mdCotacao,
    mdPreVenda,
};
constexpr int kModulos = 12;

enum TTipoDeRelatorio : uint {
    trVenda = 0x1,
    trConferencia = 0x2,
    trParcial = 0x4,
};
Q_DECLARE_FLAGS(TRelatorio, TTipoDeRelatorio)
Q_DECLARE_OPERATORS_FOR_FLAGS(TRelatorio)

enum TSegmentoDeImpressao : uint {
    siCabecalho = 0x01,
    siEmpresa = 0x02,
    siEndereco = 0x04,
    siInformacoes = 0x08,
    siProdutos = 0x10,
    siValores = 0x20,
    siMensagem = 0x40,
    siRodape = 0x80,
};
Q_DECLARE_FLAGS(TSegmentosDeImpressao, TSegmentoDeImpressao)
Q_DECLARE_OPERATORS_FOR_FLAGS(TSegmentosDeImpressao)

enum TTotalizadorDoCaixa : int { txAdiantamento, txNenhum, txRecebimento, txPagamento, txSuprimento, txSangria };

// The module's name: "Inválido", "Compra", "Venda" ... "Pré-Venda" (the configuration key
// of its copies and the title of a document without one).
QString NomeDoModulo(TModulo modulo);

// ---- records ---------------------------------------------------------------------------

// One line of a document.
struct TImpProduto {
    qint16 AbsoluteItem = 0;        // running number of the counted items, given by Pedido_Produto
    bool Cancelado = false;
    qint16 Natureza = 1;            // +1 or -1; 0 counts as +1
    qint16 Item = 0;
    qint32 Status = 0;
    qint64 ProdutoID = 0;
    qint64 ProdutoGTIN = 0;
    QString ProdutoNome;            // 60
    bool Comissionado = false;
    qint16 SetorID = 0;
    QString Observacoes;            // 240
    QString Referencia;             // 40
    QString Tipo;                   // 10
    QString UN;                     // 6
    float Fator = 1;
    double Estoque2 = 0;
    QString Tributacao;             // 3
    float Aliquota = 0;
    float ICMS = 0;
    float ISS = 0;
    float IPI = 0;
    Currency ValorDoIPI;
    Currency Preco;
    double Qtde = 0;
    Currency PrecoTotal;            // without ValorDoIPI
    Currency Acrescimo;
    Currency Desconto;
    qint64 PedidoID = 0;
    qint64 LancamentoID = 0;
    qint32 AtendimentoID = 0;
    qint16 SequencialDiario = 0;
    qint64 LancamentoOrigemID = 0;
    QString LancamentoOrigemNome;   // 40
    quint8 Info = 0;                // 0: a sold item; otherwise an information line that does not count
    bool Line = false;              // prints a separator line instead
    bool Impresso = false;
    QString GUID;
};
using TAImpProduto = QList<TImpProduto>;

// One payment of a document.
struct TImpPagamento {
    qint16 FormaDePagamentoID = 0;
    QString FormaDePagamento2;      // 64; empty: the payment form's name
    qint16 PlanoDePagamentoID = 0;
    bool Entrada = false;
    qint16 Dias = 0;
    qint16 Dias2 = 0;
    Currency Valor;
    qint16 Parcelas = 0;
    qint64 TEFID = 0;
};
using TAImpPagamento = QList<TImpPagamento>;

// The heading data of a document, given to Pedido_Fecha. Dates: an invalid QDateTime is
// "0" (not given).
struct TImpLancamento {
    TModulo Modulo = mdNenhum;
    bool Venda = false;
    bool NaoImprimir = false;       // nothing is printed or ejected
    TSegmentosDeImpressao Segmentos;
    quint16 SegmentosNI = 0;        // parts left out: 2 address, 4 header after the company and the
                                    // footer's ID line, 8 date and seller lines, 16 items, 32 totals
                                    // and payments, 64 the message
    qint64 LancamentoID = 0;
    int Tipo = 0;
    qint32 AtendimentoID = 0;
    qint16 SequencialDiario = 0;
    bool Conferencia = false;
    bool ConferenciaParcial = false;
    qint32 NF = 0;
    QString NFSerie;
    qint32 COO = 0;
    QString Titulo;                 // 60
    QString SubTitulo;              // 60
    int ViasAdicionais = 0;
    bool ImprimirFator = false;
    int Unidade = 0;
    int Setor = 0;
    int UnidadeDestino = 0;
    int SetorDestino = 0;
    int Categoria = 0;
    int CFOP = 0;
    QString ClienteID;              // 20; empty or "0": none
    QString FornecedorID;
    Currency Credito;
    QString Memorando;              // 250
    qint64 VendedorID = 0;
    QString TransportadorID;        // empty or "0": none
    QDateTime Inclusao;
    QDateTime Requisicao;
    QDateTime Emissao;
    QString InformacoesIniciais;
    QString Mensagem;               // 2048; lines joined by line breaks
    Currency SubTotal;
    Currency Acrescimos;
    double AcrescimosPercentual = 0;
    QString AcrescimosDescricao;
    Currency TaxaDeServico;
    double TaxaDeServicoPercentual = 0;
    Currency Descontos;
    double DescontosPercentual = 0;
    Currency Adiantamento;
    Currency Consumacao;
    int FreteID = 0;
    Currency FreteValor;
    QString Entrega_Nome;           // 60
    qint32 Entrega_CEP = 0;
    QString Entrega_Endereco;       // 30
    qint32 Entrega_Numero = 0;
    QString Entrega_Complemento;    // 20
    QString Entrega_Bairro;         // 20
    QString Entrega_Cidade;         // 20
    QString Entrega_UF;             // 2
    QString Entrega_Telefones;      // 30
    QString Entrega_Referencia;     // 80
    QString ARazaoSocialCliente;
    QString ARazaoSocialFornecedor;
};

// ---- errors ------------------------------------------------------------------------------

// An error of the cash-register printer's protocol ("Desculpe, o cupom não foi totalizado.").
class EImpressoraFiscal : public EBrenvo {
public:
    using EBrenvo::EBrenvo;
};

// An operation of the suite's cash module, which this program does not have.
class EModuloDeCaixaAusente : public EBrenvo {
public:
    EModuloDeCaixaAusente();
};

// ---- texts ---------------------------------------------------------------------------------

// "Os lançamentos terão a data de entrega em " + dd/mm/yyyy hh:nn + ".".
QString AvisoDataDeEntregaTexto(const QDateTime &sessionDay);

// ---- the printer -------------------------------------------------------------------------

class TCustomImpressoraDoCaixa {
public:
    virtual ~TCustomImpressoraDoCaixa();
    TCustomImpressoraDoCaixa(const TCustomImpressoraDoCaixa &) = delete;
    TCustomImpressoraDoCaixa &operator=(const TCustomImpressoraDoCaixa &) = delete;

    // ---- virtual operations (slot order), with the text-mode behaviour ----
    // 0: Cabecalho with the title, Rodape with the message, EjectDoc.
    virtual void RelatorioGerencial(const QString &Titulo, const QString &Mensagem, const QString &InformacoesAdicionais,
                                    bool WrapText, bool ForceLeituraX);
    virtual bool AbreRGR(const QString &ATitulo, int &AMaxLinhas, int &AMaxCaracteres, int &AMaxTempo);   // false
    virtual bool LinhaRGR(const QString &S);                                                       // false
    virtual bool FechaRGR();                                                                       // false
    virtual bool AbreNFV(qint32 ACOO, int AFormaDePagamento, Currency AValor, int &AMaxLinhas, int &AMaxCaracteres,
                         int &AMaxTempo);                                                          // false
    virtual bool LinhaNFV(const QString &S);                                                       // false
    virtual bool FechaNFV();                                                                       // false
    // 7, 8, 13, 15, 16: the cash module's receipts and vouchers (EModuloDeCaixaAusente).
    virtual void Recibo(int AUnidade, int ANatureza, TTotalizadorDoCaixa TotalizadorDoCaixa, Currency AValor,
                        const QString &AFavorecido, const QString &AReferencia, int AViasAdicionais);
    virtual void Autentica(int ARecibo_Modelo, int AUnidade, int ANatureza, qint64 ACodigo, qint32 ASessao,
                           const QDateTime &ADataDaInclusao, Currency AValorPago, const QString &AUsuario,
                           const QString &AFavorecido, const QString &AReferencia);
    virtual void LeituraX() {}
    virtual void ReducaoZ() {}
    virtual void MemoriaFiscal() {}
    virtual void TrocaBobina() {}
    virtual void RecebimentoNaoFiscal(TTotalizadorDoCaixa Totalizador, int FormaDePagamento, Currency Valor);
    // 14: offers the drawer to another instance of this program, then sends this printer's
    // drawer code; with Eject the document ends (one copy, no cut).
    virtual void AcionaGaveta(bool Eject);
    virtual void Suprimento(Currency AValor, const QString &ATexto);
    virtual void Sangria(Currency AValor, const QString &ATexto);
    // 17-19: the document layout (printing/doclayout.cpp).
    virtual void Cabecalho(TTextPrinter *AImpressora, const QString &Titulo, const QString &SubTitulo, int AUnidade,
                           TModulo AModulo, quint16 ASegmentosIG);
    virtual void Rodape(TTextPrinter *AImpressora, const QString &Mensagem, TModulo AModulo, quint16 ASegmentosIG,
                        bool WrapText);
    virtual void EjectDoc(TTextPrinter *AImpressora, bool AForceRG, int Copias);
    virtual void Valida_FormaDePagamento(int AFormaDePagamento) { Q_UNUSED(AFormaDePagamento); }
    virtual bool ImpressoraLivre() { return true; }
    virtual int Colunas() const;
    virtual bool ImpressoraFiscal() const { return false; }
    virtual bool ReducaoZAutomatica() const { return false; }
    virtual bool NotaFiscal() const { return false; }
    virtual bool ImpressoraFiscalR() const { return false; }
    virtual TPrinterDriver PrinterDriver() const;
    virtual bool GavetaAberta() { return false; }
    virtual void Internal_PedidoAbre() {}
    virtual void Internal_PedidoItem(const TImpProduto &AImpProduto) { Q_UNUSED(AImpProduto); }
    virtual void Internal_PedidoTotaliza(Currency SubTotal, Currency Acrescimos, Currency Descontos, Currency Adiantamentos,
                                         int Frete, Currency Frete_Valor, double TaxaDeServico_Percentual,
                                         Currency TaxaDeServico_Valor);
    virtual void Internal_PedidoPagamento(int AFormaDePagamento, const QString &AFormaDePagamento2, Currency AValor);
    // 33: prints the whole document on AImpressora and ejects it (printing/doclayout.cpp).
    virtual void Internal_PedidoFecha(TTextPrinter *AImpressora, const TImpLancamento &AImpLancamento);
    virtual void Internal_PedidoCancelaItem(TModulo AModulo, TRelatorio ARelatorio, int AItem, const TImpProduto &AImpProduto);
    // 35: with ALancamento > 0 the bill is cancelled by the cash module (CancelaLancamento),
    // then a "CANCELAMENTO" header, the message as footer, and the eject.
    virtual void Internal_PedidoCancelaPedido(TModulo AModulo, TRelatorio ARelatorio, qint64 ALancamento,
                                              const QString &AMensagem, const QString &AUsuario);
    virtual qint32 NumeroCOO() { return 0; }
    virtual qint32 NumeroItem() { return 0; }
    virtual qint32 NumeroCCF() { return 0; }
    virtual qint32 NumeroRZ() { return 0; }
    virtual qint32 NumeroDoProximoCupom(bool Venda) { Q_UNUSED(Venda); return 0; }
    virtual bool ConferenciaImpressa2(qint32 AAtendimento, qint64 ALancamento);
    virtual void TransfereProduto(qint32, qint64, qint64, double, qint32, qint64) {}
    virtual void TransfereAtendimento(qint32, qint64, qint32, qint64) {}
    virtual void ExcluiAtendimento(qint32, qint64) {}
    virtual void ExcluiProduto(qint32, qint64, qint64, double) {}
    virtual void AtendimentosPendentes() {}
    virtual void ImprimeCardapio() {}
    virtual void ProgramaListas(QString &S) { Q_UNUSED(S); }

    // ---- document protocol ----
    // ACliente: "0" when none. Sales reports (mdVenda with trVenda) closing a sale
    // (AFechamento) need an open cash session.
    void Pedido_Abre(TModulo AModulo, TRelatorio ARelatorio, qint64 ALancamento, qint32 AAtendimento,
                     const QString &ACliente, bool AFechamento);
    void Pedido_Abre(TModulo AModulo, TRelatorio ARelatorio, qint64 ALancamento, qint32 AAtendimento, bool AFechamento);
    void Pedido_Informacao(const QString &S);
    // Completes PrecoTotal (Preco x Qtde to cents) when it is 0, counts sold items and adds
    // (PrecoTotal + ValorDoIPI) x Natureza to the subtotal.
    void Pedido_Produto(TImpProduto ImpProduto);
    void Pedido_Totaliza(Currency SubTotal, Currency Acrescimos, Currency Descontos, Currency Adiantamentos, int Frete,
                         Currency Frete_Valor, double TaxaDeServico_Percentual, Currency TaxaDeServico_Valor,
                         Currency Consumacao_Valor, Currency Bonificacao);
    void Pedido_Paga(const TImpPagamento &ImpPagamento);
    // Prints on AImpressora (null: this station's text printer).
    void Pedido_Fecha(TTextPrinter *AImpressora, const TImpLancamento &AImpLancamento);
    void Pedido_Fecha(const TImpLancamento &AImpLancamento) { Pedido_Fecha(nullptr, AImpLancamento); }
    // AItem < 1 cancels the document, else the item whose AbsoluteItem is AItem.
    void Pedido_Cancela(TModulo AModulo, TRelatorio ARelatorio, int AItem, qint64 ALancamento, const QString &AMensagem,
                        const QString &Usuario);
    bool Pedido_GetItem(int AItem, TImpProduto &ImpProduto) const;
    void GetLancamento(TAImpProduto &AItens, TAImpPagamento &APagamentos) const;

    // ---- cash session ----
    bool Caixa_Aberto(bool PermiteAbrir);
    // Opens a session through the cash module (EModuloDeCaixaAusente here).
    virtual void Caixa_Abre();
    // Attaches this connection to FSessao: Conexões.Sessão and a Sessões_Conexões row in one
    // transaction.
    void Caixa_Conecta();
    virtual void Caixa_Fecha();
    virtual void Caixa_Fecha(qint32 ASessao, bool AImprimir);
    // Warns (at most once a minute unless the user may close the session now) when the
    // open session belongs to a day already over, and asks to close it or to go on; a
    // refusal cancels the operation (EAbortSilently).
    void Caixa_Valida(bool AEncerrar);
    void Valida_CaixaAberto();
    bool CaixaUnico();
    bool CaixaAberto2() const;
    void ImpressoraDisponivel();
    qint32 GetImpressoraFiscalID() const { return FImpressoraFiscalID; }
    bool EditarPrecoDeVenda() const;
    void Cancelar_Y() { (void)CaixaAberto2(); }
    void Recebimento() { (void)CaixaAberto2(); }
    void ViewPosicaoDoCaixa() { (void)CaixaAberto2(); }
    void Caixa_Lancamento() { (void)CaixaAberto2(); }
    void Caixa_Permuta() { (void)CaixaAberto2(); }

    // Copies of a module's documents: "NÚMERODEVIAS" / the module's name (default 2 for
    // "Transferência", 1 otherwise; a value outside 0..9 is 1), read once per module.
    int NumeroDeVias(TModulo AModulo);

    // The business-day date of new orders; with AAviso a warning through Interaction when
    // the session's day is over (unless EmissãoNoCaixa).
    QDateTime DataDeEntrega(bool AAviso);
    // The warning DataDeEntrega(true) shows ("Os lançamentos terão a data de entrega em
    // ..."), or empty when the session's business day has not ended.
    QString AvisoDataDeEntrega();

    // ---- properties ----
    qint32 ImpressoraFiscalID() const { return FImpressoraFiscalID; }
    qint32 ContaCorrente() const { return FContaCorrente; }
    qint32 Computador() const { return FComputador; }
    qint32 Unidade() const { return FUnidade; }
    TTextPrinter *TextPrinter() const { return FTextPrinter.get(); }
    qint32 Sessao() const { return FSessao; }
    void SetSessao(qint32 s) { FSessao = s; }
    TStatusDaImpressora StatusDaImpressora() const { return FStatusDaImpressora; }
    QDateTime DataHoraDaAbertura() const { return FDataHoraDaAbertura; }
    QString Cliente() const { return FCliente; }
    void SetCliente(const QString &c) { FCliente = c; }
    TModulo Modulo() const { return FModulo; }
    TRelatorio Relatorio() const { return FRelatorio; }
    qint64 Lancamento() const { return pLancamento; }
    qint32 Atendimento() const { return pAtendimento; }
    qint32 IDC() const { return FIDC; }
    int Itens() const { return FItens; }
    double Qtde() const { return FQtde; }
    Currency SubTotal() const { return FSubTotal; }
    const QStringList &Informacoes() const { return AImpInformacao; }

protected:
    // Create: the station's printer (Computadores.Impressora, "FILE:" when empty) becomes
    // the default printer; the object registers itself as the process's cash-register
    // printer. Raises "Computador vinculado N inválido." / "Conexão vinculada N inválida."
    // (nothing is registered then).
    TCustomImpressoraDoCaixa(qint32 AComputador, qint32 AContaCorrente, qint32 AImpressoraFiscalID);

    // Cancels a bill in the database: the cash module's (EModuloDeCaixaAusente here).
    virtual void CancelaLancamento(qint64 ALancamento, const QString &AMensagem, const QString &AUsuario);

    // The document reset after Pedido_Fecha and a cancelled document.
    void LimpaDocumento();
    // Looks for this computer's open session; true when found (FSessao and
    // FDataHoraDaAbertura set).
    bool ProcuraSessaoAberta();
    // The document number of a new header ("#IDC" + cash account), kept in FIDC.
    qint32 ProximoIDC();

    // The document layout's blocks (printing/doclayout.cpp).
    void ImprimeCorpo(TTextPrinter *p, const TImpLancamento &h, quint16 mask);
    void ImprimeItens(TTextPrinter *p);
    void ImprimeTotais(TTextPrinter *p, const TImpLancamento &h);

    qint16 FCaixaUnico = -1;
    QDateTime FDataMensagem;
    TStatusDaImpressora FStatusDaImpressora;
    QDateTime FDataHoraDaAbertura;
    qint32 FImpressoraFiscalID = 0;
    qint32 FComputador = 0;
    qint32 FUnidade = 0;
    qint32 FContaCorrente = 0;
    std::unique_ptr<TTextPrinter> FTextPrinter;
    qint32 FNumeroDeViasDoRecibo = -1;
    QString FResponsavelPeloContas = QStringLiteral("?");
    int FItens = 0;
    double FQtde = 0;
    Currency FSubTotal;
    Currency FAcrescimos, FDescontos, FBonificacao, FAdiantamento;
    qint32 FFrete = 0;
    Currency FFrete_Valor;
    double FTaxaDeServico_Percentual = 0;
    Currency FTaxaDeServico_Valor, FConsumacao_Valor;
    qint32 FIDC = 0;
    qint32 FSessao = 0;
    TAImpProduto AImpProduto;
    QStringList AImpInformacao;
    TAImpPagamento AImpPagamento;
    QString FCliente;
    TModulo FModulo = mdNenhum;
    TRelatorio FRelatorio;
    qint32 pAtendimento = 0;
    qint64 pLancamento = 0;
    std::array<qint16, kModulos> FNumeroDeCopias;
};

// The text-mode cash-register printer: every operation as TCustomImpressoraDoCaixa does it.
class TImpressoraDoCaixa_MT : public TCustomImpressoraDoCaixa {
public:
    TImpressoraDoCaixa_MT(qint32 AComputador, qint32 AContaCorrente, qint32 AImpressoraFiscalID = 0);
};

// ---- the process's printer -------------------------------------------------------------------

// The registered cash-register printer, or null.
TCustomImpressoraDoCaixa *ImpressoraDoCaixa();
// Keeps `printer` as the process's printer (it registered itself when created) until
// ReleaseCashRegisterPrinter or the next call; null only releases the kept one.
void DefineImpressoraDoCaixa(std::unique_ptr<TCustomImpressoraDoCaixa> printer);
// Frees the kept printer; the process then has none. Not a cache: the printer carries the
// station's cash session and is made again only by CriaImpressoraDoCaixa, so it is not
// released with the caches.
void ReleaseCashRegisterPrinter();

// DataDeEntrega of the process's printer; without one, now capped at 23:59 of today.
QDateTime DataDeEntrega(bool AAviso);
// The cash register's delivery-date warning, or empty (also without a cash register).
QString AvisoDataDeEntrega();

// The clock of the cash register (DataDeEntrega, session checks, document times). Tests
// install a fixed one; an empty function restores the system clock.
QDateTime CaixaAgora();
void SetCaixaRelogioForTest(std::function<QDateTime()> clock);

// The drawer offer to another instance: the message number and its two parameters, and
// the class name of the main window of this program that receives it.
constexpr qint32 kMsgGaveta = 2024;
constexpr quint32 kGavetaParam1 = 0x80000001u;
constexpr quint32 kGavetaParam2 = 0x7FFFFFFFu;
inline const QString kClasseDaJanelaPrincipal = QStringLiteral("T_fmPRBrenvo");
// Sends the offer to the other processes of this program on this computer; returns how
// many took it.
int OfereceGavetaAOutraInstancia();
