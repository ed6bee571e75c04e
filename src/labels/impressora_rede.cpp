// Network label printers ("tcp://HOST[:PORT]"): the label sent raw over a connection of its own.

#include "labels/impressora_interna.h"

#include <QRegularExpression>

#include <cerrno>
#include <netdb.h>
#include <poll.h>

namespace impressora_interna {

namespace {

// A connected socket to the printer, or -1 (refused, unreachable, time-out, cancelled).
int conectaImpressora(const QString &host, quint16 porta, Relogio::time_point prazo)
{
    addrinfo dicas{};
    dicas.ai_family = AF_UNSPEC;
    dicas.ai_socktype = SOCK_STREAM;
    addrinfo *lista = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(porta).constData(), &dicas, &lista) != 0)
        return -1;
    int conectado = -1;
    for (addrinfo *a = lista; a && conectado < 0; a = a->ai_next) {
        Saida s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (s.fd() < 0)
            continue;
        if (::connect(s.fd(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS || espera(s.fd(), POLLOUT, prazo) != Espera::Pronto)
                continue;
            int erro = 0;
            socklen_t n = sizeof erro;
            if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &erro, &n) != 0 || erro != 0)
                continue;
        }
        conectado = s.solta();
    }
    ::freeaddrinfo(lista);
    return conectado;
}

} // namespace

// A network label printer: the text and a line break sent raw; the label is taken once the printer,
// having read its end, closes the connection.
void enviaRede(const QString &destino, const QByteArray &dados)
{
    verificaCancelamento();
    QString host;
    quint16 porta = 0;
    if (!EnderecoImpressoraRede(destino, &host, &porta))
        throw ErroEtiqueta(falhaAbrirPorta(destino));
    const auto prazo = prazoImpressora();
    Saida conexao(conectaImpressora(host, porta, prazo));
    if (conexao.fd() < 0)
        throw ErroEtiqueta(falhaAbrirPorta(destino));
    bool entregue = escreveTudo(conexao.fd(), dados + "\r\n", prazo) && ::shutdown(conexao.fd(), SHUT_WR) == 0;
    // What the printer may say back is not ours to read; its end is.
    for (char resposta[512]; entregue;) {
        const ssize_t n = ::recv(conexao.fd(), resposta, sizeof resposta, 0);
        if (n == 0)
            break;
        if (n > 0 || errno == EINTR)
            continue;
        entregue = (errno == EAGAIN || errno == EWOULDBLOCK) && espera(conexao.fd(), POLLIN, prazo) == Espera::Pronto;
    }
    if (!entregue) {
        conexao.aborta();
        throw ErroEtiqueta(kFalhaEnviar);
    }
    if (!conexao.fecha())
        throw ErroEtiqueta(kFalhaFechar);
}

} // namespace impressora_interna

bool ehImpressoraRede(const QString &destino)
{
    return destino.trimmed().startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive);
}

bool EnderecoImpressoraRede(const QString &destino, QString *host, quint16 *porta)
{
    static const QRegularExpression endereco(
        QStringLiteral("^tcp://(?:\\[([0-9A-Fa-f:.]+)\\]|([^\\[\\]:/\\s]+))(?::([0-9]{1,5}))?/?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = endereco.match(destino.trimmed());
    if (!m.hasMatch())
        return false;
    const uint p = m.captured(3).isEmpty() ? 9100 : m.captured(3).toUInt();
    if (p == 0 || p > 65535)
        return false;
    if (host)
        *host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    if (porta)
        *porta = quint16(p);
    return true;
}
