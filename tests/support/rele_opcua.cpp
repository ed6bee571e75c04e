/*
 * Relays loopback TCP connections to a fixed server port, with one thread accepting and one thread
 * per connection forwarding both ways. Each forwarding thread splits the stream into chunks by the
 * size in its header, records them under the shared mutex and may flip a byte of a chosen server
 * chunk. The pipe m_fim stops every thread: the destructor writes to it, joins the acceptor first
 * so no new connection threads appear, then joins the rest.
 */
#include "support/rele_opcua.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Bytes 4 to 7 read as a little-endian 32-bit size, so 10 00 00 00 there gives 16; the caller
// ensures at least 8 bytes.
uint32_t tamanho(const std::string &b)
{
    uint32_t v = 0;
    for (int i = 7; i >= 4; --i)
        v = (v << 8) | static_cast<uint8_t>(b[size_t(i)]);
    return v;
}

bool enviaTudo(int fd, const std::string &b)
{
    size_t feito = 0;
    while (feito < b.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // test process.
        const ssize_t n = ::send(fd, b.data() + feito, b.size() - feito, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        feito += size_t(n);
    }
    return true;
}

} // namespace

ReleOpcUa::ReleOpcUa(uint16_t portaServidor)
{
    // The zeroed port lets bind pick a free one, read back by getsockname below; any setup failure
    // aborts the process.
    m_escuta = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_escuta < 0 || ::bind(m_escuta, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_escuta, 8) != 0 ||
        ::pipe2(m_fim, O_CLOEXEC) != 0)
        std::abort();
    socklen_t n = sizeof a;
    ::getsockname(m_escuta, reinterpret_cast<sockaddr *>(&a), &n);
    m_porta = ntohs(a.sin_port);
    m_aceita = std::thread([this, portaServidor] {
        for (;;) {
            pollfd p[2] = {{m_escuta, POLLIN, 0}, {m_fim[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno == EINTR)
                continue;
            // The stop pipe is checked before accepting, so the destructor's write ends the loop
            // even with a connection pending.
            if (p[1].revents)
                return;
            const int cliente = ::accept4(m_escuta, nullptr, nullptr, SOCK_CLOEXEC);
            if (cliente < 0)
                continue;
            const int servidor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in s{};
            s.sin_family = AF_INET;
            s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            s.sin_port = htons(portaServidor);
            // When the server cannot be reached the client is closed at once and sees its
            // connection drop.
            if (servidor < 0 || ::connect(servidor, reinterpret_cast<sockaddr *>(&s), sizeof s) != 0) {
                ::close(cliente);
                if (servidor >= 0)
                    ::close(servidor);
                continue;
            }
            std::lock_guard<std::mutex> g(m_mutex);
            // Threads are added under the mutex because the destructor swaps the vector out under
            // the same mutex.
            m_conexoes.emplace_back([this, cliente, servidor] { encaminha(cliente, servidor); });
        }
    });
}

ReleOpcUa::~ReleOpcUa()
{
    (void)!::write(m_fim[1], "x", 1);
    m_aceita.join();
    std::vector<std::thread> conexoes;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        conexoes.swap(m_conexoes);
    }
    for (std::thread &t : conexoes)
        t.join();
    ::close(m_escuta);
    ::close(m_fim[0]);
    ::close(m_fim[1]);
}

// Both directions of one connection, whole chunks at a time, until either side closes or the relay
// ends.
void ReleOpcUa::encaminha(int cliente, int servidor)
{
    std::string pendente[2]; // 0: from the client, 1: from the server
    const int de[2] = {cliente, servidor};
    const int para[2] = {servidor, cliente};
    bool aberto = true;
    while (aberto) {
        // The stop pipe is never read, so after the destructor's single byte it stays readable for
        // every connection thread.
        pollfd p[3] = {{cliente, POLLIN, 0}, {servidor, POLLIN, 0}, {m_fim[0], POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[2].revents)
            break;
        for (int lado = 0; lado < 2 && aberto; ++lado) {
            if (!p[lado].revents)
                continue;
            char buf[16384];
            const ssize_t n = ::recv(de[lado], buf, sizeof buf, 0);
            if (n <= 0) {
                aberto = false;
                break;
            }
            std::string &b = pendente[lado];
            b.append(buf, size_t(n));
            while (b.size() >= 8) {
                const uint32_t t = tamanho(b);
                // A size under 8 or over 16 MiB cannot be a chunk: what is buffered goes on
                // unsplit, and the next data read is framed anew.
                if (t < 8 || t > (16u << 20)) { // not a chunk: forwarded as it came
                    std::lock_guard<std::mutex> g(m_mutex);
                    (lado ? m_doServidor : m_doCliente) += b;
                    aberto = enviaTudo(para[lado], b);
                    b.clear();
                    break;
                }
                // A partial chunk waits in `pendente` for more bytes.
                if (b.size() < t)
                    break;
                std::string chunk = b.substr(0, t);
                b.erase(0, t);
                {
                    std::lock_guard<std::mutex> g(m_mutex);
                    // The first three bytes name the chunk type, as chunksDoCliente and
                    // alteraProximoDoServidor take it.
                    const std::string tipo = chunk.substr(0, 3);
                    if (lado == 0)
                        m_tiposDoCliente.push_back(tipo);
                    else if (!m_alterar.empty() && tipo == m_alterar) {
                        // Only a server chunk of the chosen type changes, at byte t/2 (byte 50 of
                        // a 100-byte chunk); clearing m_alterar makes it happen once, and the
                        // record keeps the altered bytes the client gets.
                        chunk[t / 2] = char(chunk[t / 2] ^ 0x5A);
                        m_alterar.clear();
                    }
                    (lado ? m_doServidor : m_doCliente) += chunk;
                }
                aberto = enviaTudo(para[lado], chunk);
            }
        }
    }
    ::shutdown(cliente, SHUT_RDWR);
    ::shutdown(servidor, SHUT_RDWR);
    ::close(cliente);
    ::close(servidor);
}

std::string ReleOpcUa::doCliente()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_doCliente;
}

std::string ReleOpcUa::doServidor()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_doServidor;
}

int ReleOpcUa::chunksDoCliente(const std::string &tipo)
{
    std::lock_guard<std::mutex> g(m_mutex);
    return int(std::count(m_tiposDoCliente.begin(), m_tiposDoCliente.end(), tipo));
}

void ReleOpcUa::alteraProximoDoServidor(const std::string &tipo)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_alterar = tipo;
}
