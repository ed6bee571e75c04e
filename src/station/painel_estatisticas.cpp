/*
 * Side panel of production figures for the line and date chosen in the window: good and rejected
 * boxes, net weight, give-away, legal warnings, and charts of boxes per hour and rejects by code,
 * with a button for the shift report. Changes of line, date or shift, new records and a renewal
 * timer all go through pedeAtualizacao, which allows at most one read per kIntervaloMs. dispara
 * runs the read on the global thread pool, and recebe merges the result back on the window's
 * thread. The partials in m_assentadas are kept and extended from m_corte; a full read replaces
 * them when the filter changes or every kReleituraMs. m_geracao makes results of an older filter
 * count for nothing.
 */
#include "station/painel_estatisticas.h"

#include "data/korva.h"
#include "data/producao_automatica.h"
#include "dialogs/excecao.h"
#include "dialogs/preview.h"
#include "estatisticas/graficos.h"
#include "estatisticas/relatorio_turno.h"
#include "platform/database.h"
#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/threads_trabalho.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <tuple>

// A chart of the panel: draws the figures it is handed with the shared chart routines.
class TGraficoEstatisticas : public QWidget {
public:
    using Desenho = std::function<void(QPainter &, const QRectF &, const QFont &)>;
    // Expanding vertically, so the layout's stretch factors (3 for hours, 2 for rejects) share the
    // spare height; altura is only the floor.
    TGraficoEstatisticas(const QString &nome, int altura, QWidget *parent) : QWidget(parent)
    {
        setObjectName(nome);
        setMinimumHeight(altura);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        setAttribute(Qt::WA_OpaquePaintEvent); // it fills every pixel itself
    }
    // The function is kept and run again on every paint, so whatever it captures must stay valid
    // for as long as the chart shows it.
    void setDesenho(Desenho d)
    {
        m_desenho = std::move(d);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().base());
        if (m_desenho) {
            QFont f = font();
            // Chart text is drawn at 85% of the widget's font, inside a 4-pixel margin.
            f.setPointSizeF(f.pointSizeF() * 0.85);
            m_desenho(p, QRectF(rect()).adjusted(4, 4, -4, -4), f);
        }
    }

private:
    Desenho m_desenho;
};

namespace {

// Key under which the panel's shown or hidden choice is kept between sessions.
const QString kChaveVisivel = QStringLiteral("painelEstatisticas/visivel");
// Item data of the two fixed choices in the shift box; each other item carries a shift's id.
constexpr int kTurnoAtual = -1;
constexpr int kDiaInteiro = 0;
// The window's date box shows this for "no date".
const QDate kDataVazia(1900, 1, 1);

// Each call opens its own settings object under the same organisation and application names.
QSettings configuracao() { return QSettings(QStringLiteral("prodauto"), QStringLiteral("estacao")); }

// Three decimals for weights, none for counts, and one for percentages followed by " %".
QString kg(double v) { return pa::formatFloat(QStringLiteral("#,##0.000"), v); }
QString inteiro(qint64 v) { return pa::formatFloat(QStringLiteral("#,##0"), double(v)); }
QString percentual(double v) { return pa::formatFloat(QStringLiteral("#,##0.0"), v) + QStringLiteral(" %"); }

// A right-aligned bold value label, 15% larger than the default font.
QLabel *numero(QWidget *pai, const QString &nome)
{
    auto *l = new QLabel(pai);
    l->setObjectName(nome);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.15);
    l->setFont(f);
    return l;
}

} // namespace

