// The station window over a day: the real window (offscreen) runs a 'Torfresma' line while a
// controller sends one good box every 250 ms. Measured twice: on an empty day, and on a day that
// already holds many station records of the line. Prints the station's CPU per box for both (the
// controller's own thread left out), their ratio, and the reply latency; and the spread of the CPU per
// box over stretches of the run.
//
// With --panel the line's statistics panel is open beside the grid, over the whole day: it reads the
// day's figures from the database while the line runs (at most once a second), and the CPU per box
// must stay as flat as without it.
//
// Usage: bench_window_day CONNINFO [BOXES [RECORDS]] [--panel]   (defaults 200 and 20000)
// Works on a line, order and pre-labels of its own (ids 9xx) in the given database and removes them
// afterwards, so it can run against the demo database.

#include "bancada.h"
#include "support/sem_impressora.h"
#include "platform/cp1252.h"
#include "platform/processo.h"
#include "production/leitura.h"
#include "station/painel_estatisticas.h"
#include "station/producao_automatizada.h"

#include <libpq-fe.h>
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using bancada::exec;
using bancada::percentil;

using Clock = std::chrono::steady_clock;

struct Cpu {
    double usuario = 0, sistema = 0; // seconds
    double total() const { return usuario + sistema; }
    Cpu operator-(const Cpu &o) const { return {usuario - o.usuario, sistema - o.sistema}; }
};

Cpu cpu(int quem)
{
    rusage u{};
    getrusage(quem, &u);
    return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6,
            double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6};
}

// The records a busy line has written earlier today: boxes and rejections on pre-labels the run
// does not send.
QByteArray dia(int registros)
{
    return QStringLiteral(
               "insert into korva_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,"
               "  data_criacao, string_plc, mensagem_erro)"
               " select nextval('korva_pcp.sq_producao_automatica'), 901, 9010050000 + g,"
               "  date_trunc('day', localtimestamp(0)) + (g % 3600) * interval '1 second', 'bench',"
               "  case when g % 10 = 0 then 'ERROR_0008: Peso abaixo do minimo' else 'Gerado Lote Entrada' end"
               " from generate_series(1, %1) g;")
        .arg(registros)
        .toUtf8();
}

struct Resultado {
    int caixas = 0;
    int rejeitadas = 0;
    Cpu porCaixa; // the station's, per box
    // The station's CPU per box in each stretch of kCaixasPorJanela boxes (5 s), milliseconds: on a
    // machine whose speed comes and goes (a shared virtual machine) their spread tells the station's
    // own cost from the machine's slow moments.
    std::vector<double> janelas;
    std::vector<double> latencias; // milliseconds
    int leiturasPainel = 0;        // figures the statistics panel read while the boxes were measured
    bool ok = false;
};

