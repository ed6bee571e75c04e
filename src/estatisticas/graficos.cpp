/*
 * Draws the line's charts with QPainter into a given rectangle: boxes per hour as stacked bars,
 * reject codes as horizontal bars, and a product's net-weight histogram with its legal limits.
 * passoEixo picks a round scale step, and the two vertical charts use it to get the axis top
 * (`topo`) and a left margin as wide as the top label. Each drawing function saves the painter on
 * entry and restores it on every return, so the caller's font and pen survive. When there is
 * nothing to draw, a grey centred message takes the chart's place.
 */
#include "estatisticas/graficos.h"

#include "platform/format.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// A round step for an axis that reaches `maximo` in about `marcas` steps: 1, 2 or 5 times a power of ten.
double passoEixo(double maximo, int marcas)
{
    // A maximum of zero or less would reach log10 with a non-positive value, so it gets a step of
    // 1.
    if (maximo <= 0)
        return 1;
    // Example: maximo 37 in 4 marks gives bruto 9.25 and potencia 1; the candidates 1, 2 and 5
    // fall short, so 10 is returned. With maximo 3, bruto is 0.75 and potencia 0.1, so 10 × 0.1 =
    // 1 is returned.
    const double bruto = maximo / marcas;
    const double potencia = std::pow(10.0, std::floor(std::log10(bruto)));
    // The step is never below 1, because the axis counts whole boxes.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * potencia >= bruto)
            return std::max(1.0, m * potencia);
    // Reached only when floating rounding makes even 10 × potencia fall short of bruto.
    return std::max(1.0, 10 * potencia);
}

// Scale labels and bar values, with thousands grouped and no decimals.
QString inteiro(double v) { return pa::formatFloat(QStringLiteral("#,##0"), v); }

// Only sets the font and pen; the caller restores the painter afterwards.
void semDados(QPainter &p, const QRectF &area, const QFont &fonte)
{
    p.setFont(fonte);
    p.setPen(Qt::gray);
    p.drawText(area, Qt::AlignCenter, QStringLiteral("Sem caixas no período"));
}

} // namespace

