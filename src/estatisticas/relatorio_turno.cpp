/*
 * Builds the shift production report and paints it on a paged device such as a PDF. imprime first
 * fills a Montagem with blocks: sections, texts, tables and charts, each with a height measured on
 * the device and a closure that draws it at a given top. pagina then spreads those blocks over
 * pages, and only after that is the device painted, so every footer knows the page count. The
 * closures keep `this` and references into imprime's locals, so they may only run within the same
 * imprime call. Helper functions read the line's name and logo from the database, and
 * GravaRelatorioTurnoPdf writes the report to a PDF file.
 */
#include "estatisticas/relatorio_turno.h"

#include "estatisticas/graficos.h"
#include "platform/database.h"
#include "platform/format.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Millimetres to device units.
struct Escala {
    double dpi;
    // Example: at 300 dpi, 25.4 mm gives 300 device units.
    double operator()(double mm) const { return mm * dpi / 25.4; }
};

QFont arial(double pontos, bool negrito = false)
{
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(pontos);
    f.setBold(negrito);
    return f;
}

// Weights are shown with three decimals, which is grams in kg.
QString kg(double v) { return pa::formatFloat(QStringLiteral("#,##0.000"), v); }
QString inteiro(double v) { return pa::formatFloat(QStringLiteral("#,##0"), v); }
QString percentual(double v) { return pa::formatFloat(QStringLiteral("#,##0.00"), v) + QStringLiteral(" %"); }
QString simNao(bool v) { return v ? QStringLiteral("sim") : QStringLiteral("NÃO"); }

// A table column. Its width is `peso` divided by the sum of every column's `peso`, times the page
// width.
struct Coluna {
    QString titulo;
    double peso; // share of the width
    Qt::Alignment alinhamento = Qt::AlignLeft;
};

// One piece of the report: its height and how it draws at a given top. The pieces are laid out on
// pages first, so that every footer can say how many pages there are.
struct Bloco {
    // In device units, measured with the same device's font metrics as the drawing, so the layout
    // matches what is printed.
    double altura = 0;
    // Called by imprime between a painter save and restore, with y measured from the top of the
    // body area.
    std::function<void(QPainter &, double y)> desenha;
    bool novaPagina = false;      // a section starts on a page of its own
    bool comProximo = false;      // a title or a table's captions never end a page
    int cabecalho = -1;           // a table row: its captions, repeated on top of a new page
};

// Collects the report's blocks in the order they are added, using one device for measuring and for
// drawing.
class Montagem {
public:
    // Millimetres are converted with the vertical logical dpi in both directions. The width is the
    // device's paintable width.
    Montagem(QPagedPaintDevice *d) : mm{double(d->logicalDpiY())}, dispositivo(d), largura(d->width()) {}

    const Escala mm;
    QPagedPaintDevice *dispositivo;
    const double largura;
    const QFont fSecao = arial(12, true), fSubsecao = arial(10, true), fTexto = arial(9), fTabela = arial(8),
                fCabecalhoTabela = arial(7.5, true), fGrafico = arial(8), fAviso = arial(9, true);
    std::vector<Bloco> blocos;

    // The font's line height plus 2.2 mm of padding; every table row and caption uses it.
    double alturaLinha(const QFont &f) const { return QFontMetricsF(f, dispositivo).height() + mm(2.2); }

    // A section title starts a new page and is kept with the next block. A rule is drawn under it,
    // across the full width.
    void secao(const QString &titulo)
    {
        const QFont f = fSecao;
        const double h = alturaLinha(f) + mm(2);
        blocos.push_back({h, [this, titulo, f, h](QPainter &p, double y) {
                              p.setFont(f);
                              p.setPen(Qt::black);
                              p.drawText(QRectF(0, y, largura, h - mm(1.5)), Qt::AlignLeft | Qt::AlignBottom, titulo);
                              p.setPen(QPen(Qt::black, std::max(1.0, mm(0.35))));
                              p.drawLine(QPointF(0, y + h - mm(1)), QPointF(largura, y + h - mm(1)));
                          },
                          true, true});
    }

