#pragma once
// What both programs (brenvo and brenvod) do with their arguments before anything
// starts.
#include "core/util/cmdline.h"

#include <QString>
#include <QStringList>
#include <optional>

// Parses `args` (without the program name) into `cl` (core/util/cmdline.h) and answers
// what ends the program at once: "--help" prints the usage of `program` on stdout and
// "--version" prints "PROGRAM VERSION" on stdout (exit status 0); malformed arguments are
// logged one by one, followed by "Use --help para ver as opções." on stderr (exit
// status 1). Returns that exit status, or nothing when the program goes on with `cl`.
std::optional<int> ParseProgramArguments(const QString &program, const QStringList &args, CommandLine &cl);

// Overwrites, in the process's own argument memory, the passwords given with "/P:" and
// "/K:" (any case), so that other users no longer read them in the process list. Call
// after the arguments were parsed. Returns how many were cleared.
int ScrubPasswordArguments(int argc, char **argv);
