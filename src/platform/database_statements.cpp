// Running statements on the connection: their text with named parameters, the values bound to them,
// the round trips (prepared, pipelined with a transaction's BEGIN and COMMIT) and their results,
// converted once.

#include "platform/database_internal.h"
#include "platform/log.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QHash>
#include <QLocale>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace pa {

// ---------------------------------------------------------------- statement text

namespace {

bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// A parsed text is a function of the text alone, and a station runs the same few dozen texts all day,
// some of them set again on their query for every box.
std::mutex parsedMutex;
QHash<QString, ParsedSql> &parsedTexts()
{
    static QHash<QString, ParsedSql> h;
    return h;
}

ParsedSql parseText(const QString &sql)
{
    ParsedSql out;
    QHash<QString, int> index; // upper-cased name -> position (1-based)
    QString &o = out.text;
    o.reserve(sql.size());
    const int n = int(sql.size());
    int i = 0;
    auto copyUntil = [&](int end) { o += QStringView(sql).mid(i, end - i); i = end; };
    while (i < n) {
        const QChar c = sql[i];
        const QChar next = i + 1 < n ? sql[i + 1] : QChar();
        if (c == u'\'') { // string literal; '' inside is two literals back to back
            bool escapes = i > 0 && (sql[i - 1] == u'E' || sql[i - 1] == u'e') && (i < 2 || !isIdentChar(sql[i - 2]));
            int j = i + 1;
            while (j < n && sql[j] != u'\'') {
                if (escapes && sql[j] == u'\\')
                    ++j;
                ++j;
            }
            copyUntil(std::min(j + 1, n));
        } else if (c == u'"') {
            int j = sql.indexOf(u'"', i + 1);
            copyUntil(j < 0 ? n : j + 1);
        } else if (c == u'-' && next == u'-') {
            int j = sql.indexOf(u'\n', i);
            copyUntil(j < 0 ? n : j);
        } else if (c == u'/' && next == u'*') { // block comments nest in PostgreSQL
            int depth = 0, j = i;
            while (j < n) {
                if (sql[j] == u'/' && j + 1 < n && sql[j + 1] == u'*') { ++depth; j += 2; }
                else if (sql[j] == u'*' && j + 1 < n && sql[j + 1] == u'/') { j += 2; if (--depth == 0) break; }
                else ++j;
            }
            copyUntil(std::min(j, n));
        } else if (c == u'$' && (i == 0 || !isIdentChar(sql[i - 1])) && !next.isDigit()) {
            // Dollar quoting: $tag$ ... $tag$
            int j = i + 1;
            while (j < n && isIdentChar(sql[j]))
                ++j;
            if (j < n && sql[j] == u'$') {
                const QString tag = sql.mid(i, j - i + 1);
                int end = sql.indexOf(tag, j + 1);
                copyUntil(end < 0 ? n : end + int(tag.size()));
            } else {
                copyUntil(i + 1);
            }
        } else if (c == u':' && (next == u':' || next == u'=')) {
            copyUntil(i + 2);
        } else if (c == u':' && isIdentChar(next)) {
            int j = i + 1;
            while (j < n && isIdentChar(sql[j]))
                ++j;
            const QString name = sql.mid(i + 1, j - i - 1);
            const QString key = name.toUpper();
            int pos = index.value(key, 0);
            if (!pos) {
                out.names << name;
                pos = int(out.names.size());
                index.insert(key, pos);
            }
            o += u'$' + QString::number(pos);
            i = j;
        } else {
            int j = i + 1;
            while (j < n && !QStringLiteral("'\"-/$:").contains(sql[j]))
                ++j;
            copyUntil(j);
        }
    }
    return out;
}

} // namespace

ParsedSql ParsedSql::parse(const QString &sql)
{
    constexpr qsizetype kMaxTexts = 1024; // texts built with values in them would grow it without end
    std::lock_guard<std::mutex> g(parsedMutex);
    QHash<QString, ParsedSql> &h = parsedTexts();
    auto it = h.constFind(sql);
    if (it != h.constEnd())
        return *it;
    if (h.size() >= kMaxTexts)
        h.clear();
    return *h.insert(sql, parseText(sql));
}

QStringList parameterNames(const QString &sql) { return ParsedSql::parse(sql).names; }

// ---------------------------------------------------------------- parameters

