// prodauto-label: shows what a label layout prints, without a printer. A layout of the database is
// filled as the station fills it for a box already recorded (or with sample values); any ZPL file
// renders as it is.

#include "data/korva.h"
#include "labels/etiqueta_zpl.h"
#include "labels/gera_etiqueta.h"
#include "labels/impressora.h"
#include "labels/layout_arquivo.h"
#include "labels/parametros_etiqueta.h"
#include "labels/renderiza_zpl.h"
#include "platform/database.h"
#include "platform/datetime.h"

#include "linha_comando.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextStream>

#include <libpq-fe.h>

#include <exception>
#include <optional>

namespace {

// One stream on standard error, built on first use and shared by every message of the tool, each
// prefixed "prodauto-label: ".
QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// The output files; either may be empty, but main refuses to run unless at least one is given.
struct Saida {
    QString png, pdf;
};

// Where the tool is told to work: the database and the resolution it renders at.
struct Contexto {
    // main accepts only empty, "1", "2" or "3" here, and answers anything else with a usage error.
    QString resolucao; // "1", "2", "3"; empty: the workstation's
    // For a layout, main requires exactly one of amostra and numeroCaixa.
    bool amostra = false;
    QString numeroCaixa;
    // Zero or less means not given: the request then uses company 1 and pkg_korva.set_empresa is
    // not called.
    int empresa = 0;
};

// Thrown by textosLayout when a layout is missing or its query leaves nothing to render. main
// catches it as a std::exception and exits 1, not with the usage status 2.
class ErroUso : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The PNG gets only the first page; the PDF gets one page per image, each sized in millimetres
// from its pixels. Returns false on an empty list or on any write failure, in which case main
// exits 1.
bool grava(const QList<QImage> &paginas, int dpmm, const Saida &saida)
{
    if (paginas.isEmpty()) {
        err() << "prodauto-label: the layout printed no label" << Qt::endl;
        return false;
    }
    if (!saida.png.isEmpty()) {
        if (!paginas.first().save(saida.png, "PNG")) {
            err() << "prodauto-label: cannot write " << saida.png << Qt::endl;
            return false;
        }
        if (paginas.size() > 1)
            err() << "prodauto-label: " << paginas.size() << " labels; the PNG holds the first (a PDF holds all)"
                  << Qt::endl;
    }
    if (!saida.pdf.isEmpty()) {
        QPdfWriter pdf(saida.pdf);
        pdf.setCreator(QStringLiteral("prodauto-label"));
        // Dots per millimetre to dots per inch: 8 × 25.4 = 203.2, rounded to 203, the figure the
        // --resolution help gives for resolution 1.
        pdf.setResolution(qRound(dpmm * 25.4));
        QPainter p;
        for (int i = 0; i < paginas.size(); ++i) {
            const QImage &img = paginas[i];
            // An 800 × 1200 image at 8 dots/mm gives a 100 × 150 mm page; ExactMatch keeps Qt from
            // snapping it to a nearby standard size.
            pdf.setPageSize(QPageSize(QSizeF(img.width() / double(dpmm), img.height() / double(dpmm)),
                                      QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
            pdf.setPageMargins(QMarginsF());
            // The first page opens the painter on the writer; each later page calls newPage, which
            // takes the size set just above. Pages may therefore differ in size.
            if (i == 0 ? !p.begin(&pdf) : !pdf.newPage()) {
                err() << "prodauto-label: cannot write " << saida.pdf << Qt::endl;
                return false;
            }
            // Drawn across the whole page in device units, with the margins set to zero.
            p.drawImage(QRect(0, 0, pdf.width(), pdf.height()), img);
        }
        p.end();
    }
    return true;
}

// Commands the renderer skipped and its warnings go to standard error. They do not change the exit
// status.
void relata(const EtiquetaRenderizada &r)
{
    if (!r.ignorados.isEmpty())
        err() << "prodauto-label: commands skipped: " << r.ignorados.join(QLatin1String(" ")) << Qt::endl;
    for (const QString &a : r.avisos)
        err() << "prodauto-label: " << a << Qt::endl;
}

// The request of a reprint: the recorded box's values as the station filled them; only the box number
// when no box entry has it (an error label's number is its station record).
TEtiqueta requisicaoCaixa(const Contexto &c, const QVariant &idiomaLayout)
{
    TEtiqueta e;
    e.numeroCaixa = c.numeroCaixa;
    e.codigoEmpresa = c.empresa > 0 ? c.empresa : 1;
    e.idIdioma = idiomaLayout;
    pa::Query q;
    // The newest entry wins (order by id desc limit 1) when a box number was recorded more than
    // once. The entry's own language is used, else the layout's.
    q.setSql(QStringLiteral(
        "select le.id_lote_entrada, le.data_producao, le.data_impressa, le.data_validade, le.data_abate, le.peso, "
        "       le.tara_total, le.tara_embalagem, le.tara_caixa, le.quantidade, le.sequencial_produto, "
        "       p.codigo_produto, le.id_linha_producao, le.id_tabela_pcp, le.id_item_tabela_pcp, le.id_pallet, "
        "       coalesce(le.id_idioma, cast(:idioma as integer)) id_idioma "
        "  from korva_pcp.lote_entrada le "
        "  left join korva_ven.produto p on p.sequencial_produto = le.sequencial_produto "
        " where le.numero_caixa = :numero_caixa "
        " order by le.id_lote_entrada desc limit 1"));
    q.param(QStringLiteral("numero_caixa")).setText(c.numeroCaixa);
    // A layout without a language clears the parameter, so the coalesce yields null.
    if (idiomaLayout.isNull())
        q.param(QStringLiteral("idioma")).clear();
    else
        q.param(QStringLiteral("idioma")).setDouble(idiomaLayout.toDouble());
    q.open();
    // No entry: the request keeps only the number, company and language set above.
    if (q.isEmpty())
        return e;
    // A null date becomes day number 0.0; any other goes through pa::toDayNumber.
    auto dia = [&q](const char *campo) {
        const QVariant v = q.value(QLatin1String(campo));
        return v.isNull() ? 0.0 : pa::toDayNumber(v.toDateTime());
    };
    e.idLoteEntrada = q.value(QStringLiteral("ID_LOTE_ENTRADA"));
    e.dataProducao = dia("DATA_PRODUCAO");
    e.dataImpressa = dia("DATA_IMPRESSA");
    e.dataValidade = dia("DATA_VALIDADE");
    e.dataAbate = q.value(QStringLiteral("DATA_ABATE"));
    e.pesoLiquido = q.field(QStringLiteral("PESO")).asFloat();
    e.tara = q.field(QStringLiteral("TARA_TOTAL")).asFloat();
    e.taraEmbalagem = q.field(QStringLiteral("TARA_EMBALAGEM")).asFloat();
    e.taraCaixa = q.field(QStringLiteral("TARA_CAIXA")).asFloat();
    // Gross weight is derived rather than read, e.g. 12.345 net + 0.8 tare = 13.145.
    e.pesoBruto = e.pesoLiquido + e.tara;
    e.qtdPC = qint32(q.field(QStringLiteral("QUANTIDADE")).asInteger());
    e.sequencialProduto = q.field(QStringLiteral("SEQUENCIAL_PRODUTO")).asFloat();
    e.codigoProduto = q.field(QStringLiteral("CODIGO_PRODUTO")).asString();
    e.idLinhaProducao = q.field(QStringLiteral("ID_LINHA_PRODUCAO")).asFloat();
    e.idTabelaPcp = q.value(QStringLiteral("ID_TABELA_PCP"));
    e.idItemTabelaPcp = q.value(QStringLiteral("ID_ITEM_TABELA_PCP"));
    e.idPallet = q.value(QStringLiteral("ID_PALLET"));
    // This replaces the layout's language set above with the row's coalesced value.
    e.idIdioma = q.value(QStringLiteral("ID_IDIOMA"));
    return e;
}

// Values for a layout tried out before any box exists.
TEtiqueta requisicaoAmostra(const Contexto &c, const QVariant &idiomaLayout)
{
    TEtiqueta e;
    const QDateTime agora = QDateTime::currentDateTime();
    e.numeroCaixa = QStringLiteral("00000123007");
    e.codigoEmpresa = c.empresa > 0 ? c.empresa : 1;
    e.idIdioma = idiomaLayout;
    e.dataProducao = e.dataImpressa = pa::toDayNumber(agora);
    e.dataValidade = pa::toDayNumber(agora.addDays(60));
    e.pesoLiquido = 12.345;
    e.tara = 0.8;
    // Kept equal to net plus tare, 12.345 + 0.8, as requisicaoCaixa derives it.
    e.pesoBruto = 13.145;
    e.qtdPC = 12;
    return e;
}

// A row of sample values when the layout's query finds nothing for them: numbers 1, dates today, texts
// their column's name, so that the layout's design shows.
QStringList linhaAmostra(const pa::Query &dados)
{
    // One value per column, in column order, so index i lines up with column i. dados must already
    // be open for fieldCount and the column kinds.
    QStringList valores;
    for (int c = 0; c < dados.fieldCount(); ++c) {
        switch (dados.column(c).kind) {
        case pa::FieldKind::Integer:
        case pa::FieldKind::Number: valores << QStringLiteral("1"); break;
        case pa::FieldKind::DateTime:
            // A date column gets today's date as dd/MM/yyyy text.
            valores << QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
            break;
        default: valores << dados.column(c).name; break;
        }
    }
    return valores;
}

// A file layout's data query replaced by one row of sample values (see linhaAmostra), typed as the
// layout's own columns so that its number and date masks apply.
QString sqlAmostra(const QString &sql, const TParametrosEtiquetaList &lista)
{
    // Runs the layout's real query, with the parameters the list knows bound, only to learn its
    // column names and kinds. The row values are not used.
    pa::Query dados;
    dados.setSql(sql);
    // Parameters the list does not name are left unbound.
    for (const QString &nome : dados.paramNames())
        if (const PParametrosEtiqueta r = lista.GetParam(nome))
            VinculaParametroEtiqueta(dados.param(nome), *r);
    dados.open();
    const QStringList valores = linhaAmostra(dados);
    QStringList colunas;
    for (int i = 0; i < dados.fieldCount(); ++i) {
        const pa::Column &col = dados.column(i);
        // Dates become localtimestamp(0) and numbers the literal 1, so the columns keep their
        // types and the masks still apply. Texts become their column's name through LiteralSql,
        // each aliased to the column through IdentificadorSql.
        const QString valor = col.kind == pa::FieldKind::DateTime ? QStringLiteral("localtimestamp(0)")
                              : col.kind == pa::FieldKind::Number || col.kind == pa::FieldKind::Integer
                                  ? QStringLiteral("1")
                                  : LiteralSql(valores[i]);
        colunas << valor + QStringLiteral(" as ") + IdentificadorSql(col.name);
    }
    return QStringLiteral("select ") + colunas.join(QStringLiteral(", "));
}

// The label texts of layout `id` for the context, as they would be sent to the printer.
QStringList textosLayout(double id, const Contexto &c, int *dpmm)
{
    pa::Query l;
    l.setSql(QStringLiteral("select coalesce(novo_layout, 0) novo_layout, sql, id_idioma "
                            "  from korva_ven.layout_exp where id_layout_exp = :id"));
    l.param(QStringLiteral("id")).setDouble(id);
    l.open();
    // An unknown layout id is an ErroUso, so main exits 1.
    if (l.isEmpty())
        throw ErroUso("layout " + QByteArray::number(id).toStdString() + " not found");
    const QVariant idioma = l.value(QStringLiteral("ID_IDIOMA"));
    const TEtiqueta etq = c.amostra ? requisicaoAmostra(c, idioma) : requisicaoCaixa(c, idioma);
    // The request as a label run holds it, for its query's values only: nothing runs.
    const TGeraEtiquetaTesteira execucao(etq, false);
    QStringList textos;

    // novo_layout 1 marks a ZPL template, whose dots per millimetre come from the resolution
    // LeLayoutZPL settles. Any other value marks a file layout, rendered at the requested
    // resolution or else the workstation's.
    if (l.field(QStringLiteral("NOVO_LAYOUT")).asInteger() == 1) {
        const LayoutZPL layout = LeLayoutZPL(id, c.resolucao);
        *dpmm = PontosPorMmResolucao(layout.resolucao);
        TParametrosEtiquetaList lista;
        MontaParametrosEtiqueta(execucao.etiqueta, execucao.quantidadeEtiquetasInternas, TipoLayout::ZPL, layout.sql, lista);
        pa::Query dados;
        dados.setSql(layout.sql);
        AbreDadosEtiquetaZPL(dados, lista, id);
        // One text per label the template yields from the data rows; the flag passed to the
        // callback is ignored.
        PercorreEtiquetaZPL(dados, layout.modelo, [&](const QString &t, bool) { textos << t; });
        // In sample mode with no rows, the template is filled once, matching each column name to
        // its linhaAmostra value.
        if (textos.isEmpty() && c.amostra) {
            QStringList nomes;
            for (int i = 0; i < dados.fieldCount(); ++i)
                nomes << dados.column(i).name;
            textos << PreencheTemplateZPL(layout.modelo, nomes, linhaAmostra(dados));
        }
    } else {
        *dpmm = PontosPorMmResolucao(c.resolucao.isEmpty() ? ResolucaoEstacao() : c.resolucao);
        const QString sql = l.field(QStringLiteral("SQL")).asString();
        TParametrosEtiquetaList lista;
        MontaParametrosEtiqueta(execucao.etiqueta, execucao.quantidadeEtiquetasInternas, TipoLayout::Arquivo, sql, lista);
        bool unicode = false;
        std::unique_ptr<pa::Query> composta = AbreComposicaoLayout(QStringLiteral("Data_Base"), id, sql, lista, &unicode);
        // In sample mode an empty result is retried with the sample-row query from sqlAmostra.
        if (composta->isEmpty() && c.amostra)
            composta = AbreComposicaoLayout(QStringLiteral("Data_Base"), id, sqlAmostra(sql, lista), lista, &unicode);
        if (composta->isEmpty())
            throw ErroUso("the layout's query returned no row for box " + c.numeroCaixa.toStdString());
        // AbreComposicaoLayout sets unicode, which chooses between the Unicode text and the text
        // lines joined by newlines.
        if (unicode)
            textos << TextoLayoutUnicode(*composta);
        else
            textos << LinhasLayoutTexto(*composta).join(u'\n');
    }
    // Reached by a ZPL layout whose query found no row for a real box.
    if (textos.isEmpty())
        throw ErroUso("the layout's query returned no row for box " + c.numeroCaixa.toStdString());
    return textos;
}

} // namespace

// The command line is answered first, so --help and usage errors need neither a display nor a
// database.
int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("prodauto-label"));

