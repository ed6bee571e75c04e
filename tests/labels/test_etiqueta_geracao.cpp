// The label thread: copies and their box numbers, the print lock, termination, reprints, failed
// validations, the window updates and the completion signal.

#include "labels/gera_etiqueta.h"
#include "platform/database.h"
#include "platform/messages.h"
#include "support/fifo_printer.h"
#include "support/testdb.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <condition_variable>
#include <mutex>

namespace {

// The window's controls as the thread sees them, each recording what it was told.
struct Registro {
    std::mutex m;
    QStringList eventos;
    void add(const QString &e)
    {
        std::lock_guard<std::mutex> g(m);
        eventos << e;
    }
    QStringList lista()
    {
        std::lock_guard<std::mutex> g(m);
        return eventos;
    }
};

struct Barra : EtqBarraProgressao {
    Registro &r;
    int pos = 0;
    explicit Barra(Registro &reg) : r(reg) {}
    void setMaximo(int m) override { r.add(QStringLiteral("max %1").arg(m)); }
    void setPosicao(int p) override
    {
        pos = p;
        r.add(QStringLiteral("pos %1").arg(p));
    }
    int posicao() const override { return pos; }
};

struct Status : EtqBarraStatus {
    Registro &r;
    explicit Status(Registro &reg) : r(reg) {}
    void limpaPaineis() override { r.add(QStringLiteral("limpa")); }
    void setTextoSimples(const QString &t) override { r.add(t); }
};

// A panel that can hold the run inside a copy until the test lets it go.
struct Painel : EtqPainelConfirmacao {
    std::mutex m;
    std::condition_variable cv;
    int mostrado = 0;
    int seguraNa = 0;      // the showing that blocks (0: none)
    bool liberado = false;
    std::function<void(int)> aoMostrar;
    void mostra() override
    {
        std::unique_lock<std::mutex> l(m);
        ++mostrado;
        cv.notify_all();
        if (aoMostrar)
            aoMostrar(mostrado);
        if (mostrado == seguraNa)
            cv.wait(l, [this] { return liberado; });
    }
    void oculta() override {}
    bool esperaMostrado(int n)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(60), [&] { return mostrado >= n; });
    }
    void libera()
    {
        std::lock_guard<std::mutex> g(m);
        liberado = true;
        cv.notify_all();
    }
};

class LabelThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tdb.available())
            GTEST_SKIP() << tdb.skipReason().toStdString();
        db.attach(tdb.connection());
        anterior = pa::setMessageHandler([this](const pa::OperatorMessage &m) {
            std::lock_guard<std::mutex> g(msgMutex);
            mensagens << m;
            return true;
        });
        ASSERT_TRUE(porta.ok());
    }
    void TearDown() override
    {
        TGeraEtiquetaTesteira::setValidador({});
        if (tdb.available())
            pa::setMessageHandler(anterior);
        db.detach();
    }

    // A request that records one box entry per copy on demo line 1 and prints nothing.
    TEtiqueta pedido(int copias, const QString &numero = QString())
    {
        TEtiqueta e;
        e.qtdEtiquetas = copias;
        e.numeroCaixa = numero;
        e.geraLoteEntrada = true;
        e.idLinhaProducao = 1;
        e.sequencialProduto = 101;
        e.pesoLiquido = 20.5;
        e.dataProducao = 45631; // 2024-12-05
        e.dataImpressa = 45631;
        e.dataValidade = 45661;
        e.nomeTerminal = QStringLiteral("TESTE-W6");
        return e;
    }

    QStringList caixasGravadas()
    {
        pa::Query q(QStringLiteral("Data_Base"));
        q.setSql(QStringLiteral("select numero_caixa from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'"
                                " order by id_lote_entrada"));
        q.open();
        QStringList r;
        for (q.first(); !q.eof(); q.next())
            r << q.field(0).asString();
        return r;
    }

    void layoutZPL(int id, const QString &sql, const QString &zpl)
    {
        pa::Query q(QStringLiteral("Data_Base"));
        q.setSql(QStringLiteral("insert into korva_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout,"
                                " layout_etiqueta) values (:id, 'teste', :sql, 1, 1, :zpl)"));
        q.param(QStringLiteral("id")).setInt(id);
        q.param(QStringLiteral("sql")).setText(sql);
        q.param(QStringLiteral("zpl")).setText(zpl);
        q.execSql();
    }

    QList<pa::OperatorMessage> msgs()
    {
        std::lock_guard<std::mutex> g(msgMutex);
        return mensagens;
    }

    static void roda(const TEtiqueta &e, bool interna = false)
    {
        auto p = TGeraEtiquetaTesteira::CriarEtq(e, interna);
        ASSERT_TRUE(p->aguarda(120000));
    }

    TestDatabase tdb;
    pa::Database db{QStringLiteral("Data_Base")};
    FifoPrinter porta;
    pa::MessageHandler anterior;
    std::mutex msgMutex;
    QList<pa::OperatorMessage> mensagens;
};

} // namespace

