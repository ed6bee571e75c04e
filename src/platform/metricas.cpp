/*
 * Keeps the station's figures in one mutex-guarded Registro. Each update function takes the lock
 * for a single change. exposicao copies everything under the lock and builds the Prometheus text
 * outside it, and saude reads the same state to give a health verdict. Histograms store per-bucket
 * counts and are made cumulative only when written out. zera puts every field back to its starting
 * state.
 */
#include "platform/metricas.h"

#include <QLocale>

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace pa::metricas {

namespace {

// The number of Link values. Link values index links directly, so this must match the enum's
// count.
constexpr int kLinks = 6;

struct Histograma {
    std::vector<double> limites;
    std::vector<quint64> contagens; // one per boundary, not cumulative; the last counts what is above all
    double soma = 0;
    quint64 total = 0;

    template <size_t N>
    explicit Histograma(const double (&l)[N]) : limites(l, l + N), contagens(N + 1, 0) {}

    void observa(double v)
    {
        size_t i = 0;
        // A value falls in the first bucket whose boundary is at least that value: a 0.007 s reply
        // counts under 0.01, and 12 s goes to the overflow slot.
        while (i < limites.size() && v > limites[i])
            ++i;
        ++contagens[i];
        soma += v;
        ++total;
    }
};

struct Registro {
    std::mutex mutex;
    // line, good, code -> boxes
    std::map<std::tuple<qint64, bool, QString>, quint64> caixas;
    Histograma resposta{kLimitesResposta};
    Histograma etiqueta{kLimitesEtiqueta};
    // An empty optional is a link not reported in this run; it is left out of both the text and
    // the health check.
    std::array<std::optional<bool>, kLinks> links;
    quint64 reconexoes = 0;
    bool executando = false;
};

Registro &registro()
{
    static Registro r;
    return r;
}

// A label value as the text format wants it: backslash, double quote and line feed escaped.
QByteArray valorRotulo(const QString &v)
{
    QByteArray s;
    // Escaping works per UTF-8 byte, so multibyte characters pass through unchanged.
    for (const char c : v.toUtf8()) {
        if (c == '\\')
            s += "\\\\";
        else if (c == '"')
            s += "\\\"";
        else if (c == '\n')
            s += "\\n";
        else
            s += c;
    }
    return s;
}

// The shortest text that reads back as the same double: "0.005", not "0.0050000000000000001".
QByteArray numero(double v) { return QByteArray::number(v, 'g', QLocale::FloatingPointShortest); }

void cabecalho(QByteArray &t, const char *nome, const char *tipo, const char *ajuda)
{
    t += QByteArray("# HELP ") + nome + ' ' + ajuda + '\n';
    t += QByteArray("# TYPE ") + nome + ' ' + tipo + '\n';
}

void histograma(QByteArray &t, const char *nome, const char *ajuda, const Histograma &h)
{
    cabecalho(t, nome, "histogram", ajuda);
    quint64 acumulado = 0;
    for (size_t i = 0; i < h.limites.size(); ++i) {
        // Counts are summed as they are written, so each "le" bucket includes every bucket below
        // it; the "+Inf" bucket is the total.
        acumulado += h.contagens[i];
        t += QByteArray(nome) + "_bucket{le=\"" + numero(h.limites[i]) + "\"} " + QByteArray::number(acumulado) + '\n';
    }
    t += QByteArray(nome) + "_bucket{le=\"+Inf\"} " + QByteArray::number(h.total) + '\n';
    t += QByteArray(nome) + "_sum " + numero(h.soma) + '\n';
    t += QByteArray(nome) + "_count " + QByteArray::number(h.total) + '\n';
}

} // namespace

QString nomeLink(Link l)
{
    switch (l) {
    case Link::Controlador: return QStringLiteral("controller");
    case Link::Balanca: return QStringLiteral("scale");
    case Link::Leitor: return QStringLiteral("reader");
    case Link::Impressora: return QStringLiteral("printer");
    case Link::Banco: return QStringLiteral("database");
    case Link::Opc: return QStringLiteral("opc");
    }
    return QString();
}

void caixaContada(qint64 linha, bool ok, const QString &codigo)
{
    Registro &r = registro();
    const std::lock_guard<std::mutex> g(r.mutex);
    // A good box's code is dropped, so all good boxes of a line share one series whatever code was
    // passed.
    ++r.caixas[{linha, ok, ok ? QString() : codigo}];
}

void respostaObservada(double segundos)
{
    Registro &r = registro();
    const std::lock_guard<std::mutex> g(r.mutex);
    r.resposta.observa(segundos);
}

void etiquetaObservada(double segundos)
{
    Registro &r = registro();
    const std::lock_guard<std::mutex> g(r.mutex);
    r.etiqueta.observa(segundos);
}

void link(Link l, bool up)
{
    Registro &r = registro();
    const std::lock_guard<std::mutex> g(r.mutex);
    // The enum value indexes the array; a reported state stays until the next report, a stop or
    // zera.
    r.links[size_t(l)] = up;
}

void reconexaoBanco()
{
    Registro &r = registro();
    const std::lock_guard<std::mutex> g(r.mutex);
    ++r.reconexoes;
}

void estacaoExecutando(bool executando)
{
    Registro &r = registro();
    const std::lock_guard<std::mutex> g(r.mutex);
    // A stop forgets the links so that the next run reports its own.
    if (!executando)
        r.links.fill(std::nullopt);
    r.executando = executando;
}

QByteArray exposicao()
{
    Registro &r = registro();
    std::map<std::tuple<qint64, bool, QString>, quint64> caixas;
    // The histograms go through optional because Histograma has no default constructor.
    std::optional<Histograma> resposta, etiqueta;
    std::array<std::optional<bool>, kLinks> links;
    quint64 reconexoes = 0;
    bool executando = false;
    {
        const std::lock_guard<std::mutex> g(r.mutex);
        caixas = r.caixas;
        resposta = r.resposta;
        etiqueta = r.etiqueta;
        links = r.links;
        reconexoes = r.reconexoes;
        executando = r.executando;
    }

    QByteArray t;
    t.reserve(4096);
    cabecalho(t, "prodauto_boxes_total", "counter",
              "Station records written since the station process started, by line, result (ok or rejected) and "
              "error code.");
    // std::map iterates in key order, so the series come out sorted by line, then rejected before
    // ok (false sorts before true), then by code.
    for (const auto &[chave, n] : caixas) {
        const auto &[linha, ok, codigo] = chave;
        t += "prodauto_boxes_total{line=\"" + QByteArray::number(linha) + "\",result=\"" +
             (ok ? QByteArray("ok") : QByteArray("rejected")) + "\",code=\"" + valorRotulo(codigo) + "\"} " +
             QByteArray::number(n) + '\n';
    }
    histograma(t, "prodauto_reply_seconds", "From a box's text received to the controller's answer.", *resposta);
    histograma(t, "prodauto_label_seconds", "From a box's text received to its label handed to the printer.",
               *etiqueta);
    cabecalho(t, "prodauto_link_up", "gauge", "1 when the link is up, 0 when it is down; links the run has not reported are absent.");
    // Only links reported in this run are written; an absent link is shown as neither up nor down.
    for (int i = 0; i < kLinks; ++i)
        if (links[size_t(i)])
            t += "prodauto_link_up{link=\"" + nomeLink(Link(i)).toUtf8() + "\"} " + (*links[size_t(i)] ? "1" : "0") +
                 '\n';
    cabecalho(t, "prodauto_database_reconnects_total", "counter",
              "Times the database connection was lost and set up again.");
    t += "prodauto_database_reconnects_total " + QByteArray::number(reconexoes) + '\n';
    cabecalho(t, "prodauto_station_running", "gauge", "1 while the station runs its line.");
    t += QByteArray("prodauto_station_running ") + (executando ? "1" : "0") + '\n';
    return t;
}

Saude saude()
{
    Registro &r = registro();
    Saude s;
    const std::lock_guard<std::mutex> g(r.mutex);
    // Health fails when the station is stopped or any reported link is down. Unreported links do
    // not count, so a running station with only its controller reported up is healthy.
    if (!r.executando)
        s.falhas << QStringLiteral("station stopped");
    for (int i = 0; i < kLinks; ++i)
        if (r.links[size_t(i)] && !*r.links[size_t(i)])
            s.falhas << QStringLiteral("link down: ") + nomeLink(Link(i));
    s.ok = s.falhas.isEmpty();
    return s;
}

void zera()
{
    Registro &r = registro();
    const std::lock_guard<std::mutex> g(r.mutex);
    r.caixas.clear();
    // The histograms are rebuilt from their boundary arrays, which zeroes every counter, the sum
    // and the total.
    r.resposta = Histograma{kLimitesResposta};
    r.etiqueta = Histograma{kLimitesEtiqueta};
    r.links.fill(std::nullopt);
    r.reconexoes = 0;
    r.executando = false;
}

} // namespace pa::metricas
