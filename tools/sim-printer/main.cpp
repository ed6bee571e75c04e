// Plays a network label printer (raw TCP, as on port 9100): every connection is one job, read until
// the station closes its side; the job's bytes are appended to the labels file, then the printer
// closes the connection, which tells the station the label was taken. Prints "listening PORT" once
// listening, "connection N" for every connection accepted, "label N: BYTES bytes" for every job kept
// and "state S" for every change of state.
//
//   prodauto-sim-printer [--host ADDR] [--port P] [--file F] [--stall | --refuse]
//
// --port 0 takes a free port (default 9100); --host defaults to 127.0.0.1; --file defaults to
// labels.prn in the current folder. --stall and --refuse start the printer in that state.
//
// States, to reproduce printers that misbehave:
//   normal  every job is read and kept;
//   stall   connections are accepted, and neither they nor the ones already open are read any more
//           (a printer out of paper or jammed): the station's write or wait times out;
//   refuse  nothing listens on the port (a printer switched off): connections are refused.
// A script changes the state with a command on standard input, one per line:
//   normal | stall [MS] | refuse [MS] | quit
// ("stall 30000" stalls for 30 s, then reads again), or with a signal: SIGUSR1 stall, SIGUSR2 refuse,
// SIGHUP normal; SIGTERM and SIGINT end it. Back to normal, the stalled jobs are read and kept,
// except those the station gave up on and reset ("dropped N bytes"), as a printer that drops a
// cancelled job instead of printing it late.

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Relogio = std::chrono::steady_clock;

enum class Estado { Normal, Parada, Recusa };

const char *nomeEstado(Estado e)
{
    switch (e) {
    case Estado::Parada: return "stall";
    case Estado::Recusa: return "refuse";
    default: return "normal";
    }
}

void uso(std::FILE *saida)
{
    std::fprintf(saida, "usage: prodauto-sim-printer [--host ADDR] [--port P] [--file F] [--stall | --refuse]\n"
                        "commands on stdin: normal | stall [MS] | refuse [MS] | quit\n"
                        "signals: SIGUSR1 stall, SIGUSR2 refuse, SIGHUP normal, SIGTERM/SIGINT quit\n");
}

class Impressora {
public:
    Impressora(std::string host, unsigned porta, std::string arquivo)
        : m_host(std::move(host)), m_porta(porta), m_arquivo(std::move(arquivo))
    {
    }

    bool escuta()
    {
        addrinfo dicas{};
        dicas.ai_family = AF_UNSPEC;
        dicas.ai_socktype = SOCK_STREAM;
        dicas.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
        addrinfo *lista = nullptr;
        if (getaddrinfo(m_host.c_str(), std::to_string(m_porta).c_str(), &dicas, &lista) != 0 || !lista) {
            std::fprintf(stderr, "bad address %s\n", m_host.c_str());
            return false;
        }
        m_escuta = socket(lista->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int um = 1;
        setsockopt(m_escuta, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
        const bool ok = m_escuta >= 0 && bind(m_escuta, lista->ai_addr, lista->ai_addrlen) == 0 && listen(m_escuta, 16) == 0;
        freeaddrinfo(lista);
        if (!ok) {
            std::fprintf(stderr, "cannot listen on %s:%u: %s\n", m_host.c_str(), m_porta, std::strerror(errno));
            if (m_escuta >= 0)
                close(m_escuta);
            m_escuta = -1;
            return false;
        }
        // A free port chosen by the system is kept, so a refusal can listen there again.
        sockaddr_storage a{};
        socklen_t n = sizeof a;
        getsockname(m_escuta, reinterpret_cast<sockaddr *>(&a), &n);
        m_porta = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(a).sin6_port
                                                : reinterpret_cast<sockaddr_in &>(a).sin_port);
        return true;
    }
    unsigned porta() const { return m_porta; }

    // Changes the state; `duracaoMs` > 0 comes back to normal after that long.
    void muda(Estado e, long duracaoMs = 0)
    {
        if (e == Estado::Recusa && m_escuta >= 0) {
            close(m_escuta);
            m_escuta = -1;
        } else if (e != Estado::Recusa && m_escuta < 0 && !escuta()) {
            std::exit(1);
        }
        m_estado = e;
        m_volta = duracaoMs > 0 ? std::optional(Relogio::now() + std::chrono::milliseconds(duracaoMs)) : std::nullopt;
        std::printf("state %s\n", nomeEstado(e));
    }

    // Runs until told to quit.
    int roda(int sinais)
    {
        std::string entrada;
        bool comEntrada = true;
        for (;;) {
            std::vector<pollfd> fds = {{sinais, POLLIN, 0}, {comEntrada ? STDIN_FILENO : -1, POLLIN, 0},
                                       {m_escuta, POLLIN, 0}};
            for (const auto &[fd, job] : m_jobs)
                fds.push_back({fd, short(m_estado == Estado::Parada ? 0 : POLLIN), 0});
            int espera = -1;
            if (m_volta)
                espera = int(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(*m_volta - Relogio::now()).count()));
            if (poll(fds.data(), fds.size(), espera) < 0 && errno != EINTR)
                return 1;
            if (m_volta && Relogio::now() >= *m_volta)
                muda(Estado::Normal);
            if (fds[0].revents && !sinal(sinais))
                return 0;
            if (fds[1].revents && !comandos(entrada, comEntrada))
                return 0;
            if (fds[2].revents)
                aceita();
            for (size_t i = 3; i < fds.size(); ++i)
                if (fds[i].revents)
                    le(fds[i].fd);
            std::fflush(stdout);
        }
    }

private:
    bool sinal(int sinais)
    {
        signalfd_siginfo info{};
        if (read(sinais, &info, sizeof info) != sizeof info)
            return true;
        switch (info.ssi_signo) {
        case SIGUSR1: muda(Estado::Parada); return true;
        case SIGUSR2: muda(Estado::Recusa); return true;
        case SIGHUP: muda(Estado::Normal); return true;
        default: return false;
        }
    }

