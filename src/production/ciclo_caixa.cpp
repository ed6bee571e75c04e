// The box cycle: one box from its reading to its records, its label and its answer. The box runs
// through its checks in order; the first that fails leaves its code in vERRO and the box goes to the
// error pass instead of being recorded.

#include "production/leitura.h"

#include "data/korva.h"
#include "data/producao_automatica.h"
#include "labels/numero_caixa.h"
#include "platform/campos.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/log.h"
#include "production/erros.h"
#include "production/sql_producao.h"

#include <QDateTime>

namespace {

const QString kAsuan = QStringLiteral("Asuan");
const QString kTorfresma = QStringLiteral("Torfresma");

// A field of the reading that must be a number; false when it is not.
bool numerico(const QString &campo, double *valor = nullptr)
{
    bool ok = false;
    const double v = pa::textToFloat(campo, &ok);
    if (valor)
        *valor = v;
    return ok;
}

} // namespace

bool TThreadLeitura::Passo()
{
    QString recebido;
    try {
        log(QStringLiteral("ZeraVariaveisThread"));
        ZeraVariaveisThread();
        const Leitura leitura = GetValue();
        recebido = leitura.recebido;
        FRetorno = leitura.texto;
        if (!FRetorno.isEmpty()) {
            log(QStringLiteral("Valor Retorno GetValue(PLC) valido: ") + FRetorno);
            Sincronizar();
            if (Esteira == kAsuan || Esteira == kTorfresma)
                FStringAnterior = FRetorno;
            log(QStringLiteral("Alimento String Anterior: ") + FStringAnterior);
            if (vERRO.isEmpty() && avaliaCaixa())
                gravaCaixa();
        }
        if (!vERRO.isEmpty())
            passoErro(recebido);
        return true;
    } catch (...) {
        return trataFalha(recebido);
    }
}

Leitura TThreadLeitura::GetValue()
{
    vERRO.clear();
    log(QStringLiteral("Inicio GetValue"));
    return m_aquisicao->proxima();
}

// Steps 4 to 10 on a reading that arrived without an acquisition error.
bool TThreadLeitura::avaliaCaixa()
{
    if (!leCodigos() || !verificaPreEtiqueta() || !lePeso() || !lePecas())
        return false;
    if (!buscaProdutoEOrdem(preparaOrigem()))
        return false;
    verificaPesoLiquido();
    log(QStringLiteral("Inicio Processo se utiliza exportação EUA"));
    loteExportacao();
    log(QStringLiteral("Fim Processo se utiliza exportação EUA"));
    return vERRO.isEmpty();
}

// 4.1 and 4.2: the product code and the pre-label must be read as numbers (ERROR_0001).
bool TThreadLeitura::leCodigos()
{
    const QString codigo = FRetorno.mid(0, 9).trimmed();
    double produto = 0;
    if (!numerico(codigo, &produto)) {
        vERRO = erros::ERROR_0001;
        return false;
    }
    FCodigoProduto = pa::formatNumberPlain(produto);
    if (FCodigoProduto == QLatin1String("0")) {
        vERRO = erros::ERROR_0001;
        return false;
    }
    FNumeroCaixa = FRetorno.mid(9, 10);
    if (FNumeroCaixa.size() < 10 || FNumeroCaixa == QLatin1String("0000000000") || !numerico(FNumeroCaixa)) {
        vERRO = erros::ERROR_0001;
        return false;
    }
    return true;
}

