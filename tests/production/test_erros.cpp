#include "production/erros.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

// Each text carries its own number in characters 7 to 10 and reads back as it, once, in code order (the
// printed table of codes lists them so); and every code the station can answer is in the catalogue,
// each under the name of its own number.
TEST(Erros, EveryEntryCarriesItsOwnNumberInCharacters7To10)
{
    const QStringList &todos = erros::catalogo();
    const QRegularExpression forma(QStringLiteral("^ERROR_(\\d{4}): \\S"));
    QStringList codigos;
    int anterior = 0;
    for (const QString &texto : todos) {
        SCOPED_TRACE(texto.toStdString());
        const QRegularExpressionMatch m = forma.match(texto);
        ASSERT_TRUE(m.hasMatch());
        const int numero = m.captured(1).toInt();
        EXPECT_EQ(erros::codigoErro(texto), numero);
        EXPECT_GT(numero, anterior);
        anterior = numero;
        codigos << texto.left(10);
    }

    QFile cabecalho(QStringLiteral(PA_SOURCE_DIR "/src/production/erros.h"));
    ASSERT_TRUE(cabecalho.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString fonte = QString::fromUtf8(cabecalho.readAll());
    const QRegularExpression declaracao(
        QStringLiteral("inline const QString (ERROR_\\d{4})\\s*=\\s*QStringLiteral\\(\"(ERROR_\\d{4}):"));
    QStringList declarados;
    for (const QRegularExpressionMatch &m : declaracao.globalMatch(fonte)) {
        EXPECT_EQ(m.captured(2), m.captured(1)) << "the text of " << m.captured(1).toStdString();
        declarados << m.captured(1);
    }
    ASSERT_FALSE(declarados.isEmpty());
    declarados.sort();
    EXPECT_EQ(codigos, declarados);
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
