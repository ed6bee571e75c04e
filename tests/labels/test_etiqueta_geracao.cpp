// The label thread: copies and their box numbers, the print lock, termination, reprints, failed
// validations, the window updates and the completion signal; box numbering and the records it
// writes: the box entry with its station record, slaughter-lot pieces, reprocessing, shelf positions
// (also from two workstations at once), the cancellation of a copy and the slaughter-record marks.

#include "labels/gera_etiqueta.h"
#include "labels/numero_caixa.h"
#include "platform/database.h"
#include "platform/messages.h"
#include "support/base_anexada.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The window's controls as the thread sees them, each recording what it was told.
struct Registro {
    // The label thread calls add through the Barra and Status callbacks while the test thread
    // reads with lista, so both take this lock.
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
        // Returns a copy made under the lock, so the test can compare it after the lock is gone.
        return eventos;
    }
};

// Logs each progress call as "max N" or "pos N" into the same Registro as Status, so one list
// shows the order of bar and status calls together.
struct Barra : EtqBarraProgressao {
    Registro &r;
    // Holds the last position set, so posicao() answers with what the thread itself last wrote.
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

// Logs a panel clear as "limpa" and every status text as it was given, next to the bar's entries.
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
    // Runs on the label thread with the panel lock held and gets the showing's number (1 for the
    // first copy). Any lock it takes must not be held by a thread that waits on this panel.
    std::function<void(int)> aoMostrar;
    // Counts the showing and wakes esperaMostrado before the hook runs. When the count equals
    // seguraNa, the label thread stays inside the copy until libera. cv.wait releases m meanwhile,
    // so esperaMostrado and libera can still get in.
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
    // Returns false if fewer than n showings have happened within 60 seconds, so a stuck run fails
    // the test instead of hanging it.
    bool esperaMostrado(int n)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(60), [&] { return mostrado >= n; });
    }
    // The flag stays set. If libera comes before the held showing is reached, the wait predicate
    // is already true and mostra does not block.
    void libera()
    {
        std::lock_guard<std::mutex> g(m);
        liberado = true;
        cv.notify_all();
    }
};

class GeraEtiqueta : public TesteComImpressora {
protected:
    // setValidador is reached through the class, so the validator is shared by every
    // TGeraEtiquetaTesteira. Clearing it here keeps one test's validator from acting on later
    // tests.
    void TearDown() override { TGeraEtiquetaTesteira::setValidador({}); }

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
        // 30 days after 45631, which the printed layouts show as 04/01/2025.
        e.dataValidade = 45661;
        // Every row this fixture checks or deletes is found by this terminal name.
        e.nomeTerminal = QStringLiteral("TESTE-W6");
        return e;
    }

    // Box numbers of this terminal's entries, ordered by id_lote_entrada. The tests read that
    // order as the order in which the copies and runs were recorded.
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

    // Stores an active layout under the given id. The run fills the named parameters of sql, and
    // the test expectations show each <<FIELD>> of the template replaced by the query column of
    // that name.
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

    // A fatal assertion inside a helper returns only from the helper. The calling test goes on,
    // and its own later checks report the damage.
    static void roda(const TEtiqueta &e, bool interna = false)
    {
        auto p = TGeraEtiquetaTesteira::CriarEtq(e, interna);
        ASSERT_TRUE(p->aguarda(120000));
    }
};

} // namespace

TEST_F(GeraEtiqueta, CopiesAndTheirBoxNumbers)
{
    // The demo company numbers boxes with 8 digits and the line's plant code '1' as "001".
    struct Caso {
        int copias;
        const char *numero;
        int gravadas;
        const char *primeira; // null: generated
    } casos[] = {{0, "", 1, nullptr}, {3, "", 3, nullptr}, {2, "isento", 2, "isento"}, {2, "CX-DADA", 2, "CX-DADA"}};
    for (const Caso &c : casos) {
        // Clears this terminal's entries before each case, so the counts cover only that case's
        // run.
        tdb.exec(QStringLiteral("delete from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'"));
        roda(pedido(c.copias, QLatin1String(c.numero)));
        const QStringList caixas = caixasGravadas();
        ASSERT_EQ(caixas.size(), c.gravadas) << c.copias << c.numero;
        for (int i = 0; i < caixas.size(); ++i) {
            // "isento" is checked on every row, not only the first.
            if (c.primeira && QByteArray(c.primeira) == "isento")
                EXPECT_EQ(caixas[i], QStringLiteral("isento"));
            else if (i == 0 && c.primeira)
                EXPECT_EQ(caixas[i], QLatin1String(c.primeira));
            else
                EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}001$")).match(caixas[i]).hasMatch()) << caixas[i].toStdString();
        }
        // Generated numbers never repeat within a run, so the distinct count equals the row count.
        // The single exception is "isento", where all rows share one value and the distinct count
        // is 1.
        EXPECT_EQ(QSet<QString>(caixas.begin(), caixas.end()).size(), c.primeira && QByteArray(c.primeira) == "isento" ? 1 : c.gravadas);
    }
}

