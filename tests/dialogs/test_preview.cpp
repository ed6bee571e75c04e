/*
 * Drives the print-preview dialog TF_Preview through GoogleTest with a report whose pages print
 * their own numbers, checking paging, keyboard scrolling, zoom choices, printing and modal
 * execution. PreviewAberto creates the test application, attaches the report, shows and activates
 * the window and processes pending events, so each test starts from a generated, focused preview.
 * Tests then click buttons, send keys or call the zoom handler directly, and read the result back
 * through totalPaginas, paginaAtual, NumEdit1's value, the status label and the viewer's zoom. The
 * print test swaps the print-dialog hook for a lambda that writes a PDF, and puts the previous
 * hook back before checking the file.
 */
#include "dialogs/numedit.h"
#include "dialogs/preview.h"
#include "support/app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

namespace {

// Pages that carry their number in large print, so a picture of the viewer tells them apart.
class RelatorioNumerado : public TRelatorio {
public:
    // imprime draws exactly this many pages and returns the same count.
    explicit RelatorioNumerado(int paginas) : m_paginas(paginas) {}
    QString titulo() const override { return QStringLiteral("Páginas numeradas"); }
    QPageLayout layoutPagina() const override
    {
        // Letter paper with 6.35 mm on every side; the print test depends on this paper when it
        // looks for 612 x 792 points in the PDF.
        return QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(6.35, 6.35, 6.35, 6.35),
                           QPageLayout::Millimeter);
    }
    // Each call raises geracoes, then draws one centred 72-point number per page. A new page is
    // started before every page after the first, so n pages take n-1 newPage calls.
    int imprime(QPagedPaintDevice *d) override
    {
        ++geracoes;
        QPainter p(d);
        for (int i = 1; i <= m_paginas; ++i) {
            if (i > 1)
                d->newPage();
            QFont f = p.font();
            f.setPointSize(72);
            p.setFont(f);
            // The rectangle covers the whole device in its own units, so Qt::AlignCenter puts the
            // number in the middle of the page.
            p.drawText(QRect(0, 0, d->width(), d->height()), Qt::AlignCenter, QString::number(i));
        }
        return m_paginas;
    }
    // Counts the calls to imprime, i.e. how many times the report was generated.
    int geracoes = 0;

private:
    int m_paginas;
};

// Members are built in declaration order (app, relatorio, preview) and destroyed in reverse. The
// preview is therefore gone before the report it points to.
struct PreviewAberto {
    explicit PreviewAberto(int paginas) : relatorio(paginas)
    {
        preview.setRelatorio(&relatorio);
        preview.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&preview));
        preview.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&preview));
        // Lets the showing's pending events run (focus, report generation) before any test reads
        // the dialog's state.
        QApplication::processEvents();
    }
    bool app = testApp() != nullptr; // before the window
    RelatorioNumerado relatorio;
    TF_Preview preview;
};

} // namespace

TEST(Preview, ShowsEveryPageAndTheStartingZoom)
{
    PreviewAberto a(6);
    TF_Preview &p = a.preview;
    EXPECT_EQ(p.totalPaginas(), 6);
    EXPECT_EQ(p.paginaAtual(), 1);
    EXPECT_EQ(p.AdrockComboBox1->currentText(), QStringLiteral("Largura da Página"));
    EXPECT_EQ(p.ppViewer1->zoomMode(), QPrintPreviewWidget::FitToWidth);
    // Showing puts the focus in the page field, which generates the report for this showing.
    EXPECT_TRUE(p.NumEdit1->hasFocus());
    EXPECT_TRUE(p.Executed);
    // Nine zoom entries; ZoomListAndShortcuts uses indices 0, 1, 2, 5 and 8.
    EXPECT_EQ(p.AdrockComboBox1->count(), 9);
}

