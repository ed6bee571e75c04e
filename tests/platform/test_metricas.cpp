// What plant IT scrapes: the registry's text as Prometheus reads it (promtool), /healthz naming a link
// that is down, the listener's answers to what is not a scrape, and the box counters of a running
// station equal to the records in its database.

#include "data/producao_automatica.h"
#include "platform/database.h"
#include "platform/metricas.h"
#include "platform/servidor_metricas.h"
#include "support/app.h"
#include "support/porta_livre.h"
#include "support/testdb.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <tuple>

namespace {

namespace m = pa::metricas;

// A parsed reply whose cabecalhos include the status line. status stays 0 when no connection was
// made or the first line had no second word.
struct Http {
    int status = 0;
    QByteArray cabecalhos, corpo;
};

// Sends the raw request bytes and reads until the server closes or 20 s pass. The header block
// ends at the first blank line, and the status is the second word of the first line, as 503 in
// "HTTP/1.1 503 Service Unavailable".
Http pede(quint16 porta, const QByteArray &pedido)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), porta);
    if (!s.waitForConnected(5000))
        return {};
    s.write(pedido);
    s.flush();
    QByteArray tudo;
    const QDeadlineTimer prazo(20000);
    // qMax keeps each wait at 1 ms or more, since remainingTime falls to 0 at the deadline.
    while (s.state() == QAbstractSocket::ConnectedState && !prazo.hasExpired())
        if (s.waitForReadyRead(int(qMax<qint64>(1, prazo.remainingTime()))))
            tudo += s.readAll();
    tudo += s.readAll();
    Http h;
    // With no blank line in the reply, the body is left empty.
    const qsizetype fim = tudo.indexOf("\r\n\r\n");
    h.cabecalhos = tudo.left(fim);
    h.corpo = fim < 0 ? QByteArray() : tudo.mid(fim + 4);
    const QList<QByteArray> primeira = h.cabecalhos.left(h.cabecalhos.indexOf("\r\n")).split(' ');
    h.status = primeira.size() >= 2 ? primeira[1].toInt() : 0;
    return h;
}

