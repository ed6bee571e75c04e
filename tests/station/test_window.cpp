// The station window driven offscreen against a real database: line selection, the day's records,
// row colours, start/stop with F10, the monitor log, the languages and the exception guard.

#include "data/korva.h"
#include "dialogs/excecao.h"
#include "platform/datetime.h"
#include "platform/messages.h"
#include "platform/threads_trabalho.h"
#include "production/erros.h"
#include "production/thread_leitura.h"
#include "station/grade_producao.h"
#include "station/idiomas.h"
#include "station/producao_automatizada.h"
#include "support/app.h"
#include "support/testdb.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleOptionSlider>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <thread>

namespace {

const char *kFixture = R"SQL(
insert into korva_pcp.linha_producao
       (id_linha_producao, codigo_empresa, descricao, ativa, utiliza_esteira_automatizada, fornecedor_esteira_automat)
values (901, 1, 'TESTE 901', 1, 1, 'Torfresma'), (902, 1, 'TESTE 902', 1, 1, null),
       (903, 1, 'TESTE 903 INATIVA', 0, 1, null);
insert into korva_pcp.usuario_linha_producao (id_linha_producao, usuario)
values (901, current_user), (902, current_user), (903, current_user);
insert into korva_ven.produto (sequencial_produto, codigo_produto, descricao, tara_producao)
values (90001, 'T90001', 'PRODUTO TESTE', 0);
insert into korva_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, sequencial_produto, peso_liquido)
values (9000001, 901, 90001, 10), (9000002, 902, 90001, 11), (9000003, 901, 90001, 12);
insert into korva_pcp.lote_entrada (id_lote_entrada, numero_caixa, peso, tara_total, quantidade, id_tabela_pcp)
values (9100001, '00009100001', 19.5, 0.5, 10, 77);
insert into korva_pcp.producao_automatica
       (id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada, data_criacao, mensagem_erro)
values (9200001, 901, 9000001, 9100001, '2030-01-15 08:00:00', 'Gerado Lote Entrada'),
       (9200002, 901, 9000003, null, '2030-01-15 08:01:00', 'ERROR_0005: Código com etiqueta de caixa gerada'),
       (9200003, 902, 9000002, null, '2030-01-15 08:02:00', 'ERROR_0014: Linha de produção não está ativa'),
       (9200004, null, null, null, '2030-01-15 08:03:00', 'ERROR_9994: Erro ao buscar nomes'),
       (9200005, 901, 9000001, null, '2030-01-16 08:00:00', 'Gerado Lote Entrada');
)SQL";

// A reading thread that records what the window asks of it.
struct ThreadDeTeste : ThreadLeituraJanela {
    QStringList chamadas;
    bool terminado = false;
    QString esteira;
    int renovacao = 0;
    QString vEsteira() const override { return esteira; }
    int renovacaoMinutos() const override { return renovacao; }
    void ZeraVariaveisThread() override { chamadas << QStringLiteral("Zera"); }
    void iniciaParametros(const QVariant &u, double idioma) override
    {
        chamadas << QStringLiteral("Parametros %1 %2").arg(u.toString()).arg(idioma);
    }
    void Start() override { chamadas << QStringLiteral("Start"); }
    bool Terminated() const override { return terminado; }
    void Terminate() override
    {
        chamadas << QStringLiteral("Terminate");
        terminado = true;
    }
    void encerraLink() override { chamadas << QStringLiteral("Link"); }
};

// A reading thread made on the heap, as the production cycle makes them, that says when it is freed.
struct ThreadDescartavel : ThreadDeTeste {
    bool *liberada = nullptr;
    ~ThreadDescartavel() override
    {
        if (liberada)
            *liberada = true;
    }
};

// Processes events until the condition holds or the generous limit passes.
bool ate(const std::function<bool()> &condicao, int limiteMs = 30000)
{
    return QTest::qWaitFor(condicao, limiteMs);
}

class ProducaoAutomatizada : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        if (!tdb.available())
            GTEST_SKIP() << tdb.skipReason().toStdString();
        tdb.exec(QString::fromUtf8(kFixture));
        qputenv("ClientName", "PRODAUTO-TESTE");
        // The window's connection is its own: its grid reads on a worker thread while the test's
        // statements go through tdb's connection.
        conexaoJanela = tdb.connect();
        db = std::make_unique<pa::Database>(QStringLiteral("Data_Base"));
        db->attach(conexaoJanela);
        anterior = pa::setMessageHandler([this](const pa::OperatorMessage &m) {
            mensagens << m;
            return true;
        });
        fabricaAnterior = fabricaThreadLeitura();
        fabricaThreadLeitura() = nullptr;
        w = std::make_unique<TF_ProducaoAutomatizada>();
        w->show();
    }
    void TearDown() override
    {
        w.reset();
        // The grid's worker may still be ending a read on the connection about to go.
        pa::aguardaThreadsTrabalho(std::chrono::seconds(30));
        if (db)
            db->detach();
        db.reset();
        if (conexaoJanela)
            PQfinish(conexaoJanela);
        if (anterior)
            pa::setMessageHandler(anterior);
        fabricaThreadLeitura() = fabricaAnterior;
    }

    // The grid reads off the window's thread: the operator's refresh is in once no read is under way.
    void atualiza()
    {
        w->btnatualizar->click();
        ASSERT_TRUE(ate([&] { return !w->cxGrid1DBTableView1->lendo(); }));
    }
    void mostraDia(double linha)
    {
        ASSERT_TRUE(w->selecionaLinha(linha));
        w->cxDateEdit1->setDate(QDate(2030, 1, 15));
        atualiza();
    }
    QStringList mensagensDaGrade() const
    {
        QStringList r;
        for (int i = 0; i < w->cxGrid1DBTableView1->rowCount(); ++i)
            r << w->cxGrid1DBTableView1->mensagem(i).toString().left(10);
        return r;
    }

    TestDatabase tdb;
    PGconn *conexaoJanela = nullptr;
    std::unique_ptr<pa::Database> db;
    std::unique_ptr<TF_ProducaoAutomatizada> w;
    QList<pa::OperatorMessage> mensagens;
    pa::MessageHandler anterior;
    FabricaThreadLeitura fabricaAnterior;
};

