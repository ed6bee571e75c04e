#include "station/producao_automatizada.h"

#include "data/korva.h"
#include "platform/datetime.h"
#include "platform/log.h"
#include "production/monitor_log.h"
#include "station/grade_producao.h"
#include "station/metricas_estacao.h"
#include "station/painel_estatisticas.h"
#include "station/painel_etiqueta.h"
#include "station/sql_estacao.h"
#include "station/tabela_erros.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

TF_ProducaoAutomatizada *F_ProducaoAutomatizada = nullptr;

namespace {

const QColor kVerde(0, 128, 0);
const QColor kVermelho204(204, 0, 0);
const QColor kCinzaMedio(160, 160, 164);
const QDate kDataVazia(1900, 1, 1);

QFrame *amostraCor(QWidget *parent, const QString &nome, const QColor &cor)
{
    auto *f = new QFrame(parent);
    f->setObjectName(nome);
    f->setFixedSize(28, 16);
    f->setFrameShape(QFrame::Box);
    f->setAutoFillBackground(true);
    QPalette p = f->palette();
    p.setColor(QPalette::Window, cor);
    f->setPalette(p);
    return f;
}

QLabel *rotulo(QWidget *parent, const QString &nome)
{
    auto *l = new QLabel(parent);
    l->setObjectName(nome);
    return l;
}

} // namespace

