#include "station/grade_view.h"

#include "data/datamodule.h"
#include "station/barra_em_faixas.h"
#include "station/grade_producao.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The space between a cell's edges and its text, as the platform's item views leave it.
int margemTexto(const QStyleOptionViewItem &option)
{
    const QStyle *estilo = option.widget ? option.widget->style() : QApplication::style();
    return estilo->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, option.widget) + 1;
}
constexpr int kMargemVertical = 2;
constexpr int kLarguraMinima = 24; // a column's, in pixels

// Where a cell's text goes inside a cell of this size.
QRect areaTexto(const QStyleOptionViewItem &option, const QRect &celula)
{
    const int m = margemTexto(option);
    return celula.adjusted(m, kMargemVertical, -m, -kMargemVertical);
}

// A picture of `tamanho` at the screen's scale, filled with the background.
std::unique_ptr<QPixmap> figuraVazia(const QSize &tamanho, qreal escala, const QColor &fundo)
{
    auto f = std::make_unique<QPixmap>(tamanho * escala);
    f->setDevicePixelRatio(escala);
    f->fill(fundo);
    return f;
}

// What a picture weighs in a cache: its bytes.
qint64 custo(const QPixmap &f)
{
    return qMax<qint64>(1, qint64(f.width()) * f.height() * f.depth() / 8);
}

int alinhamento(const QModelIndex &index)
{
    return index.data(Qt::TextAlignmentRole).toInt() | Qt::TextWordWrap;
}

} // namespace

size_t qHash(const TGradeView::ChaveLinha &c, size_t seed)
{
    return qHashMulti(seed, c.registro, c.colunas, c.altura, c.fundo, c.texto, c.escala);
}

size_t qHash(const TGradeView::ChaveCelula &c, size_t seed)
{
    return qHashMulti(seed, c.texto, c.tamanho.width(), c.tamanho.height(), c.fundo, c.tinta, c.escala);
}

TGradeView::TGradeView(QWidget *parent)
    : QTableView(parent), m_figuras(4 * 1024 * 1024), m_textos(4096), m_celulas(2 * 1024 * 1024)
{
    // Each row's picture carries its share of the grid: the view's own lines are drawn one by one on
    // every repaint.
    setShowGrid(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setWordWrap(true);
    setAlternatingRowColors(false);
    verticalHeader()->hide();
    // Rows take their contents' height, measured as they arrive (a header that sizes every row to
    // its contents measures them all again for each one added).
    verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The rows' pictures cover what they take and paintEvent fills the rest: the viewport's own
    // background would be filled under them first on every repaint.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setVerticalScrollBar(new BarraEmFaixas(Qt::Vertical, this));
}

void TGradeView::setModel(QAbstractItemModel *m)
{
    for (const QMetaObject::Connection &c : m_conexoesModelo)
        disconnect(c);
    m_conexoesModelo.clear();
    QTableView::setModel(m);
    if (!m)
        return;
    m_conexoesModelo << connect(m, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &pai, int primeira, int ultima) {
        if (pai.isValid())
            return;
        for (int r = primeira; r <= ultima; ++r)
            resizeRowToContents(r);
    });
    m_conexoesModelo << connect(m, &QAbstractItemModel::modelReset, this, [this] { resizeRowsToContents(); });
}

const TGradeView::TextoCelula &TGradeView::textoCelula(const QString &texto, int largura, int alinhamento) const
{
    const QString chave = QString::number(largura) + u' ' + QString::number(alinhamento) + u' ' + texto;
    if (const TextoCelula *pronto = m_textos.object(chave))
        return *pronto;
    QString linhas = texto;
    linhas.replace(u'\n', QChar::LineSeparator); // as the painter's text in a rectangle breaks them
    auto *t = new TextoCelula{QStaticText(linhas), chave};
    t->texto.setTextFormat(Qt::PlainText);
    t->texto.setPerformanceHint(QStaticText::AggressiveCaching);
    QTextOption opcao(Qt::Alignment(alinhamento & Qt::AlignHorizontal_Mask));
    opcao.setWrapMode(QTextOption::WordWrap);
    t->texto.setTextOption(opcao);
    t->texto.setTextWidth(std::max(1, largura));
    t->texto.prepare(QTransform(), font());
    m_textos.insert(chave, t);
    return *t;
}