TEST_F(GeraEtiqueta, BlankDatabaseNameRunsOnDataBase)
{
    TEtiqueta e = pedido(1, QStringLiteral("CX-BRANCO"));
    e.dataBaseName = QStringLiteral("   ");
    // Only the constructor runs here, with no thread. A blank name falls back to "data_base", and
    // other names are trimmed, so " Outra " becomes "Outra".
    EXPECT_EQ(TGeraEtiquetaTesteira(e, false).dataBaseNameThread, QStringLiteral("data_base"));
    e.dataBaseName = QStringLiteral(" Outra ");
    EXPECT_EQ(TGeraEtiquetaTesteira(e, false).dataBaseNameThread, QStringLiteral("Outra"));
    e.dataBaseName = QStringLiteral("   ");
    // The blank name still records on the default base, as the box list below shows.
    roda(e);
    EXPECT_EQ(caixasGravadas(), QStringList{QStringLiteral("CX-BRANCO")});
}

TEST_F(GeraEtiqueta, WindowUpdatesFollowEveryCopy)
{
    Registro reg;
    Barra barra(reg);
    Status status(reg);
    Painel painel;
    // Two products for the balance query, and a pallet table that exists only long enough for its
    // query to open.
    tdb.exec(QStringLiteral("create table saldo (codigo_produto text); insert into saldo values ('1001'), ('1002');"
                            "create table pallet (x int)"));
    pa::Query saldo(QStringLiteral("Data_Base")), pallet(QStringLiteral("Data_Base"));
    saldo.setSql(QStringLiteral("select codigo_produto from saldo order by 1"));
    saldo.open();
    saldo.next(); // the operator stands on product 1002
    pallet.setSql(QStringLiteral("select * from pallet"));
    pallet.open();
    // Both queries are already open. After this, a reopen of saldo sees three rows and a reopen of
    // pallet fails because the table is gone.
    tdb.exec(QStringLiteral("insert into saldo values ('1000'); drop table pallet"));

    TEtiqueta e = pedido(2);
    e.BarraProgressao = &barra;
    e.BarraStatus = &status;
    e.pnlConfirmaPesagem = &painel;
    e.Q_SaldoProducao = &saldo;
    e.Q_BuscaPallet = &pallet;
    roda(e);
    // The panels are cleared and the first-copy text shown once. Then the bar gets the copy count
    // as maximum and is reset to 0. After each copy, the position goes up and the "Impressas" text
    // follows it.
    EXPECT_EQ(reg.lista(), (QStringList{QStringLiteral("limpa"), QStringLiteral("Etiquetas : 1 de 2"),
                                        QStringLiteral("max 2"), QStringLiteral("pos 0"), QStringLiteral("pos 1"),
                                        QStringLiteral("Etiquetas Impressas: 1 de 2"), QStringLiteral("pos 2"),
                                        QStringLiteral("Etiquetas Impressas: 2 de 2")}));
    // The confirmation panel is shown once per copy.
    EXPECT_EQ(painel.mostrado, 2);
    // The balance was reopened (three rows now) and kept on the operator's product.
    EXPECT_EQ(saldo.recordCount(), 3);
    // Even with '1000' now sorted first, the cursor stays on 1002 after the reopen, not on the
    // first row.
    EXPECT_EQ(saldo.field(QStringLiteral("CODIGO_PRODUTO")).asString(), QStringLiteral("1002"));
    // The pallet query could not be reopened: told once per copy.
    const auto m = mensagens();
    // The failed pallet reopen is reported on each of the two copies, so two messages.
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0].text, QStringLiteral("Problemas com a impressão da Etiqueta Pallet!"));
    EXPECT_EQ(m[0].fontSize, 20);
    EXPECT_TRUE(m[0].errorSound);
    EXPECT_EQ(m[0].kind, pa::MessageKind::Standard);
    EXPECT_EQ(m[0].caption, QStringLiteral("Mensagem"));
}

TEST_F(GeraEtiqueta, RunsWithoutTheQueueWaitForEachOther)
{
    Painel segura;
    // Run A blocks in its first copy's panel, which is inside the print lock.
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
    // Waits until one run is queued on SecaoCriticaEtiqueta, so B has certainly reached the lock
    // before C starts.
    ASSERT_TRUE(SecaoCriticaEtiqueta.esperaAguardando(1, 60000));

    // A run through the print queue does not take the lock.
    TEtiqueta c = pedido(1, QStringLiteral("CX-C"));
    c.usaSpoolImpressora = true;
    auto pc = TGeraEtiquetaTesteira::CriarEtq(c, false);
    // C finishes while A still holds the lock and B is still waiting for it.
    ASSERT_TRUE(pc->aguarda(60000));

    EXPECT_FALSE(pb->terminado());
    // B's status bar is never touched before B gets the lock.
    EXPECT_TRUE(regB.lista().isEmpty()); // B has not even started its first copy
    EXPECT_EQ(caixasGravadas(), (QStringList{QStringLiteral("CX-A"), QStringLiteral("CX-C")}));

    // A finishes its copy and gives the lock back. B then records CX-B, last of the three.
    segura.libera();
    ASSERT_TRUE(pa_->aguarda(60000));
    ASSERT_TRUE(pb->aguarda(60000));
    EXPECT_EQ(caixasGravadas(), (QStringList{QStringLiteral("CX-A"), QStringLiteral("CX-C"), QStringLiteral("CX-B")}));
}

