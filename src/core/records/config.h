#pragma once
// The configuration store: every setting of the suite is a row of Computadores_Configs
// (read through the view vwComputadoresConfigs), keyed by a computer and a key path.
// Computer 0 holds the global value; any other computer number holds the value for that
// station only. The key path is a backslash, the section, a backslash and the name
// ("\CONFIGURAÇÕES\Arredondar"); a name may itself contain backslashes
// ("CLIENTES\Máscara").
//
// Readers (computer, section, name, default) turn the row into a value; a missing row
// gives the default:
//   ReadConfigInteger  ValorReal rounded to an integer (NULL is 0)
//   ReadConfigBoolean  true exactly when ValorReal is 1 (a 2 reads as false)
//   ReadConfigReal     ValorReal (NULL is 0)
//   ReadConfigText     ValorString, or ValorMemo when that is empty, or ValorReal written
//                      as text (general format, "," decimal) when both are empty; a row
//                      with none of the three gives empty text.
// A read needs the default connection open ("Aplicativo não conectado.\r\n\r\nChave
// requerida ..." otherwise) and checks once per connection that computer 0 exists;
// without it the program stops ("computador "0" não encontrado.").
//
// Writers (computer, section, name, value) run one upsert on the unique key (Computador,
// Chave) of the base table with bound values: the value goes to its column and the other
// value columns are cleared, so that a reader never sees an older value of another kind.
// A text longer than ValorString (4000 characters) goes to ValorMemo. Integers,
// Booleans (0 or 1) and reals go to ValorReal, in double precision.
//
// Accessors: one function per key that the program reads, each with its default, read
// once per process (for the global value unless named otherwise) and cached until the
// caches are released (ReleaseAllCaches). The three write-back text accessors
// (MensagemPromocional, Produção\Tema, Produção\Mensagem) store a new text globally when
// given one; called with kConfigOnlyRead they only read.
//
// The start-up loader (LoadStartupConfiguration, once after the login) reads the code
// formats, sets the process numbering range from the current unit and decides how the
// codes of customers and suppliers look (numeric or text, length and edit mask) from
// the type of the column Código of Clientes / Fornecedores and the masks of the keys
// CLIENTES\Máscara / FORNECEDORES\Máscara. The derived values are also computed on first
// use when the loader has not run.
//
// Main thread only (the caches are not locked).
#include <QString>
#include <QStringList>
#include <QTime>
#include <QtGlobal>

// ---- store -----------------------------------------------------------------------

// The length of the column ValorString; longer texts are stored in ValorMemo.
constexpr int kConfigValorStringLength = 4000;
// The longest key path the column Chave holds.
constexpr int kConfigChaveLength = 120;

// "\" + section + "\" + name.
QString ConfigKeyPath(const QString &section, const QString &name);

QString ReadConfigText(qint64 computer, const QString &section, const QString &name, const QString &def);
qint64 ReadConfigInteger(qint64 computer, const QString &section, const QString &name, qint64 def);
bool ReadConfigBoolean(qint64 computer, const QString &section, const QString &name, bool def);
double ReadConfigReal(qint64 computer, const QString &section, const QString &name, double def);

// True when the store holds a row for the key under that computer.
bool ConfigExists(qint64 computer, const QString &section, const QString &name);

// Raise "Chave de configuração inválida: ..." for a key path longer than the column
// Chave or an empty section or name, WriteConfigReal "Valor inválido para a chave de
// configuração ..." for NaN or infinity (nothing is written then); database failures
// pass through. Without an open default connection they fail like the readers.
void WriteConfigText(qint64 computer, const QString &section, const QString &name, const QString &value);
void WriteConfigInteger(qint64 computer, const QString &section, const QString &name, qint64 value);
void WriteConfigBoolean(qint64 computer, const QString &section, const QString &name, bool value);
void WriteConfigReal(qint64 computer, const QString &section, const QString &name, double value);

// ---- sections ----------------------------------------------------------------------

inline const QString kSecConfiguracoes = QStringLiteral("CONFIGURAÇÕES");
inline const QString kSecTerminal = QStringLiteral("TERMINAL");
inline const QString kSecFiscal = QStringLiteral("FISCAL");
inline const QString kSecRestaurante = QStringLiteral("RESTAURANTE");

// "ATENDIMENTOS_" + the unit with two digits ("ATENDIMENTOS_01").
QString SecaoDosAtendimentos(int unit);

// ---- accessors ---------------------------------------------------------------------

// TERMINAL\Timer for this computer (AppState.ComputerID): the intake interval in
// seconds, 1 to 12; a missing row or any other value gives 3. The global row and other
// stations' rows are not read.
int ConfigTimer();

bool ConfigArredondar();                 // 0
bool ConfigFechamentoDeCaixaDiario();    // 1
QTime ConfigHoraInicial();               // 07:00 (stored as a fraction of a day)
bool ConfigEmissaoNoCaixa();             // 0

