/*
 * Draws the error-code table by hand onto any paged device. TppRListError::imprime reads every row
 * of a constant VALUES query and measures each one with the device's own font metrics. It packs
 * the rows into pages, then paints each page in bands: a header with the logo and captions, the
 * shaded detail rows, the rules, and a footer. All sizes are millimetres converted through the
 * device's logical DPI, so the same code serves a 300 dpi PDF writer and the preview.
 * GravaTabelaErrosPdf wraps the report for a file and turns failures into false with a reason.
 * MostraTabelaErros chooses between writing that file and showing an interactive preview.
 */
#include "station/tabela_erros.h"

#include "data/korva.h"

#include <QFontMetricsF>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <vector>

namespace tabela_erros {

// A constant list: nothing of the operator's reaches it.
const QString SQL_LIST_ERROR = QString::fromUtf8(R"SQL(SELECT CODIGO, DESCRICAO, LABEL1, LABEL2
  FROM (VALUES
       (1, 'ERROR_0001', 'Não leitura de pré-etiqueta na balança', 'CB1_Balanza = 0000000000000000000000 Peso = 12345g', '0000000000000000000000%12345g'),
       (2, 'ERROR_0002', 'Não leitura de peso na balança', 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 00000g', 'CCCCCCCCCSSSSSSSSSSTPP%00000g'),
       (3, 'ERROR_0003', 'Peso fora do range ou diferente com o primário', 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g', 'CCCCCCCCCSSSSSSSSSSTPP%12345g'),
       (4, 'ERROR_0004', 'Código não gerado no encaixotamento (Caixa não existe)', 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g', 'CCCCCCCCCSSSSSSSSSSTPP%12345g'),
       (5, 'ERROR_0005', 'Código com etiqueta de caixa gerada (Caixa já utilizada)', 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g', 'CCCCCCCCCSSSSSSSSSSTPP%12345g'),
       (6, 'ERROR_0006', 'Código sem ordem de produção', 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g', 'CCCCCCCCCSSSSSSSSSSTPP'),
       (7, 'ERROR_0007', 'Peso médio não coincide com pesagem', 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g', 'CCCCCCCCCSSSSSSSSSSTPP%12345g'),
       (8, 'ERROR_0008', 'Peso abaixo do permitido', 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g', 'CCCCCCCCCSSSSSSSSSSTPP%12345g'),
       (9, 'ERROR_0009', 'Peso acima do permitido', 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g', 'CCCCCCCCCSSSSSSSSSSTPP%12345g'),
       (10, 'ERROR_0010', 'ERROR_0010: Não leitura de quantidade de peças', 'CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g', 'CCCCCCCCCSSSSSSSSSST00%12345g'),
       (11, 'ERROR_0011', 'Quantidade de peças abaixo do permitido', NULL, NULL),
       (12, 'ERROR_0012', 'Quantidade de peças acima do permitido', NULL, NULL),
       (13, 'ERROR_0013', 'Quantidade de OP acima do permitido', NULL, NULL),
       (14, 'ERROR_0014', 'Linha de produção não está ativa ou não pertence a linha automática', NULL, NULL),
       (15, 'ERROR_0015', 'Utilização de peso padrão fora do limite mínimo e máximo permitidos', NULL, NULL),
       (16, 'ERROR_0016', 'Item já concluído!', NULL, NULL),
       (17, 'ERROR_0017', 'Quantidade de peça informada ultrapassou a quantidade restante possível em relação a matéria prima que entrou na produção!', NULL, NULL),
       (18, 'ERROR_0018', 'Coleta de amostra não realizada!', NULL, NULL),
       (19, 'ERROR_0019', 'Layout de etiqueta com diferença no tamanho de caracteres permitidos.', NULL, NULL),
       (20, 'ERROR_0020', 'Caixa selecionada para Coleta de Amostra.', NULL, NULL),
       (21, 'ERROR_0021', 'O.P já atingiu a quantidade de peso programada para este produto.', NULL, NULL),
       (22, 'ERROR_0022', 'Falta pesar o restante da O.P', NULL, NULL),
       (23, 'ERROR_9992', 'Erro na impressão da etiqueta testeira', NULL, NULL),
       (24, 'ERROR_9993', 'Erro ao montar estrutura de leitura: Quantidade de tag''s divergente', NULL, NULL),
       (25, 'ERROR_9994', 'Erro ao buscar nomes da tag''s na tabela de parâmetros', NULL, NULL),
       (26, 'ERROR_9995', 'Tag referente ao servidor divergente ou não parametrizada', NULL, NULL),
       (27, 'ERROR_9996', 'Tag referente ao identificador de leitura divergente ou não parametrizada', NULL, NULL),
       (28, 'ERROR_9997', 'Tag referente aos dados da balança divergente ou não parametrizada', NULL, NULL),
       (29, 'ERROR_9998', 'Tag referente a confirmação de leitura divergente ou não parametrizada', NULL, NULL),
       (30, 'ERROR_9999', 'Erro geral', NULL, NULL)
       ) T (ORDEM, CODIGO, DESCRICAO, LABEL1, LABEL2)
 ORDER BY ORDEM
)SQL");

} // namespace tabela_erros

namespace {

// A function-local static, so the process-wide PDF destination is built on first use and shared by
// setDestinoTabelaErros, destinoTabelaErros and MostraTabelaErros. An empty value means the button
// previews.
QString &destino()
{
    static QString d;
    return d;
}

// One printed row: the four query columns plus its height. The height is computed once in imprime,
// so pagination and painting use the same number and cannot disagree about where a page ends.
struct Linha {
    QString codigo, descricao, label1, label2;
    double altura = 0; // device units
};

// Millimetres to device units.
struct Escala {
    double dpi;
    double operator()(double mm) const { return mm * dpi / 25.4; }
};

// The sans-serif style hint lets Qt fall back to a similar face when the named family is not
// installed. The size is in points, so it follows the device's resolution on its own.
QFont arial(double pontos, bool negrito = false)
{
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(pontos);
    f.setBold(negrito);
    return f;
}

} // namespace

// Only binds the statement. The query is opened later, either by the callers or by imprime when it
// finds the query inactive.
TppRListError::TppRListError()
    : legendaRodape(QStringLiteral("prodauto · Estação de Produção Automatizada"))
{
    Q_ListError.setSql(tabela_erros::SQL_LIST_ERROR);
}

QString TppRListError::titulo() const { return QStringLiteral("Tabela de Erros do PLC / ERP"); }

QPageLayout TppRListError::layoutPagina() const
{
    // Letter ("Carta"), 6.35 mm all round.
    return QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(6.35, 6.35, 6.35, 6.35),
                       QPageLayout::Millimeter);
}

// Does nothing when the logo is hidden. Any exception from LogotipoEmpresa is swallowed and leaves
// a null image, which the header then skips, so a missing logo never stops the printing.
void TppRListError::ppRListErrorBeforePrint()
{
    if (!ppImage2Visible)
        return;
    try {
        ppImage2 = LogotipoEmpresa();
    } catch (...) {
        ppImage2 = QImage();
    }
}

// Returns the number of pages drawn, which is at least 1. The query is opened only when it is not
// already active, so callers such as GravaTabelaErrosPdf can open it first and let its database
// errors surface there.
int TppRListError::imprime(QPagedPaintDevice *dispositivo)
{
    if (!Q_ListError.active())
        Q_ListError.open();
    ppRListErrorBeforePrint();
    // Fixed once before drawing, so every page's footer shows the same moment even if printing
    // crosses a second boundary.
    const QDateTime impresso = dataImpressao.isValid() ? dataImpressao : QDateTime::currentDateTime();

    // Every millimetre size below goes through this scale, which takes its factor from the
    // device's vertical logical DPI.
    const Escala mm{double(dispositivo->logicalDpiY())};
    const double largura = dispositivo->width();
    const double altura = dispositivo->height();

    // Column widths of the detail: code, description, example strings.
    const double wCodigo = mm(30), wExemplo = mm(82);
    // The description takes whatever width the fixed code and example columns leave. Example:
    // Letter is 215.9 mm wide, so 6.35 mm margins leave 203.2 mm, and the description column gets
    // 203.2 − 30 − 82 = 91.2 mm.
    const double wDescricao = largura - wCodigo - wExemplo;
    const double xDescricao = wCodigo, xExemplo = wCodigo + wDescricao;
    const double folga = mm(1.6);

    const QFont fTitulo = arial(18, true), fCaptions = arial(10, true), fCodigo = arial(10),
                fDescricao = arial(9), fLabel1 = arial(7), fLabel2 = arial(7, true), fRodape = arial(7.5);
    const QFontMetricsF mDescricao(fDescricao, dispositivo), mCodigo(fCodigo, dispositivo),
        mLabel1(fLabel1, dispositivo), mLabel2(fLabel2, dispositivo);

    std::vector<Linha> linhas;
    // Rows are read while first()/next() succeed and eof() is false, so an empty result leaves
    // linhas empty.
    for (bool ok = Q_ListError.first(); ok && !Q_ListError.eof(); ok = Q_ListError.next()) {
        Linha l;
        l.codigo = Q_ListError.field(QStringLiteral("CODIGO")).asString();
        l.descricao = Q_ListError.field(QStringLiteral("DESCRICAO")).asString();
        l.label1 = Q_ListError.field(QStringLiteral("LABEL1")).asString();
        l.label2 = Q_ListError.field(QStringLiteral("LABEL2")).asString();
        // Measures the description wrapped to its column less the padding on both sides. The 1e6
        // height only leaves the measurement unbounded.
        const double hDescricao =
            mDescricao.boundingRect(QRectF(0, 0, wDescricao - 2 * folga, 1e6), Qt::TextWordWrap, l.descricao).height();
        double hExemplo = 0;
        // Only rows with at least one non-empty label reserve two label lines plus the 0.6 mm gap
        // that the painting code below splits around the row's middle.
        if (!l.label1.isEmpty() || !l.label2.isEmpty())
            hExemplo = mLabel1.height() + mLabel2.height() + mm(0.6);
        // The row takes the tallest of its three cells plus padding, with a 7 mm floor. Example:
        // padding is 1.6 mm per side, so a row whose tallest cell is 3 mm reaches 6.2 mm and is
        // raised to 7 mm.
        l.altura = std::max({hDescricao, mCodigo.height(), hExemplo}) + 2 * folga;
        l.altura = std::max(l.altura, mm(7));
        linhas.push_back(l);
    }

    // Bands.
    const double hCabecalho = mm(30); // the detail hangs from the captions' lower rule
    const double hRodape = mm(10);
    // The detail area is the page height less the 30 mm header band and the 10 mm footer band, and
    // it is the budget each page's rows must fit into.
    const double areaDetalhe = altura - hCabecalho - hRodape;

    // Pages: as many rows as fit under the header of each page.
    std::vector<std::pair<size_t, size_t>> paginas;
    // Greedy packing: each page takes rows while their summed height fits areaDetalhe. The j == i
    // clause always takes at least one row, so a row taller than the area still gets a page of its
    // own and the loop always advances.
    for (size_t i = 0; i < linhas.size();) {
        size_t j = i;
        double usado = 0;
        while (j < linhas.size() && (j == i || usado + linhas[j].altura <= areaDetalhe))
            usado += linhas[j++].altura;
        paginas.emplace_back(i, j);
        i = j;
    }
    // An empty result still yields one page with its header and footer, so the report never comes
    // out as zero pages.
    if (paginas.empty())
        paginas.emplace_back(0, 0);

    QPainter p;
    // A device that cannot be opened throws. GravaTabelaErrosPdf reports that as false with this
    // message.
    if (!p.begin(dispositivo))
        throw std::runtime_error("O dispositivo de impressão não pôde ser aberto.");
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor cinzaLinha(150, 150, 150), faixa(242, 242, 242), cabecalhoTabela(225, 230, 238);
    // Pen widths never drop below one device unit, so the rules stay visible on low-resolution
    // devices where 0.2 mm rounds to less than a pixel.
    const double traco = std::max(1.0, mm(0.2)), tracoForte = std::max(1.0, mm(0.45));

    for (size_t pg = 0; pg < paginas.size(); ++pg) {
        // After begin() the painter is already on the first page, so only the later pages ask the
        // device for a new one.
        if (pg > 0)
            dispositivo->newPage();

        // Header: logo at the left, the title at the right, the column captions between two rules.
        const QRectF caixaLogo(0, 0, mm(48), mm(19));
        // The logo is scaled to fit the 48 × 19 mm box with its aspect kept, aligned left and
        // centred vertically. A hidden logo or a null image leaves the box empty.
        if (ppImage2Visible && !ppImage2.isNull()) {
            QSizeF s = ppImage2.size();
            s.scale(caixaLogo.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(caixaLogo.topLeft() + QPointF(0, (caixaLogo.height() - s.height()) / 2), s), ppImage2);
        }
        p.setPen(Qt::black);
        p.setFont(fTitulo);
        p.drawText(QRectF(caixaLogo.right() + mm(4), 0, largura - caixaLogo.right() - mm(4), caixaLogo.height()),
                   Qt::AlignRight | Qt::AlignVCenter, titulo());

        // The caption band runs from 21.5 mm to 30 mm. hCabecalho also equals 30 mm, so the first
        // detail row starts exactly on the lower rule.
        const double yRegua1 = mm(21.5), yRegua2 = mm(30);
        p.fillRect(QRectF(0, yRegua1, largura, yRegua2 - yRegua1), cabecalhoTabela);
        p.setPen(QPen(Qt::black, tracoForte));
        p.drawLine(QPointF(0, yRegua1), QPointF(largura, yRegua1));
        p.drawLine(QPointF(0, yRegua2), QPointF(largura, yRegua2));
        p.setFont(fCaptions);
        // The description caption spans both the code and the description columns, which is why
        // the rule between those columns is drawn only below the band.
        p.drawText(QRectF(folga, yRegua1, xExemplo - 2 * folga, yRegua2 - yRegua1), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Descrição do Erro"));
        p.drawText(QRectF(xExemplo, yRegua1, wExemplo, yRegua2 - yRegua1), Qt::AlignCenter,
                   QStringLiteral("Código DataMatrix"));

        // Detail.
        double y = hCabecalho;
        for (size_t i = paginas[pg].first; i < paginas[pg].second; ++i) {
            const Linha &l = linhas[i];
            const QRectF linha(0, y, largura, l.altura);
            // Shading counts from each page's first row, so every page starts with an unshaded row
            // and then alternates.
            if ((i - paginas[pg].first) % 2 == 1)
                p.fillRect(linha, faixa);
            p.setPen(Qt::black);
            p.setFont(fCodigo);
            p.drawText(QRectF(0, y, wCodigo, l.altura), Qt::AlignCenter, l.codigo);
            p.setFont(fDescricao);
            p.drawText(QRectF(xDescricao + folga, y, wDescricao - 2 * folga, l.altura),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, l.descricao);
            if (!l.label1.isEmpty() || !l.label2.isEmpty()) {
                // The two labels sit 0.3 mm above and below the row's middle, which uses the 0.6
                // mm reserved when the row's height was measured.
                const double meio = y + l.altura / 2;
                p.setFont(fLabel1);
                p.drawText(QRectF(xExemplo, meio - mLabel1.height() - mm(0.3), wExemplo, mLabel1.height()),
                           Qt::AlignHCenter | Qt::AlignBottom, l.label1);
                p.setFont(fLabel2);
                p.drawText(QRectF(xExemplo, meio + mm(0.3), wExemplo, mLabel2.height()), Qt::AlignHCenter | Qt::AlignTop,
                           l.label2);
            }
            y += l.altura;
        }
        // Rules after the fills, so a shaded row never covers its neighbour's rule.
        p.setPen(QPen(cinzaLinha, traco));
        double yl = hCabecalho;
        for (size_t i = paginas[pg].first; i < paginas[pg].second; ++i) {
            yl += linhas[i].altura;
            p.drawLine(QPointF(0, yl), QPointF(largura, yl));
        }
        // The table's frame and column rules.
        p.setPen(QPen(cinzaLinha, traco));
        // The code/description rule starts at the lower caption rule because one caption covers
        // both columns; the other verticals start at the upper rule. y is where the page's last
        // row ended.
        p.drawLine(QPointF(xDescricao, yRegua2), QPointF(xDescricao, y));
        p.drawLine(QPointF(xExemplo, yRegua1), QPointF(xExemplo, y));
        p.drawLine(QPointF(0, yRegua1), QPointF(0, y));
        p.drawLine(QPointF(largura, yRegua1), QPointF(largura, y));

        // Footer: print date, our caption, page of pages.
        const double yRodape = altura - hRodape;
        p.setPen(QPen(Qt::black, traco));
        p.drawLine(QPointF(0, yRodape + mm(2)), QPointF(largura, yRodape + mm(2)));
        p.setFont(fRodape);
        const QRectF faixaRodape(0, yRodape + mm(2.5), largura, hRodape - mm(2.5));
        // The three footer texts share one rectangle and differ only in alignment: left, centre
        // and right.
        p.drawText(faixaRodape, Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Impresso em ") + impresso.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
        p.drawText(faixaRodape, Qt::AlignHCenter | Qt::AlignVCenter, legendaRodape);
        p.drawText(faixaRodape, Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("Página %1 de %2").arg(pg + 1).arg(paginas.size()));
    }
    p.end();
    return int(paginas.size());
}

void setDestinoTabelaErros(const QString &arquivoPdf) { destino() = arquivoPdf; }
QString destinoTabelaErros() { return destino(); }

// Builds a fresh report, opens its query first, and prints onto a 300 dpi PDF using the report's
// own page layout and title. A pa::DbError or std::exception gives false, with its message in erro
// when erro is given. Other exception types pass through to the caller.
bool GravaTabelaErrosPdf(const QString &arquivo, QString *erro)
{
    try {
        TppRListError relatorio;
        relatorio.Q_ListError.open();
        QPdfWriter pdf(arquivo);
        pdf.setPageLayout(relatorio.layoutPagina());
        pdf.setResolution(300);
        pdf.setTitle(relatorio.titulo());
        pdf.setCreator(QStringLiteral("prodauto"));
        relatorio.imprime(&pdf);
        return true;
    } catch (const pa::DbError &e) {
        if (erro)
            *erro = e.message();
    } catch (const std::exception &e) {
        if (erro)
            *erro = QString::fromUtf8(e.what());
    }
    return false;
}

void MostraTabelaErros(QWidget *janela)
{
    // The window's property wins over the process-wide destination. Without a window, only the
    // process-wide destination counts.
    QString arquivo = janela ? janela->property("destinoTabelaErros").toString() : QString();
    if (arquivo.isEmpty())
        arquivo = destino();
    if (!arquivo.isEmpty()) {
        QString erro;
        const bool gravou = GravaTabelaErrosPdf(arquivo, &erro);
        // With a window, the outcome is stored in its property, cleared on success, and nothing is
        // thrown. Without a window, a failure becomes an exception carrying the file name and the
        // reason.
        if (janela)
            janela->setProperty("erroTabelaErros", gravou ? QString() : erro);
        else if (!gravou)
            throw std::runtime_error(("Tabela de erros não gravada em " + arquivo + ": " + erro).toStdString());
        return;
    }
    TppRListError relatorio;
    // Closing first makes open() run the statement again, whatever state the query was in.
    relatorio.Q_ListError.close();
    relatorio.Q_ListError.open();
    // The window owns the preview while it shows; it is released afterwards on every path.
    std::unique_ptr<TF_Preview> preview(new TF_Preview(janela));
    preview->Execute(&relatorio);
}
