// prodauto-host: opens the database session, hands it to the plug-in as a host application does and
// opens the station. The automation options drive the window through its controls, like an operator.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>

#include "platform/processo.h"
#include "platform/log.h"
#include "servico.h"

#include "linha_comando.h"

#include <libpq-fe.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

using DBSyncFn = void (*)(quint32, PGconn *, quint32);

// Set once the station's window is up and the event loop serves a stop request (see aoSinal).
volatile sig_atomic_t paradaServida = 0;
using ExFn = void (*)(quint32, bool);
using LibExitFn = void (*)();

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

struct Opcoes {
    QString db;
    int language = 0;
    int company = 0;
    bool nonModal = false;
    QString startLine;
    QDate date;
    bool monitor = false;
    int quitAfter = -1;
    QString screenshot;
    bool autoOk = false;
    QString errorTable;
};

// Runs one statement with its values as parameters (never spliced into the text).
bool executa(PGconn *conn, const char *sql, const QList<QByteArray> &valores, QString *erro = nullptr)
{
    QList<const char *> ps;
    for (const QByteArray &v : valores)
        ps << v.constData();
    PGresult *r = PQexecParams(conn, sql, int(ps.size()), nullptr, ps.data(), nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(r);
    const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!ok && erro)
        *erro = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
    PQclear(r);
    return ok;
}

// The session parameters a host leaves for the plug-in in korva.korva_session, in their order. The
// password is never among them: the plug-in works on the connection it is handed.
bool gravaSessao(PGconn *conn, const Opcoes &o)
{
    QString erro;
    if (!executa(conn, "delete from korva.korva_session where name like '*BDE*%'", {}, &erro)) {
        err() << "prodauto-host: " << erro << Qt::endl;
        return false;
    }
    QList<QPair<QString, QString>> params = {
        {QStringLiteral("SERVER NAME"), QString::fromUtf8(PQhost(conn))},
        {QStringLiteral("DATABASE NAME"), QString::fromUtf8(PQdb(conn))},
        {QStringLiteral("USER NAME"), QString::fromUtf8(PQuser(conn))},
        {QStringLiteral("DEFAULT COMPANY"), QString::number(o.company > 0 ? o.company : 1)},
    };
    if (o.language > 0)
        params << qMakePair(QStringLiteral("LANGUAGE"), QString::number(o.language));
    int ordem = 0;
    for (const auto &p : params) {
        if (!executa(conn, "insert into korva.korva_session (name, c_value, n_value) values ($1, $2, $3)",
                     {("*BDE*" + p.first).toUtf8(), p.second.toUtf8(), QByteArray::number(++ordem)}, &erro)) {
            err() << "prodauto-host: " << erro << Qt::endl;
            return false;
        }
    }
    if (o.company > 0 &&
        !executa(conn, "select pkg_korva.set_empresa($1)", {QByteArray::number(o.company)}, &erro))
        err() << "prodauto-host: company not set: " << erro << Qt::endl;
    return true;
}

// Drives the station window once it shows: date, monitoring, line, start; then the timed quit and
// the picture of the window when it closes.
class Operador : public QObject {
public:
    explicit Operador(const Opcoes &o) : m_o(o) { qApp->installEventFilter(this); }

