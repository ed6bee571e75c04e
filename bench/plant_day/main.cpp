// A plant day on one database: N stations (separate prodauto-host processes, offscreen, each on its own
// line and workstation, each printing to its own network label printer), fed by their own controllers as
// fast as they answer or, with --pace, one box per interval. From three stations on, the last line reads
// a USB code reader and weighs on a streaming network scale and the one before it is an 'Aplipack' line;
// the others are 'Torfresma' lines. The cluster is private and durable.
//
// The day plays the everyday faults, each once, one after the other: the 'Aplipack' controller restarts,
// the network scale restarts, the reader is unplugged and plugged back, a 'Torfresma' controller loses
// its power with an answer on the way, the database server restarts, the first station's printer stalls,
// the server hangs (stops answering for 20 s without closing anything); all along, the plant's database
// refuses some export boxes once, and their controllers feed them again.
//
// It reports per station and in total boxes per second, CPU per box in the first and the last tenth,
// resident memory at start and end, reply latency median and p99; per kind of line the reply latency and
// the latency from a box's text (or reader read) to its label at the printer, for the boxes whose life
// crossed no caused fault; then checks the day and prints each invariant PASS or FAIL. Exit status 1 when
// one fails.
//
// Usage: bench_plant_day [--stations N] [--minutes M | --seconds S] [--pace SECONDS] [--faults LIST]
//                        [--statements] [--keep]
// LIST is "all" (the default), "none", or some of aplipack,scale,reader,power,restart,printer,hang,refusal.
// (A first argument that is a connection string, as ./run bench passes to every benchmark, is ignored:
// the day runs on a cluster of its own, removed afterwards.)

#include "aplipack.h"
#include "bancada.h"
#include "consultas.h"
#include "controlador.h"
#include "falhas.h"
#include "impressora.h"
#include "leitor_balanca.h"
#include "planta.h"
#include "support/cluster_proprio.h"
#include "support/porta_livre.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

