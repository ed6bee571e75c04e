/*
 * Builds the report preview window and routes its toolbar, page field, zoom list, popup menu and
 * keys into a QPrintPreviewWidget. The widget paints through m_printer by calling the attached
 * report's imprime on each paintRequested. setRelatorio or Execute attaches a report and asks for
 * a fresh preview. Page moves go through vaiParaPagina, which clamps the page, moves the viewer
 * and refreshes the status line and page field. The scroll keys use page bounds read from the
 * viewer's scene. Printing builds a separate printer from the report and asks a replaceable
 * dialog, held in a function-local static, before painting.
 */
#include "dialogs/preview.h"

#include "dialogs/numedit.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScrollBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

TF_Preview::DialogoImpressao &dialogoImpressao()
{
    // The static stays empty until setDialogoImpressao stores a dialog. While it is empty,
    // B_ImprimeClick uses dialogoPadrao.
    static TF_Preview::DialogoImpressao d;
    return d;
}

bool dialogoPadrao(QPrinter &printer, QWidget *parent)
{
    QPrintDialog dlg(&printer, parent);
    // Only Accepted means print; a cancelled dialog returns false.
    return dlg.exec() == QDialog::Accepted;
}

// Zoom list entries and what they set; percentages are zoom factors.
struct Zoom {
    const char *texto;
    QPrintPreviewWidget::ZoomMode modo;
    double fator;
};
// The order here must match the combo box items, because AdrockComboBox1Change indexes this array
// with the box's current index. fator is read only for CustomZoom, so the two fit modes carry 0.
const Zoom kZooms[] = {
    {"Largura da Página", QPrintPreviewWidget::FitToWidth, 0},
    {"Página Inteira", QPrintPreviewWidget::FitInView, 0},
    {"Tamanho Normal", QPrintPreviewWidget::CustomZoom, 1.0},
    {"10%", QPrintPreviewWidget::CustomZoom, 0.10},
    {"25%", QPrintPreviewWidget::CustomZoom, 0.25},
    {"50%", QPrintPreviewWidget::CustomZoom, 0.50},
    {"75%", QPrintPreviewWidget::CustomZoom, 0.75},
    {"100%", QPrintPreviewWidget::CustomZoom, 1.00},
    {"150%", QPrintPreviewWidget::CustomZoom, 1.50},
};

} // namespace

TF_Preview::DialogoImpressao TF_Preview::setDialogoImpressao(DialogoImpressao dialogo)
{
    // The previous dialog is moved out and returned, so the caller can put it back later.
    DialogoImpressao antigo = std::move(dialogoImpressao());
    dialogoImpressao() = std::move(dialogo);
    return antigo;
}