TPainelEstatisticas::TPainelEstatisticas(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("pnEstatisticas"));
    setFrameShape(QFrame::StyledPanel);
    // A width of its own: new figures change the panel's texts every second, and a panel whose width
    // followed them would lay out and repaint the whole window (the grid beside it) each time.
    setFixedWidth(330);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    m_turno = new QComboBox(this);
    m_turno->setObjectName(QStringLiteral("cbTurno"));
    m_periodo = new QLabel(this);
    m_periodo->setObjectName(QStringLiteral("lbPeriodo"));
    m_periodo->setAlignment(Qt::AlignCenter);

    // Each row has a label in column 0, found later by its object name in retraduz, and its value
    // in column 1.
    auto *grade = new QGridLayout;
    const auto linha = [&](int i, const char *nome, QLabel *valor) {
        auto *rotulo = new QLabel(this);
        rotulo->setObjectName(QLatin1String(nome));
        grade->addWidget(rotulo, i, 0);
        grade->addWidget(valor, i, 1);
    };
    m_boas = numero(this, QStringLiteral("lbCaixasBoas"));
    m_rejeitadas = numero(this, QStringLiteral("lbCaixasRejeitadas"));
    m_kg = numero(this, QStringLiteral("lbKgLiquido"));
    m_giveaway = numero(this, QStringLiteral("lbGiveaway"));
    linha(0, "lbRotuloBoas", m_boas);
    linha(1, "lbRotuloRejeitadas", m_rejeitadas);
    linha(2, "lbRotuloKg", m_kg);
    linha(3, "lbRotuloGiveaway", m_giveaway);
    // The give-away text can be long, so it wraps within the fixed width.
    m_giveaway->setWordWrap(true);

    m_avisos = new QLabel(this);
    m_avisos->setObjectName(QStringLiteral("lbAvisosLegais"));
    m_avisos->setWordWrap(true);
    // Warnings show in dark red and stay hidden until mostra has some.
    QPalette pv = m_avisos->palette();
    pv.setColor(QPalette::WindowText, QColor(180, 0, 0));
    m_avisos->setPalette(pv);
    m_avisos->hide();

    m_horas = new TGraficoEstatisticas(QStringLiteral("grCaixasPorHora"), 120, this);
    m_rejeicoes = new TGraficoEstatisticas(QStringLiteral("grRejeicoes"), 100, this);
    auto *tituloHoras = new QLabel(this);
    tituloHoras->setObjectName(QStringLiteral("lbTituloHoras"));
    auto *tituloRejeicoes = new QLabel(this);
    tituloRejeicoes->setObjectName(QStringLiteral("lbTituloRejeicoes"));

    m_situacao = new QLabel(this);
    m_situacao->setObjectName(QStringLiteral("lbSituacaoEstatisticas"));
    m_situacao->setWordWrap(true);
    m_situacao->hide();
    m_btnRelatorio = new QPushButton(this);
    m_btnRelatorio->setObjectName(QStringLiteral("btnRelatorioTurno"));

    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(6, 6, 6, 6);
    l->addWidget(m_turno);
    l->addWidget(m_periodo);
    l->addLayout(grade);
    l->addWidget(m_avisos);
    l->addWidget(tituloHoras);
    l->addWidget(m_horas, 3);
    l->addWidget(tituloRejeicoes);
    l->addWidget(m_rejeicoes, 2);
    l->addWidget(m_situacao);
    l->addWidget(m_btnRelatorio);

    // Before the panel may show (in a window already shown, at once).
    m_ritmo = new QTimer(this);
    m_ritmo->setSingleShot(true);
    connect(m_ritmo, &QTimer::timeout, this, &TPainelEstatisticas::dispara);
    m_renovacao = new QTimer(this);
    // While the panel shows, this asks for a reading every kRenovacaoMs even with no records
    // written.
    m_renovacao->setInterval(kRenovacaoMs);
    connect(m_renovacao, &QTimer::timeout, this, &TPainelEstatisticas::pedeAtualizacao);

    // The button lives in the window's strip: hiding the panel must not hide the way back.
    m_botao = new QToolButton(parent);
    m_botao->setObjectName(QStringLiteral("btnEstatisticas"));
    m_botao->setCheckable(true);
    m_botao->setIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
    m_botao->setIconSize(QSize(32, 32));
    // Starts shown or hidden as last saved; the renewal timer starts only in showEvent.
    const bool visivel = configuracao().value(kChaveVisivel, false).toBool();
    m_botao->setChecked(visivel);
    setVisible(visivel);
    // Connected after setChecked, so restoring the saved state neither writes it back nor calls
    // alterna.
    connect(m_botao, &QToolButton::toggled, this, &TPainelEstatisticas::alterna);

    // activated fires only on the user's choice, not when carregaTurnos refills the box.
    connect(m_turno, &QComboBox::activated, this, [this] { selecaoMudou(); });
    connect(m_btnRelatorio, &QPushButton::clicked, this, [this] {
        try {
            relatorio();
        } catch (...) {
            // An exception from the report is handled here instead of leaving the slot.
            pa::handleCurrentException(this);
        }
    });
    // The shift box is still empty here, so the count test in retraduz skips its item texts.
    retraduz();

    // Called on the thread that wrote the record: only post, and only once until the panel reads
    // again, so that a busy line wakes the window's thread once per reading and not once per box.
    m_observador = AdicionaObservadorRegistros([this](const RegistroProducaoAutomatica &) {
        // exchange lets only the first write after dispara cleared m_avisado post a request. The
        // queued call has the panel as its context, so a call still pending when the panel goes is
        // dropped.
        if (!m_avisado.exchange(true))
            QMetaObject::invokeMethod(this, [this] { pedeAtualizacao(); }, Qt::QueuedConnection);
    });
}

