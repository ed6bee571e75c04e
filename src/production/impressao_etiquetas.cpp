#include "production/impressao_etiquetas.h"

#include "labels/rotina_impressao.h"
#include "platform/campos.h"
#include "production/leitura.h"

namespace {

DadosCaixaEtiqueta dadosDaCaixa(TThreadLeitura &t)
{
    DadosCaixaEtiqueta d;
    d.FCodigoProduto = t.FCodigoProduto;
    d.data_producao = t.data_producao;
    d.utiliza_rendimento = t.utiliza_rendimento;
    d.p_data = t.p_data;
    d.generica = t.generica;
    d.idioma = t.idioma;
    d.idioma_padrao = t.idioma_padrao;
    d.v_origem = t.v_origem;
    d.Operacao = t.Operacao;
    d.Origem = t.Origem;
    d.numero_lote = t.numero_lote;
    d.operacao_lote = t.operacao_lote;
    d.v_especieMovimento = t.v_especieMovimento;
    d.Peso_Gravar = t.Peso_Gravar;
    d.vPesoPadraoReal = t.vPesoPadraoReal;
    d.taraAgregada = t.taraAgregada;
    d.peso_minimo = t.peso_minimo;
    d.peso_maximo = t.peso_maximo;
    d.parametro_lote = t.parametro_lote;
    d.tipo_movimento = t.tipo_movimento;
    d.tara_embalagem = t.tara_embalagem;
    d.peso_embalagem_externa = t.peso_embalagem_externa;
    d.peso_embalagem_agregado = t.peso_embalagem_agregado;
    d.p_tara = t.p_tara;
    d.p_pesoCarretilha = t.p_pesoCarretilha;
    d.p_pesoGancheira = t.p_pesoGancheira;
    d.vLinhaProducao = t.vLinhaProducao;
    d.utilizaControlePC = t.utilizaControlePC;
    d.Q_DetalhesProduto = t.Q_DetalhesProduto.get();
    d.Q_LinhaProducao = t.Q_LinhaProducao.get();
    d.Q_Parametros = &t.ctx.Q_Parametros();
    d.Q_ParametrosProducao = &t.ctx.Q_ParametrosProducao();
    d.Q_Processo = &t.ctx.Q_Processo();
    d.edtestacao = t.ctx.edtestacao();
    StationContext *ctx = &t.ctx;
    d.Monitoragem = [ctx](const QString &m) { ctx->Monitoragem(m); };
    d.parada = t.parada();
    return d;
}

} // namespace

void registraImpressaoEtiquetas(GanchosLeitura &g)
{
    g.RotinaImpressao = [](TThreadLeitura &t, int qtdEtiquetas, const QString &numeroCaixa) {
        const DadosCaixaEtiqueta d = dadosDaCaixa(t);
        // The cycle has checked the weight range already; the label run must not check it again.
        t.validaPesoMinimoMaximo = false;
        return RotinaImpressao(d, qtdEtiquetas, numeroCaixa);
    };
    g.ImpressaoErro = [](TThreadLeitura &t, int qtdEtiquetas, const QString &numero, double idioma) {
        DadosImpressaoErro d;
        d.portaImpressora1 = pa::texto(&t.ctx.Q_ParametrosProducao(), QStringLiteral("PORTA_IMPRESSORA_1"));
        // The box's line when its row was found, else the station's own line: a box refused because
        // its pre-label's line is not an active automated line still gets the station's error label.
        const pa::Query *linha = t.Q_LinhaProducao->isEmpty() ? &t.ctx.Q_Empresa() : t.Q_LinhaProducao.get();
        d.idLayoutErro = pa::numero(linha, QStringLiteral("ID_LAYOUT_PRE_ETQ_ERRO"));
        d.edtestacao = t.ctx.edtestacao();
        d.parada = t.parada();
        return ImpressaoErro(d, qtdEtiquetas, numero, idioma);
    };
}
