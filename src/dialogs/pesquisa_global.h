#pragma once
// The lookup windows: a caller's SELECT shown in a grid, narrowed by a word search or sorted by a
// column, returning a value of the chosen row (or of every ticked row). One instance of each lives
// from the plug-in's load to LibExit.

#include "dialogs/excecao.h"
#include "dialogs/pesquisa_global_comum.h"
#include "platform/database.h"

#include <QDialog>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTableView;
class QToolBar;
class QToolButton;

enum pgStyle { pgSingle = 0, pgWordSearch = 1 };

// The first member: the caller's statement carries the parameter WordSearch itself.
class TF_PesquisaGlobal : public pa::ComExcecaoTratada<QDialog> {
    Q_OBJECT
public:
    explicit TF_PesquisaGlobal(QWidget *parent = nullptr);

    pa::Query Query;
    int ResultField = 1; // from 1
    QLineEdit *WordSearch = nullptr;
    QRadioButton *RadioConteudo = nullptr;
    QRadioButton *RadioIniciado = nullptr;
    QRadioButton *RadioFinalizado = nullptr;
    QPushButton *B_Pesquisar = nullptr;
    QToolButton *B_OK = nullptr;
    QToolButton *B_Cancela = nullptr;
    QTableView *DBGrid1 = nullptr;
    TPesquisaModelo *modelo = nullptr;

    // Shows the rows; the chosen row's value of ResultField, Null on cancel.
    QVariant Open();
    // A value of the chosen row, index from 1; Null outside.
    QVariant GetResults(int indice) const;

    void B_PesquisarClick();
    void B_OKClick();
    void B_CancelaClick();
    void DBGrid1TitleClick(int coluna);

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    QVariantList m_resultado;
};

// The members with a word-search panel; each fixes what it supports.
class TF_PesquisaPalavra : public pa::ComExcecaoTratada<QDialog> {
    Q_OBJECT
public:
    QFrame *Panel1 = nullptr;
    QRadioButton *RadioMaiuscula = nullptr;
    QRadioButton *RadioMinuscula = nullptr;
    QRadioButton *RadioIdentico = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QLineEdit *Word_Search = nullptr;
    QFrame *pnlAtivo = nullptr;
    QCheckBox *chkAtivos = nullptr;
    QCheckBox *chkInativos = nullptr;
    QFrame *pnlMultiplasSelecao = nullptr;
    QToolButton *b_SelecionarTodos = nullptr;
    QToolButton *b_DesmarcarTodos = nullptr;
    QToolButton *b_InverterSelecao = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QToolButton *B_OK = nullptr;
    QToolButton *B_Cancela = nullptr;
    QToolButton *B_Localiza = nullptr;
    QToolButton *B_Tabela = nullptr;
    QTableView *cxGrid1 = nullptr;
    TPesquisaModelo *modelo = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QMenu *PopupMenu2 = nullptr;
    pa::Query Query;

    // The statement as last run (tests and the exception dialog show it).
    QString sqlAtual() const { return Query.sql(); }

    QString Predicado(const QString &operador, const QString &valor, QString *valorParametro = nullptr) const
    {
        return predicadoPesquisa(operador, valor, valorParametro);
    }

    void B_LocalizaClick();
    void B_OKClick();
    void B_CancelaClick();
    void B_TabelaClick();
    void B_SairClick() { B_CancelaClick(); }
    void Word_SearchChange();
    void cxGrid1DBTableView1DblClick();
    void cxGrid1TitleClick(int coluna);
    void chkAtivosClick() { B_LocalizaClick(); }
    void chkInativosClick() { B_LocalizaClick(); }
    void b_SelecionarTodosClick();
    void b_DesmarcarTodosClick();
    void b_InverterSelecaoClick();

protected:
    struct Perfil {
        QString abertura;          // first line of the statement
        QStringList operadores;
        bool aceitaLinhaUnica = false;
        bool ordenaPorSql = false; // title click reorders on the server, else in the grid
        bool ocultaRowid = false;
    };
    TF_PesquisaPalavra(const Perfil &perfil, QWidget *parent);
    // Sets every row's tick from its current one, keeping the current row.
    void marcaTodas(const std::function<bool(bool)> &novoEstado);

    // Runs the dialog over the statement; true on OK. The caller reads the rows before closing.
    bool executa(const QString &sql, int defaultField, int defaultOperator, pgStyle style, bool multipla,
                 const QString &nomeCampoAtivo, const QString &ordem);
    int linhaAtual() const;
    void fechaConsulta();

    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    QStringList linhasSql(const QString &where, const QString &orderBy) const;
    void abre(const QString &where, const QString &valor, bool tipoDoServidor, const QString &orderBy);
    void ajustaGrade();
    void pesquisaInicial();

    Perfil m_perfil;
    QString m_sql;
    QString m_nomeCampoAtivo;
    QString m_where, m_valor, m_orderBy;
    bool m_tipoDoServidor = false;
    int m_colunaOrdem = -1;
    Qt::SortOrder m_ordem = Qt::AscendingOrder;
};

class TF_PesquisaGlobal2 : public TF_PesquisaPalavra {
    Q_OBJECT
public:
    explicit TF_PesquisaGlobal2(QWidget *parent = nullptr);
    // Fields and operator from 1; the chosen row's value, Null on cancel.
    QVariant Open(const QString &SQL, int ResultField, int DefaultField = 1, int DefaultOperator = 1,
                  pgStyle Style = pgWordSearch);
};

class TF_PesquisaGlobal5 : public TF_PesquisaPalavra {
    Q_OBJECT
public:
    explicit TF_PesquisaGlobal5(QWidget *parent = nullptr);
    // As TF_PesquisaGlobal2, ordered by OrderField when given; one row found is taken at once.
    QVariant Open(const QString &SQL, int ResultField, int DefaultField = 1, int DefaultOperator = 1,
                  pgStyle Style = pgWordSearch, const QString &OrderField = QString());
};

struct TParametrosPesquisa {
    QString Sql;
    // The result column counts from 0, so that with multi-selection 1 is the first column after SEL;
    // the preselected search column and operator count from 1 as in the other members (3 is "Contendo").
    QVariant ResultField;
    QVariant DefaultField;
    QVariant DefaultOperator;
    QString nomeCampoAtivo;
    pgStyle Style = pgWordSearch;
    bool utilizaMultiplasSelecao = false;
};

class TF_PesquisaGlobal5Report : public TF_PesquisaPalavra {
    Q_OBJECT
public:
    explicit TF_PesquisaGlobal5Report(QWidget *parent = nullptr);

    TParametrosPesquisa parametrosPesquisa;
    void reiniciaParametros();
    // The chosen values (of every ticked row with multi-selection); nothing when cancelled.
    std::optional<QStringList> Open();
};

// The load-time instances (the library's lifetime creates and frees them).
extern TF_PesquisaGlobal *F_PesquisaGlobal;
extern TF_PesquisaGlobal2 *F_PesquisaGlobal2;
extern TF_PesquisaGlobal5 *F_PesquisaGlobal5;
extern TF_PesquisaGlobal5Report *F_PesquisaGlobal5Report;
