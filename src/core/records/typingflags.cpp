/*
 * Holds three process-wide typing flags. Each is true until LoadTypingFlags reads the global
 * configuration values; the getters return the cached values, and SetEntradaComEnter changes only
 * the Enter flag in memory.
 */
#include "core/records/typingflags.h"

#include "core/records/config.h"

namespace {

bool g_caixaAlta = true;
bool g_semAcentuacao = true;
bool g_enter = true;

} // namespace

bool EntradaEmCaixaAlta() { return g_caixaAlta; }
bool EntradaSemAcentuacao() { return g_semAcentuacao; }
bool EntradaComEnter() { return g_enter; }

void SetEntradaComEnter(bool on) { g_enter = on; }

void LoadTypingFlags()
{
    g_caixaAlta = ReadConfigBoolean(0, kSecConfiguracoes, QStringLiteral("CaixaAlta"), true);
    g_semAcentuacao = ReadConfigBoolean(0, kSecConfiguracoes, QStringLiteral("SemAcentuacao"), true);
    g_enter = ReadConfigBoolean(0, kSecConfiguracoes, QStringLiteral("Enter"), true);
}