TEST_F(GeraEtiqueta, TerminationDuringCopyTwoOfThree)
{
    Painel painel;
    // The hook reads processo on the label thread. pm makes the hook wait until the assignment
    // below is complete.
    std::shared_ptr<ProcessoEtiqueta> processo;
    std::mutex pm;
    // With copy 1 held, the hook for showing 2 cannot run before processo is set.
    painel.seguraNa = 1; // hold copy 1 until the test has the completion signal in hand
    painel.aoMostrar = [&](int vez) {
        if (vez == 2) {
            std::lock_guard<std::mutex> g(pm);
            // Termination is asked for during copy 2's panel. The expectations show copy 2 still
            // completes and copy 3 is never started.
            processo->solicitaTermino();
        }
    };
    TEtiqueta e = pedido(3);
    e.pnlConfirmaPesagem = &painel;
    {
        std::lock_guard<std::mutex> g(pm);
        processo = TGeraEtiquetaTesteira::CriarEtq(e, false);
    }
    // Releases copy 1 only after pm is released, so the hook can take pm on showing 2.
    painel.libera();
    ASSERT_TRUE(processo->aguarda(60000));
    EXPECT_TRUE(processo->terminado());
    EXPECT_EQ(caixasGravadas().size(), 2); // copy 2 completed, copy 3 never started
    EXPECT_EQ(painel.mostrado, 2);
}

TEST_F(GeraEtiqueta, FailedValidationSkipsTheCopyAndTheNextGetsANewNumber)
{
    TGeraEtiquetaTesteira::setValidador([](TGeraEtiquetaTesteira &t) {
        // Rejects the copy with iteracaoEtiquetas 1. That is the copy that would carry
        // CX-RECUSADA, since the single recorded entry has a different, generated number.
        if (t.etiqueta.iteracaoEtiquetas == 1)
            t.validouEtq = false;
    });
    TEtiqueta e = pedido(2, QStringLiteral("CX-RECUSADA"));
    // Without this flag the validator step is not run for the copies.
    e.validaTesteira = true;
    auto p = TGeraEtiquetaTesteira::CriarEtq(e, false);
    ASSERT_TRUE(p->aguarda(60000));
    const QStringList caixas = caixasGravadas();
    ASSERT_EQ(caixas.size(), 1);
    EXPECT_NE(caixas[0], QStringLiteral("CX-RECUSADA"));
    // Rejecting one copy does not make the run report failure.
    EXPECT_TRUE(p->retornoValidacao());

    // A raw-material return copy that fails ends the run.
    tdb.exec(QStringLiteral("delete from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'"));
    // With the raw-material return flag, the same rejection of the first copy ends the run, and no
    // copy is recorded.
    e.etiquetaRetornoMateriaPrima = true;
    auto r = TGeraEtiquetaTesteira::CriarEtq(e, false);
    ASSERT_TRUE(r->aguarda(60000));
    EXPECT_TRUE(caixasGravadas().isEmpty());
}

// The layout's use mark, written after each label went out, is bookkeeping: when the server refuses
// it, the labels are printed all the same and the run is a success.
TEST_F(GeraEtiqueta, PrintsTheZplLayoutOfEachCopy)
{
    // The layout's query returns its own parameters as columns, so each printed field shows
    // directly what the run passed in.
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
        // Replaces the use-mark function with one that always raises, so the second case runs with
        // the mark refused by the server.
        if (c.marcaRecusada)
            tdb.exec(QStringLiteral("create or replace function pkg_layout_exp.setar_data_utilizacao(p_id_layout_exp double precision)"
                                    " returns void language plpgsql as $$ begin raise exception 'uso recusado'; end $$"));
        TEtiqueta e = pedido(2, QStringLiteral("CX-1"));
        // No box entries are recorded; only the printed labels are checked.
        e.geraLoteEntrada = false;
        e.imprimeTesteira = true;
        e.idLayoutImpressao = 90;
        e.portaImpressora = porta.path();
        auto p = TGeraEtiquetaTesteira::CriarEtq(e, false);
        ASSERT_TRUE(p->aguarda(60000));
        // The port keeps the labels of earlier cases, so the count waited for is cumulative, and
        // mid(impressas) keeps only this case's two labels.
        ASSERT_TRUE(porta.waitLabels(impressas + 2, 30000));
        const auto labels = porta.labels().mid(impressas);
        impressas += 2;
        // Copy 1 uses the given CX-1. The weight 20.5 is printed with a decimal comma, company 1,
        // and validity 45661 as 04/01/2025.
        EXPECT_EQ(labels[0], QByteArray("^XA^FDCX-1|20,5|1|04/01/2025^XZ\r\n"));
        // Copy 2 gets a generated number in the 8-digit-plus-"001" pattern, with the other fields
        // unchanged.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\^XA\\^FD\\d{8}001\\|20,5\\|1\\|04/01/2025\\^XZ\r\n$"))
                        .match(QString::fromLatin1(labels[1]))
                        .hasMatch())
            << labels[1].constData();
        EXPECT_TRUE(p->retornoValidacao());
        // The refused mark leaves no message for the operator.
        EXPECT_TRUE(mensagens().isEmpty());
    }
}

TEST_F(GeraEtiqueta, InternalLabelOffersTheRequestedCountAndExtraParameters)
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
    // The internal run prints one label for a request of five copies. The expectation is the
    // single line "5/5/1001/L-77".
    roda(e, true);
    ASSERT_TRUE(porta.waitLabels(1, 30000));
    EXPECT_EQ(porta.labels(), QList<QByteArray>{"5/5/1001/L-77\r\n"});

    // An ordinary request never offers the extra parameters: the layout's query is refused.
    roda(e, false);
    const auto m = mensagens();
    ASSERT_FALSE(m.isEmpty());
    EXPECT_EQ(m.last().text, QStringLiteral("Parâmetro (QUANTIDADE_ETIQUETAS) informado no SQL do Layout de Etiqueta (91) "
                                            "não previsto na Rotina de Impressão"));
    EXPECT_EQ(m.last().fontSize, 20);
    EXPECT_EQ(porta.labels().size(), 1);
}

