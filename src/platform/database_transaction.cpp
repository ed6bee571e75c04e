// A transaction on one connection, its BEGIN and COMMIT travelling with its statements.

#include "platform/database_internal.h"

#include <stdexcept>
#include <utility>

namespace pa {

Transaction::Transaction(Database &db) : m_db(db)
{
    WaitDeadline deadline(dbLimits().statementTimeoutMs, WaitDeadline::Kind::Turn);
    if (!m_db.m_lock.lockUntil(deadline))
        throw DbTimeout(deadline.message());
    m_db.m_beginPending = true;
}

Transaction::~Transaction()
{
    // Nothing to roll back when it committed, when none of it reached the server, or when its session
    // is gone (a new session is being made, which has no transaction).
    if (!m_done && !std::exchange(m_db.m_beginPending, false) && !m_db.m_resetPending) {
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
        m_db.exec(QStringLiteral("commit"));
    } catch (const DbConnectionLost &e) {
        // A failed commit ends the transaction either way. When the answer was lost, the server may
        // have committed and gone before it came (a fast shutdown ends the session right after the
        // commit it is running); a commit the server refused (a lock time-out in a deferred check)
        // was rolled back.
        m_done = true;
        if (m_db.m_resetPending)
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
