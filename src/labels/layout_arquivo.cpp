// File label layouts: the composed query, the label file and its way to the printer.

#include "labels/layout_arquivo.h"

#include "data/korva.h"
#include "labels/etiqueta_zpl.h"
#include "labels/etiquetas_impressas.h"
#include "labels/gera_etiqueta.h"
#include "labels/impressora.h"
#include "labels/renderiza_zpl.h"
#include "peripherals/rotinas.h"
#include "platform/cp1252.h"
#include "platform/datetime.h"
#include "platform/format.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <memory>

namespace {

const QString kSqlCamposLayout = QStringLiteral(
    "SELECT /*PRG #8214*/ r.ordem ordem_registro, r.FIXO, l.ID_LAYOUT_EXP_CAMPO, l.ID_LAYOUT_EXP_REGISTRO, "
    "       l.ORDEM, l.TIPO, l.FORMATO, l.TAMANHO, l.CONTEUDO, l.NOME, l.ELIMINA_ESPACO_VAZIO "
    "  FROM KORVA_VEN.LAYOUT_EXP_CAMPO l, korva_ven.layout_exp_registro r "
    " WHERE l.id_layout_exp_registro = r.id_layout_exp_registro "
    "   AND r.id_layout_exp = :id_layout_exp "
    " ORDER BY r.ordem, l.ordem");

// Oracle's abort carried this text; the layout message shows it after the layout's name.
const QString kOperacaoAbortada = QStringLiteral("Operation aborted");

// The PostgreSQL types read as text columns; anything else that is not a number or a date-time
// (booleans, binary, arrays, json...) gives no expression.
bool tipoTexto(unsigned oid)
{
    switch (oid) {
    case 18:   // char
    case 19:   // name
    case 25:   // text
    case 705:  // unknown (an untyped literal)
    case 1042: // bpchar
    case 1043: // varchar
        return true;
    default:
        return false;
    }
}

bool ehUm(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return false;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && d == 1;
}

// A number mask for PostgreSQL's TO_CHAR. The plant's masks print D and G as its decimal and group
// separators (',' and '.'), while a '.' or ',' written in the mask prints itself. PostgreSQL's D and G
// follow the server's lc_numeric, so they are written as the fixed '.' and ',' elements and only those
// characters change afterwards (TRANSLATE). SG (plus or minus sign) and text in double quotes are kept.
struct MascaraNumero {
    QString mascara;
    QString de, para; // TRANSLATE's characters; empty when the mask has neither D nor G
};

MascaraNumero mascaraNumero(const QString &formato)
{
    MascaraNumero m;
    bool decimal = false, grupo = false, aspas = false;
    for (qsizetype i = 0; i < formato.size(); ++i) {
        const QChar ch = formato[i];
        if (aspas) {
            m.mascara += ch;
            if (ch == u'\\' && i + 1 < formato.size())
                m.mascara += formato[++i];
            else if (ch == u'"')
                aspas = false;
            continue;
        }
        const QChar maiuscula = ch.toUpper();
        if (ch == u'"') {
            aspas = true;
            m.mascara += ch;
        } else if (maiuscula == u'S' && i + 1 < formato.size() && formato[i + 1].toUpper() == u'G') {
            m.mascara += ch;
            m.mascara += formato[++i];
        } else if (maiuscula == u'D') {
            m.mascara += u'.';
            decimal = true;
        } else if (maiuscula == u'G') {
            m.mascara += u',';
            grupo = true;
        } else {
            m.mascara += ch;
        }
    }
    if (decimal) {
        m.de += u'.';
        m.para += u',';
    }
    if (grupo) {
        m.de += u',';
        m.para += u'.';
    }
    return m;
}

QString numeroComMascara(const QString &coluna, const QString &formato)
{
    const MascaraNumero m = mascaraNumero(formato);
    const QString texto = QStringLiteral("TO_CHAR(") + coluna + QStringLiteral(", ") + LiteralSql(m.mascara) + u')';
    if (m.de.isEmpty())
        return texto;
    return QStringLiteral("TRANSLATE(") + texto + QStringLiteral(", ") + LiteralSql(m.de) + QStringLiteral(", ") +
           LiteralSql(m.para) + u')';
}

QString larguraSql(const CampoLayout &c)
{
    static const QRegularExpression inteiro(QStringLiteral("^[0-9]{1,9}$"));
    const QString t = c.tamanho.isNull() ? QString() : c.tamanho.toString().trimmed();
    if (!inteiro.match(t).hasMatch())
        throw ErroEtiqueta(QStringLiteral("Tamanho (") + t + QStringLiteral(") do campo ") + c.conteudo +
                           QStringLiteral(" do registro ") + QString::number(c.ordemRegistro) +
                           QStringLiteral(" inválido: informe um número inteiro."));
    return QString::number(t.toLongLong());
}

QString registroDaColuna(const QString &nome)
{
    const int p = int(nome.indexOf(u'_'));
    return p < 0 ? nome : nome.left(p);
}

QString textoParametro(const pa::Param &p)
{
    if (p.isNull())
        return QString();
    switch (p.type) {
    case pa::ParamType::Number: return pa::formatNumberPlain(p.value.toDouble());
    case pa::ParamType::DateTime: return pa::formatDateTimeShort(p.value.toDateTime());
    default: return p.value.toString();
    }
}

QString mensagemDe(const std::exception &e)
{
    if (const auto *l = dynamic_cast<const ErroEtiqueta *>(&e))
        return l->mensagem();
    if (const auto *db = dynamic_cast<const pa::DbError *>(&e))
        return db->message();
    return QString::fromUtf8(e.what());
}

} // namespace