TEST_F(GeraEtiqueta, ReprintMarksTheBoxAndUndoesTheMarkWhenPrintingFails)
{
    layoutZPL(92, QStringLiteral("select :NUMERO_CAIXA n"), QStringLiteral("^XA<<N>>^XZ"));
    layoutZPL(93, QStringLiteral("select 1 x"), QString()); // its 203 dpi template is missing
    struct Caso {
        double segunda;
        int segundaVia;
        int etiquetas;
    } casos[] = {{0.9, 1, 1}, {93, 0, 2}};
    for (const Caso &c : casos) {
        // Resets the reprint mark before each case, so each case's result comes from its own run.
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
        // Cumulative over the cases, as the port keeps the earlier labels.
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
    const auto m = mensagens();
    ASSERT_EQ(m.size(), 1);
    // Only the empty-template case produces a message.
    EXPECT_EQ(m[0].text, QStringLiteral("O campo Código ZPL 203 dpi do Layout Etiqueta (93) está vazio. Por favor verifique."));
}

TEST_F(GeraEtiqueta, MissingLayoutEndsTheRun)
{
    TEtiqueta e = pedido(2, QStringLiteral("CX-SEM-LAYOUT"));
    e.imprimeTesteira = true;
    e.idLayoutImpressao = 999;
    e.portaImpressora = porta.path();
    auto p = TGeraEtiquetaTesteira::CriarEtq(e, false);
    ASSERT_TRUE(p->aguarda(60000));
    // Copy 1 is recorded before the missing layout is found. The run stops, and copy 2 is never
    // recorded.
    EXPECT_EQ(caixasGravadas(), QStringList{QStringLiteral("CX-SEM-LAYOUT")});
    const auto m = mensagens();
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0].text, QStringLiteral("Verifique a existência do Layout Informado(999)!"));
    EXPECT_EQ(m[0].fontSize, 20);
    EXPECT_TRUE(m[0].errorSound);
    // The lock was given back: a new run goes through.
    roda(pedido(1, QStringLiteral("CX-DEPOIS")));
    // One row from the first run plus CX-DEPOIS.
    EXPECT_EQ(caixasGravadas().size(), 2);
}

namespace {

class LoteEntrada : public TesteComBase {
protected:
    TEtiqueta pedido()
    {
        TEtiqueta e;
        e.qtdEtiquetas = 1;
        e.geraLoteEntrada = true;
        e.idLinhaProducao = 1;
        e.sequencialProduto = 101;
        e.pesoLiquido = 12.345;
        e.numeroCaixa = QStringLiteral("CX-REG");
        // 45631.75 also shows the stored time: producao_automatica keeps 18:00, while lote_entrada
        // keeps only the day.
        e.dataProducao = 45631.75; // 2024-12-05 18:00, stored as the day
        e.dataImpressa = 45631.5;
        e.dataValidade = 45661.25;
        e.nomeTerminal = QStringLiteral("TESTE-W6");
        e.especieMovimento = QStringLiteral("PRD");
        e.tipoMovimento = 1;
        e.qtdPC = 12;
        e.tara = 0.9;
        e.idIdioma = 14;
        e.tipoEmbalagem = 1;
        return e;
    }

    // Returns the query's single value as text.
    QString linha(const QString &sql) { return tdb.scalar(sql); }
};

} // namespace

TEST_F(LoteEntrada, BoxNumberPatterns)
{
    struct Caso {
        // With no row, the expected "00000042" shows that only the sequence is used, with no plant
        // code.
        const char *formato; // null: no numbering row for the company
        int imprimeEmpresa;
        const char *fabrica;
        int sequencia;
        const char *esperado; // null: no number, and the failure says why
    } casos[] = {
        {"", 1, "7", 123, "00000123007"},
        {"000000000", 0, "7", 5, "000000005"},
        {"", 1, "", 9, nullptr},
        {"", 1, "X7", 9, nullptr},
        {nullptr, 1, "7", 42, "00000042"},
        {"CX-0000", 2, "7", 8, "CX-0008"},
    };
    for (const Caso &c : casos) {
        // Removes the company's numbering row. Cases with a format put their own row back.
        tdb.exec(QStringLiteral("delete from korva_pcp.parametro_numero_etiqueta where codigo_empresa = 1"));
        if (c.formato)
            tdb.exec(QStringLiteral("insert into korva_pcp.parametro_numero_etiqueta values (1, '%1', %2)")
                         .arg(QLatin1String(c.formato))
                         .arg(c.imprimeEmpresa));
        // nullif stores an empty plant code as null.
        tdb.exec(QStringLiteral("update korva_pcp.linha_producao set codigo_fabrica = nullif('%1', '') where id_linha_producao = 1")
                     .arg(QLatin1String(c.fabrica)));
        // With false as the third argument, the next nextval returns the case's sequence value
        // itself.
        tdb.exec(QStringLiteral("select setval('korva_pcp.sq_numero_caixa', %1, false)").arg(c.sequencia));
        SCOPED_TRACE(c.fabrica);
        // Starts as "?", so the check at the end shows GeraNumeroCaixa wrote the plant code out,
        // including when it throws.
        QString fabrica = QStringLiteral("?");
        if (c.esperado) {
            EXPECT_EQ(GeraNumeroCaixa(1, QStringLiteral("Data_Base"), &fabrica), QLatin1String(c.esperado));
        } else {
            try {
                const QString numero = GeraNumeroCaixa(1, QStringLiteral("Data_Base"), &fabrica);
                ADD_FAILURE() << "numbered " << numero.toStdString();
            } catch (const ErroNumeracaoCaixa &e) {
                EXPECT_TRUE(e.mensagem().contains(QStringLiteral("código de fábrica"))) << e.mensagem().toStdString();
            }
        }
        // An empty or null plant code comes back as an empty string.
        EXPECT_EQ(fabrica, QLatin1String(c.fabrica));
    }
}

