/*
 * Exercises the pa database layer, starting with ParsedSql turning :name placeholders into
 * numbered $n ones. On a fixture that attaches the "Data_Base" alias to the test connection, it
 * then checks typed parameter binding, result navigation and server errors. It also covers threads
 * sharing one connection, transactions, detaching, owned connections, and statements that keep
 * working once prepared. Queries built without an alias reach the attached connection, and a
 * Transaction on it holds off statements from other threads until it ends. Several tests also read
 * the host connection directly through tdb and libpq to check what the layer left behind.
 */
#include "support/testdb.h"

#include "platform/database.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using pa::DbConnectionLost;
using pa::DbError;
using pa::FieldKind;
using pa::ParsedSql;
using pa::Query;
using pa::Transaction;

// A name gets a number the first time it is seen, and a later use in any letter case reuses it:
// ":a, :B, :A" gives names a and B and the text "$1, $2, $1". A null text checks only the names.
// Quoted literals and identifiers, comments (block comments nest), dollar quotes, E-strings with
// backslash escapes, "::" casts and ":=" yield no name. ":1" is a name, and a bare "$1" is left as
// it is.
TEST(ParsedSql, NamesAreFoundOutsideLiteralsCommentsAndCasts)
{
    struct Case { const char *sql; std::vector<const char *> names; const char *text; };
    const Case cases[] = {
        {"select :a, :B, :A", {"a", "B"}, "select $1, $2, $1"},
        {"select ':x', \":y\", x::int from t where c = :c", {"c"}, "select ':x', \":y\", x::int from t where c = $1"},
        {"select 1 -- :no\n, :yes", {"yes"}, "select 1 -- :no\n, $1"},
        {"select /* :no /* nested :no */ still :no */ :yes", {"yes"}, nullptr},
        {"do $$ begin x := :no; end $$", {}, nullptr},
        {"select $tag$ :no $tag$, :yes", {"yes"}, nullptr},
        {"select 'it''s :no', :yes", {"yes"}, nullptr},
        {"select E'\\' :no', :yes", {"yes"}, nullptr},
        {"where key = :1 and x := 2", {"1"}, nullptr},
        {"select $1", {}, "select $1"},
        {"update t set a = :id_lote_entrada, b = :ID_LOTE_ENTRADA", {"id_lote_entrada"}, nullptr},
    };
    for (const Case &c : cases) {
        const ParsedSql p = ParsedSql::parse(QString::fromUtf8(c.sql));
        QStringList expected;
        for (const char *n : c.names)
            expected << QString::fromUtf8(n);
        EXPECT_EQ(p.names, expected) << c.sql;
        if (c.text) {
            EXPECT_EQ(p.text.toStdString(), c.text);
        }
    }
}

// SetUp skips when no test database is reachable; TearDown detaches only what SetUp attached.
class Database : public ::testing::Test {
protected:
    TestDatabase tdb;
    std::unique_ptr<pa::Database> db;
    void SetUp() override
    {
        REQUIRE_DB(tdb);
        db = std::make_unique<pa::Database>(QStringLiteral("Data_Base"));
        db->attach(tdb.connection());
    }
    void TearDown() override
    {
        if (db)
            db->detach();
    }
};

