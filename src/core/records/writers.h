#pragma once
// The sale documents in memory and their writers: a bill (Lançamentos, TInfoLancamento)
// with its payment plans, invoice transport rows and delivery payments; an order on a
// bill (Pedidos, TInfoPedido); an order item (Pedidos_Produtos, TInfoPedido_Produto);
// a financial entry (Contas, TInfoConta) with its cheque or card details.
//
// Procedure codes of every writer: 1 insert, 2 update, 3 cancel (items; bills refuse it
// with "Não implantado"), 5 update that also rewrites the dependent rows (bills). Any
// other code raises "Procedimento não informado para lançamentos." (pedidos., pedidos
// produtos., contas.) before anything runs.
//
// Column values: a 0, an empty text or an invalid (zero) date is written as NULL, except
// for the columns each writer always writes (bills: Status, Tipo, Unidade, Histórico;
// orders: Lançamento, Atendimento, Natureza, Status, Unidade, DataDaRequisição; items:
// Status, Produto, QDE, Fator, Setor, CSTA, CSTB, CFOP, and Preço / PreçoTotal of an item
// with SubItem 0; entries: Status). Texts are cut to their capacity; the 8-bit fields
// (item Tributação, NumeroSerie, Observações; the invoice transport texts) are stored as
// they survive the system's 8-bit code page. Every value is bound; each statement text
// is built once and kept prepared in the statement cache.
//
// Keys: Lançamentos, Pedidos and Contas number themselves through their identity column
// (the code is read back from the insert itself with RETURNING, never from a "last
// identity" of the connection). In a table without identity numbering a code given in
// the record is kept, and a record without one takes the next reserved number of the
// installation's range (NextSequence, from 10001 up), refused in a replicated database
// ("auto numeração").
//
// Transactions belong to the caller (the intake wraps a bill, its order and its items in
// one). A writer that runs several statements (the bill, an entry with its cheque or card
// row, an order numbered from the reservations) runs them as one unit: inside the
// caller's transaction under a savepoint, so that an error leaves nothing of the record
// behind and the transaction usable; outside any transaction in a transaction of its own
// (after BeginWriteCheck). Bill procedures 2 and 5 refuse to run outside a transaction.
//
// Updates that must touch exactly one row check the count and raise the write conflict:
// bills "Lançamento modificado por outra conexão"; orders, items (update and cancel),
// entries "Registro não encontrado.".
//
// Card data: the security code is never stored; a card number is stored masked, only its
// last four digits readable (MascaraCartao).
//
// Main thread, default connection.
#include "core/util/currency.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QtGlobal>
#include <array>

// ---- procedure codes ------------------------------------------------------------------

constexpr int kProcIncluir = 1;
constexpr int kProcAlterar = 2;
constexpr int kProcCancelar = 3;
constexpr int kProcAlterarTudo = 5;   // update with the dependent rows (bills)

// Bill status flag: the service charge applies.
constexpr int kStatusTaxaDeServico = 64;
// Bill kind flag: a sale.
constexpr int kTipoVenda = 16;
// Item status flags.
constexpr int kStatusCancelado = 1;
constexpr int kStatusComissionado = 64;

// ---- bill -----------------------------------------------------------------------------

// Row SP (1 to 7) of Lançamentos_PlanosDePagamento.
struct TInfoLancamento_PlanoDePagamento {
    qint16 Status = 0;
    qint16 PlanoDePagamento = 0;   // below 1 ends the list
    Currency ValorPago;
};

// A row of lançamentos_notasfiscais (invoice transport); texts are 8-bit.
struct TInfoLancamento_NotaFiscal {
    QString freteporconta;         // 1 digit; empty ends the list
    QString codigoantt;            // 10
    QString transportador_placa;   // 7
    Currency qde;
    QString especie;               // 20, column espécie
    QString marca;                 // 100
    QString numeracao;             // 20
    Currency pesobruto;
    Currency pesoliquido;          // column pesolíquido
    QString transportador_placaUF; // 2
};

// A row of Lançamentos_FormasDePagamento_Delivery.
struct TInfoLancamento_FormaDePagamentoDelivery {
    QString NumeroCartao;          // 20, stored masked
    QDateTime Validade;
    QString CS;                    // 10, never stored
    qint32 FormaDePagamentoID = 0; // 0 ends the list
    QString Descricao;             // 200, the payment form's (read only)
    Currency Valor;
};

