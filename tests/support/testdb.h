#pragma once
// A fresh database for one test, cloned from the template that ./run test loads from db/.

#include "platform/database.h"

#include <QString>

#include <memory>

typedef struct pg_conn PGconn;

class TestDatabase {
public:
    TestDatabase();
    // Joins a database that another test made (in another process): used as it is, never dropped.
    explicit TestDatabase(const QString &conninfo);
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    bool available() const { return m_conn != nullptr; }
    QString skipReason() const { return m_reason; }
    QString conninfo() const { return m_conninfo; }
    // A raw connection of the test's own to the test database (the "host's" connection).
    PGconn *connection() const { return m_conn; }
    // Opens another raw connection to the same database; the caller finishes it.
    PGconn *connect() const;
    // Runs SQL on the test's raw connection; throws pa::DbError on failure.
    void exec(const QString &sql) const;
    // The first column of the first row as text (empty when none or null).
    QString scalar(const QString &sql) const;

private:
    QString m_admin, m_name, m_conninfo, m_reason;
    PGconn *m_conn = nullptr;
};

// Skips the current test when no test cluster is running (PRODAUTO_TEST_CONNINFO unset).
#define REQUIRE_DB(db)                                                                              \
    do {                                                                                            \
        if (!(db).available())                                                                      \
            GTEST_SKIP() << (db).skipReason().toStdString();                                       \
    } while (0)
