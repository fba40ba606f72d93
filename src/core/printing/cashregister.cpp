/*
 * Holds the process's cash-register printer and the text-mode base of its document protocol,
 * cash-session handling and delivery-date rules. A printer object registers itself in g_registered
 * when its constructor succeeds and g_kept owns the one handed to DefineImpressoraDoCaixa. A
 * document is built by Pedido_Abre, then Pedido_Produto per item, Pedido_Totaliza, Pedido_Paga per
 * payment and Pedido_Fecha; each step records the data and then calls an Internal_ hook. Session
 * methods find the computer's open session in the database, attach the connection to it and derive
 * the delivery date from its opening. CaixaAgora is the clock for all of them, replaceable in
 * tests.
 */
#include "core/printing/cashregister.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/registration.h"
#include "core/db/statements.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/printing/textprinter.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/security/rights.h"
#include "core/ui/interaction.h"
#include "core/util/formatting.h"
#include "core/util/text.h"

#include <algorithm>

namespace {

// The printer the free functions below use; set by each constructor that succeeds and cleared by
// that object's destructor.
TCustomImpressoraDoCaixa *g_registered = nullptr;
// Owns the printer given to DefineImpressoraDoCaixa; destroying it also unregisters it if it is
// still g_registered.
std::unique_ptr<TCustomImpressoraDoCaixa> g_kept;
// Empty unless a test sets it; then CaixaAgora returns its value instead of the system time.
std::function<QDateTime()> g_clock;

const QString kSecNumeroDeVias = QStringLiteral("NÚMERODEVIAS");
// FormatDateTime pattern used in every message about the session's dates.
const QString kDataHora = QStringLiteral("dd/mm/yyyy hh:nn");

// The last minute of a day.
QDateTime FimDoDia(const QDate &d) { return QDateTime(d, QTime(23, 59)); }

} // namespace

// ---- names and texts -----------------------------------------------------------------------

QString NomeDoModulo(TModulo modulo)
{
    // Indexed by the TModulo value; these names are also the keys of the NÚMERODEVIAS
    // configuration section read by NumeroDeVias.
    static const std::array<QString, kModulos> names{
        QStringLiteral("Inválido"), QStringLiteral("Compra"),        QStringLiteral("Venda"),
        QStringLiteral("Entrada"),  QStringLiteral("Devolução"),     QStringLiteral("Saída"),
        QStringLiteral("Transferência"), QStringLiteral("Fabricação"), QStringLiteral("Beneficiamento"),
        QStringLiteral("Inventário"), QStringLiteral("Cotação"),     QStringLiteral("Pré-Venda"),
    };
    const int i = int(modulo);
    // Any value outside the table, negative or too large, falls back to the first entry.
    return i >= 0 && i < kModulos ? names[std::size_t(i)] : names[0];
}

QString AvisoDataDeEntregaTexto(const QDateTime &sessionDay)
{
    // The date passed in is shown with minutes only, so a session day ending at 23:59 reads as
    // "dd/mm/yyyy 23:59".
    return QStringLiteral("Os lançamentos terão a data de entrega em ") + FormatDateTime(kDataHora, sessionDay)
           + QStringLiteral(".");
}

EModuloDeCaixaAusente::EModuloDeCaixaAusente()
    : EBrenvo(UserErrorText(QStringLiteral("esta operação pertence ao módulo de caixa, que não está disponível neste aplicativo.")))
{
}

// ---- clock and the process's printer ----------------------------------------------------------

QDateTime CaixaAgora() { return g_clock ? g_clock() : QDateTime::currentDateTime(); }

// Passing an empty function restores the system clock.
void SetCaixaRelogioForTest(std::function<QDateTime()> clock) { g_clock = std::move(clock); }

TCustomImpressoraDoCaixa *ImpressoraDoCaixa() { return g_registered; }

void DefineImpressoraDoCaixa(std::unique_ptr<TCustomImpressoraDoCaixa> printer)
{
    // The previous printer is destroyed before the new one takes its place; because the new one
    // registered itself when it was built, the old destructor finds g_registered pointing
    // elsewhere and leaves it alone.
    g_kept.reset();
    g_kept = std::move(printer);
}