void TGradeView::pintaTexto(QPainter &p, const TextoCelula &texto, const QRect &area, const QColor &fundo,
                            const QColor &tinta, qreal escala) const
{
    if (area.isEmpty())
        return;
    // Centred in the cell's height; a text wider or taller than its cell stays inside it.
    const QSizeF tamanho = texto.texto.size();
    const QPointF onde(0, (area.height() - tamanho.height()) / 2);
    if (!texto.pintado) {
        texto.pintado = true;
        const bool transborda = tamanho.width() > area.width() || tamanho.height() > area.height();
        if (transborda)
            p.setClipRect(area);
        p.setPen(tinta);
        p.drawStaticText(area.topLeft() + onde, texto.texto);
        if (transborda)
            p.setClipping(false);
        return;
    }
    const ChaveCelula chave{texto.chave, area.size(), fundo.rgba(), tinta.rgba(), escala};
    const QPixmap *figura = m_celulas.object(chave);
    std::unique_ptr<QPixmap> nova;
    if (!figura) {
        nova = figuraVazia(area.size(), escala, fundo);
        QPainter q(nova.get());
        q.setFont(p.font());
        q.setPen(tinta);
        q.drawStaticText(onde, texto.texto);
        figura = nova.get();
    }
    // Copied as it is: the cell's background is the row's, also where it is not opaque.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawPixmap(area.topLeft(), *figura);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (nova) {
        const qint64 bytes = custo(*nova);
        m_celulas.insert(chave, nova.release(), bytes);
    }
}

int TGradeView::sizeHintForRow(int row) const
{
    const QAbstractItemModel *m = model();
    if (!m || row < 0 || row >= m->rowCount(rootIndex()))
        return -1;
    QStyleOptionViewItem opcao;
    initViewItemOption(&opcao);
    qreal altura = opcao.fontMetrics.height();
    for (int c = 0; c < m->columnCount(rootIndex()); ++c) {
        if (isColumnHidden(c))
            continue;
        const QModelIndex index = m->index(row, c, rootIndex());
        const int largura = areaTexto(opcao, QRect(0, 0, columnWidth(c), 1)).width();
        altura = std::max(altura, textoCelula(index.data(Qt::DisplayRole).toString(), largura, alinhamento(index)).texto.size().height());
    }
    return int(std::ceil(altura)) + 2 * kMargemVertical;
}

QRect TGradeView::pintaLinha(QPainter &painter, const QStyleOptionViewItem &opcao, int row) const
{
    const QAbstractItemModel *m = model();
    const int colunas = m->columnCount(rootIndex());
    int esquerda = std::numeric_limits<int>::max(), direita = std::numeric_limits<int>::min();
    for (int c = 0; c < colunas; ++c) {
        if (isColumnHidden(c))
            continue;
        esquerda = std::min(esquerda, columnViewportPosition(c));
        direita = std::max(direita, columnViewportPosition(c) + columnWidth(c));
    }
    if (esquerda >= direita)
        return QRect();
    const QRect alvo(esquerda, rowViewportPosition(row), direita - esquerda, rowHeight(row));
    if (alvo.isEmpty())
        return QRect();

    const QModelIndex primeira = m->index(row, 0, rootIndex());
    const QVariant corFundo = primeira.data(Qt::BackgroundRole);
    const QColor fundo = corFundo.canConvert<QColor>() && corFundo.value<QColor>().isValid()
                             ? corFundo.value<QColor>()
                             : opcao.palette.color(QPalette::Base);
    const QColor tinta = opcao.palette.color(QPalette::Text);
    const qreal escala = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    ChaveLinha chave{primeira.data(TGradeProducaoModel::RegistroRole).toLongLong(), {}, alvo.height(),
                     fundo.rgba(), tinta.rgba(), escala};
    chave.colunas.reserve(2 * colunas);
    for (int c = 0; c < colunas; ++c)
        if (!isColumnHidden(c))
            chave.colunas << columnViewportPosition(c) - esquerda << columnWidth(c);
    if (const QPixmap *figura = m_figuras.object(chave)) {
        painter.drawPixmap(alvo.topLeft(), *figura);
        return alvo;
    }

    std::unique_ptr<QPixmap> figura = figuraVazia(alvo.size(), escala, fundo);
    {
        QPainter p(figura.get());
        p.setFont(opcao.font);
        const QColor linhas = QColor::fromRgba(QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, &opcao, this)));
        const int baixo = alvo.height() - 1;
        int i = 0;
        for (int c = 0; c < colunas; ++c) {
            if (isColumnHidden(c))
                continue;
            const QRect celula(chave.colunas[i], 0, chave.colunas[i + 1], alvo.height());
            i += 2;
            const QModelIndex index = m->index(row, c, rootIndex());
            const QRect area = areaTexto(opcao, celula);
            pintaTexto(p, textoCelula(index.data(Qt::DisplayRole).toString(), area.width(), alinhamento(index)), area,
                       fundo, tinta, escala);
            // The grid's lines: each cell's right and bottom edges, filled rather than stroked (a line
            // through the painter's stroker costs as much as the cell's text).
            p.fillRect(QRect(celula.left(), baixo, celula.width(), 1), linhas);
            p.fillRect(QRect(celula.right(), 0, 1, alvo.height()), linhas);
        }
    }
    painter.drawPixmap(alvo.topLeft(), *figura);
    const qint64 bytes = custo(*figura);
    m_figuras.insert(chave, figura.release(), bytes);
    return alvo;
}