TEST_F(LoteEntrada, BoxEntryColumnsAndItsStationRecord)
{
    TEtiqueta e = pedido();
    e.geraProducaoAutomatica = true;
    e.PreEtiquetaID = 1000000001;
    e.PreEtiquetaQtdePecas = 5;
    // The expected string_plc is this reading followed by %05 and %12345g: 5 pieces in two digits,
    // and the net weight 12.345 written as 12345 g.
    e.PreEtiquetasLeitura = QStringLiteral("0000010011000000001R1");
    e.idTabelaPcp = 1002;
    e.idItemTabelaPcp = QVariant();
    // A zero origin trace is stored as null, as the 'nulo' in the expected row shows.
    e.idRastreioOrigem = 0;
    e.idRecepcaoOrigem = 77;
    e.sexo = QStringLiteral("M");
    // Built without the thread, so the test sets validouEtq itself before calling
    // GravaLoteEntrada.
    TGeraEtiquetaTesteira t(e, false);
    t.validouEtq = true;
    t.GravaLoteEntrada();
    const QString id = t.etiqueta.idLoteEntradaGerado.toString();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(linha(QStringLiteral(
                  "select concat_ws('|', numero_caixa, data_producao, data_impressa, data_validade, peso, quantidade,"
                  " tipo_embalagem, coalesce(peso_padrao_real::text, 'nulo'), coalesce(id_processo::text, 'nulo'),"
                  " coalesce(id_rastreio_origem::text, 'nulo'), id_recepcao_origem, utiliza_processo_producao,"
                  " coalesce(id_item_tabela_pcp::text, 'nulo'), id_tabela_pcp, sexo, nome_terminal, estorno, producao)"
                  " from korva_pcp.lote_entrada where id_lote_entrada = %1")
                  .arg(id)),
              QStringLiteral("CX-REG|2024-12-05 00:00:00|2024-12-05 00:00:00|2025-01-04 00:00:00|12.345|12|1|nulo|nulo|"
                             "nulo|77|0|nulo|1002|M|TESTE-W6|0|0"));
    EXPECT_EQ(linha(QStringLiteral("select concat_ws('|', id_pre_etiqueta, id_linha_producao, id_tabela_pcp, string_plc,"
                                   " mensagem_erro, origem_automatica, data_producao) from korva_pcp.producao_automatica"
                                   " where id_lote_entrada = %1")
                        .arg(id)),
              QStringLiteral("1000000001|1|1002|0000010011000000001R1%05%12345g|Gerado Lote Entrada (Saída de Produção)|0|"
                             "2024-12-05 18:00:00"));
}

TEST_F(LoteEntrada, SlaughterLotPiecesGoOnceToTheFirstCopy)
{
    auto lotes = std::make_shared<TListaLoteAbate>();
    lotes->append(TLoteAbate{1, 4});
    lotes->append(TLoteAbate{2, 6});
    // Lot 1 appears twice. Its pieces, 4 and 1, are summed to 5 on one row.
    lotes->append(TLoteAbate{1, 1});
    TEtiqueta e = pedido();
    e.qtdEtiquetas = 2;
    e.numeroCaixa.clear();
    e.atualizaLoteAbate = 1;
    e.listaLoteAbate = lotes;
    TGeraEtiquetaTesteira::CriarEtq(e, false)->aguarda();
    EXPECT_EQ(linha(QStringLiteral("select string_agg(l.id_lote_abate || ':' || l.quantidade_peca, ',' order by l.id_lote_abate)"
                                   "  from korva_pcp.lote_entrada_lote_abate l"
                                   "  join korva_pcp.lote_entrada e on e.id_lote_entrada = l.id_lote_entrada"
                                   " where e.nome_terminal = 'TESTE-W6'")),
              QStringLiteral("1:5,2:6"));
    // All lot rows belong to a single box entry, the first copy's, even though two entries are
    // recorded.
    EXPECT_EQ(linha(QStringLiteral("select count(distinct l.id_lote_entrada) from korva_pcp.lote_entrada_lote_abate l"
                                   " join korva_pcp.lote_entrada e on e.id_lote_entrada = l.id_lote_entrada"
                                   " where e.nome_terminal = 'TESTE-W6'")),
              QStringLiteral("1"));
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'")),
              QStringLiteral("2"));
}

TEST_F(LoteEntrada, FailedInsertIsShownAndEndsTheRun)
{
    TEtiqueta e = pedido();
    e.qtdEtiquetas = 2;
    // The insert fails on the column length. That is the one message (font size 12), and copy 2 is
    // never tried.
    e.numeroCaixa = QString(40, u'9'); // longer than the column
    TGeraEtiquetaTesteira::CriarEtq(e, false)->aguarda();
    ASSERT_EQ(mensagens().size(), 1);
    EXPECT_TRUE(mensagens()[0].text.startsWith(QStringLiteral("Problemas ao gerar Etiqueta Testeira!")));
    EXPECT_EQ(mensagens()[0].fontSize, 12);
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'")),
              QStringLiteral("0"));
}