// 4.3 to 4.8: the pre-label is unused, exists, and belongs to an active automated line of the user.
bool TThreadLeitura::verificaPreEtiqueta()
{
    Q_Aux->close();
    Q_Aux->setSql(sqlproducao::PreEtiquetaDaCaixa);
    pa::bindChave(Q_Aux->param(QStringLiteral("id_pre_etiqueta")), pa::TextoParaReal(FNumeroCaixa, 0));
    Q_Aux->open();
    // The box's time comes with its pre-label: one round trip less for every box.
    m_agoraDaCaixa = Q_Aux->field(QStringLiteral("agora_servidor")).asDayNumber();
    if (Q_Aux->field(QStringLiteral("utilizada")).value().toBool()) {
        vERRO = erros::ERROR_0005;
        return false;
    }
    log(QStringLiteral("Valida se existe a pré etiqueta e adiquire a linha de produção"));
    log(QStringLiteral("FNumeroCaixa: ") + FNumeroCaixa);
    if (Q_Aux->field(QStringLiteral("id_pre_etiqueta")).isNull()) {
        vERRO = erros::ERROR_0004;
        log(QStringLiteral("vLinhaProducao: ") + QString::number(vLinhaProducao));
        log(QStringLiteral("vEmpresa: 0"));
        return false;
    }
    vLinhaProducao = int(Q_Aux->field(QStringLiteral("id_linha_producao")).asInteger());
    const double empresa = Q_Aux->field(QStringLiteral("codigo_empresa")).asFloat();
    const QString amostra = Q_Aux->field(QStringLiteral("amostra")).asString();
    const bool semColeta = Q_Aux->field(QStringLiteral("data_coleta_amostra")).isNull();
    log(QStringLiteral("vLinhaProducao: ") + QString::number(vLinhaProducao));
    log(QStringLiteral("vEmpresa: ") + pa::formatNumberPlain(empresa));
    verificaLinha(false);
    // A sample without its collection is refused whatever the line check found.
    if (amostra == QLatin1String("S") && semColeta)
        vERRO = erros::ERROR_0018;
    return vERRO.isEmpty();
}

void TThreadLeitura::verificaLinha(bool comTempoPesagem)
{
    Q_LinhaProducao->close();
    Q_LinhaProducao->param(QStringLiteral("id_linha_producao")).setInt(vLinhaProducao);
    Q_LinhaProducao->open();
    if (Q_LinhaProducao->isEmpty()) {
        vERRO = erros::ERROR_0014;
        return;
    }
    vImprimiEtiquetaErro = int(Q_LinhaProducao->field(QStringLiteral("imprime_etiqueta_erro")).asInteger());
    if (comTempoPesagem)
        vLimite = int(Q_LinhaProducao->field(QStringLiteral("timeout_pesagem")).asInteger());
}

// 5: the weight in grams, followed by "g" (ERROR_0002 when it cannot be read or is not positive).
bool TThreadLeitura::lePeso()
{
    FTemperatura = FRetorno.mid(19, 1);
    FTipoLinha = FRetorno.mid(20, 1);
    FPeso = FRetorno.mid(25);
    const int g = int(FPeso.indexOf(u'g'));
    if (g >= 0)
        FPeso.remove(g, 1);
    double gramas = 0;
    if (!numerico(FPeso, &gramas) || gramas <= 0) {
        vERRO = erros::ERROR_0002;
        return false;
    }
    Peso_Gravar = gramas / 1000;
    return true;
}

// 6: the pieces (ERROR_0010 when they cannot be read, or for 'Asuan' when there are none).
bool TThreadLeitura::lePecas()
{
    FPecas = FRetorno.mid(22, 2);
    if (!numerico(FPecas) || (Esteira == kAsuan && FPecas == QLatin1String("00"))) {
        vERRO = erros::ERROR_0010;
        return false;
    }
    return true;
}

// 7: process type, origin and storeroom.
bool TThreadLeitura::preparaOrigem()
{
    Operacao = pa::texto(Q_LinhaProducao.get(), QStringLiteral("Tipo_Processo"));
    v_origem = Operacao;
    if (v_origem == QLatin1String("D"))
        Origem = QStringLiteral("P");
    else if (v_origem == QLatin1String("E") || v_origem == QLatin1String("M") || v_origem == QLatin1String("I") ||
             v_origem == QLatin1String("T"))
        Origem = v_origem;
    producao = reprocessa = reimpressao = false;
    if (pa::nulo(utiliza_rendimento) || utiliza_rendimento.toString().isEmpty()) {
        QVariant v;
        ParametroConfiguracao(QStringLiteral("utiliza_rendimento"), v);
        utiliza_rendimento = pa::nulo(v) ? QVariant(0) : v;
    }
    const double processo = pa::numero(&ctx.Q_Processo(), QStringLiteral("CODIGO_ALMOXARIFADO"));
    const QVariant daLinha = pa::valor(Q_LinhaProducao.get(), QStringLiteral("codigo_almoxarifado_producao"));
    if (processo > 0)
        codigo_almoxarifado = processo;
    else if (!pa::nulo(daLinha))
        codigo_almoxarifado = daLinha.toDouble();
    else
        return true;
    return false;
}

