/*
 * Runs a simulator from the test binary's folder as a child process, reads what it prints line by
 * line while serving the event loop, and writes newline-ended commands to its standard input.
 */
#include "simulador.h"

#include "app.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

Simulador::Simulador(const QString &programa, const QStringList &args)
{
    testApp(); // the programs live beside the test's own
    m_p.setProgram(QCoreApplication::applicationDirPath() + u'/' + programa);
    m_p.setArguments(args);
    m_p.start();
}

Simulador::~Simulador()
{
    if (m_p.state() == QProcess::NotRunning)
        return;
    // It gets three seconds to exit on the end command before being killed, then three more to be
    // reaped.
    m_p.write(m_fim + '\n');
    if (!m_p.waitForFinished(3000))
        m_p.kill();
    m_p.waitForFinished(3000);
}

bool Simulador::iniciou() { return m_p.waitForStarted(5000); }

QString Simulador::linha(int timeoutMs)
{
    // The window's thread is served meanwhile: a station under test may be showing a message.
    if (!QTest::qWaitFor([this] { return m_p.canReadLine(); }, timeoutMs))
        return QString();
    return QString::fromLocal8Bit(m_p.readLine()).trimmed();
}

QString Simulador::aguardaLinha(const QString &inicio, int timeoutMs)
{
    QDeadlineTimer prazo(timeoutMs);
    while (!prazo.hasExpired()) {
        // Each read waits only for the time left, at least 1 ms, so lines not starting with
        // `inicio` are dropped and the total stays within timeoutMs.
        const QString l = linha(int(qMax<qint64>(1, prazo.remainingTime())));
        if (l.startsWith(inicio))
            return l;
    }
    return QString();
}

void Simulador::comando(const QByteArray &c)
{
    m_p.write(c + '\n');
    m_p.waitForBytesWritten(5000);
}
