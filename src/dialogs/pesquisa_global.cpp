/*
 * Implements the search dialogs that let the operator pick rows from a SQL query and return their
 * values. TF_PesquisaGlobal runs its own Query, fills a WordSearch parameter from the typed text
 * and one of three match modes, and re-sorts by rewriting the statement's last ORDER BY.
 * TF_PesquisaPalavra wraps the caller's SQL as a derived table between a Perfil's opening text and
 * ") T ", adds WHERE and ORDER BY lines after marker comments, and reloads everything through
 * abre; executa prepares panels and combos, then runs the modal loop. The three subclasses differ
 * in Perfil and in how Open turns the accepted row into a result, and each closes the query on
 * every exit.
 */
#include "dialogs/pesquisa_global.h"

#include "platform/messages.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// Shared instances; they start null and are not created in this file.
TF_PesquisaGlobal *F_PesquisaGlobal = nullptr;
TF_PesquisaGlobal2 *F_PesquisaGlobal2 = nullptr;
TF_PesquisaGlobal5 *F_PesquisaGlobal5 = nullptr;
TF_PesquisaGlobal5Report *F_PesquisaGlobal5Report = nullptr;

namespace {

// Comment lines placed in the built statement ahead of the optional WHERE and ORDER BY lines. Each
// sits on its own line, so the SQL reads the same whether or not a clause follows.
const QString kMarcadorWhere = QStringLiteral("/* Clausula WHERE */");
const QString kMarcadorOrderBy = QStringLiteral("/* Clausula ORDER BY */");

// The hourglass while a statement runs, restored on every path.
struct CursorEspera {
    // Override cursors stack, so nested guards each undo exactly one level.
    CursorEspera() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorEspera() { QApplication::restoreOverrideCursor(); }
};

// The focused row white on dark blue, as the operators know it from the host.
void pintaGrade(QTableView *grade)
{
    QPalette p = grade->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::Highlight, QColor(10, 36, 106));
        p.setColor(g, QPalette::HighlightedText, Qt::white);
    }
    grade->setPalette(p);
    // Rows are picked whole and one at a time, and never edited; row height is the font height
    // plus 6 pixels.
    grade->setSelectionBehavior(QAbstractItemView::SelectRows);
    grade->setSelectionMode(QAbstractItemView::SingleSelection);
    grade->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grade->setAlternatingRowColors(false);
    grade->verticalHeader()->setDefaultSectionSize(grade->fontMetrics().height() + 6);
    grade->verticalHeader()->hide();
    grade->horizontalHeader()->setSectionsClickable(true);
    grade->horizontalHeader()->setHighlightSections(false);
}

QToolButton *botaoBarra(QWidget *pai, const char *nome, const QString &texto, const QString &dica,
                        QStyle::StandardPixmap icone)
{
    // The icon comes from the parent's style. An empty text gives an icon-only button, as used on
    // the multi-selection panel.
    auto *b = new QToolButton(pai);
    b->setObjectName(QLatin1String(nome));
    b->setText(texto);
    b->setToolTip(dica);
    b->setIcon(pai->style()->standardIcon(icone));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    return b;
}

bool ehEnter(QEvent *e)
{
    // Only KeyPress counts, so releases and shortcut-override events for Enter pass through. Both
    // the main Return key and keypad Enter match.
    if (e->type() != QEvent::KeyPress)
        return false;
    const int k = static_cast<QKeyEvent *>(e)->key();
    return k == Qt::Key_Return || k == Qt::Key_Enter;
}

} // namespace

// =============================================================================================
// TF_PesquisaGlobal