TEST_F(LabelThread, CopiesAndTheirBoxNumbers)
{
    // The demo company numbers boxes with 8 digits and the line's plant code '1' as "001".
    struct Caso {
        int copias;
        const char *numero;
        int gravadas;
        const char *primeira; // null: generated
    } casos[] = {{0, "", 1, nullptr}, {3, "", 3, nullptr}, {2, "isento", 2, "isento"}, {2, "CX-DADA", 2, "CX-DADA"}};
    for (const Caso &c : casos) {
        tdb.exec(QStringLiteral("delete from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'"));
        roda(pedido(c.copias, QLatin1String(c.numero)));
        const QStringList caixas = caixasGravadas();
        ASSERT_EQ(caixas.size(), c.gravadas) << c.copias << c.numero;
        for (int i = 0; i < caixas.size(); ++i) {
            if (c.primeira && QByteArray(c.primeira) == "isento")
                EXPECT_EQ(caixas[i], QStringLiteral("isento"));
            else if (i == 0 && c.primeira)
                EXPECT_EQ(caixas[i], QLatin1String(c.primeira));
            else
                EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}001$")).match(caixas[i]).hasMatch()) << caixas[i].toStdString();
        }
        EXPECT_EQ(QSet<QString>(caixas.begin(), caixas.end()).size(), c.primeira && QByteArray(c.primeira) == "isento" ? 1 : c.gravadas);
    }
}

TEST_F(LabelThread, BlankDatabaseNameRunsOnDataBase)
{
    TEtiqueta e = pedido(1, QStringLiteral("CX-BRANCO"));
    e.dataBaseName = QStringLiteral("   ");
    EXPECT_EQ(TGeraEtiquetaTesteira(e, false).dataBaseNameThread, QStringLiteral("data_base"));
    e.dataBaseName = QStringLiteral(" Outra ");
    EXPECT_EQ(TGeraEtiquetaTesteira(e, false).dataBaseNameThread, QStringLiteral("Outra"));
    e.dataBaseName = QStringLiteral("   ");
    roda(e);
    EXPECT_EQ(caixasGravadas(), QStringList{QStringLiteral("CX-BRANCO")});
}