TipoColunaLayout TipoColuna(const pa::Column &c)
{
    switch (c.kind) {
    case pa::FieldKind::Integer:
    case pa::FieldKind::Number: return TipoColunaLayout::Numero;
    case pa::FieldKind::DateTime: return TipoColunaLayout::DataHora;
    case pa::FieldKind::Text: return tipoTexto(c.oid) ? TipoColunaLayout::Texto : TipoColunaLayout::Nenhum;
    default: return TipoColunaLayout::Nenhum;
    }
}

QString IdentificadorSql(const QString &nome)
{
    QString n = nome;
    n.replace(u'"', QStringLiteral("\"\""));
    return u'"' + n + u'"';
}

QString LiteralSql(const QString &texto)
{
    QString t = texto;
    t.replace(u'\'', QStringLiteral("''"));
    return u'\'' + t + u'\'';
}

QString MontaColunaLayout(const CampoLayout &campo, const pa::Query &dados)
{
    const bool fixo = ehUm(campo.fixo);
    const bool apara = ehUm(campo.eliminaEspacoVazio);
    const QString tipo = campo.tipo.trimmed().toUpper();
    const QString alias = QStringLiteral(" AS X") + QString::number(campo.ordemRegistro);

    if (tipo != QLatin1String("V") && tipo != QLatin1String("U")) {
        const QString k = LiteralSql(campo.conteudo);
        if (apara)
            return QStringLiteral(" TRIM(") + k + u')' + alias;
        if (fixo)
            return QStringLiteral(" RPAD(") + k + QStringLiteral(", ") + larguraSql(campo) + u')' + alias;
        return k + alias;
    }

    // The field names a column of the data query in any letter case (an unquoted name comes back in
    // lower case); the statement quotes the name the server gave it. A name written exactly wins.
    int indice = -1;
    for (int i = 0; i < dados.fieldCount() && indice < 0; ++i)
        if (dados.column(i).serverName == campo.conteudo)
            indice = i;
    for (int i = 0; i < dados.fieldCount() && indice < 0; ++i)
        if (dados.column(i).serverName.compare(campo.conteudo, Qt::CaseInsensitive) == 0)
            indice = i;
    if (indice < 0)
        throw ErroEtiqueta(QStringLiteral("Campo '") + campo.conteudo + QStringLiteral("' não encontrado"));

    const QString c = IdentificadorSql(dados.column(indice).serverName);
    const QString f = LiteralSql(campo.formato);
    const QString s = tipo == QLatin1String("U") ? QStringLiteral("UNICODE") : QString();
    const QString fim = alias + s;
    switch (TipoColuna(dados.column(indice))) {
    case TipoColunaLayout::Numero: {
        const QString numero = numeroComMascara(c, campo.formato);
        if (apara)
            return (fixo ? QStringLiteral(" TRIM(") : QStringLiteral(" TRIM( ")) + numero + u')' + fim;
        if (fixo)
            return QStringLiteral(" RPAD(TRIM(") + numero + QStringLiteral("), ") + larguraSql(campo) + u')' + fim;
        return u' ' + numero + fim;
    }
    case TipoColunaLayout::DataHora: {
        const QString data = QStringLiteral("TO_CHAR(") + c + QStringLiteral(" , ") + f + u')';
        if (apara)
            return (fixo ? QStringLiteral(" TRIM(") : QStringLiteral(" TRIM( ")) + data + u')' + fim;
        if (fixo)
            return QStringLiteral(" RPAD(") + data + QStringLiteral(", ") + larguraSql(campo) + u')' + fim;
        return u' ' + data + fim;
    }
    case TipoColunaLayout::Texto:
        if (apara)
            return QStringLiteral(" TRIM(") + c + u')' + fim;
        if (fixo)
            return QStringLiteral(" RPAD(") + c + QStringLiteral(", ") + larguraSql(campo) + u')' + fim;
        return u' ' + c + fim;
    case TipoColunaLayout::Nenhum: break;
    }
    return QString();
}

