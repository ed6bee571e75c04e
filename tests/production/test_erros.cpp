#include "production/erros.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

TEST(Erros, EveryEntryCarriesItsOwnNumberInCharacters7To10)
{
    const int codigos[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,   11,   12,   13,   14,   15,   16,   17, 18,
                           19, 20, 21, 22, 23, 24, 25, 26, 27, 9992, 9993, 9994, 9995, 9996, 9997, 9998, 9999};
    const QStringList &todos = erros::catalogo();
    ASSERT_EQ(todos.size(), int(std::size(codigos)));
    const QRegularExpression forma(QStringLiteral("^ERROR_\\d{4}: \\S"));
    for (int i = 0; i < todos.size(); ++i) {
        SCOPED_TRACE(todos[i].toStdString());
        EXPECT_TRUE(forma.match(todos[i]).hasMatch());
        EXPECT_EQ(erros::codigoErro(todos[i]), codigos[i]);
    }
    EXPECT_EQ(QSet<QString>(todos.begin(), todos.end()).size(), todos.size());
}

TEST(Erros, NumberOfTextsOutsideTheCatalogueIsZero)
{
    struct Caso { const char *texto; int codigo; } casos[] = {
        {"Gerado Lote Entrada", 0}, {"", 0}, {"ERROR_abcd: x", 0}, {"ERROR_0014: ...", 14}, {"ERROR_0005", 5},
    };
    for (const Caso &c : casos)
        EXPECT_EQ(erros::codigoErro(QString::fromUtf8(c.texto)), c.codigo) << c.texto;
}

TEST(Erros, Refusal0022NamesTheOrderAndTheMissingKilograms)
{
    EXPECT_EQ(erros::erro0022(QStringLiteral("4711"), 1234.5),
              QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( 4711 ), falta pesar 1.234,50 Kg, é necessário "
                             "concluir a mesma!"));
}