void DesenhaCaixasPorHora(QPainter &p, const QRectF &area, const std::vector<CaixasHora> &horas,
                          const QDateTime &inicio, const QDateTime &fim, const QFont &fonte)
{
    p.save();
    p.setFont(fonte);
    const QFontMetricsF m(fonte, p.device());
    // Every hour of the range, also those without boxes. Hours are told apart by their day and hour of
    // the day: date-time arithmetic in local time is dear, and this is drawn every second.
    const auto chave = [](const QDate &d, int hora) { return d.toJulianDay() * 24 + hora; };
    // Each hour is keyed as Julian day × 24 + hour of the day. When two entries share an hour, the
    // later one wins.
    std::map<qint64, const CaixasHora *> porChave;
    for (const CaixasHora &c : horas)
        porChave[chave(c.hora.date(), c.hora.time().hour())] = &c;
    const qint64 primeira = chave(inicio.date(), inicio.time().hour());
    // The range's end is exclusive. An end exactly on the hour drops that hour: 06:00 to 14:00
    // gives hours 6 to 13, while an end of 14:30 also keeps hour 14.
    const qint64 ultima = chave(fim.date(), fim.time().hour()) - (fim.time() == QTime(fim.time().hour(), 0) ? 1 : 0);
    std::vector<CaixasHora> barras;
    std::vector<int> horasDoDia;
    // Every hour of the range gets a bar, capped at 192 (eight days) so a long range cannot grow
    // the bar list without bound.
    for (qint64 k = primeira; k <= ultima && k - primeira < 24 * 8; ++k) {
        const auto it = porChave.find(k);
        // An hour that has no record gets a value-initialised CaixasHora.
        barras.push_back(it != porChave.end() ? *it->second : CaixasHora{});
        // Because of how the key is built, k % 24 gives back the hour of the day for the label.
        horasDoDia.push_back(int(k % 24));
    }
    qint64 maior = 0;
    for (const CaixasHora &b : barras)
        maior = std::max(maior, b.boas + b.rejeitadas);
    // A range where every hour has zero boxes shows the message instead of an empty axis.
    if (barras.empty() || maior == 0) {
        semDados(p, area, fonte);
        p.restore();
        return;
    }
    const double passo = passoEixo(double(maior), 4);
    // The top is the maximum rounded up to a whole step: 37 boxes with a step of 10 give a top of
    // 40.
    const double topo = std::ceil(double(maior) / passo) * passo;
    const double margemEsquerda = m.horizontalAdvance(inteiro(topo)) + m.averageCharWidth();
    // Half a line is kept above the chart for the top label, and a line and a half below it for
    // the hour labels.
    const QRectF grafico(area.left() + margemEsquerda, area.top() + m.height() / 2, area.width() - margemEsquerda,
                         area.height() - m.height() * 2);
    // The pen width follows the font height, so lines keep their weight on a 300 dpi PDF as well
    // as on screen.
    const double traco = std::max(1.0, m.height() / 14);

    // Scale and guide lines.
    p.setPen(QPen(QColor(210, 210, 210), traco));
    // The bound of half a step past the top absorbs floating drift, so the top guide line is still
    // drawn.
    for (double v = 0; v <= topo + passo / 2; v += passo) {
        const double y = grafico.bottom() - grafico.height() * v / topo;
        p.drawLine(QPointF(grafico.left(), y), QPointF(grafico.right(), y));
        // Labels are drawn in black, then the grey pen comes back for the next guide line.
        p.setPen(Qt::black);
        p.drawText(QRectF(area.left(), y - m.height() / 2, margemEsquerda - m.averageCharWidth() / 2, m.height()),
                   Qt::AlignRight | Qt::AlignVCenter, inteiro(v));
        p.setPen(QPen(QColor(210, 210, 210), traco));
    }

    // Each hour gets an equal slot. Its bar is 70 % of the slot wide, centred with 15 % left free
    // on each side.
    const double largura = grafico.width() / double(barras.size());
    const double rotuloHora = m.horizontalAdvance(QStringLiteral("00")) * 1.4;
    // Only every n-th hour is labelled, so the labels do not overlap. Example: a label 14 units
    // wide over slots 5 units wide gives ceil(2.8) = 3, so every third hour is labelled.
    const int cadaRotulo = std::max(1, int(std::ceil(rotuloHora / largura)));
    for (size_t i = 0; i < barras.size(); ++i) {
        const CaixasHora &b = barras[i];
        const double x = grafico.left() + largura * double(i) + largura * 0.15;
        const double w = largura * 0.7;
        const double hBoas = grafico.height() * double(b.boas) / topo;
        const double hRej = grafico.height() * double(b.rejeitadas) / topo;
        p.fillRect(QRectF(x, grafico.bottom() - hBoas, w, hBoas), kCorBoas);
        // The rejected part is stacked on top of the good part, so the bar's full height is the
        // hour's total.
        p.fillRect(QRectF(x, grafico.bottom() - hBoas - hRej, w, hRej), kCorRejeitadas);
        if (i % size_t(cadaRotulo) == 0) {
            p.setPen(Qt::black);
            // The label box is three slots wide and centred on its own slot, so the text is not
            // clipped on narrow bars.
            p.drawText(QRectF(grafico.left() + largura * double(i) - largura, grafico.bottom() + m.height() * 0.2,
                              largura * 3, m.height()),
                       Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("%1").arg(horasDoDia[i], 2, 10, QLatin1Char('0')));
        }
    }
    p.setPen(QPen(Qt::black, traco));
    p.drawLine(grafico.bottomLeft(), grafico.bottomRight());
    p.restore();
}