TEST_F(ProducaoAutomatizada, OpensWithTheUsersActiveAutomatedLinesTheServerDayAndTheStationName)
{
    EXPECT_TRUE(mensagens.isEmpty());
    QStringList linhas;
    for (int i = 0; i < w->DBLookupComboBox1->count(); ++i)
        linhas << w->DBLookupComboBox1->itemText(i);
    EXPECT_TRUE(linhas.contains(QStringLiteral("TODAS")));
    EXPECT_TRUE(linhas.contains(QStringLiteral("TESTE 901")));
    EXPECT_FALSE(linhas.contains(QStringLiteral("TESTE 903 INATIVA")));
    EXPECT_EQ(w->edtestacao_->text(), QStringLiteral("PRODAUTO-TESTE"));
    EXPECT_EQ(w->cxDateEdit1->date(), pa::fromDayNumber(DataHoraServidor()).date());
    EXPECT_EQ(w->edtprogresso->text(), QStringLiteral("Aguardando iniciar o processo..."));
    EXPECT_EQ(w->codControleConexao, 10);
    EXPECT_TRUE(w->pnInicio->isEnabled());
    EXPECT_EQ(w->btnInicio->text(), QStringLiteral("Iniciar"));
    EXPECT_TRUE(w->isMaximized());
}

TEST_F(ProducaoAutomatizada, TodasShowsEveryLinesRecordsOfTheDayNewestFirst)
{
    struct Caso {
        double linha;
        QStringList esperadas;
    } casos[] = {
        {0, {"ERROR_9994", "ERROR_0014", "ERROR_0005", "Gerado Lot"}},
        {901, {"ERROR_0005", "Gerado Lot"}},
        {902, {"ERROR_0014"}},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.linha);
        mostraDia(c.linha);
        EXPECT_EQ(mensagensDaGrade(), c.esperadas);
    }
}

