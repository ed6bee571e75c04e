#pragma once
// Standard input read line by line while the event loop runs, so a simulator takes its commands
// while it goes on streaming, listening or sending: a script (or a test) writes one line per command,
// often through a named pipe it keeps open.

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>

#include <functional>

class EntradaPorLinhas {
public:
    // `linha` gets every complete line without its line end (a last line without one too, at the
    // end of the input) and returns false to stop reading; `fim` is called once when standard input
    // ends, never after `linha` stopped the reading.
    EntradaPorLinhas(std::function<bool(const QString &)> linha, std::function<void()> fim = {});

private:
    void le();
    void para();

    QSocketNotifier m_notificador;
    std::function<bool(const QString &)> m_linha;
    std::function<void()> m_fim;
    QByteArray m_pendente; // what came after the last complete line
    bool m_lendo = true;
};
