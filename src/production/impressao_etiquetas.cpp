/*
 * Installs the reading thread's two print hooks into GanchosLeitura: the box hook copies the box
 * and the thread's settings into DadosCaixaEtiqueta for RotinaImpressao, and the error hook fills
 * DadosImpressaoErro for ImpressaoErro. Both are captureless lambdas that receive the thread and
 * box at each call, so they keep no state. Query fields are pointers to the thread's and station's
 * rows, not copies, so those rows must outlive each print.
 */
#include "production/impressao_etiquetas.h"

#include "labels/rotina_impressao.h"
#include "platform/campos.h"
#include "production/leitura.h"

namespace {

// Box values come from Caixa; rendimento and language come from the thread, and the tare is spread
// over its separate fields.
DadosCaixaEtiqueta dadosDaCaixa(TThreadLeitura &t, const Caixa &c)
{
    DadosCaixaEtiqueta d;
    d.FCodigoProduto = c.codigoProduto;
    d.data_producao = c.dataProducao;
    d.utiliza_rendimento = t.utiliza_rendimento;
    d.p_data = c.pData;
    d.generica = c.generica;
    d.idioma = t.idioma;
    d.idioma_padrao = c.idiomaPadrao;
    d.v_origem = c.vOrigem;
    d.Operacao = c.operacao;
    d.Origem = c.origem;
    d.numero_lote = c.numeroLote;
    d.operacao_lote = c.operacaoLote;
    d.v_especieMovimento = c.especieMovimento;
    d.Peso_Gravar = c.peso;
    d.vPesoPadraoReal = c.pesoPadraoReal;
    d.taraAgregada = c.tara.agregada;
    d.peso_minimo = c.pesoMinimo;
    d.peso_maximo = c.pesoMaximo;
    d.parametro_lote = c.parametroLote;
    d.tipo_movimento = c.tipoMovimento;
    d.tara_embalagem = c.tara.embalagem;
    d.peso_embalagem_externa = c.tara.embalagemExterna;
    d.peso_embalagem_agregado = c.tara.embalagemAgregada;
    d.p_tara = c.tara.total;
    d.p_pesoCarretilha = c.tara.carretilha;
    d.p_pesoGancheira = c.tara.gancheira;
    d.vLinhaProducao = c.linha;
    d.utilizaControlePC = c.utilizaControlePC;
    d.Q_DetalhesProduto = t.Q_DetalhesProduto.get();
    d.Q_LinhaProducao = t.Q_LinhaProducao.get();
    d.Q_Parametros = &t.ctx.Q_Parametros();
    d.Q_ParametrosProducao = &t.ctx.Q_ParametrosProducao();
    d.Q_Processo = &t.ctx.Q_Processo();
    d.edtestacao = t.ctx.edtestacao();
    StationContext *ctx = &t.ctx;
    // Captures the context pointer so lines logged while printing reach the station's monitor; the
    // context must outlive the data.
    d.Monitoragem = [ctx](const QString &m) { ctx->Monitoragem(m); };
    // Hands the thread's stop to the print so a waiting print can notice the station stopping.
    d.parada = t.parada();
    return d;
}

} // namespace

void registraImpressaoEtiquetas(GanchosLeitura &g)
{
    g.RotinaImpressao = [](TThreadLeitura &t, const Caixa &c, int qtdEtiquetas, const QString &numeroCaixa) {
        return RotinaImpressao(dadosDaCaixa(t, c), qtdEtiquetas, numeroCaixa);
    };
    g.ImpressaoErro = [](TThreadLeitura &t, int qtdEtiquetas, const QString &numero, double idioma) {
        DadosImpressaoErro d;
        // The printer port comes from the production parameters, not from the line.
        d.portaImpressora1 = pa::texto(&t.ctx.Q_ParametrosProducao(), QStringLiteral("PORTA_IMPRESSORA_1"));
        // The box's line when its row was found, else the station's own line: a box refused because
        // its pre-label's line is not an active automated line still gets the station's error label.
        const pa::Query *linha = t.Q_LinhaProducao->isEmpty() ? &t.ctx.Q_Empresa() : t.Q_LinhaProducao.get();
        // The error layout is read from whichever row was chosen above.
        d.idLayoutErro = pa::numero(linha, QStringLiteral("ID_LAYOUT_PRE_ETQ_ERRO"));
        d.edtestacao = t.ctx.edtestacao();
        d.parada = t.parada();
        return ImpressaoErro(d, qtdEtiquetas, numero, idioma);
    };
}