QString ComposicaoLayout(const QStringList &expressoes, const QString &sqlDados)
{
    // The line break keeps a closing comment of the data query from swallowing the parenthesis.
    const QString de = QStringLiteral("(") + sqlDados + QStringLiteral("\n) DADOS_LAYOUT");
    if (expressoes.isEmpty())
        return QStringLiteral("SELECT NULL LINHA FROM ") + de;
    QString lista = QStringLiteral("SELECT ") + expressoes.first();
    for (int i = 1; i < expressoes.size(); ++i)
        lista += QStringLiteral(", ") + u'\r' + expressoes[i];
    return lista + QStringLiteral("   FROM ") + de;
}

QStringList LinhasLayoutTexto(pa::Query &composta)
{
    QStringList linhas;
    const int n = composta.fieldCount();
    for (bool ha = composta.first(); ha && !composta.eof() && n > 0; composta.next()) {
        QString buffer;
        QString atual = registroDaColuna(composta.column(0).name);
        for (int c = 0; c < n; ++c) {
            const QString registro = registroDaColuna(composta.column(c).name);
            const QString valor = composta.field(c).asString();
            if (registro == atual) {
                buffer += valor;
            } else {
                linhas << buffer.trimmed();
                buffer = valor;
                atual = registro;
            }
        }
        linhas << buffer.trimmed();
    }
    return linhas;
}

QString TextoLayoutUnicode(pa::Query &composta)
{
    QString texto;
    for (bool ha = composta.first(); ha && !composta.eof(); composta.next())
        for (int c = 0; c < composta.fieldCount(); ++c) {
            const QString valor = composta.field(c).asString();
            texto += composta.column(c).name.contains(QLatin1String("UNICODE")) ? HexParaUnicode(valor) : valor;
        }
    return texto;
}

QString PastaEtiquetas()
{
    const QString pasta = DiretorioTemporario() + QStringLiteral("KORVA/");
    if (!QDir().mkpath(pasta))
        throw ErroEtiqueta(QStringLiteral("Não foi possível criar a pasta ") + pasta);
    return pasta;
}

