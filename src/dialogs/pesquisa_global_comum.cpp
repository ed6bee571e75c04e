/*
 * Holds the rows of a lookup query in a Qt table model and builds the WHERE clause of a search.
 * carrega copies the query's columns and every row into memory, and the view then reads them
 * through data and headerData. Ticks come back through setData into setSelecionada, and sort
 * reorders the stored rows in place. colunaSelecao and colunaAtivo are set by the caller and index
 * into the same column list. filtroPesquisa quotes the column through colunaEntreAspas and takes
 * the predicate and the value to bind from predicadoPesquisa.
 */
#include "dialogs/pesquisa_global_comum.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include <algorithm>
#include <numeric>

QString nomeColunaServidor(const QString &nomeExibido)
{
    // An all-upper name with at least one cased letter is folded back, so "CODIGO" becomes
    // "codigo". "Nome" is not all upper and "123" equals its own lower form, so both are returned
    // unchanged.
    if (nomeExibido == nomeExibido.toUpper() && nomeExibido != nomeExibido.toLower())
        return nomeExibido.toLower();
    return nomeExibido;
}

QString colunaEntreAspas(const QString &nomeExibido)
{
    QString n = nomeColunaServidor(nomeExibido);
    // Doubling embedded quotes keeps the identifier closed: the name a"b becomes "a""b".
    n.replace(u'"', QStringLiteral("\"\""));
    return u'"' + n + u'"';
}

QString textoValor(const QVariant &valor, pa::FieldKind tipo)
{
    // The grid text and the "1" checks for the tick and active flags all pass through this one
    // conversion.
    return pa::Field(valor, tipo, QString()).asString();
}

// ---------------------------------------------------------------------------------------------

void TPesquisaModelo::limpa()
{
    beginResetModel();
    m_colunas.clear();
    m_linhas.clear();
    endResetModel();
}

void TPesquisaModelo::carrega(pa::Query &q)
{
    // The model is rebuilt inside a single reset, so views never see the columns of one query with
    // the rows of another.
    beginResetModel();
    m_colunas.clear();
    m_linhas.clear();
    for (int c = 0; c < q.fieldCount(); ++c)
        m_colunas.push_back(q.column(c));
    // The loop stops when first or next reports failure or the cursor reaches eof. An empty result
    // keeps its columns and has zero rows.
    for (bool ok = q.first(); ok && !q.eof(); ok = q.next()) {
        std::vector<QVariant> linha;
        linha.reserve(m_colunas.size());
        for (int c = 0; c < q.fieldCount(); ++c)
            linha.push_back(q.field(c).value());
        m_linhas.push_back(std::move(linha));
    }
    endResetModel();
}

int TPesquisaModelo::indiceColuna(const QString &nome) const
{
    for (size_t i = 0; i < m_colunas.size(); ++i)
        if (m_colunas[i].name.compare(nome, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QVariant TPesquisaModelo::valor(int linha, int coluna) const
{
    // Out-of-range indexes give an invalid QVariant instead of reading outside the vectors.
    if (linha < 0 || linha >= linhas() || coluna < 0 || coluna >= int(m_colunas.size()))
        return QVariant();
    return m_linhas[size_t(linha)][size_t(coluna)];
}

QString TPesquisaModelo::texto(int linha, int coluna) const
{
    if (coluna < 0 || coluna >= int(m_colunas.size()))
        return QString();
    // Only the column is checked here; the row range is checked by valor, and the column's kind
    // chooses the formatting.
    return textoValor(valor(linha, coluna), m_colunas[size_t(coluna)].kind);
}

bool TPesquisaModelo::selecionada(int linha) const
{
    // A row counts as ticked only when its formatted text is exactly "1". Without a tick column,
    // no row is ticked.
    return colunaSelecao >= 0 && texto(linha, colunaSelecao) == QStringLiteral("1");
}

void TPesquisaModelo::setSelecionada(int linha, bool marcada)
{
    if (colunaSelecao < 0 || linha < 0 || linha >= linhas())
        return;
    // The tick is stored as the integer 1 or 0 in the row itself, the same cell that selecionada
    // formats and compares against "1".
    m_linhas[size_t(linha)][size_t(colunaSelecao)] = marcada ? 1 : 0;
    const QModelIndex i = index(linha, colunaSelecao);
    // Both roles are reported because the tick cell shows a check box in place of text.
    emit dataChanged(i, i, {Qt::CheckStateRole, Qt::DisplayRole});
}

int TPesquisaModelo::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : linhas(); }
int TPesquisaModelo::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_colunas.size()); }

QVariant TPesquisaModelo::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int linha = index.row(), coluna = index.column();
    // The tick column shows only its check box; its raw 0/1 value is hidden from DisplayRole.
    if (coluna == colunaSelecao) {
        if (role == Qt::CheckStateRole)
            return selecionada(linha) ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::DisplayRole)
            return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
        return texto(linha, coluna);
    case Qt::ForegroundRole:
        // Inactive rows in red; a row is active when its flag holds "1".
        if (colunaAtivo >= 0 && texto(linha, colunaAtivo) != QStringLiteral("1"))
            return QBrush(Qt::red);
        return QBrush(Qt::black);
    case Qt::TextAlignmentRole: {
        // Number and Integer columns align right, and every other kind aligns left.
        const pa::FieldKind k = m_colunas[size_t(coluna)].kind;
        if (k == pa::FieldKind::Number || k == pa::FieldKind::Integer)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default:
        return QVariant();
    }
}

