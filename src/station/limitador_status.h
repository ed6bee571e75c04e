#pragma once
// How often the window follows the reading thread. The reading thread asks for a status text at each
// step of a box, a few milliseconds apart, and for a refresh of the grid when a box ends. The requests
// wait here and one timer of the window serves them together: the latest text once the first of the
// texts waiting has stood kAtrasoTextoMs (a text replaced sooner is never seen, and costs neither a
// wake-up of the window's thread nor a layout and repaint of the status box), a refresh at most every
// kIntervaloAtualizacaoMs. After serving, the timer stays armed until the next refresh would be due,
// so that a line sending boxes steadily wakes the window once per refresh and not once more per box.
//
// This is the rule alone: the window owns the timer and the widgets. The time comes from a clock
// given at construction, so the rule can be followed step by step without waiting. Requests come
// from any thread; agenda, serve and atualizou from the window's thread.

#include <QMutex>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class LimitadorStatus {
public:
    // The window follows the line (its grid, and the reading thread's status text) at most this often.
    static constexpr qint64 kIntervaloAtualizacaoMs = 250;
    // How long a status text of the reading thread waits for the next one.
    static constexpr qint64 kAtrasoTextoMs = 40;

    // The time on a monotonic clock.
    using Relogio = std::function<std::chrono::nanoseconds()>;
    static std::chrono::nanoseconds relogioMonotonico();
    explicit LimitadorStatus(Relogio relogio = relogioMonotonico);

    // The reading thread's status text, replacing any still waiting. True when the window must be
    // woken to call agenda: false while a wake-up is on its way or the timer is armed.
    bool pedeTexto(const QString &texto);
    // A refresh of the grid; one serves every box handled before it runs. True as for pedeTexto.
    bool pedeAtualizacao();
    // The window showed a text of its own: what the reading thread asked before is over.
    void descartaTexto();

    // When the window's timer must fire, in ms from now (0: at once). Empty when nothing waits and no
    // refresh was made within the interval: the timer stays off, and the next request wakes the window.
    std::optional<qint64> agenda();

    // What the timer serves now. While a box is under way (its first text is recent) nothing is:
    // its last text and its refresh are served together a moment later.
    struct Vez {
        bool temTexto = false; // `texto` is the reading thread's latest status text
        QString texto;
        bool atualiza = false; // the grid is to be refreshed (atualizou, then the refresh)
    };
    Vez serve();
    // A refresh of the grid begins now: the next is due kIntervaloAtualizacaoMs later.
    void atualizou();

private:
    // Whole milliseconds since `desde`, as an elapsed timer counts them.
    qint64 desde(std::chrono::nanoseconds desde) const;
    // Since the last refresh; the interval itself when there was none.
    qint64 desdeAtualizacao() const;

    Relogio m_relogio;
    QMutex m_mutex;
    QString m_texto;                                   // under m_mutex
    bool m_temTexto = false;                           // under m_mutex: m_texto waits to be shown
    std::chrono::nanoseconds m_textoDesde{};           // under m_mutex: when the first of the texts waiting came
    bool m_atualizacaoPedida = false;                  // under m_mutex: a refresh of the grid waits
    bool m_acordada = false;                           // under m_mutex: a call to agenda is on its way or the timer runs
    std::optional<std::chrono::nanoseconds> m_atualizacao; // the last refresh; window's thread
};