void ReleaseCashRegisterPrinter() { g_kept.reset(); }

QString AvisoDataDeEntrega()
{
    TCustomImpressoraDoCaixa *p = ImpressoraDoCaixa();
    // With no registered printer there is no session, so there is never a warning.
    return p ? p->AvisoDataDeEntrega() : QString();
}

QDateTime DataDeEntrega(bool AAviso)
{
    if (TCustomImpressoraDoCaixa *p = ImpressoraDoCaixa())
        return p->DataDeEntrega(AAviso);
    // Without a printer the delivery date is now, capped at 23:59 of today: 23:59:30 becomes
    // 23:59:00, 15:10 stays 15:10.
    const QDateTime now = CaixaAgora();
    return std::min(now, FimDoDia(now.date()));
}

int OfereceGavetaAOutraInstancia()
{
    TMyMessage m;
    m.iMessage = kMsgGaveta;
    m.iParam = kGavetaParam1;
    m.pData = kGavetaParam2;
    // The hub's bus when the process listens (its own socket is skipped); otherwise a bus
    // of this process that only sends, kept so that its connections can finish writing.
    TLocalBus *bus = TSystemMessageHub::instance().localBus();
    if (!bus || !bus->isListening()) {
        static TLocalBus *sender = new TLocalBus();
        bus = sender;
    }
    // The result is whatever the bus reports for the send to the main-window class.
    return bus->send(m, kClasseDaJanelaPrincipal);
}

// ---- creation -------------------------------------------------------------------------------------

TCustomImpressoraDoCaixa::TCustomImpressoraDoCaixa(qint32 AComputador, qint32 AContaCorrente, qint32 AImpressoraFiscalID)
{
    // Every module's copy count starts at -1, meaning not read yet; see NumeroDeVias.
    FNumeroDeCopias.fill(-1);
    // Checked before anything is kept, so that a refused object never stays registered.
    if (AComputador <= 0)
        throw EBrenvo(QStringLiteral("Computador vinculado %1 inválido.").arg(AComputador));
    if (AppState.ConnectionID <= 0)
        throw EBrenvo(QStringLiteral("Conexão vinculada %1 inválida.").arg(AppState.ConnectionID));

    // The station's record gives the unit and the printer parameters; an empty printer setting
    // becomes "FILE:".
    TInfoComputador info;
    InfoComputador(AComputador, info);
    QString params = info.Impressora.trimmed();
    if (params.isEmpty())
        params = QStringLiteral("FILE:");

    FComputador = AComputador;
    FUnidade = info.Unidade;
    FContaCorrente = AContaCorrente;
    // The station's printer is the process's default printer.
    FTextPrinter = std::make_unique<TTextPrinter>(params, true, 30);
    FSessao = 0;
    FImpressoraFiscalID = AImpressoraFiscalID;
    // Registration comes last, after every step that can throw, so a constructor that fails never
    // leaves itself registered.
    g_registered = this;
}

TCustomImpressoraDoCaixa::~TCustomImpressoraDoCaixa()
{
    if (g_registered == this)
        g_registered = nullptr;
}

TImpressoraDoCaixa_MT::TImpressoraDoCaixa_MT(qint32 AComputador, qint32 AContaCorrente, qint32 AImpressoraFiscalID)
    : TCustomImpressoraDoCaixa(AComputador, AContaCorrente, AImpressoraFiscalID)
{
}

// ---- virtual operations of the text mode ------------------------------------------------------------

void TCustomImpressoraDoCaixa::RelatorioGerencial(const QString &Titulo, const QString &Mensagem, const QString &InformacoesAdicionais,
                                                  bool WrapText, bool ForceLeituraX)
{
    Q_UNUSED(InformacoesAdicionais);
    Q_UNUSED(ForceLeituraX);
    TTextPrinter *p = FTextPrinter.get();
    // A managerial report in text mode is a header with the title, the message as footer and an
    // ejected page; the extra information and the forced X reading have no effect here.
    Cabecalho(p, Titulo, QString(), 0, mdNenhum, 0);
    Rodape(p, Mensagem, mdNenhum, 0, WrapText);
    EjectDoc(p, true, 0);
}

