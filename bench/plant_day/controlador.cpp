#include "controlador.h"

#include "platform/cp1252.h"

#include <utility>

namespace {

// An answer waits this long at most: the stalled printer and the server's faults all hold a box up.
constexpr int kLimiteRespostaMs = 120000;
// One export box in this many of a line with refusals is one the plant refuses (from the second on).
constexpr int kCadaRecusa = 20;
// A refused box is fed again after this many other texts, so that it is not the same reading twice.
constexpr int kRealimentaDepois = 2;

const QString kOk = QStringLiteral("200: Transação OK");

QString codigoDe(const QString &resposta) { return resposta.mid(5, 10); } // "ERROR_0004"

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

Controlador::Controlador(const planta::Estacao &e, const QElapsedTimer &relogio, Falhas &falhas, QObject *parent)
    : QObject(parent), m_e(e), m_relogio(relogio), m_falhas(falhas), m_semente(0x9E3779B97F4A7C15ULL * quint64(e.numero))
{
    m_limite.setSingleShot(true);
    m_limite.setInterval(kLimiteRespostaMs);
    connect(&m_limite, &QTimer::timeout, this, &Controlador::expirou);
    m_ritmo.setSingleShot(true);
    connect(&m_ritmo, &QTimer::timeout, this, [this] { envia(); });
    m_caixas.reserve(100000);
}

Controlador::~Controlador() = default;

void Controlador::inicia()
{
    novoSocket();
    conecta();
}

void Controlador::novoSocket()
{
    m_socket = std::make_unique<QTcpSocket>();
    QTcpSocket *s = m_socket.get();
    connect(s, &QTcpSocket::connected, this, [this] {
        m_conectado = true;
        if (m_falhaQueda >= 0) {
            // Back after a power loss: the text whose answer went with the old connection goes again.
            m_falhas.volta(m_falhaQueda, agoraUs());
            m_falhaQueda = -1;
            if (m_aguardando) {
                m_socket->write(pa::toCp1252(m_caixas.back().texto));
                return;
            }
        }
        envia();
    });
    connect(s, &QTcpSocket::readyRead, this, &Controlador::recebe);
    connect(s, &QTcpSocket::errorOccurred, this, [this] {
        if (!m_conectado) // the station may still be starting
            QTimer::singleShot(200, this, &Controlador::conecta);
    });
}

void Controlador::conecta()
{
    m_socket->abort();
    m_socket->connectToHost(QStringLiteral("127.0.0.1"), m_e.porta);
}

void Controlador::ritmo(qint64 intervaloUs, qint64 faseUs)
{
    m_intervaloUs = intervaloUs;
    m_faseUs = agoraUs() + faseUs;
    m_proximoUs = m_faseUs;
}

void Controlador::pausa(std::function<void()> ocioso)
{
    m_pausado = true;
    m_ritmo.stop();
    if (m_aguardando)
        m_aoOcioso = std::move(ocioso);
    else
        QTimer::singleShot(0, this, std::move(ocioso));
}

void Controlador::retoma()
{
    m_pausado = false;
    m_aoOcioso = nullptr;
    envia();
}

void Controlador::quedaDeEnergia()
{
    if (m_aguardando)
        perdeEnergia();
    else
        m_quedaPendente = true;
}

void Controlador::perdeEnergia()
{
    m_quedaPendente = false;
    m_falhaQueda = m_falhas.inicia(QStringLiteral("power loss of %1's controller").arg(m_e.nome), TipoFalha::Esteira,
                                   m_e.numero, agoraUs());
    m_socket->flush(); // the text goes out on the old connection before the power does
    m_socket->disconnect(this);
    m_abandonadas.push_back(std::move(m_socket));
    m_buffer.clear();
    m_conectado = false;
    novoSocket();
    conecta();
}

QString Controlador::proximoTexto(Caixa &c)
{
    if (!m_realimentar.empty() && m_realimentar.front().depoisDe-- <= 0) {
        const Realimentacao r = m_realimentar.front();
        m_realimentar.pop_front();
        c.tipo = Tipo::Realimentada;
        c.preEtiqueta = r.preEtiqueta;
        return r.texto;
    }
    for (;;) {
        // Kinds without a pre-label of the plant name none (a caller that draws again reuses `c`).
        c.preEtiqueta = 0;
        m_semente = m_semente * 6364136223846793005ULL + 1442695040888963407ULL;
        const int r = int((m_semente >> 33) % 1000);
        Desenho d;
        d.gramas = 16000 + int((m_semente >> 13) % 14000); // net 15.2 to 29.2 kg: within 14 to 34
        d.pecas = 1 + int((m_semente >> 40) % 30);
        auto deLinha = [&](int produto) {
            d.preEtiqueta = m_e.basePre + ++m_proximaPre;
            d.produto = produto ? produto : d.preEtiqueta % 2 ? 1001 : 1002;
        };
        Tipo t = Tipo::Boa;
        if (r < 800) {
            deLinha(0);
        } else if (r < 850) {
            t = Tipo::Exportacao;
            d.produto = 1005;
            d.preEtiqueta = m_e.baseExportacao + ++m_proximaExportacao;
            d.pecas = 1 + d.pecas % 5;
            d.gramas = 20000 + d.gramas % 5000;
            if (m_recusas && ++m_exportacoes % kCadaRecusa == 2 && m_recusadas < 999) {
                t = Tipo::Recusada;
                d.gramas = planta::kGramasRecusa + m_recusadas++;
            }
        } else if (r < 870) {
            t = Tipo::SemPreEtiqueta; // a number no pre-label of the plant has
            d.produto = 1001;
            d.preEtiqueta = 9000000000LL + m_e.numero * 10000000LL + ++m_semPreEtiqueta;
        } else if (r < 880) {
            t = Tipo::AbaixoDoPeso;
            deLinha(1001);
            d.gramas = 3000;
        } else if (r < 890) {
            t = Tipo::AcimaDoPeso;
            deLinha(1002);
            d.gramas = 60000;
        } else if (r < 900) {
            t = Tipo::SemOrdem; // product 1006 has no order anywhere
            deLinha(1006);
        } else if (r < 910) {
            t = Tipo::SemPecas;
            deLinha(1001);
            d.pecas = 0;
        } else if (r < 915) {
            t = Tipo::Marcador; // the controller's own read failure
        } else if (r < 925) {
            t = Tipo::Malformada;
        } else if (r < 950) {
            t = Tipo::Enquadrada; // framing around a good box
            deLinha(0);
        } else if (r < 975 && m_gravadas.size() > 2) {
            // A recorded box sent again after others: its pre-label is used. Never the text just sent,
            // which the station ignores as the same reading.
            if (!carrega(Tipo::Repetida))
                continue;
            c.tipo = Tipo::Repetida;
            return m_gravadas[size_t(m_semente >> 20) % (m_gravadas.size() - 1)];
        } else {
            deLinha(0);
        }
        if (!carrega(t))
            continue;
        c.tipo = t;
        // A made-up number names no pre-label of ours.
        c.preEtiqueta = t == Tipo::SemPreEtiqueta ? 0 : d.preEtiqueta;
        return escreve(t, d);
    }
}

QString Controlador::escreve(Tipo t, const Desenho &d)
{
    switch (t) {
    case Tipo::Marcador: return QStringLiteral("ERRO2");
    case Tipo::Malformada: return QStringLiteral("#%1 leitura truncada").arg(m_caixas.size());
    case Tipo::Enquadrada: return QChar(0x02) + textoCaixa(d.produto, d.preEtiqueta, d.pecas, d.gramas) + QChar(0x03);
    default: return textoCaixa(d.produto, d.preEtiqueta, d.pecas, d.gramas);
    }
}

QString Controlador::codigoDaRejeicao(Tipo t) const
{
    switch (t) {
    case Tipo::SemPreEtiqueta: return QStringLiteral("ERROR_0004");
    case Tipo::AbaixoDoPeso: return QStringLiteral("ERROR_0008");
    case Tipo::AcimaDoPeso: return QStringLiteral("ERROR_0009");
    case Tipo::SemOrdem: return QStringLiteral("ERROR_0006");
    case Tipo::SemPecas: return QStringLiteral("ERROR_0011");
    case Tipo::Marcador: return QStringLiteral("ERROR_0025");
    case Tipo::Malformada: return QStringLiteral("ERROR_0001");
    case Tipo::Repetida: return QStringLiteral("ERROR_0005");
    default: return {};
    }
}

bool Controlador::pronto()
{
    if (m_parando || m_aguardando || !m_conectado || m_pausado)
        return false;
    if (m_intervaloUs > 0) {
        const qint64 agora = agoraUs();
        if (agora < m_proximoUs) {
            if (!m_ritmo.isActive())
                m_ritmo.start(int((m_proximoUs - agora + 999) / 1000));
            return false;
        }
        m_proximoUs = m_faseUs + ((agora - m_faseUs) / m_intervaloUs + 1) * m_intervaloUs;
    }
    return true;
}

void Controlador::envia()
{
    if (!pronto())
        return;
    Caixa c;
    QString texto = proximoTexto(c);
    if (texto == m_ultimoTexto) // a marker twice in a row is answered twice; anything else would not be
        texto = proximoTexto(c);
    m_ultimoTexto = texto;
    c.texto = texto;
    enviada(c);
    m_socket->write(pa::toCp1252(texto));
    if (m_quedaPendente)
        perdeEnergia();
}

void Controlador::enviada(Caixa c)
{
    c.enviadaUs = agoraUs();
    m_caixas.push_back(std::move(c));
    m_aguardando = true;
    m_limite.start();
}

void Controlador::recebe()
{
    m_buffer += m_socket->readAll();
    const qint64 agora = agoraUs();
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
    c.respondidaUs = agoraUs;
    c.latenciaUs = double(agoraUs - c.enviadaUs);
    if (c.tipo == Tipo::Boa && r == kOk)
        m_gravadas.push_back(c.texto);
    if (recusada(c)) // the box goes again later
        m_realimentar.push_back({c.texto, c.preEtiqueta, kRealimentaDepois});
    desistiu();
}

void Controlador::desistiu()
{
    m_aguardando = false;
    m_limite.stop();
    if (m_pausado && m_aoOcioso) {
        QTimer::singleShot(0, this, std::move(m_aoOcioso));
        m_aoOcioso = nullptr;
    }
}

void Controlador::expirou()
{
    if (!m_aguardando)
        return;
    ++m_semResposta;
    desistiu();
    envia();
}

bool Controlador::recusada(const Caixa &c)
{
    const QString codigo = codigoDe(c.resposta);
    return c.tipo == Tipo::Recusada && c.resposta.startsWith(u'4') && codigo != QLatin1String("ERROR_0018") &&
           codigo != QLatin1String("ERROR_0020");
}

bool Controlador::respostaEsperada(const Caixa &c) const
{
    if (c.resposta.isEmpty())
        return false;
    const QString codigo = codigoDe(c.resposta);
    if (!c.segunda.isEmpty())
        return c.resposta == kOk && codigoDe(c.segunda) == QLatin1String("ERROR_9992") &&
               m_falhas.cruza(m_e.numero, c.enviadaUs, c.respondidaUs, {TipoFalha::Banco, TipoFalha::Impressora});
    if (codigo == QLatin1String("ERROR_9999"))
        return c.tipo == Tipo::Recusada || m_falhas.cruza(m_e.numero, c.enviadaUs, c.respondidaUs, {TipoFalha::Banco});
    switch (c.tipo) {
    case Tipo::Boa:
    case Tipo::Enquadrada:
        return c.resposta == kOk;
    case Tipo::Recusada: // whatever the station says of a box the database refused, it is not recorded
        return c.resposta.startsWith(u'4');
    case Tipo::Exportacao: // or picked as a sample of its lot
    case Tipo::Realimentada:
        return c.resposta == kOk || codigo == QLatin1String("ERROR_0018") || codigo == QLatin1String("ERROR_0020");
    default:
        return codigo == codigoDaRejeicao(c.tipo);
    }
}
