#pragma once
// The printed table of error codes the operators pin beside the line: every code a rejected box can
// carry, its description and, for the reading errors, what the pre-label string looked like.

#include "dialogs/preview.h"
#include "platform/database.h"

#include <QDateTime>
#include <QImage>
#include <QString>

class QWidget;

namespace tabela_erros {
// The 30 rows of the table, in print order: CODIGO, DESCRICAO, LABEL1, LABEL2.
extern const QString SQL_LIST_ERROR;
} // namespace tabela_erros

// The report ppRListError over the query Q_ListError.
class TppRListError : public TRelatorio {
public:
    TppRListError();

    pa::Query Q_ListError;
    bool ppImage2Visible = true;
    QImage ppImage2;
    // Left to us by the vendor: the fixed caption of the footer.
    QString legendaRodape;
    // Print date of the footer; the moment of printing when left invalid.
    QDateTime dataImpressao;

    // Loads the connected company's logo; a failure leaves the report without it.
    void ppRListErrorBeforePrint();

    QString titulo() const override;
    QPageLayout layoutPagina() const override;
    int imprime(QPagedPaintDevice *dispositivo) override;
};

// What btnTabelaErros does: reopens the table and previews it in a TF_Preview owned by the window.
// Unattended runs write a PDF file instead: the window's property "destinoTabelaErros" (set by the
// launcher, which reaches the plug-in only through its windows), else the file set below. A file
// that cannot be written leaves the reason in the window's property "erroTabelaErros" (no dialog
// is waiting for an operator) and throws when there is no window.
void MostraTabelaErros(QWidget *janela);

// Writes the table to a PDF file; false with the reason when it cannot.
bool GravaTabelaErrosPdf(const QString &arquivo, QString *erro = nullptr);

// Unattended runs (prodauto-host --error-table): the button writes this file instead of previewing.
// Empty: preview.
void setDestinoTabelaErros(const QString &arquivoPdf);
QString destinoTabelaErros();
