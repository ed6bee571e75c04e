#pragma once
// A named pipe standing in for a printer port, written exactly as a path destination is. Every label
// written to a port ends with "\r\n", which is where the labels are told apart (so a label must not
// hold "\r\n" itself).

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

class FifoPrinter {
public:
    FifoPrinter();
    ~FifoPrinter();
    FifoPrinter(const FifoPrinter &) = delete;
    FifoPrinter &operator=(const FifoPrinter &) = delete;

    bool ok() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    // Blocks until `n` labels have arrived or `timeoutMs` passed (a guard against a hang).
    bool waitLabels(int n, int timeoutMs);
    QList<QByteArray> labels() const;

private:
    void run();
    QString m_dir, m_path;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    QList<QByteArray> m_labels;
    bool m_stop = false;
};
