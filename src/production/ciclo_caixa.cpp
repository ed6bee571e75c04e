// The box cycle: one box from its reading to its records, its label and its answer. The box is a value
// (caixa.h) that goes through the checks in order; each check says go on or gives the code the box is
// rejected with. Read top to bottom, this file gives every code a box can get, in the order a box
// meets them:
//
//   the line's link (aquisicao_*.cpp)  ERROR_0019 a reader text of the wrong length; ERROR_0023 'Aplipack'
//                                      could not read the pre-label; ERROR_0024 to ERROR_0027 a 'Torfresma'
//                                      marker; ERROR_0001, 0002, 0004, 0014 a field an 'Aplipack' text or a
//                                      reader line lacks (a reader line checks its pre-label and line
//                                      before it weighs); ERROR_9997 'Asuan' box data that cannot be read
//   the reading (leCodigos)            ERROR_0001 product or pre-label unreadable
//   the pre-label (verificaPreEtiqueta) ERROR_0005 used already, ERROR_0004 unknown, ERROR_0014 its line is
//                                      not an active automated line of the user, ERROR_0018 a sample not
//                                      collected
//   the weight (lePeso)                ERROR_0002 unreadable or not positive
//   the pieces (lePecas)               ERROR_0010 unreadable (or none, where a box must have some)
//   order and product (buscaProduto…)  ERROR_0006 no order or no details, ERROR_0016 item concluded,
//                                      ERROR_0011 / ERROR_0012 pieces outside the product's range
//   the net weight (verificaPesoLiquido) ERROR_0008 / ERROR_0009 outside the limits, ERROR_0015 a standard
//                                      weight outside its tolerance, ERROR_0017 more pieces than the order
//                                      item still allows
//   export lots (lote_separacao.cpp)   ERROR_0021 the order's quantity reached, ERROR_0022 an older order
//                                      unfinished, ERROR_0018 the lot wants samples it cannot pick,
//                                      ERROR_0020 the box is taken as the lot's sample
//   recording (gravaCaixa)             ERROR_9999 with the reason: no box number, or the database refused
//                                      the box entry
//   the label (gravaCaixa)             ERROR_9992: the box is recorded, the label was not printed (the
//                                      process log says why)
//   the server lost mid-box (aguardaBanco) ERROR_9999, or ERROR_9992 for a box recorded before the loss
//
// and an outage of one of the line's links is one record of its own (TThreadLeitura::trataEventosLink).
//
// A box is all or nothing: its export-lot update, its pre-label's marks, its box entry, the order item's
// bookkeeping and its station record commit in one transaction, so a box that is not recorded adds
// nothing to any lot, and a rejected box fed again counts once. A sample box commits its lot update
// with its own record.

#include "production/leitura.h"

#include "data/korva.h"
#include "data/producao_automatica.h"
#include "labels/numero_caixa.h"
#include "platform/campos.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/metricas.h"
#include "production/erros.h"
#include "production/lote_separacao.h"
#include "production/sql_producao.h"

#include <QDateTime>