Http get(quint16 porta, const char *caminho)
{
    // A minimal HTTP/1.1 GET with the Host header that version requires.
    return pede(porta, QByteArray("GET ") + caminho + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

// promtool's verdict on a text: empty when it has nothing to say; skipped when it is not installed.
std::optional<QString> promtool(const QByteArray &texto, int *codigo)
{
    // When promtool is not on PATH, nullopt is returned and codigo is left as it was.
    const QString programa = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (programa.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(programa, {QStringLiteral("check"), QStringLiteral("metrics")});
    // The text goes to standard input, which is then closed so promtool sees its end.
    p.write(texto);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    *codigo = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

using Contagens = std::map<std::string, qint64>; // "line result code" -> boxes

Contagens contagensDoTexto(const QByteArray &texto)
{
    Contagens c;
    // Each prodauto_boxes_total sample becomes a key "line result code" mapped to its value. For
    // example, line="1",result="rejected",code="ERROR_0008" with value 2 gives "1 rejected
    // ERROR_0008" = 2, the same key form the database side builds.
    static const QRegularExpression linha(
        QString::fromUtf8(R"re(^prodauto_boxes_total\{line="(\d+)",result="(\w+)",code="([^"]*)"\} (\d+)$)re"),
        QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch &x : linha.globalMatch(QString::fromUtf8(texto)))
        c[QStringLiteral("%1 %2 %3").arg(x.captured(1), x.captured(2), x.captured(3)).toStdString()] =
            x.captured(4).toLongLong();
    return c;
}

TEST(Metricas, ExpositionPassesPromtoolWithCumulativeBuckets)
{
    // zera empties the registry, and the empty exposition must already satisfy promtool.
    m::zera();
    int codigo = -1;
    const auto vazio = promtool(m::exposicao(), &codigo);
    if (!vazio)
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
    EXPECT_EQ(codigo, 0) << vazio->toStdString();
    EXPECT_TRUE(vazio->isEmpty()) << vazio->toStdString();

    m::caixaContada(1, true, QString());
    m::caixaContada(1, false, QStringLiteral("ERROR_0008"));
    m::caixaContada(1, false, QStringLiteral("ERROR_0008"));
    m::caixaContada(2, false, QStringLiteral("odd \"code\" \\ here"));
    m::caixaContada(1, true, QStringLiteral("ignored for a good box"));
    // The buckets are cumulative, and an observation equal to a bound counts in that bucket. So
    // 0.005 is in le="0.005", 0.2 joins it from le="0.25", and 20 appears only in +Inf, which
    // totals 3.
    for (double s : {0.005, 0.2, 20.0})
        m::respostaObservada(s);
    m::etiquetaObservada(1.0);
    m::estacaoExecutando(true);
    m::link(m::Link::Controlador, true);
    m::link(m::Link::Balanca, false);
    m::reconexaoBanco();
    const QByteArray texto = m::exposicao();
    for (const char *esperada : {
             R"(prodauto_boxes_total{line="1",result="ok",code=""} 2)",
             R"(prodauto_boxes_total{line="1",result="rejected",code="ERROR_0008"} 2)",
             R"(prodauto_boxes_total{line="2",result="rejected",code="odd \"code\" \\ here"} 1)",
             R"(prodauto_reply_seconds_bucket{le="0.005"} 1)", // a boundary falls in its own bucket
             R"(prodauto_reply_seconds_bucket{le="0.1"} 1)",
             R"(prodauto_reply_seconds_bucket{le="0.25"} 2)",
             R"(prodauto_reply_seconds_bucket{le="10"} 2)",
             R"(prodauto_reply_seconds_bucket{le="+Inf"} 3)",
             R"(prodauto_reply_seconds_count 3)",
             R"(prodauto_label_seconds_bucket{le="1"} 1)",
             R"(prodauto_link_up{link="controller"} 1)",
             R"(prodauto_link_up{link="scale"} 0)",
             R"(prodauto_database_reconnects_total 1)",
             R"(prodauto_station_running 1)",
         })
        EXPECT_TRUE(texto.split('\n').contains(QByteArray(esperada))) << esperada << "\n" << texto.toStdString();
    EXPECT_FALSE(texto.contains("link=\"opc\"")) << "a link never reported is not shown";
    const auto veredito = promtool(texto, &codigo);
    EXPECT_EQ(codigo, 0) << veredito->toStdString();
    EXPECT_TRUE(veredito->isEmpty()) << veredito->toStdString();
    // The registry is cleared again so no later test sees these counts.
    m::zera();
}

// A box counts once its station record is committed: not a record whose transaction fails at its
// commit, nor a record of the production exit labels.
TEST(Metricas, ARecordCountsOnceCommittedAndOnlyTheStations)
{
    testApp();
    TestDatabase tdb;
    REQUIRE_DB(tdb);
    // A deferred constraint trigger raises only at COMMIT and only for mensagem_erro 'recusar',
    // giving a record that is inserted and then refused. The function lives in pg_temp, so it
    // lasts only for this session.
    tdb.exec(QStringLiteral(
        "create function pg_temp.recusa() returns trigger language plpgsql as $$"
        " begin raise exception 'recusado no commit'; end $$;"
        "create constraint trigger recusa_no_commit after insert on korva_pcp.producao_automatica"
        " deferrable initially deferred for each row when (new.mensagem_erro = 'recusar')"
        " execute function pg_temp.recusa();"));
    pa::Database db(QStringLiteral("Data_Base"));
    db.attach(tdb.connection());
    // transacao says whether the record is written inside a Transaction, grava whether writing
    // must succeed, and conta the labels of the one counter line expected, or null when nothing
    // may be counted. A message with no ERROR_ code counts as SEM_CODIGO, and origem 0 is not
    // counted.
    struct Caso { const char *mensagem; QVariant origem; bool transacao; bool grava; const char *conta; } casos[] = {
        {"Gerado Lote Entrada", QVariant(), true, true, R"(line="7",result="ok",code="")"},
        {"ERROR_0008: Peso abaixo do permitido", QVariant(), false, true, R"(line="7",result="rejected",code="ERROR_0008")"},
        {"sem código", QVariant(), false, true, R"(line="7",result="rejected",code="SEM_CODIGO")"},
        {"recusar", QVariant(), true, false, nullptr},
        {"Gerado Lote Entrada (Saída de Produção)", QVariant(0), false, true, nullptr},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.mensagem);
        m::zera();
        RegistroProducaoAutomatica r;
        r.idLinhaProducao = 7.0;
        r.mensagemErro = QString::fromUtf8(c.mensagem);
        r.origemAutomatica = c.origem;
        bool gravou = true;
        try {
            if (c.transacao) {
                // The Transaction is handed to the writer, so the deferred trigger refuses at that
                // transaction's commit and the refusal reaches this catch as a DbError.
                pa::Transaction t(db);
                GravaProducaoAutomatica(r, QStringLiteral("Data_Base"), &t);
            } else {
                GravaProducaoAutomatica(r);
            }
        } catch (const pa::DbError &) {
            gravou = false;
        }
        EXPECT_EQ(gravou, c.grava);
        const QByteArray texto = m::exposicao();
        EXPECT_EQ(texto.count("prodauto_boxes_total{"), c.conta ? 1 : 0) << texto.toStdString();
        if (c.conta) {
            EXPECT_TRUE(texto.contains(QByteArray("prodauto_boxes_total{") + c.conta + "} 1")) << texto.toStdString();
        }
    }
    // The refused record was rolled back, not merely left uncounted.
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from korva_pcp.producao_automatica where mensagem_erro = 'recusar'")),
              QStringLiteral("0"));
    db.detach();
    m::zera();
}

TEST(Metricas, HealthzNamesWhatFailsAndTheListenerAnswersOnlyScrapes)
{
    testApp();
    m::zera();
    m::ServidorMetricas servidor;
    QString erro;
    // Port 0 lets the listener take any free port, which is read back through porta.
    ASSERT_TRUE(servidor.inicia(QStringLiteral("127.0.0.1:0"), &erro)) << erro.toStdString();
    const quint16 porta = servidor.porta();
    ASSERT_NE(porta, 0);

    // The station as its start, its links and its stop leave the registry.
    struct Passo { std::function<void()> faz; int status; const char *corpo; } passos[] = {
        {[] {}, 503, "station stopped"},
        {[] { m::estacaoExecutando(true); }, 200, "ok"},
        {[] { m::link(m::Link::Controlador, true); }, 200, "ok"},
        {[] { m::link(m::Link::Controlador, false); }, 503, "link down: controller"},
        {[] { m::link(m::Link::Impressora, false); }, 503, "link down: printer"},
        {[] { m::link(m::Link::Controlador, true); m::link(m::Link::Impressora, true); }, 200, "ok"},
        {[] { m::link(m::Link::Opc, false); m::estacaoExecutando(false); }, 503, "station stopped"},
        {[] { m::estacaoExecutando(true); }, 200, "ok"}, // a stop forgot the run's links
    };
    // Each step changes the registry, and then /healthz must answer with that status and a body
    // naming the cause. A stopped station is reported before any link, and a link reported down is
    // named.
    for (const Passo &p : passos) {
        p.faz();
        const Http h = get(porta, "/healthz");
        EXPECT_EQ(h.status, p.status) << p.corpo;
        EXPECT_TRUE(h.corpo.contains(p.corpo)) << h.corpo.toStdString();
    }

    // A query string and HTTP/1.0 still reach /metrics. Another path gets 404, another method 405,
    // a line that is not a request 400, and 9000 bytes of request line with no end 400.
    struct Pedido { QByteArray texto; int status; } pedidos[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200},
        {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", 200},
        {"GET /nada HTTP/1.1\r\n\r\n", 404},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405},
        {"lixo\r\n\r\n", 400},
        {"GET /" + QByteArray(9000, 'a'), 400},
    };
    for (const Pedido &p : pedidos) {
        const Http h = pede(porta, p.texto);
        EXPECT_EQ(h.status, p.status) << p.texto.left(40).toStdString();
    }
    const Http metrics = get(porta, "/metrics");
    // The exposition is served with the Prometheus text format's content type.
    EXPECT_TRUE(metrics.cabecalhos.contains("Content-Type: text/plain; version=0.0.4")) << metrics.cabecalhos.toStdString();
    EXPECT_TRUE(metrics.corpo.contains("prodauto_station_running 1"));
    const Http cabeca = pede(porta, "HEAD /metrics HTTP/1.1\r\n\r\n");
    EXPECT_EQ(cabeca.status, 200);
    // HEAD answers as GET does, but with no body.
    EXPECT_TRUE(cabeca.corpo.isEmpty());
    servidor.para();
    // Once the server is stopped, connecting fails and pede returns status 0.
    EXPECT_EQ(get(porta, "/healthz").status, 0) << "stopped: nobody listens";
    m::zera();
}