TF_Preview::TF_Preview(QWidget *parent) : pa::ComExcecaoTratada<QDialog>(parent)
{
    setObjectName(QStringLiteral("F_Preview"));
    setWindowTitle(tr("Visualização"));
    resize(979, 692);
    setWindowState(windowState() | Qt::WindowMaximized);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    // The printer is created before the viewer that paints through it. The destructor deletes it
    // after the viewer.
    m_printer = new QPrinter(QPrinter::HighResolution);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(55);
    ToolBar1->setIconSize(QSize(24, 24));

    auto botao = [this](const char *nome, const QString &texto, const QString &dica, QStyle::StandardPixmap icone) {
        auto *b = new QToolButton(ToolBar1);
        b->setObjectName(QLatin1String(nome));
        b->setText(texto);
        b->setToolTip(dica);
        b->setIcon(style()->standardIcon(icone));
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setFixedSize(87, 50);
        return b;
    };
    B_Sair = botao("B_Sair", tr("&Sair"), tr("Fechar a janela"), QStyle::SP_DialogCloseButton);
    QFont fs = B_Sair->font();
    fs.setBold(true);
    B_Sair->setFont(fs);
    QPalette ps = B_Sair->palette();
    ps.setColor(QPalette::ButtonText, QColor(0, 0, 128));
    B_Sair->setPalette(ps);
    B_Imprime = botao("B_Imprime", tr("&Imprime"), tr("Imprimir o relatório"), QStyle::SP_FileDialogDetailedView);

    auto seta = [this](const char *nome, const QString &dica, QStyle::StandardPixmap icone) {
        auto *b = new QToolButton(ToolBar1);
        b->setObjectName(QLatin1String(nome));
        b->setToolTip(dica);
        b->setIcon(style()->standardIcon(icone));
        b->setAutoRaise(true);
        b->setFixedSize(32, 28);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    SpeedButton3 = seta("SpeedButton3", tr("Primeira página"), QStyle::SP_MediaSkipBackward);
    SpeedButton4 = seta("SpeedButton4", tr("Página anterior"), QStyle::SP_MediaSeekBackward);
    SpeedButton5 = seta("SpeedButton5", tr("Próxima página"), QStyle::SP_MediaSeekForward);
    SpeedButton6 = seta("SpeedButton6", tr("Última página"), QStyle::SP_MediaSkipForward);

    NumEdit1 = new TNumEdit(ToolBar1);
    NumEdit1->setObjectName(QStringLiteral("NumEdit1"));
    NumEdit1->setAlignment(Qt::AlignHCenter);
    NumEdit1->setDecimals(0);
    NumEdit1->setShowSeparator(true);
    NumEdit1->setValue(1);
    NumEdit1->setToolTip(tr("Ir para a página ..."));
    NumEdit1->setFixedWidth(60);
    // Key presses in the page field are routed through eventFilter to NumEdit1KeyDown.
    NumEdit1->installEventFilter(this);

    auto painel = [this](QLabel *legenda, QWidget *conteudo) {
        auto *w = new QWidget(ToolBar1);
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(6, 0, 6, 0);
        v->setSpacing(1);
        legenda->setAlignment(Qt::AlignHCenter);
        v->addWidget(legenda);
        v->addWidget(conteudo);
        w->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        return w;
    };
    Label2 = new QLabel(tr("Paginação"), ToolBar1);
    Label2->setObjectName(QStringLiteral("Label2"));
    auto *navegacao = new QWidget(ToolBar1);
    auto *hn = new QHBoxLayout(navegacao);
    hn->setContentsMargins(0, 0, 0, 0);
    hn->setSpacing(1);
    hn->addWidget(SpeedButton3);
    hn->addWidget(SpeedButton4);
    hn->addWidget(NumEdit1);
    hn->addWidget(SpeedButton5);
    hn->addWidget(SpeedButton6);

    AdrockComboBox1 = new QComboBox(ToolBar1);
    AdrockComboBox1->setObjectName(QStringLiteral("AdrockComboBox1"));
    AdrockComboBox1->setToolTip(tr("Zoom"));
    AdrockComboBox1->setEditable(false);
    for (const Zoom &z : kZooms)
        AdrockComboBox1->addItem(tr(z.texto));
    Label3 = new QLabel(tr("Zoom"), ToolBar1);
    Label3->setObjectName(QStringLiteral("Label3"));

    ToolBar1->addWidget(B_Sair);
    ToolBar1->addWidget(B_Imprime);
    ToolBar1->addSeparator();
    ToolBar1->addWidget(painel(Label2, navegacao));
    ToolBar1->addSeparator();
    ToolBar1->addWidget(painel(Label3, AdrockComboBox1));
    auto *resto = new QWidget(ToolBar1);
    resto->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ToolBar1->addWidget(resto);

    ppViewer1 = new QPrintPreviewWidget(m_printer, this);
    ppViewer1->setObjectName(QStringLiteral("ppViewer1"));
    ppViewer1->setViewMode(QPrintPreviewWidget::SinglePageView);
    ppViewer1->setZoomMode(QPrintPreviewWidget::FitToWidth);
    // The viewer's inner QGraphicsView is found among its children. Its viewport's events go to
    // eventFilter, which opens PopupMenu1 on a right-click. If no view is found, no filter is
    // installed.
    if (QGraphicsView *v = ppViewer1->findChild<QGraphicsView *>())
        v->viewport()->installEventFilter(this);

    auto *rodape = new QFrame(this);
    rodape->setObjectName(QStringLiteral("Panel1"));
    rodape->setFrameShape(QFrame::StyledPanel);
    L_Status = new QLabel(QStringLiteral("..."), rodape);
    L_Status->setObjectName(QStringLiteral("L_Status"));
    QFont fl = L_Status->font();
    fl.setBold(true);
    L_Status->setFont(fl);
    auto *hr = new QHBoxLayout(rodape);
    hr->setContentsMargins(6, 2, 6, 2);
    hr->addWidget(L_Status);

    auto *raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);
    raiz->addWidget(ToolBar1);
    raiz->addWidget(ppViewer1, 1);
    raiz->addWidget(rodape);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    auto item = [this](const char *nome, const QString &texto, const QKeySequence &tecla, auto handler) {
        QAction *a = PopupMenu1->addAction(texto);
        a->setObjectName(QLatin1String(nome));
        a->setShortcut(tecla);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a); // the shortcuts work without the menu open
        // Each action runs its handler through pa::guarded, as do all the connections below.
        connect(a, &QAction::triggered, this, pa::guarded(this, handler));
        return a;
    };
    item("Imprime1", tr("Imprime"), QKeySequence(Qt::CTRL | Qt::Key_P), [this] { Imprime1Click(); });
    PopupMenu1->addSeparator();
    item("Irparapgina1", tr("Ir para página ..."), QKeySequence(Qt::CTRL | Qt::Key_G), [this] { Irparapgina1Click(); });
    item("Zoom1", tr("Zoom"), QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { Zoom1Click(); });
    PopupMenu1->addSeparator();
    item("Sair1", tr("Sair"), QKeySequence(Qt::Key_Escape), [this] { Sair1Click(); });

    connect(B_Sair, &QToolButton::clicked, this, pa::guarded(this, [this] { B_SairClick(); }));
    connect(B_Imprime, &QToolButton::clicked, this, pa::guarded(this, [this] { B_ImprimeClick(); }));
    connect(SpeedButton3, &QToolButton::clicked, this, pa::guarded(this, [this] { SpeedButton3Click(); }));
    connect(SpeedButton4, &QToolButton::clicked, this, pa::guarded(this, [this] { SpeedButton4Click(); }));
    connect(SpeedButton5, &QToolButton::clicked, this, pa::guarded(this, [this] { SpeedButton5Click(); }));
    connect(SpeedButton6, &QToolButton::clicked, this, pa::guarded(this, [this] { SpeedButton6Click(); }));
    connect(NumEdit1, &TNumEdit::entrou, this, pa::guarded(this, [this] { NumEdit1Enter(); }));
    connect(NumEdit1, &TNumEdit::saiu, this, pa::guarded(this, [this] { NumEdit1Exit(); }));
    connect(AdrockComboBox1, &QComboBox::activated, this, pa::guarded(this, [this] { AdrockComboBox1Change(); }));
    connect(ppViewer1, &QPrintPreviewWidget::previewChanged, this, pa::guarded(this, [this] { ppViewer1PageChange(); }));
    // Every preview update asks for a repaint here. Without an attached report, nothing is
    // painted.
    connect(ppViewer1, &QPrintPreviewWidget::paintRequested, this, pa::guarded(this, [this](QPrinter *printer) {
                if (!m_relatorio)
                    return;
                ppViewer1StatusChange(tr("Gerando o relatório..."));
                m_relatorio->imprime(printer);
            }));
}