TF_ProducaoAutomatizada::TF_ProducaoAutomatizada(QWidget *parent) : ComExcecaoTratada<QWidget>(parent)
{
    setObjectName(QStringLiteral("F_ProducaoAutomatizada"));
    setWindowFlags(Qt::Window);
    resize(1024, 700);

    Q_Empresa_.setSql(sqlestacao::Q_Empresa);
    Q_ValidaTodasLinhasAplipack_.setSql(sqlestacao::Q_ValidaTodasLinhasAplipack);
    Q_Parametros_.setSql(sqlestacao::Q_Parametros);
    Q_ParametrosProducao_.setSql(sqlestacao::Q_ParametrosProducao);
    Q_ParametrosPLC_.setSql(sqlestacao::Q_ParametrosPLC);
    Q_Processo_.setSql(sqlestacao::Q_Processo);
    MainTable.setSql(sqlestacao::MainTable);

    // Top panel: the selection, the start/stop button and the status box.
    auto *pnTopo = new QFrame(this);
    pnTopo->setObjectName(QStringLiteral("pnTopo"));
    pnTopo->setFrameShape(QFrame::StyledPanel);
    lbLinha = rotulo(pnTopo, QStringLiteral("lbLinha"));
    DBLookupComboBox1 = new QComboBox(pnTopo);
    DBLookupComboBox1->setObjectName(QStringLiteral("DBLookupComboBox1"));
    DBLookupComboBox1->setMinimumWidth(320);
    DBLookupComboBox1->installEventFilter(this);
    lbData = rotulo(pnTopo, QStringLiteral("lbData"));
    cxDateEdit1 = new QDateEdit(pnTopo);
    cxDateEdit1->setObjectName(QStringLiteral("cxDateEdit1"));
    cxDateEdit1->setCalendarPopup(true);
    cxDateEdit1->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    cxDateEdit1->setMinimumDate(kDataVazia);
    cxDateEdit1->setSpecialValueText(QStringLiteral(" "));
    cxDateEdit1->setDate(kDataVazia);
    cxDateEdit1->setMinimumWidth(130);
    lbEstacao = rotulo(pnTopo, QStringLiteral("lbEstacao"));
    edtestacao_ = new QLineEdit(pnTopo);
    edtestacao_->setObjectName(QStringLiteral("edtestacao"));
    edtestacao_->setEnabled(false);
    edtestacao_->setMinimumWidth(180);
    pnInicio = new QFrame(pnTopo);
    pnInicio->setObjectName(QStringLiteral("pnInicio"));
    pnInicio->setAutoFillBackground(true);
    pnInicio->setMinimumSize(150, 48);
    btnInicio = new QPushButton(pnInicio);
    btnInicio->setObjectName(QStringLiteral("btnInicio"));
    btnInicio->setFlat(true);
    btnInicio->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont fb = btnInicio->font();
    fb.setBold(true);
    fb.setPointSize(fb.pointSize() + 4);
    btnInicio->setFont(fb);
    QPalette pb = btnInicio->palette();
    pb.setColor(QPalette::ButtonText, Qt::white);
    btnInicio->setPalette(pb);
    auto *li = new QVBoxLayout(pnInicio);
    li->setContentsMargins(2, 2, 2, 2);
    li->addWidget(btnInicio);
    // The status box changes twice per box: its sunken edge is a plain frame around an opaque,
    // frameless text, which repaints alone and for a fraction of what the style's line edit costs.
    auto *pnProgresso = new QFrame(pnTopo);
    pnProgresso->setObjectName(QStringLiteral("pnProgresso"));
    pnProgresso->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    edtprogresso = new QLineEdit(pnProgresso);
    edtprogresso->setObjectName(QStringLiteral("edtprogresso"));
    edtprogresso->setReadOnly(true);
    edtprogresso->setFrame(false);
    edtprogresso->setAutoFillBackground(true); // opaque: its frame and the panel behind stay as they are
    auto *lp = new QVBoxLayout(pnProgresso);
    lp->setContentsMargins(1, 1, 1, 1);
    lp->addWidget(edtprogresso);
    QFont fp = edtprogresso->font();
    fp.setBold(true);
    fp.setPointSize(fp.pointSize() + 2);
    edtprogresso->setFont(fp);

    auto campo = [](QLabel *l, QWidget *w) {
        auto *v = new QVBoxLayout;
        v->setSpacing(2);
        v->addWidget(l);
        v->addWidget(w);
        return v;
    };
    auto *linhaTopo = new QHBoxLayout;
    linhaTopo->addLayout(campo(lbLinha, DBLookupComboBox1), 3);
    linhaTopo->addLayout(campo(lbData, cxDateEdit1), 1);
    linhaTopo->addLayout(campo(lbEstacao, edtestacao_), 2);
    linhaTopo->addWidget(pnInicio);
    auto *lt = new QVBoxLayout(pnTopo);
    lt->addLayout(linhaTopo);
    lt->addWidget(pnProgresso);

    // Right strip.
    btnatualizar = new QToolButton(this);
    btnatualizar->setObjectName(QStringLiteral("btnatualizar"));
    btnatualizar->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    btnatualizar->setIconSize(QSize(32, 32));
    btnTabelaErros = new QToolButton(this);
    btnTabelaErros->setObjectName(QStringLiteral("btnTabelaErros"));
    btnTabelaErros->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btnTabelaErros->setIconSize(QSize(32, 32));
    pnEtiqueta = new TPainelEtiqueta(this);
    pnEstatisticas = new TPainelEstatisticas(this);
    auto *faixa = new QVBoxLayout;
    faixa->addWidget(btnatualizar);
    faixa->addWidget(btnTabelaErros);
    faixa->addWidget(pnEtiqueta->botaoAlterna());
    faixa->addWidget(pnEstatisticas->botaoAlterna());
    faixa->addStretch();

    // Centre: the history grid.
    cxGrid1 = new TGradeView(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    cxGrid1DBTableView1 = new TGradeProducaoModel(MainTable, this);
    cxGrid1->setModel(cxGrid1DBTableView1);
    cxGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);

    // Legend bar.
    pnLegenda = new QFrame(this);
    pnLegenda->setObjectName(QStringLiteral("pnLegenda"));
    pnLegenda->setFrameShape(QFrame::StyledPanel);
    lbLegendas = rotulo(pnLegenda, QStringLiteral("lbLegendas"));
    pnERROR_9999 = amostraCor(pnLegenda, QStringLiteral("pnERROR_9999"), kCorErrosGerais);
    lbErrosGerais = rotulo(pnLegenda, QStringLiteral("lbErrosGerais"));
    pnERROR_0005 = amostraCor(pnLegenda, QStringLiteral("pnERROR_0005"), kCorCaixaUtilizada);
    lbCaixaUtilizada = rotulo(pnLegenda, QStringLiteral("lbCaixaUtilizada"));
    cbMonitorar = new QCheckBox(pnLegenda);
    cbMonitorar->setObjectName(QStringLiteral("cbMonitorar"));
    cbReiniciaThread = new QCheckBox(pnLegenda);
    cbReiniciaThread->setObjectName(QStringLiteral("cbReiniciaThread"));
    cbReiniciaThread->setChecked(false);
    cbReiniciaThread->hide();
    lbF10 = rotulo(pnLegenda, QStringLiteral("lbF10"));
    lbF10->hide();
    lbF10Descricao = rotulo(pnLegenda, QStringLiteral("lbF10Descricao"));
    lbF10Descricao->hide();
    auto *ll = new QHBoxLayout(pnLegenda);
    ll->addWidget(lbLegendas);
    ll->addWidget(pnERROR_9999);
    ll->addWidget(lbErrosGerais);
    ll->addSpacing(16);
    ll->addWidget(pnERROR_0005);
    ll->addWidget(lbCaixaUtilizada);
    ll->addSpacing(24);
    ll->addWidget(cbMonitorar);
    ll->addWidget(cbReiniciaThread);
    ll->addStretch();
    ll->addWidget(lbF10);
    ll->addWidget(lbF10Descricao);

    // Log panel.
    pnMonitorar = new QFrame(this);
    pnMonitorar->setObjectName(QStringLiteral("pnMonitorar"));
    pnMonitorar->setMinimumHeight(120);
    mmMonitorar = new QPlainTextEdit(pnMonitorar);
    mmMonitorar->setObjectName(QStringLiteral("mmMonitorar"));
    mmMonitorar->setReadOnly(true);
    auto *lm = new QVBoxLayout(pnMonitorar);
    lm->setContentsMargins(0, 0, 0, 0);
    lm->addWidget(mmMonitorar);

    auto *centro = new QHBoxLayout;
    centro->addWidget(cxGrid1, 1);
    centro->addWidget(pnEtiqueta);
    centro->addWidget(pnEstatisticas);
    centro->addLayout(faixa);
    auto *raiz = new QVBoxLayout(this);
    raiz->addWidget(pnTopo);
    raiz->addLayout(centro, 3);
    raiz->addWidget(pnLegenda);
    raiz->addWidget(pnMonitorar, 1);

    TimerThread = new QTimer(this);
    m_timerBomba = new QTimer(this);
    m_timerBomba->setSingleShot(true);
    m_timerBomba->setTimerType(Qt::PreciseTimer); // a coarse one may come a little early, and wake again

    connect(DBLookupComboBox1, &QComboBox::currentIndexChanged, this, pa::guarded(this, [this](int i) {
                if (i >= 0) {
                    moveQ_EmpresaPara(i);
                    Q_EmpresaAfterScroll();
                }
            }));
    connect(DBLookupComboBox1, &QComboBox::activated, this, pa::guarded(this, [this] { DBLookupComboBox1CloseUp(); }));
    connect(cxDateEdit1, &QDateEdit::dateChanged, this,
            pa::guarded(this, [this] { cxDateEdit1PropertiesEditValueChanged(); }));
    connect(edtprogresso, &QLineEdit::textChanged, this, pa::guarded(this, [this] { edtprogressoChange(); }));
    connect(btnInicio, &QPushButton::clicked, this, pa::guarded(this, [this] { btnInicioClick(); }));
    connect(btnatualizar, &QToolButton::clicked, this, pa::guarded(this, [this] { btnatualizarClick(); }));
    connect(btnTabelaErros, &QToolButton::clicked, this, pa::guarded(this, [this] { btnTabelaErrosClick(); }));
    connect(cbMonitorar, &QCheckBox::clicked, this, pa::guarded(this, [this] { cbMonitorarClick(); }));
    connect(cbMonitorar, &QCheckBox::toggled, this, [this](bool marcado) { m_monitorando = marcado; });
    connect(TimerThread, &QTimer::timeout, this, pa::guarded(this, [this] { TimerThreadTimer(); }));
    connect(m_timerBomba, &QTimer::timeout, this, pa::guarded(this, [this] { bomba(); }));
    pnEstatisticas->acompanha(DBLookupComboBox1, cxDateEdit1);
    AcompanhaExecucaoNasMetricas(this);

    // Key preview: the window sees keys before its controls.
    qApp->installEventFilter(this);

    mostraProgresso(QStringLiteral("Parado"));
    edtprogressoChange();
    corPainelInicio(kCinzaMedio);
    pnInicio->setEnabled(false);
    retraduz();
}

