#pragma once
// Creation of the process's cash-register printer at start-up (CriaImpressoraDoCaixa),
// called once while the service window is created, after the login:
//   1. the process's printer is released; a process without ComputadorID raises
//      "Computador não informado para esta sessão de lançamentos." (not handled here);
//   2. splash "Criando o módulo de caixa..."; the station's kind, cash account and fiscal
//      model come from its Computadores row, or are all 0 when the start is asked to go
//      without cash register (Shift or the left Ctrl key held on the desktop, brenvod's
//      switch; SetInicioSemCaixa). A fiscal station (kind 3) whose model is not the fiscal
//      printer driver (250) works as a non-fiscal cash register (kind 1);
//   3. a cash account reserved to another user (ContasCorrentes.Proprietário) stops the
//      program unless the user is that owner or a member of the administrators' rule 1;
//   4. splash "Criando a impressora do caixa..."; the text-mode printer
//      TImpressoraDoCaixa_MT with the cash account, or for a fiscal station (kind 3,
//      model 250) the fiscal printer TImpressoraDoCaixa_IF (printing/fiscal/
//      fiscalprinter.h) on the device its Computadores row names (CriaDispositivoFiscal);
//      then the attach to the station's open cash session (Caixa_Aberto with opening
//      allowed).
// Errors of steps 3 and 4: during a fatal stop or termination they go on to the caller;
// a cancel (EAbortSilently, e.g. no session could be opened) leaves a text-mode printer
// without cash account; any other error is shown ("Desculpe, não foi possível criar a
// impressora do caixa pelo seguinte motivo:" ...) and the process goes on without a
// cash-register printer.
#include <QString>
#include <functional>
#include <memory>

class TFiscalDevice;
struct TInfoComputador;

inline constexpr int kEstacaoCaixaFiscal = 3;
inline constexpr int kModeloImpressoraFiscalPack = 250;

// The device model of the line protocol (Computadores.ECFModeloACBR), and the station's
// settings of section FISCAL: the device's address (overrides ECFPorta, which holds at
// most 10 characters) and the time-out of one command in milliseconds (default 3000).
inline constexpr int kModeloProtocoloDeLinha = 1;
inline const QString kChaveEnderecoFiscal = QStringLiteral("ECFEndereco");
inline const QString kChaveTempoLimiteFiscal = QStringLiteral("ECFTempoLimite");

void CriaImpressoraDoCaixa();

// The fiscal device of a fiscal station: the driver of the line protocol at the station's
// address. Raises EBrenvo when the model is not set (ModeloFiscalNaoInformadoTexto) or not
// known, or the address is not valid.
std::unique_ptr<TFiscalDevice> CriaDispositivoFiscal(const TInfoComputador &computador);
QString ModeloFiscalNaoInformadoTexto();

// Whether the start goes without cash register (kind 0, cash account 0). The desktop
// installs a test of the Shift and left Ctrl keys, brenvod the value of its switch; an
// empty function means never.
void SetInicioSemCaixa(std::function<bool()> consulta);

// The fatal message of a cash account reserved to another user (without the closing
// sentence that the fatal stop adds).
QString CaixaExclusivoTexto(const QString &ownerName);
// The message of a creation that failed.
QString FalhaNaCriacaoTexto(const QString &reason);

// Whether the owner check's fatal stop ends the process (the default) or, in tests, only
// shows its message and cancels (EAbortSilently, with the application terminating).
void SetCriacaoStopHaltsForTest(bool halts);
