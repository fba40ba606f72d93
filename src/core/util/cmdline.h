#pragma once
// The command line both programs share: the login switches of the suite ("/U:", "/P:",
// "/K:", "/C:", "/D...") and the options of the command-line contract.
#include <QString>
#include <QStringList>
#include <optional>

struct CommandLine {
    // Login switches; each optional so that "given empty" differs from "not given".
    std::optional<QString> user;          // /U:
    std::optional<QString> scrambledPassword; // /P: (already scrambled)
    std::optional<QString> clearPassword; // /K: (in clear)
    std::optional<QString> profile;       // /C:
    bool debug = false;                   // any argument beginning with /D

    QString configPath;                   // --config; empty = beside the executable
    bool help = false;
    bool version = false;
    bool initDb = false;
    bool demo = false;
    int cycles = 0;                       // --cycles N; 0 = run until stopped
    std::optional<QString> printTest;     // --print-test "PRINTER PARAMS"
    qint64 reprintOrder = 0;              // --reprint ORDER (0 = none)
    bool withoutCashRegister = false;     // --sem-caixa: start without the station's cash register
    bool status = false;                  // --status: the state of this configuration's service
    bool mail = false;                    // --mail: the mail worker instead of the intake

    QStringList errors;                   // unknown options or malformed values

    // Parses the arguments (without the program name).
    static CommandLine parse(const QStringList &args);
    // The value of a login switch: the rest of the argument, without surrounding quotes.
    static QString switchValue(const QString &arg);
};

// The usage text of brenvod (and of brenvo, which takes the same options).
QString CommandLineUsage(const QString &program);