TF_ProducaoAutomatizada::~TF_ProducaoAutomatizada()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    if (F_ProducaoAutomatizada == this)
        F_ProducaoAutomatizada = nullptr;
}

void TF_ProducaoAutomatizada::retraduz()
{
    setWindowTitle(m_captionAsuan ? tr("Produção Automática - Asuan")
                                  : tr("Produção Automática - Conexão Balança/Leitor Serial"));
    lbLinha->setText(tr("Linha de Produção"));
    lbData->setText(tr("Data de Produção"));
    lbEstacao->setText(tr("Estação de Trabalho"));
    btnInicio->setText(m_executando ? tr("Parar") : tr("Iniciar"));
    btnatualizar->setToolTip(tr("Atualiza Informações"));
    btnTabelaErros->setToolTip(tr("Tabela de Erros PLC/ERP"));
    lbLegendas->setText(tr("Legendas:"));
    lbErrosGerais->setText(tr("Erros gerais"));
    lbCaixaUtilizada->setText(tr("Caixa já utilizada"));
    cbMonitorar->setText(tr("Monitorar"));
    cbReiniciaThread->setText(tr("Reiniciar Processo Automaticamente"));
    lbF10->setText(tr("F10"));
    lbF10Descricao->setText(tr("- Parar Automação Asuan"));
    cxGrid1DBTableView1->retraduz();
}