TF_PesquisaGlobal::TF_PesquisaGlobal(QWidget *parent) : pa::ComExcecaoTratada<QDialog>(parent)
{
    setObjectName(QStringLiteral("F_PesquisaGlobal"));
    setWindowTitle(tr("Pesquisa"));
    resize(526, 380);

    auto *painel = new QGroupBox(this);
    RadioConteudo = new QRadioButton(tr("Conteúdo"), painel);
    RadioConteudo->setObjectName(QStringLiteral("RadioConteudo"));
    RadioConteudo->setChecked(true);
    RadioIniciado = new QRadioButton(tr("Iniciado por"), painel);
    RadioIniciado->setObjectName(QStringLiteral("RadioIniciado"));
    RadioFinalizado = new QRadioButton(tr("Finalizado por"), painel);
    RadioFinalizado->setObjectName(QStringLiteral("RadioFinalizado"));
    WordSearch = new QLineEdit(painel);
    WordSearch->setObjectName(QStringLiteral("WordSearch"));
    WordSearch->installEventFilter(this);
    B_Pesquisar = new QPushButton(tr("&Pesquisar"), painel);
    B_Pesquisar->setObjectName(QStringLiteral("B_Pesquisar"));
    // Auto-default is off, so this button never becomes the target of Enter; Enter in WordSearch
    // is handled by eventFilter instead.
    B_Pesquisar->setAutoDefault(false);
    auto *hr = new QHBoxLayout;
    hr->addWidget(RadioConteudo);
    hr->addWidget(RadioIniciado);
    hr->addWidget(RadioFinalizado);
    hr->addStretch();
    auto *hp = new QHBoxLayout;
    hp->addWidget(WordSearch, 1);
    hp->addWidget(B_Pesquisar);
    auto *vp = new QVBoxLayout(painel);
    vp->addLayout(hr);
    vp->addLayout(hp);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    modelo = new TPesquisaModelo(this);
    DBGrid1->setModel(modelo);
    pintaGrade(DBGrid1);
    DBGrid1->installEventFilter(this);

    B_OK = botaoBarra(this, "B_OK", tr("&OK"), QString(), QStyle::SP_DialogOkButton);
    B_Cancela = botaoBarra(this, "B_Cancela", tr("&Cancela"), QString(), QStyle::SP_DialogCancelButton);
    auto *hb = new QHBoxLayout;
    hb->addStretch();
    hb->addWidget(B_OK);
    hb->addWidget(B_Cancela);

    auto *raiz = new QVBoxLayout(this);
    raiz->addWidget(painel);
    raiz->addWidget(DBGrid1, 1);
    raiz->addLayout(hb);

    // Every slot passes through pa::guarded, so a failing query reaches the exception handler with
    // this dialog as sender instead of unwinding into Qt.
    connect(B_Pesquisar, &QPushButton::clicked, this, pa::guarded(this, [this] { B_PesquisarClick(); }));
    connect(B_OK, &QToolButton::clicked, this, pa::guarded(this, [this] { B_OKClick(); }));
    connect(B_Cancela, &QToolButton::clicked, this, pa::guarded(this, [this] { B_CancelaClick(); }));
    connect(DBGrid1, &QTableView::doubleClicked, this, pa::guarded(this, [this] { B_OKClick(); }));
    connect(DBGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            pa::guarded(this, [this](int c) { DBGrid1TitleClick(c); }));
}

// Query's statement and ResultField are not set here. m_resultado is cleared first, so a cancelled
// or failed run returns a null QVariant and GetResults finds nothing. ResultField is 1-based: 1
// picks the chosen row's first column. The query is closed on both exits, and the exception is
// rethrown.
QVariant TF_PesquisaGlobal::Open()
{
    m_resultado.clear();
    QVariant resultado;
    try {
        if (exec() == QDialog::Accepted && ResultField >= 1 && ResultField <= m_resultado.size())
            resultado = m_resultado.at(ResultField - 1);
    } catch (...) {
        Query.close();
        throw;
    }
    Query.close();
    modelo->limpa();
    return resultado;
}

QVariant TF_PesquisaGlobal::GetResults(int indice) const
{
    // Also 1-based; any index outside the stored row gives a null QVariant.
    if (indice < 1 || indice > m_resultado.size())
        return QVariant();
    return m_resultado.at(indice - 1);
}

void TF_PesquisaGlobal::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Each show starts with empty text, so the first automatic search uses "%%" in Conteúdo mode,
    // or a lone "%" in the other two.
    WordSearch->clear();
    WordSearch->setFocus();
    // After the dialog's own loop runs, so that whatever the search does can end the dialog.
    QTimer::singleShot(0, this, pa::guarded(this, [this] { B_PesquisarClick(); }));
}

void TF_PesquisaGlobal::B_PesquisarClick()
{
    // The text is trimmed, upper-cased and wrapped in '%' wildcards: "abc" gives "%ABC%" for
    // Conteúdo, "ABC%" for Iniciado por and "%ABC" for Finalizado por. The value is set only when
    // the statement has a WordSearch parameter.
    const QString texto = WordSearch->text().trimmed().toUpper();
    QString valor = u'%' + texto + u'%';
    if (RadioIniciado->isChecked())
        valor = texto + u'%';
    else if (RadioFinalizado->isChecked())
        valor = u'%' + texto;
    CursorEspera espera;
    Query.close();
    if (Query.hasParam(QStringLiteral("WordSearch")))
        Query.param(QStringLiteral("WordSearch")).setText(valor);
    Query.open();
    modelo->carrega(Query);
    DBGrid1->resizeColumnsToContents();
    if (modelo->linhas() > 0)
        DBGrid1->setCurrentIndex(modelo->index(0, 0));
}

void TF_PesquisaGlobal::B_OKClick()
{
    const QModelIndex atual = DBGrid1->currentIndex();
    // With no current cell, OK takes the first row. With no rows, m_resultado stays empty but the
    // dialog is still accepted, so Open returns a null value.
    const int linha = atual.isValid() ? atual.row() : (modelo->linhas() > 0 ? 0 : -1);
    m_resultado.clear();
    if (linha >= 0)
        for (int c = 0; c < modelo->columnCount(); ++c)
            m_resultado.append(modelo->valor(linha, c));
    accept();
}

