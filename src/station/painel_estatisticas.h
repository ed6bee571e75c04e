#pragma once
// The line's figures beside the history grid, for the supervisor: the shift's good and rejected boxes,
// net kilograms and give-away, the legal warnings of standard-weight products, boxes per hour and the
// reject codes as charts, and the shift report. It follows the window's line and date, and a shift of
// its own choosing (the one under way by default). The operator shows or hides it with its button in
// the window's strip, and the station remembers the choice.
//
// The figures come from the database on a worker thread: the window's thread never waits for them. A
// box recorded by this station asks for fresh figures; they are read at most once a second, so they
// follow a box within that second whatever the line's pace, and every half minute besides (boxes of
// other stations, the next shift). A reading asks only for the records that arrived since the last
// one (their sums add to those already read): neither the station's CPU nor its connection to the
// database, which the line's boxes share, pays for the day's records again. The whole range is read
// again every few minutes, and whenever the line, the day or the shift change.

#include "estatisticas/estatisticas.h"
#include "estatisticas/turnos.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>

#include <atomic>
#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class TGraficoEstatisticas;

class TPainelEstatisticas : public QFrame {
    Q_OBJECT
public:
    // The figures are read at most this often.
    static constexpr int kIntervaloMs = 1000;
    // And at least this often while the panel shows.
    static constexpr int kRenovacaoMs = 30000;
    // Records older than this are settled: their sums are kept and never read again.
    static constexpr int kSegundosAssentados = 60;
    // The whole range is read again this often (a record committed long after its number was drawn).
    static constexpr int kReleituraMs = 600000;

    explicit TPainelEstatisticas(QWidget *parent = nullptr);
    ~TPainelEstatisticas() override;

    // The check button that shows or hides the panel and remembers the choice.
    QToolButton *botaoAlterna() const { return m_botao; }
    // Follows the window's line selector (whose items carry the line id) and production date.
    void acompanha(QComboBox *linhas, QDateEdit *data);

    // What the panel shows now: its range, and the figures last read for it.
    const FiltroEstatisticas &filtro() const { return m_filtro; }
    const Estatisticas &estatisticas() const { return m_estatisticas; }
    bool temEstatisticas() const { return m_temEstatisticas; }

    // Asks for fresh figures, read when the pace allows.
    void pedeAtualizacao();
    // The shift report of what the panel shows: previewed, or written to the file named by the
    // window's property "destinoRelatorioTurno" (unattended runs), with the reason of a failure in its
    // property "erroRelatorioTurno".
    void relatorio();

signals:
    // Fresh figures are on show.
    void atualizado();

protected:
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void retraduz();
    void alterna(bool visivel);
    void selecaoMudou();
    void carregaTurnos();
    FiltroEstatisticas filtroAtual() const;
    void dispara();
    void recebe(quint64 geracao, bool completa, const LeituraParcial &l, const QString &erro);
    void mostra();

    QToolButton *m_botao = nullptr;
    QComboBox *m_turno = nullptr;
    QLabel *m_periodo = nullptr;
    QLabel *m_boas = nullptr, *m_rejeitadas = nullptr, *m_kg = nullptr, *m_giveaway = nullptr;
    QLabel *m_avisos = nullptr;
    QLabel *m_situacao = nullptr;
    TGraficoEstatisticas *m_horas = nullptr;
    TGraficoEstatisticas *m_rejeicoes = nullptr;
    QPushButton *m_btnRelatorio = nullptr;
    QTimer *m_ritmo = nullptr;     // the next reading, when one is due
    QTimer *m_renovacao = nullptr; // the reading every kRenovacaoMs
    QPointer<QComboBox> m_linhas;
    QPointer<QDateEdit> m_data;

    qint64 m_linha = -1;
    qint64 m_empresa = 0;
    QDate m_dia;
    std::vector<Turno> m_turnos;
    qint64 m_diferencaRelogioMs = 0; // the server's clock minus this computer's
    FiltroEstatisticas m_filtro;
    Estatisticas m_estatisticas;
    bool m_temEstatisticas = false;
    ParciaisEstatisticas m_assentadas; // the sums of the settled records read so far
    qint64 m_corte = 0;                // the highest number among them
    QElapsedTimer m_ultimaCompleta;    // since the whole range was last read
    // What the charts show, so that unchanged figures are not drawn again.
    bool m_graficosDesenhados = false;
    std::vector<CaixasHora> m_horasDesenhadas;
    std::vector<RejeicaoCodigo> m_rejeicoesDesenhadas;
    FiltroEstatisticas m_filtroDesenhado;
    quint64 m_geracao = 0;       // a new line, day or shift: figures read before are dropped
    bool m_pendente = false;     // a reading is asked for
    bool m_lendo = false;        // a reading is under way on the worker thread
    QElapsedTimer m_ultimaLeitura;
    std::atomic<bool> m_avisado{false}; // a record's notice is posted and not yet served
    int m_observador = 0;
};
