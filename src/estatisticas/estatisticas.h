#pragma once
// What a line did, from the station records and box entries the station already writes: good and
// rejected boxes, rejects by code, net kilograms, boxes per hour, the weights of each product, the
// give-away of boxes recorded at their standard weight and the legal check of those boxes against the
// tolerable negative error of prepacked goods. Every figure is computed by the database from the records
// of a line (or every line) created within a time range: one statement gives the sums of every figure
// set (per code, hour, product, batch), and only dividing them (a mean, a deviation) is left here;
// nothing here loops over boxes.
//
// Which records count: the station's own (origin 1), as the history grid shows them. A record whose
// message is "Gerado Lote Entrada" is a good box; any other is a rejected box under its message's
// "ERROR_nnnn" (SEM_CODIGO when it has none), as the box metrics count them. A good box's weights are
// its box entry's: `peso` as recorded and labelled; for a box recorded at its product's standard
// weight, the weight the scale gave, kept in `peso_padrao_real`. The weighed net weight (that one when
// there is one, else `peso`) is what the mean, deviation, extremes and histograms describe.

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <map>
#include <tuple>
#include <vector>

struct FiltroEstatisticas {
    qint64 linha = 0;  // 0: every line
    QDateTime inicio;  // records created from here (server's local time)
    QDateTime fim;     // up to here, not included
};

// The day `dia`, or within it the range from `de` to `ate` (a range whose end is not after its start
// ends the next day: a night shift). An invalid time leaves that end at the day's start or end.
FiltroEstatisticas FiltroDoDia(qint64 linha, const QDate &dia, const QTime &de = QTime(), const QTime &ate = QTime());

struct TotaisEstatisticas {
    qint64 caixasBoas = 0;
    qint64 caixasRejeitadas = 0;
    double kgLiquido = 0;         // recorded net weight of the good boxes
    qint64 caixasPesoPadrao = 0;  // good boxes recorded at their standard weight
    double kgNominalPesoPadrao = 0;
    double giveawayKg = 0;        // their weighed minus their nominal weight
    double giveawayPercentual = 0; // of their nominal weight
    qint64 abaixoNominal = 0;     // of them, weighed below their nominal weight
};

struct RejeicaoCodigo {
    QString codigo; // "ERROR_nnnn" or SEM_CODIGO
    qint64 caixas = 0;
    bool operator==(const RejeicaoCodigo &) const = default;
};

struct CaixasHora {
    QDateTime hora; // the hour's start
    qint64 boas = 0;
    qint64 rejeitadas = 0;
    bool operator==(const CaixasHora &) const = default;
};

struct EstatisticaProduto {
    QString codigo;    // the product's code; empty for good records without a box entry
    QString descricao;
    qint64 caixas = 0;
    double kgLiquido = 0;
    double mediaKg = 0, desvioKg = 0, minimoKg = 0, maximoKg = 0; // weighed net weight
    qint64 caixasPesoPadrao = 0;
    double giveawayKg = 0;
    double giveawayPercentual = 0;
    qint64 abaixoNominal = 0;
    qint64 abaixoT1 = 0;
    qint64 abaixoT2 = 0;
    // The product as configured now: recorded at a standard weight of type "V", its nominal weight,
    // the lower tolerance it accepts and the TNE of that nominal weight.
    bool pesoPadrao = false;
    double nominalConfigurado = 0;
    double toleranciaMinima = 0;
    double tneConfigurado = 0;
    // The configured lower tolerance lets through boxes the law would not: wider than the TNE.
    bool toleranciaAcimaTne = false;
};

// The legal check of a batch of boxes labelled at the same nominal quantity Qn (one product): its
// mean weighed quantity must reach Qn, at most 2.5 % of its boxes may lie below T1 = Qn - TNE, and
// none below T2 = Qn - 2 TNE.
struct VerificacaoLegal {
    QString codigo, descricao;
    QDateTime hora; // the hour's batch; invalid: the whole range
    double qnKg = 0, tneKg = 0, t1Kg = 0, t2Kg = 0;
    qint64 caixas = 0;
    double mediaKg = 0;
    bool mediaOk = false;
    qint64 abaixoT1 = 0;
    double abaixoT1Permitidas = 0; // 2.5 % of the boxes
    bool t1Ok = false;
    qint64 abaixoT2 = 0;
    bool t2Ok = false;
    bool aprovado() const { return mediaOk && t1Ok && t2Ok; }
};