void TF_PesquisaGlobal::B_CancelaClick() { reject(); }

void TF_PesquisaGlobal::DBGrid1TitleClick(int coluna)
{
    if (coluna < 0 || coluna >= modelo->columnCount())
        return;
    const QString antigo = Query.sql();
    const QString id = colunaEntreAspas(modelo->colunas()[size_t(coluna)].name);
    // Everything before the statement's last ORDER BY stays; its ordering is replaced.
    static const QRegularExpression orderBy(QStringLiteral("\\border\\s+by\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    qsizetype corte = -1;
    for (auto it = orderBy.globalMatch(antigo); it.hasNext();)
        corte = it.next().capturedStart();
    const QString cabeca = (corte >= 0 ? antigo.left(corte) : antigo).trimmed();
    const QString ordemAntiga = corte >= 0 ? antigo.mid(corte) : QString();
    const QString asc = id + QStringLiteral(" ASC /* ORDER ASC */");
    const bool jaAscendente = ordemAntiga.contains(asc);
    const QString novo = cabeca + QStringLiteral(" order by ") + id +
                         (jaAscendente ? QStringLiteral(" DESC /* ORDER DESC */") : QStringLiteral(" ASC /* ORDER ASC */"));
    // The cursor guard lives inside the try, so the hourglass is gone before the message appears.
    // On a database error only the SQL text is put back; nothing is reopened, and the model keeps
    // the rows it had.
    try {
        CursorEspera espera;
        Query.setSql(novo);
        Query.open();
    } catch (const pa::DbError &) {
        pa::showMessage({pa::MessageKind::Information, QString(), tr("Erro no filtro!")});
        Query.setSql(antigo);
        return;
    }
    modelo->carrega(Query);
    DBGrid1->horizontalHeader()->setSortIndicatorShown(true);
    DBGrid1->horizontalHeader()->setSortIndicator(coluna, jaAscendente ? Qt::DescendingOrder : Qt::AscendingOrder);
    if (modelo->linhas() > 0)
        DBGrid1->setCurrentIndex(modelo->index(0, coluna));
}

bool TF_PesquisaGlobal::eventFilter(QObject *watched, QEvent *e)
{
    // Installed on WordSearch and the grid. These events come from the watched widgets' dispatch,
    // not this dialog's event(), so exceptions are caught here rather than by ComExcecaoTratada.
    try {
        if (watched == WordSearch && ehEnter(e)) {
            B_PesquisarClick();
            return true;
        }
        if (watched == DBGrid1 && ehEnter(e)) {
            B_OKClick();
            return true;
        }
    } catch (...) {
        pa::handleCurrentException(this);
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

// =============================================================================================
// TF_PesquisaPalavra: the members with the word-search panel

TF_PesquisaPalavra::TF_PesquisaPalavra(const Perfil &perfil, QWidget *parent)
    : pa::ComExcecaoTratada<QDialog>(parent), m_perfil(perfil)
{
    setWindowTitle(tr("Pesquisa "));
    resize(526, 380);

    // Tool bar.
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    B_OK = botaoBarra(ToolBar1, "B_OK", tr("&OK"), QString(), QStyle::SP_DialogOkButton);
    B_Cancela = botaoBarra(ToolBar1, "B_Cancela", tr("&Cancela"), QString(), QStyle::SP_DialogCancelButton);
    B_Localiza = botaoBarra(ToolBar1, "B_Localiza", tr("&Localizar"), tr("Localiza um registro"),
                            QStyle::SP_FileDialogContentsView);
    B_Tabela = botaoBarra(ToolBar1, "B_Tabela", tr("&Tabela"), QString(), QStyle::SP_FileDialogListView);
    ToolBar1->addWidget(B_OK);
    ToolBar1->addWidget(B_Cancela);
    ToolBar1->addSeparator();
    ToolBar1->addWidget(B_Localiza);
    ToolBar1->addWidget(B_Tabela);

    // Search panel.
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::StyledPanel);
    RadioMaiuscula = new QRadioButton(tr("&Maiúsculas"), Panel1);
    RadioMaiuscula->setObjectName(QStringLiteral("RadioMaiuscula"));
    RadioMaiuscula->setChecked(true);
    RadioMinuscula = new QRadioButton(tr("Mi&núsculas"), Panel1);
    RadioMinuscula->setObjectName(QStringLiteral("RadioMinuscula"));
    RadioIdentico = new QRadioButton(tr("&Idêntico"), Panel1);
    RadioIdentico->setObjectName(QStringLiteral("RadioIdentico"));
    ComboBox1 = new QComboBox(Panel1);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox2 = new QComboBox(Panel1);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    // The combo holds the profile's operators in list order, and executa's defaultOperator indexes
    // into it.
    ComboBox2->addItems(m_perfil.operadores);
    Word_Search = new QLineEdit(Panel1);
    Word_Search->setObjectName(QStringLiteral("Word_Search"));
    Word_Search->installEventFilter(this);
    auto *hr = new QHBoxLayout;
    hr->addWidget(RadioMaiuscula);
    hr->addWidget(RadioMinuscula);
    hr->addWidget(RadioIdentico);
    hr->addStretch();
    auto *hc = new QHBoxLayout;
    hc->addWidget(ComboBox1, 2);
    hc->addWidget(ComboBox2, 1);
    hc->addWidget(Word_Search, 3);
    auto *vp = new QVBoxLayout(Panel1);
    vp->setContentsMargins(6, 4, 6, 4);
    vp->addLayout(hr);
    vp->addLayout(hc);

    // Active-flag and multi-selection panels.
    pnlAtivo = new QFrame(this);
    pnlAtivo->setObjectName(QStringLiteral("pnlAtivo"));
    chkAtivos = new QCheckBox(tr("Ativos"), pnlAtivo);
    chkAtivos->setObjectName(QStringLiteral("chkAtivos"));
    chkAtivos->setChecked(true);
    chkInativos = new QCheckBox(tr("Inativos"), pnlAtivo);
    chkInativos->setObjectName(QStringLiteral("chkInativos"));
    auto *ha = new QHBoxLayout(pnlAtivo);
    ha->setContentsMargins(6, 0, 6, 0);
    ha->addWidget(chkAtivos);
    ha->addWidget(chkInativos);
    ha->addStretch();
    // Both panels start hidden; executa shows each of them per call.
    pnlAtivo->hide();

    pnlMultiplasSelecao = new QFrame(this);
    pnlMultiplasSelecao->setObjectName(QStringLiteral("pnlMultiplasSelecao"));
    b_SelecionarTodos = botaoBarra(pnlMultiplasSelecao, "b_SelecionarTodos", QString(), tr("Selecionar Todos"),
                                   QStyle::SP_DialogYesButton);
    b_DesmarcarTodos = botaoBarra(pnlMultiplasSelecao, "b_DesmarcarTodos", QString(), tr("Desmarcar Todos"),
                                  QStyle::SP_DialogNoButton);
    b_InverterSelecao = botaoBarra(pnlMultiplasSelecao, "b_InverterSelecao", QString(), tr("Inverter Seleção"),
                                   QStyle::SP_BrowserReload);
    auto *hm = new QHBoxLayout(pnlMultiplasSelecao);
    hm->setContentsMargins(6, 0, 6, 0);
    hm->addWidget(b_SelecionarTodos);
    hm->addWidget(b_DesmarcarTodos);
    hm->addWidget(b_InverterSelecao);
    hm->addStretch();
    pnlMultiplasSelecao->hide();

    // Grid.
    cxGrid1 = new QTableView(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    modelo = new TPesquisaModelo(this);
    cxGrid1->setModel(modelo);
    pintaGrade(cxGrid1);
    cxGrid1->installEventFilter(this);
    cxGrid1->setContextMenuPolicy(Qt::CustomContextMenu);

    auto *faixa = new QHBoxLayout;
    faixa->addWidget(pnlAtivo);
    faixa->addWidget(pnlMultiplasSelecao);
    faixa->addStretch();
    auto *raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(4, 4, 4, 4);
    raiz->addWidget(ToolBar1);
    raiz->addWidget(Panel1);
    raiz->addLayout(faixa);
    raiz->addWidget(cxGrid1, 1);

    // Pop-up menus: the grid's and the search text's.
    PopupMenu1 = new QMenu(this);
    QAction *localizar = PopupMenu1->addAction(tr("&Localizar"));
    localizar->setShortcut(QKeySequence(Qt::Key_F3));
    // Added to the dialog as well as the menu, so F3 triggers Localizar anywhere in the window.
    addAction(localizar);
    QAction *ok = PopupMenu1->addAction(tr("OK"));
    ok->setShortcut(QKeySequence(Qt::Key_Return));
    ok->setShortcutContext(Qt::WidgetShortcut); // shown in the menu; Enter itself is handled per control
    QAction *cancela = PopupMenu1->addAction(tr("Cancela"));
    cancela->setShortcut(QKeySequence(Qt::Key_Escape));
    cancela->setShortcutContext(Qt::WidgetShortcut);
    PopupMenu2 = new QMenu(this);
    QAction *localizar2 = PopupMenu2->addAction(tr("Localizar"));
    localizar2->setShortcut(QKeySequence(Qt::Key_Return));
    localizar2->setShortcutContext(Qt::WidgetShortcut);
    Word_Search->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(localizar, &QAction::triggered, this, pa::guarded(this, [this] { B_LocalizaClick(); }));
    connect(localizar2, &QAction::triggered, this, pa::guarded(this, [this] { B_LocalizaClick(); }));
    connect(ok, &QAction::triggered, this, pa::guarded(this, [this] { B_OKClick(); }));
    connect(cancela, &QAction::triggered, this, pa::guarded(this, [this] { B_CancelaClick(); }));
    connect(cxGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenu1->popup(cxGrid1->viewport()->mapToGlobal(p)); });
    connect(Word_Search, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenu2->popup(Word_Search->mapToGlobal(p)); });

    connect(B_OK, &QToolButton::clicked, this, pa::guarded(this, [this] { B_OKClick(); }));
    connect(B_Cancela, &QToolButton::clicked, this, pa::guarded(this, [this] { B_CancelaClick(); }));
    connect(B_Localiza, &QToolButton::clicked, this, pa::guarded(this, [this] { B_LocalizaClick(); }));
    connect(B_Tabela, &QToolButton::clicked, this, pa::guarded(this, [this] { B_TabelaClick(); }));
    connect(Word_Search, &QLineEdit::textChanged, this, pa::guarded(this, [this] { Word_SearchChange(); }));
    connect(chkAtivos, &QCheckBox::clicked, this, pa::guarded(this, [this] { chkAtivosClick(); }));
    connect(chkInativos, &QCheckBox::clicked, this, pa::guarded(this, [this] { chkInativosClick(); }));
    connect(b_SelecionarTodos, &QToolButton::clicked, this, pa::guarded(this, [this] { b_SelecionarTodosClick(); }));
    connect(b_DesmarcarTodos, &QToolButton::clicked, this, pa::guarded(this, [this] { b_DesmarcarTodosClick(); }));
    connect(b_InverterSelecao, &QToolButton::clicked, this, pa::guarded(this, [this] { b_InverterSelecaoClick(); }));
    connect(cxGrid1, &QTableView::doubleClicked, this, pa::guarded(this, [this] { cxGrid1DBTableView1DblClick(); }));
    connect(cxGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            pa::guarded(this, [this](int c) { cxGrid1TitleClick(c); }));
    // Runs once so B_Localiza starts disabled for the empty text. Only the button is disabled:
    // Enter in the text, F3 and the automatic first search still run B_LocalizaClick.
    Word_SearchChange();
}

QStringList TF_PesquisaPalavra::linhasSql(const QString &where, const QString &orderBy) const
{
    // Example: opening "SELECT * FROM (", the caller's SQL, ") T ", the WHERE marker, the WHERE
    // text if any, the ORDER BY marker and the order if any, joined with newlines by abre. The
    // caller's statement becomes the derived table T, so filters and ordering name its output
    // columns.
    QStringList l{m_perfil.abertura, m_sql, QStringLiteral(") T "), kMarcadorWhere};
    if (!where.isEmpty())
        l << where;
    l << kMarcadorOrderBy;
    if (!orderBy.isEmpty())
        l << orderBy;
    return l;
}

void TF_PesquisaPalavra::abre(const QString &where, const QString &valor, bool tipoDoServidor, const QString &orderBy)
{
    Query.close();
    Query.setSql(linhasSql(where, orderBy).join(u'\n'));
    if (Query.hasParam(QStringLiteral("WordSearch"))) {
        pa::Param &p = Query.param(QStringLiteral("WordSearch"));
        p.setText(valor);
        if (tipoDoServidor)
            p.type = pa::ParamType::Unknown;
    }
    Query.open();
    // The filter pieces are stored only after open succeeds; a failed search leaves the previous
    // ones for a later title-click reload.
    m_where = where;
    m_valor = valor;
    m_tipoDoServidor = tipoDoServidor;
    m_orderBy = orderBy;
    modelo->carrega(Query);
    // Profiles that sort in the model reapply the last chosen column and direction after every
    // reload.
    if (!m_perfil.ordenaPorSql && m_colunaOrdem >= 0)
        modelo->sort(m_colunaOrdem, m_ordem);
    if (modelo->linhas() > 0)
        cxGrid1->setCurrentIndex(modelo->index(0, modelo->colunaSelecao == 0 && modelo->columnCount() > 1 ? 1 : 0));
}

void TF_PesquisaPalavra::ajustaGrade()
{
    QHeaderView *h = cxGrid1->horizontalHeader();
    // ROWID is hidden when the profile asks for it. With more than three columns, columns are
    // sized to their content and resizable; with three or fewer, they stretch across the grid. The
    // selection column always fits its content.
    for (int c = 0; c < modelo->columnCount(); ++c) {
        const QString nome = modelo->colunas()[size_t(c)].name;
        cxGrid1->setColumnHidden(c, m_perfil.ocultaRowid && nome.compare(QStringLiteral("ROWID"), Qt::CaseInsensitive) == 0);
    }
    if (modelo->columnCount() > 3) {
        h->setSectionResizeMode(QHeaderView::Interactive);
        h->setStretchLastSection(false);
        cxGrid1->resizeColumnsToContents();
    } else {
        h->setSectionResizeMode(QHeaderView::Stretch);
    }
    if (modelo->colunaSelecao == 0)
        h->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

bool TF_PesquisaPalavra::executa(const QString &sql, int defaultField, int defaultOperator, pgStyle style,
                                 bool multipla, const QString &nomeCampoAtivo, const QString &ordem)
{
    // Prepares the dialog for one run and blocks in exec; it returns true only when accepted.
    // defaultField and defaultOperator are 0-based combo indexes, and out-of-range values fall
    // back to 0. Sorting state is reset for each run.
    pnlMultiplasSelecao->setVisible(multipla);
    m_nomeCampoAtivo = nomeCampoAtivo;
    pnlAtivo->setVisible(!m_nomeCampoAtivo.isEmpty());
    Panel1->setVisible(style == pgWordSearch);
    m_sql = sql;
    m_colunaOrdem = -1;
    cxGrid1->horizontalHeader()->setSortIndicatorShown(false);
    // Column 0 becomes the selection column that the combo, title clicks and the initial cell all
    // skip; -1 means none.
    modelo->colunaSelecao = multipla ? 0 : -1;
    modelo->colunaAtivo = -1;

    // An unfiltered first load, so the columns are known before the combos and the active column
    // are resolved.
    abre(QString(), QString(), false, ordem);

    if (!m_nomeCampoAtivo.isEmpty()) {
        modelo->colunaAtivo = modelo->indiceColuna(m_nomeCampoAtivo);
        // Without the column in the rows there is nothing to filter on.
        if (modelo->colunaAtivo < 0)
            m_nomeCampoAtivo.clear();
        pnlAtivo->setVisible(!m_nomeCampoAtivo.isEmpty());
    }
    ComboBox1->clear();
    for (int c = 0; c < modelo->columnCount(); ++c) {
        const QString nome = modelo->colunas()[size_t(c)].name;
        // The selection, active and hidden ROWID columns are left out, so combo positions need not
        // match model columns; the filter therefore uses currentText.
        if ((multipla && c == 0) || c == modelo->colunaAtivo ||
            (m_perfil.ocultaRowid && nome.compare(QStringLiteral("ROWID"), Qt::CaseInsensitive) == 0))
            continue;
        ComboBox1->addItem(nome);
    }
    ajustaGrade();
    ComboBox1->setCurrentIndex(defaultField >= 0 && defaultField < ComboBox1->count() ? defaultField : 0);
    ComboBox2->setCurrentIndex(defaultOperator >= 0 && defaultOperator < ComboBox2->count() ? defaultOperator : 0);
    return exec() == QDialog::Accepted;
}

void TF_PesquisaPalavra::fechaConsulta()
{
    Query.close();
    modelo->limpa();
}

int TF_PesquisaPalavra::linhaAtual() const
{
    const QModelIndex i = cxGrid1->currentIndex();
    if (i.isValid())
        return i.row();
    // -1 only when the grid has no rows.
    return modelo->linhas() > 0 ? 0 : -1;
}

void TF_PesquisaPalavra::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // After the dialog's own loop runs, so that a single row found can end it.
    QTimer::singleShot(0, this, pa::guarded(this, [this] { pesquisaInicial(); }));
}

void TF_PesquisaPalavra::pesquisaInicial()
{
    // The timer can fire after the dialog has already closed, hence the check. Ativos alone is
    // re-checked on every show.
    if (!isVisible())
        return;
    Word_Search->setFocus();
    Word_Search->selectAll();
    chkAtivos->setChecked(true);
    chkInativos->setChecked(false);
    B_LocalizaClick();
}

void TF_PesquisaPalavra::B_LocalizaClick()
{
    const bool filtroAtivo = !m_nomeCampoAtivo.isEmpty();
    // With the active filter on, a search needs at least one of the two boxes checked.
    if (filtroAtivo && !chkAtivos->isChecked() && !chkInativos->isChecked()) {
        pa::showMessage({pa::MessageKind::Information, QString(),
                         tr("Informe uma das situações, \"Ativo\" ou \"Inativo\" !")});
        return;
    }
    CursorEspera espera;
    QString where, valor;
    bool tipoDoServidor = false;
    if (ComboBox1->count() > 0) {
        const CaixaPesquisa caixa = RadioMinuscula->isChecked() ? CaixaPesquisa::Minusculas
                                    : RadioIdentico->isChecked() ? CaixaPesquisa::Identico
                                                                 : CaixaPesquisa::Maiusculas;
        const FiltroPesquisa f = filtroPesquisa(ComboBox1->currentText(), ComboBox2->currentText(), Word_Search->text(), caixa);
        where = f.clausula;
        valor = f.valor;
        tipoDoServidor = f.tipoDoServidor;
    }
    // The active condition is added only when exactly one box is checked; both checked means no
    // condition. Example: no word filter, only Ativos checked, field ATIVO gives "WHERE " plus the
    // quoted ATIVO plus " = 1 ".
    if (filtroAtivo && chkAtivos->isChecked() != chkInativos->isChecked()) {
        const QString coluna = colunaEntreAspas(m_nomeCampoAtivo);
        const QString condicao = chkAtivos->isChecked() ? QStringLiteral(" = 1 ") : QStringLiteral(" = 0 ");
        where += (where.isEmpty() ? QStringLiteral("WHERE ") : QStringLiteral("\n AND ")) + coluna + condicao;
    }
    abre(where, valor, tipoDoServidor, m_orderBy);
    // When the profile allows it, a search that finds exactly one row accepts the dialog at once,
    // including the automatic first search.
    if (m_perfil.aceitaLinhaUnica && modelo->linhas() == 1)
        B_OKClick();
}

void TF_PesquisaPalavra::B_OKClick() { accept(); }
void TF_PesquisaPalavra::B_CancelaClick() { reject(); }
void TF_PesquisaPalavra::B_TabelaClick() { cxGrid1->setFocus(); }
void TF_PesquisaPalavra::Word_SearchChange() { B_Localiza->setEnabled(!Word_Search->text().isEmpty()); }

void TF_PesquisaPalavra::cxGrid1DBTableView1DblClick()
{
    // In multi-selection mode a double click marks the row before accepting, so it is part of the
    // result.
    if (modelo->colunaSelecao >= 0)
        modelo->setSelecionada(linhaAtual(), true);
    B_OKClick();
}

void TF_PesquisaPalavra::cxGrid1TitleClick(int coluna)
{
    // Clicks on the selection column are ignored.
    if (coluna < 0 || coluna >= modelo->columnCount() || coluna == modelo->colunaSelecao)
        return;
    if (m_perfil.ordenaPorSql) {
        // Rerunning with this ORDER BY also makes it m_orderBy, so later searches keep the order;
        // the sort indicator is not shown on this path.
        abre(m_where, m_valor, m_tipoDoServidor,
             QStringLiteral("ORDER BY ") + colunaEntreAspas(modelo->colunas()[size_t(coluna)].name));
        return;
    }
    // A second click on the column already sorted ascending flips to descending; any other click
    // starts ascending.
    m_ordem = (coluna == m_colunaOrdem && m_ordem == Qt::AscendingOrder) ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_colunaOrdem = coluna;
    modelo->sort(coluna, m_ordem);
    cxGrid1->horizontalHeader()->setSortIndicatorShown(true);
    cxGrid1->horizontalHeader()->setSortIndicator(coluna, m_ordem);
}

void TF_PesquisaPalavra::marcaTodas(const std::function<bool(bool)> &novoEstado)
{
    // Applies novoEstado to each row's mark, then restores the current cell on its old row and
    // column, or column 0 when none.
    const int atual = linhaAtual();
    for (int i = 0; i < modelo->linhas(); ++i)
        modelo->setSelecionada(i, novoEstado(modelo->selecionada(i)));
    if (atual >= 0)
        cxGrid1->setCurrentIndex(modelo->index(atual, cxGrid1->currentIndex().column() < 0 ? 0 : cxGrid1->currentIndex().column()));
}

void TF_PesquisaPalavra::b_SelecionarTodosClick() { marcaTodas([](bool) { return true; }); }
void TF_PesquisaPalavra::b_DesmarcarTodosClick() { marcaTodas([](bool) { return false; }); }
void TF_PesquisaPalavra::b_InverterSelecaoClick() { marcaTodas([](bool marcada) { return !marcada; }); }

bool TF_PesquisaPalavra::eventFilter(QObject *watched, QEvent *e)
{
    try {
        if (watched == Word_Search && e->type() == QEvent::KeyPress) {
            if (ehEnter(e)) {
                B_LocalizaClick();
                return true;
            }
            // Down arrow in the search text moves the focus to the grid.
            if (static_cast<QKeyEvent *>(e)->key() == Qt::Key_Down) {
                cxGrid1->setFocus();
                return true;
            }
        }
        if (watched == cxGrid1 && ehEnter(e)) {
            B_OKClick();
            return true;
        }
    } catch (...) {
        pa::handleCurrentException(this);
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

// =============================================================================================
// The members

namespace {
// Operators in combo order. The two lists place the text operators differently, so one
// DefaultOperator number picks different operators: 3 gives "Contendo" here but "Finalizado" in
// kOperadores2.
const QStringList kOperadores5 = {QStringLiteral("Iniciado"), QStringLiteral("Finalizado"), QStringLiteral("Contendo"),
                                  QStringLiteral("="),        QStringLiteral("<"),          QStringLiteral("<="),
                                  QStringLiteral(">"),        QStringLiteral(">="),         QStringLiteral("<>")};
const QStringList kOperadores2 = {QStringLiteral("Contendo"), QStringLiteral("Iniciado"), QStringLiteral("Finalizado"),
                                  QStringLiteral("="),        QStringLiteral("<"),        QStringLiteral("<="),
                                  QStringLiteral(">"),        QStringLiteral(">="),       QStringLiteral("<>")};
} // namespace

TF_PesquisaGlobal2::TF_PesquisaGlobal2(QWidget *parent)
    : TF_PesquisaPalavra(Perfil{QStringLiteral("SELECT * FROM ("), kOperadores2, false, true, false}, parent)
{
    setObjectName(QStringLiteral("F_PesquisaGlobal2"));
}

QVariant TF_PesquisaGlobal2::Open(const QString &SQL, int ResultField, int DefaultField, int DefaultOperator, pgStyle Style)
{
    QVariant resultado;
    try {
        // Field, operator and result numbers are 1-based here and lowered by one. The result is
        // the ResultField column of the current row, or a null QVariant when cancelled.
        if (executa(SQL, DefaultField - 1, DefaultOperator - 1, Style, false, QString(), QString()))
            resultado = modelo->valor(linhaAtual(), ResultField - 1);
    } catch (...) {
        fechaConsulta();
        throw;
    }
    fechaConsulta();
    return resultado;
}

TF_PesquisaGlobal5::TF_PesquisaGlobal5(QWidget *parent)
    : TF_PesquisaPalavra(Perfil{QStringLiteral("SELECT * FROM ("), kOperadores5, true, false, true}, parent)
{
    setObjectName(QStringLiteral("F_PesquisaGlobal5"));
}

QVariant TF_PesquisaGlobal5::Open(const QString &SQL, int ResultField, int DefaultField, int DefaultOperator,
                                  pgStyle Style, const QString &OrderField)
{
    QVariant resultado;
    // A blank OrderField leaves ordering to the statement; " CODIGO " becomes "ORDER BY " plus the
    // quoted CODIGO.
    const QString ordem = OrderField.trimmed().isEmpty()
                              ? QString()
                              : QStringLiteral("ORDER BY ") + colunaEntreAspas(OrderField.trimmed());
    try {
        if (executa(SQL, DefaultField - 1, DefaultOperator - 1, Style, false, QString(), ordem))
            resultado = modelo->valor(linhaAtual(), ResultField - 1);
    } catch (...) {
        fechaConsulta();
        throw;
    }
    fechaConsulta();
    return resultado;
}

TF_PesquisaGlobal5Report::TF_PesquisaGlobal5Report(QWidget *parent)
    : TF_PesquisaPalavra(Perfil{QStringLiteral("SELECT T.*  FROM ("), kOperadores5, true, false, true}, parent)
{
    setObjectName(QStringLiteral("F_PesquisaGlobal5Report"));
    reiniciaParametros();
}

void TF_PesquisaGlobal5Report::reiniciaParametros()
{
    // Defaults applied after every Open, so each call must set parametrosPesquisa again.
    // DefaultOperator 3 selects "Contendo" from kOperadores5.
    parametrosPesquisa.utilizaMultiplasSelecao = false;
    parametrosPesquisa.nomeCampoAtivo.clear();
    parametrosPesquisa.ResultField = 1;
    parametrosPesquisa.DefaultField = 2;
    parametrosPesquisa.DefaultOperator = 3;
    parametrosPesquisa.Style = pgWordSearch;
    parametrosPesquisa.Sql.clear();
}

std::optional<QStringList> TF_PesquisaGlobal5Report::Open()
{
    std::optional<QStringList> resultado;
    try {
        const TParametrosPesquisa p = parametrosPesquisa;
        QString ativo = p.nomeCampoAtivo;
        // Without an explicit active field, any SQL containing "ATIVO" in any case turns the
        // filter on for an ATIVO column; executa drops it again if the rows lack that column.
        if (ativo.isEmpty() && p.Sql.toUpper().contains(QStringLiteral("ATIVO")))
            ativo = QStringLiteral("ATIVO");
        // Unset QVariants fall back to 1, 2 and 3.
        const int campo = p.ResultField.isValid() ? p.ResultField.toInt() : 1;
        if (executa(p.Sql, (p.DefaultField.isValid() ? p.DefaultField.toInt() : 2) - 1,
                    (p.DefaultOperator.isValid() ? p.DefaultOperator.toInt() : 3) - 1, p.Style, p.utilizaMultiplasSelecao,
                    ativo, QString())) {
            QStringList valores;
            // With multi-selection and other than one row, every marked row contributes; a single
            // row is returned whether marked or not. Without it, the current row is used. Cancel
            // gives nullopt, while acceptance with no rows or no marks gives an empty list.
            if (p.utilizaMultiplasSelecao && modelo->linhas() != 1) {
                for (int i = 0; i < modelo->linhas(); ++i)
                    if (modelo->selecionada(i))
                        valores << modelo->texto(i, campo);
            } else if (modelo->linhas() > 0) {
                valores << modelo->texto(p.utilizaMultiplasSelecao ? 0 : linhaAtual(), campo);
            }
            resultado = valores;
        }
    } catch (...) {
        fechaConsulta();
        reiniciaParametros();
        throw;
    }
    fechaConsulta();
    reiniciaParametros();
    return resultado;
}
