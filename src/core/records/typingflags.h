#pragma once
// The typing flags of the entry fields: upper case (CaixaAlta), no accents
// (SemAcentuacao) and Enter as Tab (Enter), read from CONFIGURAÇÕES (global value,
// default 1 each) once per start by LoadTypingFlags; each is true until then.

bool EntradaEmCaixaAlta();
bool EntradaSemAcentuacao();
bool EntradaComEnter();

// Sets a flag for the running process (the configuration dialog and the report e-mail
// dialog switch the typing rules off while they are open and put them back after).
void SetEntradaEmCaixaAlta(bool on);
void SetEntradaSemAcentuacao(bool on);
void SetEntradaComEnter(bool on);

// Reads the three flags from the configuration store (the data module's start-up runs
// it once the structure of the database is checked). Needs the default connection.
void LoadTypingFlags();
