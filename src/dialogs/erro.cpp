/*
 * The error dialog and the accounting-inconsistency window it can open. Translate queues each
 * exception text and mostraPendentes shows the queue in order. For each text, mostra either
 * translates it through pkg_erro and shows it as an Error message, or, when the text names
 * CTB_ONLINE, records the accounting inconsistencies, lists them in
 * TF_ProcessarContabilizacaoInconsistencia and clears them. That window copies its query into a
 * TQueryTableModel, which both the grid and the paged printout read.
 */
#include "dialogs/erro.h"

#include "data/korva.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/messages.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

// Null until some code assigns it; the Error message case then builds a temporary dialog instead.
TF_Erro *F_Erro = nullptr;

namespace {

// Anonymous blocks of the host, each one statement so it runs whole inside the host's session.
const QString kGravaInconsistencia = QStringLiteral("DO $$BEGIN"
                                                    "  PERFORM pkg_inconsistencia_contabil.grava_inconsistencia();"
                                                    "END$$");
// Clears through the package and also deletes the table's rows, so the next listing starts empty.
const QString kZeraInconsistencia = QStringLiteral("DO $$BEGIN"
                                                   "  PERFORM pkg_inconsistencia_contabil.zera_inconsistencia();"
                                                   "  DELETE FROM KORVA_FIS.INCONSISTENCIA_CONTABILIZACAO;"
                                                   "END$$");
const QString kTraducao = QStringLiteral("select pkg_erro.mensagem_erro(:1) mensagem");
// The description is cut to 250 characters for the grid and the printout; rows come ordered by
// date, then kind.
const QString kInconsistencias =
    QStringLiteral("select i.*, substr(i.descricao_erro, 1, 250) descricao"
                   " from korva_fis.inconsistencia_contabilizacao i"
                   " order by i.data, i.especie");

// A function, not a global: the dialog can be created while the library is still being loaded.
QColor azulMarinho()
{
    return QColor(0, 0, 128);
}

} // namespace

// Widgets are placed by fixed geometry in a 479 by 208 frameless window; all of them start at x
// 159 or beyond, right of the 140-pixel band that paintEvent draws.
TF_Erro::TF_Erro(QWidget *parent) : ComExcecaoTratada<QDialog>(parent)
{
    setObjectName(QStringLiteral("F_Erro"));
    setWindowTitle(QStringLiteral("Mensagem"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(479, 208);
    setModal(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(164, 14, 53, 57);
    Image2->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(159, 71, 305, 90);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    QPalette mp = Memo1->palette();
    mp.setColor(QPalette::Text, azulMarinho());
    mp.setColor(QPalette::Base, Qt::white);
    Memo1->setPalette(mp);

    SpeedButton1 = new QPushButton(QStringLiteral("&OK"), this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setGeometry(270, 169, 100, 25);
    SpeedButton1->setFlat(true);
    QFont bf = SpeedButton1->font();
    bf.setBold(true);
    SpeedButton1->setFont(bf);
    QPalette bp = SpeedButton1->palette();
    bp.setColor(QPalette::ButtonText, azulMarinho());
    SpeedButton1->setPalette(bp);
    connect(SpeedButton1, &QPushButton::clicked, this, pa::guarded(this, [this] { SpeedButton1Click(); }));

    PopupMenu1 = new QMenu(this);
    Copiarinformaestcnicas1 = PopupMenu1->addAction(QStringLiteral("Copiar informações técnicas"));
    Copiarinformaestcnicas1->setObjectName(QStringLiteral("Copiarinformaestcnicas1"));
    Fechar1 = PopupMenu1->addAction(QStringLiteral("Fechar"));
    Fechar1->setObjectName(QStringLiteral("Fechar1"));
    // The action is also added to the dialog itself, so Return closes it as Accepted even while
    // the menu is not open.
    Fechar1->setShortcut(QKeySequence(Qt::Key_Return));
    addAction(Fechar1);
    connect(Copiarinformaestcnicas1, &QAction::triggered, this,
            pa::guarded(this, [this] { Copiarinformaestcnicas1Click(); }));
    connect(Fechar1, &QAction::triggered, this, pa::guarded(this, [this] { SpeedButton1Click(); }));
    // The custom policy replaces the edit's default context menu with PopupMenu1, shown at the
    // click point mapped to screen coordinates.
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            pa::guarded(this, [this](const QPoint &p) { PopupMenu1->exec(Memo1->mapToGlobal(p)); }));
}

void TF_Erro::paintEvent(QPaintEvent *e)
{
    // The base paint runs first, and the band, frame and title are painted over it.
    QDialog::paintEvent(e);
    // The background picture: a navy band on the left and a thin frame, as the form's stored image.
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0, 0, 128));
    g.setColorAt(1, QColor(40, 70, 160));
    p.fillRect(QRect(0, 0, 140, height()), g);
    p.setPen(QColor(0, 0, 128));
    // The rectangle is shrunk by one pixel so its right and bottom lines fall inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(Qt::white);
    QFont f = font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 2);
    p.setFont(f);
    p.drawText(QRect(10, 20, 120, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Mensagem"));
}

void TF_Erro::Translate(QObject *, const QString &mensagem)
{
    // The sender object is ignored; only the text is queued.
    m_pendentes << mensagem;
    // An exception raised while a message is on screen (its dialog serves the event loop) waits its
    // turn instead of overwriting the one the operator is reading.
    if (!m_mostrando)
        mostraPendentes();
}

void TF_Erro::mostraPendentes()
{
    // Set before the loop so that a Translate arriving while a dialog runs only appends; this loop
    // then shows it in arrival order.
    m_mostrando = true;
    try {
        while (!m_pendentes.isEmpty())
            mostra(m_pendentes.takeFirst());
    } catch (...) {
        // Cleared before rethrowing so that later messages can be shown again.
        m_mostrando = false;
        // This failure is reported by the caller; the messages still waiting follow it.
        if (!m_pendentes.isEmpty())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Checked again because another Translate may already have started showing the
                    // queue before this queued call runs.
                    if (!m_mostrando)
                        mostraPendentes();
                },
                Qt::QueuedConnection);
        throw;
    }
    m_mostrando = false;
}

