/*
 * Turns the argument list into a CommandLine and builds the usage text. parse reads the arguments
 * once, in order. Login switches match on their first three characters, flags on the whole
 * argument, and options with values on the part before "=". An option's value comes from that "="
 * or from the next argument, which is then consumed. Problems are added to errors rather than
 * thrown, so one pass reports all of them.
 */
#include "core/util/cmdline.h"

#include "core/util/installpaths.h"

QString CommandLine::switchValue(const QString &arg)
{
    // Drops the three-character prefix: "/U:\"ana\"" gives ana, while "/U:\"" keeps its lone quote
    // because the size check needs two characters.
    QString v = arg.mid(3);
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
        v = v.mid(1, v.size() - 2);
    return v;
}

CommandLine CommandLine::parse(const QStringList &args)
{
    CommandLine cl;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Uppercased so "/u:" and "/U:" match alike; an argument shorter than three characters
        // gives a shorter head that matches no switch.
        const QString head = a.left(3).toUpper();
        // Takes the text after the first "=" when one stands past position 0. Otherwise it takes
        // the next argument and advances i so the loop skips it. With neither, it records an error
        // and returns nullopt.
        auto next = [&](const QString &opt) -> std::optional<QString> {
            const int eq = a.indexOf(QLatin1Char('='));
            if (eq > 0)
                return a.mid(eq + 1);
            if (i + 1 < args.size())
                return args.at(++i);
            cl.errors << QStringLiteral("a opção %1 requer um valor").arg(opt);
            return std::nullopt;
        };
        // Options compare on this part, so "--config=x" and "--config x" reach the same branch.
        // Flags compare on the whole argument, so "--demo=1" falls through to the unknown-option
        // error.
        const QString name = a.section(QLatin1Char('='), 0, 0);
        if (head == QLatin1String("/U:"))
            cl.user = switchValue(a);
        else if (head == QLatin1String("/P:"))
            cl.scrambledPassword = switchValue(a);
        else if (head == QLatin1String("/K:"))
            cl.clearPassword = switchValue(a);
        else if (head == QLatin1String("/C:"))
            cl.profile = switchValue(a);
        else if (a.left(2).toUpper() == QLatin1String("/D"))
            cl.debug = true;
        else if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            cl.help = true;
        else if (a == QLatin1String("--version"))
            cl.version = true;
        else if (a == QLatin1String("--init-db"))
            cl.initDb = true;
        else if (a == QLatin1String("--demo"))
            cl.demo = true;
        else if (a == QLatin1String("--sem-caixa"))
            cl.withoutCashRegister = true;
        else if (a == QLatin1String("--status"))
            cl.status = true;
        else if (a == QLatin1String("--mail"))
            cl.mail = true;
        else if (name == QLatin1String("--config")) {
            if (auto v = next(name))
                cl.configPath = *v;
        } else if (name == QLatin1String("--cycles")) {
            if (auto v = next(name)) {
                bool ok = false;
                const int n = v->toInt(&ok);
                // "--cycles -1" or "--cycles x" leaves cycles at 0 and adds an error, and parsing
                // goes on.
                if (!ok || n < 0)
                    cl.errors << QStringLiteral("número de ciclos inválido: \"%1\"").arg(*v);
                else
                    cl.cycles = n;
            }
        } else if (name == QLatin1String("--reprint")) {
            if (auto v = next(name)) {
                bool ok = false;
                const qint64 n = v->toLongLong(&ok);
                // Zero is refused as well, since a reprintOrder of 0 means no reprint.
                if (!ok || n <= 0)
                    cl.errors << QStringLiteral("número de pedido inválido: \"%1\"").arg(*v);
                else
                    cl.reprintOrder = n;
            }
        } else if (name == QLatin1String("--print-test")) {
            if (auto v = next(name))
                cl.printTest = *v;
        } else if (a.startsWith(QLatin1String("--"))) {
            cl.errors << QStringLiteral("opção desconhecida: %1").arg(a);
        }
        // Other arguments are ignored, as the suite's programs always did.
    }
    return cl;
}

QString CommandLineUsage(const QString &program)
{
    // %1 and %2 are filled by one multi-argument arg call, so a "%" inside the program name or
    // path is not taken for a placeholder.
    return QStringLiteral(
        "Uso: %1 [opções] [/U:usuário] [/P:senha-cifrada] [/K:senha] [/C:perfil] [/D]\n"
        "\n"
        "Opções:\n"
        "  --config ARQUIVO        o System.ini a usar (padrão: ao lado do executável;\n"
        "                          o programa instalado usa %2)\n"
        "  --init-db [--demo]      cria ou completa o banco configurado e sai;\n"
        "                          --demo acrescenta um pequeno restaurante de exemplo\n"
        "  --cycles N              executa N ciclos de leitura de pedidos e sai\n"
        "                          (0, o padrão: até receber SIGTERM ou SIGINT)\n"
        "  --sem-caixa             inicia sem o caixa desta estação (como Shift ou Ctrl\n"
        "                          esquerdo seguros ao iniciar o programa de mesa)\n"
        "  --reprint PEDIDO        imprime de novo os tíquetes de produção do pedido,\n"
        "                          marcados como reimpressão, e sai\n"
        "  --mail                  envia os e-mails da fila pela conta configurada\n"
        "                          (com --cycles N: N passagens e sai)\n"
        "  --status                mostra se o serviço desta configuração está rodando,\n"
        "                          seu último ciclo, os pedidos de hoje e o que aguarda\n"
        "                          impressão; sai com 0 quando está tudo em ordem, 1 quando\n"
        "                          algo pede atenção, 2 quando o serviço não está rodando\n"
        "  --print-test \"IMPRESSORA PARÂMETROS\"\n"
        "                          imprime a página de teste nessa impressora e sai\n"
        "  --version               mostra a versão e sai\n"
        "  --help                  mostra esta ajuda e sai\n"
        "\n"
        "Chaves de login:\n"
        "  /U:usuário   nome do usuário\n"
        "  /P:senha     senha já cifrada\n"
        "  /K:senha     senha em claro\n"
        "               (as duas são apagadas da linha de comando assim que lidas, mas\n"
        "               até lá outros usuários as veem; o modo seguro é BRENVO_PASSWORD)\n"
        "  /C:perfil    perfil do computador (\".\" = o perfil deste computador)\n"
        "  /D...        modo de diagnóstico\n"
        "\n"
        "Variáveis de ambiente (brenvod): BRENVO_USER, BRENVO_PASSWORD;\n"
        "BRENVO_ADMIN_PASSWORD com --init-db quando o banco ainda não tem usuários;\n"
        "BRENVO_DEMO_PASSWORD (senha do usuário OPERADOR) e BRENVO_PRINTS_DIR (pasta das\n"
        "impressões) com --init-db --demo.\n")
        .arg(program, InstalledSystemIni());
}
