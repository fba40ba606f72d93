#pragma once
// Read access to the reference tables of the restaurant (units, sectors, products,
// services, persons, payment forms, printers ...) as plain records, each family behind a
// small process-wide cache, and the rules that combine them: the current unit and
// default sector of this computer, a product's sector and printer per production area,
// a product's sale price for a service, and the per-kind service configuration.
//
// Every family has one lookup, Info<Family>(key, record): it fills the record and
// returns true when the key was found. A code of 0 (text families: empty text) gives the
// blank record without touching the database; a code that does not exist gives the
// blank record as well, except where the lookup is asked to report it (services) or
// always fails (occurrence types). A negative code (text families: "@") empties the
// family's cache and gives the blank record. A cache that holds more entries than its
// capacity (the blank entry counted) is emptied wholesale before the next lookup.
// Found rows are kept; missing codes are asked again on every lookup.
//
// Keys are always bound values; money columns are read exactly into Currency.
//
// Kinds of service (the `Tipo` code of a service and the kind index of the
// configuration):
//   index  1 Balcão (code 0)   2 Mesas (1)      3 Apartamentos (2)   4 Cartões (5)
//          5 Serviços (4)      6 Delivery (6)   7 Encomendas (7)
//          8 a service number of 10000 or more (a bill code)   0 none of these
//
// Every family's cache is registered in the process's cache registry (util/caches.h)
// under its table identifier (ids below): ReleaseAllCaches empties them all, and
// InvalidaCache(tableId, announce) empties every cache registered for that table; with
// announce it also tells the suite's other windows and the other stations (system message
// 100 with the table id) through the announcer the system messages set, and their hook
// calls InvalidaCache(tableId, false).
//
// Main thread only (the caches are not locked).
#include "core/util/currency.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>

// ---- table identifiers of InvalidaCache ----------------------------------------------
enum TLookupTable : int {
    tiUnidades = 101,
    tiSetores = 102,
    tiFormasDePagamento = 103,
    tiContasCorrentes = 104,
    tiBancos = 107,
    tiPlanosDePagamento = 108,
    tiHistoricos = 109,
    tiProdutos = 110,
    tiPessoas = 112,
    tiClientes = 113,
    tiGrupos = 114,
    tiAgentesCobradores = 115,
    tiTiposDeCliente = 116,
    tiTiposDeOcorrencia = 117,
    tiAtendimentos = 119,
    tiCentrosDeResultado = 120,
    tiCategorias = 125,
    tiCheckIns = 130,
    tiComputadores = 211,
    tiImpressoras = 212,
};

// ---- records -------------------------------------------------------------------------

struct TInfoAtendimento {
    bool Valido = false;       // read from the table
    int Unidade = 0;
    qint32 Atendimento = 0;
    int Status = 0;            // flag 1: inactive
    int Tipo = 0;              // kind code
    int Ambiente = 0;          // production area
    int Preco = 0;             // price-list index
    qint32 Produto = 0;
    bool CheckIn = false;
    int Setor = 0;
    qint64 Vendedor = 0;
    qint64 Corretor = 0;
};

constexpr int kStatusProdutoFracionado = 32768;

struct TInfoProduto {
    qint32 Codigo = 0;
    QString Descricao;
    bool Ativo = false;
    QString Tipo;              // first letter: the product kind ("C", "P": with components)
    qint32 Status = 0;         // flag 32768: fractional product
    QString UNA;
    double UNAFator = 0;
    QString UN;                // column UNE
    double Peso = 0;
    QString Apelido;
    int Categoria = 0;
    QString Tributacao;
    double Aliquota = 0;
    double IPI = 0;
    double PercentualDeCusto = 0;
    bool Disponivel = false;
    bool Comissionado = false;
    double ComissaoPercentual = 0;
    bool Consignado = false;
    bool Fracionado = false;
    double PercentualDeLucro = 0;
    std::array<Currency, 5> PrecosDeVenda{};   // PreçoDeVenda, PreçoDeVenda2 ... 5
    double Desconto_PercentualMaximo = 0;      // not filled by the lookup
    double PercentualDePerda = 0;
    bool ImprimirAProducao = false;
    QString Observacoes;
    double Reajuste_Tolerancia = 0;
    QString ProdutoNCM;
    bool MaiorPreco = false;                   // Status has the flag 32768
    bool MontagemFracionada = false;
    int MontagemFracionadaQDE = 0;
    std::array<int, 8> AObservacoes{};         // Observação1 .. Observação8
    Currency CMV;                              // not filled by the lookup
    qint32 Venda_CSTA = 0;
    qint32 Venda_CSTB = 0;                     // not filled by the lookup
    qint32 Venda_CFOP = 0;
};