void TF_Erro::mostra(const QString &mensagem)
{
    // Any text containing CTB_ONLINE takes the accounting path and is never translated or stored
    // as the technical message.
    if (!mensagem.contains(QStringLiteral("CTB_ONLINE"))) {
        // Kept for the copied technical information, next to the translated text.
        sMensagemTecnica = mensagem;
        {
            pa::Query q;
            q.setSql(kTraducao);
            q.param(QStringLiteral("1")).setText(mensagem);
            q.open();
            Memo1->setPlainText(q.field(QStringLiteral("mensagem")).asString());
        }
        pa::OperatorMessage m;
        m.kind = pa::MessageKind::Error;
        m.caption = windowTitle();
        m.text = Memo1->toPlainText();
        // When the handler from dialogos is installed, this reaches its Error case, which writes
        // the text into F_Erro and runs it modally.
        pa::showMessage(m);
        return;
    }

    {
        pa::Query q;
        q.setSql(kGravaInconsistencia);
        q.execSql();
    }
    // Runs on both paths below, so the inconsistencies are cleared whether the window is shown,
    // skipped or fails; on failure the original exception is rethrown after clearing.
    auto limpa = [] {
        pa::Query q;
        q.setSql(kZeraInconsistencia);
        q.execSql();
    };
    try {
        std::unique_ptr<TF_ProcessarContabilizacaoInconsistencia> janela(new TF_ProcessarContabilizacaoInconsistencia);
        janela->reabre();
        // The window opens only when the reopened query returned rows.
        if (!janela->Q_Inconsistencia.isEmpty())
            janela->exec();
    } catch (...) {
        limpa();
        throw;
    }
    limpa();
}

void TF_Erro::SpeedButton1Click()
{
    done(QDialog::Accepted);
}

QString TF_Erro::textoInformacoesTecnicas() const
{
    // Example: shown text "Erro X" and technical text "T" copy as five lines: the first heading,
    // "Erro X", an empty line, the second heading and "T".
    const QStringList linhas = {QStringLiteral("****** Mensagem Exibida ******"), Memo1->toPlainText(), QString(),
                                QStringLiteral("****** Mensagem Técnica ******"), sMensagemTecnica};
    return linhas.join(u'\n');
}

void TF_Erro::Copiarinformaestcnicas1Click()
{
    QApplication::clipboard()->setText(textoInformacoesTecnicas());
}

// ---------------------------------------------------------------------------------------------------