namespace {

using bancada::percentil;

const QStringList kFalhas = {QStringLiteral("aplipack"), QStringLiteral("scale"),   QStringLiteral("reader"),
                             QStringLiteral("power"),    QStringLiteral("restart"), QStringLiteral("printer"),
                             QStringLiteral("hang"),     QStringLiteral("refusal")};

// After its peer is back a line takes boxes again within this long.
constexpr qint64 kRetomaUs = 10000000;

struct Opcoes {
    int estacoes = 8;
    double segundos = 120;
    double ritmo = 0; // seconds between two boxes of a line; 0: as fast as the station answers
    QStringList falhas = kFalhas;
    bool estatisticas = false;
    bool manter = false;
};

// CPU seconds (user + system) and resident kB of a process, from /proc.
struct Amostra {
    double cpu = 0;
    qint64 rssKb = 0;
    int caixas = 0;
};

Amostra amostra(qint64 pid)
{
    Amostra a;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        // Fields after the command (which may hold spaces) start at its closing parenthesis.
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 13)
            a.cpu = double(f[11].toLongLong() + f[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &l : status.readAll().split('\n'))
            if (l.startsWith("VmRSS:"))
                a.rssKb = l.mid(6).trimmed().split(' ').value(0).toLongLong();
    return a;
}

// Waits, serving events, until `pronto` holds or `ms` pass; a timer wakes the wait for conditions
// on the clock.
template <class F>
bool aguarda(F pronto, qint64 ms)
{
    QElapsedTimer t;
    t.start();
    QTimer tique;
    tique.start(20);
    while (!pronto()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Estacao {
    planta::Estacao e;
    std::unique_ptr<QProcess> processo;
    std::unique_ptr<Controlador> controlador;
    Impressora impressora;
    qint64 pid = 0;
    bool encerrando = false; // told to stop
    bool morreu = false;     // ended before it was told to
    Amostra inicio, decimo, noveDecimos, fim;
};

const char *nomeTipo(planta::Tipo t)
{
    switch (t) {
    case planta::Tipo::Aplipack: return "Aplipack";
    case planta::Tipo::LeitorBalanca: return "reader+scale";
    default: return "Torfresma";
    }
}

bool falhou(const QList<planta::Verificacao> &v)
{
    return std::any_of(v.begin(), v.end(), [](const planta::Verificacao &x) { return !x.ok; });
}

QString ms(double us) { return QString::number(us / 1000, 'f', 1); }

int uso()
{
    std::fprintf(stderr, "usage: bench_plant_day [--stations N] [--minutes M | --seconds S] [--pace SECONDS]\n"
                         "                       [--faults all|none|LIST] [--statements] [--keep]\n"
                         "LIST: some of %s, separated by commas\n",
                 qPrintable(kFalhas.join(u',')));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Opcoes o;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool valor = i + 1 < args.size();
        if (a == QLatin1String("--stations") && valor)
            o.estacoes = std::clamp(args[++i].toInt(), 1, 60);
        else if (a == QLatin1String("--minutes") && valor)
            o.segundos = args[++i].toDouble() * 60;
        else if (a == QLatin1String("--seconds") && valor)
            o.segundos = args[++i].toDouble();
        else if (a == QLatin1String("--pace") && valor)
            o.ritmo = args[++i].toDouble();
        else if (a == QLatin1String("--faults") && valor) {
            const QString lista = args[++i];
            o.falhas = lista == QLatin1String("all")    ? kFalhas
                       : lista == QLatin1String("none") ? QStringList()
                                                         : lista.split(u',', Qt::SkipEmptyParts);
            for (const QString &f : o.falhas)
                if (!kFalhas.contains(f))
                    return uso();
        } else if (a == QLatin1String("--statements"))
            o.estatisticas = true;
        else if (a == QLatin1String("--keep"))
            o.manter = true;
        else if (i == 1 && a.contains(u'='))
            continue; // ./run bench's connection string: this day has a cluster of its own
        else
            return uso();
    }
    if (o.segundos < 4 || o.ritmo < 0) {
        std::fprintf(stderr, "the day needs at least 4 seconds, and a pace is a positive number of seconds\n");
        return 2;
    }
    const QString bin = QCoreApplication::applicationDirPath();
    if (!QFile::exists(bin + QStringLiteral("/prodauto-host"))) {
        std::fprintf(stderr, "prodauto-host is not built beside %s\n", qPrintable(bin));
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto falha = [&](const char *nome) { return o.falhas.contains(QLatin1String(nome)); };

    std::printf("plant day: %d stations, %.0f s, %s, durable cluster (fsync, synchronous_commit on); faults: %s\n",
                o.estacoes, o.segundos,
                o.ritmo > 0 ? qPrintable(QStringLiteral("one box per %1 s per line").arg(o.ritmo)) : "as fast as they answer",
                o.falhas.isEmpty() ? "none" : qPrintable(o.falhas.join(QStringLiteral(", "))));
    ClusterProprio::Opcoes co;
    co.duravel = true;
    if (o.estatisticas)
        co.configuracao = QStringLiteral("shared_preload_libraries = 'pg_stat_statements'\npg_stat_statements.track = all\n"
                                          "pg_stat_statements.track_planning = on\n");
    ClusterProprio cluster(co);
    if (!cluster.available()) {
        std::fprintf(stderr, "cluster: %s\n", qPrintable(cluster.skipReason()));
        return 1;
    }
    QTemporaryDir pasta(QDir::tempPath() + QStringLiteral("/prodauto-plant-XXXXXX"));
    pasta.setAutoRemove(!o.manter);

    QElapsedTimer relogio;
    relogio.start();
    const auto agoraUs = [&] { return relogio.nsecsElapsed() / 1000; };
    Falhas falhas;
    std::vector<Estacao> estacoes(size_t(o.estacoes));
    // Line kinds: the last a reader-and-scale line, the one before it 'Aplipack' (from three stations on).
    const bool comLeitor = o.estacoes >= 2, comAplipack = o.estacoes >= 3;
    QList<planta::Estacao> planos;
    for (int n = 1; n <= o.estacoes; ++n) {
        Estacao &s = estacoes[size_t(n - 1)];
        if (!s.impressora.inicia(bin, pasta.filePath(QStringLiteral("etiquetas-%1.prn").arg(n)), relogio))
            return 1;
        const planta::Tipo tipo = comLeitor && n == o.estacoes      ? planta::Tipo::LeitorBalanca
                                  : comAplipack && n == o.estacoes - 1 ? planta::Tipo::Aplipack
                                                                       : planta::Tipo::Torfresma;
        planos << planta::estacao(n, tipo, portaLivre(), s.impressora.destino());
    }
    DispositivosLeitor dispositivos;
    if (comLeitor) {
        if (!dispositivos.inicia(bin, pasta.filePath(QStringLiteral("leitor"))))
            return 1;
        planos.last().leitor = dispositivos.leitor;
        planos.last().portaEscala = dispositivos.portaEscala;
    }
    // Enough pre-labels of each kind for a fast station, or for twice the boxes of a paced one.
    const int preEtiquetas = std::max(2000, int(o.ritmo > 0 ? 2 * o.segundos / o.ritmo : o.segundos * 200));
    try {
        planta::prepara(cluster, planos, preEtiquetas);
        if (falha("refusal"))
            planta::preparaRecusas(cluster, planos);
        if (o.estatisticas)
            cluster.exec(QStringLiteral("create extension if not exists pg_stat_statements"));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "preparing the plant: %s\n", e.what());
        return 1;
    }

    // Declared after the stations' controllers, so it goes first: no look-up outlives them.
    auto consultas = std::make_unique<Consultas>(cluster.conninfo());
    LeitorBalanca *leitor = nullptr;
    ControladorAplipack *aplipack = nullptr;
    for (int i = 0; i < o.estacoes; ++i) {
        Estacao &s = estacoes[size_t(i)];
        s.e = planos[i];
        s.processo = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ClientName"), s.e.nome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), pasta.path());
        // The stations keep their window settings apart from the user's.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), qEnvironmentVariable("PLANT_DAY_CONFIG", pasta.path()));
        s.processo->setProcessEnvironment(env);
        // A line whose controller gets no answers reads the station's log: it says when the station waits.
        const bool lendoLog = s.e.tipo != planta::Tipo::Torfresma;
        const QString log = pasta.filePath(QStringLiteral("host-%1.err").arg(s.e.numero));
        s.processo->setStandardOutputFile(pasta.filePath(QStringLiteral("host-%1.out").arg(s.e.numero)));
        if (!lendoLog)
            s.processo->setStandardErrorFile(log);
        QObject::connect(s.processo.get(), &QProcess::finished, [&s] { s.morreu = s.morreu || !s.encerrando; });
        s.processo->start(bin + QStringLiteral("/prodauto-host"),
                          {QStringLiteral("--db"), cluster.conninfo(), QStringLiteral("--nonmodal"), QStringLiteral("--auto-ok"),
                           QStringLiteral("--start"), QString::number(s.e.linha), QStringLiteral("--log-level"),
                           lendoLog ? QStringLiteral("debug") : QStringLiteral("warning")});
        s.processo->waitForStarted();
        s.pid = s.processo->processId();
        switch (s.e.tipo) {
        case planta::Tipo::LeitorBalanca:
            s.controlador = std::make_unique<LeitorBalanca>(s.e, relogio, falhas, dispositivos, *s.processo, log, *consultas);
            leitor = static_cast<LeitorBalanca *>(s.controlador.get());
            break;
        case planta::Tipo::Aplipack:
            s.controlador = std::make_unique<ControladorAplipack>(s.e, relogio, falhas, *s.processo, log, *consultas);
            aplipack = static_cast<ControladorAplipack *>(s.controlador.get());
            if (!aplipack->escuta())
                return 1;
            break;
        case planta::Tipo::Torfresma:
            s.controlador = std::make_unique<Controlador>(s.e, relogio, falhas);
            if (falha("refusal"))
                s.controlador->comRecusas();
            break;
        }
        if (o.ritmo > 0) {
            // Lines are not in step: each starts at its own point of the interval (golden-ratio spread).
            const double fase = std::fmod(0.6180339887 * i, 1.0);
            s.controlador->ritmo(qint64(o.ritmo * 1e6), qint64(fase * o.ritmo * 1e6));
        }
        s.controlador->inicia();
    }
    const qint64 partida = std::max<qint64>(120000, 4000LL * o.estacoes);
    const bool conectados = aguarda(
        [&] {
            return std::all_of(estacoes.begin(), estacoes.end(), [](const Estacao &s) {
                return s.morreu || (s.controlador->conectado() && s.controlador->respondidas() > 0);
            });
        },
        partida);
    if (!conectados)
        std::printf("not every station answered its first box within %lld s\n", partida / 1000);

    // The day: samples at its start, its first and last tenth and its end; the faults on a schedule.
    const qint64 t0 = relogio.elapsed();
    const qint64 duracao = qint64(o.segundos * 1000);
    auto segundo = [&] { return double(relogio.elapsed() - t0) / 1000; };
    auto amostraTodas = [&](Amostra Estacao::*campo) {
        for (Estacao &s : estacoes) {
            s.*campo = amostra(s.pid);
            (s.*campo).caixas = s.controlador->respondidas();
        }
    };
    amostraTodas(&Estacao::inicio);
    auto aos = [&](double fracao, std::function<void()> acao) {
        QTimer::singleShot(std::max<qint64>(0, qint64(double(duracao) * fracao) - (relogio.elapsed() - t0)), &app, std::move(acao));
    };
    aos(0.1, [&] { amostraTodas(&Estacao::decimo); });
    aos(0.9, [&] { amostraTodas(&Estacao::noveDecimos); });
    // Played: how many of each fault happened, for the day's checks.
    std::map<QString, int> tocadas;
    if (falha("aplipack") && aplipack) {
        const int ms = int(std::min<qint64>(3000, duracao / 10));
        aos(0.12, [&, ms] {
            std::printf("%.1f s: the 'Aplipack' controller of %s restarts (%d ms)\n", segundo(), qPrintable(aplipack->estacao().nome), ms);
            aplipack->reinicia(ms);
            ++tocadas["aplipack"];
        });
    }
    if (leitor) {
        const int ms = int(std::min<qint64>(2000, duracao / 12));
        if (falha("scale"))
            aos(0.18, [&, ms] {
                std::printf("%.1f s: the network scale of %s restarts (%d ms)\n", segundo(), qPrintable(leitor->estacao().nome), ms);
                leitor->reiniciaEscala(ms);
                ++tocadas["scale"];
            });
        if (falha("reader"))
            aos(0.25, [&, ms] {
                std::printf("%.1f s: the reader of %s is unplugged (%d ms)\n", segundo(), qPrintable(leitor->estacao().nome), ms);
                leitor->desconectaLeitor(ms);
                ++tocadas["reader"];
            });
    }
    if (falha("power")) {
        // A 'Torfresma' line other than the first (whose printer stalls), when there is one.
        Controlador *alvo = nullptr;
        for (Estacao &s : estacoes)
            if (s.e.tipo == planta::Tipo::Torfresma && (!alvo || alvo->estacao().numero == 1))
                alvo = s.controlador.get();
        if (alvo)
            aos(0.31, [&, alvo] {
                std::printf("%.1f s: the controller of %s loses its power\n", segundo(), qPrintable(alvo->estacao().nome));
                alvo->quedaDeEnergia();
                ++tocadas["power"];
            });
    }
    std::thread reinicio;
    std::atomic<bool> reiniciou = false;
    bool reinicioOk = false;
    if (falha("restart"))
        aos(0.37, [&] {
            std::printf("%.1f s: restarting the database server\n", segundo());
            const int f = falhas.inicia(QStringLiteral("database server restart"), TipoFalha::Banco, 0, agoraUs());
            reinicio = std::thread([&, f] {
                reinicioOk = cluster.reinicia();
                QMetaObject::invokeMethod(&app, [&, f] { falhas.volta(f, agoraUs()); }, Qt::QueuedConnection);
                reiniciou = true;
            });
            ++tocadas["restart"];
        });
    if (falha("printer")) {
        const qint64 parada = std::min<qint64>(30000, duracao / 5);
        aos(0.46, [&, parada] {
            std::printf("%.1f s: the printer of %s stalls for %.1f s\n", segundo(), qPrintable(planos.first().nome),
                        double(parada) / 1000);
            const int f = falhas.inicia(QStringLiteral("printer stall"), TipoFalha::Impressora, 1, agoraUs());
            estacoes.front().impressora.comando(QByteArrayLiteral("stall ") + QByteArray::number(parada));
            QTimer::singleShot(parada, &app, [&, f] { falhas.volta(f, agoraUs()); });
            ++tocadas["printer"];
        });
    }
    if (falha("hang")) {
        const qint64 parada = std::min<qint64>(20000, duracao / 6);
        aos(0.69, [&, parada] {
            std::printf("%.1f s: the database server hangs for %.1f s\n", segundo(), double(parada) / 1000);
            const int f = falhas.inicia(QStringLiteral("database server hang"), TipoFalha::Banco, 0, agoraUs());
            if (!cluster.congela()) {
                std::fprintf(stderr, "the database server's processes could not be stopped\n");
                return;
            }
            ++tocadas["hang"];
            QTimer::singleShot(parada, &app, [&, f] {
                cluster.descongela();
                falhas.volta(f, agoraUs());
                std::printf("%.1f s: the database server answers again\n", segundo());
            });
        });
    }
    aguarda([&] { return relogio.elapsed() - t0 >= duracao; }, duracao + 1000);
    amostraTodas(&Estacao::fim);
    const double segundos = double(relogio.elapsed() - t0) / 1000;
    const qint64 fimUs = agoraUs();
    if (reinicio.joinable()) {
        reinicio.join();
        QCoreApplication::processEvents(); // the restart's return
    }

    for (Estacao &s : estacoes)
        s.controlador->para();
    aguarda([&] { return std::all_of(estacoes.begin(), estacoes.end(), [](const Estacao &s) { return s.controlador->ocioso(); }); },
            130000);
    // Stopped like a service manager stops a kiosk.
    bool encerradas = true;
    for (Estacao &s : estacoes) {
        if (s.morreu)
            continue;
        s.encerrando = true;
        s.processo->terminate();
    }
    for (Estacao &s : estacoes) {
        if (!s.encerrando)
            continue;
        if (!s.processo->waitForFinished(60000) || s.processo->exitStatus() != QProcess::NormalExit ||
            s.processo->exitCode() != 0) {
            encerradas = false;
            std::printf("station %d did not stop cleanly (exit %d)\n", s.e.numero, s.processo->exitCode());
        }
    }
    consultas.reset();
    dispositivos.encerra();
    for (Estacao &s : estacoes)
        s.impressora.encerra();

    // Each box label's arrival, by its box number, on the box it was printed for.
    {
        QHash<QString, qint64> preDoNumero;
        PGconn *c = cluster.connect();
        PGresult *r = PQexec(c, "select e.numero_caixa, a.id_pre_etiqueta from korva_pcp.producao_automatica a"
                                " join korva_pcp.lote_entrada e on e.id_lote_entrada = a.id_lote_entrada"
                                " where a.mensagem_erro = 'Gerado Lote Entrada'");
        for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i)
            preDoNumero.insert(QString::fromLatin1(PQgetvalue(r, i, 0)), QByteArray(PQgetvalue(r, i, 1)).toLongLong());
        PQclear(r);
        PQfinish(c);
        for (Estacao &s : estacoes) {
            QHash<qint64, Controlador::Caixa *> gravada; // the box of a pre-label that was answered "200"
            for (Controlador::Caixa &cx : s.controlador->caixas())
                if (cx.preEtiqueta && cx.resposta.startsWith(QLatin1String("200")))
                    gravada.insert(cx.preEtiqueta, &cx);
            for (const Impressora::Etiqueta &et : s.impressora.etiquetas()) {
                Controlador::Caixa *cx = gravada.value(preDoNumero.value(et.numeroCaixa));
                if (cx && cx->etiquetaUs < 0)
                    cx->etiquetaUs = et.chegouUs;
            }
        }
    }

    // Figures.
    // Memory at the first box, at the end of the first tenth (the grid's buffer, the caches and the
    // allocator's pools have grown by then) and at the end.
    std::printf("\n%-9s %-12s %7s %7s %11s %11s %9s %9s %9s %8s %8s\n", "station", "line", "boxes", "box/s",
                "cpu/box 1st", "cpu/box end", "rss start", "rss 1/10", "rss end", "median", "p99");
    std::vector<double> todas;
    planta::Respostas porResposta;
    int caixasTotal = 0, semResposta = 0, inesperadas = 0, sobras = 0, erros9999 = 0, erros9992 = 0;
    double cpuPrimeiro = 0, cpuUltimo = 0;
    int caixasPrimeiro = 0, caixasUltimo = 0;
    QStringList exemplos;
    for (const Estacao &s : estacoes) {
        std::vector<double> lat;
        int respondidas = 0;
        // The last answer of each pre-label decides what the database must hold for it.
        std::map<qint64, const Controlador::Caixa *> ultima;
        for (const Controlador::Caixa &c : s.controlador->caixas()) {
            if (c.resposta.isEmpty())
                continue;
            ++respondidas;
            lat.push_back(c.latenciaUs);
            if (c.resposta.startsWith(QLatin1String("400: ERROR_9999")))
                ++erros9999;
            if (!c.segunda.isEmpty())
                ++erros9992;
            if (!s.controlador->respostaEsperada(c)) {
                ++inesperadas;
                if (exemplos.size() < 10)
                    exemplos << QStringLiteral("station %1, kind %2, pre-label %3, sent at %4 s: %5 %6")
                                    .arg(s.e.numero)
                                    .arg(int(c.tipo))
                                    .arg(c.preEtiqueta)
                                    .arg(double(c.enviadaUs) / 1e6, 0, 'f', 1)
                                    .arg(c.resposta, c.segunda);
            }
            if (c.preEtiqueta != 0)
                ultima[c.preEtiqueta] = &c;
        }
        for (const auto &[pre, c] : ultima) {
            if (c->gramas > 0 && c->resposta.startsWith(QLatin1String("200")))
                porResposta.pesadas << qMakePair(pre, c->gramas);
            (!c->resposta.startsWith(QLatin1String("200")) ? porResposta.rejeitadas
             : c->segunda.isEmpty()                        ? porResposta.boas
                                                           : porResposta.semEtiqueta)
                << pre;
        }
        semResposta += s.controlador->semResposta();
        sobras += int(s.controlador->sobras().size());
        todas.insert(todas.end(), lat.begin(), lat.end());
        caixasTotal += respondidas;
        const int primeiro = s.decimo.caixas - s.inicio.caixas, ultimo = s.fim.caixas - s.noveDecimos.caixas;
        const double cpu1 = primeiro ? (s.decimo.cpu - s.inicio.cpu) / primeiro : 0;
        const double cpu9 = ultimo ? (s.fim.cpu - s.noveDecimos.cpu) / ultimo : 0;
        cpuPrimeiro += s.decimo.cpu - s.inicio.cpu;
        cpuUltimo += s.fim.cpu - s.noveDecimos.cpu;
        caixasPrimeiro += primeiro;
        caixasUltimo += ultimo;
        std::printf("%-9s %-12s %7d %7.1f %8.0f us %8.0f us %6.1f MB %6.1f MB %6.1f MB %5.1f ms %5.1f ms\n",
                    qPrintable(s.e.nome), nomeTipo(s.e.tipo), s.fim.caixas - s.inicio.caixas,
                    (s.fim.caixas - s.inicio.caixas) / segundos, cpu1 * 1e6, cpu9 * 1e6, double(s.inicio.rssKb) / 1024,
                    double(s.decimo.rssKb) / 1024, double(s.fim.rssKb) / 1024, percentil(lat, 0.5) / 1000,
                    percentil(lat, 0.99) / 1000);
    }
    int noDia = 0;
    for (const Estacao &s : estacoes)
        noDia += s.fim.caixas - s.inicio.caixas;
    const double cpuPorCaixa1 = caixasPrimeiro ? cpuPrimeiro / caixasPrimeiro : 0;
    const double cpuPorCaixa9 = caixasUltimo ? cpuUltimo / caixasUltimo : 0;
    std::printf("%-9s %-12s %7d %7.1f %8.0f us %8.0f us %29s %5.1f ms %5.1f ms\n", "total", "", noDia, noDia / segundos,
                cpuPorCaixa1 * 1e6, cpuPorCaixa9 * 1e6, "", percentil(todas, 0.5) / 1000, percentil(todas, 0.99) / 1000);
    std::printf("answers: %d texts answered, %d by \"400: ERROR_9999\", %d recorded boxes whose label failed "
                "(\"200\" + \"400: ERROR_9992\")\n",
                caixasTotal, erros9999, erros9992);

    // Latency by kind of line, over the day and outside the caused faults: reply (the answer, or the
    // station record of a line that gets none) and label (the box's text, or its reader read, to its label
    // at the printer). The boxes sent before the day began, while the other stations were still starting,
    // are counted apart: a plant does not start every station in the same second.
    struct PorTipo {
        std::vector<double> resposta, etiqueta, respostaEmFalha;
    };
    std::vector<double> antesDoDia;
    struct Lenta {
        double latenciaUs;
        QString estacao;
        double enviadaS;
    };
    std::vector<Lenta> lentas;
    std::map<planta::Tipo, PorTipo> porTipo;
    // The goal speaks for the lines with a controller: a reader-and-scale line weighs each box for its
    // whole weighing window (500 ms) first.
    PorTipo geral, controladas;
    for (const Estacao &s : estacoes) {
        PorTipo &t = porTipo[s.e.tipo];
        for (const Controlador::Caixa &c : s.controlador->caixas()) {
            if (c.resposta.isEmpty())
                continue;
            if (c.enviadaUs / 1000 < t0) {
                antesDoDia.push_back(c.latenciaUs);
                continue;
            }
            if (falhas.cruza(s.e.numero, c.enviadaUs, c.respondidaUs)) {
                t.respostaEmFalha.push_back(c.latenciaUs);
                geral.respostaEmFalha.push_back(c.latenciaUs);
                continue;
            }
            const bool controlada = s.e.tipo != planta::Tipo::LeitorBalanca;
            if (controlada)
                lentas.push_back({c.latenciaUs, s.e.nome, double(c.enviadaUs / 1000 - t0) / 1000});
            for (PorTipo *x : {&t, &geral, controlada ? &controladas : nullptr}) {
                if (!x)
                    continue;
                x->resposta.push_back(c.latenciaUs);
                if (c.etiquetaUs >= 0)
                    x->etiqueta.push_back(double(c.etiquetaUs - c.enviadaUs));
            }
        }
    }
    std::printf("\nlatency outside the caused faults\n%-13s %7s %12s %9s %7s %12s %9s %14s %12s\n", "line", "boxes",
                "reply median", "p99", "labels", "label median", "p99", "around faults", "their p99");
    auto linhaLatencia = [](const char *nome, const PorTipo &t) {
        std::printf("%-13s %7zu %9s ms %6s ms %7zu %9s ms %6s ms %14zu %9s ms\n", nome, t.resposta.size(),
                    qPrintable(ms(percentil(t.resposta, 0.5))), qPrintable(ms(percentil(t.resposta, 0.99))),
                    t.etiqueta.size(), qPrintable(ms(percentil(t.etiqueta, 0.5))), qPrintable(ms(percentil(t.etiqueta, 0.99))),
                    t.respostaEmFalha.size(), qPrintable(ms(percentil(t.respostaEmFalha, 0.99))));
    };
    for (const auto &[tipo, t] : porTipo)
        linhaLatencia(nomeTipo(tipo), t);
    linhaLatencia("all", geral);
    std::printf("boxes sent before the day, while the stations started: %zu, reply median %s ms, p99 %s ms\n",
                antesDoDia.size(), qPrintable(ms(percentil(antesDoDia, 0.5))), qPrintable(ms(percentil(antesDoDia, 0.99))));
    {
        // The slowest answers outside the faults, and when their boxes were sent: what makes the p99.
        std::sort(lentas.begin(), lentas.end(), [](const Lenta &x, const Lenta &y) { return x.latenciaUs > y.latenciaUs; });
        QStringList l;
        for (size_t i = 0; i < std::min<size_t>(lentas.size(), 12); ++i)
            l << QStringLiteral("%1 ms %2 at %3 s").arg(ms(lentas[i].latenciaUs), lentas[i].estacao).arg(lentas[i].enviadaS, 0, 'f', 1);
        std::printf("slowest answers of the controller lines outside the faults: %s\n", qPrintable(l.join(QStringLiteral("; "))));
    }
    {
        // Where in the day the slow answers of the controller lines were (a shared machine's slow moments
        // show there, beside the faults'): p99 of each tenth, all boxes.
        std::vector<std::vector<double>> decimos(10);
        for (const Estacao &s : estacoes)
            if (s.e.tipo != planta::Tipo::LeitorBalanca)
                for (const Controlador::Caixa &c : s.controlador->caixas()) {
                    const qint64 t = c.enviadaUs / 1000 - t0;
                    if (!c.resposta.isEmpty() && t >= 0 && t < duracao)
                        decimos[size_t(t * 10 / duracao)].push_back(c.latenciaUs);
                }
        QStringList p99;
        for (const auto &d : decimos)
            p99 << (d.empty() ? QStringLiteral("-") : ms(percentil(d, 0.99)));
        std::printf("reply p99 of the controller lines by tenth of the day, every box (ms): %s\n",
                    qPrintable(p99.join(u' ')));
    }
    if (o.ritmo > 0 && !controladas.resposta.empty())
        std::printf("goal at %d lines, over the lines with a controller: p99 reply <= 50 ms %s (%s ms), p99 label <= 100 ms "
                    "%s (%s ms)\n",
                    o.estacoes, percentil(controladas.resposta, 0.99) <= 50000 ? "met" : "MISSED",
                    qPrintable(ms(percentil(controladas.resposta, 0.99))),
                    percentil(controladas.etiqueta, 0.99) <= 100000 ? "met" : "MISSED",
                    qPrintable(ms(percentil(controladas.etiqueta, 0.99))));

    std::printf("\nfaults caused:\n");
    for (const Falha &f : falhas.todas())
        std::printf("  %-45s %7.1f s  back at %s\n", qPrintable(f.nome), double(f.inicioUs) / 1e6 - double(t0) / 1000,
                    f.voltaUs < 0 ? "never" : qPrintable(QStringLiteral("%1 s").arg(double(f.voltaUs) / 1e6 - double(t0) / 1000, 0, 'f', 1)));

    // Invariants.
    QList<planta::Verificacao> v;
    int enviados = 0;
    for (const Estacao &s : estacoes)
        enviados += int(s.controlador->caixas().size());
    int naoLidas = leitor ? leitor->naoLidas() : 0;
    // A reader text sent while the station waits for one is never lost, and its record names it (it is
    // sent again so the day goes on, but the loss is a fault).
    if (leitor)
        v << planta::Verificacao{QStringLiteral("every reader text was taken by the station and recorded with its reading"),
                                 naoLidas == 0, naoLidas ? QStringLiteral("%1 not, each named above").arg(naoLidas) : QString()};
    {
        // A line that gets no answer knows its box by the text its record holds.
        int semTexto = 0;
        for (const Estacao &s : estacoes)
            if (auto *r = dynamic_cast<const ControladorPorRegistro *>(s.controlador.get()))
                semTexto += r->semTexto();
        if (leitor || aplipack)
            v << planta::Verificacao{QStringLiteral("every station record of a line without answers holds its box's text"),
                                     semTexto == 0, semTexto ? QStringLiteral("%1 do not, each named above").arg(semTexto) : QString()};
    }
    v << planta::Verificacao{QStringLiteral("every text sent while its link was up was answered exactly once"),
                             semResposta == 0 && sobras == 0 && caixasTotal == enviados,
                             QStringLiteral("%1 sent, %2 answered, %3 without answer, %4 answers nobody asked for")
                                 .arg(enviados)
                                 .arg(caixasTotal)
                                 .arg(semResposta)
                                 .arg(sobras)};
    v << planta::Verificacao{QStringLiteral("every answer is the one its text calls for (ERROR_9999 and ERROR_9992 "
                                            "only around the caused faults)"),
                             inesperadas == 0, exemplos.join(QStringLiteral("; "))};
    // Every line takes a box ("200") again within 10 s of the return of the peer it lost (the database's
    // for every line); a day that ended sooner than that after the return, or a fault that came next,
    // has nothing to say of it.
    {
        QStringList tarde;
        double pior = 0;
        int vistas = 0;
        for (const Falha &f : falhas.todas()) {
            if (f.tipo == TipoFalha::Impressora)
                continue;
            for (const Estacao &s : estacoes) {
                if (f.estacao != 0 && f.estacao != s.e.numero)
                    continue;
                if (f.voltaUs < 0) {
                    tarde << QStringLiteral("%1: %2 never came back").arg(s.e.nome, f.nome);
                    continue;
                }
                qint64 primeira = -1;
                for (const Controlador::Caixa &c : s.controlador->caixas())
                    if (c.respondidaUs >= f.voltaUs && c.resposta.startsWith(QLatin1String("200"))) {
                        primeira = c.respondidaUs;
                        break;
                    }
                if (primeira < 0 && fimUs - f.voltaUs < kRetomaUs)
                    continue;
                // Another fault that hit the line before it took a box again answers for the wait.
                const qint64 ate = primeira < 0 ? f.voltaUs + kRetomaUs : primeira;
                if (std::any_of(falhas.todas().begin(), falhas.todas().end(), [&](const Falha &g) {
                        return &g != &f && (g.estacao == 0 || g.estacao == s.e.numero) && g.inicioUs >= f.inicioUs &&
                               g.inicioUs < ate;
                    }))
                    continue;
                ++vistas;
                const double atraso = primeira < 0 ? double(fimUs - f.voltaUs) : double(primeira - f.voltaUs);
                pior = std::max(pior, atraso);
                if (primeira < 0 || atraso > double(kRetomaUs))
                    tarde << QStringLiteral("%1 after the %2: %3").arg(s.e.nome, f.nome,
                                                                        primeira < 0 ? QStringLiteral("no box taken")
                                                                                     : QStringLiteral("%1 s").arg(atraso / 1e6, 0, 'f', 1));
            }
        }
        v << planta::Verificacao{QStringLiteral("every line takes boxes again within 10 s of its peer's return"), tarde.isEmpty(),
                                 tarde.isEmpty() ? (vistas ? QStringLiteral("%1 returns, the slowest %2 s").arg(vistas).arg(pior / 1e6, 0, 'f', 1)
                                                           : QStringLiteral("no return to check"))
                                                 : tarde.mid(0, 10).join(QStringLiteral("; "))};
    }
    // A box the plant refused was taken when fed again (or was a sample of its lot instead).
    if (falha("refusal")) {
        int recusadas = 0, retomadas = 0;
        QStringList perdidas;
        for (const Estacao &s : estacoes) {
            const auto &cx = s.controlador->caixas();
            for (size_t i = 0; i < cx.size(); ++i) {
                if (!Controlador::recusada(cx[i]))
                    continue;
                ++recusadas;
                const auto depois = std::find_if(cx.begin() + qsizetype(i) + 1, cx.end(), [&](const Controlador::Caixa &c) {
                    return c.tipo == Controlador::Tipo::Realimentada && c.preEtiqueta == cx[i].preEtiqueta;
                });
                if (depois != cx.end() && s.controlador->respostaEsperada(*depois))
                    ++retomadas;
                else if (depois != cx.end() || fimUs - cx[i].respondidaUs > kRetomaUs) // else the day ended first
                    perdidas << QStringLiteral("%1 (refused at %2 s: %3): %4")
                                    .arg(cx[i].preEtiqueta)
                                    .arg(double(cx[i].respondidaUs) / 1e6 - double(t0) / 1000, 0, 'f', 1)
                                    .arg(cx[i].resposta)
                                    .arg(depois == cx.end() ? QStringLiteral("not fed again in the %1 texts after it").arg(cx.size() - i - 1)
                                                                                   : depois->resposta.isEmpty() ? QStringLiteral("no answer")
                                                                                                                : depois->resposta);
            }
        }
        v << planta::Verificacao{QStringLiteral("every export box the plant refused was taken when fed again"),
                                 recusadas > 0 && perdidas.isEmpty(),
                                 recusadas == 0 ? QStringLiteral("no box was refused")
                                                : QStringLiteral("%1 refused, %2 taken when fed again%3")
                                                      .arg(recusadas)
                                                      .arg(retomadas)
                                                      .arg(perdidas.isEmpty() ? QString() : QStringLiteral("; not: ") + perdidas.mid(0, 5).join(u' '))};
    }
    // The outages of the lines whose station is the one to see them: of an 'Aplipack' controller, of a
    // scale, of a reader (a 'Torfresma' controller that lost its power just comes back on a new connection).
    for (const Estacao &s : estacoes) {
        for (const auto &[tipo, codigo] : {std::pair{TipoFalha::Esteira, "ERROR_9999"}, std::pair{TipoFalha::Balanca, "ERROR_0002"},
                                           std::pair{TipoFalha::Leitor, "ERROR_0001"}}) {
            if (s.e.tipo == planta::Tipo::Torfresma)
                continue;
            planta::Respostas::Queda q{s.e.linha, QString::fromLatin1(codigo), 0, 0};
            for (const Falha &f : falhas.todas()) {
                if (f.tipo != tipo || f.estacao != s.e.numero)
                    continue;
                ++q.vezes;
                if (falhas.cruza(s.e.numero, f.inicioUs, f.voltaUs, {TipoFalha::Banco}))
                    ++q.semServidor;
            }
            if (q.vezes)
                porResposta.quedas << q;
        }
    }
    try {
        v << planta::verifica(cluster, planos, porResposta);
    } catch (const std::exception &e) {
        v << planta::Verificacao{QStringLiteral("the database could be checked"), false, QString::fromUtf8(e.what())};
    }
    int mortas = 0;
    for (const Estacao &s : estacoes)
        mortas += s.morreu ? 1 : 0;
    v << planta::Verificacao{QStringLiteral("no station process died"), mortas == 0 && encerradas,
                             mortas ? QStringLiteral("%1 ended on their own").arg(mortas) : QString()};
    {
        // Each fault asked for happened (a kind of line it needs may be missing from a small day).
        QStringList faltam;
        const std::map<QString, bool> possivel = {{QStringLiteral("aplipack"), aplipack != nullptr},
                                                  {QStringLiteral("scale"), leitor != nullptr},
                                                  {QStringLiteral("reader"), leitor != nullptr}};
        for (const QString &f : o.falhas) {
            if (f == QLatin1String("refusal") || (possivel.count(f) && !possivel.at(f)))
                continue;
            if (tocadas[f] == 0)
                faltam << f;
        }
        if (falha("restart") && (!reiniciou || !reinicioOk))
            faltam << QStringLiteral("restart (the server did not come back)");
        v << planta::Verificacao{QStringLiteral("every fault of the day was played"), faltam.isEmpty(),
                                 faltam.isEmpty() ? QString() : QStringLiteral("not played: ") + faltam.join(QStringLiteral(", "))};
    }
    std::printf("\n");
    for (const planta::Verificacao &x : v)
        std::printf("%s  %s%s\n", x.ok ? "PASS" : "FAIL", qPrintable(x.nome),
                    x.detalhe.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + x.detalhe + u')'));

