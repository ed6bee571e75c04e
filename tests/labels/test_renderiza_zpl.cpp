// The label renderer: barcodes read back by real scanners' decoders, fields where their commands put
// them, the label's size, and ZPL it does not understand skipped and named rather than fatal.

#include "labels/renderiza_zpl.h"
#include "support/app.h"
#include "support/leitor_codigos.h"

#include <gtest/gtest.h>

namespace {

QImage rende(const QString &zpl, int dpmm = 8)
{
    testApp();
    return RenderizaZPL(zpl, dpmm).imagem();
}

bool branco(const QImage &img, const QRect &area)
{
    return tintaEm(img, area).isNull();
}

} // namespace

TEST(RenderizaZpl, BarcodesReadBackAsTheirData)
{
    testApp();
    const struct {
        const char *campo, *leitor, *esperado;
    } casos[] = {
        {"^BY2^BCN,100,Y,N,N^FDCX-12345^FS", "zbarimg", "CX-12345"},
        // GS1-128 by invocation codes: a leading >8 is FNC1, a later one ends a variable field.
        {"^BY2^BCN,100,Y,N,N^FD>;>8010789123401001810L12>821ABC^FS", "zbarimg",
         "010789123401001810L12\x1d" "21ABC"},
        // GS1-128 in the printer's UCC/EAN mode, identifiers in parentheses.
        {"^BY2^BCN,100,Y,N,N,D^FD(01)07891234010018(3102)001234(21)99^FS", "zbarimg",
         "010789123401001831020012342199"},
        {"^BY3^BEN,100,Y,N^FD789123401001^FS", "zbarimg", "7891234010018"}, // the check digit is added
        {"^BY3^B2N,100,Y,N,N^FD12345670^FS", "zbarimg", "12345670"},
        {"^BY2^BCR,100,Y,N,N^FDGIRADO^FS", "zbarimg", "GIRADO"},
        {"^BQN,2,6^FDQA,Caixa 42 - Picanha^FS", "zbarimg", "Caixa 42 - Picanha"},
        {"^BQN,2,6^FDHM,NPICANHA 0042^FS", "zbarimg", "PICANHA 0042"},
        {"^FH^BY2^BCN,100,Y,N,N^FD_41_42C^FS", "zbarimg", "ABC"}, // hexadecimal escapes
        {"^BXN,8,200^FDCAIXA 42^FS", "dmtxread", "CAIXA 42"},
        {"^BXN,8,200,,,,_^FD_10107891234010018_12100042^FS", "dmtxread", "01078912340100182100042"},
    };
    for (const auto &c : casos) {
        const EtiquetaRenderizada r =
            RenderizaZPL(QStringLiteral("^XA^FO60,60") + QString::fromUtf8(c.campo) + QStringLiteral("^XZ"));
        EXPECT_TRUE(r.avisos.isEmpty()) << c.campo << ": " << r.avisos.join(u'|').toStdString();
        const LeituraCodigos l = leCodigos(r.imagem(), QString::fromLatin1(c.leitor));
        REQUIRE_LEITOR(l);
        QStringList lidos = l.textos;
        // DataMatrix readers show FNC1 as a group separator or not at all: compare the data only.
        if (QLatin1String(c.leitor) == QLatin1String("dmtxread"))
            for (QString &t : lidos)
                t.remove(QChar(0x1d)).remove(QChar(0xe8));
        EXPECT_EQ(lidos, QStringList{QString::fromUtf8(c.esperado)}) << c.campo;
    }
}

