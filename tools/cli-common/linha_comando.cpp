#include "linha_comando.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <initializer_list>

QStringList argumentosDoProcesso(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

std::optional<int> respondeLinhaDeComando(QCommandLineParser &cl, int argc, char **argv)
{
    const bool valida = cl.parse(argumentosDoProcesso(argc, argv));
    // The names of addHelpOption and addVersionOption as they were given; a valid parse found them
    // only when the parser has them.
    auto dada = [&cl](std::initializer_list<const char *> nomes) {
        for (const char *n : nomes)
            if (cl.optionNames().contains(QLatin1String(n)))
                return true;
        return false;
    };
    const bool ajuda = valida && dada({"h", "?", "help", "help-all"});
    const bool versao = valida && dada({"v", "version"});
    if (valida && !ajuda && !versao)
        return std::nullopt;
    // Only text from here on: an application object without a window system, for the program's name
    // as it was called and Qt's own help and version texts.
    QCoreApplication texto(argc, argv);
    if (ajuda || versao) {
        cl.process(texto); // Qt's own help and version options: prints and exits
        cl.showHelp(0);    // the program's own help option
    }
    return erroDeUso(cl, cl.errorText());
}

QCommandLineOption opcaoAjuda()
{
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help."));
}

int erroDeUso(const QCommandLineParser &cl, const QString &mensagem)
{
    QString uso = cl.helpText();
    if (!QCoreApplication::instance()) // Qt names the program as called only through the application object
        uso.replace(QLatin1String("<executable_name>"), QCoreApplication::applicationName());
    QTextStream err(stderr);
    err << QCoreApplication::applicationName() << ": " << mensagem << Qt::endl << uso;
    return 2;
}

DesenhoSemTela::DesenhoSemTela()
{
    // Nothing is shown, so the environment's choice of window system (a kiosk's xcb or eglfs, a
    // desktop's wayland) does not apply; without its display Qt would end the program before main
    // could say anything.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A desktop's platform theme and input method plug-ins talk to its session bus; drawing needs
    // neither, and a machine without D-Bus would hear about it on standard error.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("QT_IM_MODULE");
    // Every GUI application looks in the session's runtime folder for a Flatpak sandbox, to decide
    // whether to reach the desktop portal over D-Bus. A program run outside a login session (sudo,
    // cron, ssh without a session, a service) has no such folder: Qt then warns and makes
    // /tmp/runtime-USER. A folder of the program's own answers the look-up and is gone when it ends.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        auto pasta = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/prodauto-sessao-XXXXXX"));
        if (pasta->isValid()) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(pasta->path()));
            m_pastaDaSessao = std::move(pasta);
        }
    }
}

DesenhoSemTela::~DesenhoSemTela()
{
    if (m_pastaDaSessao)
        qunsetenv("XDG_RUNTIME_DIR");
}
