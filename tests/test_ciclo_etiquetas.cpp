// Labels through the running station: a 'Torfresma' controller sends boxes to the real reading
// thread, whose label call points print to the station's printer port.

#include "production/impressao_etiquetas.h"
#include "support/ciclo.h"
#include "support/fifo_printer.h"

#include "platform/messages.h"
#include "production/erros.h"

#include <gtest/gtest.h>

namespace {

// The headless station with its printer port pointed at the test's fake printer.
class EstacaoComImpressora : public EstacaoHeadless {
public:
    EstacaoComImpressora(qint64 linha, const QString &porta) : EstacaoHeadless(linha)
    {
        // The query yields one row whose column porta_impressora_1 holds the given port as text,
        // so the station finds the fake printer's path where it looks for the line's printer
        // setting.
        m_impressora.setSql(QStringLiteral("select :porta::text porta_impressora_1"));
        m_impressora.param(QStringLiteral("porta")).setText(porta);
        // Opened here, before inicia starts the reading thread, so the row is already there when
        // the thread first asks for the production parameters.
        m_impressora.open();
    }
    const pa::Query &Q_ParametrosProducao() const override { return m_impressora; }

private:
    pa::Query m_impressora;
};

// The label hooks are registered on g before g is handed to the thread, and the station is built
// on the test's line with the fake printer's port.
void inicia(EstacaoTeste &e, const QString &porta)
{
    GanchosLeitura g;
    registraImpressaoEtiquetas(g);
    e.estacao = std::make_unique<EstacaoComImpressora>(e.linha, porta);
    e.thread = new TThreadLeitura(*e.estacao, g);
    e.thread->FreeOnTerminate = false;
    e.thread->ZeraVariaveisThread();
    e.thread->iniciaParametros(0, 0);
    e.thread->Start();
}

} // namespace

TEST(CicloEtiquetas, AcceptedBoxGetsItsLabelAndRejectedBoxItsErrorLabel)
{
    EstacaoTeste e(QStringLiteral("update korva_pcp.linha_producao set imprime_etiqueta_erro = 1, id_layout_pre_etq_erro = 2"
                                  " where id_linha_producao = 1"));
    REQUIRE_DB(e.tdb);
    QStringList mensagens;
    // Operator messages are collected instead of shown; the previous handler is put back at the
    // end, and no message may have arrived.
    pa::MessageHandler anterior = pa::setMessageHandler([&](const pa::OperatorMessage &m) {
        mensagens << m.text;
        return true;
    });
    FifoPrinter impressora;
    ASSERT_TRUE(impressora.ok());
    inicia(e, impressora.path());
    ControladorTorfresma c(e.porta());
    ASSERT_TRUE(c.conectado());

    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1000000031"), QStringLiteral("12"),
                                  QStringLiteral("20450"))),
              QStringLiteral("200: Transação OK"));
    ASSERT_TRUE(impressora.waitLabels(1, 30000));
    // The box number is read from the entry recorded for pre-label 1000000031, so the label is
    // checked against what the database holds.
    const QString numero = e.scalar(QStringLiteral(
        "select l.numero_caixa from korva_pcp.lote_entrada l join korva_pcp.producao_automatica p"
        " on p.id_lote_entrada = l.id_lote_entrada where p.id_pre_etiqueta = 1000000031"));
    ASSERT_FALSE(numero.isEmpty());
    const QByteArray etiqueta = impressora.labels()[0];
    EXPECT_TRUE(etiqueta.startsWith("^XA")) << etiqueta.constData();
    EXPECT_TRUE(etiqueta.contains(("Cx " + numero).toUtf8())) << etiqueta.constData();
    EXPECT_TRUE(etiqueta.contains("19,530")) << etiqueta.constData(); // the net weight in the template
    EXPECT_FALSE(etiqueta.contains("<<")) << etiqueta.constData();

    // A pre-label that does not exist: rejected, and its error label carries the station record.
    EXPECT_EQ(c.enviaEspera(caixa(QStringLiteral("1001"), QStringLiteral("1999999998"), QStringLiteral("12"),
                                  QStringLiteral("20450"))),
              QStringLiteral("400: ") + erros::ERROR_0004);
    ASSERT_TRUE(impressora.waitLabels(2, 30000));
    // The newest station record is the rejected box's, and its id must appear in the error label.
    const QString registro = e.scalar(QStringLiteral("select max(id_producao_automatica) from korva_pcp.producao_automatica"));
    EXPECT_TRUE(impressora.labels()[1].contains(registro.toUtf8())) << impressora.labels()[1].constData();
    // Exactly two labels: no extra label was printed for either box.
    EXPECT_EQ(impressora.labels().size(), 2);
    // The station is stopped before the handler is restored, so any message raised while stopping
    // still lands in mensagens.
    e.para();
    pa::setMessageHandler(anterior);
    EXPECT_TRUE(mensagens.isEmpty()) << mensagens.join(u'|').toStdString();
}
