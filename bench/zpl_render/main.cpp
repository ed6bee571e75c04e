// Rendering time of a typical box label: 4 x 6 inches at 8 dots/mm with texts, lines, a GS1-128 and a
// GS1 DataMatrix (the demo's box label, filled). Goal: under 20 ms a label, so the station window can
// picture every label it prints without holding anything up.
//
// Usage: bench_zpl_render [CONNINFO (unused)] [N]

#include "labels/renderiza_zpl.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

const char *const kEtiqueta = R"(^XA
^CI28
^PW812
^LL1218
^LH0,0
^FO30,30^A0N,36,36^FDFrigorífico Modelo S.A.^FS
^FO30,74^A0N,24,24^FDCNPJ 12.345.678/0001-90^FS
^FO30,104^A0N,24,24^FDLINHA 01 - DESOSSA TORFRESMA^FS
^FO30,134^A0N,24,24^FDOP 000001002^FS
^FO622,20^GC160,5^FS
^FO622,52^FB160,1,0,C^A0N,20,20^FDBRASIL^FS
^FO622,78^FB160,1,0,C^A0N,28,28^FDS.I.F.^FS
^FO622,110^FB160,1,0,C^A0N,32,32^FD1234^FS
^FO622,146^FB160,1,0,C^A0N,15,13^FDINSPECIONADO^FS
^FO30,196^GB752,4,4^FS
^FO30,216^FB752,2,4,L^A0N,48,44^FDPICANHA BOVINA RESFRIADA^FS
^FO30,322^A0N,26,26^FDProduto 1001      GTIN 97891234010011^FS
^FO30,362^GB752,4,4^FS
^FO30,382^A0N,24,24^FDPESO LÍQUIDO^FS
^FO30,412^A0N,96,80^FD18,930 kg^FS
^FO580,382^A0N,24,24^FDPEÇAS^FS
^FO580,412^A0N,96,80^FD12^FS
^FO30,522^A0N,26,26^FDTara 0,920 kg      Peso bruto 19,850 kg^FS
^FO30,562^GB752,4,4^FS
^FO30,582^A0N,24,24^FDPRODUÇÃO^FS
^FO30,612^A0N,44,44^FD15/12/2026^FS
^FO330,582^A0N,24,24^FDVALIDADE^FS
^FO330,612^A0N,44,44^FD13/02/2027^FS
^FO30,682^GB752,4,4^FS
^FO80,712^BY2^BCN,170,Y,N,N,D^FD(01)97891234010011(3102)001893(11)261215(21)00000001001^FS
^FO30,940^BXN,8,200,,,,_^FD_101978912340100113102001893112612152100000001001^FS
^FO250,950^A0N,26,26^FDCAIXA^FS
^FO250,984^A0N,64,56^FDCx 00000001001^FS
^FO250,1064^A0N,24,24^FDEmbalado em 15/12/2026^FS
^FO30,1162^A0N,22,22^FDIndústria Brasileira - Inspecionado pelo SIF/DIPOA sob nº 1234^FS
^XZ)";

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int n = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
    const QString zpl = QString::fromUtf8(kEtiqueta);

    // The first label loads the fonts; a station pays that once.
    const EtiquetaRenderizada primeira = RenderizaZPL(zpl, 8);
    if (!primeira.avisos.isEmpty() || !primeira.ignorados.isEmpty()) {
        std::fprintf(stderr, "bench_zpl_render: the label did not render cleanly\n");
        return 1;
    }
    std::vector<double> ms;
    ms.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const EtiquetaRenderizada r = RenderizaZPL(zpl, 8);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (r.imagem().isNull())
            return 1;
    }
    std::sort(ms.begin(), ms.end());
    const double mediana = ms[ms.size() / 2];
    const double p95 = ms[std::min(ms.size() - 1, size_t(0.95 * double(ms.size())))];
    std::printf("4x6 in label at 8 dots/mm (%dx%d), %d renders: median %.2f ms, p95 %.2f ms, max %.2f ms "
                "(goal < 20 ms: %s)\n",
                primeira.imagem().width(), primeira.imagem().height(), n, mediana, p95, ms.back(),
                p95 < 20 ? "met" : "NOT met");
    return 0;
}