TF_Single_Form5::TF_Single_Form5(QWidget *parent) : ComExcecaoTratada<QDialog>(parent)
{
    setModal(true);
    resize(760, 420);
}

TQueryTableModel::TQueryTableModel(QList<Coluna> colunas, QObject *parent)
    : QAbstractTableModel(parent), m_colunas(std::move(colunas))
{
}

void TQueryTableModel::carrega(pa::Query &q)
{
    // Rows are copied out of the query at once, so the model no longer depends on the cursor;
    // fields the query lacks become Null cells, and an inactive query leaves the model empty.
    beginResetModel();
    m_linhas.clear();
    if (q.active()) {
        for (q.first(); !q.eof(); q.next()) {
            QList<QVariant> linha;
            for (const Coluna &c : m_colunas)
                linha << (q.hasField(c.field) ? q.value(c.field) : QVariant());
            m_linhas << linha;
        }
        // Rewound afterwards so the query's owner finds it on the first row again.
        q.first();
    }
    endResetModel();
}

int TQueryTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows and columns.
    return parent.isValid() ? 0 : int(m_linhas.size());
}

int TQueryTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_colunas.size());
}

QString TQueryTableModel::texto(int row, int col) const
{
    // row and col must be in range; data() takes them from valid indexes and the printout from
    // rowCount and columnCount.
    const QVariant &v = m_linhas[row][col];
    if (!v.isValid() || v.isNull())
        return QString();
    // Date-times and doubles use the shared short formats; every other type prints through
    // toString, and Null prints empty.
    if (v.typeId() == QMetaType::QDateTime)
        return pa::formatDateTimeShort(v.toDateTime());
    if (v.typeId() == QMetaType::Double)
        return pa::formatNumberPlain(v.toDouble());
    return v.toString();
}

QVariant TQueryTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return QVariant();
    return texto(index.row(), index.column());
}

QVariant TQueryTableModel::headerData(int section, Qt::Orientation o, int role) const
{
    // Only horizontal display headers come from the column list; anything else, including sections
    // beyond it, goes to the base class.
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section < m_colunas.size())
        return m_colunas[section].caption;
    return QAbstractTableModel::headerData(section, o, role);
}

TF_ProcessarContabilizacaoInconsistencia::TF_ProcessarContabilizacaoInconsistencia(QWidget *parent)
    : TF_Single_Form5(parent)
{
    setObjectName(QStringLiteral("F_ProcessarContabilizacaoInconsistencia"));
    setWindowTitle(QStringLiteral("Inconsistências Contábeis"));
    Q_Inconsistencia.setSql(kInconsistencias);
    modelo = new TQueryTableModel({{QStringLiteral("Empresa"), QStringLiteral("CODIGO_EMPRESA")},
                                   {QStringLiteral("Data"), QStringLiteral("DATA")},
                                   {QStringLiteral("Chave"), QStringLiteral("CHAVE")},
                                   {QStringLiteral("Espécie"), QStringLiteral("ESPECIE")},
                                   {QStringLiteral("Documento"), QStringLiteral("DOCUMENTO")},
                                   {QStringLiteral("Descrição"), QStringLiteral("DESCRICAO")}},
                                  this);
    cxGrid = new QTableView(this);
    cxGrid->setObjectName(QStringLiteral("cxGrid"));
    cxGrid->setModel(modelo);
    cxGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxGrid->horizontalHeader()->setStretchLastSection(true);
    cxGrid->verticalHeader()->hide();
    btnImprime = new QPushButton(QStringLiteral("&Imprime"), this);
    btnImprime->setObjectName(QStringLiteral("btnImprime"));
    connect(btnImprime, &QPushButton::clicked, this, pa::guarded(this, [this] { btnImprimeClick(); }));
    auto *l = new QVBoxLayout(this);
    l->addWidget(cxGrid, 1);
    auto *b = new QHBoxLayout;
    b->addStretch();
    b->addWidget(btnImprime);
    l->addLayout(b);

    // Company name and period are read once, at construction, for the printout header; the period
    // has the server's current date at both ends.
    nomeEmpresa = NomeEmpresa(EmpresaConectada().toDouble());
    const QString hoje = pa::formatDateShort(pa::fromDayNumber(DataHoraServidor()).date());
    periodo = hoje + QStringLiteral(" a ") + hoje;
}