struct TInfoProduto_Ambiente {
    qint32 Produto = 0;
    int Ambiente = 0;
    qint32 Impressora = 0;
    QString Impressora_Config;   // the printer's Configuração
    int SetorN = 0;              // the sector found in the tables
    int SetorRequerido = 0;      // the sector to use (SetorN, else SetorPadrao)
    // The area row's printer column, or without a value there the product's, holds a value
    // (even 0): the production tickets consider the item (COALESCE(A.Impressora,
    // D.Impressora) IS NOT NULL). False when neither has one.
    bool ImpressoraDefinida = false;
};

struct TInfoPessoa {
    QString PessoaID;
    QString PessoaNome;
    QString PessoaApelido;       // persons only: the nickname, else the name
    QDateTime Inclusao;
    bool Ativo = false;
    int UnidadeID = 0;
    QString GrupoID;
    int AgenteCobradorID = 0;
    int TipoDeClienteID = 0;
    bool Senha = false;          // a password is set (the stored value never leaves the table)
    bool Usuario = false;
    bool Vendedor = false;
    double Comissao = 0;
    double Desconto = 0;
    Currency Dependentes;
    Currency ISS;
    Currency OutrasReceitas;
    Currency Credito;
    Currency Credito_Diario;
    int DiaDoVencimento = 0;
    QString RazaoSocial;
    QString Endereco;
    qint32 EnderecoNumero = 0;
    QString EnderecoComplemento;
    QString EnderecoBairro;
    QString EnderecoCidade;
    QString EnderecoUF;
    qint32 EnderecoCEP = 0;
    QString EnderecoReferencia;
    QString Telefones;
    QString FAX;
    QString EMail;
    double CPF = 0;
    double CNPJ = 0;
    QString Contato;
    bool EncargosPersonalizados = false;
    double PercentualDeDesconto = 0;
    int DiasParaDesconto = 0;
    double PercentualDeMulta = 0;
    int DiasParaMulta = 0;
    double PercentualDeJuros = 0;
    int PlanoDePagamentoID = 0;
};

struct TInfoUnidade {
    int UnidadeID = 0;
    QString UnidadeNome;
    QString UnidadeSigla;
    QString RazaoSocial;
    bool Ativo = false;
    qint64 Regras = 0;
};

struct TInfoSetor {
    int SetorID = 0;
    QString SetorNome;
    QString SetorSigla;
    int Unidade = 0;
};

struct TInfoCategoria {
    int Codigo = 0;
    QString Descricao;
    QString Sigla;
};

struct TInfoFormaDePagamento {
    int FormaDePagamentoID = 0;
    QString FormaDePagamentoNome;
    bool Ativo = false;
    QString Sigla;
    int Especie = 0;
    bool Troco = false;
    QString Mascara;
    int Administradora = 0;
    int Tipo = 0;
    bool Efetivar = false;
    qint32 ContaCorrente = 0;
    QString CR_EditMask;
    qint32 Fornecedor = 0;
    double Taxa = 0;
};

struct TInfoContaCorrente {
    int Codigo = 0;
    QString Descricao;
    bool Ativo = false;
    QString Tipo;              // "C": a cash box
    QString Sigla;
    int Banco = 0;
    QString Agencia;
    QString Conta;
    QString Proprietario;
    QString Parametros;        // line breaks replaced by ";"
};

