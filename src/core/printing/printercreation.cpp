/*
 * Builds the process's cash-register printer from the station's Computadores row.
 * CriaImpressoraDoCaixa releases any earlier printer, reads the station, picks a text-mode or
 * fiscal printer, checks who owns the cash account and attaches the printer to the station's cash
 * session. CriaDispositivoFiscal turns the station's model and address settings into a
 * line-protocol device for the fiscal printer. Two process-wide hooks, set before creation, change
 * its course: the no-cash-register query and whether the owner check's fatal stop halts. The
 * message builders give the texts that creation shows.
 */
#include "core/printing/printercreation.h"

#include "core/db/appstate.h"
#include "core/printing/cashregister.h"
#include "core/printing/fiscal/ecfprotocol.h"
#include "core/printing/fiscal/fiscalprinter.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <memory>

namespace {

// Query installed by SetInicioSemCaixa. When it is empty or answers false, the station's own kind,
// account and model are used.
std::function<bool()> g_semCaixa;
// Passed to FatalStop by the owner check; it stays true unless a test clears it.
bool g_halts = true;

// Text for the failure dialog: an EBrenvo gives its own message, and any other exception gives its
// what() text decoded with the local 8-bit codec.
QString ErrorText(const std::exception &e)
{
    if (const auto *b = dynamic_cast<const EBrenvo *>(&e))
        return b->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

void SetInicioSemCaixa(std::function<bool()> consulta) { g_semCaixa = std::move(consulta); }

void SetCriacaoStopHaltsForTest(bool halts) { g_halts = halts; }

QString CaixaExclusivoTexto(const QString &ownerName)
{
    return QStringLiteral("Este caixa é para uso exclusivo de \"") + ownerName
           + QStringLiteral("\" ou um administrador habilitado.");
}

QString FalhaNaCriacaoTexto(const QString &reason)
{
    return QStringLiteral("Desculpe, não foi possível criar a impressora do caixa pelo seguinte motivo:\n\n") + reason;
}

QString ModeloFiscalNaoInformadoTexto()
{
    return QStringLiteral("Informe o modelo do dispositivo fiscal desta estação (campo ECFModeloACBR do cadastro de "
                          "computadores; %1 = protocolo de linha do Brenvo).")
        .arg(kModeloProtocoloDeLinha);
}

std::unique_ptr<TFiscalDevice> CriaDispositivoFiscal(const TInfoComputador &computador)
{
    // Zero means the model field was never filled in, which gets its own message, apart from the
    // one for an unknown model.
    if (computador.ECFModeloACBR == 0)
        throw EBrenvo(ModeloFiscalNaoInformadoTexto());
    if (computador.ECFModeloACBR != kModeloProtocoloDeLinha)
        throw EBrenvo(QStringLiteral("O modelo de dispositivo fiscal %1 desta estação não é conhecido por este aplicativo "
                                     "(campo ECFModeloACBR; %2 = protocolo de linha do Brenvo).")
                          .arg(computador.ECFModeloACBR)
                          .arg(kModeloProtocoloDeLinha));
    // The FISCAL section setting wins over ECFPorta. Both are trimmed, and an empty or absent
    // setting falls back to the port column.
    QString endereco = ReadConfigText(computador.Codigo, kSecFiscal, kChaveEnderecoFiscal, QString()).trimmed();
    if (endereco.isEmpty())
        endereco = computador.ECFPorta.trimmed();
    const TEcfAddress address = TEcfAddress::parse(endereco);
    if (address.kind == TEcfAddress::Invalid)
        throw EBrenvo(QStringLiteral("O endereço do dispositivo fiscal desta estação, \"%1\", não é válido (campo ECFPorta ou "
                                     "a configuração FISCAL\\%2: \"tcp:HOST:PORTA\" ou uma linha serial \"/dev/ttyS0\").")
                          .arg(endereco, kChaveEnderecoFiscal));
    // The per-command time-out is clamped to 100..60000 ms, so a stored 50 becomes 100 and 120000
    // becomes 60000. The 3000 default applies when nothing is stored.
    const int timeout = int(std::clamp<qint64>(
        ReadConfigInteger(computador.Codigo, kSecFiscal, kChaveTempoLimiteFiscal, 3000), 100, 60000));
    // A speed of 0 or less in the row counts as unset, and 9600 is used instead.
    return std::make_unique<TLineFiscalDevice>(address, computador.ECFVelocidade > 0 ? computador.ECFVelocidade : 9600, timeout);
}

void CriaImpressoraDoCaixa()
{
    // Released first, so every path below, including the failure path, starts with no printer.
    ReleaseCashRegisterPrinter();
    if (AppState.ComputerID < 1)
        throw EBrenvo(QStringLiteral("Computador não informado para esta sessão de lançamentos."));

    SetSplashMessage(QStringLiteral("Criando o módulo de caixa..."));
    TInfoComputador computador;
    InfoComputador(AppState.ComputerID, computador);

    int tipo = 0;
    int conta = 0;
    int modelo = 0;
    // Skipping the station's data needs both an installed query and a true answer. In that case
    // tipo, conta and modelo stay 0, which builds a text printer on cash account 0.
    if (!(g_semCaixa && g_semCaixa())) {
        tipo = computador.Tipo;
        conta = computador.ContaCorrente;
        modelo = computador.ImpressoraFiscal;
        // A fiscal station is served only through the fiscal printer pack; otherwise it
        // works as a non-fiscal cash register.
        if (tipo == kEstacaoCaixaFiscal && modelo != kModeloImpressoraFiscalPack) {
            // Example: kind 3 with model 0 becomes kind 1 with model 0, so the branch below builds
            // TImpressoraDoCaixa_MT.
            tipo = 1;
            modelo = 0;
        }
    }

    try {
        TInfoContaCorrente contaCorrente;
        InfoContaCorrente(conta, contaCorrente);
        const QString dono = contaCorrente.Proprietario.trimmed();
        // The bit with value 2 of the user's Regras2 marks an administrator, who may use a
        // reserved account.
        const bool administrador = (AppState.User.Regras2 & 2) != 0;
        // The owner comparison ignores case, and an account with no owner is open to every user.
        if (!dono.isEmpty() && dono.compare(AppState.User.ID, Qt::CaseInsensitive) != 0 && !administrador) {
            TInfoPessoa pessoa;
            InfoPessoa(dono, pessoa);
            // This runs inside the try. When the stop halts, nothing below runs. In tests it
            // cancels with EAbortSilently while the application terminates, and the handler
            // rethrows that to the caller.
            FatalStop(CaixaExclusivoTexto(pessoa.PessoaNome), g_halts);
        }

        SetSplashMessage(QStringLiteral("Criando a impressora do caixa..."));
        // Only kind 3 reaches here (model 250, after the downgrade above), and it builds the
        // fiscal printer. An EBrenvo thrown by CriaDispositivoFiscal is reported by the generic
        // handler below.
        if (tipo == kEstacaoCaixaFiscal)
            DefineImpressoraDoCaixa(std::make_unique<TImpressoraDoCaixa_IF>(AppState.ComputerID, conta,
                                                                            CriaDispositivoFiscal(computador)));
        else
            DefineImpressoraDoCaixa(std::make_unique<TImpressoraDoCaixa_MT>(AppState.ComputerID, conta, 0));
        // true lets a cash session be opened when none is open. A cancel here lands in the
        // EAbortSilently handler.
        ImpressoraDoCaixa()->Caixa_Aberto(true);
    } catch (const EAbortSilently &) {
        // During termination the cancel goes on to the caller rather than leaving a fallback
        // printer.
        if (AppTerminating())
            throw;
        // Cancelled (no cash session could be opened): a text printer without cash account.
        ReleaseCashRegisterPrinter();
        // Cash account 0 gives a text printer tied to no account.
        DefineImpressoraDoCaixa(std::make_unique<TImpressoraDoCaixa_MT>(AppState.ComputerID, 0, 0));
    } catch (const std::exception &e) {
        if (AppTerminating())
            throw;
        // Whatever was half built is dropped, so after the message the process goes on with no
        // cash-register printer.
        ReleaseCashRegisterPrinter();
        Interaction::current().message(FalhaNaCriacaoTexto(ErrorText(e)), Interaction::Icon::Error);
    }
}