void DesenhaRejeicoes(QPainter &p, const QRectF &area, const std::vector<RejeicaoCodigo> &rejeicoes, int maximo,
                      const QFont &fonte)
{
    p.save();
    p.setFont(fonte);
    const QFontMetricsF m(fonte, p.device());
    // With no rejects there is neither a scale nor a bar, only this message.
    if (rejeicoes.empty()) {
        p.setPen(Qt::gray);
        p.drawText(area, Qt::AlignCenter, QStringLiteral("Nenhuma caixa rejeitada"));
        p.restore();
        return;
    }
    // The first `maximo` codes are kept in the order given. A `maximo` of zero or less still keeps
    // one.
    std::vector<RejeicaoCodigo> barras(rejeicoes.begin(),
                                       rejeicoes.begin() + std::min<size_t>(rejeicoes.size(), size_t(std::max(1, maximo))));
    // The remaining codes are summed into a final "outros" bar: 14 codes with maximo 10 give 11
    // bars.
    if (rejeicoes.size() > barras.size()) {
        RejeicaoCodigo outros{QStringLiteral("outros"), 0};
        for (size_t i = barras.size(); i < rejeicoes.size(); ++i)
            outros.caixas += rejeicoes[i].caixas;
        barras.push_back(outros);
    }
    qint64 maior = 0;
    for (const RejeicaoCodigo &r : barras)
        maior = std::max(maior, r.caixas);
    // The code column is as wide as a sample code text plus one character, whatever the actual
    // codes are.
    const double rotulo = m.horizontalAdvance(QStringLiteral("ERROR_0000")) + m.averageCharWidth();
    const double numero = m.horizontalAdvance(inteiro(double(maior))) + m.averageCharWidth();
    // Each row gets an equal share of the area, but no more than 1.8 lines, so a few codes do not
    // turn into huge bars.
    const double altura = std::min(area.height() / double(barras.size()), m.height() * 1.8);
    for (size_t i = 0; i < barras.size(); ++i) {
        const RejeicaoCodigo &r = barras[i];
        const double y = area.top() + altura * double(i);
        p.setPen(Qt::black);
        p.drawText(QRectF(area.left(), y, rotulo, altura), Qt::AlignLeft | Qt::AlignVCenter, r.codigo);
        // The bar room is whatever is left after the code and number columns, and at least 1.
        const double disponivel = std::max(1.0, area.width() - rotulo - numero);
        // Bar lengths are proportional to the largest bar. The divisor has a floor of 1, so a
        // maximum of zero does not divide by zero.
        const double w = disponivel * double(r.caixas) / double(std::max<qint64>(1, maior));
        p.fillRect(QRectF(area.left() + rotulo, y + altura * 0.15, w, altura * 0.7), kCorRejeitadas);
        // Each value is written just past the end of its bar.
        p.drawText(QRectF(area.left() + rotulo + w + m.averageCharWidth() / 2, y, numero, altura),
                   Qt::AlignLeft | Qt::AlignVCenter, inteiro(double(r.caixas)));
    }
    p.restore();
}

