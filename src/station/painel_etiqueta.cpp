#include "station/painel_etiqueta.h"

#include "labels/renderiza_zpl.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kChaveVisivel = QStringLiteral("painelEtiqueta/visivel");
// The picture of a label in the list of the last labels: tall enough to read a box label's texts.
constexpr int kAlturaGuardada = 900;
// The panel's own picture is drawn at the panel's height, at least this: each box's label is drawn
// there, and a label drawn small costs a fraction of one drawn large.
constexpr int kAlturaMinimaPainel = 240;
// The panel is drawn at most this often: an operator reads no faster, and a line sends boxes faster.
constexpr int kIntervaloDesenhoMs = 1000;

// Grey levels of a rendered label (black on white), without the colour management a general
// conversion does: labels are drawn far more often than anything else here.
QImage cinza(const QImage &rgb)
{
    const QImage::Format f = rgb.format();
    const QImage fonte = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied
                             ? rgb
                             : rgb.convertToFormat(QImage::Format_RGB32);
    QImage g(fonte.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < fonte.height(); ++y) {
        const auto *de = reinterpret_cast<const QRgb *>(fonte.constScanLine(y));
        uchar *para = g.scanLine(y);
        for (int x = 0; x < fonte.width(); ++x)
            para[x] = uchar(qGray(de[x]));
    }
    return g;
}

QSettings configuracao()
{
    return QSettings(QStringLiteral("prodauto"), QStringLiteral("estacao"));
}

QPixmap cabe(const QImage &img, const QSize &area)
{
    if (img.isNull() || area.width() < 2 || area.height() < 2)
        return QPixmap();
    return QPixmap::fromImage(img.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace

QString LegendaEtiqueta(const EtiquetaImpressa &e)
{
    const QString hora = e.quando.toString(QStringLiteral("HH:mm:ss"));
    return e.numeroCaixa.isEmpty() ? hora
                                   : TPainelEtiqueta::tr("Caixa %1 - %2").arg(e.numeroCaixa, hora);
}

TPainelEtiqueta::TPainelEtiqueta(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("pnEtiqueta"));
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(280);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setCursor(Qt::PointingHandCursor);

    m_imagem = new QLabel(this);
    m_imagem->setObjectName(QStringLiteral("lbImagemEtiqueta"));
    m_imagem->setAlignment(Qt::AlignCenter);
    m_imagem->setMinimumSize(200, 200);
    m_imagem->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_legenda = new QLabel(this);
    m_legenda->setObjectName(QStringLiteral("lbLegendaEtiqueta"));
    m_legenda->setAlignment(Qt::AlignCenter);
    QFont f = m_legenda->font();
    f.setBold(true);
    m_legenda->setFont(f);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(4, 4, 4, 4);
    l->addWidget(m_imagem, 1);
    l->addWidget(m_legenda);

    // The button lives in the window's strip: hiding the panel must not hide the way back.
    m_botao = new QToolButton(parent);
    m_botao->setObjectName(QStringLiteral("btnEtiqueta"));
    m_botao->setCheckable(true);
    m_botao->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    m_botao->setIconSize(QSize(32, 32));
    const bool visivel = configuracao().value(kChaveVisivel, true).toBool();
    m_botao->setChecked(visivel);
    setVisible(visivel);
    connect(m_botao, &QToolButton::toggled, this, &TPainelEtiqueta::alterna);
    retraduz();

    m_desenho = new QTimer(this);
    m_desenho->setSingleShot(true);
    connect(m_desenho, &QTimer::timeout, this, &TPainelEtiqueta::desenhaUltima);

    // Called on the label thread: only post; a panel destroyed meanwhile drops the posted call.
    m_observador = AdicionaObservadorEtiquetas([this](const EtiquetaImpressa &e) {
        QMetaObject::invokeMethod(this, [this, e] { mostra(e); }, Qt::QueuedConnection);
    });
}

TPainelEtiqueta::~TPainelEtiqueta()
{
    RemoveObservadorEtiquetas(m_observador);
}

void TPainelEtiqueta::retraduz()
{
    m_botao->setToolTip(tr("Mostrar a última etiqueta impressa"));
    setToolTip(tr("Clique para ver as últimas etiquetas"));
    if (m_historico.isEmpty())
        m_legenda->setText(tr("Nenhuma etiqueta impressa"));
}

void TPainelEtiqueta::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        retraduz();
    QFrame::changeEvent(e);
}

void TPainelEtiqueta::alterna(bool visivel)
{
    setVisible(visivel);
    configuracao().setValue(kChaveVisivel, visivel);
}