// The text mode has none of these documents: each call reports false so the caller can tell that
// nothing was opened or printed.
bool TCustomImpressoraDoCaixa::AbreRGR(const QString &, int &, int &, int &) { return false; }
bool TCustomImpressoraDoCaixa::LinhaRGR(const QString &) { return false; }
bool TCustomImpressoraDoCaixa::FechaRGR() { return false; }
bool TCustomImpressoraDoCaixa::AbreNFV(qint32, int, Currency, int &, int &, int &) { return false; }
bool TCustomImpressoraDoCaixa::LinhaNFV(const QString &) { return false; }
bool TCustomImpressoraDoCaixa::FechaNFV() { return false; }

void TCustomImpressoraDoCaixa::Recibo(int, int, TTotalizadorDoCaixa, Currency, const QString &, const QString &, int)
{
    // Receipts, authentication, non-fiscal receipts, supplies and withdrawals all raise
    // EModuloDeCaixaAusente in this base class.
    throw EModuloDeCaixaAusente();
}

void TCustomImpressoraDoCaixa::Autentica(int, int, int, qint64, qint32, const QDateTime &, Currency, const QString &,
                                         const QString &, const QString &)
{
    throw EModuloDeCaixaAusente();
}

void TCustomImpressoraDoCaixa::RecebimentoNaoFiscal(TTotalizadorDoCaixa, int, Currency) { throw EModuloDeCaixaAusente(); }
void TCustomImpressoraDoCaixa::Suprimento(Currency, const QString &) { throw EModuloDeCaixaAusente(); }
void TCustomImpressoraDoCaixa::Sangria(Currency, const QString &) { throw EModuloDeCaixaAusente(); }

void TCustomImpressoraDoCaixa::AcionaGaveta(bool Eject)
{
    // The drawer is first offered to another running instance over the local bus, then opened
    // through this station's printer; the buffer is flushed only when Eject is set.
    OfereceGavetaAOutraInstancia();
    FTextPrinter->OpenBin();
    if (Eject)
        FTextPrinter->Flush();
}

int TCustomImpressoraDoCaixa::Colunas() const { return FTextPrinter->Columns(); }

TPrinterDriver TCustomImpressoraDoCaixa::PrinterDriver() const { return FTextPrinter->PrinterDriver(); }

// The Internal_ hooks are empty in this base, so the protocol only records data unless a derived
// printer overrides them.
void TCustomImpressoraDoCaixa::Internal_PedidoTotaliza(Currency, Currency, Currency, Currency, int, Currency, double, Currency) {}

void TCustomImpressoraDoCaixa::Internal_PedidoPagamento(int, const QString &, Currency) {}

void TCustomImpressoraDoCaixa::Internal_PedidoCancelaItem(TModulo, TRelatorio, int, const TImpProduto &) {}

void TCustomImpressoraDoCaixa::Internal_PedidoCancelaPedido(TModulo AModulo, TRelatorio ARelatorio, qint64 ALancamento,
                                                            const QString &AMensagem, const QString &AUsuario)
{
    Q_UNUSED(ARelatorio);
    // A cancellation without a positive entry number does nothing.
    if (ALancamento <= 0)
        return;
    // Runs before anything is printed; in this base CancelaLancamento raises
    // EModuloDeCaixaAusente, so the cancellation slip is printed only when an override has
    // recorded the cancellation first.
    CancelaLancamento(ALancamento, AMensagem, AUsuario);
    TTextPrinter *p = FTextPrinter.get();
    Cabecalho(p, QStringLiteral("CANCELAMENTO"), QString(), 0, AModulo, 0);
    Rodape(p, AMensagem, AModulo, 0, true);
    EjectDoc(p, false, 0);
}

void TCustomImpressoraDoCaixa::CancelaLancamento(qint64, const QString &, const QString &) { throw EModuloDeCaixaAusente(); }