    QCommandLineParser cl;
    cl.setApplicationDescription(QStringLiteral(
        "Renders a label layout of the database as it would print for a recorded box (--box) or with sample "
        "values (--sample), or renders a ZPL file (--zpl), to PNG and/or PDF."));
    cl.addOption(opcaoAjuda());
    const QCommandLineOption oDb(QStringLiteral("db"), QStringLiteral("libpq connection string"), QStringLiteral("CONNINFO"));
    const QCommandLineOption oLayout(QStringLiteral("layout"), QStringLiteral("layout id (korva_ven.layout_exp)"),
                                     QStringLiteral("ID"));
    const QCommandLineOption oBox(QStringLiteral("box"), QStringLiteral("box number of a recorded box"),
                                  QStringLiteral("NUMERO"));
    const QCommandLineOption oSample(QStringLiteral("sample"), QStringLiteral("sample values instead of a box"));
    const QCommandLineOption oZpl(QStringLiteral("zpl"), QStringLiteral("a ZPL file to render"), QStringLiteral("FILE"));
    const QCommandLineOption oPng(QStringLiteral("png"), QStringLiteral("PNG output (the first label)"),
                                  QStringLiteral("FILE"));
    const QCommandLineOption oPdf(QStringLiteral("pdf"), QStringLiteral("PDF output (every label, one per page)"),
                                  QStringLiteral("FILE"));
    const QCommandLineOption oRes(QStringLiteral("resolution"),
                                  QStringLiteral("printer resolution: 1 (203 dpi, default for --zpl), 2 (300), 3 (600); "
                                                 "layouts default to the workstation's"),
                                  QStringLiteral("R"));
    const QCommandLineOption oCompany(QStringLiteral("company"), QStringLiteral("company code (default 1)"),
                                      QStringLiteral("N"));
    cl.addOptions({oDb, oLayout, oBox, oSample, oZpl, oPng, oPdf, oRes, oCompany});
    if (const std::optional<int> fim = respondeLinhaDeComando(cl, argc, argv))
        return *fim;

