#pragma once
// The database access layer: one named connection shared by every thread of the plug-in,
// query objects with named ":name" parameters, results fetched whole.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace pa {

class Query;

// A failed statement or connection; the text is the server's own message.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString &message, const QString &sqlState = QString());
    QString message() const { return m_message; }
    QString sqlState() const { return m_sqlState; }

private:
    QString m_message;
    QString m_sqlState;
};

// The connection to the server broke (a restart, a network cut): the statement did not complete.
// The next statement on the connection resets it and sets the session up again.
class DbConnectionLost : public DbError {
public:
    using DbError::DbError;
};

// The connection broke while the server was committing: the transaction may have committed or not,
// and only the server, once it answers again, can tell.
class DbCommitInDoubt : public DbConnectionLost {
public:
    using DbConnectionLost::DbConnectionLost;
};

// The server did not answer within its limit (a hung server, a pulled cable), a lock stayed taken past
// the lock limit, or the connection stayed busy with another thread's statement: the statement did
// not complete. A statement cut off by the station's own limit was cancelled on the server and its
// connection is being made again, so the next statement runs on a new session; a lock time-out leaves
// the session as it was. A commit cut off this way is a DbCommitInDoubt instead.
class DbTimeout : public DbConnectionLost {
public:
    using DbConnectionLost::DbConnectionLost;
};

// How long the station waits on the database. The defaults hold until the deployment settings replace
// them ([database] in prodauto.conf). Times of 0 turn that limit off.
struct DbLimits {
    // A statement's answer. Past it the statement is cancelled, its connection reset, and the caller
    // gets DbTimeout. Also the longest a thread waits for the connection another thread is using.
    int statementTimeoutMs = 10000;
    // A lock one of the station's transactions waits for (the server's lock_timeout for the
    // transaction; for the whole session on a connection of our own).
    int lockTimeoutMs = 5000;
    // A connection, or its reset, being made.
    int connectTimeoutMs = 10000;
    // Sessions of our own only: a transaction left open this long is ended by the server.
    int idleInTransactionTimeoutMs = 60000;
    // TCP keepalives and the unacknowledged-data limit, on both ends of a connection of our own and on
    // our end of the host's: a station or server that vanishes is noticed within about a minute, not
    // the system's two hours.
    int keepaliveIdleS = 10;
    int keepaliveIntervalS = 5;
    int keepaliveCount = 3;
    int tcpUserTimeoutMs = 30000;
};
DbLimits dbLimits();
void setDbLimits(const DbLimits &limits);

// While it lives, the database waits of the thread that made it (for the connection, for an answer,
// for a reconnection) end soon after `stop` is requested: each gets kStopGraceMs more, then ends as a
// time-out (DbTimeout). A statement the server answers at once still completes, so a record written
// after the stop is not lost while the server is there. Requested from any thread.
class DbWaitStop {
public:
    static constexpr int kStopGraceMs = 1000;
    explicit DbWaitStop(std::stop_token stop);
    ~DbWaitStop();
    DbWaitStop(const DbWaitStop &) = delete;
    DbWaitStop &operator=(const DbWaitStop &) = delete;

    std::stop_token token() const { return m_stop; }
    int wakeFd() const { return m_fd; } // readable once the stop was requested

private:
    std::stop_token m_stop;
    int m_fd = -1;
    DbWaitStop *m_previous = nullptr;
};

enum class FieldKind { Text, Number, Integer, DateTime, Boolean, Blob };

// How a parameter value travels to the server.
enum class ParamType { Unknown, Number, Integer, Text, DateTime, Boolean, Blob };

struct ParsedSql {
    QString text;               // the statement with $1..$n in place of the names
    QStringList names;          // distinct names in order of first appearance, as written
    static ParsedSql parse(const QString &sql);
};

// The names of the ":name" parameters of a statement text, in order of first appearance.
QStringList parameterNames(const QString &sql);

class Param {
public:
    QString name;
    ParamType type = ParamType::Unknown;
    QVariant value; // invalid or null: SQL NULL

