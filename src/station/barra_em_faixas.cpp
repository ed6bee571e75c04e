#include "station/barra_em_faixas.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

BarraEmFaixas::BarraEmFaixas(Qt::Orientation o, QWidget *pai) : QScrollBar(o, pai) { ajustaOpacidade(); }

void BarraEmFaixas::sliderChange(SliderChange mudanca)
{
    if (transitoria() || aparencia() != m_pintada)
        QScrollBar::sliderChange(mudanca); // which repaints
}

void BarraEmFaixas::changeEvent(QEvent *e)
{
    QScrollBar::changeEvent(e);
    if (e->type() == QEvent::StyleChange)
        ajustaOpacidade();
}

void BarraEmFaixas::paintEvent(QPaintEvent *e)
{
    m_pintada = aparencia();
    // What QScrollBar draws: the part pressed shown sunken, else the part under the pointer.
    QStyleOptionSlider opcao;
    initStyleOption(&opcao);
    opcao.subControls = QStyle::SC_All;
    if (m_pressionada != QStyle::SC_None) {
        opcao.activeSubControls = m_pressionada;
        opcao.state |= QStyle::State_Sunken;
    } else if (underMouse()) {
        opcao.activeSubControls =
            style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opcao, mapFromGlobal(QCursor::pos()), this);
    }
    // Each band is drawn on a picture of its own height, which bounds every fill whatever the style
    // does with the painter's clip (a clip on one painter would be replaced by the style's own, and
    // the bar's translucent edges drawn once for each band).
    constexpr int kAltura = 95; // pixel rows: the most the engine draws on its own thread
    const qreal escala = devicePixelRatioF();
    const int altura = std::max(1, int(kAltura / escala));
    const QSize tamanho = (QSizeF(width(), altura) * escala).toSize();
    if (m_faixa.size() != tamanho)
        m_faixa = QImage(tamanho, QImage::Format_ARGB32_Premultiplied);
    m_faixa.setDevicePixelRatio(escala);
    const QColor fundo = palette().color(backgroundRole());
    QPainter p(this);
    const QRect area = e->rect();
    for (int y = area.top() - area.top() % altura; y <= area.bottom(); y += altura) {
        m_faixa.fill(fundo);
        {
            QPainter faixa(&m_faixa);
            faixa.translate(0, -y);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &opcao, &faixa, this);
        }
        p.drawImage(QPoint(0, y), m_faixa);
    }
}

void BarraEmFaixas::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        QStyleOptionSlider opcao;
        initStyleOption(&opcao);
        m_pressionada = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opcao, e->position().toPoint(), this);
    }
    QScrollBar::mousePressEvent(e);
}

void BarraEmFaixas::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && m_pressionada != QStyle::SC_None) {
        m_pressionada = QStyle::SC_None;
        update();
    }
    QScrollBar::mouseReleaseEvent(e);
}

BarraEmFaixas::Aparencia BarraEmFaixas::aparencia() const
{
    QStyleOptionSlider o;
    initStyleOption(&o);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &o, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum(), minimum() == maximum()};
}

bool BarraEmFaixas::transitoria() const
{
    QStyleOption o;
    o.initFrom(this);
    return style()->styleHint(QStyle::SH_ScrollBar_Transient, &o, this);
}

void BarraEmFaixas::ajustaOpacidade() { setAttribute(Qt::WA_OpaquePaintEvent, !transitoria()); }