// In this base a conference extract is never reported as printed.
bool TCustomImpressoraDoCaixa::ConferenciaImpressa2(qint32, qint64) { return false; }

// ---- document protocol -----------------------------------------------------------------------------

void TCustomImpressoraDoCaixa::Pedido_Abre(TModulo AModulo, TRelatorio ARelatorio, qint64 ALancamento, qint32 AAtendimento,
                                           const QString &ACliente, bool AFechamento)
{
    // Only the closing of a sale report needs an open cash session; Caixa_Aberto(true) may open
    // one and raises when it cannot.
    if (AModulo == mdVenda && ARelatorio.testFlag(trVenda) && AFechamento && !Caixa_Aberto(true))
        RaiseUserError(QStringLiteral("não é possível abrir o relatório de venda, o caixa não está aberto."));
    FModulo = AModulo;
    FRelatorio = ARelatorio;
    pAtendimento = AAtendimento;
    pLancamento = ALancamento;
    // Every counter and total of the previous document is reset here, including the information
    // lines that LimpaDocumento keeps.
    FStatusDaImpressora = siAberto;
    AImpInformacao.clear();
    AImpProduto.clear();
    AImpPagamento.clear();
    FItens = 0;
    FQtde = 0;
    FSubTotal = FAcrescimos = FDescontos = FBonificacao = FAdiantamento = Currency();
    FFrete = 0;
    FFrete_Valor = Currency();
    FTaxaDeServico_Percentual = 0;
    FTaxaDeServico_Valor = FConsumacao_Valor = Currency();
    FCliente = ACliente;
    Internal_PedidoAbre();
}

void TCustomImpressoraDoCaixa::Pedido_Abre(TModulo AModulo, TRelatorio ARelatorio, qint64 ALancamento, qint32 AAtendimento,
                                           bool AFechamento)
{
    // Without a client, "0" is recorded as the client.
    Pedido_Abre(AModulo, ARelatorio, ALancamento, AAtendimento, QStringLiteral("0"), AFechamento);
}

// Each information line is cut to 240 characters.
void TCustomImpressoraDoCaixa::Pedido_Informacao(const QString &S) { AImpInformacao << CutText(S, 240); }

void TCustomImpressoraDoCaixa::Pedido_Produto(TImpProduto ImpProduto)
{
    FStatusDaImpressora |= siItens;
    // The item's total is its price times its quantity in cents; the IPI stays apart and
    // is added to the subtotal once, below.
    if (ImpProduto.PrecoTotal.isZero() && !ImpProduto.Preco.isZero())
        ImpProduto.PrecoTotal = (ImpProduto.Preco * ImpProduto.Qtde)
                                    .roundedTo(FormatSettings::brazil().currencyDecimals, ConfigArredondar());
    // Only sold lines (positive quantity, Info 0) count: they add to the quantity, to the subtotal
    // and get the next item number; other lines are still kept and passed to the hook.
    if (ImpProduto.Qtde > 0 && ImpProduto.Info == 0) {
        FQtde += ImpProduto.Qtde * double(ImpProduto.Fator);
        if (ImpProduto.Natureza == 0)
            ImpProduto.Natureza = 1;
        // Example: total 7.50, IPI 0.50, Natureza 1 adds 8.00 to the subtotal.
        FSubTotal += (ImpProduto.PrecoTotal + ImpProduto.ValorDoIPI) * int(ImpProduto.Natureza);
        ImpProduto.AbsoluteItem = qint16(++FItens);
    }
    AImpProduto << ImpProduto;
    Internal_PedidoItem(ImpProduto);
}

