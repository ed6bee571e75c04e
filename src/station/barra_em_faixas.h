#pragma once
// The grid's vertical bar, drawn in bands. The raster engine hands every fill or line that spans
// about a hundred pixel rows or more to a pool of threads and waits for them, and the bar's groove,
// slider and edges are such fills: while the day's first rows arrive the bar is redrawn every few
// boxes, and each time it woke two threads a dozen times, which cost more than the box itself.
// Drawn band by band, each band lower than that, the same pixels come from the window's thread alone.
//
// A bar that is not transient paints all it covers, so the window and the grid's frame are not
// painted under it; and it repaints itself only when what it shows changes: while the day's first
// rows arrive each box stretches its range by one row, but the slider moves a pixel only every few.

#include <QImage>
#include <QScrollBar>
#include <QStyle>

class BarraEmFaixas : public QScrollBar {
public:
    BarraEmFaixas(Qt::Orientation o, QWidget *pai);

protected:
    void sliderChange(SliderChange mudanca) override;
    void changeEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    // What the bar shows: where its slider is and whether its ends can still be scrolled to.
    struct Aparencia {
        QRect cursor;
        bool noInicio = false, noFim = false, vazia = false;
        bool operator==(const Aparencia &o) const = default;
    };
    Aparencia aparencia() const;
    bool transitoria() const;
    void ajustaOpacidade();

    QStyle::SubControl m_pressionada = QStyle::SC_None;
    Aparencia m_pintada; // at the last paint
    QImage m_faixa;
};