    QPointer<QWidget> janela;
    bool abriu = false;
    bool falhou = false;

protected:
    bool eventFilter(QObject *obj, QEvent *e) override
    {
        auto *w = qobject_cast<QWidget *>(obj);
        if (w && w->isWindow() && e->type() == QEvent::Show && m_o.autoOk &&
            w->objectName() != QLatin1String("F_ProducaoAutomatizada") && qobject_cast<QDialog *>(w))
            respondeOk(w);
        if (!w || !w->isWindow() || w->objectName() != QLatin1String("F_ProducaoAutomatizada"))
            return false;
        if (e->type() == QEvent::Show && !janela) {
            janela = w;
            abriu = true;
            connect(w, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
            QTimer::singleShot(0, this, [this] {
                paradaServida = 1; // the event loop runs: a stop request is served as the operator's
                m_encerrando ? encerra() : opera();
            });
        } else if (e->type() == QEvent::Close && !m_o.screenshot.isEmpty() && !m_fotografada) {
            m_fotografada = true;
            if (!w->grab().save(m_o.screenshot, "PNG")) {
                err() << "prodauto-host: could not write " << m_o.screenshot << Qt::endl;
                falhou = true;
            }
        }
        return false;
    }

private:
    // Unattended stations: a message is written to the output and answered OK after a moment, as
    // an operator who reads it would.
    void respondeOk(QWidget *caixa)
    {
        QPointer<QWidget> alvo(caixa);
        QTimer::singleShot(300, this, [alvo] {
            if (!alvo || !alvo->isVisible())
                return;
            QStringList textos;
            for (QLabel *l : alvo->findChildren<QLabel *>())
                if (l->isVisible() && !l->text().trimmed().isEmpty())
                    textos << l->text().trimmed();
            for (QPlainTextEdit *t : alvo->findChildren<QPlainTextEdit *>())
                if (t->isVisible() && !t->toPlainText().trimmed().isEmpty())
                    textos << t->toPlainText().trimmed();
            out() << "message: [" << alvo->windowTitle() << "] " << textos.join(QStringLiteral(" | ")) << Qt::endl;
            if (auto *d = qobject_cast<QDialog *>(alvo.data()))
                d->accept();
            else
                alvo->close();
        });
    }

    template <class T>
    T *controle(const char *nome)
    {
        T *c = janela ? janela->findChild<T *>(QLatin1String(nome)) : nullptr;
        if (!c)
            err() << "prodauto-host: the window has no control " << nome << Qt::endl;
        return c;
    }

    void opera()
    {
        if (!janela)
            return;
        if (m_o.date.isValid())
            if (auto *d = controle<QDateEdit>("cxDateEdit1"))
                d->setDate(m_o.date);
        if (m_o.monitor)
            if (auto *c = controle<QCheckBox>("cbMonitorar"); c && !c->isChecked())
                c->click();
        if (!m_o.errorTable.isEmpty()) {
            escreveTabelaErros();
            return;
        }
        if (!m_o.startLine.isEmpty()) {
            auto *linhas = controle<QComboBox>("DBLookupComboBox1");
            // A line id, or "TODAS" for the pseudo-line of every line (its 'Aplipack' line, if any).
            bool numero = false;
            const double id = m_o.startLine.toDouble(&numero);
            int i = -1;
            if (linhas && m_o.startLine.compare(QLatin1String("TODAS"), Qt::CaseInsensitive) == 0)
                i = linhas->findText(QStringLiteral("TODAS"));
            else if (linhas && numero)
                i = linhas->findData(id);
            if (i < 0) {
                err() << "prodauto-host: line " << m_o.startLine << " is not offered to this user" << Qt::endl;
                falhou = true;
            } else {
                linhas->setCurrentIndex(i);
                emit linhas->activated(i);
                auto *inicio = controle<QPushButton>("btnInicio");
                if (inicio && inicio->isEnabled() && !janela->property("executando").toBool()) {
                    inicio->click();
                } else {
                    err() << "prodauto-host: start is not available (no station name?)" << Qt::endl;
                    falhou = true;
                }
            }
        }
    }

    // The error-table button, with the window told to write the report to the file instead of
    // previewing it; then the window closes.
    void escreveTabelaErros()
    {
        const QString arquivo = QFileInfo(m_o.errorTable).absoluteFilePath();
        QFile::remove(arquivo);
        janela->setProperty("destinoTabelaErros", arquivo);
        if (auto *botao = controle<QToolButton>("btnTabelaErros"))
            botao->click();
        const QString erro = janela->property("erroTabelaErros").toString();
        if (!erro.isEmpty() || !QFileInfo::exists(arquivo)) {
            err() << "prodauto-host: the error table was not written to " << arquivo << ": " << erro << Qt::endl;
            falhou = true;
        }
        janela->close();
    }

public:
    // Counted from the launch, so a message shown instead of the window (the clock check) is
    // answered too.
    void programaEncerramento()
    {
        if (m_o.quitAfter >= 0)
            QTimer::singleShot(m_o.quitAfter * 1000, this, [this] { encerra(); });
    }

    // Stops the station as the operator would and closes the window; a window that has not shown
    // yet closes as soon as it does.
    void encerra()
    {
        m_encerrando = true;
        if (!janela) {
            if (QWidget *caixa = QApplication::activeModalWidget())
                caixa->close(); // OK, as the operator would
            return;
        }
        if (QWidget *caixa = QApplication::activeModalWidget(); caixa && caixa != janela)
            caixa->close();
        if (janela->property("executando").toBool())
            if (auto *inicio = controle<QPushButton>("btnInicio"); inicio && inicio->isEnabled())
                inicio->click();
        janela->close();
    }

    Opcoes m_o;
    bool m_fotografada = false;
    bool m_encerrando = false;
};

// SIGTERM (the service manager stopping a kiosk) and SIGINT stop the station like the operator
// instead of killing it in the middle of a box. The handler only writes to a socket; the event
// loop does the rest. Until the window is up and that loop serves the request, no box can be under
// way and the set-up may be waiting on a server that hangs: the process ends at once instead.
int sinalFd[2] = {-1, -1};

void aoSinal(int)
{
    if (!paradaServida)
        ::_exit(0);
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(sinalFd[0], &c, 1);
}

void encerraPorSinal(Operador &operador)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sinalFd) != 0)
        return;
    auto *notificador = new QSocketNotifier(sinalFd[1], QSocketNotifier::Read, qApp);
    QObject::connect(notificador, &QSocketNotifier::activated, &operador, [&operador] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(sinalFd[1], &c, 1);
        pa::log::info(QStringLiteral("prodauto-host: stop requested, closing the station"));
        operador.encerra();
    });
    struct sigaction sa {};
    sa.sa_handler = aoSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// Qt's own options, which QApplication takes out of the command line: the launcher's parser knows