void TCustomImpressoraDoCaixa::Pedido_Totaliza(Currency SubTotal, Currency Acrescimos, Currency Descontos, Currency Adiantamentos,
                                               int Frete, Currency Frete_Valor, double TaxaDeServico_Percentual,
                                               Currency TaxaDeServico_Valor, Currency Consumacao_Valor, Currency Bonificacao)
{
    // One cent or more apart (whole ten-thousandths, never doubles).
    static const Currency umCentavo = Currency::fromRaw(Currency::Scale / 100);
    // Purchases and sales are checked against the subtotal summed from their items, unless the
    // caller passes zero or less: 10.00 summed against 10.005 passed differs by less than a cent
    // and is accepted, 10.00 against 10.01 raises.
    if ((FModulo == mdCompra || FModulo == mdVenda) && SubTotal > Currency() && (SubTotal - FSubTotal).abs() >= umCentavo)
        throw EBrenvo(QStringLiteral("O Sub-Total do pedido não corresponde ao Sub-Total informado.\n\n"
                                     "É recomendável que este lançamento seja cancelado."));
    FStatusDaImpressora |= siTotalizado;
    FAcrescimos = Acrescimos;
    FDescontos = Descontos;
    FAdiantamento = Adiantamentos;
    FFrete = Frete;
    FFrete_Valor = Frete_Valor;
    FTaxaDeServico_Percentual = TaxaDeServico_Percentual;
    FTaxaDeServico_Valor = TaxaDeServico_Valor;
    FConsumacao_Valor = Consumacao_Valor;
    FBonificacao = Bonificacao;
    Internal_PedidoTotaliza(SubTotal, Acrescimos, Descontos, Adiantamentos, Frete, Frete_Valor, TaxaDeServico_Percentual,
                            TaxaDeServico_Valor);
}

void TCustomImpressoraDoCaixa::Pedido_Paga(const TImpPagamento &ImpPagamento)
{
    // Payments are accepted only after Pedido_Totaliza has run for the current document.
    if (!FStatusDaImpressora.testFlag(siTotalizado))
        throw EImpressoraFiscal(QStringLiteral("Desculpe, o cupom não foi totalizado."));
    FStatusDaImpressora |= siPagamento;
    AImpPagamento << ImpPagamento;
    Internal_PedidoPagamento(ImpPagamento.FormaDePagamentoID, ImpPagamento.FormaDePagamento2, ImpPagamento.Valor);
}

void TCustomImpressoraDoCaixa::LimpaDocumento()
{
    // Clears status, module, report and the item and payment lists; the totals and information
    // lines remain until the next Pedido_Abre.
    FStatusDaImpressora = {};
    FModulo = mdNenhum;
    FRelatorio = {};
    AImpProduto.clear();
    AImpPagamento.clear();
}

void TCustomImpressoraDoCaixa::Pedido_Fecha(TTextPrinter *AImpressora, const TImpLancamento &AImpLancamento)
{
    // An error leaves the document as it is; the next Pedido_Abre clears it.
    Internal_PedidoFecha(AImpressora ? AImpressora : FTextPrinter.get(), AImpLancamento);
    LimpaDocumento();
}

void TCustomImpressoraDoCaixa::Pedido_Cancela(TModulo AModulo, TRelatorio ARelatorio, int AItem, qint64 ALancamento,
                                              const QString &AMensagem, const QString &Usuario)
{
    // A terminating application aborts silently before anything is cancelled.
    if (AppTerminating())
        throw EAbortSilently();
    // An item number below 1 cancels the whole document instead of one item.
    if (AItem < 1) {
        Internal_PedidoCancelaPedido(AModulo, ARelatorio, ALancamento, AMensagem, Usuario);
        LimpaDocumento();
        return;
    }
    const auto it = std::find_if(AImpProduto.begin(), AImpProduto.end(),
                                 [AItem](const TImpProduto &p) { return p.AbsoluteItem == AItem; });
    if (it == AImpProduto.end())
        RaiseUserError(QStringLiteral("item %1 não encontrado.").arg(AItem));
    if (it->Cancelado)
        RaiseUserError(QStringLiteral("item %1 já cancelado.").arg(AItem));
    // The hook runs first, so if it raises, the subtotal and the item's flag are left unchanged.
    Internal_PedidoCancelaItem(AModulo, ARelatorio, AItem, *it);
    // Subtracts the same amount Pedido_Produto added, keeping the subtotal in step for the check
    // in Pedido_Totaliza.
    FSubTotal -= (it->PrecoTotal + it->ValorDoIPI) * int(it->Natureza);
    it->Cancelado = true;
}