void Param::setText(const QString &v)
{
    type = ParamType::Text;
    value = v.isEmpty() ? QVariant() : QVariant(v); // an empty value is written as NULL
}

void Param::setDateTime(const QDateTime &v)
{
    type = ParamType::DateTime;
    value = v.isValid() ? QVariant(v) : QVariant();
}

void Param::setValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull()) {
        value = QVariant();
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Double: case QMetaType::Float: setDouble(v.toDouble()); break;
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: setInt(v.toLongLong()); break;
    case QMetaType::QDateTime: setDateTime(v.toDateTime()); break;
    case QMetaType::QDate: setDateTime(QDateTime(v.toDate(), QTime(0, 0))); break;
    case QMetaType::Bool: setBool(v.toBool()); break;
    case QMetaType::QByteArray: setBlob(v.toByteArray()); break;
    default: setText(v.toString()); break;
    }
}

Param &ParamList::operator[](const QString &name)
{
    if (Param *p = find(name))
        return *p;
    m_params.push_back(Param{name, ParamType::Unknown, QVariant()});
    return m_params.back();
}

const Param *ParamList::find(const QString &name) const
{
    // Names are nearly always bound as the statement writes them: that is a plain comparison.
    for (const Param &p : m_params)
        if (p.name == name)
            return &p;
    for (const Param &p : m_params)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

Param *ParamList::find(const QString &name)
{
    return const_cast<Param *>(static_cast<const ParamList *>(this)->find(name));
}

// ---------------------------------------------------------------- results

namespace {

// Type identifiers of the built-in PostgreSQL types we convert.
enum : Oid {
    BOOLOID = 16, BYTEAOID = 17, INT8OID = 20, INT2OID = 21, INT4OID = 23, TEXTOID = 25, OIDOID = 26,
    FLOAT4OID = 700, FLOAT8OID = 701, DATEOID = 1082, TIMESTAMPOID = 1114, TIMESTAMPTZOID = 1184, NUMERICOID = 1700
};

FieldKind kindOf(Oid oid)
{
    switch (oid) {
    case INT2OID: case INT4OID: case INT8OID: case OIDOID: return FieldKind::Integer;
    case FLOAT4OID: case FLOAT8OID: case NUMERICOID: return FieldKind::Number;
    case DATEOID: case TIMESTAMPOID: case TIMESTAMPTZOID: return FieldKind::DateTime;
    case BOOLOID: return FieldKind::Boolean;
    case BYTEAOID: return FieldKind::Blob;
    default: return FieldKind::Text;
    }
}

QByteArray decodeBytea(const char *text, int len)
{
    if (len >= 2 && text[0] == '\\' && text[1] == 'x')
        return QByteArray::fromHex(QByteArray::fromRawData(text + 2, len - 2));
    // The old escape format, only seen when a server is configured for it.
    size_t outLen = 0;
    unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &outLen);
    QByteArray out(reinterpret_cast<const char *>(raw), qsizetype(outLen));
    PQfreemem(raw);
    return out;
}

QDateTime parseTimestamp(const char *text, int len, bool withZone)
{
    // ISO output: "2026-12-15 10:11:12[.123456][+hh[:mm]]", dates alone "2026-12-15".
    const QString s = QString::fromLatin1(text, len);
    const QDate date = QDate::fromString(s.left(10), Qt::ISODate);
    if (!date.isValid())
        return {};
    if (len <= 10)
        return QDateTime(date, QTime(0, 0));
    int pos = 11;
    int h = s.mid(pos, 2).toInt(), m = s.mid(pos + 3, 2).toInt(), sec = s.mid(pos + 6, 2).toInt();
    pos += 8;
    int ms = 0;
    if (pos < s.size() && s[pos] == u'.') {
        int start = ++pos;
        while (pos < s.size() && s[pos].isDigit())
            ++pos;
        QString frac = s.mid(start, pos - start).leftJustified(3, u'0').left(3);
        ms = frac.toInt();
    }
    QDateTime dt(date, QTime(h, m, sec, ms));
    if (withZone && pos < s.size()) {
        int sign = s[pos] == u'-' ? -1 : 1;
        QString zone = s.mid(pos + 1);
        int zh = zone.left(2).toInt(), zm = zone.size() >= 5 ? zone.mid(3, 2).toInt() : 0;
        dt = QDateTime(date, QTime(h, m, sec, ms), QTimeZone(sign * (zh * 3600 + zm * 60))).toLocalTime();
    }
    return dt;
}

QVariant convert(const char *text, int len, Oid oid)
{
    switch (kindOf(oid)) {
    case FieldKind::Integer: return QVariant(QByteArray::fromRawData(text, len).toLongLong());
    case FieldKind::Number: {
        bool ok = false;
        double d = QByteArray::fromRawData(text, len).toDouble(&ok);
        if (!ok) { // NaN / Infinity spellings
            QByteArray t(text, len);
            d = t == "NaN" ? std::nan("") : t.startsWith('-') ? -INFINITY : INFINITY;
        }
        return QVariant(d);
    }
    case FieldKind::DateTime: return QVariant(parseTimestamp(text, len, oid == TIMESTAMPTZOID));
    case FieldKind::Boolean: return QVariant(len > 0 && text[0] == 't');
    case FieldKind::Blob: return QVariant(decodeBytea(text, len));
    case FieldKind::Text: break;
    }
    return QVariant(QString::fromUtf8(text, len));
}

} // namespace