// 8: the product's order, details and piece limits. The order's storeroom is the last resort; it is
// taken from this box's order once it is known (the order found for an earlier box may belong to
// another product).
bool TThreadLeitura::buscaProdutoEOrdem(bool almoxarifadoDaOrdem)
{
    log(QStringLiteral("Inicio procedure BuscaProduto - CodigoProduto: ") + FCodigoProduto);
    BuscaProduto(FCodigoProduto);
    log(QStringLiteral("Fim procedure BuscaProduto - CodigoProduto: ") + FCodigoProduto);
    if (!vERRO.isEmpty())
        return false;
    if (almoxarifadoDaOrdem)
        codigo_almoxarifado = pa::numero(Q_OrdemProducao.get(), QStringLiteral("codigo_almoxarifado"));
    const double pecas = pa::numeroEstrito(FPecas);
    if (!(pecas >= peca_minima))
        vERRO = erros::ERROR_0011;
    else if (pecas > peca_maxima)
        vERRO = erros::ERROR_0012;
    return vERRO.isEmpty();
}

// 9: the net weight against the product's limits or its standard weight, then the pieces still
// allowed for the order item.
bool TThreadLeitura::verificaPesoLiquido()
{
    // Compared at the precision a weight carries, so a box exactly on an inclusive bound is not
    // rejected by the binary remainder of the subtraction.
    Peso_Gravar = pa::digitos15(Peso_Gravar - p_tara);
    const pa::Query *det = Q_DetalhesProduto.get();
    if (pa::numero(det, QStringLiteral("permite_peso_padrao")) != 1 ||
        pa::texto(det, QStringLiteral("tipo_peso_padrao")) != QLatin1String("V")) {
        if (Peso_Gravar < peso_minimo)
            vERRO = erros::ERROR_0008;
        else if (Peso_Gravar > peso_maximo)
            vERRO = erros::ERROR_0009;
    } else {
        vPesoPadraoReal = Peso_Gravar;
        const double liquido = pa::numero(det, QStringLiteral("peso_liquido"));
        pesopadraoMinimo = pa::digitos15(liquido - pa::numero(det, QStringLiteral("variacao_peso_padrao_minimo")));
        pesopadraoMaximo = pa::digitos15(liquido + pa::numero(det, QStringLiteral("variacao_peso_padrao_maximo")));
        if (pesopadraoMinimo <= Peso_Gravar && Peso_Gravar <= pesopadraoMaximo)
            Peso_Gravar = liquido;
        else
            vERRO = erros::ERROR_0015;
    }
    if (vERRO.isEmpty() && !FCodigoProduto.trimmed().isEmpty() && utilizaControlePC) {
        Q_ValidarEtiqueta->close();
        Q_ValidarEtiqueta->param(QStringLiteral("CODIGO_PRODUTO")).setText(FCodigoProduto.trimmed());
        Q_ValidarEtiqueta->param(QStringLiteral("ID_ITEM_TABELA_PCP")).setDouble(pa::numero(det, QStringLiteral("id_item_tabela_pcp")));
        Q_ValidarEtiqueta->open();
        if (!(pa::numeroEstrito(FPecas) <= pa::numero(Q_ValidarEtiqueta.get(), QStringLiteral("QUANTIDADE_PC_RESTANTE"))))
            vERRO = erros::ERROR_0017;
    }
    return vERRO.isEmpty();
}

// 10: export lot separation and sampling.
bool TThreadLeitura::loteExportacao()
{
    if (vERRO.isEmpty() && ganchos.LoteExportacao)
        ganchos.LoteExportacao(*this);
    return vERRO.isEmpty();
}

