#pragma once
// What the command-line programs settle before their application object exists.
//
// Their command line is answered first, so neither a bad option nor --help needs a display, a
// window system or a database: a bad command line gets the program's own message and its usage on
// standard error and exit status 2; --help (and --version, where the parser has it) is printed on
// standard output with exit status 0.
//
// A program that only draws (label images, report PDFs) still needs a QGuiApplication for its
// fonts, but never a screen nor the desktop's session: DesenhoSemTela keeps it off both.

#include <QCommandLineParser>
#include <QStringList>

#include <memory>
#include <optional>

class QTemporaryDir;

// The arguments as QCoreApplication lists them, read before one exists.
QStringList argumentosDoProcesso(int argc, char **argv);

// Parses the command line into `cl`. Returns the exit status when the program is done with it (help,
// version, a bad command line), nothing when the program goes on. Help and version are the options
// addHelpOption and addVersionOption make, or a help option of the program's own named "h" and "help"
// (a program that takes none of Qt's options has no use for --help-all).
std::optional<int> respondeLinhaDeComando(QCommandLineParser &cl, int argc, char **argv);

// -h, --help: the help option of a program that takes none of Qt's own options.
QCommandLineOption opcaoAjuda();

// The answer to a bad command line: "PROGRAM: MESSAGE" and the usage on standard error. Returns 2,
// the exit status of a bad command line. PROGRAM is the application name, so set it first.
int erroDeUso(const QCommandLineParser &cl, const QString &mensagem);

// Settles, before the QGuiApplication of a program that never shows a window, that it draws
// offscreen whatever the environment names for windows, and that Qt looks for no desktop session
// (its theme, input method or portal on the session bus). Keep it alive until the application
// object is gone: it may hold the folder Qt takes for the session's.
class DesenhoSemTela {
public:
    DesenhoSemTela();
    ~DesenhoSemTela();
    DesenhoSemTela(const DesenhoSemTela &) = delete;
    DesenhoSemTela &operator=(const DesenhoSemTela &) = delete;

private:
    std::unique_ptr<QTemporaryDir> m_pastaDaSessao; // only when the process came without one
};
