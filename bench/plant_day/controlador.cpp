#include "controlador.h"

#include "platform/cp1252.h"

#include <utility>

namespace {

// An answer waits this long at most: the stalled printer and the server restart both hold a box up.
constexpr int kLimiteRespostaMs = 120000;

const QString kOk = QStringLiteral("200: Transação OK");

QString codigoDe(const QString &resposta) { return resposta.mid(5, 10); } // "ERROR_0004"

// The code each kind of rejected text calls for.
const char *codigoDaRejeicao(Controlador::Tipo t)
{
    using T = Controlador::Tipo;
    static const std::pair<T, const char *> codigos[] = {
        {T::SemPreEtiqueta, "ERROR_0004"}, {T::AbaixoDoPeso, "ERROR_0008"}, {T::AcimaDoPeso, "ERROR_0009"},
        {T::SemOrdem, "ERROR_0006"},       {T::SemPecas, "ERROR_0011"},     {T::Marcador, "ERROR_0025"},
        {T::Malformada, "ERROR_0001"},     {T::Repetida, "ERROR_0005"},
    };
    for (const auto &[tipo, codigo] : codigos)
        if (tipo == t)
            return codigo;
    return "";
}

// product (9) + pre-label (10) + 'R' + line type + unused + pieces (2) + '%' + grams + 'g'
QString textoCaixa(int produto, qint64 pre, int pecas, int gramas)
{
    return QStringLiteral("%1%2R10%3%%4g")
        .arg(produto, 9, 10, QLatin1Char('0'))
        .arg(pre, 10, 10, QLatin1Char('0'))
        .arg(pecas, 2, 10, QLatin1Char('0'))
        .arg(gramas);
}

} // namespace

Controlador::Controlador(const planta::Estacao &e, const QElapsedTimer &relogio, QObject *parent)
    : QObject(parent), m_e(e), m_relogio(relogio), m_semente(0x9E3779B97F4A7C15ULL * quint64(e.numero))
{
    m_limite.setSingleShot(true);
    m_limite.setInterval(kLimiteRespostaMs);
    connect(&m_limite, &QTimer::timeout, this, &Controlador::expirou);
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_conectado = true;
        envia();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &Controlador::recebe);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (!m_conectado) // the station may still be starting
            QTimer::singleShot(200, this, &Controlador::conecta);
    });
    m_caixas.reserve(100000);
}

void Controlador::inicia() { conecta(); }

void Controlador::conecta()
{
    m_socket.abort();
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), m_e.porta);
}

QString Controlador::proximoTexto(Caixa &c)
{
    // Kinds without a pre-label of the plant name none (a caller that draws again reuses `c`).
    c.preEtiqueta = 0;
    m_semente = m_semente * 6364136223846793005ULL + 1442695040888963407ULL;
    const int r = int((m_semente >> 33) % 1000);
    const int gramas = 16000 + int((m_semente >> 13) % 14000); // net 15.2 to 29.2 kg: within 14 to 34
    const int pecas = 1 + int((m_semente >> 40) % 30);
    auto boa = [&] {
        c.preEtiqueta = m_e.basePre + ++m_proximaPre;
        return textoCaixa(c.preEtiqueta % 2 ? 1001 : 1002, c.preEtiqueta, pecas, gramas);
    };
    if (r < 800) {
        c.tipo = Tipo::Boa;
        return boa();
    }
    if (r < 850) {
        c.tipo = Tipo::Exportacao;
        c.preEtiqueta = m_e.baseExportacao + ++m_proximaExportacao;
        return textoCaixa(1005, c.preEtiqueta, 1 + pecas % 5, 20000 + gramas % 5000);
    }
    if (r < 870) {
        c.tipo = Tipo::SemPreEtiqueta; // a number no pre-label of the plant has
        return textoCaixa(1001, 9000000000LL + m_e.numero * 10000000LL + ++m_semPreEtiqueta, pecas, gramas);
    }
    if (r < 880) {
        c.tipo = Tipo::AbaixoDoPeso;
        c.preEtiqueta = m_e.basePre + ++m_proximaPre;
        return textoCaixa(1001, c.preEtiqueta, pecas, 3000);
    }
    if (r < 890) {
        c.tipo = Tipo::AcimaDoPeso;
        c.preEtiqueta = m_e.basePre + ++m_proximaPre;
        return textoCaixa(1002, c.preEtiqueta, pecas, 60000);
    }
    if (r < 900) {
        c.tipo = Tipo::SemOrdem; // product 1006 has no order anywhere
        c.preEtiqueta = m_e.basePre + ++m_proximaPre;
        return textoCaixa(1006, c.preEtiqueta, pecas, gramas);
    }
    if (r < 910) {
        c.tipo = Tipo::SemPecas;
        c.preEtiqueta = m_e.basePre + ++m_proximaPre;
        return textoCaixa(1001, c.preEtiqueta, 0, gramas);
    }
    if (r < 915) {
        c.tipo = Tipo::Marcador; // the controller's own read failure
        return QStringLiteral("ERRO2");
    }
    if (r < 925) {
        c.tipo = Tipo::Malformada;
        return QStringLiteral("#%1 leitura truncada").arg(m_caixas.size());
    }
    if (r < 950) {
        c.tipo = Tipo::Enquadrada; // STX … ETX around a good box
        return QChar(0x02) + boa() + QChar(0x03);
    }
    if (r < 975 && m_gravadas.size() > 2) {
        // A recorded box sent again after others: its pre-label is used. Never the text just sent,
        // which the station ignores as the same reading.
        c.tipo = Tipo::Repetida;
        const QString &t = m_gravadas[size_t(m_semente >> 20) % (m_gravadas.size() - 1)];
        c.preEtiqueta = 0;
        return t;
    }
    c.tipo = Tipo::Boa;
    return boa();
}