TEST_F(LabelThread, WindowUpdatesFollowEveryCopy)
{
    Registro reg;
    Barra barra(reg);
    Status status(reg);
    Painel painel;
    tdb.exec(QStringLiteral("create table saldo (codigo_produto text); insert into saldo values ('1001'), ('1002');"
                            "create table pallet (x int)"));
    pa::Query saldo(QStringLiteral("Data_Base")), pallet(QStringLiteral("Data_Base"));
    saldo.setSql(QStringLiteral("select codigo_produto from saldo order by 1"));
    saldo.open();
    saldo.next(); // the operator stands on product 1002
    pallet.setSql(QStringLiteral("select * from pallet"));
    pallet.open();
    tdb.exec(QStringLiteral("insert into saldo values ('1000'); drop table pallet"));

    TEtiqueta e = pedido(2);
    e.BarraProgressao = &barra;
    e.BarraStatus = &status;
    e.pnlConfirmaPesagem = &painel;
    e.Q_SaldoProducao = &saldo;
    e.Q_BuscaPallet = &pallet;
    roda(e);
    EXPECT_EQ(reg.lista(), (QStringList{QStringLiteral("limpa"), QStringLiteral("Etiquetas : 1 de 2"),
                                        QStringLiteral("max 2"), QStringLiteral("pos 0"), QStringLiteral("pos 1"),
                                        QStringLiteral("Etiquetas Impressas: 1 de 2"), QStringLiteral("pos 2"),
                                        QStringLiteral("Etiquetas Impressas: 2 de 2")}));
    EXPECT_EQ(painel.mostrado, 2);
    // The balance was reopened (three rows now) and kept on the operator's product.
    EXPECT_EQ(saldo.recordCount(), 3);
    EXPECT_EQ(saldo.field(QStringLiteral("CODIGO_PRODUTO")).asString(), QStringLiteral("1002"));
    // The pallet query could not be reopened: told once per copy.
    const auto m = msgs();
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0].text, QStringLiteral("Problemas com a impressão da Etiqueta Pallet!"));
    EXPECT_EQ(m[0].fontSize, 20);
    EXPECT_TRUE(m[0].errorSound);
    EXPECT_EQ(m[0].kind, pa::MessageKind::Standard);
    EXPECT_EQ(m[0].caption, QStringLiteral("Mensagem"));
}

TEST_F(LabelThread, RunsWithoutTheQueueWaitForEachOther)
{
    Painel segura;
    segura.seguraNa = 1;
    TEtiqueta a = pedido(1, QStringLiteral("CX-A"));
    a.pnlConfirmaPesagem = &segura;
    auto pa_ = TGeraEtiquetaTesteira::CriarEtq(a, false);
    ASSERT_TRUE(segura.esperaMostrado(1)); // run A holds the print lock inside its copy

    Registro regB;
    Status statusB(regB);
    TEtiqueta b = pedido(1, QStringLiteral("CX-B"));
    b.BarraStatus = &statusB;
    auto pb = TGeraEtiquetaTesteira::CriarEtq(b, false);
    ASSERT_TRUE(SecaoCriticaEtiqueta.esperaAguardando(1, 60000));

    // A run through the print queue does not take the lock.
    TEtiqueta c = pedido(1, QStringLiteral("CX-C"));
    c.usaSpoolImpressora = true;
    auto pc = TGeraEtiquetaTesteira::CriarEtq(c, false);
    ASSERT_TRUE(pc->aguarda(60000));

    EXPECT_FALSE(pb->terminado());
    EXPECT_TRUE(regB.lista().isEmpty()); // B has not even started its first copy
    EXPECT_EQ(caixasGravadas(), (QStringList{QStringLiteral("CX-A"), QStringLiteral("CX-C")}));

    segura.libera();
    ASSERT_TRUE(pa_->aguarda(60000));
    ASSERT_TRUE(pb->aguarda(60000));
    EXPECT_EQ(caixasGravadas(), (QStringList{QStringLiteral("CX-A"), QStringLiteral("CX-C"), QStringLiteral("CX-B")}));
}

TEST_F(LabelThread, TerminationDuringCopyTwoOfThree)
{
    Painel painel;
    std::shared_ptr<ProcessoEtiqueta> processo;
    std::mutex pm;
    painel.seguraNa = 1; // hold copy 1 until the test has the completion signal in hand
    painel.aoMostrar = [&](int vez) {
        if (vez == 2) {
            std::lock_guard<std::mutex> g(pm);
            processo->solicitaTermino();
        }
    };
    TEtiqueta e = pedido(3);
    e.pnlConfirmaPesagem = &painel;
    {
        std::lock_guard<std::mutex> g(pm);
        processo = TGeraEtiquetaTesteira::CriarEtq(e, false);
    }
    painel.libera();
    ASSERT_TRUE(processo->aguarda(60000));
    EXPECT_TRUE(processo->terminado());
    EXPECT_EQ(caixasGravadas().size(), 2); // copy 2 completed, copy 3 never started
    EXPECT_EQ(painel.mostrado, 2);
}