void TF_ProcessarContabilizacaoInconsistencia::reabre()
{
    // Closing first makes open run the statement again, picking up rows written since the last
    // load.
    Q_Inconsistencia.close();
    Q_Inconsistencia.open();
    modelo->carrega(Q_Inconsistencia);
    cxGrid->resizeColumnsToContents();
}

void TF_ProcessarContabilizacaoInconsistencia::btnImprimeClick()
{
    // Printing goes straight to the default printer at high resolution, without a print dialog.
    QPrinter printer(QPrinter::HighResolution);
    imprime(printer);
}

void TF_ProcessarContabilizacaoInconsistencia::imprime(QPagedPaintDevice &device)
{
    QPainter p;
    // A device that cannot start raises instead of silently drawing nothing.
    if (!p.begin(&device))
        throw std::runtime_error("Não foi possível iniciar a impressão.");
    const double dpi = device.logicalDpiY();
    // Converts millimetres to device pixels: at 600 dpi, 10 mm gives int(10 × 600 / 25.4) = 236,
    // the margin kept on every side.
    const auto mm = [dpi](double v) { return int(v * dpi / 25.4); };
    const QRect area(mm(10), mm(10), device.width() - mm(20), device.height() - mm(20));
    QFont titulo(QStringLiteral("DejaVu Sans"), 12, QFont::Bold);
    QFont normal(QStringLiteral("DejaVu Sans"), 8);
    QFont negrito = normal;
    negrito.setBold(true);
    // Column widths in tenths of the page: company, date, key, kind, document, description.
    const double pesos[] = {0.8, 1.4, 1.4, 1.0, 1.4, 4.0};
    int y = area.top();
    int pagina = 1;
    // Draws the title, then the company on the left and the page number on the right of the same
    // line, the period, the column captions and a rule, advancing y past each. It leaves the
    // normal font set for the rows.
    const auto cabecalho = [&] {
        p.setFont(titulo);
        const int ht = p.fontMetrics().height();
        p.drawText(QRect(area.left(), y, area.width(), ht), Qt::AlignHCenter,
                   QStringLiteral("Relação Inconsistências Contabilização"));
        y += ht + mm(2);
        p.setFont(negrito);
        const int h = p.fontMetrics().height();
        p.drawText(QRect(area.left(), y, area.width(), h), Qt::AlignLeft,
                   QStringLiteral("Empresa: ") + nomeEmpresa);
        p.drawText(QRect(area.left(), y, area.width(), h), Qt::AlignRight,
                   QStringLiteral("Página: ") + QString::number(pagina));
        y += h;
        p.drawText(QRect(area.left(), y, area.width(), h), Qt::AlignLeft, QStringLiteral("Período: ") + periodo);
        y += h + mm(2);
        int x = area.left();
        for (int c = 0; c < modelo->columnCount(); ++c) {
            const int w = int(area.width() * pesos[c] / 10.0);
            p.drawText(QRect(x, y, w - mm(1), h), Qt::AlignLeft, modelo->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
            x += w;
        }
        y += h;
        p.drawLine(area.left(), y, area.right(), y);
        y += mm(1);
        p.setFont(normal);
    };
    cabecalho();
    for (int r = 0; r < modelo->rowCount(); ++r) {
        int x = area.left();
        // Each row is measured first: every cell is wrapped to its column width inside a tall
        // rectangle, and the tallest cell sets the row height.
        int altura = p.fontMetrics().height();
        for (int c = 0; c < modelo->columnCount(); ++c) {
            const int w = int(area.width() * pesos[c] / 10.0);
            const QRect br = p.boundingRect(QRect(x, y, w - mm(1), 10000), Qt::AlignLeft | Qt::TextWordWrap,
                                            modelo->texto(r, c));
            altura = std::max(altura, br.height());
            x += w;
        }
        // A row that would pass the bottom margin moves to a new page, with the page number raised
        // and the header redrawn.
        if (y + altura > area.bottom()) {
            device.newPage();
            ++pagina;
            y = area.top();
            cabecalho();
        }
        x = area.left();
        for (int c = 0; c < modelo->columnCount(); ++c) {
            const int w = int(area.width() * pesos[c] / 10.0);
            p.drawText(QRect(x, y, w - mm(1), altura), Qt::AlignLeft | Qt::TextWordWrap, modelo->texto(r, c));
            x += w;
        }
        // Rows are separated by one millimetre.
        y += altura + mm(1);
    }
    p.end();
}