QString NomeArquivoEtiqueta(const QString &numeroCaixa)
{
    QString nome = QStringLiteral("etiqueta_") + numeroCaixa;
    for (QChar &ch : nome)
        if (ch == u'/' || ch == u'\\' || ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            ch = u'_';
    return nome;
}

std::unique_ptr<pa::Query> AbreComposicaoLayout(const QString &banco, double idLayoutExp, const QString &sqlDados,
                                                const TParametrosEtiquetaList &lista, bool *unicode)
{
    pa::Query dados(banco);
    dados.setSql(sqlDados);
    for (const QString &nome : dados.paramNames()) {
        const PParametrosEtiqueta r = lista.GetParam(nome);
        if (r && !VinculaParametroEtiqueta(dados.param(nome), *r))
            throw ErroEtiqueta(QStringLiteral("Atenção Problemas no parâmetro ") + nome + QStringLiteral(" com valor ") +
                               r->valor.toString() + QStringLiteral(" e tipo de dados ") +
                               QString::number(int(r->tipoDados)));
    }
    dados.open();

    QStringList expressoes;
    {
        pa::Query campos(banco);
        campos.setSql(kSqlCamposLayout);
        campos.param(QStringLiteral("id_layout_exp")).setDouble(idLayoutExp);
        campos.open();
        for (bool ha = campos.first(); ha && !campos.eof(); campos.next()) {
            CampoLayout c;
            c.ordemRegistro = int(campos.field(QStringLiteral("ORDEM_REGISTRO")).asInteger());
            c.fixo = campos.value(QStringLiteral("FIXO"));
            c.tipo = campos.field(QStringLiteral("TIPO")).asString();
            c.formato = campos.field(QStringLiteral("FORMATO")).asString();
            c.tamanho = campos.value(QStringLiteral("TAMANHO"));
            c.conteudo = campos.field(QStringLiteral("CONTEUDO")).asString();
            c.eliminaEspacoVazio = campos.value(QStringLiteral("ELIMINA_ESPACO_VAZIO"));
            if (unicode && c.tipo.trimmed().toUpper() == QLatin1String("U"))
                *unicode = true;
            const QString expressao = MontaColunaLayout(c, dados);
            if (!expressao.trimmed().isEmpty())
                expressoes << expressao;
        }
    }

    auto composta = std::make_unique<pa::Query>(banco);
    composta->setSql(ComposicaoLayout(expressoes, sqlDados));
    for (const QString &nome : composta->paramNames())
        if (const pa::Param *p = dados.params().find(nome))
            composta->param(nome) = *p;
    composta->open();
    return composta;
}

// ---------------------------------------------------------------- the label thread's side

void TGeraEtiquetaTesteira::MontaParametrosArquivo(const QString &sql, TParametrosEtiquetaList &lista)
{
    const QStringList nomes = pa::parameterNames(sql);
    auto usa = [&nomes](const char *nome) { return nomes.contains(QLatin1String(nome), Qt::CaseInsensitive); };
    const TEtiqueta &e = etiqueta;
    auto add = [&](const char *nome, const QVariant &valor, TFieldType tipo) {
        lista.Add(QLatin1String(nome), valor, tipo);
    };
    auto empresaDaLinha = [&e]() -> QVariant {
        if (e.idLinhaProducao == 0)
            return e.codigoEmpresa;
        QVariant v;
        BuscaValor(QStringLiteral("KORVA_PCP.LINHA_PRODUCAO"), QStringLiteral("CODIGO_EMPRESA"),
                   QStringLiteral("ID_LINHA_PRODUCAO"), v, double(e.idLinhaProducao));
        return (v.isNull() || v.toString().trimmed().isEmpty()) ? e.codigoEmpresa : v;
    };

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
        add("MAQUINA", maquina.isNull() ? QVariant() : QVariant(maquina.toString()), ftString);
    }
    if (usa("DATA_IMPRESSA"))
        add("DATA_IMPRESSA", e.dataImpressa, ftDateTime);
    if (usa("DATA_PRODUCAO"))
        add("DATA_PRODUCAO", e.dataProducao, ftDateTime);
    if (usa("PESO"))
        add("PESO", double(e.pesoLiquido), ftFloat);
    if (usa("NUMERO_LOTE"))
        add("NUMERO_LOTE", e.numeroLote, ftFloat);
    if (usa("DATA_VALIDADE"))
        add("DATA_VALIDADE", QDateTime(pa::fromDayNumber(e.dataValidade).date(), QTime(0, 0)), ftDateTime);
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
    if (usa("EMPRESA"))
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
}

