// Printing one copy: the layout is read; a ZPL layout is filled and sent row by row here, a file layout
// goes through layout_arquivo.cpp.

#include "data/korva.h"
#include "labels/etiqueta_zpl.h"
#include "labels/gera_etiqueta.h"
#include "labels/impressora.h"
#include "platform/database.h"
#include "platform/format.h"

#include <cmath>

namespace {

// The layout row for one key; NOVO_LAYOUT is coalesced to 0, so a row where it is null takes the
// file layout path below.
const QString kSqlLayout = QStringLiteral(
    "SELECT /*PRG #8214*/ L.ID_LAYOUT_EXP, L.DESCRICAO, L.PREFIXO, L.EXTENSAO, L.TIPO, L.ID_IDIOMA, L.SQL, "
    "       L.ATIVO, COALESCE(L.NOVO_LAYOUT, 0) NOVO_LAYOUT, L.LAYOUT_ETIQUETA, L.LAYOUT_ETIQUETA_300dpi, "
    "       L.LAYOUT_ETIQUETA_600dpi "
    "  FROM KORVA_VEN.LAYOUT_EXP L "
    " WHERE L.ID_LAYOUT_EXP = :ID_LAYOUT ");

// Turns any exception into the operator's text: a label failure keeps its own operator message, a
// database error its message, and anything else what() read as UTF-8.
QString mensagemDe(const std::exception &e)
{
    if (const auto *l = dynamic_cast<const ErroEtiqueta *>(&e))
        return l->mensagem();
    if (const auto *db = dynamic_cast<const pa::DbError *>(&e))
        return db->message();
    return QString::fromUtf8(e.what());
}

} // namespace

// Prints the primary layout, or the secondary one when `segunda`; a secondary key whose integer
// part is below 1 (0.7 truncates to 0) means there is none, which counts as success and leaves
// etiquetaImpressa untouched. A missing layout row shows a message and throws EAbortEtiqueta;
// otherwise the result is stored in etiquetaImpressa.
bool TGeraEtiquetaTesteira::ImprimeEtiqueta(bool segunda)
{
    if (segunda && std::trunc(etiqueta.idLayoutImpressaoSecundaria) < 1)
        return true;
    const double chave = segunda ? etiqueta.idLayoutImpressaoSecundaria : etiqueta.idLayoutImpressao;

    QString sqlLayout, descricao;
    bool zpl = false, ativo = true;
    double idLayoutExp = chave;
    {
        pa::Query l(dataBaseNameThread);
        l.setSql(kSqlLayout);
        l.param(QStringLiteral("ID_LAYOUT")).setDouble(chave);
        l.open();
        if (l.isEmpty()) {
            mostra(QStringLiteral("Verifique a existência do Layout Informado(") + pa::formatNumberPlain(chave) +
                       QStringLiteral(")!"),
                   20, true);
            throw EAbortEtiqueta();
        }
        // Only a NOVO_LAYOUT of exactly 1 selects ZPL; 0 or any other value uses the file layout.
        zpl = l.field(QStringLiteral("NOVO_LAYOUT")).asInteger() == 1;
        sqlLayout = l.field(QStringLiteral("SQL")).asString();
        descricao = l.field(QStringLiteral("ID_LAYOUT_EXP")).asString() + QStringLiteral(" - ") +
                    l.field(QStringLiteral("DESCRICAO")).asString();
        ativo = l.field(QStringLiteral("ATIVO")).asInteger() != 0;
        // The id is read back from the row as a float and replaces the initial copy of the key.
        idLayoutExp = l.field(QStringLiteral("ID_LAYOUT_EXP")).asFloat();
    }
    // The ZPL path needs only the key and the layout's SQL; the file path also takes "ID -
    // DESCRICAO", the active flag and the id.
    const bool resultado = zpl ? imprimeLayoutZPL(chave, sqlLayout)
                               : imprimeLayoutArquivo(chave, descricao, sqlLayout, ativo, idLayoutExp);
    etiquetaImpressa = resultado;
    return resultado;
}