    void setDouble(double v) { type = ParamType::Number; value = v; }
    void setInt(qint64 v) { type = ParamType::Integer; value = v; }
    void setText(const QString &v);
    void setDateTime(const QDateTime &v);
    void setBool(bool v) { type = ParamType::Boolean; value = v; }
    void setBlob(const QByteArray &v) { type = ParamType::Blob; value = v; }
    void clear() { value = QVariant(); }
    // Takes the type from the value: double -> Number, integers -> Integer, QDateTime -> DateTime, else Text.
    void setValue(const QVariant &v);
    bool isNull() const { return !value.isValid() || value.isNull(); }
};

class ParamList {
public:
    Param &operator[](const QString &name); // adds the name when missing
    const Param *find(const QString &name) const;
    Param *find(const QString &name);
    int size() const { return int(m_params.size()); }
    const Param &at(int i) const { return m_params[size_t(i)]; }
    void clear() { m_params.clear(); }

private:
    std::vector<Param> m_params;
};

struct Column {
    QString name; // display name: lower-case names upper-cased, duplicates made unique
    FieldKind kind = FieldKind::Text;
    unsigned oid = 0;
    QString serverName; // the name exactly as the server returned it (what a statement must quote)
};

// A fetched result: every row held in memory, converted to QVariant once.
struct ResultSet {
    std::vector<Column> columns;
    std::vector<std::vector<QVariant>> rows;
    qint64 rowsAffected = 0;
    int columnIndex(const QString &name) const; // case-insensitive, -1 when absent
    // Indexes the columns by name once they are all in: a box reads dozens of fields by name from
    // rows of sixty columns. Done before the result is shared (several threads read the window's
    // results); a result not indexed is searched column by column.
    void indexColumns();

private:
    QHash<QString, int> m_indice; // column name in upper and in lower case -> its index
    size_t m_colunasIndexadas = 0; // the index holds for the columns it was made for
};

class WaitDeadline;

// The connection's turn: one thread's statements at a time. Recursive, so the statements of a
// transaction take it again. A thread waits for it only up to a deadline (less once its stop is
// requested, see DbWaitStop): every holder's statements have limits of their own, so a turn is
// never held for long.
class ConnectionLock {
public:
    // False when the deadline passed before the turn came.
    bool lockUntil(WaitDeadline &deadline);
    // Waits for the turn with no limit of its own: for attaching and detaching a connection, which
    // must wait for the statement in progress (itself limited) to end.
    void lock();
    void unlock();

private:
    std::mutex m_mutex;
    std::condition_variable_any m_free;
    std::thread::id m_owner;
    int m_depth = 0;
};

class Database {
public:
    explicit Database(const QString &name = QStringLiteral("Data_Base"));
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // The connection registered under that name (aliases compare case-insensitively), or null.
    static Database *find(const QString &name);
    QString name() const { return m_name; }

    // Attaching a host connection makes it usable at once and does not run the after-connect handler.
    void attach(PGconn *conn);
    // Forgets an attached connection without closing it (the host owns it).
    void detach();
    PGconn *handle() const { return m_conn; }
    bool connected() const { return m_conn != nullptr; }
    bool ownsConnection() const { return m_owned; }

    // The parameter list, "NAME=value" lines.
    QStringList params() const;
    void setParams(const QStringList &lines);
    QString param(const QString &name) const; // case-insensitive, empty when absent
    void setParam(const QString &name, const QString &value);

    // Opens a connection of its own from the parameter list, then runs the after-connect handler.
    void open();
    // A connection that broke or timed out is reset (the host's adopted one included, which keeps its
    // PGconn) before the next statement, within the connect limit; then the after-connect handler
    // runs again for a connection of our own, and the session settings remembered here are set again
    // for both. They are remembered when a connection is attached or opened, and whenever a caller
    // that changes them on purpose asks again.
    void rememberSession();
    // Closes a connection of its own; an attached host connection is only detached.
    void close();
    std::function<void(Database &)> afterConnect;

    // Runs one statement; serialised with every other statement on this connection. Nothing in it
    // waits without a limit (DbLimits): the turn on the connection, a reset, the answer. A statement
    // past its limit is cancelled on the server and raises DbTimeout.
    ResultSet exec(const ParsedSql &sql, const ParamList &params);
    ResultSet exec(const QString &sql) { return exec(ParsedSql::parse(sql), ParamList()); }