    // Fonts need a GUI application; no window is ever shown.
    const DesenhoSemTela semTela;
    // Constructed after semTela, so it is destroyed first, as DesenhoSemTela requires.
    QGuiApplication app(argc, argv);

    Saida saida{cl.value(oPng), cl.value(oPdf)};
    Contexto c;
    c.resolucao = cl.value(oRes);
    c.amostra = cl.isSet(oSample);
    c.numeroCaixa = cl.value(oBox);
    c.empresa = cl.value(oCompany).toInt();
    // Every usage error prints the message and usage and returns 2.
    auto uso = [&](const QString &msg) { return erroDeUso(cl, msg); };
    if (!cl.positionalArguments().isEmpty())
        return uso(QStringLiteral("unexpected argument %1").arg(cl.positionalArguments().first()));
    if (saida.png.isEmpty() && saida.pdf.isEmpty())
        return uso(QStringLiteral("say where to write: --png FILE and/or --pdf FILE"));
    if (!c.resolucao.isEmpty() && c.resolucao != QLatin1String("1") && c.resolucao != QLatin1String("2") &&
        c.resolucao != QLatin1String("3"))
        return uso(QStringLiteral("--resolution is 1, 2 or 3"));

    // A ZPL file needs no database. --layout, --box, --sample and --company are not read on this
    // path.
    if (cl.isSet(oZpl)) {
        QFile f(cl.value(oZpl));
        if (!f.open(QIODevice::ReadOnly)) {
            err() << "prodauto-label: cannot read " << f.fileName() << ": " << f.errorString() << Qt::endl;
            return 1;
        }
        // The --resolution help names 1 as the default for --zpl when the option is empty.
        const int dpmm = PontosPorMmResolucao(c.resolucao);
        // The file is read whole as UTF-8.
        const EtiquetaRenderizada r = RenderizaEtiqueta(QString::fromUtf8(f.readAll()), dpmm);
        relata(r);
        return grava(r.paginas, dpmm, saida) ? 0 : 1;
    }