TEST(Preview, TypedPageAndNavigationButtons)
{
    PreviewAberto a(6);
    TF_Preview &p = a.preview;
    p.NumEdit1->setFocus();
    QTest::keyClicks(p.NumEdit1, QStringLiteral("3"));
    QTest::keyClick(p.NumEdit1, Qt::Key_Return);
    EXPECT_EQ(p.paginaAtual(), 3);
    EXPECT_EQ(int(p.NumEdit1->Value()), 3);
    EXPECT_EQ(p.L_Status->text(), QStringLiteral("Página 3 de 6"));

    // Going by these expectations, SpeedButton3 goes to the first page, SpeedButton5 forward one
    // page (1 + 4 clicks = 5), SpeedButton4 back one, and SpeedButton6 to the last page.
    p.SpeedButton3->click();
    EXPECT_EQ(p.paginaAtual(), 1);
    for (int i = 0; i < 4; ++i)
        p.SpeedButton5->click();
    EXPECT_EQ(p.paginaAtual(), 5);
    EXPECT_EQ(int(p.NumEdit1->Value()), 5);
    p.SpeedButton4->click();
    EXPECT_EQ(int(p.NumEdit1->Value()), 4);
    p.SpeedButton6->click();
    EXPECT_EQ(int(p.NumEdit1->Value()), 6);
    // Past the end stays on the last page.
    p.SpeedButton5->click();
    EXPECT_EQ(p.paginaAtual(), 6);

    // A page that does not exist: the viewer goes as far as it can and the field says where.
    p.NumEdit1->setFocus();
    // 99 is past the 6 pages. The expected outcome is the last page, with the field corrected to
    // 6.
    QTest::keyClicks(p.NumEdit1, QStringLiteral("99"));
    QTest::keyClick(p.NumEdit1, Qt::Key_Return);
    EXPECT_EQ(p.paginaAtual(), 6);
    EXPECT_EQ(int(p.NumEdit1->Value()), 6);
}