TF_Preview::~TF_Preview()
{
    // Closing moves the focus out of the page field; nothing may reach the viewer after this.
    disconnect(NumEdit1, nullptr, this, nullptr);
    // Once the filter is removed, key presses in the field no longer reach NumEdit1KeyDown, which
    // reads the viewer.
    NumEdit1->removeEventFilter(this);
    // The viewer paints through the printer until it is gone.
    delete ppViewer1;
    ppViewer1 = nullptr;
    // The printer goes last, after the viewer that was painting through it.
    delete m_printer;
}

void TF_Preview::setRelatorio(TRelatorio *relatorio)
{
    m_relatorio = relatorio;
    if (m_relatorio) {
        // The preview printer takes the report's paper before updatePreview, so the pages are laid
        // out on the report's page size.
        m_printer->setPageLayout(m_relatorio->layoutPagina());
        m_printer->setDocName(m_relatorio->titulo());
    }
    // Resetting Executed lets the next entry into the page field ask for a preview again. Setting
    // m_ultimaPagina to 0 makes the next page change rewrite the field.
    Executed = false;
    m_ultimaPagina = 0;
    // The update emits paintRequested, which calls the report's imprime on m_printer.
    ppViewer1->updatePreview();
}

void TF_Preview::Execute(TRelatorio *relatorio)
{
    setRelatorio(relatorio);
    // exec blocks until the window closes.
    exec();
}