    bool ok = false;
    // A missing or non-numeric --layout fails the conversion and leaves ok false.
    const double layout = cl.value(oLayout).toDouble(&ok);
    if (!ok)
        return uso(QStringLiteral("--layout ID (or --zpl FILE) is required"));
    // Giving both --box and --sample, or neither, makes the two sides equal and is refused.
    if (c.amostra == !c.numeroCaixa.isEmpty())
        return uso(QStringLiteral("give either --box NUMERO or --sample"));

    // An empty --db hands libpq an empty conninfo, so the PG* environment variables decide the
    // connection.
    PGconn *conn = PQconnectdb(cl.value(oDb).toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        err() << "prodauto-label: cannot connect: " << QString::fromUtf8(PQerrorMessage(conn)).trimmed() << Qt::endl;
        PQfinish(conn);
        return 1;
    }
    int rc = 0;
    {
        // Named "Data_Base", the same name textosLayout passes to AbreComposicaoLayout. The inner
        // block ends it before PQfinish.
        pa::Database db(QStringLiteral("Data_Base"));
        db.attach(conn);
        try {
            // Runs before the layout is read, so its queries see the session's company.
            if (c.empresa > 0) {
                pa::Query e;
                e.setSql(QStringLiteral("select pkg_korva.set_empresa(:empresa)"));
                e.param(QStringLiteral("empresa")).setInt(c.empresa);
                e.open();
            }
            // Only a starting value; textosLayout sets it on each path before any text is
            // returned.
            int dpmm = 8;
            const QStringList textos = textosLayout(layout, c, &dpmm);
            QList<QImage> paginas;
            // Each text is rendered and its pages appended, so a PDF holds every label of every
            // text.
            for (const QString &t : textos) {
                const EtiquetaRenderizada r = RenderizaEtiqueta(t, dpmm);
                relata(r);
                paginas << r.paginas;
            }
            rc = grava(paginas, dpmm, saida) ? 0 : 1;
        } catch (const ErroEtiqueta &e) {
            err() << "prodauto-label: " << e.mensagem() << Qt::endl;
            rc = 1;
        } catch (const pa::DbError &e) {
            err() << "prodauto-label: " << e.message() << Qt::endl;
            rc = 1;
        } catch (const std::exception &e) {
            err() << "prodauto-label: " << e.what() << Qt::endl;
            rc = 1;
        }
        // Detached even after an error, so the Database no longer refers to the connection when
        // PQfinish frees it.
        db.detach();
    }
    PQfinish(conn);
    return rc;
}
