#include "station/grade_producao.h"

#include "data/datamodule.h"
#include "dialogs/excecao.h"
#include "platform/format.h"
#include "platform/log.h"
#include "production/erros.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

QColor corLinhaErro(const QVariant &mensagem)
{
    if (!mensagem.isValid() || mensagem.isNull())
        return QColor();
    const QString texto = mensagem.toString().trimmed();
    if (!texto.contains(QStringLiteral("ERROR")))
        return QColor();
    const int codigo = erros::codigoErro(texto);
    if (codigo >= 1 && codigo <= 4)
        return kCorErrosGerais;
    if (codigo == 5)
        return kCorCaixaUtilizada;
    if (codigo >= 6 && codigo <= 9999)
        return kCorErrosGerais;
    return QColor();
}

const QList<TGradeProducaoModel::Coluna> &TGradeProducaoModel::colunas()
{
    static const QString peso = QStringLiteral(",0.000;-,0.000");
    static const QList<Coluna> c = {
        {QT_TRANSLATE_NOOP("TF_ProducaoAutomatizada", "Registro"), QStringLiteral("DATA_CRIACAO"), {}, false, 11},
        {QT_TRANSLATE_NOOP("TF_ProducaoAutomatizada", "Serial"), QStringLiteral("ID_PRE_ETIQUETA"), {}, false, 8},
        {QT_TRANSLATE_NOOP("TF_ProducaoAutomatizada", "Produto"), QStringLiteral("CODIGO_PRODUTO"), {}, false, 6},
        {QT_TRANSLATE_NOOP("TF_ProducaoAutomatizada", "Descrição"), QStringLiteral("DESCPRODUTO"), {}, false, 17},
        {QT_TRANSLATE_NOOP("TF_ProducaoAutomatizada", "Peso Bruto"), QStringLiteral("PESO"), peso, true, 7},
        {QT_TRANSLATE_NOOP("TF_ProducaoAutomatizada", "Tara"), QStringLiteral("TARA"), peso, true, 6},
        {QT_TRANSLATE_NOOP("TF_ProducaoAutomatizada", "Peso Liquido"), QStringLiteral("PESO_LIQUIDO"), peso, true, 7},
        {QT_TRANSLATE_NOOP("TF_ProducaoAutomatizada", "Qtd"), QStringLiteral("QTD_PECAS"), {}, true, 4},
        {QT_TRANSLATE_NOOP("TF_ProducaoAutomatizada", "OP"), QStringLiteral("OP"), {}, true, 5},
        {QT_TRANSLATE_NOOP("TF_ProducaoAutomatizada", "Número"), QStringLiteral("NUMERO_CAIXA"), {}, false, 9},
        {QT_TRANSLATE_NOOP("TF_ProducaoAutomatizada", "Mensagem"), QStringLiteral("MENSAGEM"), {}, false, 26},
    };
    return c;
}

namespace {

constexpr qint64 kSemLimiteAbaixo = std::numeric_limits<qint64>::min();
constexpr qint64 kSemLimiteAcima = std::numeric_limits<qint64>::max();

int colunaMensagem()
{
    static const int c = [] {
        const auto &cols = TGradeProducaoModel::colunas();
        for (int i = 0; i < cols.size(); ++i)
            if (cols[i].field == QLatin1String("MENSAGEM"))
                return i;
        return -1;
    }();
    return c;
}

QString textoDe(const TGradeProducaoModel::Coluna &c, const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    if (v.typeId() == QMetaType::QDateTime)
        return pa::formatDateTimeShort(v.toDateTime());
    if (!c.formato.isEmpty())
        return pa::formatFloat(c.formato, v.toDouble());
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return pa::formatNumberPlain(v.toDouble());
    return v.toString();
}

} // namespace

TGradeProducaoModel::TGradeProducaoModel(const pa::Query &mainTable, QObject *parent)
    : QAbstractTableModel(parent), m_query(std::make_shared<pa::Query>(QStringLiteral("Data_Base")))
{
    m_query->copyFrom(mainTable);
}