struct TInfoBanco {
    int Codigo = 0;
    QString Descricao;
};

struct TInfoTurno {
    int Codigo = 0;
    QString Descricao;
    qint64 Regras = 0;
    QDateTime Inicio;
    QDateTime Conclusao;
};

struct TInfoCentroDeResultado {
    int Codigo = 0;
    QString Descricao;
    bool Ativo = false;
};

struct TInfoPlanoDePagamento {
    int Codigo = 0;
    QString Descricao;
    bool Ativo = false;
    bool Credito = false;
    bool Contas = false;
    bool Comissionado = false;
    int Parcelas = 0;
    bool Entrada = false;
    int Dias = 0;
    int Dias2 = 0;
    double Juros = 0;
    Currency ValorMinimo;
    double PercentualDaEntrada = 0;
    int FormaDePagamento = 0;
    bool TEF = false;
    int TEF_TipoDeTransacao = 0;
    bool Imprimir_Assinatura = false;
    bool Imprimir_ViaAdicional = false;
    int ViasAdicionais = 0;
};

struct TInfoHistorico {
    QString Codigo;
    QString Descricao;
    qint64 Regras2 = 0;
    QString Sigla;
    int Nivel = 0;
    bool Analitico = false;
    int Tipo = 0;
    int Natureza = 0;
    QString EMail;
};

struct TInfoComputador {
    qint32 Codigo = 0;
    QString Descricao;
    int Unidade = 0;
    int Setor = 0;
    int ContaCorrente = 0;
    QString Computador_Nome;
    int Tipo = 0;
    int Turno = 0;
    QString Impressora;
    int ImpressoraFiscal = 0;
    QString ImpressoraDaNotaFiscal;
    int ECFModeloACBR = 0;
    QString ECFPorta;
    qint32 ECFVelocidade = 0;
};

struct TInfoImpressora {
    qint32 Codigo = 0;
    QString Descricao;
    int Unidade = 0;
    int Setor = 0;
    QString Configuracao;
};

struct TInfoGrupo {
    QString Codigo;
    QString Descricao;
    qint64 Regras2 = 0;
};

struct TInfoTipoDeCliente {
    int Codigo = 0;
    QString Descricao;
    qint64 Regras = 0;
    double Desconto = 0;
    qint32 Status = 0;
    int Preco = 0;
};

struct TInfoTipoDeOcorrencia {
    int Codigo = 0;
    QString Descricao;
    qint32 Status = 0;
    qint64 Regras = 0;
    int Tipo = 0;
    bool Agendar = false;
    bool Adimplente = false;
    bool Producao = false;
};

struct TInfoCheckIn {
    int Codigo = 0;
    QString Descricao;
    bool Ativo = false;
    qint64 Regras = 0;
    int Tipo = 0;
    qint32 Ingresso = 0;
    Currency Ingresso_Preco;
    Currency Credito;
    Currency Consumacao;
    int Sexo = 0;
};

struct TInfoUnidadeAmbiente {
    int Unidade = 0;
    int Ambiente = 0;
    QString Descricao;
    QString Impressora_Configuracao;
};
using TAInfoUnidadeAmbiente = QList<TInfoUnidadeAmbiente>;

struct TInfoConexao {
    qint32 Conexao = 0;
    qint32 Computador = 0;
    QString Usuario;
    QString Usuario_Nome;
    qint32 Sessao = 0;
};

struct TInfoSessao {
    qint32 SessaoID = 0;
    QDateTime Inclusao;
    qint32 Status = 0;
    qint32 ComputadorID = 0;
    int UnidadeID = 0;
    qint32 ECFID = 0;
    int ContaCorrenteID = 0;
    int TurnoID = 0;
    QDateTime Conclusao;
};