// The text an accessor of the write-back kind is called with to only read.
inline const QString kConfigOnlyRead = QString(QChar(1));
// MensagemPromocional (cached copy cut to 127 characters), Produção\Tema and
// Produção\Mensagem (cut to 40): a text other than kConfigOnlyRead that differs from
// the stored one is written globally first.
QString ConfigMensagemPromocional(const QString &newText = kConfigOnlyRead);
QString ConfigProducaoTema(const QString &newText = kConfigOnlyRead);
QString ConfigProducaoMensagem(const QString &newText = kConfigOnlyRead);

QString ConfigPrecosDeVenda();           // "1"
bool ConfigBaixarSemCaixaAberto();       // 1
QString ConfigFormatoDoProduto();        // "#0000"
QString ConfigFormatoDaMultiunidade();   // "#,#00,000"
QString ConfigClientesMascara();         // "9999"
QString ConfigFornecedoresMascara();     // "9999"
QString ConfigHistoricosFormato();       // "0.00.00"
bool ConfigCaixaAlta();                  // 1
bool ConfigSemAcentuacao();              // 1
bool ConfigEnter();                      // 1
bool ConfigUsaReferencia();              // 0
bool ConfigImprimirDadosDaEmpresa();     // 1
qint64 ConfigCodigoDeBarrasInterno();    // 0
bool ConfigControlaEstoque();            // 1
bool ConfigEditarPrecoDeVenda();         // 0
qint64 ConfigRelatoriosDeFechamento();   // 9249
qint64 ConfigComprovanteDeVendasSimples(); // 0
bool ConfigAtendenteNoCupomFiscal();     // 0
QString ConfigTelaDelivery();            // "0"
bool ConfigUtilizaCpf();                 // 0
bool ConfigFSCancelamentoImediato();     // FISCAL, 0
int ConfigContarOsClientes();            // RESTAURANTE, 0; the low byte of the value
bool ConfigComandaCompleta();            // RESTAURANTE, 0
bool ConfigTaxaDeEntregaEServico();      // RESTAURANTE, 0
bool ConfigConferenciaDeProducao();      // RESTAURANTE, 0
// Recibo\Modelo of "Despesas" (direction -1) or "Receitas" (1); 0 for other directions.
qint64 ConfigReciboModelo(int direction);

// ---- sale price lists --------------------------------------------------------------

constexpr int kMaxPrecosDeVenda = 10;

struct TPrecosDeVenda {
    int Quantidade = 1;          // number of lists, at least 1
    QStringList Nomes;           // always kMaxPrecosDeVenda names, each at most 20 characters
};
// "3;Balcão;;Delivery": 3 lists named Balcão, Preço 2, Delivery (then Preço 4 ...). A
// count that is not a number or is 0 or less gives 1; names beyond the text are
// "Preço " + position.
TPrecosDeVenda ParsePrecosDeVenda(const QString &text);
// From ConfigPrecosDeVenda(), cached.
int QuantidadeDePrecosDeVenda();
// Name of list 1 to 10; "(Padrão)" for 0, "INVÁLIDO" for any other index.
QString NomeDoPrecoDeVenda(int index);

// ---- masks -------------------------------------------------------------------------

// Edit mask of a text code mask: ">" when the mask contains "l", the mask with "\"
// before every character other than "9" and "l", then ";0;_"; cut to 20 characters.
QString CodigoEditMask(const QString &mask);
// Edit mask of a payment form's Máscara: "\" before every character other than "9",
// each "9" becomes "0", then ";0;_"; an empty mask stays empty.
QString FormaDePagamentoEditMask(const QString &mask);
// Edit mask of history codes from a layout such as "0.00.00": "0" becomes "9", "\" goes
// before every ".", a first "9" becomes "c", then ";0;_"; at most 30 characters.
QString HistoricoEditMask(const QString &layout);
// HistoricoEditMask(ConfigHistoricosFormato()), computed once.
QString HistoricosEditMask();

// ---- start-up loader ---------------------------------------------------------------

// How the codes of customers (or suppliers) look.
struct TFormatoDeCodigo {
    bool Numerico = false;   // the code column is numeric, or a text column whose mask has no "l"
    int Tamanho = 20;        // code length
    QString EditMask;        // display / edit mask (at most 20 characters)
    bool ColunaNumerica = false;  // the column Código itself holds numbers
};
// Derived from the column Código of `table` ("Clientes" or "Fornecedores") and the mask:
// an identity or integer column gives numeric codes of length 10 shown with
// FormatoDaMultiunidade; a text column takes the mask (trimmed): length of the mask,
// numeric unless it contains "l", edit mask CodigoEditMask(mask); a text column with an
// empty mask, or a column of another type, gives text codes of length 20 without mask.
TFormatoDeCodigo FormatoDeCodigoDaTabela(const QString &table, const QString &mask);
const TFormatoDeCodigo &FormatoDoCliente();
const TFormatoDeCodigo &FormatoDoFornecedor();

// Runs once after the login: FormatoDoProduto, FormatoDaMultiunidade, the process
// numbering range of the current unit, the typing keys, customer and supplier codes.
void LoadStartupConfiguration();

// ---- test seam ---------------------------------------------------------------------

// Whether the stop for a missing computer 0 ends the process (the default) or only
// shows its message and cancels the current operation (EAbortSilently).
void SetConfigStopHaltsForTest(bool halts);
