#pragma once
// The automated production station window: line and date selection, start and stop, the status
// text, the day's station records and the monitor log. The production itself runs on the reading
// thread, which sees the window only through StationContext.

#include "dialogs/excecao.h"
#include "production/station_context.h"
#include "production/thread_leitura.h"
#include "station/limitador_status.h"

#include <QWidget>

#include <atomic>
#include <map>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class TGradeProducaoModel;
class TPainelEstatisticas;
class TPainelEtiqueta;
class TGradeView;

class TF_ProducaoAutomatizada : public pa::ComExcecaoTratada<QWidget>, public StationContext {
    Q_OBJECT
public:
    explicit TF_ProducaoAutomatizada(QWidget *parent = nullptr);
    ~TF_ProducaoAutomatizada() override;

    // Components, named as the operator documentation and the launcher's automation know them.
    QLabel *lbLinha = nullptr;
    QComboBox *DBLookupComboBox1 = nullptr;
    QLabel *lbData = nullptr;
    QDateEdit *cxDateEdit1 = nullptr;
    QLabel *lbEstacao = nullptr;
    QLineEdit *edtestacao_ = nullptr;
    QFrame *pnInicio = nullptr;
    QPushButton *btnInicio = nullptr;
    QLineEdit *edtprogresso = nullptr;
    QToolButton *btnatualizar = nullptr;
    QToolButton *btnTabelaErros = nullptr;
    TGradeView *cxGrid1 = nullptr;
    TGradeProducaoModel *cxGrid1DBTableView1 = nullptr;
    QFrame *pnLegenda = nullptr;
    QLabel *lbLegendas = nullptr;
    QFrame *pnERROR_9999 = nullptr;
    QLabel *lbErrosGerais = nullptr;
    QFrame *pnERROR_0005 = nullptr;
    QLabel *lbCaixaUtilizada = nullptr;
    QCheckBox *cbMonitorar = nullptr;
    QCheckBox *cbReiniciaThread = nullptr;
    QLabel *lbF10 = nullptr;
    QLabel *lbF10Descricao = nullptr;
    QFrame *pnMonitorar = nullptr;
    QPlainTextEdit *mmMonitorar = nullptr;
    QTimer *TimerThread = nullptr;
    TPainelEtiqueta *pnEtiqueta = nullptr; // the last label printed
    TPainelEstatisticas *pnEstatisticas = nullptr; // the line's figures

    pa::Query Q_Empresa_;
    pa::Query Q_ValidaTodasLinhasAplipack_;
    pa::Query Q_Parametros_;
    pa::Query Q_ParametrosProducao_;
    pa::Query Q_ParametrosPLC_;
    pa::Query Q_Processo_;
    pa::Query MainTable;

    ThreadLeituraJanela *ThreadLeitura = nullptr;

    // Handlers.
    void FormShow();
    void FormClose();
    void FormKeyDown(int key);
    void btnInicioClick();
    void Q_EmpresaAfterScroll();
    void DBLookupComboBox1CloseUp();
    void DBLookupComboBox1Exit();
    void cxDateEdit1PropertiesEditValueChanged();
    void edtprogressoChange();
    void btnatualizarClick();
    void btnTabelaErrosClick();
    void cbMonitorarClick();
    void TimerThreadTimer();
    void ControlaExecucao(bool Iniciar);
    void HabilitaBotaoInicio();
    void ExecutarDepoisThread(ThreadLeituraJanela *thread);

    bool executando() const { return m_executando; }
    // Reading threads of this window started and not yet past their end handler.
    int threadsVivas() const { return m_threadsVivas; }
    // Selects a line of the selector by its id as the operator would; false when it is not offered.
    bool selecionaLinha(double idLinhaProducao);
    // True once the window was closed and no reading thread of it is left: it may be released.
    bool liberavel() const { return m_fechada && m_threadsVivas == 0 && !m_iniciando; }

    // StationContext
    const pa::Query &Q_Empresa() const override { return Q_Empresa_; }
    const pa::Query &Q_Parametros() const override { return Q_Parametros_; }
    const pa::Query &Q_ParametrosProducao() const override { return Q_ParametrosProducao_; }
    const pa::Query &Q_Processo() const override { return Q_Processo_; }
    pa::Query &Q_ParametrosPLC() override { return Q_ParametrosPLC_; }
    const pa::Query *Q_ValidaTodasLinhasAplipack() const override { return &Q_ValidaTodasLinhasAplipack_; }
    const pa::Query &designQuery(const QString &name) const override;
    QString edtestacao() const override { return m_nomeEstacao; }
    QDate dataSelecionada() const override { return m_data; }
    void Monitoragem(const QString &msg) override;
    void setProgresso(const QString &text) override;
    void ExecutaBotaoAtualizar() override;

signals:
    // The window was closed and its last reading thread has ended.
    void podeLiberar();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void retraduz();
    void preencheSeletor();
    void moveQ_EmpresaPara(int linha);
    void setBordasExecucao(bool fechavel);
    void corPainelInicio(const QColor &cor);
    void noThreadUI(std::function<void()> f);
    void inicia();
    void abreParametrosDaLinha(bool sempre);
    void atualizaGrade();
    // What the reading thread asks of the window (its status text, a refresh of the grid) waits in
    // m_limitador and is served by one timer: agendaBomba arms it when the limiter says, bomba serves
    // what is due.
    void agendaBomba();
    void bomba();
    // Shows a status text of the window's own, dropping whatever the reading thread asked before.
    void mostraProgresso(const QString &text);
    // The selection a start or stop line of the process log names.
    QString descricaoExecucao(const QString &esteira) const;

    bool m_executando = false;
    bool m_iniciando = false;     // a start is creating its reading thread (which may serve events)
    bool m_inicioPendente = false; // start once the previous reading thread has ended
    bool m_parametrosAbertos = false;
    double m_empresaParametros = 0;
    LimitadorStatus m_limitador; // the status texts and refreshes asked of the window, and when they are due
    QTimer *m_timerBomba = nullptr;
    std::atomic<bool> m_monitorando{false}; // cbMonitorar, readable from the reading thread
    bool m_captionAsuan = false;
    bool m_mostrada = false;
    bool m_reexibindo = false;
    bool m_fechada = false;
    int m_threadsVivas = 0;
    QString m_nomeEstacao;
    QDate m_data;
    mutable std::map<QString, std::unique_ptr<pa::Query>> m_querysDesenho;
};

extern TF_ProducaoAutomatizada *F_ProducaoAutomatizada;
