// The shift report over a busy day: a line of its own with a day of station records (good boxes of a
// plain product and of a standard-weight one, and rejects) and their box entries, then the figures
// and the PDF as prodauto-report makes them. Prints how long the figures (the database's one
// statement), the PDF and both together took, each the median of a few runs.
//
// Usage: bench_report_day CONNINFO [BOXES]   (default 20000)
// Works on line 901 of the given database (see bench/common) and removes it afterwards.

#include "bancada.h"
#include "estatisticas/relatorio_turno.h"
#include "platform/database.h"
#include "platform/processo.h"

#include <libpq-fe.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A day of `caixas` records on line 901 spread over today's 24 hours: one in ten rejected (three
// codes), one in five of the good ones of product 103 at its standard weight of 10 kg.
QByteArray dia(int caixas)
{
    return QStringLiteral(
               "with g as (select g, date_trunc('day', localtimestamp(0)) + (g * 86399 / %1) * interval '1 second' quando"
               "             from generate_series(1, %1) g),"
               " le as (insert into korva_pcp.lote_entrada (id_lote_entrada, sequencial_produto, peso, peso_padrao_real,"
               "                id_linha_producao)"
               "        select 9000000000 + g, case when g % 5 = 0 then 103 else 101 end,"
               "               case when g % 5 = 0 then 10.000 else 17.5 + (g % 997) / 997.0 end,"
               "               case when g % 5 = 0 then 9.9 + (g % 31) / 100.0 end, 901"
               "          from g where g % 10 <> 0 returning id_lote_entrada)"
               " insert into korva_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_lote_entrada,"
               "        data_criacao, string_plc, mensagem_erro)"
               " select nextval('korva_pcp.sq_producao_automatica'), 901, case when g % 10 <> 0 then 9000000000 + g end,"
               "        quando, 'bench',"
               "        case when g % 10 <> 0 then 'Gerado Lote Entrada'"
               "             when g % 30 = 0 then 'ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)'"
               "             when g % 20 = 0 then 'ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)'"
               "             else 'ERROR_0008: Peso abaixo do permitido' end"
               "   from g;")
        .arg(caixas)
        .toUtf8();
}

double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CONNINFO [BOXES]\n", argv[0]);
        return 2;
    }
    pa::preparaProcesso();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int caixas = argc > 2 ? std::max(100, std::atoi(argv[2])) : 20000;
    bancada::Linha linha(argv[1]);
    if (!linha.ok() || !bancada::exec(linha.admin(), dia(caixas).constData()))
        return 1;
    bancada::assenta(linha.admin());

    QTemporaryDir pasta;
    const QString pdf = QDir(pasta.path()).filePath(QStringLiteral("turno.pdf"));
    std::vector<double> figuras, documento, total;
    Estatisticas e;
    {
        pa::Database db(QStringLiteral("Data_Base"));
        db.attach(linha.estacao());
        const FiltroEstatisticas f = FiltroDoDia(901, QDate::currentDate());
        for (int i = 0; i < 5; ++i) {
            const auto a = Clock::now();
            TRelatorioTurno r = RelatorioTurno(f);
            const auto b = Clock::now();
            QString erro;
            if (!GravaRelatorioTurnoPdf(r, pdf, &erro)) {
                std::fprintf(stderr, "PDF not written: %s\n", qPrintable(erro));
                return 1;
            }
            const auto c = Clock::now();
            figuras.push_back(std::chrono::duration<double>(b - a).count());
            documento.push_back(std::chrono::duration<double>(c - b).count());
            total.push_back(std::chrono::duration<double>(c - a).count());
            e = r.estatisticas();
        }
        db.detach();
    }
    const qint64 registros = e.totais.caixasBoas + e.totais.caixasRejeitadas;
    std::printf("report_day: the shift report of a day of %lld station records (%lld good, %lld rejected, %zu products)\n",
                registros, e.totais.caixasBoas, e.totais.caixasRejeitadas, e.porProduto.size());
    std::printf("  figures (sums, histograms) %.3f s\n", mediana(figuras));
    std::printf("  PDF                        %.3f s (%lld bytes)\n", mediana(documento), QFileInfo(pdf).size());
    std::printf("  report                     %.3f s (median of %zu)\n", mediana(total), total.size());
    std::printf("  goal: report <= 3 s: %s\n", mediana(total) <= 3.0 && registros == caixas ? "met" : "missed");
    return registros == caixas ? 0 : 1;
}