void Controlador::envia()
{
    if (m_parando || m_aguardando || !m_conectado)
        return;
    Caixa c;
    QString texto = proximoTexto(c);
    if (texto == m_ultimoTexto) // a marker twice in a row is answered twice; anything else would not be
        texto = proximoTexto(c);
    m_ultimoTexto = texto;
    c.texto = texto;
    c.enviadaUs = m_relogio.nsecsElapsed() / 1000;
    m_caixas.push_back(c);
    m_aguardando = true;
    m_socket.write(pa::toCp1252(texto));
    m_limite.start();
}

void Controlador::recebe()
{
    m_buffer += m_socket.readAll();
    const qint64 agora = m_relogio.nsecsElapsed() / 1000;
    // Cut the stream where an answer starts; an answer in flight is kept for the next read.
    const QString texto = pa::fromCp1252(m_buffer);
    QStringList respostas;
    qsizetype inicio = -1;
    for (qsizetype i = 0; i + 5 <= texto.size(); ++i) {
        if ((texto.at(i) == u'2' || texto.at(i) == u'4') && texto.mid(i + 1, 4) == QLatin1String("00: ")) {
            if (inicio >= 0)
                respostas << texto.mid(inicio, i - inicio);
            inicio = i;
        }
    }
    if (inicio < 0)
        return;
    const QString ultima = texto.mid(inicio);
    // "200: Transação OK" is complete at its length; a "400: " text when its code and ": " arrived.
    const bool completa = ultima.startsWith(u'2') ? ultima.size() >= kOk.size() : ultima.size() > 16;
    if (completa) {
        respostas << ultima;
        m_buffer.clear();
    } else {
        m_buffer = pa::toCp1252(ultima);
    }
    for (const QString &r : respostas) {
        ++m_respondidas;
        // The box answered before the one awaited (the last box when none is awaited).
        Caixa *anterior = m_caixas.size() >= (m_aguardando ? 2u : 1u) ? &m_caixas[m_caixas.size() - (m_aguardando ? 2 : 1)]
                                                                      : nullptr;
        if (anterior && anterior->resposta == kOk && anterior->segunda.isEmpty() &&
            r.startsWith(QLatin1String("400: ERROR_9992"))) {
            anterior->segunda = r;
        } else if (m_aguardando) {
            respondida(r, agora);
        } else {
            m_sobras << r;
        }
    }
    envia();
}

void Controlador::respondida(const QString &r, qint64 agoraUs)
{
    Caixa &c = m_caixas.back();
    c.resposta = r;
    c.latenciaUs = double(agoraUs - c.enviadaUs);
    if (c.tipo == Tipo::Boa && r == kOk)
        m_gravadas.push_back(c.texto);
    m_aguardando = false;
    m_limite.stop();
}

void Controlador::expirou()
{
    if (!m_aguardando)
        return;
    ++m_semResposta;
    m_aguardando = false;
    envia();
}

bool Controlador::respostaEsperada(const Caixa &c)
{
    if (c.resposta.isEmpty())
        return false;
    const QString codigo = codigoDe(c.resposta);
    if (codigo == QLatin1String("ERROR_9999"))
        return c.segunda.isEmpty();
    if (!c.segunda.isEmpty() && (c.resposta != kOk || codigoDe(c.segunda) != QLatin1String("ERROR_9992")))
        return false;
    switch (c.tipo) {
    case Tipo::Boa:
    case Tipo::Enquadrada:
        return c.resposta == kOk;
    case Tipo::Exportacao: // or picked as a sample of its lot
        return c.resposta == kOk || codigo == QLatin1String("ERROR_0018") || codigo == QLatin1String("ERROR_0020");
    default:
        return codigo == QLatin1String(codigoDaRejeicao(c.tipo));
    }
}