void TF_ProducaoAutomatizada::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        retraduz();
    QWidget::changeEvent(e);
}

void TF_ProducaoAutomatizada::corPainelInicio(const QColor &cor)
{
    QPalette p = pnInicio->palette();
    p.setColor(QPalette::Window, cor);
    pnInicio->setPalette(p);
}

void TF_ProducaoAutomatizada::setBordasExecucao(bool fechavel)
{
    Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint;
    if (fechavel)
        f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (windowFlags() == f)
        return;
    const bool visivel = isVisible();
    const Qt::WindowStates estado = windowState();
    m_reexibindo = true;
    setWindowFlags(f);
    if (visivel) {
        setWindowState(estado);
        show();
    }
    m_reexibindo = false;
}

void TF_ProducaoAutomatizada::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_reexibindo || m_mostrada)
        return;
    m_mostrada = true;
    FormShow();
}

void TF_ProducaoAutomatizada::preencheSeletor()
{
    const QSignalBlocker bloqueio(DBLookupComboBox1);
    DBLookupComboBox1->clear();
    if (!Q_Empresa_.active())
        return;
    for (Q_Empresa_.first(); !Q_Empresa_.eof(); Q_Empresa_.next())
        DBLookupComboBox1->addItem(Q_Empresa_.field(QStringLiteral("DESCRICAO")).asString(),
                                   Q_Empresa_.field(QStringLiteral("ID_LINHA_PRODUCAO")).asFloat());
    Q_Empresa_.first();
    DBLookupComboBox1->setCurrentIndex(Q_Empresa_.isEmpty() ? -1 : 0);
}

void TF_ProducaoAutomatizada::moveQ_EmpresaPara(int linha)
{
    Q_Empresa_.first();
    for (int i = 0; i < linha && !Q_Empresa_.eof(); ++i)
        Q_Empresa_.next();
}

bool TF_ProducaoAutomatizada::selecionaLinha(double idLinhaProducao)
{
    const int i = DBLookupComboBox1->findData(idLinhaProducao);
    if (i < 0)
        return false;
    DBLookupComboBox1->setCurrentIndex(i);
    DBLookupComboBox1CloseUp();
    return true;
}

