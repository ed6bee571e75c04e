/*
 * Opens a pseudo-terminal pair, puts the slave in raw mode so bytes pass unchanged, and makes the
 * master non-blocking so send and received never wait.
 */
#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal()
{
    char nome[256] = {};
    // On failure both descriptors become -1, so ok() is false and send and received do nothing.
    if (::openpty(&m_master, &m_slave, nome, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    termios t {};
    ::tcgetattr(m_slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(m_slave, TCSANOW, &t);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_path = QString::fromLocal8Bit(nome);
}

PseudoTerminal::~PseudoTerminal()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

void PseudoTerminal::send(const QByteArray &bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    const ssize_t n = ::write(m_master, bytes.constData(), size_t(bytes.size()));
    (void)n;
}

QByteArray PseudoTerminal::received()
{
    QByteArray r;
    char buf[1024];
    for (;;) {
        // Drains what is there now: the non-blocking read returns -1 once nothing is left, ending
        // the loop.
        const ssize_t n = m_master >= 0 ? ::read(m_master, buf, sizeof buf) : -1;
        if (n <= 0)
            break;
        r.append(buf, qsizetype(n));
    }
    return r;
}
