#include "production/lote_separacao.h"

#include "data/korva.h"
#include "platform/campos.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "production/erros.h"
#include "production/leitura.h"
#include "production/sql_lote_separacao.h"
#include "production/sql_producao.h"

#include <cmath>

namespace {

double diaHora(const pa::Query &q, const char *nome)
{
    const QString n = QLatin1String(nome);
    if (!q.active() || q.isEmpty() || !q.hasField(n))
        return 0;
    return q.field(n).asDayNumber();
}

// Whole kilograms, halves to the even number. Computed here rather than left to the floating-point
// rounding mode, which a library loaded into the host's process may have changed.
double inteiroPar(double v)
{
    v = pa::digitos15(v);
    const double f = std::floor(v);
    const double resto = v - f;
    if (resto != 0.5)
        return resto < 0.5 ? f : f + 1;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// The box's production order: the order the product details were read for.
double ordemDaCaixa(TThreadLeitura &t)
{
    pa::Query *det = t.Q_DetalhesProduto.get();
    if (!det || !det->hasParam(QStringLiteral("ORDEM_PRODUCAO")))
        return 0;
    const pa::Param &p = det->param(QStringLiteral("ORDEM_PRODUCAO"));
    return p.isNull() ? 0 : p.value.toDouble();
}

double numeroTexto(const QString &s)
{
    bool ok = false;
    const double v = pa::textToFloat(s, &ok);
    return ok ? v : 0;
}

void abrePreEtiqueta(pa::Query &q, double produto, double preEtiqueta, double ordem, const QVariant &data)
{
    q.close();
    pa::bindChave(q.param(QStringLiteral("SEQUENCIAL_PRODUTO")), produto);
    pa::bindChave(q.param(QStringLiteral("ID_PRE_ETIQUETA")), preEtiqueta);
    pa::bindChave(q.param(QStringLiteral("ID_TABELA_PCP")), ordem);
    pa::bindData(q.param(QStringLiteral("DATA_PRODUCAO")), data);
    q.open();
    q.first();
}

void abreLote(pa::Query &q, double produto, double idLote, const QVariant &data)
{
    q.close();
    pa::bindChave(q.param(QStringLiteral("SEQUENCIAL_PRODUTO")), produto);
    pa::bindChave(q.param(QStringLiteral("ID_LOTE_SEPARACAO")), idLote);
    pa::bindData(q.param(QStringLiteral("DATA_PRODUCAO")), data);
    q.open();
    q.first();
}

// The transaction locks of sql_lote_separacao.h; each holds until the transaction ends.
void travaLotesDoProduto(pa::Query &q, double produto, const QVariant &data)
{
    q.close();
    q.setSql(sqllote::TravaLotesProduto);
    pa::bindChave(q.param(QStringLiteral("sequencial_produto")), produto);
    pa::bindData(q.param(QStringLiteral("data_producao")), data);
    q.open();
}

void travaSequenciaDaData(pa::Query &q, const QVariant &data)
{
    q.close();
    q.setSql(sqllote::TravaSequenciaLote);
    pa::bindData(q.param(QStringLiteral("data_lote")), data);
    q.open();
}

// The company of the box's pre-label: its line's.
QVariant empresaDaPreEtiqueta(pa::Query &q, const QString &preEtiqueta)
{
    q.close();
    q.setSql(sqlproducao::PreEtiquetaLinha);
    pa::bindChave(q.param(QStringLiteral("id_pre_etiqueta")), numeroTexto(preEtiqueta));
    q.open();
    return pa::valor(&q, "CODIGO_EMPRESA");
}

} // namespace

Veredito SeparacaoLoteExportacao(TThreadLeitura &t, Caixa &c, std::optional<pa::Transaction> &transacao)
{
    const double ordem = ordemDaCaixa(t);
    const double produto = numeroTexto(c.sequencialProduto);
    const double peso = c.peso;
    const QVariant &dataProducao = c.dataProducao;

    // 1. The destination of the order item.
    pa::Query &destino = *t.Q_DestinoOP;
    destino.close();
    pa::bindChave(destino.param(QStringLiteral("id_tabela_pcp")), ordem);
    pa::bindChave(destino.param(QStringLiteral("sequencial_produto")), produto);
    destino.open();
    if (destino.isEmpty() || pa::numero(&destino, "UTILIZA_SEPARACAO_LOTE") != 1)
        return Veredito::segue();
    const bool controlePorOP = pa::numero(&destino, "CONTROLE_LOTE_POR_OP") == 1;
    const double quantidadeProduzir = pa::numero(&destino, "QUANTIDADE_PRODUZIR");
    const double primeira = pa::numero(&destino, "COLETA_PRIMEIRA_CAIXA_LOTE");
    const double ultima = pa::numero(&destino, "COLETA_ULTIMA_CAIXA_LOTE");
    const double aleatoria = pa::numero(&destino, "COLETA_ALEATORIA_CAIXA_LOTE");
    const double qtdeColeta = pa::numero(&destino, "QTDE_CAIXA_COLETA_LOTE");
    const bool utilizaColeta = pa::numero(&destino, "UTILIZA_COLETA_LOTE") == 1;

    // Stations packing the same product on the same date take their lot one box at a time: everything
    // below reads and writes the lots in the box's transaction under a lock of the product and date, so
    // two boxes never both see the same lot weight, label position or sample count; and what it writes
    // commits with the box's record, or not at all.
    transacao.emplace(*t.Q_Aux->database());
    travaLotesDoProduto(*t.Q_Aux, produto, dataProducao);
    QString erro;

    // 2. The current lot of the product on the production date, its samples and its pre-labels.
    pa::Query &lote = *t.Q_LoteSeparacao;
    abreLote(lote, produto, 0, dataProducao);
    const double idLoteAtual = pa::numero(&lote, "ID_LOTE_SEPARACAO");
    pa::Query &qtdAmostra = *t.Q_PreEtiquetaQtdAmostra;
    qtdAmostra.close();
    pa::bindChave(qtdAmostra.param(QStringLiteral("id_lote_separacao")), idLoteAtual);
    qtdAmostra.open();
    const double qtdAmostras = pa::numero(&qtdAmostra, "QTD_AMOSTRAS");
    pa::Query &preEtiqueta = *t.Q_PreEtiqueta;
    abrePreEtiqueta(preEtiqueta, produto, 0, ordem, dataProducao);
    const double media = pa::numero(&preEtiqueta, "MEDIA_PESO_LIQUIDO");
    const double totalPesoLiquido = pa::numero(&preEtiqueta, "TOTAL_PESO_LIQUIDO");

    // 3. Under order control: the order's planned quantity, and older orders of the destination first.
    if (controlePorOP) {
        if (idLoteAtual != 0 && pa::digitos15(totalPesoLiquido + peso) > quantidadeProduzir)
            erro = erros::ERROR_0021;
        if (erro.isEmpty()) {
            pa::Query &ativas = *t.Q_BuscaOPAtiva;
            ativas.close();
            pa::bindChave(ativas.param(QStringLiteral("id_destino_abate")), pa::numero(&destino, "ID_DESTINO_ABATE"));
            ativas.param(QStringLiteral("id_linha_producao")).setInt(c.linha);
            pa::bindChave(ativas.param(QStringLiteral("sequencial_produto")), produto);
            pa::bindData(ativas.param(QStringLiteral("DATA_PRODUCAO")), dataProducao);
            ativas.open();
            for (bool ok = ativas.first(); ok; ok = ativas.next()) {
                if (pa::numero(&ativas, "ID_TABELA_PCP") == ordem && pa::digitos15(pa::numero(&ativas, "RESTANTE") - peso) < 0) {
                    erro = erros::ERROR_0021;
                    break;
                }
            }
            if (erro.isEmpty()) {
                for (bool ok = ativas.first(); ok; ok = ativas.next()) {
                    const double restante = pa::numero(&ativas, "RESTANTE");
                    if (pa::digitos15(restante - media) <= 0 || pa::numero(&ativas, "PESO_LIQUIDO") <= 0 ||
                        pa::numero(&ativas, "ID_TABELA_PCP") == ordem)
                        continue;
                    erro = QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( ") +
                              ativas.field(QStringLiteral("ID_TABELA_PCP")).asString() +
                              QStringLiteral(" ), falta pesar ") + pa::formatFloat(QStringLiteral("#,##0.00"), restante) +
                              QStringLiteral(" Kg, é necessário concluir a mesma!");
                    break;
                }
            }
        }
        if (!erro.isEmpty())
            return Veredito::rejeita(erro);
    }

    // 4. Keep the lot, or close it and open the next one of the date.
    const double agora = t.agoraDaCaixa(c);
    const double limiteAtual = pa::numero(&lote, "PESO_LIMITE_LOTE");
    const double novoTotal = pa::digitos15(totalPesoLiquido + peso);
    // Samples can only be missing where samples are taken: a destination without sampling must not
    // keep a lot open over its limit waiting for samples nobody will take.
    const bool faltamAmostras = utilizaColeta && qtdAmostras != pa::numero(&lote, "TOTAL_AMOSTRAS");
    const double pausa = agora - diaHora(preEtiqueta, "DATA_CRIACAO");
    const bool mantem = idLoteAtual != 0 && (novoTotal <= limiteAtual || faltamAmostras) &&
                        !(pausa > pa::numero(&destino, "TEMPO_PARADA_LOTE"));
    double idLote = 0, posicao = 0, automaticas = 0;
    if (mantem) {
        idLote = idLoteAtual;
        posicao = pa::numero(&preEtiqueta, "ULTIMA_SEQUENCIA") + 1;
        automaticas = pa::numero(&preEtiqueta, "TOTAL_AMOSTRA_AUTOMATICA");
        t.Q_Aux->close();
        t.Q_Aux->setSql(sqllote::AtualizaLoteSeparacao);
        t.Q_Aux->param(QStringLiteral("PESO_CAIXA")).setDouble(peso);
        t.Q_Aux->param(QStringLiteral("SITUACAO"))
            .setText(limiteAtual < pa::digitos15(totalPesoLiquido + peso + media) ? QStringLiteral("F") : QStringLiteral("A"));
        pa::bindChave(t.Q_Aux->param(QStringLiteral("ID_LOTE_SEPARACAO")), idLote);
        t.Q_Aux->execSql();
    } else {
        t.Q_Aux->close();
        t.Q_Aux->setSql(sqllote::FechaLoteSeparacao);
        pa::bindChave(t.Q_Aux->param(QStringLiteral("ID_LOTE_SEPARACAO")), idLoteAtual);
        t.Q_Aux->execSql();

        // The date's lot sequence runs over every product: opening a lot waits for any other station
        // opening one on the same date.
        travaSequenciaDaData(*t.Q_Aux, dataProducao);
        t.Q_Aux->close();
        t.Q_Aux->setSql(sqllote::MaiorSequenciaLote);
        pa::bindData(t.Q_Aux->param(QStringLiteral("data_lote")), dataProducao);
        t.Q_Aux->open();
        const double maiorSequencia = pa::numero(t.Q_Aux.get(), "SEQUENCIA_LOTE");

        idLote = ProximoSequencial(QStringLiteral("KORVA_PCP.SQ_LOTE_SEPARACAO"));
        pa::Query &insere = *t.Q_InsereLoteSeparacao;
        pa::bindChave(insere.param(QStringLiteral("id_lote_separacao")), idLote);
        pa::bindNumero(insere.param(QStringLiteral("codigo_empresa")), empresaDaPreEtiqueta(*t.Q_Aux, c.preEtiqueta));
        pa::bindData(insere.param(QStringLiteral("data_lote")), dataProducao);
        pa::bindChave(insere.param(QStringLiteral("sequencial_produto")), produto);
        insere.param(QStringLiteral("sequencia_lote")).setInt(qint64(maiorSequencia) + 1);
        insere.param(QStringLiteral("peso_limite_lote"))
            .setDouble(controlePorOP ? quantidadeProduzir : pa::numero(&destino, "QTDE_MAXIMA_KG_LOTE"));
        insere.param(QStringLiteral("peso_produzido")).setDouble(peso);
        insere.param(QStringLiteral("total_amostras")).setDouble(qtdeColeta + primeira + ultima);
        insere.param(QStringLiteral("situacao")).setText(QStringLiteral("A"));
        insere.execSql();

        posicao = 1;
        automaticas = 0;
        abreLote(lote, produto, idLote, dataProducao);
    }

    // 5. The pre-label joins the lot, possibly as a sample.
    pa::Query &altera = *t.Q_AlteraPreEtiqueta;
    const double idPreEtiqueta = numeroTexto(c.preEtiqueta);
    altera.param(QStringLiteral("peso_liquido")).setDouble(peso);
    altera.param(QStringLiteral("tara")).setDouble(c.tara.total);
    altera.param(QStringLiteral("pecas")).setDouble(numeroTexto(c.pecas));
    pa::bindChave(altera.param(QStringLiteral("id_lote_separacao")), idLote);
    altera.param(QStringLiteral("data_criacao")).setDateTime(pa::fromDayNumber(agora));
    altera.param(QStringLiteral("sequencia_etiqueta")).setInt(qint64(posicao));
    pa::bindChave(altera.param(QStringLiteral("id_tabela_pcp")), ordem);

    abrePreEtiqueta(preEtiqueta, produto, idPreEtiqueta, 0, dataProducao);
    QString amostra = QStringLiteral("N");
    QVariant amostraAutomatica = pa::valor(&preEtiqueta, "AMOSTRA_AUTOMATICA");
    QVariant dataSeparacao = pa::valor(&preEtiqueta, "DATA_SEPARACAO_AMOSTRA");
    QVariant usuarioSeparacao = pa::valor(&preEtiqueta, "USER_SEPARACAO_AMOSTRA");

    // Lot values as last opened: before this box's update for a kept lot, with this box for a new one.
    const double pesoProduzido = pa::numero(&lote, "PESO_PRODUZIDO");
    const double limite = pa::numero(&lote, "PESO_LIMITE_LOTE");
    const double produzidoMaisMedia = pa::digitos15(pesoProduzido + media);
    if (utilizaColeta) {
        bool eAmostra = false;
        if (primeira == 1 && posicao == 1) {
            eAmostra = true;
        } else if (ultima == 1 && (produzidoMaisMedia == limite || produzidoMaisMedia >= quantidadeProduzir)) {
            eAmostra = true;
        } else if (aleatoria != 1) {
            erro = erros::ERROR_0018;
        } else {
            // Spread samples split the lot limit into equal steps. With one spread sample and neither
            // the first nor the last box sampled there are no steps: the step is then the whole limit,
            // as with a single step, so the sample is the box that completes the lot.
            double passos = primeira + ultima + qtdeColeta - 1;
            if (passos < 1)
                passos = 1;
            const double produzido = inteiroPar(pesoProduzido);
            double alvo = inteiroPar(limite / passos);
            const double k = automaticas - primeira + 1;
            if (k > 1)
                alvo = k * alvo;
            eAmostra = produzido >= alvo;
        }
        if (eAmostra) {
            amostra = QStringLiteral("S");
            amostraAutomatica = 1;
            dataSeparacao = pa::fromDayNumber(agora);
            usuarioSeparacao = UsuarioBanco();
            erro = erros::ERROR_0020;
        }
    }
    altera.param(QStringLiteral("amostra")).setText(amostra);
    pa::bindNumero(altera.param(QStringLiteral("amostra_automatica")), amostraAutomatica);
    pa::bindData(altera.param(QStringLiteral("data_separacao_amostra")), dataSeparacao);
    pa::bindTexto(altera.param(QStringLiteral("user_separacao_amostra")), usuarioSeparacao);
    const bool ultimaEtiqueta = qtdAmostras == pa::numero(&lote, "TOTAL_AMOSTRAS") || produzidoMaisMedia >= quantidadeProduzir;
    altera.param(QStringLiteral("ultima_etiqueta_lote")).setInt(ultimaEtiqueta ? 1 : 0);
    pa::bindChave(altera.param(QStringLiteral("id_pre_etiqueta")), idPreEtiqueta);
    altera.execSql();
    return erro.isEmpty() ? Veredito::segue() : Veredito::rejeita(erro);
}