struct TInfoAgenteCobrador {
    int Codigo = 0;
    QString Descricao;
    int TipoDeCobranca = 0;
    int FormaDeEnvio = 0;
    QString FormaDeEnvio_Layout;
    int Banco = 0;
    QString Agencia;
    QString DVAgencia;
    int TipoDeConta = 0;
    QString Conta;
    QString DVConta;
    QString CodigoDoCedente;
    QString Carteira;
    QString LocalDePagamento;    // empty: "PAGÁVEL EM QUALQUER BANCO ATÉ O VENCIMENTO"
    QString Cedente;             // empty: the current unit's RazaoSocial
    QString Aceite;              // empty: "N"
    QString Especie;             // empty: "DM"
    QString Instrucao;
    QString Moeda2;              // column Moeda; empty: "R$"
    QString Mensagem;
    QString Parametros;          // line breaks replaced by ";"
    QList<qint64> AParametrosInt;  // the ";"-separated items of Parametros as numbers (0 when not one)
    QString UsoDoBanco;
    qint32 NSA = 0;
    qint32 PNB = 0;
    qint32 UNB = 0;
    int ContaCorrenteID = 0;
};

// Per-kind service configuration (kind index 0 to 8).
struct TInfoModalidade {
    bool Carregado = false;
    bool AtivoNaUnidade = true;       // ATIVO (1)
    bool AtivoNoComputador = true;    // ATIVO of this computer's value is not "0"
    int Preco = 0;                    // PREÇO (0)
    int ViasAdicionais = 0;           // VIASADICIONAIS (0)
    bool UmAtendente = false;         // UMATENDENTE
    bool InformarMemorando = false;   // MEMORANDO
    bool InformarOCliente = false;    // INFORMAROCLIENTE (always for kinds 3, 5, 6, 7)
    bool InformarOAtendente = false;  // INFORMAROATENDENTE (always for kinds 2, 5)
    bool InformarOCorretor = false;   // INFORMAROCORRETOR
    bool TaxaDeServico = false;       // TAXADESERVIÇO = "1" (empty counts as "1" for Mesas)
    double TaxaDeServicoValor = 0;    // the same value as a number
    bool SenhaDoDigitador = false;    // SENHADODIGITADOR
    bool FichaDePagamento = false;    // FICHADEPAGAMENTO
    int Ambiente = 0;                 // AMBIENTE (0)
};

// ---- lookups -------------------------------------------------------------------------

// Service `numero` of the current unit. With reportar, a service that does not exist
// raises "Desculpe, atendimento " + the number as "#000" + " não cadastrado.".
bool InfoAtendimento(qint32 numero, TInfoAtendimento &info, bool reportar = false);
bool InfoProduto(qint32 codigo, TInfoProduto &info);
// Customers (Clientes) and persons (Fornecedores: waiters, employees, suppliers).
bool InfoCliente(const QString &codigo, TInfoPessoa &info);
bool InfoPessoa(const QString &codigo, TInfoPessoa &info);
bool InfoUnidade(int codigo, TInfoUnidade &info);
bool InfoSetor(int codigo, TInfoSetor &info);
bool InfoCategoria(int codigo, TInfoCategoria &info);
bool InfoFormaDePagamento(int codigo, TInfoFormaDePagamento &info);
bool InfoContaCorrente(int codigo, TInfoContaCorrente &info);
bool InfoBanco(int codigo, TInfoBanco &info);
bool InfoTurno(int codigo, TInfoTurno &info);
bool InfoCentroDeResultado(int codigo, TInfoCentroDeResultado &info);
bool InfoPlanoDePagamento(int codigo, TInfoPlanoDePagamento &info);
bool InfoHistorico(const QString &codigo, TInfoHistorico &info);
bool InfoComputador(qint32 codigo, TInfoComputador &info);
bool InfoImpressora(qint32 codigo, TInfoImpressora &info);
bool InfoGrupo(const QString &codigo, TInfoGrupo &info);
bool InfoAgenteCobrador(int codigo, TInfoAgenteCobrador &info);
bool InfoTipoDeCliente(int codigo, TInfoTipoDeCliente &info);
// A code other than 0 that does not exist raises "Tipo de Ocorrência %d não encontrado.".
bool InfoTipoDeOcorrencia(int codigo, TInfoTipoDeOcorrencia &info);
bool InfoCheckIn(int codigo, TInfoCheckIn &info);
bool InfoConexao(qint32 codigo, TInfoConexao &info);
bool InfoSessao(qint32 codigo, TInfoSessao &info);