int TF_Preview::paginaAtual() const { return ppViewer1->currentPage(); }
int TF_Preview::totalPaginas() const { return ppViewer1->pageCount(); }

QScrollBar *TF_Preview::barraVertical() const
{
    QGraphicsView *v = ppViewer1->findChild<QGraphicsView *>();
    // Returns null when the viewer has no graphics view child; the callers check for that.
    return v ? v->verticalScrollBar() : nullptr;
}

QScrollBar *TF_Preview::barraHorizontal() const
{
    QGraphicsView *v = ppViewer1->findChild<QGraphicsView *>();
    return v ? v->horizontalScrollBar() : nullptr;
}

void TF_Preview::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // FormShow runs on every show, after the base class has handled the event.
    FormShow();
}

void TF_Preview::FormShow()
{
    Executed = false;
    // Each show starts at the first zoom entry, fit to width. AdrockComboBox1Change then also puts
    // the focus on the page field.
    AdrockComboBox1->setCurrentIndex(0);
    AdrockComboBox1Change();
}

void TF_Preview::vaiParaPagina(int pagina)
{
    const int total = ppViewer1->pageCount();
    // Nothing moves until the report has pages.
    if (total <= 0)
        return;
    // Example: with 5 pages, 0 goes to page 1 and 9 goes to page 5.
    pagina = std::clamp(pagina, 1, total);
    ppViewer1->setCurrentPage(pagina);
    // Called directly, so the status line and the field follow the move at once.
    ppViewer1PageChange();
    // The field shows where the viewer went, also when the page typed does not exist.
    if (int(NumEdit1->Value()) != ppViewer1->currentPage())
        NumEdit1->setValue(ppViewer1->currentPage());
}

void TF_Preview::SpeedButton3Click() { vaiParaPagina(1); }
// Previous and next pass the current page minus or plus one and rely on the clamp at the first and
// last page.
void TF_Preview::SpeedButton4Click() { vaiParaPagina(ppViewer1->currentPage() - 1); }
void TF_Preview::SpeedButton5Click() { vaiParaPagina(ppViewer1->currentPage() + 1); }
void TF_Preview::SpeedButton6Click() { vaiParaPagina(ppViewer1->pageCount()); }

void TF_Preview::B_ImprimeClick()
{
    if (!m_relatorio)
        return;
    // Printing uses its own printer, so settings chosen in the dialog do not change the preview's
    // printer.
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(m_relatorio->layoutPagina());
    printer.setDocName(m_relatorio->titulo());
    const DialogoImpressao &dialogo = dialogoImpressao();
    const bool imprimir = dialogo ? dialogo(printer, this) : dialogoPadrao(printer, this);
    if (!imprimir)
        return;
    ppViewer1StatusChange(tr("Imprimindo..."));
    const int paginas = m_relatorio->imprime(&printer);
    // %n picks the plural form from the page count that imprime returns.
    ppViewer1StatusChange(tr("%n página(s) enviada(s) para a impressora", nullptr, paginas));
}

void TF_Preview::B_SairClick() { close(); }