TEST(Metricas, ListenerRefusesAddressesItCannotListenOn)
{
    testApp();
    QTcpServer ocupado;
    ASSERT_TRUE(ocupado.listen(QHostAddress::LocalHost, 0));
    const QString tomado = QStringLiteral("127.0.0.1:%1").arg(ocupado.serverPort());
    // Each of these is refused in turn: an address with no port, port 70000 above 65535, an empty
    // host, a host name, an empty string, and a port another socket holds. Each must fail with an
    // error text and leave nothing listening.
    for (const QString &e : {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1:70000"), QStringLiteral(":9464"),
                             QStringLiteral("db.plant.local:9464"), QString(), tomado}) {
        m::ServidorMetricas s;
        QString erro;
        EXPECT_FALSE(s.inicia(e, &erro)) << e.toStdString();
        EXPECT_FALSE(erro.isEmpty());
        EXPECT_FALSE(s.escutando());
    }
}

// The launcher with [metrics] in its deployment settings, on a 'Torfresma' line fed the demo's box
// texts: every record the station wrote is in the counters, under its line, result and code.
TEST(Metricas, CountersOfARunningStationEqualItsRecords)
{
    testApp();
    TestDatabase tdb;
    REQUIRE_DB(tdb);
    const QDir bin(QCoreApplication::applicationDirPath());
    // The launcher, its library and the controller simulator must all be built, or the test is
    // skipped.
    for (const char *p : {"prodauto-host", "libprodauto.so", "prodauto-sim-torfresma"})
        if (!bin.exists(QLatin1String(p)))
            GTEST_SKIP() << p << " not built";
    QTemporaryDir dir;
    // Two free ports: one for the line's automation link and one for the metrics listener.
    const quint16 portaLinha = portaLivre(), portaMetricas = portaLivre();
    const QString etiquetas = dir.filePath(QStringLiteral("etiquetas.zpl"));
    // An empty file is created and set as the demo station's printer 1 port, so printing goes to a
    // file in the temporary directory.
    QFile(etiquetas).open(QIODevice::WriteOnly);
    tdb.exec(QStringLiteral("update korva_pcp.linha_producao set port_automatizacao = %1 where id_linha_producao = 1")
                 .arg(portaLinha));
    tdb.exec(QStringLiteral("update korva_pcp.parametro_balanca set porta_impressora_1 = '%1' where estacao = 'PRODAUTO-DEMO'")
                 .arg(etiquetas));
    // The template holds the demo's history: the run's records are those after it.
    const QString antes = tdb.scalar(QStringLiteral("select coalesce(max(id_producao_automatica), 0) from korva_pcp.producao_automatica"));
    const QString conf = dir.filePath(QStringLiteral("prodauto.conf"));
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // These deployment settings make the launcher serve metrics on the chosen port;
    // PRODAUTO_CONFIG below points the launcher to this file.
    f.write(QStringLiteral("[metrics]\nlisten = 127.0.0.1:%1\n").arg(portaMetricas).toUtf8());
    f.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // ClientName carries the same estacao whose printer was set above. offscreen needs no display,
    // and XDG_CONFIG_HOME keeps user settings inside the temporary directory.
    env.insert(QStringLiteral("ClientName"), QStringLiteral("PRODAUTO-DEMO"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PRODAUTO_CONFIG"), conf);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    QProcess host;
    host.setProcessEnvironment(env);
    host.start(bin.filePath(QStringLiteral("prodauto-host")),
               {QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--nonmodal"), QStringLiteral("--auto-ok"),
                QStringLiteral("--start"), QStringLiteral("1")});
    ASSERT_TRUE(host.waitForStarted());
    // Healthy once it runs; the wait is only a limit for a station that never comes up.
    Http saude;
    const QDeadlineTimer prazo(90000);
    // Polls /healthz every 200 ms and stops early if the launcher exits, so a crash does not wait
    // out the 90 s.
    while (saude.status != 200 && !prazo.hasExpired() && host.state() == QProcess::Running) {
        QThread::msleep(200);
        saude = get(portaMetricas, "/healthz");
    }
    ASSERT_EQ(saude.status, 200) << saude.corpo.toStdString() << host.readAllStandardError().toStdString();

    QProcess controlador;
    // The simulator plays the demo box texts to the line's automation port and must finish within
    // 180 s with exit code 0.
    controlador.start(bin.filePath(QStringLiteral("prodauto-sim-torfresma")),
                      {QStringLiteral("--port"), QString::number(portaLinha), QStringLiteral("--timeout"),
                       QStringLiteral("20000"), QStringLiteral("--file"),
                       QStringLiteral(PA_SOURCE_DIR "/tools/demo/torfresma-boxes.txt")});
    ASSERT_TRUE(controlador.waitForFinished(180000));
    EXPECT_EQ(controlador.exitCode(), 0) << controlador.readAllStandardError().toStdString();
    // The controller went and does not come back: the station reports its link down (and records the
    // outage once) after a moment's grace.
    Http semControlador = get(portaMetricas, "/healthz");
    const QDeadlineTimer prazoQueda(30000);
    // Polled for up to 30 s until /healthz turns 503.
    while (semControlador.status != 503 && !prazoQueda.hasExpired()) {
        QThread::msleep(200);
        semControlador = get(portaMetricas, "/healthz");
    }
    EXPECT_EQ(semControlador.status, 503);
    EXPECT_TRUE(semControlador.corpo.contains("controller")) << semControlador.corpo.toStdString();

    const Contagens doTexto = contagensDoTexto(get(portaMetricas, "/metrics").corpo);
    Contagens doBanco;
    // Groups the run's automatic records the way the counters do. 'Gerado Lote Entrada' is ok with
    // an empty code. Any other message is rejected under its leading ERROR_ plus four digits, or
    // under SEM_CODIGO. Only records with origem_automatica = 1 and an id after antes are taken.
    const QByteArray contagem =
        QStringLiteral("select coalesce(id_linha_producao, 0),"
                       "       case when mensagem_erro = 'Gerado Lote Entrada' then 'ok' else 'rejected' end,"
                       "       case when mensagem_erro = 'Gerado Lote Entrada' then ''"
                       "            else coalesce(substring(mensagem_erro from '^ERROR_[0-9]{4}'), 'SEM_CODIGO') end,"
                       "       count(*)"
                       "  from korva_pcp.producao_automatica"
                       " where origem_automatica = 1 and id_producao_automatica > %1 group by 1, 2, 3")
            .arg(antes)
            .toUtf8();
    PGresult *r = PQexec(tdb.connection(), contagem.constData());
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
    qint64 total = 0;
    for (int i = 0; i < PQntuples(r); ++i) {
        // Keys join line, result and code with spaces, the same form contagensDoTexto makes, so
        // the two maps compare whole.
        doBanco[std::string(PQgetvalue(r, i, 0)) + ' ' + PQgetvalue(r, i, 1) + ' ' + PQgetvalue(r, i, 2)] =
            QByteArray(PQgetvalue(r, i, 3)).toLongLong();
        total += QByteArray(PQgetvalue(r, i, 3)).toLongLong();
    }
    PQclear(r);
    // At least 10 records ensure the two maps are not equal merely by both being empty.
    EXPECT_GE(total, 10) << "the demo's box texts went through";
    EXPECT_EQ(doTexto, doBanco);

    // terminate asks the launcher to stop, and a clean shutdown exits with 0.
    host.terminate();
    EXPECT_TRUE(host.waitForFinished(60000));
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
}

// The kiosk's unit is of Type=notify with a watchdog: the launcher says it is ready when its window
// shows, and keeps feeding the watchdog from the window's thread.
TEST(Metricas, KioskTellsTheServiceManagerItIsReadyAndFeedsTheWatchdog)
{
    testApp();
    TestDatabase tdb;
    REQUIRE_DB(tdb);
    const QDir bin(QCoreApplication::applicationDirPath());
    if (!bin.exists(QStringLiteral("prodauto-host")) || !bin.exists(QStringLiteral("libprodauto.so")))
        GTEST_SKIP() << "prodauto-host or libprodauto.so not built";
    QTemporaryDir dir;
    // The launcher is given this datagram socket's path as NOTIFY_SOCKET, so each notification it
    // sends arrives here as one datagram.
    const QByteArray caminho = QFile::encodeName(dir.filePath(QStringLiteral("notify")));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, and endereco starts zeroed, so the copied path ends
    // in a zero byte.
    ASSERT_LT(size_t(caminho.size()), sizeof endereco.sun_path);
    std::memcpy(endereco.sun_path, caminho.constData(), size_t(caminho.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&endereco), sizeof endereco), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ClientName"), QStringLiteral("PRODAUTO-DEMO"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(caminho));
    // WATCHDOG_USEC of 1000000 microseconds is one second, and the run must send WATCHDOG=1 at
    // least twice.
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
    QProcess host;
    host.setProcessEnvironment(env);
    host.start(bin.filePath(QStringLiteral("prodauto-host")),
               {QStringLiteral("--db"), tdb.conninfo(), QStringLiteral("--nonmodal"), QStringLiteral("--quit-after"),
                QStringLiteral("3")});
    QStringList mensagens;
    const QDeadlineTimer prazo(90000);
    // Reads one notification per datagram, waiting up to 200 ms at a time, until the launcher
    // exits or 90 s pass. waitForFinished(0) lets QProcess notice the exit.
    while (!prazo.hasExpired() && !(host.state() == QProcess::NotRunning)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buf[256];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                mensagens << QString::fromUtf8(buf, int(n));
        }
        host.waitForFinished(0);
    }
    ::close(fd);
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    EXPECT_EQ(mensagens.count(QStringLiteral("READY=1")), 1) << mensagens.join(u' ').toStdString();
    EXPECT_GE(mensagens.count(QStringLiteral("WATCHDOG=1")), 2) << mensagens.join(u' ').toStdString();
}

} // namespace
