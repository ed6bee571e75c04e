#pragma once
// The history grid: the day's station records, newest first, each row coloured by its error code.

#include "platform/database.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QTableView>

// The background of a record's row: light red for every error code but 5, light yellow for the
// already-used box (5), none (the normal style) for other messages.
QColor corLinhaErro(const QVariant &mensagem);

inline const QColor kCorErrosGerais(255, 117, 117);   // pnERROR_9999
inline const QColor kCorCaixaUtilizada(255, 255, 128); // pnERROR_0005

class TGradeProducaoModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Coluna {
        const char *caption; // source text, translated on display
        QString field;
        QString formato;     // number pattern, empty for plain
        bool direita;        // header (and cells) right-aligned
        int peso;            // share of the grid's width
    };
    static const QList<Coluna> &colunas();

    explicit TGradeProducaoModel(QObject *parent = nullptr);
    // Takes the rows of the open query (the query keeps its own position afterwards at the first row).
    void carrega(pa::Query &q);
    void limpa();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QString texto(int row, int col) const;
    QVariant mensagem(int row) const { return m_mensagens.value(row); }
    // Captions follow the interface language.
    void retraduz();

private:
    QList<QList<QVariant>> m_linhas;
    QList<QVariant> m_mensagens;
};

// The grid view: read-only rows and, when there are none, the grid platform's own "no data" text
// (from the host's translation file when it provides one).
class TGradeView : public QTableView {
    Q_OBJECT
public:
    explicit TGradeView(QWidget *parent = nullptr);
    static QString textoSemDados();

protected:
    void paintEvent(QPaintEvent *e) override;
    // The columns share the width (they always fit it), the message and description taking most.
    void resizeEvent(QResizeEvent *e) override;
};
