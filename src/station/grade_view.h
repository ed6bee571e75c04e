#pragma once
// The grid view: read-only rows, each as high as its contents and, when there are none, the grid
// platform's own "no data" text (from the host's translation file when it provides one). Only the
// rows that arrive are measured, so adding a record costs the same however many are shown.
//
// Each row is painted from a picture of it, made once for its record, cell sizes and colours. Every
// box moves the visible rows down, so the grid repaints them all; laying out and drawing each cell's
// text again for that (or even handing each cell to a delegate) would cost far more than the box
// itself, copying one picture per row costs next to nothing.

#include <QCache>
#include <QPixmap>
#include <QStaticText>
#include <QTableView>

class TGradeView : public QTableView {
    Q_OBJECT
public:
    explicit TGradeView(QWidget *parent = nullptr);
    static QString textoSemDados();
    void setModel(QAbstractItemModel *model) override;
    // The height the row's texts need at the columns' widths, as its picture lays them out.
    int sizeHintForRow(int row) const override;

    struct ChaveLinha {
        qint64 registro;
        QList<int> colunas; // each column's left edge and width, from the row's left edge
        int altura;
        QRgb fundo, texto;
        qreal escala;
        bool operator==(const ChaveLinha &o) const = default;
    };
    struct ChaveCelula {
        QString texto; // the text's key: width, alignment and text
        QSize tamanho;
        QRgb fundo, tinta;
        qreal escala;
        bool operator==(const ChaveCelula &o) const = default;
    };

protected:
    void paintEvent(QPaintEvent *e) override;
    // The columns share the width (they always fit it), the message and description taking most.
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    // Paints the row from its picture (made now when there is none) and returns where it went.
    QRect pintaLinha(QPainter &painter, const QStyleOptionViewItem &opcao, int row) const;

    // A cell's text laid out at its column's width: measured for the row's height and drawn on the
    // row's picture from the same layout. Texts repeat from row to row (a product, a message), so
    // most cells of a new row are laid out already.
    struct TextoCelula {
        QStaticText texto;
        QString chave;                // width, alignment and text
        mutable bool pintado = false; // drawn on a row's picture at least once
    };
    const TextoCelula &textoCelula(const QString &texto, int largura, int alinhamento) const;
    // Draws the cell's text on a row's picture. Blending a text's glyphs costs most of a new row;
    // a text drawn before (a product, a message, the same tare) is copied from a picture of its cell
    // instead, made the second time it is drawn, so a text seen once costs no picture.
    void pintaTexto(QPainter &p, const TextoCelula &texto, const QRect &area, const QColor &fundo,
                    const QColor &tinta, qreal escala) const;

    // The row pictures, at most about two screens of them; the least recently drawn go first.
    mutable QCache<ChaveLinha, QPixmap> m_figuras;
    mutable QCache<QString, TextoCelula> m_textos; // keyed by width, alignment and text
    mutable QCache<ChaveCelula, QPixmap> m_celulas; // costed in bytes
    QList<QMetaObject::Connection> m_conexoesModelo;
};
size_t qHash(const TGradeView::ChaveLinha &c, size_t seed = 0);
size_t qHash(const TGradeView::ChaveCelula &c, size_t seed = 0);
