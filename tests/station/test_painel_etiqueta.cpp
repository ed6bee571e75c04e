// The station window's label panel: labels told from the label thread appear on the user-interface
// thread, newest first, twenty at most; the operator's show/hide choice outlives the window.

#include "labels/etiquetas_impressas.h"
#include "station/painel_etiqueta.h"
#include "support/app.h"

#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

class PainelEtiqueta : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QStringLiteral("prodauto"), QStringLiteral("estacao")).clear();
        pai = std::make_unique<QWidget>();
    }
    std::unique_ptr<QWidget> pai;
};

EtiquetaImpressa etiqueta(int n)
{
    return {QStringLiteral("^XA^FO20,20^A0N,40,40^FDCaixa %1^FS^XZ").arg(n), QString::number(n),
            QDateTime(QDate(2025, 1, 4), QTime(7, 21, n % 60)), 8, 1};
}

} // namespace

TEST_F(PainelEtiqueta, LabelsFromTheLabelThreadShowNewestFirstTwentyAtMost)
{
    auto *painel = new TPainelEtiqueta(pai.get());
    pai->show();
    std::thread t([] {
        for (int i = 1; i <= 23; ++i)
            NotificaEtiquetaImpressa(etiqueta(i));
    });
    t.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return painel->historico().size() == TPainelEtiqueta::kHistorico &&
                                             painel->historico().first().etiqueta.numeroCaixa == QLatin1String("23"); },
                                30000));
    EXPECT_EQ(painel->historico().last().etiqueta.numeroCaixa, QStringLiteral("4"));
    EXPECT_EQ(painel->findChild<QLabel *>(QStringLiteral("lbLegendaEtiqueta"))->text(),
              QStringLiteral("Caixa 23 - 07:21:23"));
    // The newest is drawn while the panel shows; the others only when the history opens.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !painel->historico().first().imagem.isNull(); }, 30000));
    EXPECT_TRUE(painel->historico().last().imagem.isNull());

    painel->abreHistorico();
    auto *lista = pai->findChild<QListWidget *>(QStringLiteral("lstEtiquetas"));
    ASSERT_NE(lista, nullptr);
    EXPECT_EQ(lista->count(), TPainelEtiqueta::kHistorico);
    EXPECT_FALSE(lista->item(TPainelEtiqueta::kHistorico - 1)->icon().isNull());

    // A hidden panel draws nothing.
    painel->botaoAlterna()->click();
    painel->mostra(etiqueta(24));
    QTest::qWait(1000 + 100);
    EXPECT_TRUE(painel->historico().first().imagem.isNull());
    EXPECT_EQ(lista->item(0)->text(), QStringLiteral("Caixa 23 - 07:21:23"));

    // Once the panel is gone, a label printed later reaches nobody.
    delete painel;
    NotificaEtiquetaImpressa(etiqueta(99));
    QCoreApplication::processEvents();
}

TEST_F(PainelEtiqueta, ShownOrHiddenIsRemembered)
{
    {
        TPainelEtiqueta painel(pai.get());
        EXPECT_FALSE(painel.isHidden()); // shown the first time
        painel.botaoAlterna()->click();
        EXPECT_TRUE(painel.isHidden());
    }
    {
        TPainelEtiqueta painel(pai.get());
        EXPECT_TRUE(painel.isHidden());
        EXPECT_FALSE(painel.botaoAlterna()->isChecked());
        painel.botaoAlterna()->click();
    }
    TPainelEtiqueta painel(pai.get());
    EXPECT_FALSE(painel.isHidden());
}
