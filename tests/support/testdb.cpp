/*
 * Gives a test its own PostgreSQL database, created from prodauto_template over the admin conninfo
 * in PRODAUTO_TEST_CONNINFO and dropped on destruction. The conninfo constructor only connects and
 * never drops anything. Failures up to creating the database go to m_reason instead of being
 * thrown.
 */
#include "testdb.h"

#include <libpq-fe.h>

#include <QUuid>

namespace {

// Replaces the dbname= token of a space-separated conninfo, or appends one: "host=h" becomes
// "host=h dbname=t_…".
QString replaceDbname(const QString &conninfo, const QString &dbname)
{
    QStringList parts = conninfo.split(u' ', Qt::SkipEmptyParts);
    for (QString &p : parts)
        if (p.startsWith(QLatin1String("dbname=")))
            p = QStringLiteral("dbname=") + dbname;
    if (!conninfo.contains(QLatin1String("dbname=")))
        parts << QStringLiteral("dbname=") + dbname;
    return parts.join(u' ');
}

void run(PGconn *c, const QString &sql)
{
    PGresult *r = PQexec(c, sql.toUtf8().constData());
    const auto st = PQresultStatus(r);
    // The message is copied before PQclear frees the result it lives in.
    const QString err = QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw pa::DbError(err.trimmed());
}

} // namespace

TestDatabase::TestDatabase()
{
    m_admin = qEnvironmentVariable("PRODAUTO_TEST_CONNINFO");
    if (m_admin.isEmpty()) {
        m_reason = QStringLiteral("PRODAUTO_TEST_CONNINFO is not set: run the tests through ./run test");
        return;
    }
    // 16 hex digits from a random UUID; the t_ prefix makes the name start with a letter, as an
    // unquoted identifier must.
    m_name = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    PGconn *admin = PQconnectdb(m_admin.toUtf8().constData());
    if (PQstatus(admin) != CONNECTION_OK) {
        m_reason = QString::fromUtf8(PQerrorMessage(admin));
        PQfinish(admin);
        return;
    }
    try {
        run(admin, QStringLiteral("create database %1 template prodauto_template").arg(m_name));
    } catch (const pa::DbError &e) {
        m_reason = e.message();
        PQfinish(admin);
        return;
    }
    PQfinish(admin);
    m_conninfo = replaceDbname(m_admin, m_name);
    // Unlike the steps before it, a failure here throws pa::DbError out of the constructor.
    m_conn = connect();
}

TestDatabase::TestDatabase(const QString &conninfo) : m_conninfo(conninfo)
{
    try {
        m_conn = connect();
    } catch (const pa::DbError &e) {
        m_reason = e.message();
    }
}

TestDatabase::~TestDatabase()
{
    if (m_conn)
        PQfinish(m_conn);
    // Only a database this object created is dropped; the conninfo constructor leaves m_name
    // empty.
    if (m_name.isEmpty() || m_admin.isEmpty())
        return;
    PGconn *admin = PQconnectdb(m_admin.toUtf8().constData());
    if (PQstatus(admin) == CONNECTION_OK) {
        try {
            // with (force) ends other sessions still on the database; errors are swallowed because
            // a destructor must not throw.
            run(admin, QStringLiteral("drop database if exists %1 with (force)").arg(m_name));
        } catch (...) {
        }
    }
    PQfinish(admin);
}

PGconn *TestDatabase::connect() const
{
    PGconn *c = PQconnectdb(m_conninfo.toUtf8().constData());
    if (PQstatus(c) != CONNECTION_OK) {
        const QString msg = QString::fromUtf8(PQerrorMessage(c));
        PQfinish(c);
        throw pa::DbError(msg);
    }
    return c;
}

void TestDatabase::exec(const QString &sql) const { run(m_conn, sql); }

QString TestDatabase::scalar(const QString &sql) const
{
    PGresult *r = PQexec(m_conn, sql.toUtf8().constData());
    QString out;
    // The first column of the first row, or empty for no rows or NULL; any status other than rows
    // returned throws, so a plain command fails here.
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
        out = QString::fromUtf8(PQgetvalue(r, 0, 0));
    const bool failed = PQresultStatus(r) != PGRES_TUPLES_OK;
    const QString err = QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    if (failed)
        throw pa::DbError(err.trimmed());
    return out;
}
