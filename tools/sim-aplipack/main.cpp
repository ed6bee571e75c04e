// Plays an 'Aplipack' conveyor controller: listens on a port, waits for the station to connect and
// sends it the box texts (arguments, or one per line of a file, "-" for standard input) one at a
// time with a pause between them. The station answers nothing on this link.
//
//   prodauto-sim-aplipack [--port P] [--file F|-] [--interval MS] [--wait MS] [--linger MS] [--] [TEXT...]
//
// An Aplipack text: 2 unused characters, the 7-character pre-label key, 1 unused, the product code in
// 6 digits, the piece field in 3, 1 unused, the weight in kg as 5 characters with '.', e.g.
// "01AP00001 001001 12 012.50". "NO LEIDO" anywhere tells the station the pre-label was not read.
//
// Prints "listening on PORT" once listening, "conectado" (and "station connected from ADDR") every
// time a station connects, and "-> TEXT" for every text as it goes out. Texts go to the station that
// connected last, --interval ms apart (default 1000); while no station is connected they wait, so
// none is lost and none is sent twice. --port 0 takes a free port (default 9102).
//
// Commands on standard input, one per line (with --file - the texts come from there too, and a
// command line starts with '!', e.g. "!reinicia 3000"):
//   envia TEXT   one more box text, sent as soon as the link is free
//   reinicia MS  the controller restarts: every connection is closed normally and nothing listens
//                ("ok reinicia"); after MS ms it listens on the same port again ("escutando PORT")
//   some MS      the controller's machine vanishes: it stops reading and writing and nothing listens,
//                but its connections are not closed ("ok some"); after MS ms they are reset and it
//                listens on the same port again ("escutando PORT")
//   sair         ends at once
// A command that cannot be taken now is refused with a line "erro COMMAND: REASON".
//
// Once standard input has ended (at once from /dev/null or a closed pipe) and every text was sent,
// it waits --interval and --linger ms (default 1000), closes the connection and exits 0. Until the
// first station connects it waits --wait ms (default 60000), then exits 2; a station that leaves with
// texts still to send after standard input ended has --wait ms to come back, else it exits 1.

#include "entrada.h"
#include "textos.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void uso(std::FILE *saida)
{
    std::fprintf(saida, "usage: prodauto-sim-aplipack [--port P] [--file F|-] [--interval MS] [--wait MS] "
                        "[--linger MS] [--] [TEXT...]\n"
                        "commands on stdin (lines starting with '!' when --file -): envia TEXT | reinicia MS "
                        "(restart) |\n  some MS (vanish: no FIN, then a reset after MS ms) | sair\n"
                        "prints: listening on PORT | conectado | -> TEXT | ok reinicia | ok some | escutando PORT |\n"
                        "  erro COMMAND: REASON\n"
                        "ends once stdin has ended and every text was sent (after --interval and --linger)\n");
}

// Hands over every accepted connection's descriptor, so the controller decides alone when its
// connections are read, written, closed or reset: a vanished machine must do none of it.
class Servidor : public QTcpServer {
public:
    std::function<void(qintptr)> aceita;

protected:
    void incomingConnection(qintptr fd) override { aceita(fd); }
};

// One station's connection, on a descriptor of its own.
class Conexao {
public:
    explicit Conexao(int fd) : m_fd(fd), m_leitura(fd, QSocketNotifier::Read)
    {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    }
    ~Conexao() { fecha(); }
    Conexao(const Conexao &) = delete;
    Conexao &operator=(const Conexao &) = delete;

    QSocketNotifier &leitura() { return m_leitura; }
    bool aberta() const { return m_fd >= 0; }