bool TCustomImpressoraDoCaixa::Pedido_GetItem(int AItem, TImpProduto &ImpProduto) const
{
    for (const TImpProduto &p : AImpProduto)
        if (p.AbsoluteItem == AItem) {
            ImpProduto = p;
            return true;
        }
    // When no item has that number the output is reset to a default item and false is returned.
    ImpProduto = TImpProduto();
    return false;
}

void TCustomImpressoraDoCaixa::GetLancamento(TAImpProduto &AItens, TAImpPagamento &APagamentos) const
{
    AItens = AImpProduto;
    APagamentos = AImpPagamento;
}

// ---- copies ------------------------------------------------------------------------------------

int TCustomImpressoraDoCaixa::NumeroDeVias(TModulo AModulo)
{
    // Out-of-range modules use slot 0, the "Inválido" entry.
    const int i = (int(AModulo) >= 0 && int(AModulo) < kModulos) ? int(AModulo) : 0;
    qint16 &cached = FNumeroDeCopias[std::size_t(i)];
    if (cached < 0) {
        const TModulo m = TModulo(i);
        // Read from the NÚMERODEVIAS section under the module's name, defaulting to 2 copies for
        // transfers and 1 for the rest.
        const qint64 v = ReadConfigInteger(0, kSecNumeroDeVias, NomeDoModulo(m), m == mdTransferencia ? 2 : 1);
        // A configured value below 0 or above 9 becomes 1; the result stays cached for the life of
        // the object.
        cached = qint16(v < 0 || v > 9 ? 1 : v);
    }
    return cached;
}

// ---- cash session ----------------------------------------------------------------------------------

bool TCustomImpressoraDoCaixa::CaixaAberto2() const
{
    if (FSessao <= 0)
        return false;
    // Open means this object knows a session and the current connection is listed for it in
    // vwSessoesConexoes.
    return !DbIsNull(QueryValues(QStringLiteral("SELECT 1 FROM vwSessoesConexoes WHERE (ConexaoID = :c) AND (SessaoID = :s)"),
                                 QVariantList{AppState.ConnectionID, FSessao}));
}

bool TCustomImpressoraDoCaixa::ProcuraSessaoAberta()
{
    TDataSet ds(DefaultConnection());
    ds.setSQL(QStringLiteral("SELECT SessaoID, Inclusao\n"
                             "FROM vwSessoes\n"
                             "WHERE\n"
                             "  (ComputadorID = :c) AND\n"
                             "  (Conclusao IS NULL)"));
    // The first open session (no conclusion) of this computer is taken; when there is none,
    // FSessao and the opening time are left as they were.
    ds.setParamValues({FComputador});
    ds.open();
    if (ds.isEmpty())
        return false;
    ds.first();
    FSessao = qint32(DbToInt64(ds.value(0)));
    FDataHoraDaAbertura = DbToDateTime(ds.value(1));
    return FSessao > 0;
}

bool TCustomImpressoraDoCaixa::Caixa_Aberto(bool PermiteAbrir)
{
    // A printer without a current account never has an open cash.
    if (FContaCorrente < 1)
        return false;
    // An already known session is only checked again, not looked up.
    if (FSessao >= 1)
        return CaixaAberto2();

    bool found = ProcuraSessaoAberta();
    if (!found && PermiteAbrir) {
        // The cash module opens the session (and may be cancelled by the user).
        Caixa_Abre();
        found = ProcuraSessaoAberta();
        if (!found)
            RaiseUserError(QStringLiteral("não é possível abrir o caixa."));
        const QDateTime now = CaixaAgora();
        // Warns when the session's opening lies more than 20 minutes after this computer's clock,
        // that is, when the local clock is behind.
        if (FDataHoraDaAbertura.isValid() && now.msecsTo(FDataHoraDaAbertura) > qint64(20) * 60 * 1000)
            Interaction::current().message(QStringLiteral("Atenção, este caixa foi aberto em ")
                                               + FormatDateTime(kDataHora, FDataHoraDaAbertura)
                                               + QStringLiteral(", mas o relógio deste computador indica ")
                                               + FormatDateTime(kDataHora, now) + QStringLiteral("."),
                                           Interaction::Icon::Warning);
    }
    if (!found)
        return false;

    try {
        // With UmSistemaPorPerfil (on by default), any other live connection already attached to
        // this session refuses the attach.
        if (ReadConfigBoolean(0, kSecConfiguracoes, QStringLiteral("UmSistemaPorPerfil"), true)) {
            TDataSet ds(DefaultConnection());
            ds.setSQL(QStringLiteral("SELECT ConexaoID\n"
                                     "FROM vwSessoesConexoes\n"
                                     "WHERE\n"
                                     "  (SessaoID = :s) AND\n"
                                     "  (ConexaoID <> :c)"));
            ds.setParamValues({FSessao, AppState.ConnectionID});
            ds.open();
            for (ds.first(); !ds.eof(); ds.next())
                if (ConnectionAlive(DbToInt64(ds.value(0))))
                    throw EBrenvo(QStringLiteral("Só é possível executar uma cópia do sistema para cada sessão do caixa."));
        }
        Caixa_Conecta();
    } catch (...) {
        // Not attached: a later call looks for the session again.
        FSessao = 0;
        throw;
    }
    return CaixaAberto2();
}

