/*
 * Turns the bytes that the notifier signals on standard input into lines, keeping a partial line
 * in m_pendente until its newline arrives, and disables the notifier for good once the callback or
 * the end of input stops the reading.
 */
#include "entrada.h"

#include <unistd.h>

EntradaPorLinhas::EntradaPorLinhas(std::function<bool(const QString &)> linha, std::function<void()> fim)
    : m_notificador(STDIN_FILENO, QSocketNotifier::Read), m_linha(std::move(linha)), m_fim(std::move(fim))
{
    QObject::connect(&m_notificador, &QSocketNotifier::activated, [this] { le(); });
}

void EntradaPorLinhas::le()
{
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0)
        return; // interrupted: the notifier comes back
    if (n == 0) {
        // The input ended: a last line without its end still counts.
        if (!m_pendente.isEmpty()) {
            const QString ultima = QString::fromUtf8(m_pendente);
            m_pendente.clear();
            if (!m_linha(ultima))
                return para();
        }
        para();
        if (m_fim)
            m_fim();
        return;
    }
    m_pendente.append(buf, qsizetype(n));
    qsizetype nl;
    // m_lendo is checked before each line, so lines after the one that stopped the reading are
    // never delivered.
    while (m_lendo && (nl = m_pendente.indexOf('\n')) >= 0) {
        QByteArray l = m_pendente.left(nl);
        m_pendente.remove(0, nl + 1);
        // A CRLF line end loses its CR too.
        if (l.endsWith('\r'))
            l.chop(1);
        if (!m_linha(QString::fromUtf8(l)))
            para();
    }
}

void EntradaPorLinhas::para()
{
    m_lendo = false;
    m_notificador.setEnabled(false);
}