QList<TGradeProducaoModel::Registro> TGradeProducaoModel::le(pa::Query &query, const QDate &dia, double linha,
                                                             qint64 depoisDe, qint64 antesDe,
                                                             const QList<qint64> &conhecidos)
{
    QStringList ids;
    for (qint64 id : conhecidos)
        ids << QString::number(id);
    query.close();
    query.param(QStringLiteral("conhecidos")).setText(u'{' + ids.join(u',') + u'}');
    query.param(QStringLiteral("data_criacao")).setDateTime(QDateTime(dia, QTime(0, 0)));
    query.param(QStringLiteral("id_linha_producao")).setDouble(linha);
    query.param(QStringLiteral("depois_de")).setInt(depoisDe);
    query.param(QStringLiteral("antes_de")).setInt(antesDe);
    query.param(QStringLiteral("limite")).setInt(kFatia);
    query.open();
    // Each column is looked up by name once per read, not once per row.
    auto indice = [&query](const QString &nome) {
        for (int i = 0; i < query.fieldCount(); ++i)
            if (query.column(i).name.compare(nome, Qt::CaseInsensitive) == 0)
                return i;
        throw std::runtime_error(("MainTable sem a coluna " + nome).toStdString());
    };
    const int colunaId = indice(QStringLiteral("ID_PRODUCAO_AUTOMATICA"));
    const QList<Coluna> &cols = colunas();
    QList<int> indices;
    for (const Coluna &c : cols)
        indices << indice(c.field);
    const int colunaMsg = colunaMensagem();
    QList<Registro> lidos;
    lidos.reserve(query.recordCount());
    for (query.first(); !query.eof(); query.next()) {
        Registro r;
        r.id = query.field(colunaId).asInteger();
        r.textos.reserve(indices.size());
        for (int c = 0; c < indices.size(); ++c) {
            const QVariant v = query.field(indices[c]).value();
            r.textos << textoDe(cols[c], v);
            if (c == colunaMsg)
                r.mensagem = v;
        }
        r.fundo = corLinhaErro(r.mensagem);
        lidos << std::move(r);
    }
    query.close();
    return lidos;
}

void TGradeProducaoModel::falhou(std::exception_ptr erro, Pedido pedido)
{
    try {
        std::rethrow_exception(erro);
    } catch (const pa::DbConnectionLost &e) {
        if (pedido == Pedido::Automatico) {
            pa::log::warning(QStringLiteral("Grade não atualizada, conexão com o banco de dados perdida: ") + e.message());
            return;
        }
        pa::handleCurrentException(this);
    } catch (...) {
        pa::handleCurrentException(this);
    }
}

void TGradeProducaoModel::carrega(const QDate &dia, double idLinhaProducao, Pedido pedido)
{
    const quint64 geracao = ++m_geracao;
    m_carga = Carga{dia, idLinhaProducao};
    m_leituras.pede(
        [this, query = m_query, dia, idLinhaProducao, geracao]() -> LeiturasEmFundo::Entrega {
            QList<Registro> lidos = le(*query, dia, idLinhaProducao, kSemLimiteAbaixo, kSemLimiteAcima);
            return [this, dia, idLinhaProducao, geracao, lidos = std::move(lidos)]() mutable {
                if (geracao == m_geracao)
                    aplicaCarga(dia, idLinhaProducao, std::move(lidos));
            };
        },
        [this, geracao, pedido](std::exception_ptr erro) {
            if (geracao != m_geracao)
                return; // a newer load is coming
            m_carga.reset();
            falhou(erro, pedido);
        });
}

void TGradeProducaoModel::aplicaCarga(const QDate &dia, double linha, QList<Registro> lidos)
{
    m_carga.reset();
    beginResetModel();
    m_dia = dia;
    m_linha = linha;
    m_registros = std::move(lidos);
    m_capacidade = kFatia;
    m_temMaisAntigos = m_registros.size() >= kFatia;
    m_carregado = true;
    endResetModel();
}

void TGradeProducaoModel::acrescentaNovos()
{
    if (!m_carregado || m_carga)
        return; // the load under way (or the next) brings everything
    if (m_acrescentando) {
        m_acrescentarDeNovo = true;
        return;
    }
    if (m_registros.isEmpty()) {
        carrega(m_dia, m_linha, Pedido::Automatico);
        return;
    }
    // The newest rows shown are read again in case a record committed late landed among them; only
    // those the grid does not hold come back.
    const int sobrepostos = std::min<int>(kSobreposicao, int(m_registros.size()));
    QList<qint64> conhecidos;
    for (int i = 0; i < sobrepostos; ++i)
        conhecidos << m_registros[i].id;
    const qint64 depoisDe = m_registros[sobrepostos - 1].id - 1;
    const quint64 geracao = m_geracao;
    m_acrescentando = true;
    const auto proximo = [this] {
        m_acrescentando = false;
        if (std::exchange(m_acrescentarDeNovo, false))
            acrescentaNovos();
    };
    m_leituras.pede(
        [this, query = m_query, dia = m_dia, linha = m_linha, depoisDe, conhecidos, geracao,
         proximo]() -> LeiturasEmFundo::Entrega {
            QList<Registro> lidos = le(*query, dia, linha, depoisDe, kSemLimiteAcima, conhecidos);
            return [this, geracao, proximo, lidos = std::move(lidos)]() mutable {
                if (geracao == m_geracao)
                    aplicaNovos(std::move(lidos));
                proximo();
            };
        },
        [this, proximo](std::exception_ptr erro) {
            proximo();
            falhou(erro, Pedido::Automatico);
        });
}

