#pragma once
// The charts of a line's figures, drawn with QPainter into any rectangle of any device: the station's
// panel draws them on screen, the shift report into its PDF pages. Texts are drawn as text, so a
// PDF's stay copyable. Fonts are the caller's; sizes are measured on the painter's device.

#include "estatisticas/estatisticas.h"

#include <QColor>

class QPainter;
class QRectF;
class QFont;

inline const QColor kCorBoas(46, 139, 87);
inline const QColor kCorRejeitadas(220, 80, 80);

// Boxes per hour over every hour of [inicio, fim), each bar the hour's good boxes with its rejected
// ones stacked on top.
void DesenhaCaixasPorHora(QPainter &p, const QRectF &area, const std::vector<CaixasHora> &horas,
                          const QDateTime &inicio, const QDateTime &fim, const QFont &fonte);

// Reject codes as horizontal bars, largest first; the codes past `maximo` are summed in one last bar.
void DesenhaRejeicoes(QPainter &p, const QRectF &area, const std::vector<RejeicaoCodigo> &rejeicoes, int maximo,
                      const QFont &fonte);

// A product's net weights in classes, with its nominal quantity and the limits T1 and T2 marked when
// the product's boxes are recorded at a standard weight (`legal` non-null).
void DesenhaHistograma(QPainter &p, const QRectF &area, const HistogramaProduto &h, const VerificacaoLegal *legal,
                       const QFont &fonte);