    void subsecao(const QString &titulo)
    {
        const QFont f = fSubsecao;
        const double h = alturaLinha(f) + mm(2.5);
        blocos.push_back({h, [this, titulo, f, h](QPainter &p, double y) {
                              p.setFont(f);
                              p.setPen(Qt::black);
                              p.drawText(QRectF(0, y, largura, h - mm(0.5)), Qt::AlignLeft | Qt::AlignBottom, titulo);
                          },
                          false, true});
    }

    void texto(const QString &t, const QColor &cor = Qt::black, bool destaque = false)
    {
        const QFont f = destaque ? fAviso : fTexto;
        // The text is measured word-wrapped across the full width, with an unbounded height, so a
        // long text gets all the lines it needs.
        const QRectF r = QFontMetricsF(f, dispositivo).boundingRect(QRectF(0, 0, largura, 1e6), Qt::TextWordWrap, t);
        const double h = r.height() + mm(1.5);
        blocos.push_back({h, [this, t, f, cor, h](QPainter &p, double y) {
                              p.setFont(f);
                              p.setPen(cor);
                              p.drawText(QRectF(0, y, largura, h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, t);
                          }});
    }

    // A blank block: it only takes up its height and draws nothing.
    void espaco(double milimetros) { blocos.push_back({mm(milimetros), [](QPainter &, double) {}}); }

    // The chart gets the full width, with 1 mm free above and below inside its block.
    void grafico(double milimetros, std::function<void(QPainter &, const QRectF &)> desenho)
    {
        const double h = mm(milimetros);
        blocos.push_back({h, [this, h, desenho](QPainter &p, double y) {
                              desenho(p, QRectF(0, y + mm(1), largura, h - mm(2)));
                          }});
    }

    // A table: its captions (when any) and one block per row. `cores` gives a row's text colour.
    void tabela(const std::vector<Coluna> &colunas, const std::vector<QStringList> &linhas,
                const std::vector<QColor> &cores = {})
    {
        // Example: weights 2 and 3 on a width of 1000 give columns 400 and 600 units wide,
        // starting at 0 and at 400.
        double soma = 0;
        for (const Coluna &c : colunas)
            soma += c.peso;
        std::vector<std::pair<double, double>> xs; // left and width of each column
        double x = 0;
        for (const Coluna &c : colunas) {
            const double w = largura * c.peso / soma;
            xs.emplace_back(x, w);
            x += w;
        }
        const double folga = mm(1.2);
        int cabecalho = -1;
        bool temTitulos = false;
        for (const Coluna &c : colunas)
            temTitulos = temTitulos || !c.titulo.isEmpty();
        // A table whose titles are all empty, such as the totals, has no caption block, and its
        // rows have nothing to repeat on a new page.
        if (temTitulos) {
            const double h = alturaLinha(fCabecalhoTabela);
            // Set to the size before the push, so it is the caption block's own index, which the
            // rows then refer to.
            cabecalho = int(blocos.size());
            blocos.push_back({h, [this, colunas, xs, h, folga](QPainter &p, double y) {
                                  p.fillRect(QRectF(0, y, largura, h), QColor(225, 230, 238));
                                  p.setFont(fCabecalhoTabela);
                                  p.setPen(Qt::black);
                                  const QFontMetricsF fm(fCabecalhoTabela, dispositivo);
                                  for (size_t i = 0; i < colunas.size(); ++i)
                                      p.drawText(QRectF(xs[i].first + folga, y, xs[i].second - 2 * folga, h),
                                                 colunas[i].alinhamento | Qt::AlignVCenter,
                                                 fm.elidedText(colunas[i].titulo, Qt::ElideRight, xs[i].second - 2 * folga));
                                  p.setPen(QPen(Qt::black, std::max(1.0, mm(0.3))));
                                  p.drawLine(QPointF(0, y + h), QPointF(largura, y + h));
                              },
                              false, true});
        }
        const double h = alturaLinha(fTabela);
        for (size_t l = 0; l < linhas.size(); ++l) {
            // Each row closure keeps its own copy of its texts, colour and column geometry, since
            // it runs after this call has returned.
            const QStringList textos = linhas[l];
            const QColor cor = l < cores.size() ? cores[l] : QColor(Qt::black);
            // Every second row gets a light grey band.
            const bool faixa = l % 2 == 1;
            blocos.push_back({h,
                              [this, colunas, xs, h, folga, textos, cor, faixa](QPainter &p, double y) {
                                  if (faixa)
                                      p.fillRect(QRectF(0, y, largura, h), QColor(242, 242, 242));
                                  p.setFont(fTabela);
                                  p.setPen(cor);
                                  // A text longer than its column is cut with an ellipsis, never drawn over the next.
                                  const QFontMetricsF fm(fTabela, dispositivo);
                                  // A row with fewer texts than columns leaves the remaining cells
                                  // empty.
                                  for (size_t i = 0; i < colunas.size() && i < size_t(textos.size()); ++i)
                                      p.drawText(QRectF(xs[i].first + folga, y, xs[i].second - 2 * folga, h),
                                                 colunas[i].alinhamento | Qt::AlignVCenter,
                                                 fm.elidedText(textos[int(i)], Qt::ElideRight, xs[i].second - 2 * folga));
                                  p.setPen(QPen(QColor(150, 150, 150), std::max(1.0, mm(0.15))));
                                  p.drawLine(QPointF(0, y + h), QPointF(largura, y + h));
                              },
                              false, false, cabecalho});
        }
    }

    // The blocks of each page, in order: a section starts a page, a row that does not fit goes on with
    // its table's captions on the next, and a title never ends a page.
    std::vector<std::vector<int>> pagina(double area) const
    {
        // Starts with one empty page, so that even a report without blocks has a first page.
        std::vector<std::vector<int>> paginas(1);
        double y = 0;
        for (int i = 0; i < int(blocos.size()); ++i) {
            const Bloco &b = blocos[size_t(i)];
            // A block kept with the next one needs room for both. Otherwise a title would end up
            // alone at the foot of a page.
            double precisa = b.altura;
            if (b.comProximo && i + 1 < int(blocos.size()))
                precisa += blocos[size_t(i) + 1].altura;
            // A page that is still empty always takes the block, even a block taller than the
            // page. This also keeps a section at the very start from leaving a blank first page.
            const bool cheia = !paginas.back().empty() && (b.novaPagina || y + precisa > area);
            if (cheia) {
                paginas.emplace_back();
                y = 0;
                // A table row carried over to a new page gets its captions again first. Example:
                // with a page area of 100, y at 95 and a row of 8, a new page opens with the
                // 6-high captions at 0 and the row at 6.
                if (b.cabecalho >= 0 && !b.novaPagina) {
                    paginas.back().push_back(b.cabecalho);
                    y += blocos[size_t(b.cabecalho)].altura;
                }
            }
            paginas.back().push_back(i);
            y += b.altura;
        }
        return paginas;
    }
};

} // namespace