bool TGeraEtiquetaTesteira::imprimeLayoutArquivo(double chave, const QString &descricao, const QString &sqlLayout,
                                                 bool ativo, double idLayoutExp)
{
    bool resultado = false;
    QString arquivo;
    bool criado = false;   // this attempt made the file: only then is it ours to send and delete
    bool completo = false; // every line was written and the file closed
    // The file never outlives the call, whichever way the call ends.
    struct Remove {
        const QString &arquivo;
        const bool &criado;
        ~Remove()
        {
            if (criado)
                QFile::remove(arquivo);
        }
    } remove{arquivo, criado};

    QString enviado; // what reached the printer, for the printed-label observers
    {
        std::unique_ptr<pa::Query> composta;
        try {
            const QString pasta = PastaEtiquetas();
            arquivo = pasta + NomeArquivoEtiqueta(etiqueta.numeroCaixa);
            for (int tentativas = 0; QFileInfo::exists(arquivo) || QFileInfo(arquivo).isSymLink();) {
                if (++tentativas >= 11)
                    throw ErroEtiqueta(kOperacaoAbortada);
                arquivo = pasta + NomeArquivoEtiqueta(etiqueta.numeroCaixa +
                                                      QDateTime::currentDateTime().toString(
                                                          QStringLiteral("ddMMyy_HH_mm_ss")));
            }

            if (!ativo) {
                mostra(QStringLiteral("O Layout Informado(") + pa::formatNumberPlain(chave) +
                           QStringLiteral(") encontra-se inativo! Por favor, verifique!"),
                       20, true);
                throw ErroEtiqueta(kOperacaoAbortada);
            }

            const QString fixa = etiqueta.sqlFixaImpressao.trimmed();
            const QString sqlDados = fixa.isEmpty() ? sqlLayout : fixa;
            {
                TParametrosEtiquetaList lista;
                MontaParametrosArquivo(sqlDados, lista);
                composta = AbreComposicaoLayout(dataBaseNameThread, idLayoutExp, sqlDados, lista, &Impressaodll);
            }

            if (composta->isEmpty()) {
                QString msg = QStringLiteral("Etiqueta não impressa, faça a pesagem novamente.Layout (") +
                              pa::formatNumberPlain(chave) + QStringLiteral(") ! Parametros: ");
                const QStringList nomes = composta->paramNames();
                for (const QString &nome : nomes) {
                    const pa::Param *p = composta->params().find(nome);
                    msg += nome + QStringLiteral(" = ") + (p ? textoParametro(*p) : QString()) + u'\r';
                }
                msg += QStringLiteral("Total parametros: ") + QString::number(nomes.size());
                CancelaEtiqueta(QStringLiteral("02-") + msg);
                mostra(msg, 20, true);
                resultado = false;
            } else if (Impressaodll) {
                const QString texto = TextoLayoutUnicode(*composta);
                resultado = true;
                EnviaImpressora(texto, etiqueta.portaImpressora, true);
                enviado = texto;
            } else {
                const QStringList linhas = LinhasLayoutTexto(*composta);
                QFile f(arquivo);
                // NewOnly: a name taken since the check above is never written through.
                if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                    throw ErroEtiqueta(QStringLiteral("Não foi possível criar o arquivo ") + arquivo +
                                       QStringLiteral(": ") + f.errorString());
                criado = true;
                for (const QString &l : linhas)
                    f.write(pa::toCp1252(l) + "\r\n");
                f.close();
                if (f.error() != QFileDevice::NoError)
                    throw ErroEtiqueta(QStringLiteral("Não foi possível gravar o arquivo ") + arquivo +
                                       QStringLiteral(": ") + f.errorString());
                resultado = true;
                completo = true;
                enviado = linhas.join(u'\n');
            }
        } catch (const std::exception &e) {
            resultado = false;
            completo = false;
            const QString msg = QStringLiteral("Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !\r") +
                                descricao + QStringLiteral("!") + QStringLiteral("\r") + QStringLiteral("\r") +
                                mensagemDe(e);
            mostra(msg, 9, true);
            CancelaEtiqueta(QStringLiteral("03-") + msg);
        }
    }

    if (chave != 0)
        MarcaUsoLayout(dataBaseNameThread, chave);
    if (etiqueta.setaImpressaoClassificacaoFinalRastreabilidade && !etiqueta.cracha.trimmed().isEmpty())
        AtualizaRegistroAbate(etiqueta);
    // Only a file this attempt wrote whole goes to the printer: after an empty query or a fault the copy
    // is already cancelled, and a file left by another attempt is not this box's label.
    if (!Impressaodll && completo) {
        const int envio = etiqueta.usaSpoolImpressora ? EnviaArquivoSpool(arquivo, QString())
                                                      : EnviaArquivoImpressora(arquivo, etiqueta.portaImpressora);
        if (envio != 0) {
            resultado = false;
            enviado.clear();
            CancelaEtiqueta(QStringLiteral("04-Falha na impressão"));
        }
    }
    if (!enviado.trimmed().isEmpty() && HaObservadoresEtiquetas()) {
        // File layouts do not read the printer's resolution; the picture asks for it, and a fault
        // there must not undo a label already printed.
        QString resolucao;
        try {
            resolucao = ResolucaoEstacao();
        } catch (const std::exception &) {
        }
        NotificaEtiquetaImpressa({enviado, etiqueta.numeroCaixa, QDateTime::currentDateTime(),
                                  PontosPorMmResolucao(resolucao), chave});
    }
    if (criado)
        QFile::remove(arquivo);
    Impressaodll = false;
    return resultado;
}