namespace {

// A field of the reading that must be a number; false when it is not.
bool numerico(const QString &campo, double *valor = nullptr)
{
    bool ok = false;
    const double v = pa::textToFloat(campo, &ok);
    if (valor)
        *valor = v;
    return ok;
}

double segundosDesde(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The first line of a server's message, for a box's record and its answer.
QString motivoCurto(const QString &m)
{
    return m.section(u'\n', 0, 0).trimmed().left(300);
}

} // namespace

bool TThreadLeitura::Passo()
{
    Caixa c;
    try {
        trataEventosLink();
        log(QStringLiteral("ZeraVariaveisThread"));
        ZeraVariaveisThread();
        const Leitura leitura = GetValue();
        c.recebido = leitura.recebido;
        c.texto = leitura.texto;
        c.chegada = leitura.chegada == std::chrono::steady_clock::time_point{} ? std::chrono::steady_clock::now()
                                                                                : leitura.chegada;
        if (c.texto.isEmpty() && leitura.erro.isEmpty())
            return true; // no box: stopped, or a link event for the next pass
        if (!c.texto.isEmpty()) {
            log(QStringLiteral("Valor Retorno GetValue(PLC) valido: ") + c.texto);
            Sincronizar();
        }
        // Rolled back when the box leaves without its commit (a rejection, a fault).
        std::optional<pa::Transaction> transacao;
        Veredito v = Veredito::segue();
        if (!leitura.erro.isEmpty()) {
            // The record of a box the acquisition rejected still names the pre-label it read.
            if (leitura.preEtiqueta.size() == 10)
                c.preEtiqueta = leitura.preEtiqueta;
            v = Veredito::rejeita(leitura.erro);
        } else {
            v = avaliaCaixa(c, transacao);
        }
        if (!v.rejeitada())
            v = gravaCaixa(c, transacao);
        if (v.rejeitada())
            passoErro(c, v.erro(), transacao);
        return true;
    } catch (...) {
        if (c.recebido.isEmpty() && c.texto.isEmpty()) {
            c.recebido = m_aquisicao->emCurso().recebido;
            if (c.preEtiqueta.isEmpty())
                c.preEtiqueta = m_aquisicao->emCurso().preEtiqueta;
        }
        return trataFalha(c);
    }
}

Leitura TThreadLeitura::GetValue()
{
    log(QStringLiteral("Inicio GetValue"));
    m_aquisicao->esqueceEmCurso();
    return m_aquisicao->proxima();
}

// The checks of a box that was read, in their order; the first that rejects it decides.
Veredito TThreadLeitura::avaliaCaixa(Caixa &c, std::optional<pa::Transaction> &transacao)
{
    for (auto check : {&TThreadLeitura::leCodigos, &TThreadLeitura::verificaPreEtiqueta, &TThreadLeitura::lePeso,
                       &TThreadLeitura::lePecas, &TThreadLeitura::buscaProdutoEOrdem,
                       &TThreadLeitura::verificaPesoLiquido}) {
        const Veredito v = (this->*check)(c);
        if (v.rejeitada())
            return v;
    }
    log(QStringLiteral("Inicio Processo se utiliza exportação EUA"));
    const Veredito v = SeparacaoLoteExportacao(*this, c, transacao);
    log(QStringLiteral("Fim Processo se utiliza exportação EUA"));
    return v;
}

// The product code and the pre-label must be read as numbers.
Veredito TThreadLeitura::leCodigos(Caixa &c)
{
    const QString codigo = c.texto.mid(0, 9).trimmed();
    double produto = 0;
    if (!numerico(codigo, &produto))
        return Veredito::rejeita(erros::ERROR_0001);
    c.codigoProduto = pa::formatNumberPlain(produto);
    if (c.codigoProduto == QLatin1String("0"))
        return Veredito::rejeita(erros::ERROR_0001);
    c.preEtiqueta = c.texto.mid(9, 10);
    if (c.preEtiqueta.size() < 10 || c.preEtiqueta == QLatin1String("0000000000") || !numerico(c.preEtiqueta))
        return Veredito::rejeita(erros::ERROR_0001);
    return Veredito::segue();
}

// The pre-label is unused, exists, and belongs to an active automated line of the user.
Veredito TThreadLeitura::verificaPreEtiqueta(Caixa &c)
{
    Q_Aux->close();
    Q_Aux->setSql(sqlproducao::PreEtiquetaDaCaixa);
    pa::bindChave(Q_Aux->param(QStringLiteral("id_pre_etiqueta")), pa::TextoParaReal(c.preEtiqueta, 0));
    Q_Aux->open();
    // The box's time comes with its pre-label: one round trip less for every box.
    c.agora = Q_Aux->field(QStringLiteral("agora_servidor")).asDayNumber();
    if (Q_Aux->field(QStringLiteral("utilizada")).value().toBool())
        return Veredito::rejeita(erros::ERROR_0005);
    log(QStringLiteral("Valida se existe a pré etiqueta e adiquire a linha de produção"));
    log(QStringLiteral("FNumeroCaixa: ") + c.preEtiqueta);
    if (Q_Aux->field(QStringLiteral("id_pre_etiqueta")).isNull()) {
        log(QStringLiteral("vLinhaProducao: ") + QString::number(c.linha));
        log(QStringLiteral("vEmpresa: 0"));
        return Veredito::rejeita(erros::ERROR_0004);
    }
    c.linha = int(Q_Aux->field(QStringLiteral("id_linha_producao")).asInteger());
    const double empresa = Q_Aux->field(QStringLiteral("codigo_empresa")).asFloat();
    const QString amostra = Q_Aux->field(QStringLiteral("amostra")).asString();
    const bool semColeta = Q_Aux->field(QStringLiteral("data_coleta_amostra")).isNull();
    log(QStringLiteral("vLinhaProducao: ") + QString::number(c.linha));
    log(QStringLiteral("vEmpresa: ") + pa::formatNumberPlain(empresa));
    const QString erroLinha = verificaLinha(c.linha, false);
    // A sample without its collection is refused whatever the line check found.
    if (amostra == QLatin1String("S") && semColeta)
        return Veredito::rejeita(erros::ERROR_0018);
    return erroLinha.isEmpty() ? Veredito::segue() : Veredito::rejeita(erroLinha);
}

QString TThreadLeitura::verificaLinha(int linha, bool comTempoPesagem)
{
    vLinhaProducao = linha;
    Q_LinhaProducao->close();
    Q_LinhaProducao->param(QStringLiteral("id_linha_producao")).setInt(linha);
    Q_LinhaProducao->open();
    if (Q_LinhaProducao->isEmpty())
        return erros::ERROR_0014;
    vImprimiEtiquetaErro = int(Q_LinhaProducao->field(QStringLiteral("imprime_etiqueta_erro")).asInteger());
    if (comTempoPesagem)
        vLimite = int(Q_LinhaProducao->field(QStringLiteral("timeout_pesagem")).asInteger());
    return QString();
}

// The weight in grams, followed by "g".
Veredito TThreadLeitura::lePeso(Caixa &c)
{
    QString peso = c.texto.mid(25);
    const int g = int(peso.indexOf(u'g'));
    if (g >= 0)
        peso.remove(g, 1);
    double gramas = 0;
    if (!numerico(peso, &gramas) || gramas <= 0)
        return Veredito::rejeita(erros::ERROR_0002);
    c.peso = gramas / 1000;
    return Veredito::segue();
}

// The pieces.
Veredito TThreadLeitura::lePecas(Caixa &c)
{
    c.pecas = c.texto.mid(22, 2);
    if (!numerico(c.pecas) || (m_aquisicao->recusaPecasZeradas() && c.pecas == QLatin1String("00")))
        return Veredito::rejeita(erros::ERROR_0010);
    return Veredito::segue();
}

// Process type, origin and storeroom; true when the storeroom must come from the box's order.
bool TThreadLeitura::preparaOrigem(Caixa &c)
{
    c.operacao = pa::texto(Q_LinhaProducao.get(), QStringLiteral("Tipo_Processo"));
    c.vOrigem = c.operacao;
    if (c.vOrigem == QLatin1String("D"))
        c.origem = QStringLiteral("P");
    else if (c.vOrigem == QLatin1String("E") || c.vOrigem == QLatin1String("M") || c.vOrigem == QLatin1String("I") ||
             c.vOrigem == QLatin1String("T"))
        c.origem = c.vOrigem;
    if (pa::nulo(utiliza_rendimento) || utiliza_rendimento.toString().isEmpty()) {
        QVariant v;
        ParametroConfiguracao(QStringLiteral("utiliza_rendimento"), v);
        utiliza_rendimento = pa::nulo(v) ? QVariant(0) : v;
    }
    const double processo = pa::numero(&ctx.Q_Processo(), QStringLiteral("CODIGO_ALMOXARIFADO"));
    const QVariant daLinha = pa::valor(Q_LinhaProducao.get(), QStringLiteral("codigo_almoxarifado_producao"));
    if (processo > 0)
        c.codigoAlmoxarifado = processo;
    else if (!pa::nulo(daLinha))
        c.codigoAlmoxarifado = daLinha.toDouble();
    else
        return true;
    return false;
}

// The product's order, details and piece limits. The order's storeroom is the last resort; it is
// taken from this box's order once it is known (the order found for an earlier box may belong to
// another product).
Veredito TThreadLeitura::buscaProdutoEOrdem(Caixa &c)
{
    const bool almoxarifadoDaOrdem = preparaOrigem(c);
    log(QStringLiteral("Inicio procedure BuscaProduto - CodigoProduto: ") + c.codigoProduto);
    const Veredito v = BuscaProduto(c, c.codigoProduto);
    log(QStringLiteral("Fim procedure BuscaProduto - CodigoProduto: ") + c.codigoProduto);
    if (v.rejeitada())
        return v;
    if (almoxarifadoDaOrdem)
        c.codigoAlmoxarifado = pa::numero(Q_OrdemProducao.get(), QStringLiteral("codigo_almoxarifado"));
    const double pecas = pa::numeroEstrito(c.pecas);
    if (!(pecas >= c.pecaMinima))
        return Veredito::rejeita(erros::ERROR_0011);
    if (pecas > c.pecaMaxima)
        return Veredito::rejeita(erros::ERROR_0012);
    return Veredito::segue();
}

// The net weight against the product's limits or its standard weight, then the pieces still allowed
// for the order item.
Veredito TThreadLeitura::verificaPesoLiquido(Caixa &c)
{
    // Compared at the precision a weight carries, so a box exactly on an inclusive bound is not
    // rejected by the binary remainder of the subtraction.
    c.peso = pa::digitos15(c.peso - c.tara.total);
    const pa::Query *det = Q_DetalhesProduto.get();
    if (pa::numero(det, QStringLiteral("permite_peso_padrao")) != 1 ||
        pa::texto(det, QStringLiteral("tipo_peso_padrao")) != QLatin1String("V")) {
        if (c.peso < c.pesoMinimo)
            return Veredito::rejeita(erros::ERROR_0008);
        if (c.peso > c.pesoMaximo)
            return Veredito::rejeita(erros::ERROR_0009);
    } else {
        c.pesoPadraoReal = c.peso;
        const double liquido = pa::numero(det, QStringLiteral("peso_liquido"));
        const double minimo = pa::digitos15(liquido - pa::numero(det, QStringLiteral("variacao_peso_padrao_minimo")));
        const double maximo = pa::digitos15(liquido + pa::numero(det, QStringLiteral("variacao_peso_padrao_maximo")));
        if (!(minimo <= c.peso && c.peso <= maximo))
            return Veredito::rejeita(erros::ERROR_0015);
        c.peso = liquido;
    }
    if (!c.codigoProduto.trimmed().isEmpty() && c.utilizaControlePC) {
        Q_ValidarEtiqueta->close();
        Q_ValidarEtiqueta->param(QStringLiteral("CODIGO_PRODUTO")).setText(c.codigoProduto.trimmed());
        Q_ValidarEtiqueta->param(QStringLiteral("ID_ITEM_TABELA_PCP")).setDouble(pa::numero(det, QStringLiteral("id_item_tabela_pcp")));
        Q_ValidarEtiqueta->open();
        if (!(pa::numeroEstrito(c.pecas) <= pa::numero(Q_ValidarEtiqueta.get(), QStringLiteral("QUANTIDADE_PC_RESTANTE"))))
            return Veredito::rejeita(erros::ERROR_0017);
    }
    return Veredito::segue();
}

// The accepted box is numbered and recorded (box entry, order item bookkeeping and station record in
// the box's transaction, with its export-lot update when it has one), its label produced and the
// controller answered.
Veredito TThreadLeitura::gravaCaixa(Caixa &c, std::optional<pa::Transaction> &transacao)
{
    const pa::Query &parametros = ctx.Q_Parametros();
    c.especieMovimento = especieMovimento(pa::valor(&parametros, QStringLiteral("producao")));
    pa::Query &q = *Q_InsereLoteEntrada;
    if (!transacao)
        transacao.emplace(*q.database());

    log(QStringLiteral("Gerando Numero Caixa"));
    try {
        c.numeroCaixa = GeraNumeroCaixa(c.linha);
    } catch (const ErroNumeracaoCaixa &e) {
        // Without a number the box can have neither its entry nor its label: it is not recorded.
        pa::log::error(QStringLiteral("Caixa %1: %2").arg(c.preEtiqueta, e.mensagem()));
        return Veredito::rejeita(erros::ERROR_9999 + QStringLiteral(": ") + motivoCurto(e.mensagem()));
    }
    log(QStringLiteral("Gerado Numero Caixa:") + c.numeroCaixa);

    // Numbers at the fifteen digits they are compared at (digitos15).
    auto num = [&q](const char *nome, const QVariant &v) {
        pa::bindOuNulo(q.param(QString::fromLatin1(nome)), pa::ParamType::Number, v,
                       [](pa::Param &p, const QVariant &v) { p.setDouble(pa::digitos15(v.toDouble())); });
    };
    auto data = [&q](const char *nome, const QVariant &v) { pa::bindData(q.param(QString::fromLatin1(nome)), v); };
    pa::Query *det = Q_DetalhesProduto.get();
    auto parametroDetalhes = [det](const QString &nome) {
        return det && det->hasParam(nome) ? det->param(nome).value : QVariant();
    };
    q.param(QStringLiteral("numero_caixa")).setText(c.numeroCaixa);
    data("data_producao", c.dataProducao);
    num("sequencial_produto", c.sequencialProduto.isEmpty() ? QVariant() : QVariant(pa::numeroEstrito(c.sequencialProduto)));
    num("peso", c.peso);
    num("tipo_movimento", pa::valor(&parametros, QStringLiteral("producao")));
    q.param(QStringLiteral("especie_movimento")).setText(c.especieMovimento);
    data("data_validade", c.dataValidade);
    num("quantidade", pa::numeroEstrito(c.pecas));
    num("tara_total", c.tara.total);
    // The station records a first print of a box produced here: neither reprocessed nor reprinted.
    q.param(QStringLiteral("reprocessamento")).setInt(0);
    q.param(QStringLiteral("reimpressao")).setInt(0);
    num("codigo_almoxarifado", pa::semZero(c.codigoAlmoxarifado));
    num("tara_embalagem", c.tara.embalagem);
    num("tara_caixa", c.tara.embalagemExterna);
    data("data_etiqueta", pa::fromDayNumber(agoraDaCaixa(c)));
    num("id_idioma", idioma != 0 ? idioma : c.idiomaPadrao);
    data("data_impressa", c.dataImpressa);
    q.param(QStringLiteral("sexo")).setText(c.sexo);
    q.param(QStringLiteral("origem")).setText(c.origem);
    q.param(QStringLiteral("nome_terminal")).setText(ctx.edtestacao());
    num("id_tabela_pcp", parametroDetalhes(QStringLiteral("ORDEM_PRODUCAO")));
    num("id_item_tabela_pcp", parametroDetalhes(QStringLiteral("ID_ITEM_TABELA_PCP")));
    num("id_parametro_lote", c.parametroLote);
    num("id_linha_producao", c.linha);
    q.param(QStringLiteral("codigo_sif")).setText(pa::texto(&parametros, QStringLiteral("sif")));
    num("id_ordem_venda", pa::valor(det, QStringLiteral("id_ordem_venda")));
    data("data_abate", c.dataAbate);
    num("peso_padrao_real", pa::semZero(c.pesoPadraoReal));
    num("id_processo", pa::semZero(c.idProcesso));

    log(QStringLiteral("Gerando Lote Entrada"));
    double idLoteEntrada = 0;
    try {
        q.open();
        idLoteEntrada = q.field(QStringLiteral("id_lote_entrada")).asFloat();
        q.close();
    } catch (const pa::DbConnectionLost &) {
        throw;
    } catch (const pa::DbError &e) {
        // The plant's database refused the box (a trigger, a constraint): a rejected box, whose lot
        // update goes back with it; the line goes on.
        q.close();
        const QString motivo = QStringLiteral("caixa recusada pelo banco de dados: ") + motivoCurto(e.message());
        pa::log::error(QStringLiteral("Caixa %1: %2").arg(c.preEtiqueta, motivo));
        return Veredito::rejeita(erros::ERROR_9999 + QStringLiteral(": ") + motivo);
    }
    log(QStringLiteral("Lote Entrada Gerado"));
    if (m_aquisicao->verificaQuantidadeProduzida())
        VerificaQuantidadeProduzida(c);
    log(QStringLiteral("Gerando Producao Automatizada"));
    RegistroProducaoAutomatica registro = registroDaCaixa(c, QStringLiteral("Gerado Lote Entrada"));
    registro.idLoteEntrada = idLoteEntrada;
    try {
        GravaProducaoAutomatica(registro, q.database()->name(), &*transacao);
    } catch (const pa::DbCommitInDoubt &) {
        if (!caixaGravada(sqlproducao::LoteEntradaExiste, QStringLiteral("id_lote_entrada"), idLoteEntrada))
            throw; // rolled back with the session: the box failed
        RegistroConfirmado(registro);
    }
    transacao.reset();
    c.idLoteEntrada = idLoteEntrada;
    log(QStringLiteral("Producao Automatizada Gerado"));

    log(QStringLiteral("Entrando na Rotina Impressão"));
    const ResultadoEtiqueta etiqueta = etiquetas.etiquetaCaixa(c, estacaoEtiqueta());
    log(QStringLiteral("Saiu da Rotina Impressão"));
    if (etiqueta.foiImpressa())
        pa::metricas::etiquetaObservada(segundosDesde(c.chegada));
    else
        pa::log::warning(QStringLiteral("Caixa %1: etiqueta não impressa: %2").arg(c.preEtiqueta, etiqueta.motivo()));

    m_aquisicao->responde(QStringLiteral("200: Transação OK"));
    c.respondida = true;
    if (!etiqueta.foiImpressa())
        return Veredito::rejeita(erros::ERROR_9992);
    Aguardando();
    ExecutaBotaoAtualizar();
    log(QStringLiteral("Atualiza Tela"));
    return Veredito::segue();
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

// The rejected box's station record, its error label when the line asks for one, and the answer. A
// box taken as its lot's sample commits its lot update with this record; any other rejection leaves
// nothing of the box behind but the record.
void TThreadLeitura::passoErro(Caixa &c, const QString &erro, std::optional<pa::Transaction> &transacao)
{
    log(QStringLiteral("Processo de ERRO"));
    pa::log::warning(QStringLiteral("Caixa %1 rejeitada: %2").arg(c.preEtiqueta, erro));
    log(QStringLiteral("Gerando Producao Automatica"));
    const bool amostra = transacao && erro == erros::ERROR_0020;
    // Kept with the box: a record cut off by a lost connection is written, once the server is back,
    // with the code the box was rejected with. Not a sample's: its lot update went with the lost
    // transaction, so it is a general error.
    if (!amostra)
        c.erro = erro;
    if (!amostra)
        transacao.reset();
    double registro = 0;
    try {
        registro = GravaProducaoAutomatica(registroDaCaixa(c, erro), QStringLiteral("Data_Base"),
                                           amostra ? &*transacao : nullptr);
    } catch (const pa::DbCommitInDoubt &) {
        if (!amostra || !caixaGravada(sqlproducao::AmostraRegistrada, QStringLiteral("id_pre_etiqueta"),
                                      pa::TextoParaReal(c.preEtiqueta, 0)))
            throw;
        RegistroConfirmado(registroDaCaixa(c, erro));
    }
    transacao.reset();
    log(QStringLiteral("Producao Automatica Gerado"));
    if (vImprimiEtiquetaErro == 1 && registro != 0) {
        log(QStringLiteral("Inicio Impressao Erro"));
        const ResultadoEtiqueta etiqueta = etiquetas.etiquetaErro(c, qint64(registro), estacaoEtiqueta());
        if (!etiqueta.foiImpressa())
            pa::log::warning(QStringLiteral("Caixa %1: etiqueta de erro não impressa: %2").arg(c.preEtiqueta, etiqueta.motivo()));
        log(QStringLiteral("Fim Impressao Erro"));
    }
    m_aquisicao->responde(QStringLiteral("400: ") + erro);
    Aguardando();
    ExecutaBotaoAtualizar();
    log(QStringLiteral("Atualiza Tela"));
}

// The station record of a box. The pre-label is named when its ten digits were read (not for a
// pre-label that does not exist); the text is the reading, or what was received when no reading came
// of it.
RegistroProducaoAutomatica TThreadLeitura::registroDaCaixa(const Caixa &c, const QString &mensagem) const
{
    RegistroProducaoAutomatica r;
    r.idLinhaProducao = c.linha != 0 ? c.linha : vLinhaProducao;
    double preEtiqueta = 0;
    if (c.preEtiqueta.size() == 10 && mensagem != erros::ERROR_0004 && numerico(c.preEtiqueta, &preEtiqueta))
        r.idPreEtiqueta = preEtiqueta;
    r.idLoteEntrada = c.idLoteEntrada;
    r.dataProducao = c.dataProducao;
    r.stringPlc = c.texto.isEmpty() ? c.recebido : c.texto;
    r.mensagemErro = mensagem;
    if (!c.numeroOp.isEmpty())
        r.idTabelaPcp = pa::TextoParaReal(c.numeroOp, 0);
    return r;
}