void TF_ProducaoAutomatizada::FormShow()
{
    // 1. The station can be closed while stopped; it fills the screen.
    setBordasExecucao(true);
    setWindowState(windowState() | Qt::WindowMaximized);
    // 2. The lines offered and the 'Aplipack' lines of the user.
    Q_Empresa_.close();
    Q_Empresa_.open();
    preencheSeletor();
    Q_EmpresaAfterScroll();
    Q_ValidaTodasLinhasAplipack_.close();
    Q_ValidaTodasLinhasAplipack_.open();
    // 3. The caption follows the line current now and is not changed afterwards.
    m_captionAsuan = Q_Empresa_.field(QStringLiteral("FORNECEDOR_ESTEIRA_AUTOMAT")).asString() ==
                     QStringLiteral("Asuan");
    retraduz();
    // 4.
    HabilitaBotaoInicio();
    // 5. The server's day.
    cxDateEdit1->setDate(pa::fromDayNumber(DataHoraServidor()).date());
    // 6.
    m_nomeEstacao = NomeEstacao();
    edtestacao_->setText(m_nomeEstacao);
    // 7. Company and station parameters of the line shown; they follow the line chosen afterwards.
    abreParametrosDaLinha(true);
    m_parametrosAbertos = true;
    // 8.
    mostraProgresso(QStringLiteral("Aguardando iniciar o processo..."));
    TimerThread->stop();
    codControleConexao = 10;
    // Step 4 ran before the date and the station name existed: look again now that both are in, and
    // show the day's records of the line shown, so a ready station opens ready.
    HabilitaBotaoInicio();
    btnatualizarClick();
}

void TF_ProducaoAutomatizada::closeEvent(QCloseEvent *e)
{
    FormClose();
    e->accept();
    QWidget::closeEvent(e);
    if (liberavel())
        emit podeLiberar();
}

void TF_ProducaoAutomatizada::FormClose()
{
    m_inicioPendente = false;
    if (ThreadLeitura && !ThreadLeitura->Terminated())
        ThreadLeitura->Terminate();
    ThreadLeitura = nullptr;
    TimerThread->stop();
    // The components stay until every thread of this window has run its end handler.
    m_fechada = true;
}

