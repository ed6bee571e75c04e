/*
 * Keeps a process-wide count of live ThreadTrabalho tokens under one mutex: each constructor adds
 * one, `encerra` takes it away once, and the release that brings the count to zero wakes the
 * waiters. Waiters off the user-interface thread sleep on the condition variable. The
 * user-interface thread instead runs its event loop until the count is zero or the deadline
 * passes, woken by the empty call that release posts or by its own timer.
 */
#include "platform/threads_trabalho.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace pa {

namespace {

std::mutex mutexThreads;
std::condition_variable condThreads;
int ativas = 0;

bool naThreadDaInterface()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

ThreadTrabalho::ThreadTrabalho()
{
    std::lock_guard<std::mutex> g(mutexThreads);
    ++ativas;
}

void ThreadTrabalho::encerra()
{
    if (!m_ativa)
        return;
    m_ativa = false;
    bool ultima = false;
    {
        std::lock_guard<std::mutex> g(mutexThreads);
        ultima = --ativas == 0;
    }
    if (!ultima)
        return;
    // Only the release that reaches zero notifies, because waiters wait only for zero.
    condThreads.notify_all();
    // A waiter on the user-interface thread sleeps in its event loop: give it something to wake for.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] {}, Qt::QueuedConnection);
}

int threadsTrabalhoAtivas()
{
    std::lock_guard<std::mutex> g(mutexThreads);
    return ativas;
}

bool aguardaThreadsTrabalho(std::chrono::milliseconds limite)
{
    const auto prazo = std::chrono::steady_clock::now() + limite;
    if (!naThreadDaInterface()) {
        std::unique_lock<std::mutex> l(mutexThreads);
        return condThreads.wait_until(l, prazo, [] { return ativas == 0; });
    }
    // Each pass arms a fresh timer for the time left, rounded up and plus 1 ms so the loop wakes
    // after the deadline rather than just before it, then blocks for events. The QObject going out
    // of scope drops that timer.
    while (threadsTrabalhoAtivas() > 0) {
        const auto resta = std::chrono::ceil<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
        if (resta.count() <= 0)
            break;
        QObject despertador; // the deadline wakes the loop even when no thread ends
        QTimer::singleShot(resta + std::chrono::milliseconds(1), Qt::PreciseTimer, &despertador, [] {});
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return threadsTrabalhoAtivas() == 0;
}

} // namespace pa