// One run: the window on line 901, started as the operator does; a controller on its own thread
// sends the boxes, paced, while the window's thread serves the station.
Resultado roda(int caixas, qint64 primeiraPreEtiqueta, bool painel)
{
    Resultado r;
    TF_ProducaoAutomatizada janela;
    janela.pnEstatisticas->botaoAlterna()->setChecked(painel);
    janela.show();
    if (!janela.selecionaLinha(901)) {
        std::fprintf(stderr, "line 901 is not offered to this user\n");
        return r;
    }
    if (painel) {
        // The whole day, where the earlier records lie.
        auto *turno = janela.pnEstatisticas->findChild<QComboBox *>(QStringLiteral("cbTurno"));
        turno->setCurrentIndex(1);
        emit turno->activated(1);
    }
    std::atomic<bool> medindo{false};
    QObject::connect(janela.pnEstatisticas, &TPainelEstatisticas::atualizado, [&] {
        if (medindo)
            ++r.leiturasPainel;
    });
    janela.btnInicio->click();
    auto *thread = dynamic_cast<TThreadLeitura *>(janela.ThreadLeitura);
    if (!thread || thread->aquisicao().portaLocal() == 0) {
        std::fprintf(stderr, "the station did not start its 'Torfresma' server\n");
        return r;
    }
    const quint16 porta = thread->aquisicao().portaLocal();

    constexpr int kAquecimento = 30; // boxes sent before measuring: prepared statements, the grid's pictures
    constexpr int kCaixasPorJanela = 20;
    Cpu processo0, processo1, controlador0, controlador1, janela0, proprio0;
    std::thread controlador([&] {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), porta);
        if (!s.waitForConnected(10000)) {
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
            return;
        }
        auto proxima = Clock::now();
        for (int i = 0; i < kAquecimento + caixas; ++i) {
            if (i == kAquecimento) {
                medindo = true;
                processo0 = janela0 = cpu(RUSAGE_SELF);
                controlador0 = proprio0 = cpu(RUSAGE_THREAD);
            }
            proxima += std::chrono::milliseconds(250);
            std::this_thread::sleep_until(proxima);
            const QString texto = QStringLiteral("000001001%1R1012%%2g")
                                      .arg(primeiraPreEtiqueta + i)
                                      .arg(15000 + (i % 1000) * 10);
            const auto a = Clock::now();
            s.write(pa::toCp1252(texto));
            s.flush();
            QByteArray resposta;
            while (resposta.isEmpty() && s.waitForReadyRead(30000))
                resposta = s.readAll();
            if (resposta.isEmpty()) {
                std::fprintf(stderr, "no answer for box %d\n", i);
                QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
                return;
            }
            if (i < kAquecimento)
                continue;
            r.latencias.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
            if (!resposta.startsWith("200"))
                ++r.rejeitadas;
            if ((i - kAquecimento + 1) % kCaixasPorJanela == 0) {
                const Cpu processo = cpu(RUSAGE_SELF), proprio = cpu(RUSAGE_THREAD);
                r.janelas.push_back(((processo - janela0) - (proprio - proprio0)).total() * 1e3 / kCaixasPorJanela);
                janela0 = processo;
                proprio0 = proprio;
            }
        }
        processo1 = cpu(RUSAGE_SELF);
        controlador1 = cpu(RUSAGE_THREAD);
        medindo = false;
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    const int rc = QApplication::exec();
    controlador.join();

    janela.btnInicio->click();
    janela.close();
    QTimer limite;
    limite.setSingleShot(true);
    limite.start(30000);
    while (!janela.liberavel() && limite.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

    r.caixas = int(r.latencias.size());
    r.ok = rc == 0 && r.caixas == caixas && janela.liberavel();
    if (r.caixas > 0) {
        const Cpu estacao = (processo1 - processo0) - (controlador1 - controlador0);
        r.porCaixa = {estacao.usuario / r.caixas, estacao.sistema / r.caixas};
    }
    return r;
}

void mostra(const char *nome, const Resultado &r)
{
    std::printf("  %-26s CPU %.2f ms/box (user %.2f, system %.2f), reply median %.1f ms, p99 %.1f ms"
                " (%d boxes, %d rejected)\n",
                nome, r.porCaixa.total() * 1e3, r.porCaixa.usuario * 1e3, r.porCaixa.sistema * 1e3,
                percentil(r.latencias, 0.5), percentil(r.latencias, 0.99), r.caixas, r.rejeitadas);
    if (r.leiturasPainel > 0)
        std::printf("  %-26s statistics panel read the day's figures %d times\n", "", r.leiturasPainel);
    if (!r.janelas.empty())
        std::printf("  %-26s CPU per box in 5-s stretches: median %.2f ms, least %.2f, most %.2f (%zu stretches)\n", "",
                    percentil(r.janelas, 0.5), *std::min_element(r.janelas.begin(), r.janelas.end()),
                    *std::max_element(r.janelas.begin(), r.janelas.end()), r.janelas.size());
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> posicionais;
    bool painel = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--panel") == 0)
            painel = true;
        else
            posicionais.push_back(argv[i]);
    if (posicionais.empty()) {
        std::fprintf(stderr, "usage: %s CONNINFO [BOXES [RECORDS]] [--panel]\n", argv[0]);
        return 2;
    }
    // The panel's shown-or-hidden choice is kept in the user's settings: the run keeps its own.
    QTemporaryDir configuracao;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configuracao.path()));
    pa::preparaProcesso(); // as the station's host does at its start
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ClientName"))
        qputenv("ClientName", "BENCH");
    QApplication app(argc, argv);
    const int caixas = posicionais.size() > 1 ? std::max(10, std::atoi(posicionais[1])) : 200;
    const int registros = posicionais.size() > 2 ? std::max(0, std::atoi(posicionais[2])) : 20000;
    bancada::Linha linha(posicionais[0]);
    if (!linha.ok())
        return 1;

    // The window's reading threads print no labels, as in bench_box_cycle: the figures are the cycle's
    // and the window's.
    fabricaThreadLeitura() = [](StationContext &janela) -> ThreadLeituraJanela * {
        static EtiquetasSemImpressora etiquetas;
        return new TThreadLeitura(janela, etiquetas);
    };
    Resultado vazio, cheio;
    {
        pa::Database db(QStringLiteral("Data_Base"));
        db.attach(linha.estacao());
        vazio = roda(caixas, 9010000001, painel);
        if (vazio.ok && exec(linha.admin(), dia(registros).constData())) {
            bancada::assenta(linha.admin());
            cheio = roda(caixas, 9010020001, painel);
        }
        db.detach();
    }

    std::printf("window_day: the station window (offscreen) on a 'Torfresma' line, one good box every 250 ms%s\n",
                painel ? ", the statistics panel open over the day" : "");
    mostra("empty day", vazio);
    const QByteArray rotulo = QStringLiteral("day of %1 records").arg(registros).toUtf8();
    mostra(rotulo.constData(), cheio);
    if (!vazio.ok || !cheio.ok) {
        std::printf("  run incomplete\n");
        return 1;
    }
    const double razao = cheio.porCaixa.total() / vazio.porCaixa.total();
    const double p99 = std::max(percentil(vazio.latencias, 0.99), percentil(cheio.latencias, 0.99));
    const bool meta = razao <= 1.2 && std::max(vazio.porCaixa.total(), cheio.porCaixa.total()) <= 0.003 && p99 <= 50;
    std::printf("  CPU ratio (full / empty)   %.2f\n", razao);
    std::printf("  goal: ratio <= 1.2, CPU <= 3 ms/box, p99 <= 50 ms: %s\n", meta ? "met" : "missed");
    return 0;
}
