// The label run's printing of one copy (TGeraEtiquetaTesteira, gera_etiqueta.h): the layout is read;
// a ZPL layout is filled and sent row by row, a file layout is composed (layout_arquivo.h) into a label
// file that goes to the printer. Both take their query's values from one table (parametros_etiqueta.h).

#include "data/korva.h"
#include "labels/etiqueta_zpl.h"
#include "labels/etiquetas_impressas.h"
#include "labels/gera_etiqueta.h"
#include "labels/impressora.h"
#include "labels/layout_arquivo.h"
#include "labels/parametros_etiqueta.h"
#include "labels/renderiza_zpl.h"
#include "platform/cp1252.h"
#include "platform/database.h"
#include "platform/format.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <memory>

namespace {

const QString kSqlLayout = QStringLiteral(
    "SELECT /*PRG #8214*/ L.ID_LAYOUT_EXP, L.DESCRICAO, L.PREFIXO, L.EXTENSAO, L.TIPO, L.ID_IDIOMA, L.SQL, "
    "       L.ATIVO, COALESCE(L.NOVO_LAYOUT, 0) NOVO_LAYOUT, L.LAYOUT_ETIQUETA, L.LAYOUT_ETIQUETA_300dpi, "
    "       L.LAYOUT_ETIQUETA_600dpi "
    "  FROM KORVA_VEN.LAYOUT_EXP L "
    " WHERE L.ID_LAYOUT_EXP = :ID_LAYOUT ");

// Oracle's abort carried this text; the layout message shows it after the layout's name.
const QString kOperacaoAbortada = QStringLiteral("Operation aborted");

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
        zpl = l.field(QStringLiteral("NOVO_LAYOUT")).asInteger() == 1;
        sqlLayout = l.field(QStringLiteral("SQL")).asString();
        descricao = l.field(QStringLiteral("ID_LAYOUT_EXP")).asString() + QStringLiteral(" - ") +
                    l.field(QStringLiteral("DESCRICAO")).asString();
        ativo = l.field(QStringLiteral("ATIVO")).asInteger() != 0;
        idLayoutExp = l.field(QStringLiteral("ID_LAYOUT_EXP")).asFloat();
    }
    const bool resultado = zpl ? imprimeLayoutZPL(chave, sqlLayout)
                               : imprimeLayoutArquivo(chave, descricao, sqlLayout, ativo, idLayoutExp);
    etiquetaImpressa = resultado;
    return resultado;
}

bool TGeraEtiquetaTesteira::imprimeLayoutZPL(double chave, const QString &sqlLayout)
{
    // A fault while gathering the values ends the run; a fault while printing only fails this label.
    TParametrosEtiquetaList lista;
    MontaParametrosEtiqueta(etiqueta, quantidadeEtiquetasInternas, TipoLayout::ZPL, sqlLayout, lista);
    try {
        int enviadas = 0;
        GeraEtiquetaZPL(lista, etiqueta.portaImpressora, etiqueta.sqlFixaImpressao, QString(), chave,
                        etiqueta.numeroCaixa, &enviadas);
        if (enviadas > 0)
            return true;
        // A layout whose query gives nothing for the box prints nothing: the label was not produced.
        mostra(QStringLiteral("Etiqueta não impressa: o comando SQL do Layout Etiqueta (") + pa::formatNumberPlain(chave) +
                   QStringLiteral(") não retornou dados. Por favor verifique."),
               20, true);
    } catch (const std::exception &e) {
        mostra(mensagemDe(e), 20, true);
    } catch (...) {
        mostra(QStringLiteral("Erro ao Imprimir Etiqueta."), 20, true);
    }
    return false;
}

int TGeraEtiquetaTesteira::EnviaArquivoImpressora(const QString &arquivo, const QString &destino)
{
    return ::EnviaArquivoImpressora(
        arquivo, destino, [this](const QString &t, int f, bool s) { mostra(t, f, s); }, &disparaSomErro);
}

int TGeraEtiquetaTesteira::EnviaArquivoSpool(const QString &arquivo, const QString &impressora)
{
    return ::EnviaArquivoSpool(arquivo, impressora, [this](const QString &t, int f, bool s) { mostra(t, f, s); });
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
                MontaParametrosEtiqueta(etiqueta, quantidadeEtiquetasInternas, TipoLayout::Arquivo, sqlDados, lista);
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
    Impressaodll = false;
    return resultado;
}