    bool comandos(std::string &pendente, bool &comEntrada)
    {
        char buf[512];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            comEntrada = false; // input closed: a script that only uses signals
            return true;
        }
        pendente.append(buf, size_t(n));
        for (size_t fim; (fim = pendente.find('\n')) != std::string::npos;) {
            const QString linha = QString::fromUtf8(pendente.substr(0, fim)).trimmed();
            pendente.erase(0, fim + 1);
            const QString cmd = linha.section(u' ', 0, 0);
            bool ok = true;
            const long ms = linha.section(u' ', 1).trimmed().isEmpty() ? 0 : linha.section(u' ', 1).toLong(&ok);
            if (cmd == QLatin1String("quit"))
                return false;
            if (!ok || ms < 0)
                std::fprintf(stderr, "bad duration: %s\n", qPrintable(linha));
            else if (cmd == QLatin1String("normal"))
                muda(Estado::Normal);
            else if (cmd == QLatin1String("stall"))
                muda(Estado::Parada, ms);
            else if (cmd == QLatin1String("refuse"))
                muda(Estado::Recusa, ms);
            else if (!cmd.isEmpty())
                std::fprintf(stderr, "unknown command: %s\n", qPrintable(linha));
        }
        return true;
    }

    void aceita()
    {
        for (;;) {
            const int c = accept4(m_escuta, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0)
                return;
            m_jobs[c] = QByteArray();
            std::printf("connection %d\n", ++m_conexoes);
        }
    }

    void le(int fd)
    {
        char buf[16384];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                m_jobs[fd].append(buf, n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // The end of the job (n == 0), unless the station gave up on it and reset the connection:
            // a reset that came after the job's end still shows, as a pending error.
            int erro = 0;
            socklen_t tamanho = sizeof erro;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &tamanho);
            if (n == 0 && erro == 0)
                guarda(m_jobs[fd]);
            else
                std::printf("dropped %lld bytes: the station reset the connection\n", static_cast<long long>(m_jobs[fd].size()));
            close(fd);
            m_jobs.erase(fd);
            return;
        }
    }

    void guarda(const QByteArray &job)
    {
        if (job.isEmpty())
            return;
        std::FILE *f = std::fopen(m_arquivo.c_str(), "ab");
        if (!f || std::fwrite(job.constData(), 1, size_t(job.size()), f) != size_t(job.size()) || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s: %s\n", m_arquivo.c_str(), std::strerror(errno));
            return;
        }
        std::printf("label %d: %lld bytes\n", ++m_guardados, static_cast<long long>(job.size()));
    }

    std::string m_host;
    unsigned m_porta;
    std::string m_arquivo;
    int m_escuta = -1;
    Estado m_estado = Estado::Normal;
    std::optional<Relogio::time_point> m_volta;
    std::map<int, QByteArray> m_jobs; // open connections and what each has sent so far
    int m_guardados = 0;
    int m_conexoes = 0;
};

} // namespace

int main(int argc, char **argv)
{
    std::string host = "127.0.0.1", arquivo = "labels.prn";
    unsigned porta = 9100;
    Estado inicial = Estado::Normal;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool temValor = i + 1 < argc;
        if (a == "--host" && temValor)
            host = argv[++i];
        else if (a == "--port" && temValor)
            porta = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--file" && temValor)
            arquivo = argv[++i];
        else if (a == "--stall")
            inicial = Estado::Parada;
        else if (a == "--refuse")
            inicial = Estado::Recusa;
        else if (a == "--help" || a == "-h") {
            uso(stdout);
            return 0;
        } else {
            uso(stderr);
            return 2;
        }
    }
    if (porta > 65535) {
        uso(stderr);
        return 2;
    }

    sigset_t conjunto;
    sigemptyset(&conjunto);
    for (int s : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGINT})
        sigaddset(&conjunto, s);
    sigprocmask(SIG_BLOCK, &conjunto, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int sinais = signalfd(-1, &conjunto, SFD_CLOEXEC);

    Impressora impressora(host, porta, arquivo);
    if (!impressora.escuta())
        return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("listening %u\n", impressora.porta());
    if (inicial != Estado::Normal)
        impressora.muda(inicial);
    return impressora.roda(sinais);
}