    if (o.estatisticas) {
        // Planning apart: a prepared statement whose generic plan never wins is planned at every call.
        std::printf("\nstatements by total server time, planning and execution (pg_stat_statements):\n");
        PGconn *c = cluster.connect();
        PGresult *r = PQexec(c, "select calls, plans, round(total_plan_time::numeric, 0), round(total_exec_time::numeric, 0),"
                                " round(mean_exec_time::numeric, 3), regexp_replace(left(query, 100), '\\s+', ' ', 'g')"
                                " from pg_stat_statements order by total_plan_time + total_exec_time desc limit 25");
        for (int i = 0; i < PQntuples(r); ++i)
            std::printf("%9s calls %9s plans %7s ms planning %7s ms running %7s ms/call  %s\n", PQgetvalue(r, i, 0),
                        PQgetvalue(r, i, 1), PQgetvalue(r, i, 2), PQgetvalue(r, i, 3), PQgetvalue(r, i, 4),
                        PQgetvalue(r, i, 5));
        PQclear(r);
        PQfinish(c);
    }
    const bool mal = falhou(v);
    if (mal || o.manter) {
        pasta.setAutoRemove(false);
        std::printf("\nthe stations' logs stay in %s\n", qPrintable(pasta.path()));
    }
    return mal ? 1 : 0;
}