void TF_Preview::NumEdit1Enter()
{
    // FormShow clears Executed, so this runs once per showing. The first entry into the field asks
    // for a preview only if there are no pages yet.
    if (Executed)
        return;
    if (ppViewer1->pageCount() == 0)
        ppViewer1->updatePreview();
    Executed = true;
}

void TF_Preview::NumEdit1Exit() { vaiParaPagina(int(NumEdit1->Value())); }

bool TF_Preview::limitesPagina(int pagina, int *topo, int *base) const
{
    // Each top-level item of the viewer's scene is taken as a page; child items are ignored.
    QGraphicsView *v = ppViewer1->findChild<QGraphicsView *>();
    if (!v || !v->scene())
        return false;
    QList<QGraphicsItem *> paginas;
    const QList<QGraphicsItem *> itens = v->scene()->items();
    for (QGraphicsItem *i : itens)
        if (!i->parentItem())
            paginas.append(i);
    // Gives up when the page is out of range, or when the number of top-level items differs from
    // the viewer's page count. The outputs are then left untouched.
    if (pagina < 1 || pagina > paginas.size() || paginas.size() != ppViewer1->pageCount())
        return false;
    // The items are sorted top to bottom, so index pagina - 1 is that page's place in the stack
    // whatever the scene's item order.
    std::sort(paginas.begin(), paginas.end(),
              [](QGraphicsItem *a, QGraphicsItem *b) { return a->sceneBoundingRect().top() < b->sceneBoundingRect().top(); });
    const QRectF r = paginas.at(pagina - 1)->sceneBoundingRect();
    // mapFromScene gives viewport coordinates, which move with scrolling. Adding the scroll value
    // turns them into scroll-bar positions: a page top 120 px below the viewport while scrolled to
    // 400 gives topo 520.
    const int deslocamento = v->verticalScrollBar()->value();
    *topo = v->mapFromScene(r.topLeft()).y() + deslocamento;
    *base = v->mapFromScene(r.bottomLeft()).y() + deslocamento;
    return true;
}

void TF_Preview::rolaParaTopoDaPagina()
{
    int topo = 0, base = 0;
    QScrollBar *sb = barraVertical();
    if (sb && limitesPagina(ppViewer1->currentPage(), &topo, &base))
        sb->setValue(topo);
}

void TF_Preview::rolaParaBaseDaPagina()
{
    int topo = 0, base = 0;
    QScrollBar *sb = barraVertical();
    QGraphicsView *v = ppViewer1->findChild<QGraphicsView *>();
    if (sb && v && limitesPagina(ppViewer1->currentPage(), &topo, &base))
        sb->setValue(std::max(topo, base - v->viewport()->height()));
}

bool TF_Preview::NumEdit1KeyDown(QKeyEvent *e)
{
    QScrollBar *vs = barraVertical();
    QScrollBar *hs = barraHorizontal();
    QGraphicsView *v = ppViewer1->findChild<QGraphicsView *>();
    if (!vs || !hs || !v)
        return false;
    // ctrl is true only when Control is the sole modifier besides the keypad flag.
    const bool ctrl = (e->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    const int pagina = ppViewer1->currentPage();
    // The viewer scrolls through all pages at once; the keys move within the current page and
    // turn the page at its edges, as on a viewer showing one page at a time.
    int topo = vs->minimum(), base = vs->maximum() + v->viewport()->height();
    limitesPagina(pagina, &topo, &base);
    // fim is the last scroll value that still shows only the current page's bottom edge.
    const int fim = std::max(topo, base - v->viewport()->height());
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter commits the typed page through the same path as leaving the field.
        NumEdit1Exit();
        return true;
    case Qt::Key_PageUp:
        // PageUp scrolls up by ten single steps but stops at the page top. When already at the
        // top, it turns to the previous page and shows its bottom, as if scrolling continued
        // upward.
        if (vs->value() > topo && vs->value() > vs->minimum())
            vs->setValue(std::max(topo, vs->value() - 10 * vs->singleStep()));
        else if (pagina > 1) {
            vaiParaPagina(pagina - 1);
            rolaParaBaseDaPagina();
        }
        return true;
    case Qt::Key_PageDown:
        // PageDown mirrors PageUp: it scrolls down to fim, then turns to the next page at its top.
        if (vs->value() < fim && vs->value() < vs->maximum())
            vs->setValue(std::min(fim, vs->value() + 10 * vs->singleStep()));
        else if (pagina < ppViewer1->pageCount()) {
            vaiParaPagina(pagina + 1);
            rolaParaTopoDaPagina();
        }
        return true;
    case Qt::Key_Home:
        // Ctrl+Home and Ctrl+End jump to the first and last page. Plain Home and End scroll within
        // the current page.
        if (ctrl)
            vaiParaPagina(1);
        else
            rolaParaTopoDaPagina();
        return true;
    case Qt::Key_End:
        if (ctrl)
            vaiParaPagina(ppViewer1->pageCount());
        else
            rolaParaBaseDaPagina();
        return true;
    case Qt::Key_Up:
        // Up and Down stay inside the current page and never turn it.
        vs->setValue(std::max(topo, vs->value() - vs->singleStep()));
        return true;
    case Qt::Key_Down:
        vs->setValue(std::min(fim, vs->value() + vs->singleStep()));
        return true;
    case Qt::Key_Left:
        // Left and Right rely on the scroll bar clamping its own value.
        hs->setValue(hs->value() - hs->singleStep());
        return true;
    case Qt::Key_Right:
        hs->setValue(hs->value() + hs->singleStep());
        return true;
    default:
        // Other keys, such as digits, go on to the page field.
        return false;
    }
}

