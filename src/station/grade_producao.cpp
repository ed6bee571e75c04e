#include "station/grade_producao.h"

#include "data/datamodule.h"
#include "platform/format.h"
#include "production/erros.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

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

TGradeProducaoModel::TGradeProducaoModel(QObject *parent) : QAbstractTableModel(parent) {}

void TGradeProducaoModel::carrega(pa::Query &q)
{
    beginResetModel();
    m_linhas.clear();
    m_mensagens.clear();
    if (q.active()) {
        for (q.first(); !q.eof(); q.next()) {
            QList<QVariant> linha;
            for (const Coluna &c : colunas())
                linha << (q.hasField(c.field) ? q.value(c.field) : QVariant());
            m_linhas << linha;
            m_mensagens << q.value(QStringLiteral("MENSAGEM"));
        }
        q.first();
    }
    endResetModel();
}

void TGradeProducaoModel::limpa()
{
    beginResetModel();
    m_linhas.clear();
    m_mensagens.clear();
    endResetModel();
}

int TGradeProducaoModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_linhas.size());
}

int TGradeProducaoModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(colunas().size());
}

QString TGradeProducaoModel::texto(int row, int col) const
{
    const QVariant &v = m_linhas[row][col];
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
    if (!index.isValid() || index.row() >= m_linhas.size())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return texto(index.row(), index.column());
    case Qt::BackgroundRole: {
        const QColor cor = corLinhaErro(m_mensagens[index.row()]);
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
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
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