int ResultSet::columnIndex(const QString &name) const
{
    if (m_colunasIndexadas == columns.size() && !columns.empty()) {
        // Callers write a name in upper or in lower case, and both are in the index as they stand.
        const auto it = m_indice.constFind(name);
        return it != m_indice.constEnd() ? *it : m_indice.value(name.toUpper(), -1);
    }
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

void ResultSet::indexColumns()
{
    m_indice.clear();
    m_colunasIndexadas = columns.size();
    for (size_t i = columns.size(); i-- > 0;) { // the first of equal names wins
        m_indice.insert(columns[i].name.toUpper(), int(i));
        m_indice.insert(columns[i].name.toLower(), int(i));
    }
}

// ---------------------------------------------------------------- running statements

QString errorText(const char *message)
{
    QString s = QString::fromUtf8(message).trimmed();
    for (const char *prefix : {"ERROR:", "FATAL:"})
        if (s.startsWith(QLatin1String(prefix)))
            s = s.mid(int(strlen(prefix))).trimmed();
    return s;
}

DbError::DbError(const QString &message, const QString &sqlState)
    : std::runtime_error(message.toStdString()), m_message(message), m_sqlState(sqlState)
{
}

namespace {

// Errors after which the session is gone even when libpq has not noticed yet.
bool connectionGone(PGconn *conn, const char *sqlState)
{
    if (PQstatus(conn) == CONNECTION_BAD)
        return true;
    if (!sqlState)
        return false;
    return qstrncmp(sqlState, "08", 2) == 0 || qstrcmp(sqlState, "57P01") == 0 || qstrcmp(sqlState, "57P02") == 0 ||
           qstrcmp(sqlState, "57P03") == 0;
}

// The connection's turn for one statement or transaction, within the statement limit.
class Turn {
public:
    explicit Turn(ConnectionLock &lock) : m_lock(lock)
    {
        WaitDeadline deadline(dbLimits().statementTimeoutMs, WaitDeadline::Kind::Turn);
        if (!m_lock.lockUntil(deadline))
            throw DbTimeout(deadline.message());
    }
    ~Turn() { m_lock.unlock(); }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

private:
    ConnectionLock &m_lock;
};

// Our statements never block on the socket: libpq is told not to wait while it sends, and every read
// waits through poll() with a deadline. The host's connection is given back in blocking mode, as the
// host uses it.
class NonBlocking {
public:
    NonBlocking(PGconn *conn, bool restore) : m_conn(conn), m_restore(restore) { PQsetnonblocking(m_conn, 1); }
    ~NonBlocking()
    {
        if (m_restore)
            PQsetnonblocking(m_conn, 0);
    }
    NonBlocking(const NonBlocking &) = delete;
    NonBlocking &operator=(const NonBlocking &) = delete;

private:
    PGconn *m_conn;
    bool m_restore;
};

} // namespace

// A cancel request on its way to the server. PQcancel itself waits for the server, which may be the
// one that does not answer: it runs on a thread of its own, which needs nothing of the connection
// (the request carries its own copy of the address and keys), and says through `answered` when the
// server has taken it (or refused it). A few at most are left waiting on a server that is gone.
struct CancelRequest {
    const int answered = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> done{false};
    std::atomic<std::chrono::steady_clock::rep> doneAt{0};
    ~CancelRequest()
    {
        if (answered >= 0)
            ::close(answered);
    }
    static std::shared_ptr<CancelRequest> send(PGconn *conn);
};

std::shared_ptr<CancelRequest> CancelRequest::send(PGconn *conn)
{
    static std::atomic<int> waiting{0};
    PGcancel *cancel = PQgetCancel(conn);
    if (!cancel)
        return nullptr;
    auto request = std::make_shared<CancelRequest>();
    if (request->answered < 0) {
        PQfreeCancel(cancel);
        return nullptr;
    }
    if (waiting.fetch_add(1) >= 4) {
        --waiting;
        PQfreeCancel(cancel);
        return nullptr;
    }
    try {
        std::thread([cancel, request] {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
            request->doneAt = std::chrono::steady_clock::now().time_since_epoch().count();
            request->done = true;
            const quint64 one = 1;
            (void)!::write(request->answered, &one, sizeof one);
            --waiting;
        }).detach();
    } catch (...) {
        --waiting;
        PQfreeCancel(cancel);
        return nullptr;
    }
    return request;
}

namespace {

std::atomic<quint64> preparedCounter{0};

} // namespace

void Database::forgetPrepared()
{
    m_prepared.clear();
    m_seen.clear();
}

QByteArray Database::prepared(const QByteArray &stmt, int n, const unsigned *types, QByteArray &key,
                              bool &toPrepare)
{
    // A statement with parameters that runs again is prepared once on this connection, so the
    // server stops planning it for every box. Its name is never reused in this process, which keeps
    // it apart from statements the host or an earlier adoption left in the session.
    toPrepare = false;
    if (n == 0)
        return {};
    key = stmt;
    key.append('\0');
    key.append(reinterpret_cast<const char *>(types), qsizetype(sizeof(unsigned) * size_t(n)));
    if (const auto it = m_prepared.constFind(key); it != m_prepared.constEnd())
        return it.value();
    if (m_prepared.size() >= kMaxPrepared || ++m_seen[key] < 2)
        return {};
    m_seen.remove(key);
    toPrepare = true;
    return "prodauto_" + QByteArray::number(++preparedCounter);
}

bool Database::preparationLost(const PGresult *res, const QByteArray &key)
{
    // Someone deallocated it (26000) or the tables under it changed shape (0A000).
    const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    if (!state || (qstrcmp(state, "26000") != 0 && qstrcmp(state, "0A000") != 0))
        return false;
    m_prepared.remove(key);
    return true;
}

bool Database::flush(WaitDeadline &deadline, bool commitSent)
{
    for (;;) {
        const int r = PQflush(m_conn);
        if (r <= 0)
            return r == 0;
        // The server may be answering while we still send: its answer is read so that neither waits.
        const short seen = deadline.wait(PQsocket(m_conn), POLLOUT | POLLIN);
        if (!seen)
            expire(deadline, commitSent);
        if ((seen & POLLIN) && !PQconsumeInput(m_conn))
            return false;
    }
}

PGresult *Database::nextResult(WaitDeadline &deadline, bool commitSent)
{
    while (PQisBusy(m_conn)) {
        if (!deadline.wait(PQsocket(m_conn), POLLIN))
            expire(deadline, commitSent);
        if (!PQconsumeInput(m_conn))
            break; // the connection broke: PQgetResult reports it
    }
    return PQgetResult(m_conn);
}

void Database::expire(const WaitDeadline &deadline, bool commitSent)
{
    const QString msg = deadline.message();
    log::warning(QStringLiteral("Instrução cancelada: ") + msg);
    // The session is kept when it can be: a new one costs the server a backend with cold caches and
    // every statement planned again, and after a hang every station of the plant asks for one at the
    // same moment. The statement is cancelled on the server, and a transaction it ran in is ended by a
    // rollback sent behind it, so that its locks go as soon as the server answers, not at our next
    // statement, which may be long in coming (a transaction the cancel aborts holds none; one that
    // meets its commit ends there). The session runs nothing else until the server has told how the
    // statement ended (settleCancelled).
    m_cancelled = CancelRequest::send(m_conn);
    if (m_cancelled && !commitSent && PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF) {
        if (PQsendQueryParams(m_conn, "rollback", 0, nullptr, nullptr, nullptr, nullptr, 0) && PQpipelineSync(m_conn))
            PQflush(m_conn); // what does not go now goes while the session is settled
        else
            m_cancelled.reset();
    }
    if (!m_cancelled) {
        // No cancel could be sent: the session is dropped and a new one started.
        forgetPrepared();
        m_resetPending = true;
        startReset();
    }
    if (commitSent)
        throw DbCommitInDoubt(msg);
    throw DbTimeout(msg);
}

Database::Settled Database::readToTheEnd(WaitDeadline &deadline)
{
    // A pipeline that neither gives a result nor ends is not one libpq makes; it is not waited for.
    for (int empty = 0; empty < 64;) {
        if (PQstatus(m_conn) != CONNECTION_OK)
            return Settled::Broken;
        const int unsent = PQflush(m_conn);
        if (unsent < 0)
            return Settled::Broken;
        if (unsent > 0 || PQisBusy(m_conn)) {
            const short seen = deadline.wait(PQsocket(m_conn), unsent > 0 ? POLLOUT | POLLIN : POLLIN);
            if (!seen)
                return Settled::NotYet;
            if ((seen & POLLIN) && !PQconsumeInput(m_conn))
                return Settled::Broken;
            continue;
        }
        if (PGresult *r = PQgetResult(m_conn)) {
            PQclear(r);
            empty = 0;
            continue;
        }
        if (PQpipelineStatus(m_conn) == PQ_PIPELINE_OFF || PQexitPipelineMode(m_conn))
            return Settled::Yes;
        ++empty;
    }
    return Settled::Broken;
}

void Database::settleCancelled()
{
    const DbLimits limits = dbLimits();
    WaitDeadline deadline(limits.connectTimeoutMs, WaitDeadline::Kind::Answer);
    const NonBlocking naoBloqueia(m_conn, !m_owned);
    // The statement's results and the rollback's, then the cancel's answer: a cancel the server takes
    // after our next statement has begun would cancel that one instead.
    Settled s = readToTheEnd(deadline);
    while (s == Settled::Yes && !m_cancelled->done)
        if (!deadline.wait(m_cancelled->answered, POLLIN))
            s = Settled::NotYet;
    // What the statement left open, or the rollback behind it that the cancel caught instead.
    if (s == Settled::Yes && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        s = PQsendQueryParams(m_conn, "rollback", 0, nullptr, nullptr, nullptr, nullptr, 0) ? readToTheEnd(deadline)
                                                                                            : Settled::Broken;
    if (s == Settled::Yes && PQtransactionStatus(m_conn) == PQTRANS_IDLE) {
        m_cancelled.reset();
        m_lastAnswer = std::chrono::steady_clock::now();
        log::info(QStringLiteral("O servidor de banco de dados encerrou a instrução cancelada; a sessão continua"));
        return;
    }
    // Not told yet: the session is kept while the server has not taken the cancel (a new session would
    // wait on it just the same), and given up once the server took it and the statement still runs
    // a connect limit later.
    const auto stuck = [&] {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point answeredAt{Clock::duration(m_cancelled->doneAt)};
        return m_cancelled->done && Clock::now() - answeredAt >= std::chrono::milliseconds(limits.connectTimeoutMs);
    };
    if (s == Settled::NotYet && !stuck())
        throw DbTimeout(deadline.message());
    m_cancelled.reset();
    forgetPrepared();
    m_resetPending = true;
    startReset();
    if (s == Settled::NotYet)
        throw DbTimeout(deadline.message());
}

PGresult *Database::run(const QByteArray &stmt, int n, const unsigned *types, const char *const *values,
                        WaitDeadline &deadline)
{
    // One statement's result; what follows it up to the null that ends its results is dropped.
    const auto result = [&]() -> PGresult * {
        flush(deadline, false);
        PGresult *res = nextResult(deadline, false);
        while (PGresult *more = nextResult(deadline, false))
            PQclear(more);
        return res;
    };
    QByteArray key;
    bool toPrepare = false;
    QByteArray name = prepared(stmt, n, types, key, toPrepare);
    if (toPrepare) {
        // A preparation that fails leaves the text to run as it stands, unless its failure ended the
        // transaction it ran in (a lock time-out): then that failure is the statement's, not the
        // "transaction aborted" the text would meet.
        PGresult *prep = PQsendPrepare(m_conn, name.constData(), stmt.constData(), n, types) ? result() : nullptr;
        if (PQresultStatus(prep) == PGRES_COMMAND_OK) {
            m_prepared.insert(key, name);
        } else {
            name.clear();
            if (prep && PQtransactionStatus(m_conn) == PQTRANS_INERROR)
                return prep;
        }
        PQclear(prep);
    }
    if (!name.isEmpty()) {
        if (!PQsendQueryPrepared(m_conn, name.constData(), n, values, nullptr, nullptr, 0))
            return nullptr;
        PGresult *res = result();
        if (!preparationLost(res, key))
            return res;
        PQclear(res); // run the text as it stands
    }
    if (!PQsendQueryParams(m_conn, stmt.constData(), n, types, values, nullptr, nullptr, 0))
        return nullptr;
    return result();
}

PGresult *Database::runPipelined(const QByteArray &stmt, int n, const unsigned *types, const char *const *values,
                                 bool begin, bool commit, WaitDeadline &deadline)
{
    // A statement prepared on this run is prepared inside the pipeline, after the lock limit: the
    // preparation takes the locks of the tables it names, and must not wait for them without limit.
    QByteArray key;
    bool toPrepare = false;
    const QByteArray name = prepared(stmt, n, types, key, toPrepare);
    // On the host's session the transaction's lock waits get their limit with its BEGIN, and the
    // setting ends with the transaction. A session of our own has it for good.
    const int lockTimeoutMs = dbLimits().lockTimeoutMs;
    const QByteArray lockLimit = begin && !m_owned && lockTimeoutMs > 0
                                     ? "set local lock_timeout = " + QByteArray::number(lockTimeoutMs)
                                     : QByteArray();
    enum { Begin, LockLimit, Prepare, Statement, Commit, Count };
    const bool wanted[Count] = {begin, !lockLimit.isEmpty(), toPrepare, true, commit};
    bool sent = PQenterPipelineMode(m_conn);
    if (sent && begin)
        sent = PQsendQueryParams(m_conn, "begin", 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (sent && wanted[LockLimit])
        sent = PQsendQueryParams(m_conn, lockLimit.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (sent && toPrepare)
        sent = PQsendPrepare(m_conn, name.constData(), stmt.constData(), n, types);
    if (sent)
        sent = name.isEmpty() ? PQsendQueryParams(m_conn, stmt.constData(), n, types, values, nullptr, nullptr, 0)
                              : PQsendQueryPrepared(m_conn, name.constData(), n, values, nullptr, nullptr, 0);
    if (sent && commit)
        sent = PQsendQueryParams(m_conn, "commit", 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (sent)
        sent = PQpipelineSync(m_conn);

    // Each statement's result, then the end of the pipeline. A broken connection ends the reading
    // early: libpq gives no more results for what is still queued.
    PGresult *results[Count] = {};
    const auto clearAll = [&results] {
        for (PGresult *&r : results)
            PQclear(std::exchange(r, nullptr));
    };
    if (sent) {
        try {
            flush(deadline, commit);
            for (int i = 0; i < Count && PQstatus(m_conn) == CONNECTION_OK; ++i) {
                if (!wanted[i])
                    continue;
                results[i] = nextResult(deadline, commit);
                if (!results[i])
                    break;
                while (PGresult *more = nextResult(deadline, commit)) // a statement's results end with a null
                    PQclear(more);
            }
            if (PQstatus(m_conn) == CONNECTION_OK)
                PQclear(nextResult(deadline, commit)); // the pipeline's end (PGRES_PIPELINE_SYNC)
        } catch (...) {
            clearAll();
            throw;
        }
        if (PQstatus(m_conn) == CONNECTION_OK)
            PQexitPipelineMode(m_conn);
    }
    if (PQstatus(m_conn) != CONNECTION_OK || PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF) {
        // Lost, or left in a state a plain statement cannot use: the next statement starts afresh.
        clearAll();
        m_resetPending = true;
        const QString msg = errorText(PQerrorMessage(m_conn));
        if (commit)
            throw DbCommitInDoubt(msg); // the server may have run all of it before its answer was lost
        throw DbConnectionLost(msg);
    }
    m_lastAnswer = std::chrono::steady_clock::now();
    for (int i : {Begin, LockLimit}) {
        if (wanted[i] && PQresultStatus(results[i]) != PGRES_COMMAND_OK) {
            PGresult *failed = std::exchange(results[i], nullptr);
            clearAll();
            fail(failed, false);
        }
    }
    PQclear(std::exchange(results[Begin], nullptr));
    PQclear(std::exchange(results[LockLimit], nullptr));
    if (toPrepare) {
        if (PQresultStatus(results[Prepare]) != PGRES_COMMAND_OK) {
            // The pipeline stopped at the preparation (a lock time-out, a table gone): its failure is
            // the statement's, and the transaction is left to roll back.
            PGresult *failed = std::exchange(results[Prepare], nullptr);
            clearAll();
            return failed;
        }
        m_prepared.insert(key, name);
        PQclear(std::exchange(results[Prepare], nullptr));
    }
    PGresult *answer = std::exchange(results[Statement], nullptr);
    const ExecStatusType st = PQresultStatus(answer);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        // The statement failed: the commit never ran and the transaction is left to roll back.
        clearAll();
        if (!name.isEmpty())
            preparationLost(answer, key); // prepared again next time; this transaction is lost
        return answer;
    }
    if (commit && PQresultStatus(results[Commit]) != PGRES_COMMAND_OK) {
        PQclear(answer);
        // Lost: in doubt; refused (a deferred check): rolled back by the server.
        fail(std::exchange(results[Commit], nullptr), true);
    }
    clearAll();
    return answer;
}

void Database::fail(PGresult *res, bool commitSent)
{
    QString msg, code;
    if (res) {
        const char *primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
        const char *state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        msg = primary ? QString::fromUtf8(primary) : errorText(PQresultErrorMessage(res));
        code = state ? QString::fromLatin1(state) : QString();
    } else {
        msg = errorText(PQerrorMessage(m_conn));
    }
    const bool gone = connectionGone(m_conn, code.isEmpty() ? nullptr : code.toLatin1().constData());
    PQclear(res);
    if (gone) {
        m_resetPending = true;
        if (commitSent)
            throw DbCommitInDoubt(msg, code);
        throw DbConnectionLost(msg, code);
    }
    // A lock held past the lock limit, or a statement the server itself cancelled (its own time-out,
    // an administrator): a wait that ran out, which the session survives. The server ended the
    // statement, so a commit that meets it did not commit.
    if (code == QLatin1String("55P03") || code == QLatin1String("57014"))
        throw DbTimeout(msg, code);
    throw DbError(msg, code);
}

ResultSet Database::exec(const ParsedSql &sql, const ParamList &params)
{
    const int n = int(sql.names.size());
    std::vector<Oid> types(size_t(n), 0);
    std::vector<QByteArray> storage{size_t(n)};
    std::vector<const char *> values(size_t(n), nullptr);
    for (int i = 0; i < n; ++i) {
        const Param *p = params.find(sql.names[i]);
        if (!p)
            continue; // an unbound parameter is NULL
        Oid oid = 0;
        QByteArray text;
        switch (p->type) {
        case ParamType::Number: {
            // Sent as numeric in its shortest exact form: numeric keys keep their indexes and 0.1 is
            // stored as 0.1. Infinities only fit a float8.
            const double d = p->value.toDouble();
            oid = std::isinf(d) ? FLOAT8OID : NUMERICOID;
            text = std::isnan(d) ? QByteArray("NaN")
                   : std::isinf(d) ? QByteArray(d < 0 ? "-Infinity" : "Infinity")
                                   : QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
            break;
        }
        case ParamType::Integer: {
            const qint64 v = p->value.toLongLong();
            oid = (v >= INT32_MIN && v <= INT32_MAX) ? INT4OID : INT8OID;
            text = QByteArray::number(v);
            break;
        }
        case ParamType::DateTime: {
            oid = TIMESTAMPOID;
            // Written out by hand: a box binds several dates, and the locale's formatter is slow.
            const QDateTime dt = p->value.toDateTime();
            const QDate d = dt.date();
            const QTime t = dt.time();
            char buf[48];
            const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year(), d.month(),
                                        d.day(), t.hour(), t.minute(), t.second(), t.msec());
            text = QByteArray(buf, n);
            break;
        }
        case ParamType::Boolean:
            oid = BOOLOID;
            text = p->value.toBool() ? "t" : "f";
            break;
        case ParamType::Blob:
            oid = BYTEAOID;
            text = "\\x" + p->value.toByteArray().toHex();
            break;
        case ParamType::Text:
            oid = TEXTOID;
            text = p->value.toString().toUtf8();
            break;
        case ParamType::Unknown: // the server infers the type from where the value stands
            text = p->value.toString().toUtf8();
            break;
        }
        types[size_t(i)] = oid;
        if (!p->isNull()) {
            storage[size_t(i)] = text;
            values[size_t(i)] = storage[size_t(i)].constData();
        }
    }
    const QByteArray stmt = sql.text.toUtf8();

    const Turn turn(m_lock);
    // Taken before the connection is looked at: a reset sets the session up with statements of its
    // own, which must not carry them.
    const bool begin = std::exchange(m_beginPending, false);
    const bool commit = std::exchange(m_commitWithNext, false);
    ensureOpen();
    WaitDeadline deadline(dbLimits().statementTimeoutMs, WaitDeadline::Kind::Answer);
    const NonBlocking naoBloqueia(m_conn, !m_owned);
    const bool pipelined = begin || commit || m_transactions > 0;
    PGresult *res = pipelined ? runPipelined(stmt, n, types.data(), values.data(), begin, commit, deadline)
                              : run(stmt, n, types.data(), values.data(), deadline);
    if (res && PQresultStatus(res) != PGRES_FATAL_ERROR)
        m_lastAnswer = std::chrono::steady_clock::now();
    const ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
        fail(res, false);
    const std::shared_ptr<const Colunas> colunas = colunasDe(stmt, res);
    ResultSet rs = colunas->vazio;
    rs.rowsAffected = QByteArray(PQcmdTuples(res)).toLongLong();
    const int cols = PQnfields(res), rows = PQntuples(res);
    rs.rows.resize(size_t(rows));
    for (int r = 0; r < rows; ++r) {
        auto &row = rs.rows[size_t(r)];
        row.reserve(size_t(cols));
        for (int c = 0; c < cols; ++c) {
            if (PQgetisnull(res, r, c))
                row.emplace_back();
            else
                row.push_back(convert(PQgetvalue(res, r, c), PQgetlength(res, r, c), rs.columns[size_t(c)].oid));
        }
    }
    PQclear(res);
    return rs;
}

std::shared_ptr<const Database::Colunas> Database::colunasDe(const QByteArray &stmt, const PGresult *res)
{
    const int cols = PQnfields(res);
    if (const auto it = m_colunas.constFind(stmt); it != m_colunas.constEnd()) {
        // The same text can give other columns: a table changed under a "select *".
        const Colunas &c = **it;
        bool iguais = c.nomesDoServidor.size() == size_t(cols);
        for (int i = 0; iguais && i < cols; ++i)
            iguais = c.vazio.columns[size_t(i)].oid == PQftype(res, i) && c.nomesDoServidor[size_t(i)] == PQfname(res, i);
        if (iguais)
            return *it;
    }
    auto c = std::make_shared<Colunas>();
    c->vazio.columns.reserve(size_t(cols));
    QSet<QString> usados; // names in upper case: a repeated name gets a suffix, whatever its case
    for (int i = 0; i < cols; ++i) {
        c->nomesDoServidor.emplace_back(PQfname(res, i));
        const QString raw = QString::fromUtf8(c->nomesDoServidor.back());
        // Unquoted names come back in lower case and are shown in upper case, as the host's
        // database reports them; a quoted alias keeps its case.
        QString name = raw == raw.toLower() ? raw.toUpper() : raw;
        QString unique = name;
        for (int k = 1; usados.contains(unique.toUpper()); ++k)
            unique = name + u'_' + QString::number(k);
        usados.insert(unique.toUpper());
        c->vazio.columns.push_back(Column{unique, kindOf(PQftype(res, i)), PQftype(res, i), raw});
    }
    c->vazio.indexColumns();
    if (m_colunas.size() >= kMaxPrepared)
        m_colunas.clear(); // texts built with values in them would grow it without end
    m_colunas.insert(stmt, c);
    return c;
}

} // namespace pa