TRelatorioTurno::TRelatorioTurno(Estatisticas estatisticas, QString linha)
    : m_e(std::move(estatisticas)), m_linha(std::move(linha))
{
}

QString TRelatorioTurno::titulo() const { return QStringLiteral("Relatório de Produção do Turno"); }

QPageLayout TRelatorioTurno::layoutPagina() const
{
    return QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(6.35, 6.35, 6.35, 6.35),
                       QPageLayout::Millimeter);
}

QString DescricaoPeriodo(const FiltroEstatisticas &f)
{
    // A range from midnight to the next midnight reads "… 00:00 – 24:00". An end on the same day
    // shows only its time, and any other end shows its full date and time.
    const QString dia = QStringLiteral("dd/MM/yyyy");
    QString t = f.inicio.toString(dia + QStringLiteral(" HH:mm")) + QStringLiteral(" – ");
    // The end of a whole day reads as 24:00 of that day.
    if (f.fim.time() == QTime(0, 0) && f.fim.date() == f.inicio.date().addDays(1))
        return t + QStringLiteral("24:00");
    return t + (f.fim.date() == f.inicio.date() ? f.fim.toString(QStringLiteral("HH:mm"))
                                                  : f.fim.toString(dia + QStringLiteral(" HH:mm")));
}