void DesenhaHistograma(QPainter &p, const QRectF &area, const HistogramaProduto &h, const VerificacaoLegal *legal,
                       const QFont &fonte)
{
    p.save();
    p.setFont(fonte);
    const QFontMetricsF m(fonte, p.device());
    qint64 maior = 0;
    for (qint64 c : h.classes)
        maior = std::max(maior, c);
    // Classes that are all zero count as no data, just like an empty histogram.
    if (h.classes.empty() || maior == 0) {
        semDados(p, area, fonte);
        p.restore();
        return;
    }
    // The axis spans the boxes and, for a standard weight, T2 and Qn, so the limits always show.
    double de = h.minimoKg, ate = h.maximoKg;
    if (legal) {
        de = std::min(de, legal->t2Kg);
        ate = std::max(ate, legal->qnKg);
    }
    // When every box has the same weight and there are no limits, the axis gets a 1 g span, so xDe
    // never divides by zero.
    if (ate <= de)
        ate = de + 0.001;
    // A 5 % margin on each side keeps the end bars and the limit lines off the chart's edges.
    const double folga = (ate - de) * 0.05;
    de -= folga;
    ate += folga;
    const double passo = passoEixo(double(maior), 4);
    const double topo = std::ceil(double(maior) / passo) * passo;
    const double margemEsquerda = m.horizontalAdvance(inteiro(topo)) + m.averageCharWidth();
    // Above the chart, 1.2 lines are left for the Qn, T1 and T2 names. Below it, 1.4 lines are
    // left for the weight labels.
    const QRectF grafico(area.left() + margemEsquerda, area.top() + m.height() * 1.2, area.width() - margemEsquerda,
                         area.height() - m.height() * 2.6);
    // Maps a weight in kg linearly from the padded range [de, ate] to x.
    const auto xDe = [&](double kg) { return grafico.left() + grafico.width() * (kg - de) / (ate - de); };
    const double traco = std::max(1.0, m.height() / 14);

    p.setPen(Qt::black);
    for (double v = 0; v <= topo + passo / 2; v += passo) {
        const double y = grafico.bottom() - grafico.height() * v / topo;
        p.setPen(QPen(QColor(210, 210, 210), traco));
        p.drawLine(QPointF(grafico.left(), y), QPointF(grafico.right(), y));
        p.setPen(Qt::black);
        p.drawText(QRectF(area.left(), y - m.height() / 2, margemEsquerda - m.averageCharWidth() / 2, m.height()),
                   Qt::AlignRight | Qt::AlignVCenter, inteiro(v));
    }
    // The width of one class in kg. It is zero when the lightest and the heaviest box weigh the
    // same.
    const double largura = (h.maximoKg - h.minimoKg) / double(h.classes.size());
    for (size_t i = 0; i < h.classes.size(); ++i) {
        // With a zero class width, one bar 1 g wide is drawn, centred on that single weight, and
        // the loop stops after it.
        const double a = largura > 0 ? h.minimoKg + largura * double(i) : h.minimoKg - 0.0005;
        const double b = largura > 0 ? a + largura : h.minimoKg + 0.0005;
        const double altura = grafico.height() * double(h.classes[i]) / topo;
        const QRectF barra(QPointF(xDe(a), grafico.bottom() - altura), QPointF(xDe(b), grafico.bottom()));
        p.fillRect(barra, kCorBoas);
        // The white outline keeps neighbouring bars of the same colour apart.
        p.setPen(QPen(Qt::white, traco));
        p.drawRect(barra);
        if (largura <= 0)
            break;
    }
    p.setPen(QPen(Qt::black, traco));
    p.drawLine(grafico.bottomLeft(), grafico.bottomRight());
    // The weight scale: its ends and three marks between them.
    const QString kg = QStringLiteral("#,##0.000");
    // Five weight labels, at the ends and the quarters. The end labels are aligned inwards, so
    // they stay inside the chart.
    for (int i = 0; i <= 4; ++i) {
        const double x = grafico.left() + grafico.width() * i / 4;
        const double largura = m.horizontalAdvance(QStringLiteral("00.000 kg")) * 1.2;
        const Qt::Alignment lado = i == 0 ? Qt::AlignLeft : i == 4 ? Qt::AlignRight : Qt::AlignHCenter;
        const double esquerda = i == 0 ? x : i == 4 ? x - largura : x - largura / 2;
        p.drawLine(QPointF(x, grafico.bottom()), QPointF(x, grafico.bottom() + m.height() * 0.2));
        p.drawText(QRectF(esquerda, grafico.bottom() + m.height() * 0.2, largura, m.height()), lado | Qt::AlignTop,
                   pa::formatFloat(kg, de + (ate - de) * i / 4) + QStringLiteral(" kg"));
    }

    if (legal) {
        // The dashed lines span the chart's height, and their names sit in the band above it,
        // centred on each line.
        struct Marca { double kg; QString nome; QColor cor; } marcas[] = {
            {legal->qnKg, QStringLiteral("Qn"), QColor(30, 30, 30)},
            {legal->t1Kg, QStringLiteral("T1"), QColor(200, 120, 0)},
            {legal->t2Kg, QStringLiteral("T2"), QColor(200, 0, 0)},
        };
        for (const Marca &mk : marcas) {
            const double x = xDe(mk.kg);
            p.setPen(QPen(mk.cor, traco * 2, Qt::DashLine));
            p.drawLine(QPointF(x, grafico.top()), QPointF(x, grafico.bottom()));
            p.setPen(mk.cor);
            p.drawText(QRectF(x - m.height() * 2, area.top(), m.height() * 4, m.height()), Qt::AlignCenter, mk.nome);
        }
    }
    p.restore();
}