// A copy that cannot be numbered is neither recorded nor printed: the run ends with the reason in
// front of the operator, and no box entry without a number is left behind.
TEST_F(LoteEntrada, ACopyThatCannotBeNumberedIsNotRecorded)
{
    const struct {
        const char *preparo;
        const char *motivo;
    } casos[] = {
        {"delete from korva_pcp.parametro_numero_etiqueta where codigo_empresa = 1;"
         "insert into korva_pcp.parametro_numero_etiqueta values (1, '', 1);"
         "update korva_pcp.linha_producao set codigo_fabrica = 'X7' where id_linha_producao = 1",
         "código de fábrica"},
        {"update korva_pcp.linha_producao set codigo_fabrica = '7' where id_linha_producao = 1;"
         "select setval('korva_pcp.sq_numero_caixa', 90, true);"
         "alter sequence korva_pcp.sq_numero_caixa maxvalue 90",
         "sq_numero_caixa"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.motivo);
        // Each case must show exactly one message of its own.
        esqueceMensagens();
        tdb.exec(QLatin1String(c.preparo));
        TEtiqueta e = pedido();
        e.numeroCaixa.clear();
        const auto processo = TGeraEtiquetaTesteira::CriarEtq(e, false);
        processo->aguarda();
        EXPECT_FALSE(processo->retornoValidacao());
        ASSERT_EQ(mensagens().size(), 1);
        // The message starts with a fixed text, and the numbering error's reason follows it.
        EXPECT_TRUE(mensagens()[0].text.startsWith(QStringLiteral("Número da caixa não gerado: "))) << mensagens()[0].text.toStdString();
        EXPECT_TRUE(mensagens()[0].text.contains(QString::fromUtf8(c.motivo))) << mensagens()[0].text.toStdString();
        EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'")),
                  QStringLiteral("0"));
    }
    // Nor does a copy that reaches the recording without a number.
    TEtiqueta e = pedido();
    e.numeroCaixa.clear();
    // Calls the recording step directly with no number and no thread. It throws EAbortEtiqueta
    // before any row is written.
    TGeraEtiquetaTesteira t(e, false);
    t.validouEtq = true;
    EXPECT_THROW(t.GravaLoteEntrada(), EAbortEtiqueta);
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada where nome_terminal = 'TESTE-W6'")),
              QStringLiteral("0"));
}

TEST_F(LoteEntrada, CancellingACopyUndoesItsBoxShelfAndReprocessing)
{
    tdb.exec(QStringLiteral(
        "delete from korva_pcp.item_prateleira; delete from korva_pcp.prateleira;"
        "insert into korva_pcp.prateleira values (901, 1, 1, 101, 1);"
        "insert into korva_pcp.item_prateleira values (9011, 901, 1, null), (9012, 901, 2, null);"));
    // A movement of the earlier box posted today by someone else: the cancellation must leave it.
    tdb.exec(QStringLiteral("insert into korva_pcp.conta_corrente_lote (id_conta_corrente_lote, id_lote_entrada,"
                            " entrada_saida) values (7001, 2, 'E')"));
    TEtiqueta e = pedido();
    e.reprocessamento = 1;
    // Recording this entry marks box 2 as reprocessed and cancelled and adds an exit movement for
    // box 2.
    e.idLoteAnteriorRep = 2; // a demo box entry
    e.atualizaPrateleira = true;
    e.tipoPrateleira = QStringLiteral("P");
    TGeraEtiquetaTesteira t(e, false);
    t.validouEtq = true;
    t.GravaLoteEntrada();
    // The new entry takes position 9011, the lower order of the shelf's two positions.
    ASSERT_TRUE(t.AlocaPrateleira());
    const QString id = t.etiqueta.idLoteEntradaGerado.toString();
    EXPECT_EQ(linha(QStringLiteral("select reprocessamento || ',' || cancelado from korva_pcp.lote_entrada where id_lote_entrada = 2")),
              QStringLiteral("1,1"));
    EXPECT_EQ(linha(QStringLiteral("select entrada_saida || ',' || id_lote_entrada_origem || ',' || numero_caixa"
                                   " from korva_pcp.conta_corrente_lote where id_lote_entrada = 2 and entrada_saida = 'S'")),
              QStringLiteral("S,2,00000002001"));
    EXPECT_EQ(linha(QStringLiteral("select id_item_prateleira from korva_pcp.item_prateleira where id_lote_entrada = %1").arg(id)),
              QStringLiteral("9011"));

    // Cancelling deletes the entry and logs the reason. It frees the shelf position, puts box 2's
    // flags back to 0,0 and removes only the exit movement the reprocessing made, so 7001 stays.
    t.CancelaEtiqueta(QStringLiteral("04-Falha na impressão"));
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada where id_lote_entrada = %1").arg(id)),
              QStringLiteral("0"));
    EXPECT_EQ(linha(QStringLiteral("select motivo from korva_pcp.lote_entrada_cancelamento where id_lote_entrada = %1").arg(id)),
              QStringLiteral("04-Falha na impressão"));
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.item_prateleira where id_lote_entrada is not null")),
              QStringLiteral("0"));
    EXPECT_EQ(linha(QStringLiteral("select reprocessamento || ',' || cancelado from korva_pcp.lote_entrada where id_lote_entrada = 2")),
              QStringLiteral("0,0"));
    EXPECT_EQ(linha(QStringLiteral("select string_agg(id_conta_corrente_lote::text, ',') from korva_pcp.conta_corrente_lote"
                                   " where id_lote_entrada = 2")),
              QStringLiteral("7001"));
    // The session is no longer "cancelling": a later delete is not taken for a cancelled label.
    EXPECT_EQ(linha(QStringLiteral("select current_setting('pkg_lote_entrada.v_cancelando_impressao')")), QStringLiteral("0"));
}