// Unregistered here so the observer never runs for a panel that is gone.
TPainelEstatisticas::~TPainelEstatisticas() { RemoveObservadorRegistros(m_observador); }

void TPainelEstatisticas::retraduz()
{
    m_botao->setToolTip(tr("Mostrar as estatísticas da linha"));
    const int atual = m_turno->currentIndex();
    // Only the two fixed items are renamed; shift items keep their descriptions from the database.
    if (m_turno->count() >= 2) {
        m_turno->setItemText(0, tr("Turno atual"));
        m_turno->setItemText(1, tr("Dia inteiro"));
    }
    m_turno->setCurrentIndex(atual);
    findChild<QLabel *>(QStringLiteral("lbRotuloBoas"))->setText(tr("Caixas boas"));
    findChild<QLabel *>(QStringLiteral("lbRotuloRejeitadas"))->setText(tr("Rejeitadas"));
    findChild<QLabel *>(QStringLiteral("lbRotuloKg"))->setText(tr("Peso líquido (kg)"));
    findChild<QLabel *>(QStringLiteral("lbRotuloGiveaway"))->setText(tr("Give-away (kg)"));
    findChild<QLabel *>(QStringLiteral("lbTituloHoras"))->setText(tr("Caixas por hora"));
    findChild<QLabel *>(QStringLiteral("lbTituloRejeicoes"))->setText(tr("Rejeições por código"));
    m_btnRelatorio->setText(tr("Relatório do turno"));
}

void TPainelEstatisticas::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        retraduz();
    QFrame::changeEvent(e);
}

// Saves the choice and runs the renewal timer only while the panel shows.
void TPainelEstatisticas::alterna(bool visivel)
{
    setVisible(visivel);
    configuracao().setValue(kChaveVisivel, visivel);
    if (visivel)
        m_renovacao->start();
    else
        m_renovacao->stop();
}

void TPainelEstatisticas::showEvent(QShowEvent *e)
{
    QFrame::showEvent(e);
    m_renovacao->start();
    // Reads at once on showing, since dispara skips reads while the panel is hidden.
    pedeAtualizacao();
}

// Takes the window's line box and date box. Their changes reselect, and the current selection is
// read at once.
void TPainelEstatisticas::acompanha(QComboBox *linhas, QDateEdit *data)
{
    m_linhas = linhas;
    m_data = data;
    connect(linhas, &QComboBox::currentIndexChanged, this, [this] { selecaoMudou(); });
    connect(data, &QDateEdit::dateChanged, this, [this] { selecaoMudou(); });
    selecaoMudou();
}