// them only to let them through to it, so that answering the command line needs no display.
void deixaOpcoesDoQt(QCommandLineParser &cli)
{
    cli.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions); // "-platform offscreen"
    const struct {
        const char *nome;
        bool valor;
    } doQt[] = {{"platform", true},   {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
                {"qwindowgeometry", true}, {"geometry", true},      {"qwindowtitle", true},  {"title", true},
                {"qwindowicon", true}, {"icon", true},              {"session", true},       {"style", true},
                {"stylesheet", true}, {"display", true},            {"name", true},          {"visual", true},
                {"qmljsdebugger", true}, {"reverse", false},        {"testability", false},  {"widgetcount", false},
                {"nograb", false},    {"dograb", false},            {"sync", false}};
    for (const auto &q : doQt) {
        QCommandLineOption o(QString::fromLatin1(q.nome), QString(), q.valor ? QStringLiteral("value") : QString());
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        cli.addOption(o);
    }
}

// The plug-in beside the launcher (a build tree), else where the package installs it.
QString caminhoDoPlugin()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString aoLado = bin.filePath(QStringLiteral("libprodauto.so"));
    const QString instalado =
        QDir::cleanPath(bin.filePath(QStringLiteral(PRODAUTO_PLUGIN_DIR "/libprodauto.so")));
    return QFileInfo::exists(aoLado) || !QFileInfo::exists(instalado) ? aoLado : instalado;
}

} // namespace