// True only when at least one label was reported sent; no rows, a printer failure or any exception
// while printing shows the reason (font 20, error sound) and gives false.
bool TGeraEtiquetaTesteira::imprimeLayoutZPL(double chave, const QString &sqlLayout)
{
    // A fault while gathering the values ends the run; a fault while printing only fails this label.
    TParametrosEtiquetaList lista;
    MontaParametrosZPL(sqlLayout, lista);
    try {
        int enviadas = 0;
        // The count starts at 0, so a call that reports no label leads to the no-data message
        // below.
        GeraEtiquetaZPL(lista, etiqueta.portaImpressora, etiqueta.sqlFixaImpressao, QString(), chave,
                        etiqueta.numeroCaixa, &enviadas);
        if (enviadas > 0)
            return true;
        // A layout whose query gives nothing for the box prints nothing: the label was not produced.
        mostra(QStringLiteral("Etiqueta não impressa: o comando SQL do Layout Etiqueta (") + pa::formatNumberPlain(chave) +
                   QStringLiteral(") não retornou dados. Por favor verifique."),
               20, true);
    } catch (const std::exception &e) {
        // Printer failures arrive as ErroEtiqueta, so the operator sees its text, such as
        // "Problemas ao abrir a porta ... da impressora !".
        mostra(mensagemDe(e), 20, true);
    } catch (...) {
        // Anything not derived from std::exception still fails only this label, with a generic
        // text.
        mostra(QStringLiteral("Erro ao Imprimir Etiqueta."), 20, true);
    }
    return false;
}