TEST_F(LabelThread, FailedValidationSkipsTheCopyAndTheNextGetsANewNumber)
{
    TGeraEtiquetaTesteira::setValidador([](TGeraEtiquetaTesteira &t) {
        if (t.etiqueta.iteracaoEtiquetas == 1)
            t.validouEtq = false;
    });
    TEtiqueta e = pedido(2, QStringLiteral("CX-RECUSADA"));
    e.validaTesteira = true;
    auto p = TGeraEtiquetaTesteira::CriarEtq(e, false);
    ASSERT_TRUE(p->aguarda(60000));
    const QStringList caixas = caixasGravadas();
    ASSERT_EQ(caixas.size(), 1);
    EXPECT_NE(caixas[0], QStringLiteral("CX-RECUSADA"));
    EXPECT_TRUE(p->retornoValidacao());

    // A raw-material return copy that fails ends the run.
    tdb.exec(QStringLiteral("delete from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'"));
    e.etiquetaRetornoMateriaPrima = true;
    auto r = TGeraEtiquetaTesteira::CriarEtq(e, false);
    ASSERT_TRUE(r->aguarda(60000));
    EXPECT_TRUE(caixasGravadas().isEmpty());
}

// The layout's use mark, written after each label went out, is bookkeeping: when the server refuses
// it, the labels are printed all the same and the run is a success.
TEST_F(LabelThread, PrintsTheZplLayoutOfEachCopy)
{
    layoutZPL(90,
              QStringLiteral("select :NUMERO_CAIXA numero_caixa, :PESO_LIQUIDO peso_liquido,"
                             " :CODIGO_EMPRESA codigo_empresa, :DATA_VALIDADE validade"),
              QStringLiteral("^XA^FD<<NUMERO_CAIXA>>|<<PESO_LIQUIDO>>|<<CODIGO_EMPRESA>>|<<VALIDADE>>^XZ"));
    const struct {
        const char *nome;
        bool marcaRecusada;
    } casos[] = {{"marca gravada", false}, {"marca recusada", true}};
    int impressas = 0;
    for (const auto &c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.marcaRecusada)
            tdb.exec(QStringLiteral("create or replace function pkg_layout_exp.setar_data_utilizacao(p_id_layout_exp double precision)"
                                    " returns void language plpgsql as $$ begin raise exception 'uso recusado'; end $$"));
        TEtiqueta e = pedido(2, QStringLiteral("CX-1"));
        e.geraLoteEntrada = false;
        e.imprimeTesteira = true;
        e.idLayoutImpressao = 90;
        e.portaImpressora = porta.path();
        auto p = TGeraEtiquetaTesteira::CriarEtq(e, false);
        ASSERT_TRUE(p->aguarda(60000));
        ASSERT_TRUE(porta.waitLabels(impressas + 2, 30000));
        const auto labels = porta.labels().mid(impressas);
        impressas += 2;
        EXPECT_EQ(labels[0], QByteArray("^XA^FDCX-1|20,5|1|04/01/2025^XZ\r\n"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\^XA\\^FD\\d{8}001\\|20,5\\|1\\|04/01/2025\\^XZ\r\n$"))
                        .match(QString::fromLatin1(labels[1]))
                        .hasMatch())
            << labels[1].constData();
        EXPECT_TRUE(p->retornoValidacao());
        EXPECT_TRUE(msgs().isEmpty());
    }
}