TEST(RenderizaZpl, FieldsLandWhereTheirCommandsPutThem)
{
    // Each row: a field, and the box its ink must fill (within a few dots) and never leave.
    const struct {
        const char *zpl;
        QRect dentro;   // all ink inside
        QPoint inicio;  // ink starts within 4 dots of here (left, top)
    } casos[] = {
        {"^FO100,200^A0N,40,40^FDHHHH^FS", QRect(100, 200, 200, 40), QPoint(100, 200)},
        {"^LH50,20^FO50,180^A0N,40,40^FDHHHH^FS", QRect(100, 200, 200, 40), QPoint(100, 200)},
        // ^FT puts the baseline on the origin: capitals sit just above it.
        {"^FT100,240^A0N,40,40^FDHHHH^FS", QRect(100, 200, 200, 41), QPoint(100, 208)},
        // Rotated 90 degrees: the text runs down, inside a box as wide as the font is tall.
        {"^FO100,200^A0R,40,40^FDHHHH^FS", QRect(100, 200, 41, 200), QPoint(104, 200)},
        {"^FO300,100^GB200,80,4^FS", QRect(300, 100, 200, 80), QPoint(300, 100)},
        {"^FO300,100^GC120,6^FS", QRect(300, 100, 120, 120), QPoint(300, 100)},
    };
    for (const auto &c : casos) {
        const QImage img = rende(QStringLiteral("^XA") + QString::fromUtf8(c.zpl) + QStringLiteral("^XZ"));
        const QRect tinta = tintaEm(img, img.rect());
        ASSERT_FALSE(tinta.isNull()) << c.zpl;
        EXPECT_TRUE(c.dentro.adjusted(-1, -1, 1, 1).contains(tinta)) << c.zpl << " ink at " << tinta.x() << ','
                                                                     << tinta.y() << ' ' << tinta.width() << 'x'
                                                                     << tinta.height();
        EXPECT_LE(std::abs(tinta.left() - c.inicio.x()), 4) << c.zpl << " ink starts at x " << tinta.left();
        EXPECT_LE(std::abs(tinta.top() - c.inicio.y()), 8) << c.zpl << " ink starts at y " << tinta.top();
    }
    // A block of 400 dots centres its line, and wraps what does not fit into its lines.
    const QImage centro = rende(QStringLiteral("^XA^FO100,300^FB400,1,0,C^A0N,40,40^FDHH^FS^XZ"));
    EXPECT_LE(std::abs(tintaEm(centro, centro.rect()).center().x() - 300), 3);
    const QImage quebra = rende(QStringLiteral("^XA^FO100,300^FB150,3,0,L^A0N,40,40^FDHHH HHH HHH HHH^FS^XZ"));
    const QRect bloco = tintaEm(quebra, quebra.rect());
    EXPECT_LE(bloco.right(), 250);
    EXPECT_GT(bloco.height(), 100); // three lines
    EXPECT_LE(bloco.bottom(), 300 + 3 * 40);
}

TEST(RenderizaZpl, BoxesAreOutlinedOrFilledAndReverseFieldsInvertWhatIsUnder)
{
    const QImage img = rende(QStringLiteral("^XA"
                                            "^FO10,10^GB200,100,5^FS"        // outline
                                            "^FO300,10^GB200,100,100^FS"     // thick enough to fill
                                            "^FO320,30^A0N,60,60^FR^FDXX^FS" // reversed over the black box
                                            "^XZ"));
    EXPECT_FALSE(branco(img, QRect(10, 10, 5, 100)));
    EXPECT_TRUE(branco(img, QRect(20, 20, 180, 80)));
    EXPECT_FALSE(branco(img, QRect(300, 10, 10, 10)));
    // The letters cut white holes into the box; outside the box they would have been black.
    const QImage cinza = img.convertToFormat(QImage::Format_Grayscale8);
    int brancos = 0;
    for (int y = 30; y < 90; ++y)
        for (int x = 320; x < 400; ++x)
            brancos += cinza.pixelColor(x, y).lightness() > 128;
    EXPECT_GT(brancos, 200);
}

TEST(RenderizaZpl, TheLabelHasThePrintersSize)
{
    testApp();
    const struct {
        const char *zpl;
        int dpmm, largura, comprimento, paginas;
    } casos[] = {
        {"^XA^PW400^LL300^XZ", 8, 400, 300, 1},
        {"^XA^FO1,1^GB5,5,5^FS^XZ", 8, 812, 1219, 1},  // 4 x 6 inches
        {"^XA^FO1,1^GB5,5,5^FS^XZ", 12, 1219, 1828, 1},
        {"^XA^PW600^LL400^XZ^XA^FDsegunda^FS^XZ", 8, 600, 400, 2},
    };
    for (const auto &c : casos) {
        const EtiquetaRenderizada r = RenderizaZPL(QString::fromUtf8(c.zpl), c.dpmm);
        ASSERT_EQ(r.paginas.size(), c.paginas) << c.zpl;
        EXPECT_EQ(r.imagem().size(), QSize(c.largura, c.comprimento)) << c.zpl;
    }
    EXPECT_EQ(PontosPorMmResolucao(QStringLiteral("1")), 8);
    EXPECT_EQ(PontosPorMmResolucao(QStringLiteral("2")), 12);
    EXPECT_EQ(PontosPorMmResolucao(QStringLiteral("3")), 24);
}