    // Every live query on this connection is closed (the host adoption begins with this).
    void closeDatasets();
    void registerDataset(class Query *q);
    void unregisterDataset(class Query *q);

private:
    void ensureOpen();
    void reset();
    // Polls a connection being made (PQconnectPoll) or reset (PQresetPoll) until it is made, fails
    // (false) or the deadline passes (DbTimeout).
    bool completeConnection(PGconn *conn, bool resetting, WaitDeadline &deadline);
    PGresult *run(const QByteArray &stmt, int n, const unsigned *types, const char *const *values, WaitDeadline &deadline);
    // The statement between a BEGIN and a COMMIT that wait for it (either or both), sent together.
    PGresult *runPipelined(const QByteArray &stmt, int n, const unsigned *types, const char *const *values,
                           bool begin, bool commit, WaitDeadline &deadline);
    // The name the statement is prepared under on this connection; empty while it runs as its text.
    // The second time it runs `toPrepare` is set: the caller prepares it under the name given, and
    // keeps the name in m_prepared once the server took it. `key` receives what it is known by.
    QByteArray prepared(const QByteArray &stmt, int n, const unsigned *types, QByteArray &key, bool &toPrepare);
    // Sends what libpq holds for the server; false when the connection broke (its results say how).
    bool flush(WaitDeadline &deadline, bool commitSent);
    // The next result of what was sent, null at the end of a statement's results.
    PGresult *nextResult(WaitDeadline &deadline, bool commitSent);
    // The deadline passed with no answer: the statement is cancelled on the server, a rollback follows
    // it when it ran in a transaction, and DbTimeout (DbCommitInDoubt once a commit was sent) is
    // raised. The session is kept for settleCancelled; when no cancel could be sent, it is dropped and
    // a new one started.
    [[noreturn]] void expire(const WaitDeadline &deadline, bool commitSent);
    // Before the session runs anything after a statement given up at its limit: what was sent is read
    // to its end, the cancel's answer awaited, and the session left with no transaction. Raises
    // DbTimeout while the server has not told; a session that broke, or whose statement outlives a
    // cancel the server took by the connect limit, is dropped for a new one.
    void settleCancelled();
    enum class Settled { Yes, NotYet, Broken };
    // Sends what is left and reads every result up to the end of what was sent (a pipeline's too).
    Settled readToTheEnd(WaitDeadline &deadline);
    void startReset();
    // Keepalives and the unacknowledged-data limit on the host's socket, the one end of its
    // connection that is ours to set; `tell` logs, once per process, what could not be applied.
    void applySocketLimits(bool tell);
    // Whether a prepared statement's failure means the preparation is gone or stale (forgotten then).
    bool preparationLost(const PGresult *res, const QByteArray &key);
    [[noreturn]] void fail(PGresult *res, bool commitSent);
    void forgetPrepared();
    // The columns of a statement's result, named and indexed the last time it ran: a statement gives
    // the same columns every time, and naming sixty of them for every run was most of a box's work here.
    struct Colunas {
        ResultSet vazio;                         // the columns, named and indexed, and no rows
        std::vector<QByteArray> nomesDoServidor; // to tell that a result still has them
    };
    std::shared_ptr<const Colunas> colunasDe(const QByteArray &stmt, const PGresult *res);
    static constexpr int kMaxPrepared = 512;
    QHash<QByteArray, std::shared_ptr<const Colunas>> m_colunas; // statement text -> its result's columns
    QHash<QByteArray, QByteArray> m_prepared; // statement text and parameter types -> prepared name
    QHash<QByteArray, int> m_seen;            // runs of statements not prepared yet
    QString m_name;
    PGconn *m_conn = nullptr;
    bool m_owned = false;
    QStringList m_params;
    QList<QPair<QString, QString>> m_session; // setting name and value, in the order they are set again
    bool m_resetPending = false;               // the session set-up after a reset did not complete
    bool m_resetting = false;                  // a reset was started (PQresetStart) and is being polled
    int m_resetPoll = 0;                       // what the reset's last poll waits for
    std::chrono::steady_clock::time_point m_resetSince;
    std::shared_ptr<struct CancelRequest> m_cancelled; // a statement given up at its limit, not settled yet
    // A transaction's BEGIN, and its COMMIT when the caller names its last statement, travel with the
    // statement that follows them: a box's transaction costs two round trips less.
    friend class Transaction;
    bool m_beginPending = false;
    bool m_commitWithNext = false;
    // Transactions open on this connection. Their statements go pipelined, so that one given up at
    // its limit can have its rollback sent behind it.
    int m_transactions = 0;
    std::chrono::steady_clock::time_point m_lastAnswer; // when the server last answered a statement
    ConnectionLock m_lock;
    std::mutex m_datasetsMutex;
    std::vector<class Query *> m_datasets;
};