TEST_F(ProducaoAutomatizada, GridShowsWeightsInThePlantsFormatWithTheBoxTare)
{
    mostraDia(901);
    const TGradeProducaoModel *m = w->cxGrid1DBTableView1;
    ASSERT_EQ(m->rowCount(), 2);
    const int r = 1; // the recorded box
    EXPECT_EQ(m->texto(r, 0), QStringLiteral("15/01/2030 08:00:00"));
    EXPECT_EQ(m->texto(r, 1), QStringLiteral("9000001"));
    EXPECT_EQ(m->texto(r, 2), QStringLiteral("T90001"));
    EXPECT_EQ(m->texto(r, 4), QStringLiteral("20,000"));
    EXPECT_EQ(m->texto(r, 5), QStringLiteral("0,500"));
    EXPECT_EQ(m->texto(r, 6), QStringLiteral("19,500"));
    EXPECT_EQ(m->texto(r, 7), QStringLiteral("10"));
    EXPECT_EQ(m->texto(r, 8), QStringLiteral("77"));
    EXPECT_EQ(m->texto(r, 9), QStringLiteral("00009100001"));
    // Without a box entry the net weight is the pre-label's.
    EXPECT_EQ(m->texto(0, 6), QStringLiteral("12,000"));
    for (int c : {4, 5, 6, 7, 8})
        EXPECT_TRUE(m->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight) << c;
    EXPECT_FALSE(m->headerData(3, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
}

TEST_F(ProducaoAutomatizada, RowsAreDrawnInTheColourOfTheirErrorCode)
{
    mostraDia(0);
    QApplication::processEvents();
    const QImage imagem = w->cxGrid1->viewport()->grab().toImage();
    const QColor normal = w->cxGrid1->viewport()->palette().color(QPalette::Base);
    const QMap<QString, QColor> esperado = {{"ERROR_0005", QColor(255, 255, 128)},
                                            {"ERROR_0014", QColor(255, 117, 117)},
                                            {"ERROR_9994", QColor(255, 117, 117)},
                                            {"Gerado Lot", normal}};
    const QStringList linhas = mensagensDaGrade();
    ASSERT_EQ(linhas.size(), 4);
    for (int r = 0; r < linhas.size(); ++r) {
        SCOPED_TRACE(linhas[r].toStdString());
        const QRect celula = w->cxGrid1->visualRect(w->cxGrid1DBTableView1->index(r, 9));
        const qreal dpr = imagem.devicePixelRatio();
        EXPECT_EQ(imagem.pixelColor(QPoint(int((celula.left() + 3) * dpr), int((celula.top() + 3) * dpr))).rgb(),
                  esperado[linhas[r]].rgb());
    }
    struct Caso { const char *mensagem; QColor cor; } casos[] = {
        {"  ERROR_0001: x", kCorErrosGerais}, {"ERROR_0004", kCorErrosGerais}, {"ERROR_0006: x", kCorErrosGerais},
        {"ERROR_9999: x", kCorErrosGerais}, {"ERROR_0000: x", QColor()}, {"ERROR_ABCD: x", QColor()},
        {"Gerado Lote Entrada", QColor()},
    };
    for (const Caso &c : casos)
        EXPECT_EQ(corLinhaErro(QString::fromUtf8(c.mensagem)), c.cor) << c.mensagem;
    EXPECT_FALSE(corLinhaErro(QVariant()).isValid());
}

TEST_F(ProducaoAutomatizada, WithoutStationNameStartStaysGreyAndF10DoesNothing)
{
    bool criada = false;
    fabricaThreadLeitura() = [&](StationContext &) -> ThreadLeituraJanela * {
        criada = true;
        return nullptr;
    };
    w->edtestacao_->clear();
    w->DBLookupComboBox1->activated(w->DBLookupComboBox1->currentIndex());
    EXPECT_FALSE(w->pnInicio->isEnabled());
    EXPECT_EQ(w->pnInicio->palette().color(QPalette::Window), QColor(160, 160, 164));
    QTest::keyClick(w.get(), Qt::Key_F10);
    EXPECT_FALSE(w->executando());
    EXPECT_FALSE(criada);

    w->edtestacao_->setText(QStringLiteral("PRODAUTO-TESTE"));
    w->DBLookupComboBox1->activated(w->DBLookupComboBox1->currentIndex());
    EXPECT_EQ(w->pnInicio->palette().color(QPalette::Window), QColor(0, 128, 0));
    QTest::keyClick(w->cxGrid1, Qt::Key_F10); // the window sees keys before its controls
    EXPECT_TRUE(w->executando());
    EXPECT_TRUE(criada);
}

TEST_F(ProducaoAutomatizada, StartAndStopDriveTheReadingThreadAndTheWindowWaitsForItsEnd)
{
    ThreadDeTeste t;
    t.esteira = QStringLiteral("Torfresma");
    fabricaThreadLeitura() = [&](StationContext &) -> ThreadLeituraJanela * { return &t; };
    ASSERT_TRUE(w->selecionaLinha(901));
    w->cbMonitorar->click();
    w->mmMonitorar->appendPlainText(QStringLiteral("linha antiga"));

    w->btnInicio->click();
    EXPECT_EQ(t.chamadas, QStringList({"Zera", "Parametros 0 0", "Start"}));
    EXPECT_TRUE(w->mmMonitorar->toPlainText().isEmpty()); // a new thread starts a new log
    EXPECT_EQ(w->btnInicio->text(), QStringLiteral("Parar"));
    EXPECT_EQ(w->pnInicio->palette().color(QPalette::Window), QColor(204, 0, 0));
    EXPECT_EQ(w->edtprogresso->text(), QStringLiteral("Aguardando a pesagem..."));
    EXPECT_FALSE(w->DBLookupComboBox1->isEnabled());
    EXPECT_FALSE(w->cxDateEdit1->isEnabled());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);

    t.chamadas.clear();
    QTest::keyClick(w.get(), Qt::Key_F10);
    EXPECT_EQ(t.chamadas, QStringList({"Link", "Terminate"}));
    EXPECT_EQ(w->edtprogresso->text(), QStringLiteral("Parado"));
    EXPECT_EQ(w->btnInicio->text(), QStringLiteral("Iniciar"));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(w->mmMonitorar->toPlainText().endsWith(QStringLiteral(": Finalizando Processo")));
    // The thread still reads the selection until it has ended.
    EXPECT_FALSE(w->DBLookupComboBox1->isEnabled());
    EXPECT_FALSE(w->cxDateEdit1->isEnabled());

    // Closed while the thread still finishes its pass: the window may not be released yet.
    bool liberar = false;
    QObject::connect(w.get(), &TF_ProducaoAutomatizada::podeLiberar, [&] { liberar = true; });
    w->close();
    EXPECT_FALSE(w->liberavel());
    EXPECT_FALSE(liberar);
    t.OnTerminate(&t);
    EXPECT_TRUE(w->liberavel());
    EXPECT_TRUE(liberar);
    EXPECT_TRUE(w->DBLookupComboBox1->isEnabled());
    EXPECT_TRUE(w->cxDateEdit1->isEnabled());
}

TEST_F(ProducaoAutomatizada, AThreadEndingOnASetUpErrorReturnsTheWindowToStopped)
{
    ThreadDeTeste t;
    t.esteira = QStringLiteral("Asuan");
    t.renovacao = 25;
    fabricaThreadLeitura() = [&](StationContext &) -> ThreadLeituraJanela * { return &t; };
    ASSERT_TRUE(w->selecionaLinha(901));
    w->btnInicio->click();
    EXPECT_TRUE(w->TimerThread->isActive());
    w->vErroThread = true;
    t.OnTerminate(&t);
    EXPECT_FALSE(w->executando());
    EXPECT_FALSE(w->TimerThread->isActive());
    EXPECT_EQ(w->edtprogresso->text(), QStringLiteral("Parado"));
    EXPECT_EQ(w->ThreadLeitura, nullptr);
    EXPECT_TRUE(t.chamadas.contains(QStringLiteral("Link")));
}

TEST_F(ProducaoAutomatizada, MonitoringOffAndOnClearsTheLogAndLinesKeepTheirOrder)
{
    const QRegularExpression linha(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3}: (.*)$"));
    EXPECT_TRUE(w->mmMonitorar->isVisibleTo(w.get()));
    w->Monitoragem(QStringLiteral("ignorada"));
    EXPECT_TRUE(w->mmMonitorar->toPlainText().isEmpty());

    w->cbMonitorar->click();
    w->Monitoragem(QStringLiteral("primeira"));
    const QString texto = w->mmMonitorar->toPlainText();
    const auto m = linha.match(texto);
    ASSERT_TRUE(m.hasMatch()) << texto.toStdString();
    EXPECT_EQ(m.captured(1), QStringLiteral("primeira"));

    w->cbMonitorar->click();
    EXPECT_FALSE(w->mmMonitorar->isVisibleTo(w.get()));
    w->cbMonitorar->click();
    EXPECT_TRUE(w->mmMonitorar->isVisibleTo(w.get()));
    EXPECT_TRUE(w->mmMonitorar->toPlainText().isEmpty());

    // Lines written by another thread arrive on the window in the order written.
    std::thread escritor([&] {
        for (int i = 0; i < 50; ++i)
            w->Monitoragem(QString::number(i));
    });
    escritor.join();
    QApplication::processEvents();
    const QStringList linhas = w->mmMonitorar->toPlainText().split(u'\n');
    ASSERT_EQ(linhas.size(), 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(linha.match(linhas[i]).captured(1), QString::number(i));
}

TEST_F(ProducaoAutomatizada, StatusIsRedOnlyWhenExactlyParado)
{
    struct Caso { const char *texto; QColor cor; } casos[] = {
        {"Parado", Qt::red}, {"Parado ", Qt::black}, {"Lendo Peso...", Qt::black},
    };
    for (const Caso &c : casos) {
        w->setProgresso(QString::fromUtf8(c.texto));
        EXPECT_EQ(w->edtprogresso->palette().color(QPalette::Text), c.cor) << c.texto;
    }
}

TEST_F(ProducaoAutomatizada, ReadingThreadStatusShowsItsLatestTextAndNeverOverwritesTheWindowsOwn)
{
    QStringList mostrados;
    QObject::connect(w->edtprogresso, &QLineEdit::textChanged, w.get(), [&](const QString &t) { mostrados << t; });
    auto leitura = [&](QStringList textos) {
        std::thread([&, textos] {
            for (const QString &t : textos)
                w->setProgresso(t);
        }).join();
    };
    // Steps a few milliseconds apart: only the text that stands is laid out and painted.
    leitura({QStringLiteral("Lendo Peso..."), QStringLiteral("ERP Disponível - Aguardando...")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->edtprogresso->text() == QStringLiteral("ERP Disponível - Aguardando..."); }));
    EXPECT_EQ(mostrados, QStringList({QStringLiteral("ERP Disponível - Aguardando...")}));
    // A text of the window's own (stopping) ends what the thread said before it.
    leitura({QStringLiteral("Lendo Peso...")});
    w->setProgresso(QStringLiteral("Parado"));
    QTest::qWait(200);
    EXPECT_EQ(w->edtprogresso->text(), QStringLiteral("Parado"));
    EXPECT_EQ(w->edtprogresso->palette().color(QPalette::Text), QColor(Qt::red));
}

TEST_F(ProducaoAutomatizada, CaptionsFollowTheLanguage)
{
    aplicaIdioma(3);
    QApplication::processEvents(); // the language change reaches windows as a posted event
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Automatic Production - Scale/Serial Reader Connection"));
    EXPECT_EQ(w->btnInicio->text(), QStringLiteral("Start"));
    EXPECT_EQ(w->lbLinha->text(), QStringLiteral("Production Line"));
    EXPECT_EQ(w->cxGrid1DBTableView1->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Net Weight"));
    aplicaIdioma(2);
    QApplication::processEvents(); // the language change reaches windows as a posted event
    EXPECT_EQ(w->lbData->text(), QStringLiteral("Fecha de Producción"));
    EXPECT_EQ(w->cbMonitorar->text(), QStringLiteral("Monitorear"));
    aplicaIdioma(1);
    QApplication::processEvents(); // the language change reaches windows as a posted event
    EXPECT_EQ(w->btnInicio->text(), QStringLiteral("Iniciar"));
    EXPECT_EQ(w->lbEstacao->text(), QStringLiteral("Estação de Trabalho"));
    removeIdioma();
}

TEST_F(ProducaoAutomatizada, ADatabaseErrorInAHandlerReachesTheExceptionHandler)
{
    QStringList capturadas;
    const auto anteriorExc = pa::setExceptionHandler([&](QObject *, const QString &m) { capturadas << m; });
    tdb.exec(QStringLiteral("drop table korva_pcp.producao_automatica"));
    atualiza();
    pa::setExceptionHandler(anteriorExc);
    ASSERT_EQ(capturadas.size(), 1);
    EXPECT_TRUE(capturadas[0].contains(QStringLiteral("producao_automatica"))) << capturadas[0].toStdString();
}

// A refresh after the window's session was cut (the server restarting) shows no dialog: the status box
// already says the station reconnects. Either the refresh sees the server's farewell before it speaks
// and reads on a new session (a loaded machine, where the window last spoke more than a moment ago), or
// its statement meets the dead session: then it keeps the rows it had, and the next refresh, on the
// session set up again, brings what arrived meanwhile.
TEST_F(ProducaoAutomatizada, AnAutomaticRefreshOnALostConnectionShowsNoDialogAndTheNextCatchesUp)
{
    QStringList capturadas;
    const auto anteriorExc = pa::setExceptionHandler([&](QObject *, const QString &m) { capturadas << m; });
    mostraDia(901);
    TGradeProducaoModel *m = w->cxGrid1DBTableView1;
    ASSERT_EQ(m->idRegistro(0), 9200002);
    // The window's connection is cut from another session, so the window learns of it only when it
    // next speaks to the server.
    const QString pid = QString::number(PQbackendPID(db->handle()));
    PGconn *outra = tdb.connect();
    PQclear(PQexec(outra, ("select pg_terminate_backend(" + pid + ")").toUtf8().constData()));
    // The termination is only asked for: the window's next statement must meet a session that is gone.
    ASSERT_TRUE(ate([&] {
        PGresult *r = PQexec(outra, ("select count(*) from pg_stat_activity where pid = " + pid).toUtf8().constData());
        const bool foi = PQresultStatus(r) == PGRES_TUPLES_OK && QByteArray(PQgetvalue(r, 0, 0)) == "0";
        PQclear(r);
        return foi;
    }, 5000));
    PQclear(PQexec(outra, "insert into korva_pcp.producao_automatica (id_producao_automatica, id_linha_producao,"
                          " data_criacao, mensagem_erro) values (9200010, 901, '2030-01-15 09:00:00', 'nova')"));
    PQfinish(outra);
    w->ExecutaBotaoAtualizar();
    const auto sessaoPerdida = [&] { return db->handle() && PQstatus(db->handle()) == CONNECTION_BAD; };
    ASSERT_TRUE(ate([&] { return m->idRegistro(0) == 9200010 || sessaoPerdida(); }, 5000));
    if (m->idRegistro(0) != 9200010) {
        EXPECT_EQ(m->idRegistro(0), 9200002);
        w->ExecutaBotaoAtualizar();
    }
    EXPECT_TRUE(ate([&] { return m->idRegistro(0) == 9200010; }));
    pa::setExceptionHandler(anteriorExc);
    EXPECT_TRUE(capturadas.isEmpty()) << capturadas.join(u'|').toStdString();
    EXPECT_TRUE(mensagens.isEmpty());
}


// A day far larger than the grid holds: the newest slice, then older ones as the operator scrolls;
// a box handled meanwhile lands on top without the rest being read again, and the buffer does not
// grow with the boxes that keep arriving.
TEST_F(ProducaoAutomatizada, GridOfABigDayKeepsABoundedBufferAddsNewRecordsOnTopAndReadsOlderOnScroll)
{
    const int fatia = TGradeProducaoModel::kFatia;
    tdb.exec(QStringLiteral("insert into korva_pcp.producao_automatica (id_producao_automatica, id_linha_producao,"
                            " data_criacao, mensagem_erro)"
                            " select 9300000 + g, 901, timestamp '2030-01-15 09:00:00' + g * interval '1 second',"
                            " 'ERROR_0004: registro ' || g from generate_series(1, 3000) g"));
    mostraDia(901);
    TGradeProducaoModel *m = w->cxGrid1DBTableView1;
    ASSERT_EQ(m->rowCount(), fatia);
    EXPECT_EQ(m->idRegistro(0), 9303000);
    EXPECT_EQ(m->idRegistro(fatia - 1), 9303000 - fatia + 1);
    EXPECT_TRUE(m->canFetchMore(QModelIndex()));
    // The columns fill the width the vertical bar leaves: a horizontal bar beside it would be laid out
    // (and both repainted) again with every box.
    EXPECT_TRUE(ate([&] {
        return w->cxGrid1->verticalScrollBar()->isVisible() && !w->cxGrid1->horizontalScrollBar()->isVisible();
    }, 2000));
    EXPECT_EQ(w->cxGrid1->horizontalHeader()->length(), w->cxGrid1->viewport()->width());

    // Scrolling to the end of what the grid holds reads the next older slice.
    w->cxGrid1->scrollToBottom();
    ASSERT_TRUE(ate([&] { return m->rowCount() > fatia; }));
    const int vistas = m->rowCount();
    EXPECT_EQ(vistas % fatia, 0);
    for (int r = 1; r < vistas; ++r)
        ASSERT_LT(m->idRegistro(r), m->idRegistro(r - 1)) << r;

    // New boxes, one of them committed after a newer one: each in its place, nothing read again.
    int recargas = 0;
    QObject::connect(m, &QAbstractItemModel::modelReset, [&] { ++recargas; });
    w->cxGrid1->scrollToTop();
    tdb.exec(QStringLiteral("insert into korva_pcp.producao_automatica (id_producao_automatica, id_linha_producao,"
                            " data_criacao, mensagem_erro) values"
                            " (9303010, 901, '2030-01-15 23:00:00', 'Gerado Lote Entrada'),"
                            " (9303011, 902, '2030-01-15 23:00:00', 'de outra linha')"));
    w->ExecutaBotaoAtualizar(); // (the grid follows a few times a second at most)
    ASSERT_TRUE(ate([&] { return m->idRegistro(0) == 9303010; }));
    tdb.exec(QStringLiteral("insert into korva_pcp.producao_automatica (id_producao_automatica, id_linha_producao,"
                            " data_criacao, mensagem_erro) values (9303005, 901, '2030-01-15 23:00:00', 'tardio')"));
    w->ExecutaBotaoAtualizar();
    ASSERT_TRUE(ate([&] { return m->idRegistro(1) == 9303005; }));
    EXPECT_EQ(m->idRegistro(0), 9303010);
    EXPECT_EQ(m->idRegistro(2), 9303000);
    EXPECT_EQ(m->rowCount(), vistas); // the oldest rows make room
    EXPECT_EQ(recargas, 0);
    EXPECT_EQ(mensagensDaGrade().first(), QStringLiteral("Gerado Lot"));

    // A refresh by the operator starts again from the newest slice.
    atualiza();
    EXPECT_EQ(m->rowCount(), fatia);
    EXPECT_EQ(recargas, 1);
}

// The grid's vertical bar is drawn band by band (see BarraEmFaixas): the operator sees the bar a plain
// one in the same window draws, at the ends and in between, and with its slider or an arrow pressed.
TEST(GradeProducao, TheGridsVerticalBarLooksExactlyLikeAPlainOne)
{
    testApp();
    QWidget janela;
    auto *grade = new TGradeView(&janela);
    QStandardItemModel modelo(500, 2);
    grade->setModel(&modelo);
    grade->setGeometry(0, 0, 300, 400);
    auto *simples = new QScrollBar(Qt::Vertical, &janela);
    janela.resize(400, 420);
    janela.show();
    QScrollBar *barra = grade->verticalScrollBar();
    ASSERT_TRUE(ate([&] { return barra->isVisible() && barra->maximum() > 0 && barra->height() > 200; }, 2000));
    simples->setGeometry(340, 0, barra->width(), barra->height());
    simples->setRange(barra->minimum(), barra->maximum());
    simples->setPageStep(barra->pageStep());
    auto cursor = [](QScrollBar *b) {
        QStyleOptionSlider o;
        o.initFrom(b);
        o.orientation = Qt::Vertical;
        o.minimum = b->minimum();
        o.maximum = b->maximum();
        o.sliderPosition = b->sliderPosition();
        o.sliderValue = b->value();
        o.singleStep = b->singleStep();
        o.pageStep = b->pageStep();
        return b->style()->subControlRect(QStyle::CC_ScrollBar, &o, QStyle::SC_ScrollBarSlider, b).center();
    };
    struct Caso {
        int valor;
        std::function<QPoint(QScrollBar *)> pressiona; // nothing pressed without it
    } casos[] = {
        {0, {}},
        {barra->maximum() / 3, {}},
        {barra->maximum(), {}},
        {barra->maximum() / 3, cursor},
        {barra->maximum() / 3, [](QScrollBar *b) { return QPoint(b->width() / 2, b->height() - 4); }}, // an arrow
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(testing::Message() << c.valor << (c.pressiona ? " pressed" : ""));
        barra->setValue(c.valor);
        simples->setValue(c.valor);
        if (c.pressiona) {
            QTest::mousePress(barra, Qt::LeftButton, {}, c.pressiona(barra));
            QTest::mousePress(simples, Qt::LeftButton, {}, c.pressiona(simples));
        }
        const QImage a = barra->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage b = simples->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(a == b);
        if (c.pressiona) {
            QTest::mouseRelease(barra, Qt::LeftButton, {}, c.pressiona(barra));
            QTest::mouseRelease(simples, Qt::LeftButton, {}, c.pressiona(simples));
        }
    }
}

// The bar repaints itself when its slider moves, not for each row that stretches its range without
// moving the slider by a pixel.
TEST(GradeProducao, TheGridsBarRepaintsOnlyWhenWhatItShowsChanges)
{
    testApp();
    TGradeView grade;
    QStandardItemModel modelo(5000, 2);
    grade.setModel(&modelo);
    grade.resize(300, 400);
    grade.show();
    QScrollBar *barra = grade.verticalScrollBar();
    ASSERT_TRUE(ate([&] { return barra->isVisible() && barra->maximum() > 0; }, 2000));
    struct Conta : QObject {
        int pinturas = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            pinturas += e->type() == QEvent::Paint;
            return false;
        }
    } conta;
    barra->installEventFilter(&conta);
    QApplication::processEvents();
    conta.pinturas = 0;
    for (int i = 0; i < 10; ++i) { // ten rows on a range of thousands: the slider stays where it is
        modelo.appendRow({new QStandardItem, new QStandardItem});
        QApplication::processEvents();
    }
    EXPECT_EQ(conta.pinturas, 0);
    barra->setValue(barra->maximum() / 2);
    EXPECT_TRUE(ate([&] { return conta.pinturas > 0; }, 2000));
}

// A text drawn before is copied onto a new row from a picture of its cell: the row looks exactly as
// when the text was drawn on it, also for a text that wraps or is wider than its cell.
TEST(GradeProducao, RowsCopyingTheirTextsLookExactlyLikeTheRowThatDrewThem)
{
    testApp();
    TGradeView grade;
    QStandardItemModel modelo;
    const QStringList textos{QStringLiteral("Costela"), QStringLiteral("12,500"),
                             QStringLiteral("ERROR_0008: Peso abaixo do minimo para o produto"),
                             QStringLiteral("Supercalifragilisticoexpialidocioso")};
    for (int r = 0; r < 3; ++r) {
        QList<QStandardItem *> linha;
        for (const QString &t : textos)
            linha << new QStandardItem(t);
        linha[0]->setData(r + 1, TGradeProducaoModel::RegistroRole); // each row its own record
        linha[1]->setData(int(Qt::AlignRight | Qt::AlignVCenter), Qt::TextAlignmentRole);
        modelo.appendRow(linha);
    }
    grade.setModel(&modelo);
    grade.resize(420, 300);
    grade.show();
    for (int c = 0; c < textos.size(); ++c)
        grade.setColumnWidth(c, c == 3 ? 60 : 100);
    grade.resizeRowsToContents();
    ASSERT_TRUE(ate([&] { return grade.rowHeight(0) > grade.fontMetrics().height(); }, 2000));
    ASSERT_GT(grade.rowHeight(0), 2 * grade.fontMetrics().height()); // the message wraps
    const QImage imagem = grade.viewport()->grab().toImage();
    const qreal dpr = imagem.devicePixelRatio();
    auto linha = [&](int r) {
        const QRect area(0, grade.rowViewportPosition(r), grade.columnViewportPosition(3) + grade.columnWidth(3),
                         grade.rowHeight(r));
        return imagem.copy(QRect((area.topLeft() * dpr), area.size() * dpr));
    };
    EXPECT_TRUE(linha(1) == linha(0)); // its texts' pictures made
    EXPECT_TRUE(linha(2) == linha(0)); // copied from them
}

// Records the two halves of the old grid statement left out: a pre-label of zeros, a pre-label that
// names no product, one that does not exist.
TEST_F(ProducaoAutomatizada, GridShowsEveryStationRecordOfTheDayWithWhatIsKnownOfIt)
{
    tdb.exec(QStringLiteral(
        "insert into korva_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, sequencial_produto, peso_liquido)"
        " values (9000009, 901, null, 13);"
        "insert into korva_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta,"
        " data_criacao, mensagem_erro) values"
        " (9200011, 901, 0, '2030-01-15 09:00:00', 'ERROR_0001: pre-etiqueta zerada'),"
        " (9200012, 901, 9000009, '2030-01-15 09:01:00', 'ERROR_0013: sem produto'),"
        " (9200013, 901, 9999999, '2030-01-15 09:02:00', 'ERROR_0004: nao existe')"));
    mostraDia(901);
    EXPECT_EQ(mensagensDaGrade(), QStringList({"ERROR_0004", "ERROR_0013", "ERROR_0001", "ERROR_0005", "Gerado Lot"}));
    const TGradeProducaoModel *m = w->cxGrid1DBTableView1;
    EXPECT_EQ(m->texto(0, 1), QStringLiteral("9999999"));
    EXPECT_EQ(m->texto(1, 1), QStringLiteral("9000009"));
    EXPECT_EQ(m->texto(1, 6), QStringLiteral("13,000")); // the pre-label's weight
    EXPECT_TRUE(m->texto(1, 2).isEmpty());
    EXPECT_EQ(m->texto(2, 1), QStringLiteral("0"));
}

// The pseudo-line "TODAS" of a user who has an 'Aplipack' line: the real reading thread, created by
// the window, connects to that line's controller.
TEST_F(ProducaoAutomatizada, TodasDrivesTheUsersAplipackLine)
{
    fabricaThreadLeitura() = fabricaAnterior;
    QTcpServer controlador;
    ASSERT_TRUE(controlador.listen(QHostAddress::LocalHost));
    tdb.exec(QStringLiteral("update korva_pcp.linha_producao set host_automatizacao = '127.0.0.1', "
                            "port_automatizacao = %1 where fornecedor_esteira_automat = 'Aplipack'")
                 .arg(controlador.serverPort()));
    w->close(); // the lines are read when the window shows
    w = std::make_unique<TF_ProducaoAutomatizada>();
    w->show();
    ASSERT_TRUE(w->selecionaLinha(0));
    w->btnInicio->click();
    ASSERT_NE(w->ThreadLeitura, nullptr);
    EXPECT_EQ(w->ThreadLeitura->vEsteira(), QStringLiteral("Aplipack"));
    EXPECT_TRUE(ate([&] { return controlador.hasPendingConnections() || controlador.waitForNewConnection(50); }));
    EXPECT_TRUE(ate([&] {
        return w->edtprogresso->text() == QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack...");
    })) << w->edtprogresso->text().toStdString();
    EXPECT_TRUE(mensagens.isEmpty()) << mensagens.value(0).text.toStdString();

    w->btnInicio->click();
    EXPECT_TRUE(ate([&] { return w->threadsVivas() == 0; }));
    EXPECT_TRUE(w->DBLookupComboBox1->isEnabled());
}

// A click or F10 arriving while the start is creating its thread (its set-up may serve the event
// loop, as the 'Aplipack' connection wait and warnings do) makes no second thread.
TEST_F(ProducaoAutomatizada, ASecondClickOrF10DuringAStartMakesNoSecondThread)
{
    using Reentrada = std::function<void(TF_ProducaoAutomatizada &)>;
    const Reentrada reentradas[] = {
        [](TF_ProducaoAutomatizada &j) { j.btnInicio->click(); },
        [](TF_ProducaoAutomatizada &j) { QTest::keyClick(&j, Qt::Key_F10); },
    };
    for (const Reentrada &reentra : reentradas) {
        ThreadDeTeste t;
        t.esteira = QStringLiteral("Torfresma");
        int criadas = 0;
        fabricaThreadLeitura() = [&](StationContext &) -> ThreadLeituraJanela * {
            ++criadas;
            reentra(*w);
            return &t;
        };
        w->btnInicio->click();
        EXPECT_EQ(criadas, 1);
        EXPECT_TRUE(w->executando());
        EXPECT_EQ(t.chamadas, QStringList({"Zera", "Parametros 0 0", "Start"}));
        EXPECT_EQ(w->threadsVivas(), 1);
        w->btnInicio->click();
        t.OnTerminate(&t);
        EXPECT_EQ(w->threadsVivas(), 0);
    }
}

// A start that fails before its thread runs leaves a stopped, usable window that may be released;
// a thread made and never started is freed, not counted.
TEST_F(ProducaoAutomatizada, AFailedStartLeavesTheWindowStoppedUsableAndClosable)
{
    struct Caso {
        const char *nome;
        bool falhaNaFabrica;
    } casos[] = {{"the thread's set-up", true}, {"the start's configuration read", false}};
    ASSERT_TRUE(w->selecionaLinha(901));
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        bool liberada = false;
        fabricaThreadLeitura() = [&](StationContext &) -> ThreadLeituraJanela * {
            if (c.falhaNaFabrica)
                throw pa::DbError(QStringLiteral("relation \"korva_pcp.pre_etiqueta\" does not exist"));
            auto *t = new ThreadDescartavel;
            t->liberada = &liberada;
            return t;
        };
        if (!c.falhaNaFabrica)
            tdb.exec(QStringLiteral("drop table korva.config_korva cascade"));
        QStringList erros;
        const auto anteriorExc = pa::setExceptionHandler([&](QObject *, const QString &m) { erros << m; });
        w->btnInicio->click();
        pa::setExceptionHandler(anteriorExc);
        EXPECT_EQ(erros.size(), 1);
        EXPECT_FALSE(w->executando());
        EXPECT_EQ(w->btnInicio->text(), QStringLiteral("Iniciar"));
        EXPECT_TRUE(w->pnInicio->isEnabled());
        EXPECT_TRUE(w->DBLookupComboBox1->isEnabled());
        EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_EQ(w->threadsVivas(), 0);
        EXPECT_EQ(w->ThreadLeitura, nullptr);
        EXPECT_EQ(liberada, !c.falhaNaFabrica);
    }
    w->close();
    EXPECT_TRUE(w->liberavel());
}

