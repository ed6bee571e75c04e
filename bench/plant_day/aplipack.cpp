#include "aplipack.h"

#include "platform/cp1252.h"

#include <cstdio>

ControladorAplipack::ControladorAplipack(const planta::Estacao &e, const QElapsedTimer &relogio, Falhas &falhas,
                                         QProcess &host, const QString &log, Consultas &consultas, QObject *parent)
    : ControladorPorRegistro(e, relogio, falhas, host, log, consultas, parent)
{
    connect(&m_servidor, &QTcpServer::newConnection, this, &ControladorAplipack::conectou);
}

bool ControladorAplipack::escuta()
{
    if (m_servidor.listen(QHostAddress::LocalHost, m_e.porta))
        return true;
    std::fprintf(stderr, "the 'Aplipack' controller of %s cannot listen on %u: %s\n", qPrintable(m_e.nome), m_e.porta,
                 qPrintable(m_servidor.errorString()));
    return false;
}

void ControladorAplipack::conectou()
{
    while (QTcpSocket *s = m_servidor.nextPendingConnection()) {
        // The station that connected last is the one the controller talks to.
        if (m_conexao)
            m_conexao->abort();
        m_conexao = s;
        connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); }); // the station sends nothing; kept drained
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            if (s == m_conexao) {
                m_conexao = nullptr;
                m_conectado = false;
            }
            s->deleteLater();
        });
        m_conectado = true;
    }
    envia();
}

void ControladorAplipack::reinicia(int ms)
{
    const int f = m_falhas.inicia(QStringLiteral("restart of %1's 'Aplipack' controller").arg(m_e.nome),
                                  TipoFalha::Esteira, m_e.numero, agoraUs());
    m_servidor.close();
    if (m_conexao) {
        QTcpSocket *s = m_conexao;
        m_conexao = nullptr;
        s->disconnectFromHost(); // what was written still goes, then the end of the stream
    }
    m_conectado = false;
    QTimer::singleShot(ms, this, [this, f] {
        if (escuta())
            m_falhas.volta(f, agoraUs());
    });
}

QString ControladorAplipack::escreve(Tipo t, const Desenho &d)
{
    const int n = int(m_caixas.size());
    switch (t) {
    case Tipo::Marcador: return QStringLiteral("01NO LEIDO %1").arg(n);
    case Tipo::Malformada: return QStringLiteral("01M%1 LEITURA TRUNCADA").arg(n % 1000000, 6, 10, QLatin1Char('0'));
    default: break;
    }
    const QString chave = t == Tipo::SemPreEtiqueta
                              ? QStringLiteral("Z%1%2").arg(m_e.numero % 100, 2, 10, QLatin1Char('0')).arg(++m_semPreEtiqueta % 10000, 4, 10, QLatin1Char('0'))
                              : planta::chaveAlfa(m_e, d.preEtiqueta);
    if (chave.isEmpty())
        return {}; // past the keys the plant has for this line
    return QStringLiteral("01%1 %2%3 %4")
        .arg(chave)
        .arg(d.produto, 6, 10, QLatin1Char('0'))
        .arg(d.pecas, 3, 10, QLatin1Char('0'))
        .arg(QString::number(d.gramas / 1000.0, 'f', 2).rightJustified(5, QLatin1Char('0')));
}

QString ControladorAplipack::codigoDaRejeicao(Tipo t) const
{
    return t == Tipo::Marcador ? QStringLiteral("ERROR_0023") : Controlador::codigoDaRejeicao(t);
}

std::pair<QString, QString> ControladorAplipack::chaves(const Caixa &c) const
{
    // A text rejected before it was read is recorded as it came; one that was read, as the reading
    // made of it: the product in nine digits and the pre-label in ten first.
    const QString texto = c.texto.trimmed();
    const QString chave = texto.mid(2, 7);
    bool numerico = false;
    const qint64 k = chave.mid(3).toLongLong(&numerico);
    const qint64 base = chave.startsWith(u'A') ? m_e.basePre : chave.startsWith(u'E') ? m_e.baseExportacao : 0;
    const int produto = texto.mid(10, 6).toInt();
    if (!numerico || base == 0 || produto == 0)
        return {texto, QString()};
    return {texto, QStringLiteral("%1%2").arg(produto, 9, 10, QLatin1Char('0')).arg(base + k, 10, 10, QLatin1Char('0'))};
}

void ControladorAplipack::envia()
{
    if (!pronto() || !m_conexao)
        return;
    Caixa c;
    QString texto = proximoTexto(c);
    if (texto == m_ultimoTexto) // the station takes a text the same as the last one as the same box
        texto = proximoTexto(c);
    if (texto.isEmpty()) {
        std::printf("the 'Aplipack' line of %s used all its pre-label keys; it stops\n", qPrintable(m_e.nome));
        para();
        return;
    }
    m_ultimoTexto = texto;
    c.texto = texto;
    enviada(c);
    noAr(true);
    m_conexao->write(pa::toCp1252(texto + QStringLiteral("\r\n")));
}
