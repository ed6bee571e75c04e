#pragma once
// The history grid: the day's station records, newest first, each row coloured by its error code. The
// rows are TGradeProducaoModel, here; the view that shows them is TGradeView (grade_view.h), included
// with it since whoever shows the grid takes both.

#include "platform/database.h"
#include "station/grade_view.h"
#include "station/leituras_em_fundo.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDate>

#include <exception>
#include <memory>
#include <optional>

// The background of a record's row: light red for every error code but 5, light yellow for the
// already-used box (5), none (the normal style) for other messages.
QColor corLinhaErro(const QVariant &mensagem);

inline const QColor kCorErrosGerais(255, 117, 117);   // pnERROR_9999
inline const QColor kCorCaixaUtilizada(255, 255, 128); // pnERROR_0005

// The grid's rows: the newest station records of the selected day and line, kept in a bounded buffer
// and read a slice at a time. A record handled after the grid was filled is added on top without
// reading the others again; older records are read only when the view scrolls to the end of what it
// holds (canFetchMore / fetchMore), so what a box costs does not grow with the day.
//
// Every read runs off the window's thread (LeiturasEmFundo) and changes the rows when its result
// arrives: the window never waits on the server. A read whose rows were replaced meanwhile (a newer
// load) is dropped.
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
    // The record's number (id_producao_automatica), for whatever keeps things per record.
    static constexpr int RegistroRole = Qt::UserRole + 1;

    // Records read at a time: the newest on a (re)load, the next older ones on each fetch.
    static constexpr int kFatia = 200;
    // Newest records read again with the new ones, so that a record whose number was taken before
    // the latest shown but committed after it still lands in its place.
    static constexpr int kSobreposicao = 10;

    // Reads with the statement of `mainTable` (the window's MainTable) on a query of its own.
    explicit TGradeProducaoModel(const pa::Query &mainTable, QObject *parent = nullptr);

    // How a read that failed is answered: the operator's own reads report every failure (the
    // exception handler); the automatic ones only log a lost connection, which the status box shows
    // already, and report the rest.
    enum class Pedido { Operador, Automatico };

    // The newest records of the day and line (0 = every line), forgetting what was shown. Nothing
    // changes when the read fails.
    void carrega(const QDate &dia, double idLinhaProducao, Pedido pedido = Pedido::Operador);
    // The records of the day and line shown that arrived since the last read, each in its place,
    // without reading the rest; the buffer keeps no more rows than the operator has scrolled through.
    // A refresh asked while one is under way runs once that one is in.
    void acrescentaNovos();
    // Whether the rows are (or the load under way brings) those of this day and line.
    bool mostra(const QDate &dia, double idLinhaProducao) const
    {
        if (m_carga)
            return m_carga->dia == dia && m_carga->linha == idLinhaProducao;
        return m_carregado && m_dia == dia && m_linha == idLinhaProducao;
    }
    // Whether a read is under way (its result not in yet).
    bool lendo() const { return m_leituras.pendentes() > 0; }

    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QString texto(int row, int col) const;
    QVariant mensagem(int row) const;
    qint64 idRegistro(int row) const { return m_registros.at(row).id; }
    // Captions follow the interface language.
    void retraduz();

private:
    // A record as the grid shows it: its texts and colour worked out once, when it is read, since the
    // view asks for them again each time it measures or paints the row.
    struct Registro {
        qint64 id = 0;
        QVariant mensagem;
        QStringList textos; // one per column
        QColor fundo;       // invalid: the view's own
    };
    // The records of the day and line with depoisDe < id < antesDe that are not among conhecidos,
    // newest first, at most one slice. Runs on the reading worker, with the worker's query.
    static QList<Registro> le(pa::Query &query, const QDate &dia, double linha, qint64 depoisDe, qint64 antesDe,
                              const QList<qint64> &conhecidos = {});
    void aplicaCarga(const QDate &dia, double linha, QList<Registro> lidos);
    void aplicaNovos(QList<Registro> lidos);
    void aparaExcedente();
    void falhou(std::exception_ptr erro, Pedido pedido);

    struct Carga {
        QDate dia;
        double linha = 0;
    };
    std::shared_ptr<pa::Query> m_query; // the worker's; never touched on the window's thread after creation
    LeiturasEmFundo m_leituras{this};
    QDate m_dia;
    double m_linha = 0;
    bool m_carregado = false;
    std::optional<Carga> m_carga;   // a load under way, whose rows will replace these
    quint64 m_geracao = 0;          // changes with every load asked: older reads are dropped
    bool m_acrescentando = false;   // a refresh is under way
    bool m_acrescentarDeNovo = false; // and another was asked meanwhile
    bool m_buscandoAntigos = false; // an older slice is under way
    QList<Registro> m_registros;
    int m_capacidade = kFatia; // one slice, and one more for each slice the operator scrolled to
    bool m_temMaisAntigos = false;
};
