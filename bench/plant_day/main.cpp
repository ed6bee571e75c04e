// A plant day on one database: N stations (separate prodauto-host processes, offscreen, each on its own
// 'Torfresma' line and workstation, each printing to its own network label printer) fed as fast as they
// answer by their own controllers, the last one (from two stations on) a reader-and-scale line whose
// code reader and streaming network scale are simulators, on a private cluster with durable settings; in the middle the server
// restarts once and the first station's printer stalls (30 s, or a quarter of a shorter day). Reports per station and in
// total boxes per second, CPU per box in the first and the last tenth, resident memory at start and
// end, latency median and p99; then checks the day over the database and prints each invariant PASS
// or FAIL. Exit status 1 when one fails.
//
// Usage: bench_plant_day [--stations N] [--minutes M | --seconds S] [--statements] [--keep]
// (a first argument that is a connection string, as ./run bench passes to every benchmark, is ignored:
// the day runs on a cluster of its own, removed afterwards).

#include "bancada.h"
#include "controlador.h"
#include "leitor_balanca.h"
#include "planta.h"
#include "support/cluster_proprio.h"

#include "platform/database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using bancada::percentil;

struct Opcoes {
    int estacoes = 8;
    double segundos = 120;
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

quint16 portaLivre()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Waits, serving events, until `pronto` holds or `ms` pass; a timer wakes the wait for conditions
// on the clock.
template <class F>
bool aguarda(F pronto, int ms)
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
    qint64 pid = 0;
    bool encerrando = false; // told to stop
    bool morreu = false;     // ended before it was told to
    Amostra inicio, decimo, noveDecimos, fim;
};