// ---- rules ---------------------------------------------------------------------------

// This computer's unit: the Unidade of its Computadores row, else the first Código of
// Unidades (0 when there is none). Read once per process.
int UnidadeAtual();
// This computer's default sector: the Setor of its row, else the first Código of
// Setores (0 when there is none). Read once per process.
int SetorPadrao();

// Sector and printer of a product in a production area: Produtos_Ambientes of the
// current unit, completed from Produtos for a missing (or 0) sector or printer.
bool ProdutoAmbiente(qint32 produto, int ambiente, TInfoProduto_Ambiente &info);
bool ProdutoAmbienteDoAtendimento(qint32 produto, int tipo, qint32 atendimento, int ambiente,
                                  TInfoProduto_Ambiente &info);
// An explicit area above 0; else the service's own Ambiente; else the AMBIENTE of the
// configuration of the kind of `tipo`.
int AmbienteDoAtendimento(int tipo, qint32 atendimento, int ambiente);

// The product's price of list `indice` (1 = PreçoDeVenda ... 5 = PreçoDeVenda5); an
// index of 0 or less, above the number of price lists or above 5 counts as 1; 0 for a
// product that does not exist.
Currency PrecoDeVenda(qint32 produto, int indice);
// The price list of the service (kinds Mesas, Apartamentos, Cartões, Serviços) or, when
// that is 0 or for other kinds, the PREÇO of the kind's configuration.
Currency PrecoDoAtendimento(qint32 produto, int tipo, qint32 atendimento);

// The kind code of a kind index (0 for indexes outside 0..8).
int TipoDaModalidade(int indice);
// Kind index of a kind code: 0 and 16 give 1; otherwise the first index whose code
// (with flag 16) equals the code (with flag 16); otherwise 0.
int ModalidadeDoTipo(int tipo);
// Kind index of a service number: 0 gives 1, 10000 and above 8; a service that does not
// exist raises the service lookup's message, an inactive one "Desculpe, atendimento
// inativo.".
int ModalidadeDoAtendimento(qint32 atendimento);
// The configuration of a kind index (blank for indexes outside 0..8), read once.
bool Modalidade(int indice, TInfoModalidade &info);
// The configuration parsed from the global and this computer's values (for tests and
// the configuration form).
TInfoModalidade ParseModalidade(int indice, const QString &global, const QString &computador);

// Every row of Unidades_Ambientes, read once per process.
void UnidadesAmbientes(TAInfoUnidadeAmbiente &lista);
bool UnidadeAmbiente(int unidade, int ambiente, TInfoUnidadeAmbiente &info);

// The Especie of a payment form.
int EspecieDaForma(int formaDePagamento);

// The name of a history type in messages ("Venda" for 16, else the number).
QString HistoryTypeName(int tipo);
// The code of an analytic history of type `tipo`. With requerido, none raises "Por
// favor, informe um histórico analítico do tipo "<name>" na tabela de históricos.".
bool HistoricoAnalitico(int tipo, bool requerido, QString &codigo);

// ---- caches --------------------------------------------------------------------------

// Empties the caches of one table; with announce also tells the other windows and
// stations. (Every lookup cache, and the once-per-process values such as the current
// unit, default sector, kind configurations and unit areas, go with ReleaseAllCaches.)
void InvalidaCache(int tableId, bool announce);
// Sets how a changed table is announced (the system messages set it; empty: not
// announced). Returns true, for a static initialiser.
bool SetCacheChangeAnnouncer(std::function<void(int tableId)> announce);

// Entries held by a family's cache (the blank entry counted), for tests and diagnostics.
int LookupCacheCount(int tableId);
