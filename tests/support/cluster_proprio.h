#pragma once
// A PostgreSQL cluster of the test's own, for tests that restart or stop the server: never the shared
// test cluster that other tests use in parallel. Created under /tmp (initdb and pg_ctl run as the
// postgres user when the tests run as root, as ./run does), listening on a Unix socket only, with the
// host schema model and the demo plant of db/ loaded into one database. Stopped and removed on
// destruction. Tests run it with commits that do not wait for the disk; benchmarks that speak for a
// plant ask for a durable one (fsync, synchronous commit, full page writes), as a plant's server runs.

#include <QList>
#include <QString>

typedef struct pg_conn PGconn;

class ClusterProprio {
public:
    struct Opcoes {
        bool duravel = false;
        // More postgresql.conf lines (for example shared_preload_libraries for a benchmark's statistics).
        QString configuracao;
        // Also listen on TCP, on 127.0.0.1 at a port the system had free (tcpConninfo).
        bool tcp = false;
    };
    ClusterProprio() : ClusterProprio(Opcoes{}) {}
    explicit ClusterProprio(const Opcoes &opcoes);
    ~ClusterProprio();
    ClusterProprio(const ClusterProprio &) = delete;
    ClusterProprio &operator=(const ClusterProprio &) = delete;

    bool available() const { return m_ok; }
    QString skipReason() const { return m_reason; }
    // libpq connection string of the loaded database.
    QString conninfo() const;
    // The same over TCP (a cluster made with Opcoes::tcp).
    QString tcpConninfo() const;
    // A new raw connection to it; the caller finishes it.
    PGconn *connect() const;
    // Runs SQL on a connection of its own; throws pa::DbError on failure.
    void exec(const QString &sql) const;
    QString scalar(const QString &sql) const;

    // Stops the server (fast: every session is cut) and starts it again. True when it is up again.
    bool reinicia();

    // A server that hangs without closing anything: the postmaster and every process of it stopped
    // (SIGSTOP), so connections stay open and nothing answers, until descongela (SIGCONT). True when
    // the postmaster was found. The destructor lets a frozen server go before stopping it.
    bool congela();
    void descongela();

private:
    bool comoPostgres(const QString &programa, const QStringList &args, QString *saida = nullptr) const;
    QString m_bin, m_dir, m_reason;
    int m_porta = 5432; // the Unix socket's name, and the TCP port when there is one
    bool m_ok = false;
    QList<int> m_congelados; // pids stopped by congela
};