// Stop then start before the old thread has ended (the operator, or the 'Asuan' renewal every 25
// minutes): the new thread is created only once the old one has ended.
TEST_F(ProducaoAutomatizada, ARestartWaitsForThePreviousThreadToEnd)
{
    struct Caso {
        const char *nome;
        std::function<void(TF_ProducaoAutomatizada &)> reinicia;
    } casos[] = {
        {"renewal", [](TF_ProducaoAutomatizada &j) { j.TimerThreadTimer(); }},
        {"operator", [](TF_ProducaoAutomatizada &j) {
             j.btnInicio->click();
             QTest::keyClick(&j, Qt::Key_F10);
             j.btnInicio->click(); // a start asked twice is one start
         }},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        ThreadDeTeste antiga, nova;
        antiga.esteira = nova.esteira = QStringLiteral("Asuan");
        antiga.renovacao = nova.renovacao = 25;
        QList<ThreadDeTeste *> fila = {&antiga, &nova};
        int criadas = 0;
        fabricaThreadLeitura() = [&](StationContext &) -> ThreadLeituraJanela * {
            ++criadas;
            return fila.takeFirst();
        };
        w->btnInicio->click();
        ASSERT_TRUE(w->TimerThread->isActive());
        c.reinicia(*w);
        EXPECT_TRUE(antiga.terminado);
        EXPECT_EQ(criadas, 1);
        EXPECT_FALSE(w->executando());
        antiga.OnTerminate(&antiga);
        EXPECT_EQ(criadas, 2);
        EXPECT_TRUE(w->executando());
        EXPECT_EQ(w->ThreadLeitura, &nova);
        EXPECT_TRUE(w->TimerThread->isActive());
        EXPECT_FALSE(w->DBLookupComboBox1->isEnabled());
        w->btnInicio->click();
        nova.OnTerminate(&nova);
        EXPECT_EQ(w->threadsVivas(), 0);
    }
}