// Copy 2 of a run cannot draw its key: its cancellation must not take copy 1's box entry, which is
// recorded (and would be printed) already.
TEST_F(LoteEntrada, AFailedKeyDrawOnCopyTwoLeavesCopyOne)
{
    // The key sequence can hand out only 500. Copy 1 takes it and copy 2's draw fails.
    tdb.exec(QStringLiteral("select setval('korva_pcp.sq_lote_entrada', 500, false);"
                            "alter sequence korva_pcp.sq_lote_entrada maxvalue 500"));
    TEtiqueta e = pedido();
    e.qtdEtiquetas = 2;
    e.numeroCaixa.clear();
    TGeraEtiquetaTesteira::CriarEtq(e, false)->aguarda();
    ASSERT_EQ(mensagens().size(), 1);
    EXPECT_TRUE(mensagens()[0].text.startsWith(QStringLiteral("Problemas ao gerar Etiqueta Testeira!")));
    EXPECT_EQ(linha(QStringLiteral("select string_agg(id_lote_entrada::text, ',') from korva_pcp.lote_entrada"
                                   " where nome_terminal = 'TESTE-W6'")),
              QStringLiteral("500"));
    // Copy 2 never had an entry, so nothing was cancelled, and copy 1's entry 500 stays.
    EXPECT_EQ(linha(QStringLiteral("select count(*) from korva_pcp.lote_entrada_cancelamento")), QStringLiteral("0"));
}

// A copy that fails before its reprocessing step changed nothing of the earlier box: the earlier box
// stays reprocessed, as another copy left it, and keeps its exit movement of today.
TEST_F(LoteEntrada, AFailedCopyLeavesAnEarlierReprocessingAlone)
{
    // Box 2 already reprocessed, with exit movement 7002, as another copy would leave it.
    tdb.exec(QStringLiteral(
        "update korva_pcp.lote_entrada set reprocessamento = 1, cancelado = 1 where id_lote_entrada = 2;"
        "insert into korva_pcp.conta_corrente_lote (id_conta_corrente_lote, id_lote_entrada, entrada_saida)"
        " values (7002, 2, 'S')"));
    TEtiqueta e = pedido();
    e.reprocessamento = 1;
    e.idLoteAnteriorRep = 2;
    // The failure comes before any reprocessing step, so neither the flags nor movement 7002 may
    // change.
    e.numeroCaixa = QString(40, u'9'); // longer than the column: the insert fails
    TGeraEtiquetaTesteira::CriarEtq(e, false)->aguarda();
    ASSERT_EQ(mensagens().size(), 1);
    EXPECT_EQ(linha(QStringLiteral("select reprocessamento || ',' || cancelado from korva_pcp.lote_entrada where id_lote_entrada = 2")),
              QStringLiteral("1,1"));
    EXPECT_EQ(linha(QStringLiteral("select string_agg(id_conta_corrente_lote::text, ',') from korva_pcp.conta_corrente_lote"
                                   " where id_lote_entrada = 2")),
              QStringLiteral("7002"));
}

TEST_F(LoteEntrada, ShelfPositionsFollowTheOrderRule)
{
    // Shelf 1 in aisle 2 and shelf 2 in aisle 1, two positions each; one loose shelf.
    tdb.exec(QStringLiteral(
        "delete from korva_pcp.item_prateleira; delete from korva_pcp.prateleira;"
        "insert into korva_pcp.prateleira values (1, 1, 2, 101, 1), (2, 2, 1, 101, 1), (3, 9, 1, null, 1);"
        "insert into korva_pcp.item_prateleira values (11, 1, 1, null), (12, 1, 2, null), (21, 2, 1, null),"
        " (22, 2, 2, null), (31, 3, 1, null);"));
    // Shelf 2 (aisle 1) fills before shelf 1 (aisle 2), and positions within a shelf fill in
    // order. The fifth 'P' box gets no position, yet AlocaPrateleira still returns true.
    const char *esperado[] = {"21", "22", "11", "12", ""};
    for (int i = 0; i < 5; ++i) {
        TEtiqueta e = pedido();
        e.numeroCaixa = QStringLiteral("CX-PRAT-%1").arg(i);
        e.atualizaPrateleira = true;
        e.tipoPrateleira = QStringLiteral("P");
        TGeraEtiquetaTesteira t(e, false);
        t.validouEtq = true;
        t.GravaLoteEntrada();
        EXPECT_TRUE(t.AlocaPrateleira());
        EXPECT_EQ(linha(QStringLiteral("select ip.id_item_prateleira from korva_pcp.item_prateleira ip"
                                       " join korva_pcp.lote_entrada l on l.id_lote_entrada = ip.id_lote_entrada"
                                       " where l.numero_caixa = '%1'")
                            .arg(e.numeroCaixa)),
                  QLatin1String(esperado[i]))
            << i;
    }
    TEtiqueta solto = pedido();
    solto.numeroCaixa = QStringLiteral("CX-SOLTA");
    // Type "A" takes the loose shelf 3's position 31, which no 'P' box was given.
    solto.tipoPrateleira = QStringLiteral("A");
    TGeraEtiquetaTesteira s(solto, false);
    s.validouEtq = true;
    s.GravaLoteEntrada();
    EXPECT_TRUE(s.AlocaPrateleira());
    EXPECT_NE(linha(QStringLiteral("select id_lote_entrada from korva_pcp.item_prateleira where id_item_prateleira = 31")),
              QString());
    EXPECT_TRUE(mensagens().isEmpty());
}