void TPainelEstatisticas::carregaTurnos()
{
    // The chosen shift is kept by its id so it can be reselected after the box is refilled.
    const QString escolhido = m_turno->currentData().toString();
    m_turnos.clear();
    if (m_linha >= 0) {
        try {
            m_empresa = m_linha == 0 ? EmpresaConectada().toLongLong() : 0;
            m_turnos = TurnosDaLinha(m_linha, m_empresa);
            // Offset of the server's clock from the local one, in ms. Example: server 10:00:05
            // against local 10:00:00 gives 5000, added in filtroAtual to find the shift under way.
            m_diferencaRelogioMs = pa::fromDayNumber(DataHoraServidor()).toMSecsSinceEpoch() -
                                   QDateTime::currentMSecsSinceEpoch();
        } catch (const pa::DbError &e) {
            // The shifts stay empty, so the box offers only the two fixed choices.
            m_situacao->setText(tr("Turnos não lidos: %1").arg(e.message()));
            m_situacao->show();
        }
    }
    const QSignalBlocker bloqueio(m_turno);
    m_turno->clear();
    m_turno->addItem(tr("Turno atual"), kTurnoAtual);
    m_turno->addItem(tr("Dia inteiro"), kDiaInteiro);
    for (const Turno &t : m_turnos)
        m_turno->addItem(QStringLiteral("%1 (%2 – %3)")
                             .arg(t.descricao, t.inicio.toString(QStringLiteral("HH:mm")), t.fim.toString(QStringLiteral("HH:mm"))),
                         t.id);
    // toInt of an empty string is 0, which is the whole-day data, so an empty choice is tested
    // apart and falls to index 0, the current shift.
    const int i = m_turno->findData(escolhido.toInt());
    m_turno->setCurrentIndex(escolhido.isEmpty() || i < 0 ? 0 : i);
}

void TPainelEstatisticas::selecaoMudou()
{
    // The line id comes from the combo's item data as a double, truncated. It is -1 with no combo
    // or no selection.
    const qint64 linha = m_linhas && m_linhas->currentIndex() >= 0 ? qint64(m_linhas->currentData().toDouble()) : -1;
    // The date box's "no date" value becomes an invalid date, which gives no figures.
    const QDate dia = m_data && m_data->date() != kDataVazia ? m_data->date() : QDate();
    // Shifts are read again only when the line changes; a new date only re-reads the figures.
    if (linha != m_linha) {
        m_linha = linha;
        carregaTurnos();
    }
    m_dia = dia;
    pedeAtualizacao();
}

FiltroEstatisticas TPainelEstatisticas::filtroAtual() const
{
    // An empty filter (invalid inicio) means there is nothing to read, and dispara stops there.
    if (m_linha < 0 || !m_dia.isValid())
        return FiltroEstatisticas();
    const int escolha = m_turno->currentData().toInt();
    if (escolha == kTurnoAtual) {
        // Now, on the server's clock.
        const QDateTime agora = QDateTime::currentDateTime().addMSecs(m_diferencaRelogioMs);
        // The shift under way is the day's only when the day shown is the server's today.
        if (const auto emCurso = TurnoEm(m_turnos, agora); emCurso && m_dia == agora.date()) {
            FiltroEstatisticas f;
            f.linha = m_linha;
            std::tie(f.inicio, f.fim) = emCurso->turno.intervalo(emCurso->dia);
            return f;
        }
    } else {
        // A shift not found in m_turnos, or a current shift that is not today's, falls through to
        // the whole day.
        for (const Turno &t : m_turnos)
            if (t.id == escolha) {
                FiltroEstatisticas f;
                f.linha = m_linha;
                std::tie(f.inicio, f.fim) = t.intervalo(m_dia);
                return f;
            }
    }
    return FiltroDoDia(m_linha, m_dia);
}

void TPainelEstatisticas::pedeAtualizacao()
{
    m_pendente = true;
    // m_pendente remembers the request. With a read under way, recebe asks again when it ends;
    // with the timer armed, dispara serves the request.
    if (m_lendo || m_ritmo->isActive())
        return;
    const qint64 desde = m_ultimaLeitura.isValid() ? m_ultimaLeitura.elapsed() : kIntervaloMs;
    // Example: a reading started x ms ago waits kIntervaloMs − x, and never less than 0. With no
    // reading yet, it fires at once.
    m_ritmo->start(int(std::max<qint64>(0, kIntervaloMs - desde)));
}