// 11: the accepted box is numbered and recorded (box entry, order item bookkeeping and station record
// in one transaction, so a box is recorded whole or not at all), its label produced and the
// controller answered. A label that was not printed leaves ERROR_9992 for the error pass.
void TThreadLeitura::gravaCaixa()
{
    const pa::Query &parametros = ctx.Q_Parametros();
    v_especieMovimento = especieMovimento(pa::valor(&parametros, QStringLiteral("producao")));

    log(QStringLiteral("Gerando Numero Caixa"));
    try {
        numero_caixa = GeraNumeroCaixa(vLinhaProducao);
    } catch (const ErroNumeracaoCaixa &e) {
        // Without a number the box can have neither its entry nor its label.
        numero_caixa.clear();
        log(QStringLiteral("ERRO: ") + e.mensagem());
        pa::log::warning(QStringLiteral("Caixa %1: %2").arg(FNumeroCaixa, e.mensagem()));
        vERRO = erros::ERROR_9992;
        return;
    }
    log(QStringLiteral("Gerado Numero Caixa:") + numero_caixa);

    pa::Query &q = *Q_InsereLoteEntrada;
    auto num = [&q](const char *nome, const QVariant &v) {
        pa::Param &p = q.param(QString::fromLatin1(nome));
        p.setDouble(0);
        if (pa::nulo(v))
            p.clear();
        else
            p.setDouble(pa::digitos15(v.toDouble()));
    };
    auto data = [&q](const char *nome, const QVariant &v) {
        pa::Param &p = q.param(QString::fromLatin1(nome));
        p.setDateTime(QDateTime());
        if (!pa::nulo(v))
            p.setDateTime(v.toDateTime());
    };
    auto semZero = [](double v) { return v == 0 ? QVariant() : QVariant(v); };
    pa::Query *det = Q_DetalhesProduto.get();
    auto parametroDetalhes = [det](const QString &nome) {
        return det && det->hasParam(nome) ? det->param(nome).value : QVariant();
    };
    q.param(QStringLiteral("numero_caixa")).setText(numero_caixa);
    data("data_producao", data_producao);
    num("sequencial_produto", FSequencialProduto.isEmpty() ? QVariant() : QVariant(pa::numeroEstrito(FSequencialProduto)));
    num("peso", Peso_Gravar);
    num("tipo_movimento", pa::valor(&parametros, QStringLiteral("producao")));
    q.param(QStringLiteral("especie_movimento")).setText(v_especieMovimento);
    data("data_validade", data_Validade);
    num("quantidade", pa::numeroEstrito(FPecas));
    num("tara_total", p_tara);
    q.param(QStringLiteral("reprocessamento")).setInt(reprocessa ? 1 : 0);
    q.param(QStringLiteral("reimpressao")).setInt(reimpressao ? 1 : 0);
    num("codigo_almoxarifado", semZero(codigo_almoxarifado));
    num("tara_embalagem", tara_embalagem);
    num("tara_caixa", peso_embalagem_externa);
    data("data_etiqueta", pa::fromDayNumber(agoraDaCaixa()));
    num("id_idioma", idioma != 0 ? idioma : idioma_padrao);
    data("data_impressa", data_impressa);
    q.param(QStringLiteral("sexo")).setText(sexo);
    q.param(QStringLiteral("origem")).setText(Origem);
    q.param(QStringLiteral("nome_terminal")).setText(ctx.edtestacao());
    num("id_tabela_pcp", parametroDetalhes(QStringLiteral("ORDEM_PRODUCAO")));
    num("id_item_tabela_pcp", parametroDetalhes(QStringLiteral("ID_ITEM_TABELA_PCP")));
    num("id_parametro_lote", parametro_lote);
    num("id_linha_producao", vLinhaProducao);
    q.param(QStringLiteral("codigo_sif")).setText(pa::texto(&parametros, QStringLiteral("sif")));
    num("id_ordem_venda", pa::valor(det, QStringLiteral("id_ordem_venda")));
    data("data_abate", data_abate);
    num("peso_padrao_real", semZero(vPesoPadraoReal));
    num("id_processo", semZero(vIdProcesso));
    {
        pa::Transaction transacao(*q.database());
        log(QStringLiteral("Gerando Lote Entrada"));
        q.open();
        const double idLoteEntrada = q.field(QStringLiteral("id_lote_entrada")).asFloat();
        q.close();
        log(QStringLiteral("Lote Entrada Gerado"));
        if (Esteira != kAsuan)
            VerificaQuantidadeProduzida();
        log(QStringLiteral("Gerando Producao Automatizada"));
        RegistroProducaoAutomatica registro = registroDaCaixa(QStringLiteral("Gerado Lote Entrada"), FRetorno);
        registro.idLoteEntrada = idLoteEntrada;
        try {
            GravaProducaoAutomatica(registro, q.database()->name(), &transacao);
        } catch (const pa::DbCommitInDoubt &) {
            if (!loteEntradaGravado(idLoteEntrada))
                throw; // rolled back with the session: the box failed
        }
        vIdLoteEntrada = idLoteEntrada;
        log(QStringLiteral("Producao Automatizada Gerado"));
    }

    log(QStringLiteral("Entrando na Rotina Impressão"));
    if (!ganchos.RotinaImpressao(*this, 1, numero_caixa))
        vERRO = erros::ERROR_9992;
    log(QStringLiteral("Saiu da Rotina Impressão"));

    m_aquisicao->responde(QStringLiteral("200: Transação OK"));
    m_caixaConfirmada = true;
    Aguardando();
    ExecutaBotaoAtualizar();
    log(QStringLiteral("Atualiza Tela"));
}

