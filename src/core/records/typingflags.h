#pragma once
// The typing flags of the entry fields: upper case (CaixaAlta), no accents
// (SemAcentuacao) and Enter as Tab (Enter), read from CONFIGURAÇÕES (global value,
// default 1 each) once per start by LoadTypingFlags; each is true until then.

bool EntradaEmCaixaAlta();
bool EntradaSemAcentuacao();
bool EntradaComEnter();

// Sets the Enter flag for the running process (the configuration dialog). The running
// process's upper-case and no-accents rules are changed through SetTypingFlags
// (gui/forms/formbehaviour.h).
void SetEntradaComEnter(bool on);

// Reads the three flags from the configuration store (the data module's start-up runs
// it once the structure of the database is checked). Needs the default connection.
void LoadTypingFlags();