void TCustomImpressoraDoCaixa::Caixa_Abre() { throw EAbortSilently(); }

void TCustomImpressoraDoCaixa::Caixa_Conecta()
{
    if (FSessao <= 0)
        RaiseUserError(QStringLiteral("não é possível a conexão de sessão com um caixa não aberto."));
    TConnection *c = DefaultConnection();
    // The attach and its history row go in one nested transaction, rolled back together on any
    // error.
    BeginNestedTrans();
    try {
        const int rows = ExecSQL(c,
                                 QStringLiteral("UPDATE Conexões SET\n"
                                                "  Sessão = :s\n"
                                                "WHERE\n"
                                                "  (Código = :c) AND\n"
                                                "  (Sessão IS NULL)"),
                                 QVariantList{FSessao, AppState.ConnectionID});
        // The update matches only when the connection exists and has no session yet, so an already
        // attached connection ends here with an error.
        if (rows != 1)
            RaiseUserError(QStringLiteral("não é possível relacionar a conexão atual a esta sessão de caixa."));
        ExecSQL(c,
                QStringLiteral("INSERT INTO Sessões_Conexões (Sessão, Conexão, DataDeEdição, Status) VALUES (:s, :c, ") + SrvNow()
                    + QStringLiteral(", 0)"),
                QVariantList{FSessao, AppState.ConnectionID});
        CommitNestedTrans();
    } catch (...) {
        RollbackNestedTrans();
        throw;
    }
}

void TCustomImpressoraDoCaixa::Caixa_Fecha() { throw EModuloDeCaixaAusente(); }
void TCustomImpressoraDoCaixa::Caixa_Fecha(qint32, bool) { throw EModuloDeCaixaAusente(); }

void TCustomImpressoraDoCaixa::Caixa_Valida(bool AEncerrar)
{
    // Checks only apply to an attached session with daily cash closing configured.
    if (!CaixaAberto2() || !ConfigFechamentoDeCaixaDiario())
        return;
    const QDateTime now = CaixaAgora();
    const bool podeEncerrar = AEncerrar && TemDireito(QStringLiteral("meArqCxaFecharOCaixa"));
    // Without the right to close, a warning already given within the last 60 seconds is not
    // repeated.
    if (!podeEncerrar && FDataMensagem.isValid() && FDataMensagem <= now && FDataMensagem.secsTo(now) < 60)
        return;
    // The session's day ends at the configured starting hour of the next day: opened on 10/03 at
    // 18:00 with starting hour 06:00, the limit is 11/03 at 06:00.
    const QDateTime limite(FDataHoraDaAbertura.date().addDays(1), ConfigHoraInicial());
    if (now <= limite)
        return;
    FDataMensagem = now;
    const QString text = QStringLiteral("Atenção, o dia deste caixa já terminou.\n\nO caixa foi aberto em ")
                         + FormatDateTime(kDataHora, FDataHoraDaAbertura)
                         + QStringLiteral(".\nOs lançamentos terão a data de emissão em ")
                         + FormatDateTime(kDataHora, FimDoDia(FDataHoraDaAbertura.date())) + QStringLiteral(".\n\n");
    if (podeEncerrar) {
        // The user with the closing right may close now; saying no aborts the operation silently.
        if (!Interaction::current().question(text + QStringLiteral("Você deseja encerrá-lo agora?"), false))
            throw EAbortSilently();
        Caixa_Fecha();
        return;
    }
    // Users without that right can only continue or abort; continue is the default answer.
    if (!Interaction::current().question(text + QStringLiteral("Você deseja continuar?"), true))
        throw EAbortSilently();
}