TEST_F(LoteEntrada, TwoWorkstationsAllocatingAtOnceNeverShareAPosition)
{
    // 3 shelves x 8 positions for 24 boxes, half recorded by each workstation on its own connection.
    QString sql = QStringLiteral("delete from korva_pcp.item_prateleira; delete from korva_pcp.prateleira;");
    for (int s = 1; s <= 3; ++s) {
        // Shelf s is placed in aisle 4 - s, so shelf 3 lies in aisle 1 and shelf 1 in aisle 3.
        sql += QStringLiteral("insert into korva_pcp.prateleira values (%1, %1, %2, 101, 1);").arg(s).arg(4 - s);
        for (int o = 1; o <= 8; ++o)
            sql += QStringLiteral("insert into korva_pcp.item_prateleira values (%1, %2, %3, null);").arg(s * 100 + o).arg(s).arg(o);
    }
    tdb.exec(sql);
    // A second connection under the name ESTACAO2, so the two threads record and allocate in
    // separate sessions.
    PGconn *outra = tdb.connect();
    pa::Database estacao2(QStringLiteral("ESTACAO2"));
    estacao2.attach(outra);

    // Each workstation records its boxes one after another and collects the numbers of the boxes
    // left without a position.
    auto estacao = [](const QString &banco, const QString &prefixo, int caixas, QStringList *falhas) {
        for (int i = 0; i < caixas; ++i) {
            TEtiqueta e;
            e.dataBaseName = banco;
            e.numeroCaixa = prefixo + QString::number(i);
            e.sequencialProduto = 101;
            e.idLinhaProducao = 1;
            e.nomeTerminal = prefixo;
            e.atualizaPrateleira = true;
            e.tipoPrateleira = QStringLiteral("P");
            TGeraEtiquetaTesteira t(e, false);
            t.validouEtq = true;
            t.GravaLoteEntrada();
            if (!t.AlocaPrateleira())
                *falhas << e.numeroCaixa;
        }
    };
    QStringList falhas1, falhas2;
    std::thread a(estacao, QStringLiteral("Data_Base"), QStringLiteral("EST1-"), 12, &falhas1);
    std::thread b(estacao, QStringLiteral("ESTACAO2"), QStringLiteral("EST2-"), 12, &falhas2);
    a.join();
    b.join();
    estacao2.detach();
    PQfinish(outra);
    EXPECT_TRUE(falhas1.isEmpty());
    EXPECT_TRUE(falhas2.isEmpty());
    // Every box has a position of its own and no position was lost.
    EXPECT_EQ(linha(QStringLiteral("select count(distinct id_lote_entrada) || '/' || count(id_lote_entrada)"
                                   " from korva_pcp.item_prateleira")),
              QStringLiteral("24/24"));
}

TEST_F(LoteEntrada, SlaughterRecordsMarkedPrintedThenReprinted)
{
    tdb.exec(QStringLiteral(
        "delete from korva_pec.registro_abate;"
        "insert into korva_pec.registro_abate (id_registro_abate, codigo_empresa, data_abate, cracha, imprimiu)"
        " values (1, 1, '2024-12-04', '1234A', 0), (2, 1, '2024-12-04', '1234B', 0), (3, 1, '2024-12-04', '9999', 0),"
        " (4, 2, '2024-12-04', '1234A', 0);"));
    TEtiqueta e;
    e.cracha = QStringLiteral("1234Z");
    // Records 1 and 2 match this request. Record 3 (badge 9999) and record 4 (company 2) must stay
    // untouched.
    e.dataAbate = QDateTime(QDate(2024, 12, 4), QTime(0, 0));
    e.codigoEmpresa = 1;
    TGeraEtiquetaTesteira t(e, false);
    // Each entry shows imprimiu followed by segunda_via, so "10" means printed, with no second
    // copy.
    const QString estado = QStringLiteral(
        "select string_agg(id_registro_abate || ':' || imprimiu || segunda_via, ',' order by id_registro_abate)"
        " from korva_pec.registro_abate");
    // A reprint of records never printed marks them printed; once printed, a reprint marks the second copy.
    e.seta2ViaImpressa = true;
    // The request is passed in, so the flag change made after the constructor still applies.
    // Records never printed are marked printed only.
    t.AtualizaRegistroAbate(e);
    EXPECT_EQ(linha(estado), QStringLiteral("1:10,2:10,3:00,4:00"));
    // Printed already, so this reprint sets the second-copy mark.
    t.AtualizaRegistroAbate(e);
    EXPECT_EQ(linha(estado), QStringLiteral("1:11,2:11,3:00,4:00"));
    e.seta2ViaImpressa = false;
    tdb.exec(QStringLiteral("update korva_pec.registro_abate set imprimiu = 0, segunda_via = 0"));
    // An ordinary print marks the records printed and leaves the second-copy mark at 0.
    t.AtualizaRegistroAbate(e);
    EXPECT_EQ(linha(estado), QStringLiteral("1:10,2:10,3:00,4:00"));
}
