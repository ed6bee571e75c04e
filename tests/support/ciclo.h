#pragma once
// A running station for cycle tests: a cloned database, the real reading thread on a headless
// station, and controllers that talk to it over real TCP.

#include "production/estacao_headless.h"
#include "production/leitura.h"
#include "sem_impressora.h"
#include "testdb.h"

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

#include <memory>

// A 'Torfresma' controller: sends a box text and reads the station's answer (blocking).
class ControladorTorfresma {
public:
    explicit ControladorTorfresma(quint16 porta);
    bool conectado() const;
    void envia(const QString &texto);
    // The bytes that arrive next (and whatever follows them closely), decoded from Windows-1252;
    // empty when nothing came within the time limit. On the window's thread, serves it while it waits.
    QString resposta(int timeoutMs = 20000);
    QByteArray respostaBytes(int timeoutMs = 20000);
    QString enviaEspera(const QString &texto) { envia(texto); return resposta(); }

private:
    std::unique_ptr<QTcpSocket> m_socket;
};

// One for every station of a test (it holds nothing).
ImpressaoEtiquetas &semImpressora();

// Labels that are never printed, each failing with `motivo`.
class EtiquetasQueFalham : public ImpressaoEtiquetas {
public:
    explicit EtiquetasQueFalham(const QString &motivo) : m_motivo(motivo) {}
    ResultadoEtiqueta etiquetaCaixa(const Caixa &, const EstacaoEtiqueta &) override
    {
        return ResultadoEtiqueta::naoImpressa(m_motivo);
    }
    ResultadoEtiqueta etiquetaErro(const Caixa &, qint64, const EstacaoEtiqueta &) override
    {
        return ResultadoEtiqueta::naoImpressa(m_motivo);
    }

private:
    QString m_motivo;
};

// The headless station of line `linha` with its printer port pointed at `porta` (a test's fake
// printer), the rest as the line's.
class EstacaoComImpressora : public EstacaoHeadless {
public:
    EstacaoComImpressora(qint64 linha, const QString &porta) : EstacaoHeadless(linha)
    {
        m_impressora.setSql(QStringLiteral("select :porta::text porta_impressora_1"));
        m_impressora.param(QStringLiteral("porta")).setText(porta);
        m_impressora.open();
    }
    const pa::Query &Q_ParametrosProducao() const override { return m_impressora; }

private:
    pa::Query m_impressora;
};

// The database of a station that another process made, for a second station on the same rows.
struct BancoExistente {
    QString conninfo;
};

class EstacaoTeste {
public:
    // Clones the database, points line `linha`'s controller at a free port and applies `preparo`.
    explicit EstacaoTeste(const QString &preparo = QString(), qint64 linha = 1);
    // A second station of line `linha` on an existing database, as the first left it.
    explicit EstacaoTeste(const BancoExistente &banco, qint64 linha = 1);
    ~EstacaoTeste();

    bool disponivel() const { return tdb.available(); }
    // The session settings of the thread's connection (e.g. the time zone), before start().
    void sessao(const QString &sql);
    // Starts the thread printing with `etiquetas`, which must outlive it.
    void start(ImpressaoEtiquetas &etiquetas = semImpressora());
    // Asks the thread to stop and waits for its end.
    void para();
    quint16 porta() const;
    QString scalar(const QString &sql) const { return tdb.scalar(sql); }
    void exec(const QString &sql) const { tdb.exec(sql); }
    // The station record of a pre-label's latest box, column by column.
    QString registro(const QString &coluna, const QString &condicao) const;

    TestDatabase tdb;
    std::unique_ptr<pa::Database> db;
    std::unique_ptr<EstacaoHeadless> estacao;
    TThreadLeitura *thread = nullptr;
    qint64 linha;

private:
    // The thread's connection of its own; the test checks the results on tdb's.
    void conectaThread();
    PGconn *m_conexaoThread = nullptr;
};

// A box text in the controllers' layout: product(9) pre-label(10) 'R' '1' '0' pieces(2) '%' grams 'g'.
QString caixa(const QString &produto, const QString &preEtiqueta, const QString &pecas, const QString &gramas);