void TGradeProducaoModel::aplicaNovos(QList<Registro> lidos)
{
    if (lidos.size() >= kFatia) {
        // More arrived than one read brings: the grid starts again from the newest.
        carrega(m_dia, m_linha, Pedido::Automatico);
        return;
    }
    // Both lists run from the newest down: each record read and not shown goes where its number
    // puts it, almost always on top.
    int pos = 0;
    for (Registro &r : lidos) {
        while (pos < m_registros.size() && m_registros[pos].id > r.id)
            ++pos;
        if (pos < m_registros.size() && m_registros[pos].id == r.id) {
            ++pos;
            continue;
        }
        beginInsertRows(QModelIndex(), pos, pos);
        m_registros.insert(pos, std::move(r));
        endInsertRows();
        ++pos;
    }
    aparaExcedente();
}

void TGradeProducaoModel::aparaExcedente()
{
    if (m_registros.size() <= m_capacidade)
        return;
    beginRemoveRows(QModelIndex(), m_capacidade, int(m_registros.size()) - 1);
    m_registros.resize(m_capacidade);
    endRemoveRows();
    m_temMaisAntigos = true;
}

bool TGradeProducaoModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_carregado && !m_carga && m_temMaisAntigos && !m_buscandoAntigos;
}

void TGradeProducaoModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    const qint64 antesDe = m_registros.isEmpty() ? kSemLimiteAcima : m_registros.last().id;
    const quint64 geracao = m_geracao;
    m_buscandoAntigos = true;
    m_leituras.pede(
        [this, query = m_query, dia = m_dia, linha = m_linha, antesDe, geracao]() -> LeiturasEmFundo::Entrega {
            QList<Registro> lidos = le(*query, dia, linha, kSemLimiteAbaixo, antesDe);
            return [this, antesDe, geracao, lidos = std::move(lidos)]() mutable {
                m_buscandoAntigos = false;
                // Rows trimmed or reloaded meanwhile: the view asks again for what it lacks.
                const qint64 ultimo = m_registros.isEmpty() ? kSemLimiteAcima : m_registros.last().id;
                if (geracao != m_geracao || ultimo != antesDe)
                    return;
                m_temMaisAntigos = lidos.size() >= kFatia;
                if (lidos.isEmpty())
                    return;
                const int inicio = int(m_registros.size());
                beginInsertRows(QModelIndex(), inicio, inicio + int(lidos.size()) - 1);
                m_registros.append(std::move(lidos));
                endInsertRows();
                m_capacidade = std::max(m_capacidade, int(m_registros.size()));
            };
        },
        [this](std::exception_ptr erro) {
            // Asked by the view as it scrolls: the operator is told, and the grid stops asking until
            // it is loaded again.
            m_buscandoAntigos = false;
            m_temMaisAntigos = false;
            falhou(erro, Pedido::Operador);
        });
}

int TGradeProducaoModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_registros.size());
}

int TGradeProducaoModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(colunas().size());
}

QString TGradeProducaoModel::texto(int row, int col) const
{
    return m_registros[row].textos.value(col);
}

