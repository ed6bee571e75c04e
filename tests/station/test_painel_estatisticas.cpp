// The statistics panel beside the grid: it follows the window's line and day, shows a box recorded by
// the station without a recount per box, warns of a standard-weight product whose tolerance exceeds
// the law's, remembers whether it is shown, and writes the shift report.

#include "data/producao_automatica.h"
#include "station/painel_estatisticas.h"
#include "support/app.h"
#include "support/base_anexada.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <thread>

namespace {

const QDate kDia(2030, 1, 15);

class PainelEstatisticas : public TesteComBase {
protected:
    void SetUp() override
    {
        testApp();
        TesteComBase::SetUp();
        if (IsSkipped())
            return;
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QStringLiteral("prodauto"), QStringLiteral("estacao")).clear();
        // Line 1: three good boxes (one of product 103, recorded at its standard weight) and a reject;
        // line 2: one good box.
        tdb.exec(QStringLiteral(R"SQL(
insert into korva_pcp.lote_entrada (id_lote_entrada, sequencial_produto, peso, peso_padrao_real, id_linha_producao)
values (9100001, 101, 18.2, null, 1), (9100002, 101, 18.4, null, 1), (9100003, 103, 10.0, 9.95, 1),
       (9100004, 102, 19.0, null, 2);
insert into korva_pcp.producao_automatica
       (id_producao_automatica, id_linha_producao, id_lote_entrada, data_criacao, mensagem_erro, origem_automatica)
values (9200001, 1, 9100001, '2030-01-15 08:00:00', 'Gerado Lote Entrada', 1),
       (9200002, 1, 9100002, '2030-01-15 09:00:00', 'Gerado Lote Entrada', 1),
       (9200003, 1, 9100003, '2030-01-15 09:30:00', 'Gerado Lote Entrada', 1),
       (9200004, 1, null, '2030-01-15 09:40:00', 'ERROR_0008: Peso abaixo do permitido', 1),
       (9200005, 2, 9100004, '2030-01-15 10:00:00', 'Gerado Lote Entrada', 1);
)SQL"));
        janela = std::make_unique<QWidget>();
        linhas = new QComboBox(janela.get());
        dia = new QDateEdit(janela.get());
        linhas->addItem(QStringLiteral("LINHA 01"), 1.0);
        linhas->addItem(QStringLiteral("LINHA 02"), 2.0);
        dia->setDate(kDia);
    }
    void TearDown() override
    {
        janela.reset();
    }

    // A panel in a window of its own, shown, following the selectors, over the whole day.
    std::unique_ptr<TPainelEstatisticas> abre()
    {
        auto p = std::make_unique<TPainelEstatisticas>(janela.get());
        p->botaoAlterna()->setChecked(true);
        p->acompanha(linhas, dia);
        auto *turno = p->findChild<QComboBox *>(QStringLiteral("cbTurno"));
        turno->setCurrentIndex(1);
        emit turno->activated(1);
        janela->show();
        return p;
    }

    // Waits (bounded) for figures that satisfy the condition.
    static bool aguarda(TPainelEstatisticas &p, const std::function<bool(const Estatisticas &)> &condicao)
    {
        return QTest::qWaitFor([&] { return p.temEstatisticas() && condicao(p.estatisticas()); }, 20000);
    }

    // Widgets need the application object, made in SetUp.
    std::unique_ptr<QWidget> janela;
    QComboBox *linhas = nullptr;
    QDateEdit *dia = nullptr;
};

TEST_F(PainelEstatisticas, FollowsTheLineAndDayAndWarnsOfATolerancePastTheLaw)
{
    auto p = abre();
    ASSERT_TRUE(aguarda(*p, [](const Estatisticas &e) { return e.filtro.linha == 1; }));
    const Estatisticas &e = p->estatisticas();
    EXPECT_EQ(e.filtro.inicio, QDateTime(kDia, QTime(0, 0)));
    EXPECT_EQ(e.filtro.fim, QDateTime(kDia.addDays(1), QTime(0, 0)));
    EXPECT_EQ(e.totais.caixasBoas, 3);
    EXPECT_EQ(e.totais.caixasRejeitadas, 1);
    EXPECT_EQ(p->findChild<QLabel *>(QStringLiteral("lbKgLiquido"))->text(), QStringLiteral("46,600"));
    const QLabel *avisos = p->findChild<QLabel *>(QStringLiteral("lbAvisosLegais"));
    EXPECT_TRUE(avisos->isVisible());
    EXPECT_TRUE(avisos->text().contains(QStringLiteral("1003"))) << avisos->text().toStdString();

    linhas->setCurrentIndex(1);
    ASSERT_TRUE(aguarda(*p, [](const Estatisticas &e) { return e.filtro.linha == 2; }));
    EXPECT_EQ(p->estatisticas().totais.caixasBoas, 1);
    EXPECT_FALSE(avisos->isVisible());

    dia->setDate(kDia.addDays(1));
    ASSERT_TRUE(aguarda(*p, [](const Estatisticas &e) { return e.filtro.inicio.date() == kDia.addDays(1); }));
    EXPECT_EQ(p->estatisticas().totais.caixasBoas, 0);
}

// A record the station writes (on its reading thread) asks for fresh figures: no recount per box, and
// no wait for the half-minute renewal.
TEST_F(PainelEstatisticas, ABoxRecordedByTheStationShowsWithoutWaitingForTheRenewal)
{
    const QDate hoje = QDate::fromString(tdb.scalar(QStringLiteral("select current_date")), Qt::ISODate);
    dia->setDate(hoje);
    linhas->setCurrentIndex(1);
    auto p = abre();
    ASSERT_TRUE(aguarda(*p, [&](const Estatisticas &e) { return e.filtro.linha == 2 && e.filtro.inicio.date() == hoje; }));
    const qint64 antes = p->estatisticas().totais.caixasBoas;
    std::thread leitura([] {
        RegistroProducaoAutomatica r;
        r.idLinhaProducao = 2.0;
        r.mensagemErro = kRegistroCaixaBoa;
        GravaProducaoAutomatica(r);
    });
    leitura.join();
    EXPECT_TRUE(aguarda(*p, [&](const Estatisticas &e) { return e.totais.caixasBoas == antes + 1; }));
}

TEST_F(PainelEstatisticas, RemembersWhetherItIsShownAndWritesTheShiftReport)
{
    {
        auto p = abre();
        ASSERT_TRUE(aguarda(*p, [](const Estatisticas &) { return true; }));
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("turno.pdf"));
        janela->setProperty("destinoRelatorioTurno", pdf);
        p->findChild<QPushButton *>(QStringLiteral("btnRelatorioTurno"))->click();
        EXPECT_EQ(janela->property("erroRelatorioTurno").toString(), QString());
        EXPECT_GT(QFileInfo(pdf).size(), 1000);
        janela->setProperty("destinoRelatorioTurno", dir.filePath(QStringLiteral("sem/pasta/turno.pdf")));
        p->findChild<QPushButton *>(QStringLiteral("btnRelatorioTurno"))->click();
        EXPECT_FALSE(janela->property("erroRelatorioTurno").toString().isEmpty());
    }
    {
        TPainelEstatisticas outro(janela.get());
        EXPECT_TRUE(outro.botaoAlterna()->isChecked()) << "shown, as it was left";
        outro.botaoAlterna()->setChecked(false);
    }
    TPainelEstatisticas terceiro(janela.get());
    EXPECT_FALSE(terceiro.botaoAlterna()->isChecked());
    EXPECT_TRUE(terceiro.isHidden());
}

} // namespace