void TF_Preview::AdrockComboBox1Change()
{
    const int i = AdrockComboBox1->currentIndex();
    // An index of -1, or anything outside the array, leaves the zoom as it is.
    if (i < 0 || i >= int(std::size(kZooms)))
        return;
    const Zoom &z = kZooms[i];
    ppViewer1->setZoomMode(z.modo);
    if (z.modo == QPrintPreviewWidget::CustomZoom)
        ppViewer1->setZoomFactor(z.fator);
    // The focus goes back to the page field, so its navigation keys work after a zoom choice.
    NumEdit1->setFocus(Qt::OtherFocusReason);
}

void TF_Preview::ppViewer1PageChange()
{
    const int atual = ppViewer1->currentPage();
    const int total = ppViewer1->pageCount();
    // The status line is written only when there are pages.
    if (total > 0)
        ppViewer1StatusChange(tr("Página %1 de %2").arg(atual).arg(total));
    // The field is rewritten only when the page differs from the last one recorded; setRelatorio
    // resets that record to 0.
    if (atual == m_ultimaPagina)
        return;
    m_ultimaPagina = atual;
    NumEdit1->setValue(atual);
}

void TF_Preview::ppViewer1StatusChange(const QString &status) { L_Status->setText(status); }

// These shortcut actions only move the focus to the page field or the zoom list.
void TF_Preview::Irparapgina1Click() { NumEdit1->setFocus(Qt::ShortcutFocusReason); }
void TF_Preview::Zoom1Click() { AdrockComboBox1->setFocus(Qt::ShortcutFocusReason); }

void TF_Preview::contextMenuEvent(QContextMenuEvent *e)
{
    // Right-clicks on the window itself open the same popup as those on the viewer.
    PopupMenu1->popup(e->globalPos());
    e->accept();
}

bool TF_Preview::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == NumEdit1 && e->type() == QEvent::KeyPress) {
        // The filter runs outside pa::guarded, so exceptions from key handling are caught here,
        // and the key is then consumed.
        try {
            if (NumEdit1KeyDown(static_cast<QKeyEvent *>(e)))
                return true;
        } catch (...) {
            pa::handleCurrentException(this);
            return true;
        }
    }
    // A context menu from any other watched object, the viewer's viewport, opens the popup. The
    // page field keeps its own menu.
    if (watched != NumEdit1 && e->type() == QEvent::ContextMenu) {
        PopupMenu1->popup(static_cast<QContextMenuEvent *>(e)->globalPos());
        return true;
    }
    return QDialog::eventFilter(watched, e);
}
