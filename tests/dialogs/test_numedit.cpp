#include "dialogs/numedit.h"
#include "support/app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

struct Tecla {
    int decimais;
    const char *texto;
    int cursor;
    int selInicio, selTamanho; // selTamanho 0: no selection
    Qt::Key tecla;
    const char *caractere;
    const char *esperado;
    int cursorEsperado; // -1: not checked
    int bipes;
};

} // namespace

TEST(NumEdit, KeyRules)
{
    testApp();
    const Tecla casos[] = {
        // All decimal places filled, caret at the end: refused with a beep.
        {2, "12,34", 5, 0, 0, Qt::Key_5, "5", "12,34", 5, 1},
        // '-' toggles the sign in place, keeping the caret relative to the end.
        {2, "12,34", 5, 0, 0, Qt::Key_Minus, "-", "-12,34", 6, 0},
        {2, "-12,34", 3, 0, 0, Qt::Key_Minus, "-", "12,34", 2, 0},
        // ... but typed over a whole selection it starts a new number.
        {2, "12,34", 0, 0, 5, Qt::Key_Minus, "-", "-", 1, 0},
        // Refused characters beep.
        {2, "12", 2, 0, 0, Qt::Key_A, "a", "12", 2, 1},
        {2, "12", 2, 0, 0, Qt::Key_Space, " ", "12", 2, 1},
        // '.' and ',' both become the decimal separator.
        {2, "12", 2, 0, 0, Qt::Key_Period, ".", "12,", 3, 0},
        // A second separator only moves the caret behind the first.
        {2, "12,34", 1, 0, 0, Qt::Key_Comma, ",", "12,34", 3, 0},
        // A first separator cuts the text to caret + decimals.
        {2, "12345", 2, 0, 0, Qt::Key_Comma, ",", "12,34", 3, 0},
        // Past the separator with the decimals full, a key inside the text drops the last digit.
        {2, "12,34", 3, 0, 0, Qt::Key_9, "9", "12,93", 4, 0},
        // Negative value: nothing goes in front of the sign.
        {2, "-12,34", 0, 0, 0, Qt::Key_5, "5", "-12,34", 0, 0},
        // No decimals: no separator.
        {0, "12", 2, 0, 0, Qt::Key_Comma, ",", "12", 2, 0},
        // A selection is typed over.
        {2, "12,34", 0, 0, 2, Qt::Key_7, "7", "7,34", 1, 0},
    };
    for (const Tecla &c : casos) {
        SCOPED_TRACE(std::string(c.texto) + " + " + c.caractere);
        TNumEdit e;
        e.setDecimals(c.decimais);
        QSignalSpy bipes(&e, &TNumEdit::recusado);
        e.setText(QString::fromUtf8(c.texto));
        if (c.selTamanho > 0)
            e.setSelection(c.selInicio, c.selTamanho);
        else
            e.setCursorPosition(c.cursor);
        QTest::keyClick(&e, c.tecla, Qt::NoModifier);
        EXPECT_EQ(e.text(), QString::fromUtf8(c.esperado));
        if (c.cursorEsperado >= 0) {
            EXPECT_EQ(e.cursorPosition(), c.cursorEsperado);
        }
        EXPECT_EQ(bipes.count(), c.bipes);
    }
}

TEST(NumEdit, TwelveThirtyFourRefusesAThirdDecimalAndMinusNegatesIt)
{
    testApp();
    TNumEdit e;
    QSignalSpy bipes(&e, &TNumEdit::recusado);
    e.setValue(12.34L);
    e.setCursorPosition(e.text().size());
    QTest::keyClicks(&e, QStringLiteral("7"));
    EXPECT_EQ(bipes.count(), 1);
    EXPECT_EQ(double(e.Value()), 12.34);
    QTest::keyClicks(&e, QStringLiteral("-"));
    EXPECT_EQ(e.text(), QStringLiteral("-12,34"));
    EXPECT_EQ(double(e.Value()), -12.34);
    // Backspace is never refused.
    QTest::keyClick(&e, Qt::Key_Backspace);
    EXPECT_EQ(e.text(), QStringLiteral("-12,3"));
    EXPECT_EQ(bipes.count(), 1);
}

TEST(NumEdit, ValueFromTextAndDisplay)
{
    testApp();
    TNumEdit e;
    e.setObjectName(QStringLiteral("NumEdit1"));
    struct { const char *texto; double valor; } casos[] = {
        {"1234,5", 1234.5}, {"-0,25", -0.25}, {"1.234,5", 1234.5}, {"12,3,4", 12.34},
        {"abc", 0},         {"", 0},          {"NumEdit1", 0},     {"-x7", -7},
    };
    for (auto &c : casos) {
        e.setText(QString::fromUtf8(c.texto));
        EXPECT_DOUBLE_EQ(double(e.Value()), c.valor) << c.texto;
    }

    e.setValue(1234.5L);
    EXPECT_EQ(e.text(), QStringLiteral("1234,50"));
    EXPECT_EQ(e.textoExibido(), QStringLiteral("1.234,50"));
    e.setShowSeparator(false);
    EXPECT_EQ(e.textoExibido(), QStringLiteral("1234,50"));
    e.setDecimals(0);
    EXPECT_EQ(e.text(), QStringLiteral("1235"));
    e.setValue(-1234567);
    e.setShowSeparator(true);
    EXPECT_EQ(e.textoExibido(), QStringLiteral("-1.234.567"));
}

TEST(NumEdit, FocusSelectsAllAndARangeKeepsTheFocus)
{
    testApp();
    QWidget janela;
    auto *e = new TNumEdit(&janela);
    auto *outro = new QLineEdit(&janela);
    outro->move(0, 40);
    janela.show();
    janela.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&janela));

    e->setValue(20);
    e->setMinValue(1);
    e->setMaxValue(10);
    int foraDoRange = 0;
    e->OnOutOfRange = [&](TNumEdit *) { ++foraDoRange; };
    QSignalSpy saiu(e, &TNumEdit::saiu);

    e->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(e->selectedText(), QStringLiteral("20,00"));

    outro->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(foraDoRange, 1);
    EXPECT_EQ(saiu.count(), 0);
    EXPECT_TRUE(e->hasFocus());

    e->setValue(5);
    outro->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(foraDoRange, 1);
    EXPECT_EQ(saiu.count(), 1);
    EXPECT_TRUE(outro->hasFocus());
}