void TCustomImpressoraDoCaixa::Valida_CaixaAberto()
{
    if (!CaixaAberto2())
        RaiseUserError(QStringLiteral("o caixa não está aberto."));
}

bool TCustomImpressoraDoCaixa::CaixaUnico()
{
    // A negative value means not worked out yet; the answer is computed once and kept.
    if (FCaixaUnico < 0) {
        TInfoComputador info;
        InfoComputador(FComputador, info);
        QString name = info.Computador_Nome.trimmed();
        // A station without a name in its record uses the application's computer name.
        if (name.isEmpty())
            name = AppState.ComputerName;
        const qint64 others = DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*) FROM Computadores "
                                                                   "WHERE (UPPER(Computador) = UPPER(:n)) AND (Código <> :c)"),
                                                    QVariantList{name, FComputador}));
        // Unique when no other computer record has the same name, compared without case.
        FCaixaUnico = others == 0 ? 1 : 0;
    }
    return FCaixaUnico == 1;
}

void TCustomImpressoraDoCaixa::ImpressoraDisponivel()
{
    // Only checked while a session is attached.
    if (FSessao > 0 && !ImpressoraLivre())
        throw EBrenvo(QStringLiteral("A impressora fiscal não está disponível.\n\nNão é possível realizar esta operação."));
}

// The sale price can be edited only on a non-fiscal printer and when the configuration allows it.
bool TCustomImpressoraDoCaixa::EditarPrecoDeVenda() const { return !ImpressoraFiscal() && ConfigEditarPrecoDeVenda(); }

// ---- delivery date -----------------------------------------------------------------------------------

QDateTime TCustomImpressoraDoCaixa::DataDeEntrega(bool AAviso)
{
    const QDateTime now = CaixaAgora();
    const QDateTime result = std::min(now, FimDoDia(now.date()));
    // Without a known, attached session under daily closing, the delivery date is only the capped
    // current time.
    if (!FDataHoraDaAbertura.isValid() || !CaixaAberto2() || !ConfigFechamentoDeCaixaDiario())
        return result;
    const QDateTime sessionDay = FimDoDia(FDataHoraDaAbertura.date());
    if (AAviso) {
        const QString aviso = AvisoDataDeEntrega();
        if (!aviso.isEmpty())
            Interaction::current().message(aviso, Interaction::Icon::Warning);
    }
    // Otherwise it is the earlier of that time and 23:59 of the session's opening day: opened
    // 10/03, now 11/03 09:00, it gives 10/03 23:59.
    return std::min(sessionDay, result);
}

QString TCustomImpressoraDoCaixa::AvisoDataDeEntrega()
{
    // No warning when there is no attached session, daily closing is off or emission happens at
    // the cash register.
    if (!FDataHoraDaAbertura.isValid() || !CaixaAberto2() || !ConfigFechamentoDeCaixaDiario() || ConfigEmissaoNoCaixa())
        return QString();
    // The business day of the session ends at the starting hour of the next day.
    const QDateTime fimDoExpediente(FDataHoraDaAbertura.date().addDays(1), ConfigHoraInicial());
    // The warning appears only once the business day has ended, and it names 23:59 of the opening
    // day as the delivery date.
    if (fimDoExpediente < CaixaAgora())
        return AvisoDataDeEntregaTexto(FimDoDia(FDataHoraDaAbertura.date()));
    return QString();
}