bool falhou(const QList<planta::Verificacao> &v)
{
    return std::any_of(v.begin(), v.end(), [](const planta::Verificacao &x) { return !x.ok; });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Opcoes o;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--stations") && i + 1 < args.size())
            o.estacoes = std::clamp(args[++i].toInt(), 1, 50);
        else if (a == QLatin1String("--minutes") && i + 1 < args.size())
            o.segundos = args[++i].toDouble() * 60;
        else if (a == QLatin1String("--seconds") && i + 1 < args.size())
            o.segundos = args[++i].toDouble();
        else if (a == QLatin1String("--statements"))
            o.estatisticas = true;
        else if (a == QLatin1String("--keep"))
            o.manter = true;
        else if (i == 1 && a.contains(u'='))
            continue; // ./run bench's connection string: this day has a cluster of its own
        else {
            std::fprintf(stderr, "usage: bench_plant_day [--stations N] [--minutes M | --seconds S] [--statements] [--keep]\n");
            return 2;
        }
    }
    if (o.segundos < 4) {
        std::fprintf(stderr, "the day needs at least 4 seconds\n");
        return 2;
    }
    const QString bin = QCoreApplication::applicationDirPath();
    if (!QFile::exists(bin + QStringLiteral("/prodauto-host"))) {
        std::fprintf(stderr, "prodauto-host is not built beside %s\n", qPrintable(bin));
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::printf("plant day: %d stations, %.0f s, durable cluster (fsync, synchronous_commit on)\n", o.estacoes, o.segundos);
    ClusterProprio::Opcoes co;
    co.duravel = true;
    if (o.estatisticas)
        co.configuracao = QStringLiteral("shared_preload_libraries = 'pg_stat_statements'\npg_stat_statements.track = all\n");
    ClusterProprio cluster(co);
    if (!cluster.available()) {
        std::fprintf(stderr, "cluster: %s\n", qPrintable(cluster.skipReason()));
        return 1;
    }
    QTemporaryDir pasta(QDir::tempPath() + QStringLiteral("/prodauto-plant-XXXXXX"));
    pasta.setAutoRemove(!o.manter);

    // One network label printer per station.
    std::vector<std::unique_ptr<QProcess>> impressoras;
    QList<planta::Estacao> planos;
    for (int n = 1; n <= o.estacoes; ++n) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(bin + QStringLiteral("/prodauto-sim-printer"),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--file"),
                  pasta.filePath(QStringLiteral("etiquetas-%1.prn").arg(n))});
        QByteArray linha;
        while (!linha.startsWith("listening") && (p->canReadLine() || p->waitForReadyRead(10000)))
            linha = p->readLine();
        if (!linha.startsWith("listening")) {
            std::fprintf(stderr, "prodauto-sim-printer did not start\n");
            return 1;
        }
        planos << planta::estacao(n, portaLivre(), QStringLiteral("tcp://127.0.0.1:") + QString::fromLatin1(linha.mid(10).trimmed()));
        impressoras.push_back(std::move(p));
    }
    // The last station's line reads on a code reader and weighs on a streaming network scale.
    DispositivosLeitor dispositivos;
    const bool comLeitor = o.estacoes >= 2;
    if (comLeitor) {
        if (!dispositivos.inicia(bin))
            return 1;
        planos.last().leitor = dispositivos.leitor;
        planos.last().portaEscala = dispositivos.portaEscala;
    }
    // Enough pre-labels of each kind for a fast station.
    const int preEtiquetas = std::max(2000, int(o.segundos * 200));
    try {
        planta::prepara(cluster, planos, preEtiquetas);
        if (o.estatisticas)
            cluster.exec(QStringLiteral("create extension if not exists pg_stat_statements"));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "preparing the plant: %s\n", e.what());
        return 1;
    }

    QElapsedTimer relogio;
    relogio.start();
    std::vector<Estacao> estacoes(size_t(o.estacoes));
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
        const bool leitor = !s.e.leitor.isEmpty();
        const QString log = pasta.filePath(QStringLiteral("host-%1.err").arg(s.e.numero));
        s.processo->setStandardOutputFile(pasta.filePath(QStringLiteral("host-%1.out").arg(s.e.numero)));
        if (!leitor) // a reader line's controller reads the log: it says when the station waits for a box
            s.processo->setStandardErrorFile(log);
        QObject::connect(s.processo.get(), &QProcess::finished, [&s] { s.morreu = s.morreu || !s.encerrando; });
        s.processo->start(bin + QStringLiteral("/prodauto-host"),
                          {QStringLiteral("--db"), cluster.conninfo(), QStringLiteral("--nonmodal"), QStringLiteral("--auto-ok"),
                           QStringLiteral("--start"), QString::number(s.e.linha), QStringLiteral("--log-level"),
                           leitor ? QStringLiteral("debug") : QStringLiteral("warning")});
        s.processo->waitForStarted();
        s.pid = s.processo->processId();
        if (leitor)
            s.controlador = std::make_unique<LeitorBalanca>(s.e, relogio, dispositivos, *s.processo, log, cluster.conninfo());
        else
            s.controlador = std::make_unique<Controlador>(s.e, relogio);
        s.controlador->inicia();
    }
    const bool conectados = aguarda(
        [&] {
            return std::all_of(estacoes.begin(), estacoes.end(), [](const Estacao &s) {
                return s.morreu || (s.controlador->conectado() && s.controlador->respondidas() > 0);
            });
        },
        120000);
    if (!conectados)
        std::printf("not every station answered its first box within 120 s\n");

    // The day: samples at its start, its first and last tenth and its end; the restart in the middle.
    const qint64 t0 = relogio.elapsed();
    auto amostraTodas = [&](Amostra Estacao::*campo) {
        for (Estacao &s : estacoes) {
            s.*campo = amostra(s.pid);
            (s.*campo).caixas = s.controlador->respondidas();
        }
    };
    amostraTodas(&Estacao::inicio);
    const qint64 duracao = qint64(o.segundos * 1000);
    bool reiniciou = false, reinicioOk = false;
    std::thread reinicio;
    aguarda([&] { return relogio.elapsed() - t0 >= duracao / 10; }, int(duracao));
    amostraTodas(&Estacao::decimo);
    aguarda([&] { return relogio.elapsed() - t0 >= duracao * 4 / 10; }, int(duracao));
    std::printf("%.1f s: restarting the database server\n", double(relogio.elapsed() - t0) / 1000);
    reinicio = std::thread([&] { reinicioOk = cluster.reinicia(); reiniciou = true; });
    aguarda([&] { return relogio.elapsed() - t0 >= duracao / 2; }, int(duracao));
    const qint64 parada = std::min<qint64>(30000, duracao / 4);
    std::printf("%.1f s: the printer of %s stalls for %.0f s\n", double(relogio.elapsed() - t0) / 1000,
                qPrintable(planos.first().nome), double(parada) / 1000);
    impressoras.front()->write(QByteArrayLiteral("stall ") + QByteArray::number(parada) + '\n');
    aguarda([&] { return relogio.elapsed() - t0 >= duracao * 9 / 10; }, int(duracao));
    amostraTodas(&Estacao::noveDecimos);
    aguarda([&] { return relogio.elapsed() - t0 >= duracao; }, int(duracao));
    amostraTodas(&Estacao::fim);
    const double segundos = double(relogio.elapsed() - t0) / 1000;
    reinicio.join();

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

    dispositivos.encerra();
    for (auto &p : impressoras) {
        p->write("quit\n");
        if (!p->waitForFinished(5000))
            p->kill();
    }

    // Figures.
    // Memory at the first box, at the end of the first tenth (the grid's buffer, the caches and the
    // allocator's pools have grown by then) and at the end.
    std::printf("\n%-8s %8s %8s %10s %10s %9s %9s %9s %9s %9s\n", "station", "boxes", "box/s", "cpu/box 1st",
                "cpu/box last", "rss start", "rss 1/10", "rss end", "median", "p99");
    std::vector<double> todas;
    planta::Respostas porResposta;
    int caixasTotal = 0, semResposta = 0, inesperadas = 0, sobras = 0, erros9999 = 0, erros9992 = 0;
    double cpuPrimeiro = 0, cpuUltimo = 0;
    int caixasPrimeiro = 0, caixasUltimo = 0;
    QStringList exemplos;
    for (const Estacao &s : estacoes) {
        std::vector<double> lat;
        int respondidas = 0;
        for (const Controlador::Caixa &c : s.controlador->caixas()) {
            if (c.resposta.isEmpty())
                continue;
            ++respondidas;
            lat.push_back(c.latenciaUs);
            if (c.resposta.startsWith(QLatin1String("400: ERROR_9999")))
                ++erros9999;
            if (!c.segunda.isEmpty())
                ++erros9992;
            if (!Controlador::respostaEsperada(c)) {
                ++inesperadas;
                if (exemplos.size() < 10)
                    exemplos << QStringLiteral("station %1, kind %2, pre-label %3: %4 %5")
                                    .arg(s.e.numero)
                                    .arg(int(c.tipo))
                                    .arg(c.preEtiqueta)
                                    .arg(c.resposta, c.segunda);
            }
            if (c.preEtiqueta == 0)
                continue;
            if (c.gramas > 0 && c.resposta.startsWith(QLatin1String("200")))
                porResposta.pesadas << qMakePair(c.preEtiqueta, c.gramas);
            (!c.resposta.startsWith(QLatin1String("200")) ? porResposta.rejeitadas
             : c.segunda.isEmpty()                       ? porResposta.boas
                                                         : porResposta.semEtiqueta)
                << c.preEtiqueta;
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
        std::printf("%-8s %8d %8.1f %8.0f us %8.0f us %6.1f MB %6.1f MB %6.1f MB %6.1f ms %6.1f ms\n", qPrintable(s.e.nome),
                    s.fim.caixas - s.inicio.caixas, (s.fim.caixas - s.inicio.caixas) / segundos, cpu1 * 1e6, cpu9 * 1e6,
                    double(s.inicio.rssKb) / 1024, double(s.decimo.rssKb) / 1024, double(s.fim.rssKb) / 1024,
                    percentil(lat, 0.5) / 1000, percentil(lat, 0.99) / 1000);
    }
    int noDia = 0;
    for (const Estacao &s : estacoes)
        noDia += s.fim.caixas - s.inicio.caixas;
    const double cpuPorCaixa1 = caixasPrimeiro ? cpuPrimeiro / caixasPrimeiro : 0;
    const double cpuPorCaixa9 = caixasUltimo ? cpuUltimo / caixasUltimo : 0;
    std::printf("%-8s %8d %8.1f %8.0f us %8.0f us %30s %6.1f ms %6.1f ms\n", "total", noDia, noDia / segundos,
                cpuPorCaixa1 * 1e6, cpuPorCaixa9 * 1e6, "", percentil(todas, 0.5) / 1000, percentil(todas, 0.99) / 1000);
    std::printf("answers: %d texts answered, %d by \"400: ERROR_9999\" (server lost), %d recorded boxes whose label "
                "failed (\"200\" + \"400: ERROR_9992\"); server restart %s\n",
                caixasTotal, erros9999, erros9992, reiniciou && reinicioOk ? "done" : "FAILED");
    int naoLidas = 0;
    for (const Estacao &s : estacoes)
        if (auto *l = dynamic_cast<const LeitorBalanca *>(s.controlador.get())) {
            std::printf("reader line %s: %d reader texts the station did not take, read again\n", qPrintable(s.e.nome),
                        l->naoLidas());
            naoLidas += l->naoLidas();
        }

    // Invariants.
    QList<planta::Verificacao> v;
    int enviados = 0;
    for (const Estacao &s : estacoes)
        enviados += int(s.controlador->caixas().size());
    // A reader text sent while the station waits for one is never lost (it is sent again so the day goes
    // on, but the loss is a fault).
    v << planta::Verificacao{QStringLiteral("every reader text was taken by the station"), naoLidas == 0,
                             QStringLiteral("%1 not taken").arg(naoLidas)};
    v << planta::Verificacao{QStringLiteral("every text sent was answered exactly once"),
                             semResposta == 0 && sobras == 0 && caixasTotal == enviados,
                             QStringLiteral("%1 sent, %2 answered, %3 without answer, %4 answers nobody asked for")
                                 .arg(enviados)
                                 .arg(caixasTotal)
                                 .arg(semResposta)
                                 .arg(sobras)};
    v << planta::Verificacao{QStringLiteral("every answer is the one its text calls for (or a caused fault's)"),
                             inesperadas == 0, exemplos.join(QStringLiteral("; "))};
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
    v << planta::Verificacao{QStringLiteral("the database server restarted in the middle"), reiniciou && reinicioOk, {}};
    std::printf("\n");
    for (const planta::Verificacao &x : v)
        std::printf("%s  %s%s\n", x.ok ? "PASS" : "FAIL", qPrintable(x.nome),
                    x.detalhe.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + x.detalhe + u')'));

    if (o.estatisticas) {
        std::printf("\nstatements by total server time (pg_stat_statements):\n");
        PGconn *c = cluster.connect();
        PGresult *r = PQexec(c, "select calls, round(total_exec_time::numeric, 0), round(mean_exec_time::numeric, 3),"
                                " regexp_replace(left(query, 110), '\\s+', ' ', 'g')"
                                " from pg_stat_statements order by total_exec_time desc limit 25");
        for (int i = 0; i < PQntuples(r); ++i)
            std::printf("%9s calls %8s ms %8s ms/call  %s\n", PQgetvalue(r, i, 0), PQgetvalue(r, i, 1), PQgetvalue(r, i, 2),
                        PQgetvalue(r, i, 3));
        PQclear(r);
        PQfinish(c);
    }
    const bool mal = falhou(v);
    if (mal) {
        pasta.setAutoRemove(false);
        std::printf("\nthe stations' logs stay in %s\n", qPrintable(pasta.path()));
    }
    return mal ? 1 : 0;
}
