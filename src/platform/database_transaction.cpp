// A transaction on one connection, its BEGIN and COMMIT travelling with its statements.

#include "platform/database_internal.h"

#include <QScopeGuard>

#include <stdexcept>
#include <utility>

namespace pa {

Transaction::Transaction(Database &db) : m_db(db)
{
    WaitDeadline deadline(dbLimits().statementTimeoutMs, WaitDeadline::Kind::Turn);
    if (!m_db.m_lock.lockUntil(deadline))
        throw DbTimeout(deadline.message());
    m_db.m_beginPending = true;
    ++m_db.m_transactions;
}

Transaction::~Transaction()
{
    // Nothing to roll back when it committed, when none of it reached the server, when its session is
    // gone (a new session is being made, which has no transaction) or when a statement of it was given
    // up at its limit (the rollback went behind it).
    --m_db.m_transactions;
    if (!m_done && !std::exchange(m_db.m_beginPending, false) && !m_db.m_resetPending && !m_db.m_cancelled) {
        try {
            m_db.exec(QStringLiteral("rollback"));
        } catch (...) {
        }
    }
    m_db.m_lock.unlock();
}

void Transaction::commit()
{
    if (std::exchange(m_db.m_beginPending, false)) {
        m_done = true; // no statement ran: there is nothing to commit
        return;
    }
    try {
        // Alone, not pipelined: nothing is to be sent behind a commit given up at its limit.
        --m_db.m_transactions;
        const auto restore = qScopeGuard([this] { ++m_db.m_transactions; });
        m_db.exec(QStringLiteral("commit"));
    } catch (const DbConnectionLost &e) {
        // A failed commit ends the transaction either way. When the answer was lost, the server may
        // have committed and gone before it came (a fast shutdown ends the session right after the
        // commit it is running); a commit the server refused (a lock time-out in a deferred check)
        // was rolled back.
        m_done = true;
        if (m_db.m_resetPending || m_db.m_cancelled)
            throw DbCommitInDoubt(e.message(), e.sqlState());
        throw;
    }
    m_done = true;
}

void Transaction::commitWith(Query &last)
{
    if (last.database() != &m_db)
        throw std::logic_error("Transaction::commitWith: the query runs on another connection");
    m_db.m_commitWithNext = true;
    try {
        last.open();
    } catch (const DbConnectionLost &) {
        // In doubt or not, a session that is gone leaves nothing to roll back; one that only met a
        // lock time-out holds the failed transaction, for the destructor to roll back.
        m_db.m_commitWithNext = false;
        if (m_db.m_resetPending)
            m_done = true;
        throw;
    } catch (...) {
        m_db.m_commitWithNext = false;
        throw;
    }
    m_done = true;
}

} // namespace pa
