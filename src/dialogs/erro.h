#pragma once
// The exception dialog: an exception that escapes a window handler is shown with the operator text
// the host database gives for it, the technical text kept for support. Accounting posting errors
// ("CTB_ONLINE") are answered with the host's list of inconsistencies instead.

#include "dialogs/excecao.h"
#include "platform/database.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <memory>

class QAction;
class QMenu;
class QPagedPaintDevice;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QLabel;

class TF_Erro : public pa::ComExcecaoTratada<QDialog> {
    Q_OBJECT
public:
    explicit TF_Erro(QWidget *parent = nullptr);

    QLabel *Image2 = nullptr;
    QPushButton *SpeedButton1 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Copiarinformaestcnicas1 = nullptr;
    QAction *Fechar1 = nullptr;
    QString sMensagemTecnica;

    // The application's exception handler. Messages arriving while one is shown follow it in order.
    void Translate(QObject *sender, const QString &mensagem);
    void SpeedButton1Click();
    void Copiarinformaestcnicas1Click();

    // The text the copy puts on the clipboard.
    QString textoInformacoesTecnicas() const;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    void mostraPendentes();
    void mostra(const QString &mensagem);

    bool m_mostrando = false;
    QStringList m_pendentes;
};

extern TF_Erro *F_Erro;

// Common base of the plug-in's single-list windows.
class TF_Single_Form5 : public pa::ComExcecaoTratada<QDialog> {
    Q_OBJECT
public:
    explicit TF_Single_Form5(QWidget *parent = nullptr);
};

// A query's rows for a read-only grid: the captions and fields given, in that order.
class TQueryTableModel : public QAbstractTableModel {
public:
    struct Coluna {
        QString caption;
        QString field;
    };
    explicit TQueryTableModel(QList<Coluna> colunas, QObject *parent = nullptr);
    void carrega(pa::Query &q);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    QString texto(int row, int col) const;

private:
    QList<Coluna> m_colunas;
    QList<QList<QVariant>> m_linhas;
};

class TF_ProcessarContabilizacaoInconsistencia : public TF_Single_Form5 {
    Q_OBJECT
public:
    explicit TF_ProcessarContabilizacaoInconsistencia(QWidget *parent = nullptr);

    pa::Query Q_Inconsistencia;
    TQueryTableModel *modelo = nullptr;
    QTableView *cxGrid = nullptr;
    QPushButton *btnImprime = nullptr;
    QString nomeEmpresa;
    QString periodo;

    void reabre();
    // The report "Relação Inconsistências Contabilização" on the default printer.
    void btnImprimeClick();
    // The same report on any paged device (a PDF writer in tests).
    void imprime(QPagedPaintDevice &device);
};