QString TThreadLeitura::especieMovimento(const QVariant &tipo)
{
    const QString chave = pa::nulo(tipo) ? QString() : tipo.toString();
    auto it = m_especies.constFind(chave);
    if (it != m_especies.constEnd())
        return *it;
    QVariant especie;
    BuscaValor(QStringLiteral("KORVA_MAT.TIPO_MOVIMENTACAO"), QStringLiteral("CODIGO_ESPECIE"),
               QStringLiteral("CODIGO_TIPO_MOVIMENTACAO"), especie, tipo);
    return m_especies[chave] = pa::nulo(especie) ? QString() : especie.toString();
}

// 12: the rejected box's station record, its error label when the line asks for one, and the answer.
void TThreadLeitura::passoErro(const QString &recebido)
{
    log(QStringLiteral("Processo de ERRO"));
    pa::log::warning(QStringLiteral("Caixa %1 rejeitada: %2").arg(FNumeroCaixa, vERRO));
    log(QStringLiteral("Gerando Producao Automatica"));
    const double registro = GravaProducaoAutomatica(registroDaCaixa(vERRO, recebido));
    log(QStringLiteral("Producao Automatica Gerado"));
    if (vImprimiEtiquetaErro == 1) {
        log(QStringLiteral("Inicio Impressao Erro"));
        ganchos.ImpressaoErro(*this, 1, QString::number(qint64(registro)), idioma_padrao);
        log(QStringLiteral("Fim Impressao Erro"));
    }
    m_aquisicao->responde(QStringLiteral("400: ") + vERRO);
    Aguardando();
    ExecutaBotaoAtualizar();
    log(QStringLiteral("Atualiza Tela"));
}

// The station record of the current box. The pre-label is named when its ten digits were read (not
// for a pre-label that does not exist); the text is the reading, or what was received when no reading came of it.
RegistroProducaoAutomatica TThreadLeitura::registroDaCaixa(const QString &mensagem, const QString &recebido) const
{
    RegistroProducaoAutomatica r;
    r.idLinhaProducao = vLinhaProducao;
    double preEtiqueta = 0;
    if (FNumeroCaixa.size() == 10 && mensagem != erros::ERROR_0004 && numerico(FNumeroCaixa, &preEtiqueta))
        r.idPreEtiqueta = preEtiqueta;
    r.idLoteEntrada = vIdLoteEntrada;
    r.dataProducao = data_producao;
    r.stringPlc = FRetorno.isEmpty() ? recebido : FRetorno;
    r.mensagemErro = mensagem;
    if (!numero_op.isEmpty())
        r.idTabelaPcp = pa::TextoParaReal(numero_op, 0);
    return r;
}
