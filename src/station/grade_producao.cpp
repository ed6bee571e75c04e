/*
 * Implements the history grid's model. le fills the worker's query parameters, opens it and turns
 * each row into a Registro whose texts and colour are worked out once. carrega, acrescentaNovos
 * and fetchMore each queue a read on m_leituras; the worker hands back a closure that applies the
 * rows through aplicaCarga, aplicaNovos or the append inside fetchMore. m_geracao is raised only
 * by carrega, and every result compares it to drop rows a newer load replaced. m_carga,
 * m_acrescentando and m_buscandoAntigos keep each kind of read from overlapping itself. The Qt
 * overrides only serve the stored Registro data.
 */
#include "station/grade_producao.h"

#include "dialogs/excecao.h"
#include "platform/format.h"
#include "platform/log.h"
#include "production/erros.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

// Only messages containing "ERROR" get a colour, by the code erros::codigoErro finds in them: 5
// gives yellow, 3 or 120 give red, and 0 or 10000 give none.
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
    // One number pattern shared by the three weight columns.
    static const QString peso = QStringLiteral(",0.000;-,0.000");
    // This order is the order of each Registro's textos and of the grid's columns. Each field must
    // name a MainTable column, compared without case, or le throws.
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

// Bounds passed to le to mean "no limit" on that side of the id range.
constexpr qint64 kSemLimiteAbaixo = std::numeric_limits<qint64>::min();
constexpr qint64 kSemLimiteAcima = std::numeric_limits<qint64>::max();

// The position of MENSAGEM in colunas(), searched once. If the column were absent this gives -1,
// and no row would keep a message or a colour.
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

// Date-times are checked first, then columns with a pattern (the weights), then plain doubles. Any
// other value uses its own string, and a null value gives empty text.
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

// The query is held by shared_ptr. Each queued read captures its own copy, so the query stays
// alive while that read holds it.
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
    // The known ids go as an array literal, e.g. {1050,1049}; an empty list gives {}.
    query.param(QStringLiteral("conhecidos")).setText(u'{' + ids.join(u',') + u'}');
    // The day is passed as its midnight.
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
        // A missing column aborts the read with an exception, before any row is taken.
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
            // The raw message value is kept alongside its text, for the row colour and for
            // mensagem().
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
        // The exception is rethrown so it can be told apart by type. A lost connection during an
        // automatic read is only logged; every other failure, and any failure of an operator's
        // read, goes to handleCurrentException.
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
    // The generation is raised before the read is queued, so any earlier load, refresh or fetch
    // result is dropped when it arrives. m_carga is set at once: mostra then answers for the new
    // day and line, and refreshes and fetches hold off.
    const quint64 geracao = ++m_geracao;
    m_carga = Carga{dia, idLinhaProducao};
    m_leituras.pede(
        [this, query = m_query, dia, idLinhaProducao, geracao]() -> LeiturasEmFundo::Entrega {
            QList<Registro> lidos = le(*query, dia, idLinhaProducao, kSemLimiteAbaixo, kSemLimiteAcima);
            // The closure's generation is checked again on delivery, because another carrega may
            // have been asked while this one was being read.
            return [this, dia, idLinhaProducao, geracao, lidos = std::move(lidos)]() mutable {
                if (geracao == m_geracao)
                    aplicaCarga(dia, idLinhaProducao, std::move(lidos));
            };
        },
        [this, geracao, pedido](std::exception_ptr erro) {
            // Only the latest load clears m_carga on failure; the rows already shown stay as they
            // were.
            if (geracao != m_geracao)
                return; // a newer load is coming
            m_carga.reset();
            falhou(erro, pedido);
        });
}

void TGradeProducaoModel::aplicaCarga(const QDate &dia, double linha, QList<Registro> lidos)
{
    // A full slice means older rows may exist: 200 rows read sets m_temMaisAntigos, while 150
    // clears it. Capacity goes back to one slice.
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
    // A refresh is skipped before the first load and while a load is under way.
    if (!m_carregado || m_carga)
        return; // the load under way (or the next) brings everything
    if (m_acrescentando) {
        m_acrescentarDeNovo = true;
        return;
    }
    // With no row shown there is no id to anchor on, so a full load is asked instead.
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
    // A refresh keeps the current generation; a load asked meanwhile makes its result be dropped.
    const quint64 geracao = m_geracao;
    m_acrescentando = true;
    // proximo runs whether the read succeeds or fails, so m_acrescentando is always cleared and a
    // refresh asked meanwhile runs once.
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
            // The flag is cleared before the failure is reported, since reporting may show a
            // dialog.
            proximo();
            falhou(erro, Pedido::Automatico);
        });
}

void TGradeProducaoModel::aplicaNovos(QList<Registro> lidos)
{
    // A full slice means the gap may be larger than one read brings, so the grid reloads from the
    // newest.
    if (lidos.size() >= kFatia) {
        // More arrived than one read brings: the grid starts again from the newest.
        carrega(m_dia, m_linha, Pedido::Automatico);
        return;
    }
    // Both lists run from the newest down: each record read and not shown goes where its number
    // puts it, almost always on top.
    int pos = 0;
    for (Registro &r : lidos) {
        // Say the grid shows 1050 and 1045 and 1047 is read: pos moves past 1050 and stops at
        // 1045, so 1047 is inserted at index 1. An id already shown is skipped.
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
    // Rows past capacity are cut from the oldest end. m_temMaisAntigos is set so the view can
    // fetch those rows again when scrolled to.
    if (m_registros.size() <= m_capacidade)
        return;
    beginRemoveRows(QModelIndex(), m_capacidade, int(m_registros.size()) - 1);
    m_registros.resize(m_capacidade);
    endRemoveRows();
    m_temMaisAntigos = true;
}

bool TGradeProducaoModel::canFetchMore(const QModelIndex &parent) const
{
    // Fetching is refused while a load or another fetch is under way, and before the first load.
    return !parent.isValid() && m_carregado && !m_carga && m_temMaisAntigos && !m_buscandoAntigos;
}

void TGradeProducaoModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // The new slice is anchored below the oldest id shown.
    const qint64 antesDe = m_registros.isEmpty() ? kSemLimiteAcima : m_registros.last().id;
    const quint64 geracao = m_geracao;
    m_buscandoAntigos = true;
    m_leituras.pede(
        [this, query = m_query, dia = m_dia, linha = m_linha, antesDe, geracao]() -> LeiturasEmFundo::Entrega {
            QList<Registro> lidos = le(*query, dia, linha, kSemLimiteAbaixo, antesDe);
            return [this, antesDe, geracao, lidos = std::move(lidos)]() mutable {
                // The flag is cleared before any check, so even a dropped result lets the view ask
                // again.
                m_buscandoAntigos = false;
                // Rows trimmed or reloaded meanwhile: the view asks again for what it lacks.
                const qint64 ultimo = m_registros.isEmpty() ? kSemLimiteAcima : m_registros.last().id;
                if (geracao != m_geracao || ultimo != antesDe)
                    return;
                // Fewer rows than a slice means the start of the day was reached.
                m_temMaisAntigos = lidos.size() >= kFatia;
                if (lidos.isEmpty())
                    return;
                const int inicio = int(m_registros.size());
                beginInsertRows(QModelIndex(), inicio, inicio + int(lidos.size()) - 1);
                m_registros.append(std::move(lidos));
                endInsertRows();
                // Capacity grows to what the operator scrolled through, so the next refresh's trim
                // keeps these rows.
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
    // value() gives an empty string for a column past the row's texts.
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
        // An invalid colour returns no background, so the view uses its own.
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