// The company's parameters and the station's printer ports follow the line chosen.
TEST_F(ProducaoAutomatizada, WorkstationSettingsFollowTheLineSelected)
{
    tdb.exec(QStringLiteral(R"SQL(
insert into korva_fis.empresa (codigo_empresa, razao_social, sif) values (2, 'SEGUNDA', '2222');
insert into korva_pcp.parametros (codigo_empresa, id_parametros, producao) values (2, 2, 1);
insert into korva_pcp.parametro_numero_etiqueta (codigo_empresa, imprime_empresa) values (2, 1);
insert into korva_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, porta_impressora_1)
values (9901, 1, 'PRODAUTO-TESTE', '/tmp/empresa-1'), (9902, 2, 'PRODAUTO-TESTE', '/tmp/empresa-2');
insert into korva_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, utiliza_esteira_automatizada)
values (904, 2, 'TESTE 904 SEGUNDA', 1, 1);
insert into korva_pcp.usuario_linha_producao (id_linha_producao, usuario) values (904, current_user);
)SQL"));
    w->close();
    w = std::make_unique<TF_ProducaoAutomatizada>();
    w->show();
    struct Caso { double linha; const char *sif; const char *porta; } casos[] = {
        {904, "2222", "/tmp/empresa-2"}, {901, "1234", "/tmp/empresa-1"}, {904, "2222", "/tmp/empresa-2"},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.linha);
        ASSERT_TRUE(w->selecionaLinha(c.linha));
        EXPECT_EQ(w->Q_Parametros().field(QStringLiteral("SIF")).asString(), QString::fromUtf8(c.sif));
        EXPECT_EQ(w->Q_ParametrosProducao().field(QStringLiteral("PORTA_IMPRESSORA_1")).asString(),
                  QString::fromUtf8(c.porta));
    }
}

} // namespace