QVariant TGradeProducaoModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_registros.size())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return texto(index.row(), index.column());
    case RegistroRole:
        return m_registros[index.row()].id;
    case Qt::BackgroundRole: {
        const QColor &cor = m_registros[index.row()].fundo;
        return cor.isValid() ? QVariant(cor) : QVariant();
    }
    case Qt::TextAlignmentRole:
        return int((colunas()[index.column()].direita ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

QVariant TGradeProducaoModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || section < 0 || section >= colunas().size())
        return QAbstractTableModel::headerData(section, o, role);
    if (role == Qt::DisplayRole)
        return QCoreApplication::translate("TF_ProducaoAutomatizada", colunas()[section].caption);
    if (role == Qt::TextAlignmentRole)
        return int((colunas()[section].direita ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return QVariant();
}

QVariant TGradeProducaoModel::mensagem(int row) const
{
    if (row < 0 || row >= m_registros.size())
        return QVariant();
    return m_registros[row].mensagem;
}

Qt::ItemFlags TGradeProducaoModel::flags(const QModelIndex &index) const
{
    // Rows are shown, never edited or selected cell by cell.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void TGradeProducaoModel::retraduz()
{
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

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

// The grid's vertical bar, drawn in bands. The raster engine hands every fill or line that spans
// about a hundred pixel rows or more to a pool of threads and waits for them, and the bar's groove,
// slider and edges are such fills: while the day's first rows arrive the bar is redrawn every few
// boxes, and each time it woke two threads a dozen times, which cost more than the box itself.
// Drawn band by band, each band lower than that, the same pixels come from the window's thread alone.
//
// A bar that is not transient paints all it covers, so the window and the grid's frame are not
// painted under it; and it repaints itself only when what it shows changes: while the day's first
// rows arrive each box stretches its range by one row, but the slider moves a pixel only every few.
class BarraEmFaixas : public QScrollBar {
public:
    BarraEmFaixas(Qt::Orientation o, QWidget *pai) : QScrollBar(o, pai) { ajustaOpacidade(); }

protected:
    void sliderChange(SliderChange mudanca) override
    {
        if (transitoria() || aparencia() != m_pintada)
            QScrollBar::sliderChange(mudanca); // which repaints
    }

    void changeEvent(QEvent *e) override
    {
        QScrollBar::changeEvent(e);
        if (e->type() == QEvent::StyleChange)
            ajustaOpacidade();
    }

    void paintEvent(QPaintEvent *e) override
    {
        m_pintada = aparencia();
        // What QScrollBar draws: the part pressed shown sunken, else the part under the pointer.
        QStyleOptionSlider opcao;
        initStyleOption(&opcao);
        opcao.subControls = QStyle::SC_All;
        if (m_pressionada != QStyle::SC_None) {
            opcao.activeSubControls = m_pressionada;
            opcao.state |= QStyle::State_Sunken;
        } else if (underMouse()) {
            opcao.activeSubControls =
                style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opcao, mapFromGlobal(QCursor::pos()), this);
        }
        // Each band is drawn on a picture of its own height, which bounds every fill whatever the style
        // does with the painter's clip (a clip on one painter would be replaced by the style's own, and
        // the bar's translucent edges drawn once for each band).
        constexpr int kAltura = 95; // pixel rows: the most the engine draws on its own thread
        const qreal escala = devicePixelRatioF();
        const int altura = std::max(1, int(kAltura / escala));
        const QSize tamanho = (QSizeF(width(), altura) * escala).toSize();
        if (m_faixa.size() != tamanho)
            m_faixa = QImage(tamanho, QImage::Format_ARGB32_Premultiplied);
        m_faixa.setDevicePixelRatio(escala);
        const QColor fundo = palette().color(backgroundRole());
        QPainter p(this);
        const QRect area = e->rect();
        for (int y = area.top() - area.top() % altura; y <= area.bottom(); y += altura) {
            m_faixa.fill(fundo);
            {
                QPainter faixa(&m_faixa);
                faixa.translate(0, -y);
                style()->drawComplexControl(QStyle::CC_ScrollBar, &opcao, &faixa, this);
            }
            p.drawImage(QPoint(0, y), m_faixa);
        }
    }

    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton) {
            QStyleOptionSlider opcao;
            initStyleOption(&opcao);
            m_pressionada = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opcao, e->position().toPoint(), this);
        }
        QScrollBar::mousePressEvent(e);
    }

    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && m_pressionada != QStyle::SC_None) {
            m_pressionada = QStyle::SC_None;
            update();
        }
        QScrollBar::mouseReleaseEvent(e);
    }

private:
    // What the bar shows: where its slider is and whether its ends can still be scrolled to.
    struct Aparencia {
        QRect cursor;
        bool noInicio = false, noFim = false, vazia = false;
        bool operator==(const Aparencia &o) const = default;
    };
    Aparencia aparencia() const
    {
        QStyleOptionSlider o;
        initStyleOption(&o);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &o, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum(), minimum() == maximum()};
    }
    bool transitoria() const
    {
        QStyleOption o;
        o.initFrom(this);
        return style()->styleHint(QStyle::SH_ScrollBar_Transient, &o, this);
    }
    void ajustaOpacidade() { setAttribute(Qt::WA_OpaquePaintEvent, !transitoria()); }

    QStyle::SubControl m_pressionada = QStyle::SC_None;
    Aparencia m_pintada; // at the last paint
    QImage m_faixa;
};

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