    QString endereco() const
    {
        sockaddr_storage a{};
        socklen_t n = sizeof a;
        char texto[INET6_ADDRSTRLEN] = {};
        if (::getpeername(m_fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
            ::inet_ntop(a.ss_family,
                        a.ss_family == AF_INET6 ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 &>(a).sin6_addr)
                                                : static_cast<const void *>(&reinterpret_cast<sockaddr_in &>(a).sin_addr),
                        texto, sizeof texto);
        return QString::fromLatin1(texto);
    }
    // Reads what the station sent (it sends nothing on this link) and drops it; false when the
    // station closed the connection or it broke.
    bool drena()
    {
        char buf[512];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
    }
    // The whole text now, or false: a text is tens of bytes against a send buffer of kilobytes that the
    // station keeps draining, so one that does not fit means the station is gone.
    bool escreve(const QByteArray &b)
    {
        const ssize_t n = ::send(m_fd, b.constData(), size_t(b.size()), MSG_NOSIGNAL);
        return n == b.size();
    }
    // A normal close: the station reads the end of the stream (FIN).
    void fecha()
    {
        if (m_fd < 0)
            return;
        m_leitura.setEnabled(false);
        drena(); // unread bytes would turn the close into a reset
        ::close(m_fd);
        m_fd = -1;
    }
    // The machine is gone: nothing is read, written or closed from now on.
    void silencia() { m_leitura.setEnabled(false); }
    // What a vanished peer's connection ends with when the station next hears of it: a reset (RST).
    void reseta()
    {
        if (m_fd < 0)
            return;
        m_leitura.setEnabled(false);
        const linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    QSocketNotifier m_leitura;
};

class Controlador {
public:
    Controlador(quint16 porta, int intervaloMs, int esperaMs, int permanenciaMs)
        : m_porta(porta), m_intervaloMs(intervaloMs), m_esperaMs(esperaMs), m_permanenciaMs(permanenciaMs)
    {
        m_servidor.aceita = [this](qintptr fd) { conectou(int(fd)); };
        for (QTimer *t : {&m_proximo, &m_volta, &m_espera, &m_fim})
            t->setSingleShot(true);
        m_volta.setTimerType(Qt::PreciseTimer); // a coarse timer may end the silence a little early
        QObject::connect(&m_proximo, &QTimer::timeout, [this] { avalia(); });
        QObject::connect(&m_volta, &QTimer::timeout, [this] { volta(); });
        QObject::connect(&m_espera, &QTimer::timeout, [this] { desiste(); });
        QObject::connect(&m_fim, &QTimer::timeout, [this] { termina(0); });
    }

    // Listens on the port; one the system chose stays the controller's through restarts.
    bool escuta()
    {
        if (!m_servidor.listen(QHostAddress::Any, m_porta)) {
            std::fprintf(stderr, "cannot listen on %u: %s\n", m_porta, qPrintable(m_servidor.errorString()));
            return false;
        }
        m_porta = m_servidor.serverPort();
        avalia();
        return true;
    }
    quint16 porta() const { return m_porta; }
    bool terminando() const { return m_terminando; }

    void enfileira(const QString &texto)
    {
        m_fila.append(texto);
        avalia();
    }
    // No more texts or commands will come.
    void entradaAcabou()
    {
        m_entradaAcabou = true;
        avalia();
    }

    void comando(const QString &linha)
    {
        const QString cmd = linha.section(u' ', 0, 0);
        if (cmd == QLatin1String("envia")) {
            const QString texto = linha.mid(6);
            if (texto.trimmed().isEmpty())
                return recusa(linha, QStringLiteral("texto vazio"));
            return enfileira(texto);
        }
        if (cmd == QLatin1String("sair"))
            return termina(0);
        bool ok = false;
        const int ms = linha.section(u' ', 1, 1).toInt(&ok);
        if ((cmd == QLatin1String("reinicia") || cmd == QLatin1String("some")) && (!ok || ms < 0))
            return recusa(linha, QStringLiteral("MS deve ser um número de milissegundos"));
        if ((cmd == QLatin1String("reinicia") || cmd == QLatin1String("some")) && m_volta.isActive())
            return recusa(linha, QStringLiteral("o controlador está fora do ar"));
        if (cmd == QLatin1String("reinicia"))
            return reinicia(ms);
        if (cmd == QLatin1String("some"))
            return some(ms);
        std::fprintf(stderr, "unknown command: %s\n", qPrintable(linha));
    }

private:
    void conectou(int fd)
    {
        auto c = std::make_unique<Conexao>(fd);
        Conexao *p = c.get();
        QObject::connect(&p->leitura(), &QSocketNotifier::activated, [this, p] {
            if (!p->drena())
                saiu(p);
        });
        std::printf("station connected from %s\nconectado\n", qPrintable(p->endereco()));
        m_conexoes.push_back(std::move(c));
        m_conectouAlguma = true;
        avalia();
    }
    void saiu(Conexao *c)
    {
        std::fprintf(stderr, "station disconnected\n");
        c->fecha();
        // Its notifier may be the one calling: the connection is let go once the call is over.
        QTimer::singleShot(0, [this] { m_conexoes.remove_if([](const auto &p) { return !p->aberta(); }); });
        avalia();
    }
    // The station that connected last, if one is connected.
    Conexao *atual() const
    {
        for (auto it = m_conexoes.rbegin(); it != m_conexoes.rend(); ++it)
            if ((*it)->aberta())
                return it->get();
        return nullptr;
    }

    void reinicia(int ms)
    {
        m_servidor.close();
        for (auto &c : m_conexoes)
            c->fecha();
        m_conexoes.clear();
        std::printf("ok reinicia\n");
        m_volta.start(ms);
        avalia();
    }
    void some(int ms)
    {
        m_servidor.close();
        for (auto &c : m_conexoes)
            c->silencia();
        m_sumidas.splice(m_sumidas.end(), m_conexoes);
        std::printf("ok some\n");
        m_volta.start(ms);
        avalia();
    }
    // Back from a restart or from vanishing: what vanished is reset, and the port listens again.
    void volta()
    {
        for (auto &c : m_sumidas)
            c->reseta();
        m_sumidas.clear();
        if (!escuta())
            return termina(1);
        std::printf("escutando %u\n", m_porta);
    }

    // Decides what comes next: the next text when the link is free, the wait for a station, the end.
    void avalia()
    {
        if (m_terminando)
            return;
        Conexao *destino = m_volta.isActive() ? nullptr : atual();
        const qint64 resta = m_ultimoEnvio.isValid() ? qMax<qint64>(0, m_intervaloMs - m_ultimoEnvio.elapsed()) : 0;
        if (destino && !m_fila.isEmpty()) {
            if (resta > 0)
                return m_proximo.start(int(resta));
            // A station that closed meanwhile would lose the text: it waits for the next connection.
            if (!destino->drena() || !destino->escreve(m_fila.constFirst().toLatin1()))
                return saiu(destino);
            std::printf("-> %s\n", qPrintable(m_fila.takeFirst()));
            m_ultimoEnvio.start();
            return m_proximo.start(m_intervaloMs);
        }
        // A station is needed: the first one, or one to take the texts left once no more can come.
        const bool esperaEstacao = !m_conectouAlguma || (m_entradaAcabou && !m_fila.isEmpty());
        if (esperaEstacao && !atual() && m_servidor.isListening()) {
            if (!m_espera.isActive())
                m_espera.start(m_esperaMs);
        } else {
            m_espera.stop();
        }
        if (m_entradaAcabou && m_fila.isEmpty() && m_conectouAlguma && !m_fim.isActive()) {
            // The last text's pause, then the linger, as the controller stays a moment before closing.
            m_fim.start(int(resta) + m_permanenciaMs);
        }
    }
    void desiste()
    {
        if (!m_conectouAlguma) {
            std::fprintf(stderr, "no station connected\n");
            return termina(2);
        }
        std::fprintf(stderr, "station disconnected; %lld text(s) not sent\n", static_cast<long long>(m_fila.size()));
        termina(1);
    }
    void termina(int status)
    {
        m_terminando = true;
        for (auto &c : m_conexoes)
            c->fecha();
        m_conexoes.clear();
        if (status == 0 && !m_fila.isEmpty())
            std::fprintf(stderr, "%lld text(s) not sent\n", static_cast<long long>(m_fila.size()));
        QCoreApplication::exit(status);
    }
    void recusa(const QString &linha, const QString &motivo)
    {
        std::printf("erro %s: %s\n", qPrintable(linha), qPrintable(motivo));
    }

    Servidor m_servidor;
    quint16 m_porta;
    const int m_intervaloMs;
    const int m_esperaMs;
    const int m_permanenciaMs;
    std::list<std::unique_ptr<Conexao>> m_conexoes; // open, oldest first; texts go to the last
    std::list<std::unique_ptr<Conexao>> m_sumidas;  // held untouched while the machine is away
    QStringList m_fila;                              // texts not sent yet, in order
    QElapsedTimer m_ultimoEnvio;                     // since the last text went out
    QTimer m_proximo;  // the next text, once the interval has passed
    QTimer m_volta;    // back from a restart or from vanishing
    QTimer m_espera;   // the limit for a station to connect
    QTimer m_fim;      // everything sent: the end after the linger
    bool m_conectouAlguma = false;
    bool m_entradaAcabou = false;
    bool m_terminando = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quint16 porta = 9102;
    int intervalo = 1000, espera = 60000, permanencia = 1000;
    bool textosDaEntrada = false;
    QStringList textos;
    const QStringList args = app.arguments();
    bool opcoes = true; // after "--" every argument is a text, even one that starts with '-'
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        auto proximo = [&]() -> QString {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "missing value after %s\n", qPrintable(a));
                uso(stderr);
                std::exit(2);
            }
            return args[++i];
        };
        if (!opcoes || !a.startsWith(u'-'))
            textos.append(a);
        else if (a == QLatin1String("--"))
            opcoes = false;
        else if (a == QLatin1String("--port"))
            porta = quint16(proximo().toUInt());
        else if (a == QLatin1String("--interval"))
            intervalo = proximo().toInt();
        else if (a == QLatin1String("--wait"))
            espera = proximo().toInt();
        else if (a == QLatin1String("--linger"))
            permanencia = proximo().toInt();
        else if (a == QLatin1String("--file")) {
            const QString nome = proximo();
            if (nome == QLatin1String("-")) {
                textosDaEntrada = true; // read as they come, beside the commands
            } else if (!leTextosDeArquivo(nome, textos)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(nome));
                return 2;
            }
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            uso(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(a));
            uso(stderr);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Controlador controlador(porta, qMax(0, intervalo), qMax(0, espera), qMax(0, permanencia));
    if (!controlador.escuta())
        return 2;
    std::printf("listening on %u\n", controlador.porta());
    for (const QString &t : std::as_const(textos))
        controlador.enfileira(t);

    EntradaPorLinhas entrada(
        [&](const QString &linha) {
            if (!textosDaEntrada) {
                if (!linha.trimmed().isEmpty())
                    controlador.comando(linha.trimmed());
            } else if (linha.startsWith(u'!')) {
                controlador.comando(linha.mid(1).trimmed());
            } else if (!linha.trimmed().isEmpty() && !linha.startsWith(u'#')) {
                controlador.enfileira(linha);
            }
            return !controlador.terminando();
        },
        [&] { controlador.entradaAcabou(); });
    return app.exec();
}