QString TGradeView::textoSemDados()
{
    const QString padrao = QStringLiteral("<No data to display>");
    if (DataModule_Library && DataModule_Library->cxLocalizer.active())
        return DataModule_Library->cxLocalizer.text(QStringLiteral("scxGridNoDataInfoText"), padrao);
    return padrao;
}

void TGradeView::resizeEvent(QResizeEvent *e)
{
    QTableView::resizeEvent(e);
    int total = 0;
    for (const auto &c : TGradeProducaoModel::colunas())
        total += c.peso;
    // What a narrow column gains to stay readable comes out of the last one, so the columns still
    // add up to the width: a horizontal scroll bar would make the view raise both bars above each
    // other, and so repaint them and what lies under them, every time it lays itself out (each box).
    const int largura = viewport()->width();
    const int minima = std::max(kLarguraMinima, horizontalHeader()->minimumSectionSize()); // the header's floor
    int usada = 0;
    const auto &cols = TGradeProducaoModel::colunas();
    for (int i = 0; i < cols.size(); ++i) {
        const int w = std::max(i + 1 == cols.size() ? largura - usada : largura * cols[i].peso / total, minima);
        setColumnWidth(i, w);
        usada += w;
    }
    resizeRowsToContents();
    // Pictures for about two screens of rows: the rows shown and those just scrolled or pushed off.
    const qreal escala = devicePixelRatioF();
    m_figuras.setMaxCost(qsizetype(std::max<qreal>(2 * 4 * viewport()->width() * viewport()->height() * escala * escala,
                                                   1024 * 1024)));
}

void TGradeView::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
        m_figuras.clear();
        m_textos.clear();
        m_celulas.clear();
    }
    QTableView::changeEvent(e);
}

void TGradeView::paintEvent(QPaintEvent *e)
{
    QPainter p(viewport());
    QRegion descoberto = e->region();
    const QAbstractItemModel *m = model();
    const int linhas = m ? m->rowCount(rootIndex()) : 0;
    if (linhas > 0) {
        QStyleOptionViewItem opcao;
        initViewItemOption(&opcao);
        const QRect area = e->rect();
        const int primeira = rowAt(area.top());
        int ultima = rowAt(area.bottom());
        if (ultima < 0)
            ultima = linhas - 1;
        for (int r = std::max(primeira, 0); primeira >= 0 && r <= ultima; ++r)
            if (!isRowHidden(r))
                descoberto -= pintaLinha(p, opcao, r);
    }
    // Below the last row and beside the last column.
    const QBrush fundo = viewport()->palette().brush(viewport()->backgroundRole());
    for (const QRect &r : descoberto)
        p.fillRect(r, fundo);
    if (linhas == 0) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(viewport()->rect().adjusted(0, 12, 0, 0), Qt::AlignHCenter | Qt::AlignTop, textoSemDados());
    }
}
