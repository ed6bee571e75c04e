#pragma once
// What the lookup windows share: the rows of the caller's SELECT held for the grid, and the rules
// that turn the operator's choices into a statement. The operator's search text only ever travels
// as the bound value of :WordSearch; column names come from the result's own column list and
// operators from the window's fixed list.

#include "platform/database.h"

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>

#include <vector>

// How a result column is written in SQL: the access layer reports names that PostgreSQL returned in
// lower case in upper case (as the host's database did), so an all-upper name is the folded one.
QString nomeColunaServidor(const QString &nomeExibido);
// The column as a quoted identifier ("codigo"), quotes inside doubled.
QString colunaEntreAspas(const QString &nomeExibido);

// A result value as the operator reads it (the process's number and date formats).
QString textoValor(const QVariant &valor, pa::FieldKind tipo);

// The rows of the lookup, held in memory and edited there (the ticks of the multi-selection).
class TPesquisaModelo : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Copies the columns and rows of an open query.
    void carrega(pa::Query &q);
    void limpa();

    // Index of the tick column (the statement's SEL), -1 without multi-selection.
    int colunaSelecao = -1;
    // Index of the active-flag column, -1 when the rows carry none (all rows then shown black).
    int colunaAtivo = -1;

    const std::vector<pa::Column> &colunas() const { return m_colunas; }
    int indiceColuna(const QString &nome) const;
    QVariant valor(int linha, int coluna) const;
    QString texto(int linha, int coluna) const;
    int linhas() const { return int(m_linhas.size()); }
    bool selecionada(int linha) const;
    void setSelecionada(int linha, bool marcada);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Stable, nulls first; numbers and dates by value, texts by text.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    std::vector<pa::Column> m_colunas;
    std::vector<std::vector<QVariant>> m_linhas;
};

// The case choice of the search.
enum class CaixaPesquisa { Maiusculas, Minusculas, Identico };

// The WHERE line of a search: the column expression, the predicate and the value to bind to
// :WordSearch. `operador` is one of the operator list's items.
struct FiltroPesquisa {
    QString clausula;   // "WHERE Upper(CAST("nome" AS text)) LIKE :WordSearch"
    QString valor;      // "%ABC%"
    bool tipoDoServidor = false; // the server infers the value's type from the column
};
// Predicate of an operator: "Contendo" "LIKE" with "%" both sides, "Iniciado" "%" after,
// "Finalizado" "%" before, any other item the operator itself. The value is trimmed.
QString predicadoPesquisa(const QString &operador, const QString &valor, QString *valorParametro);
FiltroPesquisa filtroPesquisa(const QString &coluna, const QString &operador, const QString &texto, CaixaPesquisa caixa);