constexpr int kPlanosDoLancamento = 7;
constexpr int kNotasFiscaisDoLancamento = 2;
constexpr int kFormasDePagamentoDelivery = 11;

struct TInfoLancamento {
    qint64 ALancamento = 0;                 // Código
    QDateTime ADataDaInclusao;              // read only
    qint32 AStatus = 0;                     // flag 64: service charge
    qint32 ALancamentoOrigem = 0;
    quint8 ATipo = 0;                       // flag 16: sale; low bits: service kind code
    qint32 AAtendimento = 0;
    qint32 ACheckIn = 0;
    qint16 AUnidade = 0;
    bool AEncargosInformados = false;       // the seven terms below are already filled
    qint16 AEncargosPercentuais = 0;        // 1 customer's terms, -1 supplier's, other none
    double APercentualDeDesconto = 0;
    qint16 ADiasParaDesconto = 0;
    double APercentualDeDesconto2 = 0;
    qint16 ADiasParaDesconto2 = 0;
    double APercentualDeMulta = 0;
    qint16 ADiasParaMulta = 0;
    double APercentualDeJuros = 0;
    QString AHistorico3;                    // 10, Histórico
    qint16 ACentroDeResultado = 0;
    QString ACliente;                       // 20
    QString AFornecedor;                    // 20
    QString AMemorando;                     // 250
    qint32 ANF = 0;
    QString ANFSerie;                       // 10
    qint32 AImpressoraFiscal = 0;
    qint32 ACCO = 0;
    qint32 ACCF = 0;
    QDateTime ADataDeRequisicao;
    QDateTime ADataDeConferencia;
    qint64 AConexaoDaConferencia = 0;
    QDateTime ADataDeEmissao;               // invalid: the bill is still open
    qint64 AConexaoDaEmissao = 0;
    QDateTime ADataDeEnvio;
    Currency AValorDoLancamento;
    Currency AAbatimento;
    Currency AEncargos;
    Currency AContraVale;
    Currency AConsumacao;
    Currency AValorDoFrete;
    Currency AValorTotal;                   // computed by the writer
    double AAbatimento_Percentual = 0;
    qint32 AFrete = 0;
    Currency ABASE_CALC_ICMS;
    Currency AVALOR_ICMS;
    Currency ABASE_CALC_ICMS_SUBST;
    Currency AVALOR_PIS;
    Currency AVALOR_COFINS;
    Currency AVALOR_OUTROS;
    Currency AVALOR_SEGURO;
    Currency AVALOR_ICMS_SUBST;
    Currency AVALOR_FRETE;                  // not stored
    Currency ABonificacao;
    QString ANFEChave;                      // 250, NFE_CHAVE
    QString ANFERecibo;                     // 255, 8-bit, read only
    QString ARazaoSocialCliente;            // 250, read only
    QString ARazaoSocialFornecedor;         // 250, read only
    QString ANFDadosComplementares;         // 600
    QString ANFNaturezaOperacao;            // 50
    qint16 ANFSaidaEntrada = 0;
    qint32 ANFFormaPagamento = 0;
    qint32 ADocumentoFiscal = 0;
    QString ATransportador;                 // 20
    qint32 AVendedor = 0;
    quint8 AHomens = 0;
    quint8 AMulheres = 0;                   // read only
    quint8 ACriancas = 0;                   // read only
    Currency ADinheiro;
    Currency ACheque;
    qint16 ACartao = 0;
    QString ACartao_Numero;                 // 20, stored masked
    qint32 ACartao_Validade = 0;
    qint16 ACartao_CS = 0;                  // never stored
    QString AEntrega_Nome;                  // 60
    qint32 AEntrega_CEP = 0;
    QString AEntrega_Endereco;              // 30
    qint16 AEntrega_Numero = 0;
    QString AEntrega_Complemento;           // 20
    QString AEntrega_Bairro;                // 20
    QString AEntrega_Cidade;                // 20
    QString AEntrega_UF;                    // 2
    QString AEntrega_Telefones;             // 30
    QString AEntrega_Referencia;            // 80
    bool APlanosDePagamento = false;        // the payment plans were changed
    std::array<TInfoLancamento_PlanoDePagamento, kPlanosDoLancamento> APlanosDePagamento9{};
    std::array<TInfoLancamento_NotaFiscal, kNotasFiscaisDoLancamento> ANotaFiscal{};
    std::array<TInfoLancamento_FormaDePagamentoDelivery, kFormasDePagamentoDelivery> AFormasPagamentoDelivery{};
};

