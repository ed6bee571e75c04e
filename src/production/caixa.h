#pragma once
// One box as the cycle sees it, from its reading to its records: what was read, what its line, order
// and product say of it, its tare, and what was recorded. Made afresh for every box and handed from
// check to check (ciclo_caixa.cpp); nothing of one box survives into the next.
//
// And the verdict of a check: go on, or the catalogue code the box is rejected with.

#include <QString>
#include <QVariant>

#include <chrono>

// What a check says of the box.
class [[nodiscard]] Veredito {
public:
    static Veredito segue() { return Veredito(); }
    // The box is rejected with this catalogue text ("ERROR_nnnn: ...", possibly with details after it).
    static Veredito rejeita(const QString &erro) { return Veredito(erro); }

    bool rejeitada() const { return !m_erro.isEmpty(); }
    const QString &erro() const { return m_erro; }

private:
    Veredito() = default;
    explicit Veredito(const QString &erro) : m_erro(erro) {}
    QString m_erro;
};

// The tare of a box and its parts (CalculaTara).
struct TaraCaixa {
    double total = 0;           // p_tara: deducted from the scale's weight
    double embalagemExterna = 0; // peso_embalagem_externa (the box's tara_caixa)
    double embalagem = 0;       // tara_embalagem
    double embalagemAgregada = 0; // peso_embalagem_agregado
    double agregada = 0;        // taraAgregada
    double embalagemPlastica = 0; // vUtilizaEmbalagemPlastica
    double carretilha = 0;      // p_pesoCarretilha
    double gancheira = 0;       // p_pesoGancheira
};

struct Caixa {
    // ---- the reading ----
    QString texto;             // the reading layout (FRetorno)
    QString recebido;          // what came, for the record when no reading came of it
    QString codigoProduto;     // FCodigoProduto: the product code without leading zeros
    QString preEtiqueta;       // FNumeroCaixa: the pre-label's ten digits
    QString pecas;             // FPecas
    double peso = 0;           // Peso_Gravar: net kilograms recorded (the nominal weight at standard weight)
    double pesoPadraoReal = 0; // vPesoPadraoReal: the real net weight of a standard-weight box
    int linha = 0;             // vLinhaProducao: the pre-label's line
    double agora = 0;          // the server's date and time of the box (day number); 0 until read
    std::chrono::steady_clock::time_point chegada{}; // when its text arrived

    // ---- line, order and product ----
    QString operacao;          // the line's process type (Operacao)
    QString vOrigem;           // v_origem
    QString origem;            // Origem
    double codigoAlmoxarifado = 0;
    QString numeroOp;          // numero_op: the production order found
    QString sequencialProduto; // FSequencialProduto
    double generica = 0;
    double idiomaPadrao = 0;
    double idProcesso = 0;     // vIdProcesso
    double parametroLote = 0;
    QString numeroLote, operacaoLote, sexo;
    double tipoMovimento = 0;
    QString especieMovimento;  // v_especieMovimento
    QVariant dataProducao, dataImpressa, dataValidade, dataAbate;
    double pData = 0;          // p_data: the production date as a day number
    double pesoMinimo = 0, pesoMaximo = 0, pecaMinima = 0, pecaMaxima = 0;
    bool utilizaControlePC = false;
    TaraCaixa tara;

    // ---- the records ----
    QString erro;              // the code the box is rejected with, once decided (and, for a sample, committed)
    QString numeroCaixa;       // numero_caixa
    double idLoteEntrada = 0;  // vIdLoteEntrada: the box entry, once committed
    bool respondida = false;   // the controller was answered "200" for this box
};