void TPainelEstatisticas::dispara()
{
    // A hidden panel reads nothing; it asks again when it shows.
    if (!isVisible() || m_lendo || !m_pendente)
        return;
    const FiltroEstatisticas f = filtroAtual();
    if (!f.inicio.isValid()) {
        m_pendente = false;
        return;
    }
    // A new range starts a new generation, so a reading still under way for the old range is
    // ignored.
    if (f.linha != m_filtro.linha || f.inicio != m_filtro.inicio || f.fim != m_filtro.fim) {
        m_filtro = f;
        ++m_geracao;
        m_temEstatisticas = false; // the next reading is of the whole range
        QString nome = tr("Dia inteiro");
        // The period is named after the shift whose interval matches exactly, otherwise "whole
        // day".
        for (const Turno &t : m_turnos)
            if (t.intervalo(f.inicio.date()) == std::pair(f.inicio, f.fim))
                nome = t.descricao;
        m_periodo->setText(nome + QStringLiteral(" · ") + DescricaoPeriodo(f));
    }
    m_pendente = false;
    m_avisado = false; // records written from now on ask again
    m_lendo = true;
    m_ultimaLeitura.start();
    // A full reading happens when nothing is held for this range, when none was made yet, or when
    // kReleituraMs has passed. A full reading starts from 0; a partial one starts from m_corte.
    const bool completa = !m_temEstatisticas || !m_ultimaCompleta.isValid() || m_ultimaCompleta.elapsed() >= kReleituraMs;
    const qint64 desde = completa ? 0 : m_corte;
    // The worker reports to the application object, which outlives any panel; the panel it was for is
    // looked up there, on the window's thread, and may be gone by then.
    auto viva = std::make_shared<pa::ThreadTrabalho>();
    QThreadPool::globalInstance()->start(
        [painel = QPointer<TPainelEstatisticas>(this), f, desde, completa, geracao = m_geracao, viva] {
            LeituraParcial l;
            QString erro;
            try {
                l = LeParciais(f, desde, kSegundosAssentados);
            } catch (const pa::DbError &x) {
                erro = x.message();
            } catch (const std::exception &x) {
                erro = QString::fromUtf8(x.what());
            }
            // Posted to qApp and checked through QPointer on the window's thread, so a panel
            // destroyed meanwhile is skipped.
            QMetaObject::invokeMethod(
                qApp, [painel, geracao, completa, l, erro] { if (painel) painel->recebe(geracao, completa, l, erro); },
                Qt::QueuedConnection);
            // The pool thread stops counting as a worker only after the result is posted.
            viva->encerra();
        });
}

void TPainelEstatisticas::recebe(quint64 geracao, bool completa, const LeituraParcial &l, const QString &erro)
{
    m_lendo = false;
    // The result counts only for the current generation and with no error. A partial result counts
    // only on top of a full one already held.
    const bool valida = geracao == m_geracao && erro.isEmpty() && (completa || m_temEstatisticas);
    if (valida) {
        if (completa) {
            m_assentadas = l.assentadas;
            m_ultimaCompleta.start();
        } else {
            m_assentadas.junta(l.assentadas);
        }
        m_corte = l.corte;
        // The recent partials go only into this copy, so the next reading supplies them again and
        // they are never counted twice.
        ParciaisEstatisticas tudo = m_assentadas;
        tudo.junta(l.recentes);
        m_estatisticas = Deriva(m_filtro, tudo);
        m_temEstatisticas = true;
        m_situacao->hide();
        mostra();
    } else if (geracao == m_geracao && !erro.isEmpty()) {
        // The figures shown stay; the next reading tries again.
        m_situacao->setText(tr("Estatísticas não atualizadas: %1").arg(erro));
        m_situacao->show();
    }
    // A request that came in during the reading is served now, spaced as usual.
    if (m_pendente)
        pedeAtualizacao();
    if (valida)
        emit atualizado();
}