// ---- order ----------------------------------------------------------------------------

struct TInfoPedido {
    qint64 APedido = 0;                     // Código
    qint64 AConexao = 0;                    // not written
    qint32 ALancamento = 0;                 // Lançamento
    qint32 AAtendimento_Localizacao = 0;    // Atendimento: the place served
    qint16 ANatureza = 0;                   // -1 for an order of a sale
    qint16 AStatus = 0;
    qint16 AUnidade2 = 0;                   // Unidade
    qint16 ASetor = 0;
    quint8 AAmbiente = 0;
    QDateTime ADataDaRequisicao;
    QDateTime ADataDaEntrega;
    qint32 AVendedor = 0;
    double AComissao2 = 0;                  // Comissão
    qint32 ACorretor = 0;
    double ACorretor_Comissao = 0;
    qint32 AAtendimento_Lancamento = 0;     // the bill's service number (not a column)
    QString ALocalDaCompra;                 // not written here
    QDateTime ADataDaCompra;                // not written here
    qint32 ANFCompra = 0;                   // not written here
};

// ---- item -----------------------------------------------------------------------------

struct TInfoPedido_Produto {
    qint64 APedido = 0;
    qint16 AItem = 0;                       // 1, 2, ... within the order
    qint16 ASubItem = 0;                    // 0: the item; 2, 3, ...: its components
    qint32 AProduto = 0;
    qint32 ASetor = 0;
    double AQDE = 0;
    Currency APreco;                        // unit price
    double ADesconto = 0;
    Currency APrecoTotal;
    QString ATipo;                          // product-kind letter (not a column)
    double AFator = 0;
    QString ATributacao;                    // 2, 8-bit
    double AICMS2 = 0;                      // ICMS
    double AISS = 0;
    Currency AIPI;
    double AComissaoPercentual = 0;
    qint32 ACFOP = 0;                       // written as text
    Currency APercIcms;
    Currency AValorIcms;
    Currency ABaseCalcIcms;
    Currency AValorIcmsSubst;
    Currency APercPis;
    Currency AValorPis;
    Currency ABaseCalcPis;
    Currency APercCofins;
    Currency AValorCofins;
    Currency ABaseCalcCofins;
    qint32 ACSTA = 0;
    qint32 ACSTB = 0;
    QString ANumeroSerie;                   // 20, 8-bit
    Currency APercIPI;
    Currency AValorIPI;
    Currency ABaseCalcIPI;
    QString AObservacoes;                   // 250, 8-bit
    bool AComissionar = false;              // not a column
    quint8 AStatus = 0;                     // flag 1 cancelled, flag 64 commissioned
    qint32 AProdutoOrigem = 0;
    qint32 AItemOrigem = 0;
    qint32 ATag = 0;                        // free use of the caller (not a column)
};

using TAInfoPedido_Produto = QList<TInfoPedido_Produto>;

// ---- financial entry ------------------------------------------------------------------

struct TInfoConta {
    qint64 AConta = 0;                      // Código
    qint64 AConexao = 0;                    // Conexão (this process's when not above 0)
    qint32 ALancamento = 0;
    qint16 ANatureza = 0;
    qint16 AStatus = 0;
    QDateTime ADataDeVencimento;
    qint16 AFormaDePagamento = 0;
    QDateTime ADataDeRecebimento;
    qint64 AConexaoDoRecebimento = 0;
    QDateTime ADataDePagamento;
    qint64 AConexaoDoPagamento = 0;
    Currency AValorDaConta;
    Currency AAcrescimos;                   // Acréscimos
    Currency ADescontos;
    Currency AValorPago;
    qint32 AContaCorrente = 0;
    QString ADocumento;                     // 40
    qint16 ADocumento_Banco = 0;
    qint16 ASP = 0;
    qint16 AParcelas = 0;
    qint16 AParcela = 0;
    qint32 AAutorizacao_Conexao = 0;        // not a column
    // cheque (Contas_CH)
    bool ACH = false;
    qint32 ACH_Status = 0;
    qint32 ACH_TEF = 0;
    QString ACH_CMC7;                       // 40
    QString ACH_Titular;                    // 40
    qint16 ACH_Banco = 0;
    qint32 ACH_Agencia = 0;
    qint64 ACH_Conta2 = 0;
    QString ACH_DVConta2;                   // 1
    QString ACH_Serie;                      // 8
    qint32 ACH_Numero = 0;
    QString ACH_DVNumero;                   // 1
    QDateTime ACH_Data;
    QString ACH_Favorecido;                 // 40
    // card (Contas_CC)
    bool ACC = false;
    qint32 ACC_TEF = 0;
    qint32 ACC_Status = 0;
    QString ACC_Titular;                    // 40
    QString ACC_Autorizacao2;               // 40, Autorização
    QDateTime ACC_Data;
    qint32 ACH_ChequeID = 0;                // not a column
    // withholdings
    Currency AISS;
    Currency AISS_PJ;
    Currency AIR;
    Currency AINSS;
    Currency AINSS_Repasse;
    double AISSPercentual = 0;
    Currency AISSBase;
    Currency AISSValor;
};