// Adds a parameter only when the layout's SQL names it, so the list holds just what the query
// binds; values come from the current label, and entries follow the order of the checks.
void TGeraEtiquetaTesteira::MontaParametrosZPL(const QString &sql, TParametrosEtiquetaList &lista)
{
    const QStringList nomes = pa::parameterNames(sql);
    // Names match ignoring case: ":peso" in the SQL selects PESO.
    auto usa = [&nomes](const char *nome) { return nomes.contains(QLatin1String(nome), Qt::CaseInsensitive); };
    const TEtiqueta &e = etiqueta;
    auto add = [&](const char *nome, const QVariant &valor, TFieldType tipo) {
        lista.Add(QLatin1String(nome), valor, tipo);
    };
    // With a production line set, the company is looked up from that line's row; with
    // idLinhaProducao 0 it is the label's own company code. It is evaluated at each use, so at
    // most twice.
    auto empresaDaLinha = [&e]() -> QVariant {
        if (e.idLinhaProducao == 0)
            return e.codigoEmpresa;
        QVariant v;
        BuscaValor(QStringLiteral("KORVA_PCP.LINHA_PRODUCAO"), QStringLiteral("CODIGO_EMPRESA"),
                   QStringLiteral("ID_LINHA_PRODUCAO"), v, double(e.idLinhaProducao));
        return v;
    };
    const bool interna = e.etiquetaInterna;

    if (usa("ID_LOTE_ENTRADA"))
        add("ID_LOTE_ENTRADA", e.idLoteEntrada, ftFloat);
    if (usa("NUMERO_CAIXA"))
        add("NUMERO_CAIXA", e.numeroCaixa, ftString);
    if (usa("ID_IDIOMA"))
        add("ID_IDIOMA", e.idIdioma, ftFloat);
    if (usa("MAQUINA")) {
        QVariant maquina;
        BuscaValor(QStringLiteral("KORVA_PCP.PARAMETRO_BALANCA"), QStringLiteral("ID_PARAMETRO_BALANCA"),
                   QStringLiteral("upper(ESTACAO)"), maquina, NomeEstacao().toUpper());
        // A station with no parameter row leaves the value null instead of an empty string.
        add("MAQUINA", maquina.isNull() ? QVariant() : QVariant(maquina.toString()), ftString);
    }
    if (usa("DATA_IMPRESSA"))
        add("DATA_IMPRESSA", e.dataImpressa, ftDateTime);
    if (usa("DATA_PRODUCAO"))
        add("DATA_PRODUCAO", e.dataProducao, ftDateTime);
    // DATA and DATA_PRODUCAO both carry the production date.
    if (usa("DATA"))
        add("DATA", e.dataProducao, ftDateTime);
    // PESO and PESO_LIQUIDO both carry the net weight.
    if (usa("PESO"))
        add("PESO", double(e.pesoLiquido), ftFloat);
    if (usa("NUMERO_LOTE"))
        add("NUMERO_LOTE", e.numeroLote, ftFloat);
    if (usa("DATA_VALIDADE"))
        add("DATA_VALIDADE", e.dataValidade, ftDateTime);
    if (usa("QUANTIDADE"))
        add("QUANTIDADE", double(e.qtdPC), ftFloat);
    if (usa("CODIGO_PRODUTO"))
        add("CODIGO_PRODUTO", e.codigoProduto, ftString);
    if (usa("TARA_CAIXA"))
        add("TARA_CAIXA", double(e.taraCaixa), ftFloat);
    if (usa("TARA_EMBALAGEM"))
        add("TARA_EMBALAGEM", double(e.taraEmbalagem), ftFloat);
    if (usa("PESO_BRUTO"))
        add("PESO_BRUTO", double(e.pesoBruto), ftFloat);
    if (usa("PESO_LIQUIDO"))
        add("PESO_LIQUIDO", double(e.pesoLiquido), ftFloat);
    if (usa("SEQUENCIAL_PRODUTO"))
        add("SEQUENCIAL_PRODUTO", e.sequencialProduto, ftFloat);
    if (usa("CODIGO_EMPRESA"))
        add("CODIGO_EMPRESA", empresaDaLinha(), ftFloat);
    // On an internal label EMPRESA carries the product code, added in the block below, so it is
    // skipped here to keep a single entry under that name.
    if (usa("EMPRESA") && !interna)
        add("EMPRESA", empresaDaLinha(), ftFloat);
    if (usa("CLIENTE"))
        add("CLIENTE", e.codigoCliente, ftFloat);
    if (usa("CODIGO_FABRICA"))
        add("CODIGO_FABRICA", e.codigoFabricaCodBar, ftString);
    if (usa("PRODUTO_SIMILAR"))
        add("PRODUTO_SIMILAR", e.codigoProdutoSimilar, ftString);
    if (usa("SEQUENCIAL_PRODUTO_SIMILAR"))
        add("SEQUENCIAL_PRODUTO_SIMILAR", e.sequencialProdutoSimilar, ftFloat);
    if (usa("ID_CARCACA_PESAGEM"))
        add("ID_CARCACA_PESAGEM", e.idCarcacaPesagem, ftFloat);
    if (usa("CRACHA"))
        add("CRACHA", e.cracha, ftString);
    if (usa("DATA_ABATE"))
        add("DATA_ABATE", e.dataAbate, ftDateTime);
    if (usa("EMPRESA_CONECTADA"))
        add("EMPRESA_CONECTADA", EmpresaConectada(), ftFloat);
    if (usa("ID_PALLET"))
        add("ID_PALLET", e.idPallet, ftFloat);
    if (usa("ID_GANCHEIRA"))
        add("ID_GANCHEIRA", e.idGancheira, ftFloat);
    if (usa("BANDA"))
        add("BANDA", e.banda, ftInteger);
    if (usa("RASTREABILIDADE"))
        add("RASTREABILIDADE", e.rastreabilidade, ftString);
    if (usa("ID_TABELA_PCP"))
        add("ID_TABELA_PCP", e.idTabelaPcp, ftFloat);
    if (usa("ID_ITEM_TABELA_PCP"))
        add("ID_ITEM_TABELA_PCP", e.idItemTabelaPcp, ftFloat);
    if (interna) {
        // REPRESENTANTE and QUANTIDADE_ETIQUETAS both carry the count of internal labels.
        if (usa("REPRESENTANTE"))
            add("REPRESENTANTE", quantidadeEtiquetasInternas, ftInteger);
        if (usa("QUANTIDADE_ETIQUETAS"))
            add("QUANTIDADE_ETIQUETAS", quantidadeEtiquetasInternas, ftInteger);
        if (usa("EMPRESA"))
            add("EMPRESA", e.codigoProduto, ftString);
        if (usa("CODIGO_BARRA"))
            add("CODIGO_BARRA", e.codigoBarrasEtiquetaInterna, ftString);
    }
    // The extra pairs are appended after the fixed ones, each as a string; a null or inactive
    // query adds nothing.
    if (pa::Query *adicionais = e.Q_ParametrosAdicionais; adicionais && adicionais->active()) {
        // An empty result makes first() false, so the loop never runs; otherwise it stops at eof.
        for (bool ha = adicionais->first(); ha && !adicionais->eof(); adicionais->next())
            lista.Add(adicionais->field(QStringLiteral("parametro")).asString(),
                      adicionais->field(QStringLiteral("valor")).asString(), ftString);
    }
}

// Routes the shared sender's messages to this station's mostra and lets it set disparaSomErro; 0
// on success, 1 on failure.
int TGeraEtiquetaTesteira::EnviaArquivoImpressora(const QString &arquivo, const QString &destino)
{
    return ::EnviaArquivoImpressora(
        arquivo, destino, [this](const QString &t, int f, bool s) { mostra(t, f, s); }, &disparaSomErro);
}

// The print-queue counterpart: 0 when the job was scheduled, else the print system's error code,
// with no sound flag to set.
int TGeraEtiquetaTesteira::EnviaArquivoSpool(const QString &arquivo, const QString &impressora)
{
    return ::EnviaArquivoSpool(arquivo, impressora, [this](const QString &t, int f, bool s) { mostra(t, f, s); });
}