void TPainelEstatisticas::mostra()
{
    const Estatisticas &e = m_estatisticas;
    const TotaisEstatisticas &t = e.totais;
    const qint64 total = t.caixasBoas + t.caixasRejeitadas;
    // Labels are set only when their text changes, so unchanged figures cause no relayout or
    // repaint.
    const auto poe = [](QLabel *l, const QString &texto) {
        if (l->text() != texto)
            l->setText(texto);
    };
    poe(m_boas, inteiro(t.caixasBoas));
    // Example: 3 rejected of 200 boxes shows "3 (1.5 %)"; with no boxes the share is 0 rather than
    // a division by zero.
    poe(m_rejeitadas, inteiro(t.caixasRejeitadas) + QStringLiteral(" (") +
                          percentual(total > 0 ? 100.0 * double(t.caixasRejeitadas) / double(total) : 0) + u')');
    poe(m_kg, kg(t.kgLiquido));
    // Give-away is shown only when some boxes were of standard weight; otherwise a dash.
    poe(m_giveaway, t.caixasPesoPadrao > 0
                        ? tr("%1 (%2) em %3 caixas").arg(kg(t.giveawayKg), percentual(t.giveawayPercentual), inteiro(t.caixasPesoPadrao))
                        : QStringLiteral("—"));

    QStringList avisos;
    for (const EstatisticaProduto &p : e.porProduto)
        if (p.toleranciaAcimaTne)
            avisos << tr("%1: tolerância de %2 kg abaixo do nominal, acima da TNE de %3 kg")
                          .arg(p.codigo, kg(p.toleranciaMinima), kg(p.tneConfigurado));
    if (t.abaixoNominal > 0)
        avisos << tr("%1 caixa(s) em peso padrão abaixo do nominal").arg(inteiro(t.abaixoNominal));
    for (const VerificacaoLegal &l : e.legal) {
        // Only the checks that failed are listed, each with the reasons it failed.
        if (l.aprovado())
            continue;
        QStringList motivos;
        if (!l.mediaOk)
            motivos << tr("média abaixo de Qn");
        if (!l.t1Ok)
            motivos << tr("%1 abaixo de T1").arg(inteiro(l.abaixoT1));
        if (!l.t2Ok)
            motivos << tr("%1 abaixo de T2").arg(inteiro(l.abaixoT2));
        // The batch is named by its hour, or "period" when it has no hour.
        const QString lote = l.hora.isValid() ? l.hora.toString(QStringLiteral("HH:00")) : tr("período");
        avisos << tr("%1 (%2): %3").arg(l.codigo, lote, motivos.join(QStringLiteral(", ")));
    }
    poe(m_avisos, avisos.join(u'\n'));
    // One warning per line, and the label hides when there are none.
    m_avisos->setVisible(!avisos.isEmpty());

    // A chart is drawn again only when what it shows changed (a line of good boxes leaves the rejects
    // as they were).
    if (!m_graficosDesenhados || e.porHora != m_horasDesenhadas || e.filtro.inicio != m_filtroDesenhado.inicio ||
        e.filtro.fim != m_filtroDesenhado.fim) {
        // The chart keeps copies, so it draws the same data on every later paint.
        const std::vector<CaixasHora> horas = e.porHora;
        const QDateTime de = e.filtro.inicio, ate = e.filtro.fim;
        m_horas->setDesenho([horas, de, ate](QPainter &p, const QRectF &r, const QFont &f) {
            DesenhaCaixasPorHora(p, r, horas, de, ate, f);
        });
    }
    if (!m_graficosDesenhados || e.rejeicoes != m_rejeicoesDesenhadas) {
        const std::vector<RejeicaoCodigo> rejeicoes = e.rejeicoes;
        m_rejeicoes->setDesenho([rejeicoes](QPainter &p, const QRectF &r, const QFont &f) {
            DesenhaRejeicoes(p, r, rejeicoes, 6, f);
        });
    }
    // What was drawn is kept for the comparisons above on the next reading.
    m_graficosDesenhados = true;
    m_horasDesenhadas = e.porHora;
    m_rejeicoesDesenhadas = e.rejeicoes;
    m_filtroDesenhado = e.filtro;
}

void TPainelEstatisticas::relatorio()
{
    // The report covers the range shown, or the current one before any reading, and nothing when
    // there is no range.
    const FiltroEstatisticas f = m_filtro.inicio.isValid() ? m_filtro : filtroAtual();
    if (!f.inicio.isValid())
        return;
    TRelatorioTurno r = RelatorioTurno(f);
    QWidget *janela = window();
    // When the window names a destination, the PDF is written there and its error (empty on
    // success) is stored on the window, with no preview.
    const QString arquivo = janela->property("destinoRelatorioTurno").toString();
    if (!arquivo.isEmpty()) {
        QString erro;
        const bool gravou = GravaRelatorioTurnoPdf(r, arquivo, &erro);
        janela->setProperty("erroRelatorioTurno", gravou ? QString() : erro);
        return;
    }
    // The window owns the preview while it shows; it is released afterwards on every path.
    std::unique_ptr<TF_Preview> preview(new TF_Preview(janela));
    preview->Execute(&r);
}