// ---- terms of a bill ------------------------------------------------------------------

struct TEncargos {
    double PercentualDeDesconto = 0;
    qint16 DiasParaDesconto = 0;
    double PercentualDeDesconto2 = 0;
    qint16 DiasParaDesconto2 = 0;
    double PercentualDeMulta = 0;
    qint16 DiasParaMulta = 0;
    double PercentualDeJuros = 0;
};

// ---- operations -----------------------------------------------------------------------

// Reads a bill: a number below 1 returns false and leaves the record untouched; below
// 10000 it is a service number (the open bill of the current unit for that service, the
// lowest code when there are several), from 10000 up the code of a bill, open or not.
// Fills the record (with the customer's and supplier's RazãoSocial, the delivery
// payments, the invoice transport rows and, when asked and Tipo is 16 or 201, the payment
// plans by SP) and returns true; a bill that does not exist clears the record and
// returns false.
bool LeLancamento(qint64 numero, TInfoLancamento &info, bool lerPlanos = false);

// The same bill as LeLancamento finds, read lightly for a caller that only puts orders
// on it: fills ALancamento, AStatus, ATipo, AAtendimento, AUnidade, ACliente,
// ADataDeEmissao and AConexaoDaEmissao (every other field blank) with one prepared
// statement, and returns true; false (record cleared) when there is none.
bool LeLancamentoResumido(qint64 numero, TInfoLancamento &info);

// Writes a bill (procedures 1, 2, 5). On insert the terms are filled from
// EncargosDoLancamento unless AEncargosInformados, and the new code goes to ALancamento.
// AValorTotal is recomputed. With somenteAberto an update touches the bill only while it
// is not issued. condicao: an extra condition of the program's own (placeholders bound
// from condicaoParams, never a value pasted into it) added with " AND ". Errors: the
// procedure messages, "Não implantado" (3), "Por favor, informe o cliente ou o
// fornecedor.", "Lançamento não informado." (update of code 0), the transaction refusal
// of procedures 2 and 5, the write conflict. Leaves RowsAffected() at 1.
void GravaLancamento(int procedimento, TInfoLancamento &info, bool somenteAberto = false,
                     const QString &condicao = QString(), const QVariantList &condicaoParams = QVariantList());

// Writes an order (procedures 1, 2, 3); the new code goes to APedido. An update of code
// 0 raises "Pedido não informado".
void GravaPedido(int procedimento, TInfoPedido &info);

// Writes an item (1 insert, 2 update, 3 cancel: Status bit 0 set, Fator and Qde 0, the
// row kept). An order code or item number of 0 raises "O pedido/item seqüencial não foi
// informado.".
void GravaPedidoProduto(int procedimento, TInfoPedido_Produto &info);

// Writes a financial entry (procedures 1, 2, 3) with its cheque or card row by the kind
// of its payment form; the new code goes to AConta. An update of code 0 raises "Conta
// não informada".
void GravaConta(int procedimento, TInfoConta &info);

// The discount, fine and interest terms of a new bill: quem 1 the customer's (the
// company's parameters unless the customer has personalised terms), -1 the supplier's,
// other values none (all zero). The second discount of a person is always 0.
TEncargos EncargosDoLancamento(int quem, const QString &cliente, const QString &fornecedor);

// The connection of the open cash-box period of a current account of Tipo "C" (0 for
// other accounts). A cash box without an open period raises "Desculpe, a conta corrente
// "X" não possui um caixa aberto." unless the key BaixarSemCaixaAberto is on (then 0).
qint64 ConexaoDoCaixa(qint32 contaCorrente);

// A card number with every digit but the last four replaced by "*" (other characters
// kept, at most 20 characters): "4111 1111 1111 1234" gives "**** **** **** 1234".
QString MascaraCartao(const QString &numero);