// begin ... commit on one connection with no other thread's statement in between; rolls back
// when destroyed without commit(). A commit cut off by a lost connection throws DbCommitInDoubt.
// BEGIN reaches the server with the first statement, so a statement of the transaction (not its
// constructor) is what meets a lost connection. The constructor waits for the connection's turn
// within the statement limit (DbTimeout past it). On the host's session the transaction's lock waits
// are limited with SET LOCAL lock_timeout, sent with its BEGIN.
class Transaction {
public:
    explicit Transaction(Database &db);
    ~Transaction();
    void commit();
    // Opens the query (on the transaction's connection) as the last statement and commits with it in
    // one round trip. Its failure leaves the transaction to roll back; after it the transaction is
    // committed, or DbCommitInDoubt says the connection broke before the server's answer.
    void commitWith(Query &last);

private:
    Database &m_db;
    bool m_done = false;
};

class Field {
public:
    Field(const QVariant &v, FieldKind kind, const QString &name) : m_value(v), m_kind(kind), m_name(name) {}
    bool isNull() const { return !m_value.isValid() || m_value.isNull(); }
    QVariant value() const { return m_value; }
    QString asString() const;
    double asFloat() const;  // null -> 0
    qint64 asInteger() const; // null -> 0
    QDateTime asDateTime() const;
    double asDayNumber() const; // date-time as days since 1899-12-30, null -> 0
    QByteArray asBytes() const;
    FieldKind kind() const { return m_kind; }
    QString name() const { return m_name; }

private:
    QVariant m_value;
    FieldKind m_kind;
    QString m_name;
};

class Query {
public:
    explicit Query(const QString &databaseName = QStringLiteral("Data_Base"));
    explicit Query(Database *db);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    void setSql(const QString &sql);
    QString sql() const { return m_sql; }
    // Copies another query's statement and parameter types (not its rows).
    void copyFrom(const Query &other);
    QStringList paramNames() const { return m_parsed.names; }
    Param &param(const QString &name); // throws when the statement has no such parameter
    bool hasParam(const QString &name) const;
    ParamList &params() { return m_params; }

    void open();
    void execSql();
    void close();
    bool active() const { return m_active; }

    bool first();
    bool next();
    bool eof() const;
    bool isEmpty() const { return !m_active || m_result.rows.empty(); }
    int recordCount() const { return m_active ? int(m_result.rows.size()) : 0; }
    int recNo() const { return m_row; }
    qint64 rowsAffected() const { return m_result.rowsAffected; }

    int fieldCount() const { return int(m_result.columns.size()); }
    const Column &column(int i) const { return m_result.columns[size_t(i)]; }
    bool hasField(const QString &name) const { return m_result.columnIndex(name) >= 0; }
    Field field(const QString &name) const; // throws when the column is absent
    Field field(int index) const;
    QVariant value(const QString &name) const { return field(name).value(); }
    bool locate(const QString &fieldName, const QVariant &value);

    Database *database() const;

private:
    ResultSet run();
    QString m_dbName;
    Database *m_db = nullptr;
    mutable Database *m_achada = nullptr; // found by name in the registry as it was at m_achadaNaGeracao
    mutable quint64 m_achadaNaGeracao = 0;
    QString m_sql;
    ParsedSql m_parsed;
    ParamList m_params;
    ResultSet m_result;
    bool m_active = false;
    int m_row = 0;
};

} // namespace pa