bool TF_ProducaoAutomatizada::eventFilter(QObject *watched, QEvent *e)
{
    if (e->type() == QEvent::KeyPress && isVisible()) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && (w == this || isAncestorOf(w))) {
            auto *k = static_cast<QKeyEvent *>(e);
            if (k->key() == Qt::Key_F10 && !k->isAutoRepeat()) {
                try {
                    FormKeyDown(k->key());
                } catch (...) {
                    pa::handleCurrentException(this);
                }
                return true;
            }
        }
    }
    if (watched == DBLookupComboBox1 && e->type() == QEvent::FocusOut) {
        try {
            DBLookupComboBox1Exit();
        } catch (...) {
            pa::handleCurrentException(this);
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TF_ProducaoAutomatizada::FormKeyDown(int key)
{
    if (key == Qt::Key_F10 && pnInicio->isEnabled())
        btnInicioClick();
}

void TF_ProducaoAutomatizada::Q_EmpresaAfterScroll()
{
    HabilitaBotaoInicio();
    Q_Processo_.close();
    Q_Processo_.param(QStringLiteral("id_linha_producao"))
        .setDouble(Q_Empresa_.field(QStringLiteral("ID_LINHA_PRODUCAO")).asFloat());
    Q_Processo_.open();
    // The workstation's settings (company parameters, printer ports) are those of the line chosen.
    if (m_parametrosAbertos)
        abreParametrosDaLinha(false);
}

void TF_ProducaoAutomatizada::abreParametrosDaLinha(bool sempre)
{
    const double empresa = Q_Empresa_.field(QStringLiteral("CODIGO_EMPRESA")).asFloat();
    if (!sempre && empresa == m_empresaParametros && Q_Parametros_.active() && Q_ParametrosProducao_.active())
        return;
    Q_Parametros_.close();
    Q_Parametros_.param(QStringLiteral("codigo_empresa")).setDouble(empresa);
    Q_Parametros_.open();
    Q_ParametrosProducao_.close();
    Q_ParametrosProducao_.param(QStringLiteral("codigo_empresa")).setDouble(empresa);
    Q_ParametrosProducao_.param(QStringLiteral("nome_estacao")).setText(m_nomeEstacao);
    Q_ParametrosProducao_.open();
    m_empresaParametros = empresa;
}

void TF_ProducaoAutomatizada::DBLookupComboBox1CloseUp()
{
    HabilitaBotaoInicio();
}

void TF_ProducaoAutomatizada::DBLookupComboBox1Exit()
{
    HabilitaBotaoInicio();
}

void TF_ProducaoAutomatizada::cxDateEdit1PropertiesEditValueChanged()
{
    m_data = cxDateEdit1->date() == kDataVazia ? QDate() : cxDateEdit1->date();
    HabilitaBotaoInicio();
}

void TF_ProducaoAutomatizada::edtprogressoChange()
{
    const QColor cor = edtprogresso->text() == QStringLiteral("Parado") ? QColor(Qt::red) : QColor(Qt::black);
    QPalette p = edtprogresso->palette();
    if (p.color(QPalette::Text) == cor)
        return;
    p.setColor(QPalette::Text, cor);
    edtprogresso->setPalette(p);
}

void TF_ProducaoAutomatizada::HabilitaBotaoInicio()
{
    const bool dataPreenchida = cxDateEdit1->date() != kDataVazia;
    if (!edtestacao_->text().isEmpty() && !DBLookupComboBox1->currentText().isEmpty() && dataPreenchida) {
        if (!m_executando) {
            corPainelInicio(kVerde);
            pnInicio->setEnabled(true);
        } else {
            btnInicio->setText(tr("Parar"));
            corPainelInicio(kVermelho204);
        }
    } else {
        corPainelInicio(kCinzaMedio);
        pnInicio->setEnabled(false);
    }
}

void TF_ProducaoAutomatizada::btnTabelaErrosClick() { MostraTabelaErros(this); }

void TF_ProducaoAutomatizada::btnatualizarClick()
{
    cxGrid1DBTableView1->carrega(cxDateEdit1->date(), Q_Empresa_.field(QStringLiteral("ID_LINHA_PRODUCAO")).asFloat());
}

// After a box: the records that arrived since are added on top; the rest is not read again. The
// reads run off the window's thread (the grid's worker), so a server that does not answer never holds
// the window. While the server is away the status box already says the station is reconnecting; a
// dialog per refresh would only bury the operator in boxes. The grid keeps what it shows, and the
// first refresh after the reconnection reads everything that arrived meanwhile.
void TF_ProducaoAutomatizada::atualizaGrade()
{
    const double linha = Q_Empresa_.field(QStringLiteral("ID_LINHA_PRODUCAO")).asFloat();
    if (cxGrid1DBTableView1->mostra(cxDateEdit1->date(), linha))
        cxGrid1DBTableView1->acrescentaNovos();
    else
        cxGrid1DBTableView1->carrega(cxDateEdit1->date(), linha, TGradeProducaoModel::Pedido::Automatico);
}

void TF_ProducaoAutomatizada::cbMonitorarClick()
{
    if (cbMonitorar->isChecked()) {
        mmMonitorar->clear();
        mmMonitorar->show();
    } else {
        mmMonitorar->hide();
    }
}

void TF_ProducaoAutomatizada::noThreadUI(std::function<void()> f)
{
    if (QThread::currentThread() == thread()) {
        f();
        return;
    }
    // Queued on this window: a posted call never reaches a window that has been released.
    QMetaObject::invokeMethod(this, pa::guarded(this, std::move(f)), Qt::QueuedConnection);
}

void TF_ProducaoAutomatizada::Monitoragem(const QString &msg)
{
    registraMonitoragem(msg);
    // The reading thread writes dozens of lines per box: while nobody monitors, none is posted.
    if (!m_monitorando)
        return;
    const QDateTime agora = QDateTime::currentDateTime();
    noThreadUI([this, msg, agora] {
        if (!cbMonitorar->isChecked())
            return;
        mmMonitorar->appendPlainText(agora.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss:zzz")) +
                                     QStringLiteral(": ") + msg);
    });
}

void TF_ProducaoAutomatizada::setProgresso(const QString &text)
{
    // The reading thread changes the status at each step of a box, a few milliseconds apart: the
    // latest text is shown a moment later (see LimitadorStatus).
    if (QThread::currentThread() == thread()) {
        mostraProgresso(text);
        return;
    }
    if (m_limitador.pedeTexto(text))
        noThreadUI([this] { agendaBomba(); });
}

void TF_ProducaoAutomatizada::mostraProgresso(const QString &text)
{
    m_limitador.descartaTexto();
    edtprogresso->setText(text);
}

void TF_ProducaoAutomatizada::ExecutaBotaoAtualizar()
{
    // One refresh serves every box handled before it runs, and the grid is refreshed a few times a
    // second at most: a line sends boxes faster than anyone reads them, and every refresh reads the
    // newest records on the connection the reading thread works on.
    if (m_limitador.pedeAtualizacao())
        noThreadUI([this] { agendaBomba(); });
}

// A box asks for a status text when it begins and for a refresh when it ends: both are served at once,
// when the box's first text has stood a moment and the last refresh is old enough. The window follows
// the line a few times a second at most, and a box that finds the timer armed costs no wake-up.
void TF_ProducaoAutomatizada::agendaBomba()
{
    const std::optional<qint64> espera = m_limitador.agenda();
    if (espera && (!m_timerBomba->isActive() || m_timerBomba->remainingTime() > *espera))
        m_timerBomba->start(int(*espera));
}

void TF_ProducaoAutomatizada::bomba()
{
    const LimitadorStatus::Vez vez = m_limitador.serve();
    // For what is not due yet or was asked meanwhile, even when the refresh fails.
    const auto depois = qScopeGuard([this] { agendaBomba(); });
    // A box handled within the delay leaves the status where it was ("Aguardando"): nothing to lay
    // out or repaint.
    if (vez.temTexto && edtprogresso->text() != vez.texto)
        edtprogresso->setText(vez.texto);
    if (vez.atualiza) {
        m_limitador.atualizou();
        atualizaGrade();
    }
}

const pa::Query &TF_ProducaoAutomatizada::designQuery(const QString &name) const
{
    auto it = m_querysDesenho.find(name.toUpper());
    if (it != m_querysDesenho.end())
        return *it->second;
    const FonteQuerysDesenho &fonte = fonteQuerysDesenho();
    const QString sql = fonte ? fonte(name) : QString();
    if (sql.isEmpty())
        throw std::runtime_error(("A janela não tem a consulta " + name).toStdString());
    auto q = std::make_unique<pa::Query>();
    q->setSql(sql);
    return *m_querysDesenho.emplace(name.toUpper(), std::move(q)).first->second;
}

void TF_ProducaoAutomatizada::btnInicioClick()
{
    // A click or F10 that arrives while a start is creating its thread (the set-up may serve the
    // event loop) neither starts a second thread nor stops the one being made.
    if (m_iniciando)
        return;
    if (m_executando) {
        m_inicioPendente = false;
        vReiniciaThread = false;
        ControlaExecucao(false);
        return;
    }
    if (m_threadsVivas > 0) {
        // The previous reading thread is still finishing its pass: the new one starts when it has
        // ended, so two never run at once on the same ports, sockets and OPC items.
        m_inicioPendente = true;
        return;
    }
    inicia();
}

// Start: the reading thread for the selection, then the running state. A failure before the thread
// runs leaves the window stopped, with nothing counted as running.
void TF_ProducaoAutomatizada::inicia()
{
    m_iniciando = true;
    ThreadLeituraJanela *nova = nullptr;
    try {
        ThreadLeitura = nullptr;
        if (const FabricaThreadLeitura &fabrica = fabricaThreadLeitura()) {
            mmMonitorar->clear();
            nova = fabrica(*this);
        }
        if (!m_fechada) {
            ThreadLeitura = nova;
            ControlaExecucao(true);
        } else {
            delete nova; // closed while the thread was being set up: it never runs
        }
    } catch (...) {
        // A thread that was started is counted and ends through its handler; one that never ran is
        // freed here, since no handler will come for it.
        if (nova && ThreadLeitura == nova && m_threadsVivas == 0) {
            ThreadLeitura = nullptr;
            delete nova;
        }
        m_iniciando = false;
        throw;
    }
    m_iniciando = false;
    if (liberavel())
        emit podeLiberar();
}

void TF_ProducaoAutomatizada::ControlaExecucao(bool Iniciar)
{
    const QString esteira = ThreadLeitura ? ThreadLeitura->vEsteira() : QString();
    if (Iniciar) {
        // What may fail comes before the window changes state.
        QVariant utilizaRendimento;
        if (ThreadLeitura) {
            ParametroConfiguracao(QStringLiteral("utiliza_rendimento"), utilizaRendimento);
            if (!utilizaRendimento.isValid() || utilizaRendimento.isNull())
                utilizaRendimento = 0;
        }
        m_executando = true;
        setProperty("executando", true);
        setBordasExecucao(false);
        vErroThread = false;
        vReiniciaThread = cbReiniciaThread->isChecked();
        mostraProgresso(QStringLiteral("Aguardando a pesagem..."));
        btnInicio->setText(tr("Parar"));
        corPainelInicio(kVermelho204);
        // A line whose link asks to be renewed gets a new reading thread at that pace.
        if (ThreadLeitura && ThreadLeitura->renovacaoMinutos() > 0)
            TimerThread->start(ThreadLeitura->renovacaoMinutos() * 60000);
        if (ThreadLeitura) {
            ThreadLeitura->ZeraVariaveisThread();
            ThreadLeitura->iniciaParametros(utilizaRendimento, 0);
            ThreadLeitura->OnTerminate = [this](ThreadLeituraJanela *t) { ExecutarDepoisThread(t); };
            ThreadLeitura->Start();
            ++m_threadsVivas;
        }
        DBLookupComboBox1->setEnabled(false);
        cxDateEdit1->setEnabled(false);
        pa::log::info(QStringLiteral("Estação %1 iniciada: %2").arg(edtestacao_->text(), descricaoExecucao(esteira)));
    } else {
        m_executando = false;
        setProperty("executando", false);
        setBordasExecucao(true);
        mostraProgresso(QStringLiteral("Parado"));
        btnInicio->setText(tr("Iniciar"));
        corPainelInicio(kVerde);
        if (ThreadLeitura) {
            TimerThread->stop();
            ThreadLeitura->encerraLink();
            if (!ThreadLeitura->Terminated())
                ThreadLeitura->Terminate();
            Monitoragem(QStringLiteral("Finalizando Processo"));
        }
        // The thread reads the selection until its end: the selectors wait for it.
        if (m_threadsVivas == 0) {
            DBLookupComboBox1->setEnabled(true);
            cxDateEdit1->setEnabled(true);
        }
        pa::log::info(QStringLiteral("Estação %1 parada: %2").arg(edtestacao_->text(), descricaoExecucao(esteira)));
    }
}

QString TF_ProducaoAutomatizada::descricaoExecucao(const QString &esteira) const
{
    return QStringLiteral("linha %1 (%2), esteira %3, data %4")
        .arg(DBLookupComboBox1->currentText(), DBLookupComboBox1->currentData().toString(),
             esteira.isEmpty() ? QStringLiteral("nenhuma") : esteira,
             cxDateEdit1->date().toString(QStringLiteral("dd/MM/yyyy")));
}

void TF_ProducaoAutomatizada::ExecutarDepoisThread(ThreadLeituraJanela *thread)
{
    mostraProgresso(QStringLiteral("Parado"));
    if (vErroThread)
        ControlaExecucao(false);
    if (ThreadLeitura == thread)
        ThreadLeitura = nullptr;
    if (m_threadsVivas > 0)
        --m_threadsVivas;
    if (m_threadsVivas == 0 && !m_executando) {
        DBLookupComboBox1->setEnabled(true);
        cxDateEdit1->setEnabled(true);
        if (m_inicioPendente && !m_fechada) {
            m_inicioPendente = false;
            try {
                inicia();
            } catch (...) {
                pa::handleCurrentException(this);
            }
        }
    }
    if (liberavel())
        emit podeLiberar();
}

void TF_ProducaoAutomatizada::TimerThreadTimer()
{
    // Stop, then start: the new thread begins once the old one has ended.
    btnInicioClick();
    btnInicioClick();
}
