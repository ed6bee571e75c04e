#pragma once
// A private CUPS scheduler for one test program and the "printers" behind it.
//
// TestCupsServer starts cupsd with its own configuration, spool and state folders under /tmp,
// listening only on its own Unix socket, and points this process at it (CUPS_SERVER). Printers are
// raw queues whose device is socket://127.0.0.1:PORT, the way network label printers are reached;
// RawPrinterListener is the TCP end of such a device and keeps every job's bytes.

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QProcess;

class RawPrinterListener {
public:
    RawPrinterListener();
    ~RawPrinterListener();
    RawPrinterListener(const RawPrinterListener &) = delete;
    RawPrinterListener &operator=(const RawPrinterListener &) = delete;

    bool listening() const { return m_fd >= 0; }
    quint16 port() const { return m_port; }
    // Blocks until `n` jobs have arrived, or gives up after `timeoutMs` (a guard against a hang).
    bool waitJobs(int n, int timeoutMs);
    QList<QByteArray> jobs() const;

private:
    void run();
    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    QList<QByteArray> m_jobs;
};

class TestCupsServer {
public:
    TestCupsServer();
    ~TestCupsServer();
    TestCupsServer(const TestCupsServer &) = delete;
    TestCupsServer &operator=(const TestCupsServer &) = delete;

    bool available() const { return m_ready; }
    QString skipReason() const { return m_reason; }
    QString socketPath() const { return m_dir + QStringLiteral("/cups.sock"); }

    // A raw queue named `name` whose jobs go to the listener on `port`; optionally the default.
    bool addPrinter(const QString &name, quint16 port, bool makeDefault = false);

private:
    bool lpadmin(const QStringList &args);
    QString m_dir, m_reason;
    std::unique_ptr<QProcess> m_cupsd;
    bool m_ready = false;
};

#define REQUIRE_CUPS(srv)                                                                           \
    do {                                                                                            \
        if (!(srv).available())                                                                     \
            GTEST_SKIP() << (srv).skipReason().toStdString();                                      \
    } while (0)