TEST_F(LabelThread, InternalLabelOffersTheRequestedCountAndExtraParameters)
{
    layoutZPL(91,
              QStringLiteral("select :QUANTIDADE_ETIQUETAS qtd, :REPRESENTANTE rep, :EMPRESA empresa, :LOTE lote"),
              QStringLiteral("<<QTD>>/<<REP>>/<<EMPRESA>>/<<LOTE>>"));
    tdb.exec(QStringLiteral("create table adicionais (parametro text, valor text);"
                            "insert into adicionais values ('LOTE', 'L-77'), ('LOTE', 'ignorado')"));
    pa::Query adicionais(QStringLiteral("Data_Base"));
    adicionais.setSql(QStringLiteral("select parametro, valor from adicionais order by valor"));
    adicionais.open();
    TEtiqueta e = pedido(5, QStringLiteral("CX-INT"));
    e.geraLoteEntrada = false;
    e.imprimeTesteira = true;
    e.idLayoutImpressao = 91;
    e.portaImpressora = porta.path();
    e.codigoProduto = QStringLiteral("1001");
    e.Q_ParametrosAdicionais = &adicionais;
    roda(e, true);
    ASSERT_TRUE(porta.waitLabels(1, 30000));
    EXPECT_EQ(porta.labels(), QList<QByteArray>{"5/5/1001/L-77\r\n"});

    // An ordinary request never offers the extra parameters: the layout's query is refused.
    roda(e, false);
    const auto m = msgs();
    ASSERT_FALSE(m.isEmpty());
    EXPECT_EQ(m.last().text, QStringLiteral("Parâmetro (QUANTIDADE_ETIQUETAS) informado no SQL do Layout de Etiqueta (91) "
                                            "não previsto na Rotina de Impressão"));
    EXPECT_EQ(m.last().fontSize, 20);
    EXPECT_EQ(porta.labels().size(), 1);
}

TEST_F(LabelThread, ReprintMarksTheBoxAndUndoesTheMarkWhenPrintingFails)
{
    layoutZPL(92, QStringLiteral("select :NUMERO_CAIXA n"), QStringLiteral("^XA<<N>>^XZ"));
    layoutZPL(93, QStringLiteral("select 1 x"), QString()); // its 203 dpi template is missing
    struct Caso {
        double segunda;
        int segundaVia;
        int etiquetas;
    } casos[] = {{0.9, 1, 1}, {93, 0, 2}};
    for (const Caso &c : casos) {
        tdb.exec(QStringLiteral("update korva_pcp.lote_entrada set segunda_via = 0 where id_lote_entrada = 1"));
        TEtiqueta e;
        e.qtdEtiquetas = 1;
        e.imprimeTesteira = true;
        e.seta2ViaImpressa = true;
        e.numeroCaixa = QStringLiteral("00000001001");
        e.idLoteEntrada = 1;
        e.idMotivoSegundaVia = 3;
        e.nomeTerminal = QStringLiteral("TESTE-W6");
        e.idLayoutImpressao = 92;
        e.idLayoutImpressaoSecundaria = c.segunda;
        e.portaImpressora = porta.path();
        auto p = TGeraEtiquetaTesteira::CriarEtq(e, false);
        ASSERT_TRUE(p->aguarda(60000));
        ASSERT_TRUE(porta.waitLabels(c.etiquetas, 30000));
        EXPECT_EQ(tdb.scalar(QStringLiteral("select segunda_via from korva_pcp.lote_entrada where id_lote_entrada = 1")),
                  QString::number(c.segundaVia))
            << c.segunda;
        EXPECT_EQ(p->retornoValidacao(), c.segundaVia == 1);
    }
    // Both reprints were logged; the failed one's row stays.
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) || ':' || min(id_motivo_segunda_via) || ':' || min(estacao)"
                                        " from korva_pcp.segunda_via where id_lote_entrada = 1")),
              QStringLiteral("2:3:TESTE-W6"));
    const auto m = msgs();
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0].text, QStringLiteral("O campo Código ZPL 203 dpi do Layout Etiqueta (93) está vazio. Por favor verifique."));
}

TEST_F(LabelThread, MissingLayoutEndsTheRun)
{
    TEtiqueta e = pedido(2, QStringLiteral("CX-SEM-LAYOUT"));
    e.imprimeTesteira = true;
    e.idLayoutImpressao = 999;
    e.portaImpressora = porta.path();
    auto p = TGeraEtiquetaTesteira::CriarEtq(e, false);
    ASSERT_TRUE(p->aguarda(60000));
    EXPECT_EQ(caixasGravadas(), QStringList{QStringLiteral("CX-SEM-LAYOUT")});
    const auto m = msgs();
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0].text, QStringLiteral("Verifique a existência do Layout Informado(999)!"));
    EXPECT_EQ(m[0].fontSize, 20);
    EXPECT_TRUE(m[0].errorSound);
    // The lock was given back: a new run goes through.
    roda(pedido(1, QStringLiteral("CX-DEPOIS")));
    EXPECT_EQ(caixasGravadas().size(), 2);
}