TEST(Preview, HomeAndEndScrollTheCurrentPageCtrlTurnsToTheFirstOrLast)
{
    PreviewAberto a(6);
    TF_Preview &p = a.preview;
    // One forward click from page 1 gives page 2, so there is a page in each direction.
    p.SpeedButton5->click();
    ASSERT_EQ(p.paginaAtual(), 2);
    QScrollBar *vs = p.barraVertical();
    ASSERT_NE(vs, nullptr);

    const int antes = vs->value();
    QTest::keyClick(p.NumEdit1, Qt::Key_End);
    EXPECT_GT(vs->value(), antes);
    EXPECT_EQ(p.paginaAtual(), 2);
    QTest::keyClick(p.NumEdit1, Qt::Key_Home);
    // Home must bring the bar back near where it started, allowing up to 10 units of slack.
    EXPECT_LE(vs->value(), antes + 10);
    EXPECT_EQ(p.paginaAtual(), 2);

    QTest::keyClick(p.NumEdit1, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(p.paginaAtual(), 6);
    EXPECT_EQ(int(p.NumEdit1->Value()), 6);
    QTest::keyClick(p.NumEdit1, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(p.paginaAtual(), 1);
    EXPECT_EQ(int(p.NumEdit1->Value()), 1);
}

TEST(Preview, PageDownScrollsThroughThePageBeforeTurningIt)
{
    PreviewAberto a(3);
    TF_Preview &p = a.preview;
    QScrollBar *vs = p.barraVertical();
    ASSERT_NE(vs, nullptr);
    int voltas = 0, ultimo = vs->value();
    // Pressing stops once the page turns. The cap of 100 presses ends the loop even if a preview
    // never turns the page.
    while (p.paginaAtual() == 1 && voltas < 100) {
        QTest::keyClick(p.NumEdit1, Qt::Key_PageDown);
        if (p.paginaAtual() == 1) {
            EXPECT_GT(vs->value(), ultimo) << "a Page Down that stays on the page scrolls";
            ultimo = vs->value();
        }
        ++voltas;
    }
    EXPECT_GT(voltas, 1) << "the first Page Down scrolls within page 1";
    EXPECT_EQ(p.paginaAtual(), 2);
    EXPECT_EQ(int(p.NumEdit1->Value()), 2);

    // Page Up at the top of page 2 goes back to page 1, at its bottom.
    QTest::keyClick(p.NumEdit1, Qt::Key_PageUp);
    EXPECT_EQ(p.paginaAtual(), 1);
    // ultimo holds the last scroll value seen on page 1, so equality means Page Up landed on the
    // same bottom position that was reached before turning.
    EXPECT_EQ(vs->value(), ultimo);
}

TEST(Preview, ZoomListAndShortcuts)
{
    PreviewAberto a(2);
    TF_Preview &p = a.preview;
    // A factor of 0 marks the fit modes, where only the mode is checked. The last entry returns to
    // fit-to-width, which is the starting state.
    struct { int indice; QPrintPreviewWidget::ZoomMode modo; double fator; } casos[] = {
        {1, QPrintPreviewWidget::FitInView, 0}, {2, QPrintPreviewWidget::CustomZoom, 1.0},
        {5, QPrintPreviewWidget::CustomZoom, 0.5}, {8, QPrintPreviewWidget::CustomZoom, 1.5},
        {0, QPrintPreviewWidget::FitToWidth, 0},
    };
    for (auto &c : casos) {
        p.AdrockComboBox1->setCurrentIndex(c.indice);
        // The handler is called directly after the index is set; after every choice, focus must be
        // back in the page field.
        p.AdrockComboBox1Change();
        EXPECT_EQ(p.ppViewer1->zoomMode(), c.modo) << c.indice;
        if (c.fator > 0) {
            EXPECT_DOUBLE_EQ(p.ppViewer1->zoomFactor(), c.fator);
        }
        EXPECT_TRUE(p.NumEdit1->hasFocus());
    }
    // Ctrl+Z moves focus to the zoom list and Ctrl+G moves it back to the page field.
    QTest::keyClick(p.NumEdit1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(p.AdrockComboBox1->hasFocus());
    QTest::keyClick(p.AdrockComboBox1, Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(p.NumEdit1->hasFocus());
}

TEST(Preview, PrintsThroughThePrintDialogsPrinter)
{
    QTemporaryDir dir;
    const QString arquivo = dir.filePath(QStringLiteral("impresso.pdf"));
    int dialogos = 0;
    // setDialogoImpressao returns the hook it replaces, kept in anterior so it can be put back for
    // later tests. The lambda's boolean result is whether printing goes ahead. It returns false
    // the first time, so the first click must leave no file.
    auto anterior = TF_Preview::setDialogoImpressao([&](QPrinter &printer, QWidget *) {
        ++dialogos;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(arquivo);
        return dialogos > 1; // the first time the operator cancels
    });
    {
        // The preview lives only inside this block, so it is destroyed before the hook is restored
        // and the file is examined.
        PreviewAberto a(4);
        a.preview.B_Imprime->click();
        EXPECT_FALSE(QFile::exists(arquivo));
        a.preview.B_Imprime->click();
    }
    TF_Preview::setDialogoImpressao(anterior);
    EXPECT_EQ(dialogos, 2);
    ASSERT_TRUE(QFile::exists(arquivo));
    QProcess info;
    // pdfinfo is an external program that gets up to 30 s. Its "Pages:" line must match the
    // report's 4 pages, and the page size must be Letter in points.
    info.start(QStringLiteral("pdfinfo"), {arquivo});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString saida = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(saida.contains(QRegularExpression(QStringLiteral("Pages:\\s+4\\b")))) << saida.toStdString();
    EXPECT_TRUE(saida.contains(QStringLiteral("612 x 792"))) << "letter paper: " << saida.toStdString();
}

TEST(Preview, ExecuteReturnsWhenClosed)
{
    testApp();
    RelatorioNumerado r(2);
    TF_Preview p;
    // A zero-delay timer fires only when an event loop runs, which here happens inside Execute.
    // The lambda therefore sees the dialog already shown with the report loaded, and Escape closes
    // it so Execute can return.
    QTimer::singleShot(0, &p, [&] {
        EXPECT_TRUE(p.isVisible());
        EXPECT_EQ(p.totalPaginas(), 2);
        QTest::keyClick(p.NumEdit1, Qt::Key_Escape);
    });
    p.Execute(&r);
    EXPECT_FALSE(p.isVisible());
}