// Parameter names match in any case, so N binds :n. Unquoted column names come back upper-cased
// while a quoted one keeps its case, and a repeated name gets a suffix: the second "plus" becomes
// PLUS_1. A null QString binds as SQL null, as does a parameter never set, so both "is null"
// columns are true.
TEST_F(Database, TypedBindingNullsAndFieldKinds)
{
    Query q; // by name, case-insensitively the same connection
    q.setSql(QStringLiteral("select :n::numeric * 2 as dbl, :i + 1 plus, :t || '!' \"Greeting\", :d + interval '1 day' "
                            "nextday, :e is null empty_is_null, :u::int is null unbound, 5 plus"));
    q.param(QStringLiteral("N")).setDouble(0.1);
    q.param(QStringLiteral("i")).setInt(41);
    q.param(QStringLiteral("t")).setText(QStringLiteral("olá"));
    q.param(QStringLiteral("d")).setDateTime(QDateTime(QDate(2026, 12, 31), QTime(23, 0)));
    q.param(QStringLiteral("e")).setText(QString());
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.column(0).name, QStringLiteral("DBL"));
    EXPECT_EQ(q.column(0).kind, FieldKind::Number);
    // numeric yields a Number field, read as 0.1 * 2 = 0.2, while int + 1 gives an Integer field.
    EXPECT_DOUBLE_EQ(q.field(QStringLiteral("dbl")).asFloat(), 0.2);
    EXPECT_EQ(q.field(QStringLiteral("PLUS")).asInteger(), 42);
    EXPECT_EQ(q.field(QStringLiteral("PLUS")).kind(), FieldKind::Integer);
    EXPECT_EQ(q.column(2).name, QStringLiteral("Greeting"));
    EXPECT_EQ(q.field(QStringLiteral("Greeting")).asString(), QStringLiteral("olá!"));
    // 31 Dec 2026 23:00 plus one day crosses the year to 1 Jan 2027 23:00.
    EXPECT_EQ(q.field(QStringLiteral("NEXTDAY")).asDateTime(), QDateTime(QDate(2027, 1, 1), QTime(23, 0)));
    EXPECT_TRUE(q.field(QStringLiteral("EMPTY_IS_NULL")).value().toBool());
    EXPECT_TRUE(q.field(QStringLiteral("UNBOUND")).value().toBool());
    EXPECT_EQ(q.column(6).name, QStringLiteral("PLUS_1"));
    // Unknown parameter and field names throw instead of returning an empty value.
    EXPECT_THROW(q.param(QStringLiteral("nope")), DbError);
    EXPECT_THROW(q.field(QStringLiteral("nope")), DbError);
}

TEST_F(Database, RowsNavigationAndLocate)
{
    Query q;
    q.setSql(QStringLiteral("select g id, 'r' || g as name from generate_series(1, 3) g order by g"));
    q.open();
    QStringList names;
    for (q.first(); !q.eof(); q.next())
        names << q.field(QStringLiteral("name")).asString();
    EXPECT_EQ(names, QStringList({"r1", "r2", "r3"}));
    // locate searches the named column for the value and makes the row it finds current, which the
    // next field read shows. A value that is not present returns false.
    EXPECT_TRUE(q.locate(QStringLiteral("ID"), 2));
    EXPECT_EQ(q.field(QStringLiteral("NAME")).asString(), QStringLiteral("r2"));
    EXPECT_FALSE(q.locate(QStringLiteral("ID"), 9));

    q.setSql(QStringLiteral("select 1 where false"));
    q.open();
    EXPECT_TRUE(q.eof());
    EXPECT_TRUE(q.isEmpty());
    // On an empty result, field(0) gives a null value rather than throwing.
    EXPECT_TRUE(q.field(0).isNull());
}

TEST_F(Database, ErrorsCarryTheServerMessage)
{
    Query q;
    q.setSql(QStringLiteral("select * from no_such_table"));
    try {
        q.open();
        FAIL() << "no error";
    } catch (const DbError &e) {
        // The error carries the server's own message text and SQLSTATE.
        EXPECT_EQ(e.message(), QStringLiteral("relation \"no_such_table\" does not exist"));
        EXPECT_EQ(e.sqlState(), QStringLiteral("42P01"));
    }
    // The connection is still usable afterwards.
    q.setSql(QStringLiteral("select 1 x"));
    q.open();
    EXPECT_EQ(q.field(QStringLiteral("X")).asInteger(), 1);
}

