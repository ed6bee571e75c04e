#pragma once
// The last label the station printed, pictured as the printer prints it: a panel beside the history
// grid that the operator shows or hides (remembered across sessions), with the box number and time
// under it; a click opens the session's last labels. It learns of labels from the label thread's
// observers and draws them on the user-interface thread.

#include "labels/etiquetas_impressas.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QList>

class QLabel;
class QTimer;
class QToolButton;

class TPainelEtiqueta : public QFrame {
    Q_OBJECT
public:
    static constexpr int kHistorico = 20;

    explicit TPainelEtiqueta(QWidget *parent = nullptr);
    ~TPainelEtiqueta() override;

    // The check button that shows or hides the panel and remembers the choice.
    QToolButton *botaoAlterna() const { return m_botao; }

    struct Item {
        EtiquetaImpressa etiqueta;
        QImage imagem; // rendered at the height it is shown at; only while it is on show
        QStringList ignorados;
        bool desenhada = false;
        int altura = 0; // the height it was drawn for
    };
    // This session's labels, newest first, at most kHistorico.
    const QList<Item> &historico() const { return m_historico; }

    // User-interface thread: takes a printed label as the newest. Drawing a label costs more than a
    // box does, so only what is seen is drawn: the newest label while the panel shows, at most a few
    // times a second; the others are drawn when the history dialog opens.
    void mostra(const EtiquetaImpressa &e);
    // The dialog of the session's last labels (modeless, replaced on each call).
    void abreHistorico();

signals:
    void etiquetaMostrada();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void retraduz();
    void ajustaImagem();
    void alterna(bool visivel);
    void desenhaUltima();
    // Draws the label for pictures up to `altura` pixels tall, unless it was drawn for as tall already.
    static void desenha(Item &i, int altura);

    QLabel *m_imagem = nullptr;
    QLabel *m_legenda = nullptr;
    QToolButton *m_botao = nullptr;
    QList<Item> m_historico;
    int m_observador = 0;
    QTimer *m_desenho = nullptr;  // the next drawing of the newest label, when one is due
    QElapsedTimer m_ultimoDesenho;
};

// "Caixa 00000001001 - 07:21:03"
QString LegendaEtiqueta(const EtiquetaImpressa &e);
