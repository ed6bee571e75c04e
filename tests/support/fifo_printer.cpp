#include "fifo_printer.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FifoPrinter::FifoPrinter()
{
    char tmpl[] = "/tmp/prodauto-fifo-XXXXXX";
    if (!::mkdtemp(tmpl))
        return;
    m_dir = QString::fromLocal8Bit(tmpl);
    const QString p = m_dir + QStringLiteral("/porta");
    if (::mkfifo(QFile::encodeName(p).constData(), 0600) != 0)
        return;
    m_path = p;
    m_thread = std::thread([this] { run(); });
}

FifoPrinter::~FifoPrinter()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stop = true;
        }
        // The reader sits in open() waiting for a writer: be that writer, with nothing to say.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        m_thread.join();
    }
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
}

void FifoPrinter::run()
{
    // Labels are cut at the line break that ends every write, not at the writer's close: a second
    // writer may open the pipe before this reader has seen the first one's end.
    const QByteArray p = QFile::encodeName(m_path);
    QByteArray pendente;
    for (;;) {
        const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            pendente.append(buf, n);
            std::lock_guard<std::mutex> g(m_mutex);
            for (qsizetype fim; (fim = pendente.indexOf("\r\n")) >= 0;) {
                m_labels << pendente.left(fim + 2);
                pendente.remove(0, fim + 2);
            }
            m_cond.notify_all();
        }
        ::close(fd);
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_stop)
            return;
    }
}

bool FifoPrinter::waitLabels(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> l(m_mutex);
    return m_cond.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_labels.size() >= n; });
}

QList<QByteArray> FifoPrinter::labels() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_labels;
}