TEST_F(Database, ThreadsShareOneConnectionWithoutMixingResults)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each run their own Query 100 times on the one attached connection. Each row
        // must read v = t*1000 + n + 1 and the tag of that very run, so thread 2's third row (n =
        // 2) must be 2003. A wrong value, a row count other than 50 or any exception adds a
        // failure.
        threads.emplace_back([t, &failures] {
            Query q;
            q.setSql(QStringLiteral("select :t::int * 1000 + g as v, :tag as tag from generate_series(1, 50) g"));
            for (int i = 0; i < 100; ++i) {
                q.param(QStringLiteral("t")).setInt(t);
                q.param(QStringLiteral("tag")).setText(QStringLiteral("thread%1-%2").arg(t).arg(i));
                try {
                    q.open();
                    int n = 0;
                    for (q.first(); !q.eof(); q.next(), ++n)
                        if (q.field(QStringLiteral("V")).asInteger() != t * 1000 + n + 1 ||
                            q.field(QStringLiteral("TAG")).asString() != QStringLiteral("thread%1-%2").arg(t).arg(i))
                            ++failures;
                    if (n != 50)
                        ++failures;
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(Database, TransactionsKeepOtherThreadsOut)
{
    tdb.exec(QStringLiteral("create table tx_probe (v int)"));
    // std::optional lets the test end the transaction at a chosen point. reset destroys it without
    // a commit, which rolls back the insert of 1 and releases the other thread, whose insert of 2
    // is then all the table holds.
    std::optional<Transaction> tx(std::in_place, *db);
    db->exec(QStringLiteral("insert into tx_probe values (1)"));
    // another thread's statement waits until the transaction ends
    std::atomic<bool> ran{false};
    std::thread other([&] {
        db->exec(QStringLiteral("insert into tx_probe values (2)"));
        ran = true;
    });
    // 100 ms gives the other thread time to run if nothing held it back.
    QThread::msleep(100);
    EXPECT_FALSE(ran.load());
    tx.reset(); // never committed: rolled back
    other.join();
    EXPECT_EQ(tdb.scalar(QStringLiteral("select string_agg(v::text, ',') from tx_probe")), QStringLiteral("2"));
}

// BEGIN goes with a transaction's first statement and COMMIT with the one named last: what the
// server keeps is still all of the transaction or none of it, and the connection serves the next
// statement however the transaction ended.
TEST_F(Database, TransactionsTravelWithTheirStatements)
{
    // tx_kept's check refuses 400 and 500 at once. tx_later's deferred unique constraint lets the
    // second 6 in and refuses it only at COMMIT, which gives the case where the commit alone
    // fails.
    tdb.exec(QStringLiteral("create table tx_kept (v int, check (v < 100));"
                            "create table tx_later (v int unique deferrable initially deferred)"));
    struct Case {
        const char *name;
        const char *first; // null: the transaction runs no statement before its last
        const char *last;  // null: a plain commit
        bool committed;
    } cases[] = {
        {"committed with its last statement", "insert into tx_kept values (1)", "insert into tx_kept values (2) returning v", true},
        {"the last statement alone", nullptr, "insert into tx_kept values (3) returning v", true},
        {"the last statement fails", "insert into tx_kept values (4)", "insert into tx_kept values (400) returning v", false},
        {"the first statement fails", "insert into tx_kept values (500)", "insert into tx_kept values (5) returning v", false},
        {"the commit is refused", "insert into tx_later values (6)", "insert into tx_later values (6) returning v", false},
        {"a plain commit", "insert into tx_kept values (7)", nullptr, true},
        {"no statement at all", nullptr, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Twice: the second run of a statement travels prepared.
        for (int run = 0; run < 2; ++run) {
            tdb.exec(QStringLiteral("truncate tx_kept, tx_later"));
            bool failed = false;
            try {
                Transaction tx(*db);
                if (c.first)
                    db->exec(QString::fromLatin1(c.first));
                if (c.last) {
                    Query q;
                    // Rewrites "values (2)" into "values (:v + 2)" with v = 0, so the last
                    // statement carries a parameter and still inserts the same value.
                    q.setSql(QString::fromLatin1(c.last).replace(QStringLiteral("values ("), QStringLiteral("values (:v + ")));
                    q.param(QStringLiteral("v")).setInt(0);
                    // commitWith runs q as the transaction's last statement and commits with it,
                    // and its returning row must come back.
                    tx.commitWith(q);
                    EXPECT_FALSE(q.isEmpty());
                } else {
                    tx.commit();
                }
            } catch (const DbError &e) {
                failed = true;
                // A failure here must be an ordinary statement error, not a lost connection.
                EXPECT_FALSE(dynamic_cast<const DbConnectionLost *>(&e)) << e.what();
            }
            EXPECT_EQ(failed, !c.committed);
            const QString kept = tdb.scalar(QStringLiteral("select (select count(*) from tx_kept) + (select count(*) from tx_later)"));
            // A committed case keeps one row per statement it has: 2 for the first case and 1 for
            // "the last statement alone". A failed case keeps none.
            EXPECT_EQ(kept.toInt(), !c.committed ? 0 : (c.first ? 1 : 0) + (c.last ? 1 : 0));
            EXPECT_EQ(db->exec(QStringLiteral("select 1")).rows.size(), 1u); // the connection serves on
            // libpq reports the host connection idle, so no transaction is left open whichever way
            // this one ended.
            EXPECT_EQ(PQtransactionStatus(tdb.connection()), PQTRANS_IDLE);
        }
    }
}

TEST_F(Database, DetachingNeverClosesTheHostConnection)
{
    db->detach();
    EXPECT_FALSE(db->connected());
    EXPECT_EQ(PQstatus(tdb.connection()), CONNECTION_OK);
    EXPECT_EQ(tdb.scalar(QStringLiteral("select 7")), QStringLiteral("7"));
    // It is attached again so that destroying an attached Database is checked too.
    db->attach(tdb.connection());
    db.reset(); // destroying the layer's connection object leaves the host's open too
    EXPECT_EQ(tdb.scalar(QStringLiteral("select 8")), QStringLiteral("8"));
}

TEST_F(Database, OwnConnectionFromParametersRunsAfterConnect)
{
    // This Database connects on its own from the "SERVER NAME" and "PASSWORD" parameters rather
    // than being attached.
    pa::Database own(QStringLiteral("Own"));
    own.setParams({QStringLiteral("SERVER NAME=") + tdb.conninfo(), QStringLiteral("PASSWORD=")});
    int calls = 0;
    own.afterConnect = [&](pa::Database &d) {
        ++calls;
        d.exec(QStringLiteral("set application_name = 'after-connect'"));
    };
    Query q(QStringLiteral("own")); // aliases compare case-insensitively
    q.setSql(QStringLiteral("select current_setting('application_name') app"));
    // Opening the query connects and runs afterConnect exactly once, by the count checked next,
    // and the setting it made shows in the result.
    q.open();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(q.field(QStringLiteral("APP")).asString(), QStringLiteral("after-connect"));
    EXPECT_TRUE(own.ownsConnection());
}

TEST_F(Database, RepeatedStatementsSurviveDeallocationAndSchemaChanges)
{
    tdb.exec(QStringLiteral("create table prep_probe (a int, b text); insert into prep_probe values (1, 'x')"));
    Query q;
    q.setSql(QStringLiteral("select * from prep_probe where a = :a"));
    // Binds a = 1, opens the query, and lists each column as NAME=value in the server's column
    // order.
    auto row = [&] {
        q.param(QStringLiteral("a")).setInt(1);
        q.open();
        QStringList cols;
        for (int i = 0; i < q.fieldCount(); ++i)
            cols << q.column(i).name + u'=' + q.field(i).asString();
        return cols.join(u',');
    };
    for (int i = 0; i < 3; ++i) // from the second run on it travels as a prepared statement
        EXPECT_EQ(row(), QStringLiteral("A=1,B=x"));
    // After the server drops every prepared statement, the next runs still return the row.
    db->exec(QStringLiteral("deallocate all")); // as a host may do in its own session
    EXPECT_EQ(row(), QStringLiteral("A=1,B=x"));
    EXPECT_EQ(row(), QStringLiteral("A=1,B=x"));
    tdb.exec(QStringLiteral("alter table prep_probe add column c int default 5"));
    // A column added after preparation shows up on the next run.
    EXPECT_EQ(row(), QStringLiteral("A=1,B=x,C=5"));
    EXPECT_EQ(row(), QStringLiteral("A=1,B=x,C=5"));
    // As many columns as before, under other names or of another type: still what the server says.
    tdb.exec(QStringLiteral("alter table prep_probe rename column b to \"Bb\""));
    EXPECT_EQ(row(), QStringLiteral("A=1,Bb=x,C=5"));
    // The quoted name "Bb" keeps its case in the column list, yet field lookup still matches it in
    // any case.
    for (const char *nome : {"Bb", "bb", "BB"})
        EXPECT_EQ(q.field(QString::fromLatin1(nome)).asString(), QStringLiteral("x")) << nome;
    tdb.exec(QStringLiteral("alter table prep_probe alter column c drop default, alter column c type timestamp using timestamp '2026-01-02'"));
    // Changing c's type to timestamp gives a DateTime column, formatted as day/month/year.
    EXPECT_EQ(row(), QStringLiteral("A=1,Bb=x,C=02/01/2026"));
    EXPECT_EQ(q.column(2).kind, FieldKind::DateTime);
}
