#pragma once
// Diagnostic dumps of failing statements.
//
//   DiagnosticDumpAllowed()  for the user named ADMIN, before any user logged in, or in a
//                            process started with the "/D" switch (AppState.Debug).
//   DumpFailedStatement(message, sql)  when allowed: writes the message, a blank line and
//                            the statement text (never the bound values) to a new file
//                            "~bv_XXXXXX.txt" in ProgramTempDir(), readable only by its
//                            owner, and hands its path to the dump handler. Returns the
//                            path, or empty text when nothing was written. The same
//                            failure (message and statement) is written once per run.
//   WriteDiagnosticFile(text, open)  writes any text that way (the recursive-query
//                            limit lists the open statements through it).
//   SetDiagnosticDumpHandler(fn)  the core never opens a dump; the desktop program
//                            installs a handler that opens it (openRequested is set for
//                            failed statements). Without a handler the path is logged.
#include <QString>
#include <functional>

using DiagnosticDumpHandler = std::function<void(const QString &path, bool openRequested)>;

bool DiagnosticDumpAllowed();
QString DumpFailedStatement(const QString &message, const QString &sql);
QString WriteDiagnosticFile(const QString &text, bool openRequested);
void SetDiagnosticDumpHandler(DiagnosticDumpHandler handler);
