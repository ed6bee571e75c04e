#pragma once
// The shift report a supervisor prints: totals, each product's weights with the legal check of its
// standard-weight boxes, rejects by code, boxes per hour and a histogram of each product's net weights,
// on Letter pages in the look of the station's printed error table (logo and title, captions between
// two rules, print date and page of pages below). Every figure is text on the page, so a PDF's can be
// copied.

#include "dialogs/preview.h"
#include "estatisticas/estatisticas.h"

#include <QDateTime>
#include <QImage>

class TRelatorioTurno : public TRelatorio {
public:
    // `estatisticas` computed with histograms; `linha` names the line ("LINHA 01 - ..." or "TODAS").
    TRelatorioTurno(Estatisticas estatisticas, QString linha);

    QImage logotipo;         // drawn at the top left of each page when not null
    QDateTime dataImpressao; // the moment of printing when left invalid
    QString legendaRodape = QStringLiteral("prodauto · Estação de Produção Automatizada");

    const Estatisticas &estatisticas() const { return m_e; }

    QString titulo() const override;
    QPageLayout layoutPagina() const override;
    int imprime(QPagedPaintDevice *dispositivo) override;

private:
    Estatisticas m_e;
    QString m_linha;
};

// The line's description ("TODAS" for every line) and its company's logo (the session's company for
// every line); a logo that cannot be read is left out.
QString DescricaoLinha(qint64 linha, const QString &databaseName = QStringLiteral("Data_Base"));
QImage LogotipoDaLinha(qint64 linha, const QString &databaseName = QStringLiteral("Data_Base"));

// The figures of the filter, with histograms, as a report of that line. Database errors raise.
TRelatorioTurno RelatorioTurno(const FiltroEstatisticas &f, const QString &databaseName = QStringLiteral("Data_Base"));

// Writes the report to a PDF file; false with the reason when it cannot.
bool GravaRelatorioTurnoPdf(TRelatorioTurno &relatorio, const QString &arquivo, QString *erro = nullptr);

// "15/12/2026 05:00 – 14:00", the day repeated for a range that ends on another day.
QString DescricaoPeriodo(const FiltroEstatisticas &f);