int main(int argc, char **argv)
{
    pa::preparaProcesso();
    QCoreApplication::setApplicationName(QStringLiteral("prodauto-host"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PRODAUTO_VERSION));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Opens the automated production station of libprodauto.so."));
    cli.addHelpOption();
    cli.addVersionOption();
    cli.addOptions({
        {QStringLiteral("db"), QStringLiteral("libpq connection string (default: the PG* environment)."),
         QStringLiteral("CONNINFO")},
        {QStringLiteral("language"), QStringLiteral("Interface language: 1 Portuguese, 2 Spanish, 3 English."),
         QStringLiteral("N")},
        {QStringLiteral("company"), QStringLiteral("Company of the session."), QStringLiteral("N")},
        {QStringLiteral("nonmodal"), QStringLiteral("Open the station without waiting (no clock check).")},
        {QStringLiteral("start"),
         QStringLiteral("Select this line (an id, or TODAS) and press start once the window shows."),
         QStringLiteral("LINE_ID|TODAS")},
        {QStringLiteral("date"), QStringLiteral("Production date."), QStringLiteral("YYYY-MM-DD")},
        {QStringLiteral("monitor"), QStringLiteral("Tick \"Monitorar\".")},
        {QStringLiteral("quit-after"), QStringLiteral("Stop like the operator, close the window and exit."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("screenshot"), QStringLiteral("Save the window as a PNG when it closes."),
         QStringLiteral("FILE")},
        {QStringLiteral("auto-ok"), QStringLiteral("Print every message box and answer it OK (unattended stations).")},
        {QStringLiteral("error-table"),
         QStringLiteral("Press the error-table button, write the report to this PDF instead of previewing it, close."),
         QStringLiteral("FILE.pdf")},
        {QStringLiteral("log-level"),
         QStringLiteral("Lowest level of the station's log on standard error: debug, info, warning, error "
                        "(default: PRODAUTO_LOG_LEVEL, else info)."),
         QStringLiteral("LEVEL")},
    });
    // --help, --version and a bad command line are answered before the windowing system is opened.
    deixaOpcoesDoQt(cli);
    if (const std::optional<int> fim = respondeLinhaDeComando(cli, argc, argv))
        return *fim;

    Opcoes o;
    o.db = cli.value(QStringLiteral("db"));
    o.language = cli.value(QStringLiteral("language")).toInt();
    o.company = cli.value(QStringLiteral("company")).toInt();
    o.nonModal = cli.isSet(QStringLiteral("nonmodal"));
    o.startLine = cli.value(QStringLiteral("start"));
    o.monitor = cli.isSet(QStringLiteral("monitor"));
    if (cli.isSet(QStringLiteral("date"))) {
        o.date = QDate::fromString(cli.value(QStringLiteral("date")), Qt::ISODate);
        if (!o.date.isValid())
            return erroDeUso(cli, QStringLiteral("--date wants YYYY-MM-DD"));
    }
    if (cli.isSet(QStringLiteral("quit-after"))) {
        bool ok = false;
        o.quitAfter = cli.value(QStringLiteral("quit-after")).toInt(&ok);
        if (!ok || o.quitAfter < 0)
            return erroDeUso(cli, QStringLiteral("--quit-after wants a number of seconds"));
    }
    o.screenshot = cli.value(QStringLiteral("screenshot"));
    o.autoOk = cli.isSet(QStringLiteral("auto-ok"));
    o.errorTable = cli.value(QStringLiteral("error-table"));
    if (cli.isSet(QStringLiteral("log-level"))) {
        const auto nivel = pa::log::parseLevel(cli.value(QStringLiteral("log-level")));
        if (!nivel)
            return erroDeUso(cli, QStringLiteral("--log-level wants debug, info, warning or error"));
        // The plug-in reads its threshold from the environment when it first logs.
        qputenv("PRODAUTO_LOG_LEVEL", pa::log::levelName(*nivel).toLatin1());
        pa::log::setThreshold(*nivel);
    }

    QApplication app(argc, argv);
    // The window decides when it is gone (it may wait for its reading thread after closing).
    app.setQuitOnLastWindowClosed(false);
    servico::acompanha();

    PGconn *conn = PQconnectdb(o.db.toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        err() << "prodauto-host: " << QString::fromUtf8(PQerrorMessage(conn)).trimmed() << Qt::endl;
        PQfinish(conn);
        return 1;
    }
    if (!gravaSessao(conn, o)) {
        PQfinish(conn);
        return 1;
    }

    const QString caminho = caminhoDoPlugin();
    pa::log::debug(QStringLiteral("prodauto-host: plug-in ") + caminho);
    void *lib = dlopen(QFile::encodeName(caminho).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        err() << "prodauto-host: " << dlerror() << Qt::endl;
        PQfinish(conn);
        return 1;
    }
    auto dbSync = reinterpret_cast<DBSyncFn>(dlsym(lib, "DBSync"));
    auto exF = reinterpret_cast<ExFn>(dlsym(lib, "Ex_F_ProducaoAutomatizada"));
    auto libExit = reinterpret_cast<LibExitFn>(dlsym(lib, "LibExit"));
    if (!dbSync || !exF || !libExit) {
        err() << "prodauto-host: " << caminho << " lacks an entry point" << Qt::endl;
        PQfinish(conn);
        return 1;
    }

    int rc = 0;
    Operador operador(o);
    operador.programaEncerramento();
    encerraPorSinal(operador);
    try {
        dbSync(0, conn, 0);
        exF(0, !o.nonModal);
        if (o.nonModal && operador.janela)
            app.exec();
        // A window still waiting for its reading thread is released by its own end handler.
        while (operador.janela && o.nonModal)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } catch (const std::exception &e) {
        err() << "prodauto-host: " << QString::fromUtf8(e.what()) << Qt::endl;
        rc = 1;
    }
    if (operador.falhou || !operador.abriu)
        rc = 1; // the station did not open
    if (!operador.abriu)
        err() << "prodauto-host: the station window was not opened" << Qt::endl;
    libExit();
    PQfinish(conn);
    return rc;
}