void TPainelEtiqueta::mostra(const EtiquetaImpressa &e)
{
    // Only the picture on show is kept: twenty pictures would hold megabytes for a dialog seldom opened.
    for (Item &i : m_historico)
        if (i.desenhada && &i != &m_historico.first()) {
            i.imagem = QImage();
            i.desenhada = false;
        }
    m_historico.prepend({e, QImage(), {}, false});
    while (m_historico.size() > kHistorico)
        m_historico.removeLast();
    m_legenda->setText(LegendaEtiqueta(e));
    if (!isVisible() || m_desenho->isActive())
        return;
    const qint64 desde = m_ultimoDesenho.isValid() ? m_ultimoDesenho.elapsed() : kIntervaloDesenhoMs;
    m_desenho->start(int(std::max<qint64>(0, kIntervaloDesenhoMs - desde)));
}

void TPainelEtiqueta::desenha(Item &i, int altura)
{
    if (i.desenhada && i.altura >= altura)
        return;
    const EtiquetaRenderizada r = RenderizaEtiqueta(i.etiqueta.texto, i.etiqueta.pontosPorMm, altura);
    i.imagem = cinza(r.imagem());
    i.ignorados = r.ignorados;
    i.desenhada = true;
    i.altura = altura;
}

void TPainelEtiqueta::desenhaUltima()
{
    if (m_historico.isEmpty() || !isVisible())
        return;
    m_ultimoDesenho.start();
    desenha(m_historico.first(), std::max(kAlturaMinimaPainel, m_imagem->contentsRect().height()));
    ajustaImagem();
    emit etiquetaMostrada();
}

void TPainelEtiqueta::showEvent(QShowEvent *e)
{
    QFrame::showEvent(e);
    if (!m_historico.isEmpty() && !m_historico.first().desenhada && !m_desenho->isActive())
        m_desenho->start(0);
}

void TPainelEtiqueta::ajustaImagem()
{
    // The newest label drawn (a newer one waits for its turn).
    for (const Item &i : m_historico)
        if (i.desenhada) {
            m_imagem->setPixmap(cabe(i.imagem, m_imagem->contentsRect().size()));
            return;
        }
}

void TPainelEtiqueta::resizeEvent(QResizeEvent *e)
{
    QFrame::resizeEvent(e);
    ajustaImagem();
    // A panel grown taller than its picture was drawn for gets it drawn again, sharp.
    if (!m_historico.isEmpty() && m_historico.first().desenhada && !m_desenho->isActive() &&
        m_historico.first().altura < m_imagem->contentsRect().height())
        m_desenho->start(0);
}

void TPainelEtiqueta::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        abreHistorico();
    QFrame::mousePressEvent(e);
}

void TPainelEtiqueta::abreHistorico()
{
    static QPointer<QDialog> aberto;
    if (aberto)
        aberto->close();
    auto *d = new QDialog(window());
    aberto = d;
    d->setObjectName(QStringLiteral("F_UltimasEtiquetas"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(tr("Últimas etiquetas impressas"));
    d->resize(1000, 760);

    auto *lista = new QListWidget(d);
    lista->setObjectName(QStringLiteral("lstEtiquetas"));
    lista->setViewMode(QListView::IconMode);
    lista->setFlow(QListView::TopToBottom);
    lista->setWrapping(false);
    lista->setIconSize(QSize(120, 180));
    lista->setFixedWidth(190);
    lista->setMovement(QListView::Static);
    auto *grande = new QLabel(d);
    grande->setObjectName(QStringLiteral("lbEtiquetaSelecionada"));
    grande->setAlignment(Qt::AlignCenter);
    grande->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    grande->setMinimumSize(300, 300);
    auto *legenda = new QLabel(d);
    legenda->setAlignment(Qt::AlignCenter);

    QList<Item> itens = m_historico; // a snapshot: labels printed later do not move the list
    for (Item &i : itens)
        desenha(i, kAlturaGuardada);
    for (const Item &i : itens)
        lista->addItem(new QListWidgetItem(QIcon(cabe(i.imagem, lista->iconSize())), LegendaEtiqueta(i.etiqueta)));
    if (itens.isEmpty())
        legenda->setText(tr("Nenhuma etiqueta impressa nesta sessão"));
    QObject::connect(lista, &QListWidget::currentRowChanged, d, [=](int linha) {
        if (linha < 0 || linha >= itens.size())
            return;
        const Item &i = itens[linha];
        grande->setPixmap(cabe(i.imagem, grande->contentsRect().size()));
        QString texto = LegendaEtiqueta(i.etiqueta);
        if (!i.ignorados.isEmpty())
            texto += u'\n' + tr("Comandos não desenhados: %1").arg(i.ignorados.join(QLatin1String(" ")));
        legenda->setText(texto);
    });
    auto *direita = new QVBoxLayout;
    direita->addWidget(grande, 1);
    direita->addWidget(legenda);
    auto *l = new QHBoxLayout(d);
    l->addWidget(lista);
    l->addLayout(direita, 1);
    d->show();
    if (!itens.isEmpty())
        lista->setCurrentRow(0);
}
