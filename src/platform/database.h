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
#include <mutex>
#include <stdexcept>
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
    // A connection that broke is reset (PQreset, the host's adopted one included) before the next
    // statement; then the after-connect handler runs again for a connection of our own, and the
    // session settings remembered here are set again for both. They are remembered when a connection
    // is attached or opened, and whenever a caller that changes them on purpose asks again.
    void rememberSession();
    // Closes a connection of its own; an attached host connection is only detached.
    void close();
    std::function<void(Database &)> afterConnect;

    // Runs one statement; serialised with every other statement on this connection.
    ResultSet exec(const ParsedSql &sql, const ParamList &params);
    ResultSet exec(const QString &sql) { return exec(ParsedSql::parse(sql), ParamList()); }

    // Held by a thread that needs several statements back to back (a transaction) with no other
    // thread's statement in between. Recursive, so statements inside still lock it.
    std::recursive_mutex &mutex() { return m_mutex; }

    // Every live query on this connection is closed (the host adoption begins with this).
    void closeDatasets();
    void registerDataset(class Query *q);
    void unregisterDataset(class Query *q);

private:
    void ensureOpen();
    void reset();
    PGresult *run(const QByteArray &stmt, int n, const unsigned *types, const char *const *values);
    // The statement between a BEGIN and a COMMIT that wait for it (either or both), sent together.
    PGresult *runPipelined(const QByteArray &stmt, int n, const unsigned *types, const char *const *values,
                           bool begin, bool commit);
    // The name the statement is prepared under on this connection (preparing it the second time it
    // runs); empty while it runs as its text. `key` receives what it is known by.
    QByteArray prepared(const QByteArray &stmt, int n, const unsigned *types, QByteArray &key);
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
    // A transaction's BEGIN, and its COMMIT when the caller names its last statement, travel with the
    // statement that follows them: a box's transaction costs two round trips less.
    friend class Transaction;
    bool m_beginPending = false;
    bool m_commitWithNext = false;
    std::chrono::steady_clock::time_point m_lastAnswer; // when the server last answered a statement
    std::recursive_mutex m_mutex;
    std::mutex m_datasetsMutex;
    std::vector<class Query *> m_datasets;
};

// begin ... commit on one connection with no other thread's statement in between; rolls back
// when destroyed without commit(). A commit cut off by a lost connection throws DbCommitInDoubt.
// BEGIN reaches the server with the first statement, so a statement of the transaction (not its
// constructor) is what meets a lost connection.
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
    std::unique_lock<std::recursive_mutex> m_lock;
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