int TRelatorioTurno::imprime(QPagedPaintDevice *dispositivo)
{
    // When dataImpressao is set, the footer prints it instead of the current time.
    const QDateTime impresso = dataImpressao.isValid() ? dataImpressao : QDateTime::currentDateTime();
    Montagem m(dispositivo);
    const Escala &mm = m.mm;
    const Estatisticas &e = m_e;
    const TotaisEstatisticas &t = e.totais;
    // A period without boxes shows a rejection of 0 % instead of dividing by zero.
    const qint64 total = t.caixasBoas + t.caixasRejeitadas;

    // Totals.
    m.secao(QStringLiteral("Totais do período"));
    std::vector<QStringList> totais = {
        {QStringLiteral("Linha de produção"), m_linha},
        {QStringLiteral("Período"), DescricaoPeriodo(e.filtro)},
        {QStringLiteral("Caixas boas"), inteiro(double(t.caixasBoas))},
        {QStringLiteral("Caixas rejeitadas"), inteiro(double(t.caixasRejeitadas))},
        {QStringLiteral("Rejeição"), percentual(total > 0 ? 100.0 * double(t.caixasRejeitadas) / double(total) : 0)},
        {QStringLiteral("Peso líquido (kg)"), kg(t.kgLiquido)},
        {QStringLiteral("Caixas em peso padrão"), inteiro(double(t.caixasPesoPadrao))},
        {QStringLiteral("Give-away (kg)"), kg(t.giveawayKg)},
        {QStringLiteral("Give-away sobre o peso nominal"), percentual(t.giveawayPercentual)},
        {QStringLiteral("Caixas em peso padrão abaixo do nominal"), inteiro(double(t.abaixoNominal))},
    };
    // Two untitled columns at a ratio of 2:3, label and value.
    m.tabela({{QString(), 2}, {QString(), 3}}, totais);
    // Only period-wide checks (those without an hour) count as lots in this summary. Hourly checks
    // are left out.
    int lotes = 0, reprovados = 0;
    for (const VerificacaoLegal &l : e.legal)
        if (!l.hora.isValid()) {
            ++lotes;
            reprovados += l.aprovado() ? 0 : 1;
        }
    m.espaco(3);
    if (lotes > 0)
        m.texto(QStringLiteral("Verificação legal do período (peso padrão): %1 produto(s), %2 reprovado(s).")
                    .arg(lotes)
                    .arg(reprovados),
                reprovados > 0 ? QColor(180, 0, 0) : QColor(Qt::black), reprovados > 0);
    for (const EstatisticaProduto &p : e.porProduto)
        if (p.toleranciaAcimaTne)
            m.texto(QStringLiteral("Atenção: o produto %1 aceita até %2 kg abaixo do nominal de %3 kg, mais que a "
                                   "TNE de %4 kg permitida para pré-embalados.")
                        .arg(p.codigo, kg(p.toleranciaMinima), kg(p.nominalConfigurado), kg(p.tneConfigurado)),
                    QColor(180, 0, 0), true);
    m.espaco(3);
    // The chart closures capture by reference. They run further down in this same function, when
    // the pages are painted.
    m.grafico(70, [&](QPainter &p, const QRectF &r) {
        DesenhaCaixasPorHora(p, r, e.porHora, e.filtro.inicio, e.filtro.fim, m.fGrafico);
    });

    // Per product, with the legal check.
    m.secao(QStringLiteral("Por produto"));
    std::vector<QStringList> produtos;
    std::vector<QColor> coresProdutos;
    for (const EstatisticaProduto &p : e.porProduto) {
        // An empty product code is shown as a dash. Give-away is shown only for products with
        // boxes at standard weight.
        produtos.push_back({p.codigo.isEmpty() ? QStringLiteral("—") : p.codigo, p.descricao, inteiro(double(p.caixas)),
                            kg(p.kgLiquido), kg(p.mediaKg), kg(p.desvioKg), kg(p.minimoKg), kg(p.maximoKg),
                            p.caixasPesoPadrao > 0 ? kg(p.giveawayKg) + QStringLiteral(" (") +
                                                         percentual(p.giveawayPercentual) + u')'
                                                   : QStringLiteral("—")});
        // A product that accepts more below nominal than the TNE gets a red row, matching the
        // warning above.
        coresProdutos.push_back(p.toleranciaAcimaTne ? QColor(180, 0, 0) : QColor(Qt::black));
    }
    const Qt::Alignment dir = Qt::AlignRight;
    m.tabela({{QStringLiteral("Produto"), 1.15},
              {QStringLiteral("Descrição"), 3.35},
              {QStringLiteral("Caixas"), 0.9, dir},
              {QStringLiteral("Líquido kg"), 1.4, dir},
              {QStringLiteral("Média kg"), 1.2, dir},
              {QStringLiteral("Desvio kg"), 1.2, dir},
              {QStringLiteral("Mín. kg"), 1.2, dir},
              {QStringLiteral("Máx. kg"), 1.2, dir},
              {QStringLiteral("Give-away kg"), 2, dir}},
             produtos, coresProdutos);
    m.texto(QStringLiteral("Média, desvio, mínimo e máximo do peso líquido pesado; nas caixas em peso padrão o "
                           "peso pesado é o real, e o give-away é o real menos o nominal."));
    m.subsecao(QStringLiteral("Verificação legal das caixas em peso padrão (TNE de pré-embalados)"));
    if (e.legal.empty()) {
        m.texto(QStringLiteral("Nenhuma caixa em peso padrão no período."));
    } else {
        std::vector<QStringList> legal;
        std::vector<QColor> coresLegal;
        for (const VerificacaoLegal &l : e.legal) {
            // A check without an hour covers the whole period and is labelled "período". An hourly
            // check shows its hour.
            legal.push_back({l.codigo,
                             l.hora.isValid() ? l.hora.toString(QStringLiteral("HH:00")) : QStringLiteral("período"),
                             kg(l.qnKg), kg(l.tneKg), inteiro(double(l.caixas)), kg(l.mediaKg), simNao(l.mediaOk),
                             QStringLiteral("%1 / %2").arg(inteiro(double(l.abaixoT1)),
                                                          pa::formatFloat(QStringLiteral("#,##0.0"), l.abaixoT1Permitidas)),
                             inteiro(double(l.abaixoT2)),
                             l.aprovado() ? QStringLiteral("APROVADO") : QStringLiteral("REPROVADO")});
            coresLegal.push_back(l.aprovado() ? QColor(Qt::black) : QColor(180, 0, 0));
        }
        m.tabela({{QStringLiteral("Produto"), 1.1},
                  {QStringLiteral("Lote"), 1.1},
                  {QStringLiteral("Qn kg"), 1.2, dir},
                  {QStringLiteral("TNE kg"), 1.1, dir},
                  {QStringLiteral("Caixas"), 1, dir},
                  {QStringLiteral("Média real kg"), 1.5, dir},
                  {QStringLiteral("≥ Qn"), 0.9, Qt::AlignHCenter},
                  {QStringLiteral("< T1 / máx."), 1.5, Qt::AlignHCenter},
                  {QStringLiteral("< T2"), 0.8, dir},
                  {QStringLiteral("Resultado"), 1.5, Qt::AlignHCenter}},
                 legal, coresLegal);
        m.texto(QStringLiteral("T1 = Qn − TNE, T2 = Qn − 2·TNE. Um lote (o período, ou cada hora) é aprovado quando "
                               "a média real atinge Qn, no máximo 2,5 % das caixas ficam abaixo de T1 e nenhuma "
                               "abaixo de T2."));
    }

    // Rejects by code.
    m.secao(QStringLiteral("Rejeições por código"));
    if (!e.rejeicoes.empty()) {
        // The chart is 12 mm plus 7 mm per bar, counting at most 11 bars (10 codes and "outros"),
        // capped at 90 mm. Three codes give 33 mm.
        const double alturaGrafico = std::min<double>(90, 12 + 7.0 * double(std::min<size_t>(e.rejeicoes.size(), 11)));
        m.grafico(alturaGrafico, [&](QPainter &p, const QRectF &r) { DesenhaRejeicoes(p, r, e.rejeicoes, 10, m.fGrafico); });
    }
    std::vector<QStringList> rejeicoes;
    for (const RejeicaoCodigo &r : e.rejeicoes)
        rejeicoes.push_back({r.codigo, DescricaoCodigo(r.codigo), inteiro(double(r.caixas)),
                             percentual(t.caixasRejeitadas > 0 ? 100.0 * double(r.caixas) / double(t.caixasRejeitadas) : 0)});
    if (rejeicoes.empty())
        m.texto(QStringLiteral("Nenhuma caixa rejeitada no período."));
    else
        m.tabela({{QStringLiteral("Código"), 1.3},
                  {QStringLiteral("Descrição"), 6},
                  {QStringLiteral("Caixas"), 1, dir},
                  {QStringLiteral("% das rejeitadas"), 1.5, dir}},
                 rejeicoes);

    // Boxes per hour.
    m.secao(QStringLiteral("Caixas por hora"));
    m.grafico(80, [&](QPainter &p, const QRectF &r) {
        DesenhaCaixasPorHora(p, r, e.porHora, e.filtro.inicio, e.filtro.fim, m.fGrafico);
    });
    std::vector<QStringList> horas;
    for (const CaixasHora &h : e.porHora)
        horas.push_back({h.hora.toString(QStringLiteral("dd/MM HH:00")), inteiro(double(h.boas)),
                         inteiro(double(h.rejeitadas)), inteiro(double(h.boas + h.rejeitadas))});
    if (!horas.empty())
        m.tabela({{QStringLiteral("Hora"), 2},
                  {QStringLiteral("Boas"), 1, dir},
                  {QStringLiteral("Rejeitadas"), 1, dir},
                  {QStringLiteral("Total"), 1, dir}},
                 horas);

    // Histograms.
    m.secao(QStringLiteral("Histogramas do peso líquido por produto"));
    if (e.histogramas.empty())
        m.texto(QStringLiteral("Nenhuma caixa boa no período."));
    // Each histogram uses the first period-wide check with its code, and the last product row with
    // its code for the caption figures.
    for (const HistogramaProduto &h : e.histogramas) {
        const VerificacaoLegal *periodo = nullptr;
        for (const VerificacaoLegal &l : e.legal)
            if (l.codigo == h.codigo && !l.hora.isValid() && !periodo)
                periodo = &l;
        const EstatisticaProduto *p = nullptr;
        for (const EstatisticaProduto &x : e.porProduto)
            if (x.codigo == h.codigo)
                p = &x;
        QString legenda = (h.codigo.isEmpty() ? QStringLiteral("—") : h.codigo) + QStringLiteral(" ") + h.descricao;
        if (p)
            legenda += QStringLiteral(": %1 caixas, média %2 kg, desvio %3 kg")
                           .arg(inteiro(double(p->caixas)), kg(p->mediaKg), kg(p->desvioKg));
        m.subsecao(legenda);
        // The closure keeps its own copies of the histogram and of the period check, and does not
        // point into the loop.
        const HistogramaProduto copia = h;
        const std::optional<VerificacaoLegal> legal = periodo ? std::optional<VerificacaoLegal>(*periodo) : std::nullopt;
        m.grafico(62, [&m, copia, legal](QPainter &pt, const QRectF &r) {
            DesenhaHistograma(pt, r, copia, legal ? &*legal : nullptr, m.fGrafico);
        });
    }

    // Bands as in the error table: the header above the captions' lower rule, the footer below.
    const double hCabecalho = mm(32);
    const double hRodape = mm(10);
    const double altura = dispositivo->height();
    const std::vector<std::vector<int>> paginas = m.pagina(altura - hCabecalho - hRodape);

    const QFont fTitulo = arial(18, true), fCaptions = arial(10, true), fRodape = arial(7.5);
    QPainter p;
    // When the device cannot be opened, an exception is thrown and nothing is painted.
    // GravaRelatorioTurnoPdf turns it into its error text.
    if (!p.begin(dispositivo))
        throw std::runtime_error("O dispositivo de impressão não pôde ser aberto.");
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double largura = m.largura;
    const double traco = std::max(1.0, mm(0.2)), tracoForte = std::max(1.0, mm(0.45));
    for (size_t pg = 0; pg < paginas.size(); ++pg) {
        // The device starts on its first page, so newPage is only called before the second and
        // later pages.
        if (pg > 0)
            dispositivo->newPage();
        const QRectF caixaLogo(0, 0, mm(48), mm(19));
        // The logo is scaled to fit a 48 × 19 mm box, keeping its proportions, left-aligned and
        // centred vertically. A null image leaves the box empty.
        if (!logotipo.isNull()) {
            QSizeF s = logotipo.size();
            s.scale(caixaLogo.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(caixaLogo.topLeft() + QPointF(0, (caixaLogo.height() - s.height()) / 2), s), logotipo);
        }
        p.setPen(Qt::black);
        p.setFont(fTitulo);
        p.drawText(QRectF(caixaLogo.right() + mm(4), 0, largura - caixaLogo.right() - mm(4), caixaLogo.height()),
                   Qt::AlignRight | Qt::AlignVCenter, titulo());
        // A shaded band between two heavy rules, with the line's name on the left and the period
        // on the right. The body starts just below, at 32 mm.
        const double yRegua1 = mm(21.5), yRegua2 = mm(30);
        p.fillRect(QRectF(0, yRegua1, largura, yRegua2 - yRegua1), QColor(225, 230, 238));
        p.setPen(QPen(Qt::black, tracoForte));
        p.drawLine(QPointF(0, yRegua1), QPointF(largura, yRegua1));
        p.drawLine(QPointF(0, yRegua2), QPointF(largura, yRegua2));
        p.setFont(fCaptions);
        const QRectF faixa(mm(1.6), yRegua1, largura - mm(3.2), yRegua2 - yRegua1);
        p.drawText(faixa, Qt::AlignLeft | Qt::AlignVCenter, m_linha);
        p.drawText(faixa, Qt::AlignRight | Qt::AlignVCenter, DescricaoPeriodo(e.filtro));

        double y = hCabecalho;
        for (int i : paginas[pg]) {
            const Bloco &b = m.blocos[size_t(i)];
            // Save and restore around each block, so that one block's font, pen or fill cannot
            // leak into the next.
            p.save();
            b.desenha(p, y);
            p.restore();
            y += b.altura;
        }

        const double yRodape = altura - hRodape;
        p.setPen(QPen(Qt::black, traco));
        p.drawLine(QPointF(0, yRodape + mm(2)), QPointF(largura, yRodape + mm(2)));
        p.setFont(fRodape);
        const QRectF faixaRodape(0, yRodape + mm(2.5), largura, hRodape - mm(2.5));
        // The three footer texts share one rectangle and differ only in alignment: print time,
        // caption and page count.
        p.drawText(faixaRodape, Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Impresso em ") + impresso.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
        p.drawText(faixaRodape, Qt::AlignHCenter | Qt::AlignVCenter, legendaRodape);
        p.drawText(faixaRodape, Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("Página %1 de %2").arg(pg + 1).arg(paginas.size()));
    }
    p.end();
    // Returns the number of pages painted, which is the same count as in every footer.
    return int(paginas.size());
}

QString DescricaoLinha(qint64 linha, const QString &databaseName)
{
    if (linha == 0)
        return QStringLiteral("TODAS");
    pa::Query q(databaseName);
    q.setSql(QStringLiteral("select descricao from korva_pcp.linha_producao where id_linha_producao = :id_linha_producao"));
    q.param(QStringLiteral("id_linha_producao")).setInt(linha);
    q.open();
    // A line id with no row is described by its number.
    return q.isEmpty() ? QStringLiteral("Linha %1").arg(linha) : q.field(QStringLiteral("descricao")).asString();
}

QImage LogotipoDaLinha(qint64 linha, const QString &databaseName)
{
    try {
        pa::Query q(databaseName);
        // The logo belongs to the line's company. When the line has no row, the company given by
        // the function in the coalesce is used instead.
        q.setSql(QStringLiteral(
            "select e.logotipo from korva_fis.empresa e"
            " where e.codigo_empresa = coalesce((select l.codigo_empresa from korva_pcp.linha_producao l"
            "                                     where l.id_linha_producao = :id_linha_producao),"
            "                                   pkg_korva.get_empresa())"));
        q.param(QStringLiteral("id_linha_producao")).setInt(linha);
        q.open();
        if (q.isEmpty() || q.field(QStringLiteral("logotipo")).isNull())
            return QImage();
        return QImage::fromData(q.field(QStringLiteral("logotipo")).asBytes());
    } catch (const pa::DbError &) {
        return QImage(); // a report without its logo is still the report
    }
}

TRelatorioTurno RelatorioTurno(const FiltroEstatisticas &f, const QString &databaseName)
{
    // The logo is set after construction, since the constructor only takes the statistics and the
    // line's name.
    TRelatorioTurno r(CalculaEstatisticas(f, true, databaseName), DescricaoLinha(f.linha, databaseName));
    r.logotipo = LogotipoDaLinha(f.linha, databaseName);
    return r;
}

bool GravaRelatorioTurnoPdf(TRelatorioTurno &relatorio, const QString &arquivo, QString *erro)
{
    try {
        QPdfWriter pdf(arquivo);
        pdf.setPageLayout(relatorio.layoutPagina());
        // At 300 dpi, Montagem's millimetre scale and font metrics are measured at that
        // resolution.
        pdf.setResolution(300);
        pdf.setTitle(relatorio.titulo());
        pdf.setCreator(QStringLiteral("prodauto"));
        // The returned page count is not needed here; a failure to open the device arrives as an
        // exception, caught below.
        relatorio.imprime(&pdf);
        // QPdfWriter says nothing when its file cannot be written: the file tells.
        if (QFileInfo(arquivo).size() <= 0) {
            // `erro` may be null, in which case only the return value reports the failure.
            if (erro)
                *erro = QStringLiteral("o arquivo não pôde ser gravado");
            return false;
        }
        return true;
    } catch (const std::exception &e) {
        // Exceptions from painting, including a device that cannot be opened, end up here as the
        // error text.
        if (erro)
            *erro = QString::fromUtf8(e.what());
    }
    return false;
}