bool TPesquisaModelo::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only check-state changes on the tick column are accepted. Any other edit returns false, and
    // the cell stays as it is.
    if (!index.isValid() || index.column() != colunaSelecao || role != Qt::CheckStateRole)
        return false;
    // Only Qt::Checked ticks the row, so a partially checked state is stored as unticked.
    setSelecionada(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TPesquisaModelo::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The tick column is the only checkable one, and no cell is editable as text.
    if (index.column() == colunaSelecao)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TPesquisaModelo::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(m_colunas.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == colunaSelecao)
        return QString();
    return m_colunas[size_t(section)].name;
}

void TPesquisaModelo::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= int(m_colunas.size()))
        return;
    const pa::FieldKind k = m_colunas[size_t(column)].kind;
    auto menor = [&](const std::vector<QVariant> &a, const std::vector<QVariant> &b) {
        const QVariant &x = a[size_t(column)], &y = b[size_t(column)];
        // Invalid and null values count as missing. A missing value sorts before any value, and
        // two missing values compare equal. The descending branch swaps the arguments, so missing
        // values then come last.
        const bool nx = !x.isValid() || x.isNull(), ny = !y.isValid() || y.isNull();
        if (nx || ny)
            return nx && !ny;
        switch (k) {
        case pa::FieldKind::Number:
        case pa::FieldKind::Integer:
            // Both numeric kinds compare as doubles, so 9 sorts before 10, where text order would
            // put "10" first.
            return x.toDouble() < y.toDouble();
        case pa::FieldKind::DateTime:
            return x.toDateTime() < y.toDateTime();
        default:
            return x.toString().localeAwareCompare(y.toString()) < 0;
        }
    };
    // The row vectors are reordered in place between the layout signals.
    emit layoutAboutToBeChanged();
    // A stable sort keeps rows with equal keys in their previous order. Sorting by a second column
    // after a first therefore keeps ties in the first column's order.
    if (order == Qt::AscendingOrder)
        std::stable_sort(m_linhas.begin(), m_linhas.end(), menor);
    else
        std::stable_sort(m_linhas.begin(), m_linhas.end(), [&](const auto &a, const auto &b) { return menor(b, a); });
    emit layoutChanged();
}

// ---------------------------------------------------------------------------------------------

QString predicadoPesquisa(const QString &operador, const QString &valor, QString *valorParametro)
{
    // The value is trimmed first, so "  abc " with "Contendo" binds "%abc%".
    const QString v = valor.trimmed();
    QString p;
    if (operador == QStringLiteral("Contendo")) {
        p = u'%' + v + u'%';
    } else if (operador == QStringLiteral("Iniciado")) {
        p = v + u'%';
    } else if (operador == QStringLiteral("Finalizado")) {
        p = u'%' + v;
    } else {
        // Any non-pattern operator is pasted into the clause as given. filtroPesquisa checks it
        // against its fixed list before calling this.
        if (valorParametro)
            *valorParametro = v;
        return operador + QStringLiteral(" :WordSearch");
    }
    if (valorParametro)
        *valorParametro = p;
    return QStringLiteral("LIKE :WordSearch");
}

FiltroPesquisa filtroPesquisa(const QString &coluna, const QString &operador, const QString &texto, CaixaPesquisa caixa)
{
    static const QStringList operadores = {QStringLiteral("Contendo"), QStringLiteral("Iniciado"),
                                           QStringLiteral("Finalizado"), QStringLiteral("="),
                                           QStringLiteral("<"), QStringLiteral("<="),
                                           QStringLiteral(">"), QStringLiteral(">="),
                                           QStringLiteral("<>")};
    // An operator outside the list throws before any clause is built.
    if (!operadores.contains(operador))
        throw std::invalid_argument("operador de pesquisa desconhecido");
    const bool like = operador == QStringLiteral("Contendo") || operador == QStringLiteral("Iniciado") ||
                      operador == QStringLiteral("Finalizado");
    const QString id = colunaEntreAspas(coluna);
    FiltroPesquisa f;
    QString expressao, valor = texto;
    switch (caixa) {
    case CaixaPesquisa::Maiusculas:
        // Example: the column "NOME" with Maiusculas, "Contendo" and the text "abc" gives WHERE
        // Upper(CAST("nome" AS text)) LIKE :WordSearch, with "%ABC%" to bind.
        expressao = QStringLiteral("Upper(CAST(%1 AS text))").arg(id);
        valor = valor.toUpper();
        break;
    case CaixaPesquisa::Minusculas:
        expressao = QStringLiteral("Lower(CAST(%1 AS text))").arg(id);
        valor = valor.toLower();
        break;
    case CaixaPesquisa::Identico:
        // Patterns need text; a comparison keeps the column's own type and lets the server read
        // the value as that type.
        expressao = like ? QStringLiteral("CAST(%1 AS text)").arg(id) : id;
        // The flag is set only for plain comparisons under Identico. The Upper and Lower branches
        // always compare text and leave it false.
        f.tipoDoServidor = !like;
        break;
    }
    // The predicate also writes the bound value into f.valor: the trimmed text, wrapped in % for
    // the pattern operators.
    f.clausula = QStringLiteral("WHERE ") + expressao + u' ' + predicadoPesquisa(operador, valor, &f.valor);
    return f;
}