// Net weights of a product's good boxes in classes of equal width between its lightest and its
// heaviest box.
struct HistogramaProduto {
    QString codigo, descricao;
    double minimoKg = 0, maximoKg = 0;
    std::vector<qint64> classes;
};

struct Estatisticas {
    FiltroEstatisticas filtro;
    TotaisEstatisticas totais;
    std::vector<RejeicaoCodigo> rejeicoes; // largest first
    std::vector<CaixasHora> porHora;       // hours with records, in time order
    std::vector<EstatisticaProduto> porProduto;
    std::vector<VerificacaoLegal> legal;   // per product and nominal: the range's batch, then its hours
    std::vector<HistogramaProduto> histogramas;
};

inline constexpr int kClassesHistograma = 12;

// The figures of a set of records as sums that add up: the sums of two sets of records are the sums
// of both, and every figure above follows from them. A panel that follows a busy day reads the sums
// of the records that arrived since its last reading, instead of the whole day again.
struct SomaPesos {
    qint64 n = 0;
    double soma = 0, somaQuadrados = 0;
    double minimo = 0, maximo = 0; // meaningful when n > 0
    void junta(const SomaPesos &o);
};

struct ParcialProduto {
    QString descricao;
    qint64 caixas = 0;
    double kgLiquido = 0;
    SomaPesos pesado; // the weighed net weights
    qint64 caixasPesoPadrao = 0;
    double kgNominalPesoPadrao = 0;
    double giveawayKg = 0;
    qint64 abaixoNominal = 0, abaixoT1 = 0, abaixoT2 = 0;
    // The product as configured now (the same in every reading).
    bool pesoPadrao = false;
    double nominalConfigurado = 0, toleranciaMinima = 0, tneConfigurado = 0;
    bool toleranciaAcimaTne = false;
};

struct ParcialLegal {
    QString descricao;
    double tneKg = 0;
    qint64 caixas = 0;
    double somaReal = 0; // weighed weights
    qint64 abaixoT1 = 0, abaixoT2 = 0;
};

struct ParciaisEstatisticas {
    qint64 caixasBoas = 0, caixasRejeitadas = 0;
    double kgLiquido = 0;
    qint64 caixasPesoPadrao = 0;
    double kgNominalPesoPadrao = 0, giveawayKg = 0;
    qint64 abaixoNominal = 0;
    std::map<QString, qint64> rejeicoes;                                    // code -> boxes
    std::map<QDateTime, std::pair<qint64, qint64>> horas;                   // hour -> good, rejected
    std::map<QString, ParcialProduto> produtos;                             // product code ("" for none)
    std::map<std::tuple<QString, double, QDateTime>, ParcialLegal> legal; // product, Qn, hour

    void junta(const ParciaisEstatisticas &o);
};

// The figures the sums give, for the records of the filter.
Estatisticas Deriva(const FiltroEstatisticas &f, const ParciaisEstatisticas &p);

// One reading of the records of the filter whose number is above `desde`: the sums of those created
// more than `segundosAssentados` before the server's clock (committed long ago: their sums never
// change), and apart from them the sums of the newer ones (a record whose number was drawn before
// another's may still be committed after it). `corte` is the highest number of the first set
// (`desde` when it is empty): the next reading starts there.
struct LeituraParcial {
    ParciaisEstatisticas assentadas, recentes;
    qint64 corte = 0;
};
LeituraParcial LeParciais(const FiltroEstatisticas &f, qint64 desde, int segundosAssentados,
                          const QString &databaseName = QStringLiteral("Data_Base"));

// Every record of the filter, read at once; with the histograms, a second statement. Database errors
// raise (pa::DbError).
Estatisticas CalculaEstatisticas(const FiltroEstatisticas &f, bool comHistogramas = false,
                                 const QString &databaseName = QStringLiteral("Data_Base"));

// The figures as prodauto-report --json prints them.
QJsonObject EstatisticasJson(const Estatisticas &e);

// The description of an error code from the catalogue ("Peso abaixo do permitido"); the code itself
// when the catalogue does not have it.
QString DescricaoCodigo(const QString &codigo);

// The tolerable negative error of a nominal quantity, as an SQL expression over `kg` (kilograms in,
// kilograms out; NULL for a quantity that is not positive). `kg` is a column or a parameter of the
// caller's statement, never outside input. The statistics use it; tests ask the server for it directly.
QString SqlTne(const QString &kg);
