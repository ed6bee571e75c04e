#include "station/grade_producao.h"

#include "data/datamodule.h"
#include "dialogs/excecao.h"
#include "platform/format.h"
#include "production/erros.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <limits>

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

} // namespace

TGradeProducaoModel::TGradeProducaoModel(pa::Query &mainTable, QObject *parent)
    : QAbstractTableModel(parent), m_query(mainTable)
{
}

QList<TGradeProducaoModel::Registro> TGradeProducaoModel::le(qint64 depoisDe, qint64 antesDe)
{
    m_query.close();
    m_query.param(QStringLiteral("data_criacao")).setDateTime(QDateTime(m_dia, QTime(0, 0)));
    m_query.param(QStringLiteral("id_linha_producao")).setDouble(m_linha);
    m_query.param(QStringLiteral("depois_de")).setInt(depoisDe);
    m_query.param(QStringLiteral("antes_de")).setInt(antesDe);
    m_query.param(QStringLiteral("limite")).setInt(kFatia);
    m_query.open();
    QList<Registro> lidos;
    lidos.reserve(m_query.recordCount());
    for (m_query.first(); !m_query.eof(); m_query.next()) {
        Registro r;
        r.id = m_query.field(QStringLiteral("ID_PRODUCAO_AUTOMATICA")).asInteger();
        r.valores.reserve(colunas().size());
        for (const Coluna &c : colunas())
            r.valores << m_query.value(c.field);
        lidos << std::move(r);
    }
    m_query.close();
    return lidos;
}

void TGradeProducaoModel::carrega(const QDate &dia, double idLinhaProducao)
{
    const QDate diaAnterior = m_dia;
    const double linhaAnterior = m_linha;
    m_dia = dia;
    m_linha = idLinhaProducao;
    QList<Registro> lidos;
    try {
        lidos = le(kSemLimiteAbaixo, kSemLimiteAcima);
    } catch (...) {
        m_dia = diaAnterior;
        m_linha = linhaAnterior;
        throw;
    }
    beginResetModel();
    m_registros = std::move(lidos);
    m_capacidade = kFatia;
    m_temMaisAntigos = m_registros.size() >= kFatia;
    m_carregado = true;
    endResetModel();
}

void TGradeProducaoModel::acrescentaNovos()
{
    if (!m_carregado)
        return;
    if (m_registros.isEmpty()) {
        carrega(m_dia, m_linha);
        return;
    }
    const int sobrepostos = std::min<int>(kSobreposicao, int(m_registros.size()));
    QList<Registro> lidos = le(m_registros[sobrepostos - 1].id - 1, kSemLimiteAcima);
    if (lidos.size() >= kFatia) {
        // More arrived than one read brings: the grid starts again from the newest.
        carrega(m_dia, m_linha);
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
    return !parent.isValid() && m_carregado && m_temMaisAntigos;
}

void TGradeProducaoModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    QList<Registro> lidos;
    try {
        lidos = le(kSemLimiteAbaixo, m_registros.isEmpty() ? kSemLimiteAcima : m_registros.last().id);
    } catch (...) {
        // Asked by the view as it scrolls, outside any handler: the operator is told here, and the
        // grid stops asking until it is loaded again.
        m_temMaisAntigos = false;
        pa::handleCurrentException(this);
        return;
    }
    m_temMaisAntigos = lidos.size() >= kFatia;
    if (lidos.isEmpty())
        return;
    const int inicio = int(m_registros.size());
    beginInsertRows(QModelIndex(), inicio, inicio + int(lidos.size()) - 1);
    m_registros.append(std::move(lidos));
    endInsertRows();
    m_capacidade = std::max(m_capacidade, int(m_registros.size()));
}

void TGradeProducaoModel::limpa()
{
    beginResetModel();
    m_registros.clear();
    m_carregado = false;
    m_temMaisAntigos = false;
    endResetModel();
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
    const QVariant &v = m_registros[row].valores[col];
    if (!v.isValid() || v.isNull())
        return QString();
    const Coluna &c = colunas()[col];
    if (v.typeId() == QMetaType::QDateTime)
        return pa::formatDateTimeShort(v.toDateTime());
    if (!c.formato.isEmpty())
        return pa::formatFloat(c.formato, v.toDouble());
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return pa::formatNumberPlain(v.toDouble());
    return v.toString();
}

QVariant TGradeProducaoModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_registros.size())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return texto(index.row(), index.column());
    case Qt::BackgroundRole: {
        const QColor cor = corLinhaErro(mensagem(index.row()));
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
    return m_registros[row].valores.value(colunaMensagem());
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

TGradeView::TGradeView(QWidget *parent) : QTableView(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setWordWrap(true);
    setAlternatingRowColors(false);
    verticalHeader()->hide();
    // Rows take their contents' height, measured as they arrive (a header that sizes every row to
    // its contents measures them all again for each one added).
    verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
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
    const int largura = viewport()->width();
    int usada = 0;
    const auto &cols = TGradeProducaoModel::colunas();
    for (int i = 0; i < cols.size(); ++i) {
        const int w = i + 1 == cols.size() ? largura - usada : largura * cols[i].peso / total;
        setColumnWidth(i, std::max(w, 24));
        usada += w;
    }
    resizeRowsToContents();
}

void TGradeView::paintEvent(QPaintEvent *e)
{
    QTableView::paintEvent(e);
    if (model() && model()->rowCount() == 0) {
        QPainter p(viewport());
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(viewport()->rect().adjusted(0, 12, 0, 0), Qt::AlignHCenter | Qt::AlignTop, textoSemDados());
    }
}