TEST(RenderizaZpl, UnknownCommandsAreListedAndTheRestStillRenders)
{
    testApp();
    const EtiquetaRenderizada r = RenderizaZPL(QStringLiteral(
        "^XA^FO10,10^GB50,50,50^FS^FO100,10^XGR:LOGO.GRF,1,1^FS~DGR:X.GRF,2,1,FF^ZZ9^XGR:OUTRO.GRF^FS"
        "^PQ2^FXcomentário^FO200,10^A0N,30,30^FDdepois^FS^XZ"));
    EXPECT_EQ(r.ignorados, (QStringList{QStringLiteral("^XG"), QStringLiteral("~DG"), QStringLiteral("^ZZ")}));
    EXPECT_FALSE(branco(r.imagem(), QRect(20, 20, 20, 20)));
    EXPECT_FALSE(branco(r.imagem(), QRect(200, 10, 100, 30)));
}

TEST(RenderizaZpl, MalformedZplRendersWhatItCan)
{
    testApp();
    const struct {
        const char *zpl;
        QPoint tinta; // a dot that must be inked, or (-1,-1) for none required
        bool aviso;
    } casos[] = {
        {"", {-1, -1}, false},
        {"^", {-1, -1}, false},
        {"^XA^FO", {-1, -1}, false},
        {"texto solto sem comandos", {-1, -1}, false},
        {"^FO50,50^GB10,10,10^FS", {55, 55}, false},         // no ^XA
        {"^XA^FO50,50^GB10,10,10", {55, 55}, false},         // neither ^FS nor ^XZ
        {"^XA^FO50,50^BEN,50^FDabc^FS^XZ", {50, 52}, true},  // EAN data refused: a hatched box and a note
        {"^XA^FO50,50^BXN,4,200,,,,_^FD_1zz^FS^XZ", {50, 52}, true},
        {"^XA^BY0,0,0^A0N,-5,-5^FO-10,-10^FDx^FS^FOabc,def^GB-4,-4,-4^FS^XZ", {-1, -1}, false},
        {"^XA^PW99999999^LL99999999^XZ", {-1, -1}, true},    // cut down, not a gigabyte of label
        {"^XA^FO10,10^FH^FD_zz_4^FS^XZ", {-1, -1}, false},
    };
    for (const auto &c : casos) {
        const EtiquetaRenderizada r = RenderizaZPL(QString::fromUtf8(c.zpl));
        ASSERT_FALSE(r.paginas.isEmpty()) << c.zpl;
        EXPECT_FALSE(r.imagem().isNull()) << c.zpl;
        EXPECT_LE(qint64(r.imagem().width()) * r.imagem().height(), 32LL * 1000 * 1000) << c.zpl;
        if (c.tinta.x() >= 0) {
            EXPECT_FALSE(branco(r.imagem(), QRect(c.tinta, QSize(1, 1)))) << c.zpl;
        }
        EXPECT_EQ(!r.avisos.isEmpty(), c.aviso) << c.zpl << ": " << r.avisos.join(u'|').toStdString();
    }
}

TEST(RenderizaZpl, TextThatIsNotZplPrintsAsLines)
{
    testApp();
    const EtiquetaRenderizada r = RenderizaEtiqueta(QStringLiteral("CAIXA 42\nPESO 12,345 KG"));
    ASSERT_EQ(r.paginas.size(), 1);
    const QRect tinta = tintaEm(r.imagem(), r.imagem().rect());
    EXPECT_FALSE(tinta.isNull());
    EXPECT_GT(tinta.height(), 40); // two lines of 3 mm
    EXPECT_TRUE(r.ignorados.isEmpty());
}
