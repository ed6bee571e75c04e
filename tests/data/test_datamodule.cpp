/*
 * Tests the library data module against a live test database. Adopting a host connection should
 * consume the parameters saved as '*BDE*' rows in the session table. A module given its own
 * connection should apply DEFAULT COMPANY once connected. The translation file loader should pick
 * a language section by index. The fixture skips each database test when no database is reachable
 * and builds a fresh module per test, and saveParam writes rows in the shape the adoption reads
 * back.
 */
#include "support/testdb.h"

#include "data/datamodule.h"
#include "data/korva.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class DataModule : public ::testing::Test {
protected:
    TestDatabase tdb;
    // Built only after the database check in SetUp, so a skipped test never constructs a module;
    // the first test resets it to see what destruction leaves behind.
    std::unique_ptr<TDataModule_Library> dm;
    void SetUp() override
    {
        REQUIRE_DB(tdb);
        dm = std::make_unique<TDataModule_Library>();
    }
    // Stores one saved parameter: the '*BDE*' prefix marks it for adoption and n_value is its
    // place in the adopted list, so saveParam(2, "DEFAULT COMPANY", "7") is expected to come out
    // as "DEFAULT COMPANY=7" in second position. Name and value go into the statement text as they
    // are.
    void saveParam(int order, const QString &name, const QString &value)
    {
        tdb.exec(QStringLiteral("insert into korva.korva_session (name, c_value, n_value) values ('*BDE*%1', '%2', %3)")
                     .arg(name, value)
                     .arg(order));
    }
};

TEST_F(DataModule, AdoptionTakesTheSavedParametersInOrderOnce)
{
    // Inserted out of order, so the expected list shows the adoption sorts by n_value (1, 2, 3)
    // and not by insertion order.
    saveParam(3, QStringLiteral("LANGUAGE"), QStringLiteral("2"));
    saveParam(1, QStringLiteral("USER NAME"), QStringLiteral("operador"));
    saveParam(2, QStringLiteral("DEFAULT COMPANY"), QStringLiteral("7"));
    // A row without the prefix must survive adoption; it is the single row counted at the end.
    tdb.exec(QStringLiteral("insert into korva.korva_session (name, c_value, n_value) values ('OTHER', 'kept', 0)"));

    dm->adoptHostConnection(tdb.connection());
    EXPECT_EQ(dm->Database1.params(),
              QStringList({"USER NAME=operador", "DEFAULT COMPANY=7", "LANGUAGE=2"}));
    EXPECT_EQ(dm->siLangDispatcher_Main.activeLanguage(), 2);
    EXPECT_EQ(dm->Database1.handle(), tdb.connection());
    // Adoption deletes the saved rows it read, which is why the second adoption below finds none.
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from korva.korva_session where name like '*BDE*%'")),
              QStringLiteral("0"));
    EXPECT_EQ(tdb.scalar(QStringLiteral("select count(*) from korva.korva_session")), QStringLiteral("1"));

    // A second adoption finds nothing saved: an empty list and the default language.
    dm->adoptHostConnection(tdb.connection());
    EXPECT_TRUE(dm->Database1.params().isEmpty());
    EXPECT_EQ(dm->siLangDispatcher_Main.activeLanguage(), 1);

    // Freeing the module leaves the host's connection open.
    dm.reset();
    EXPECT_EQ(PQstatus(tdb.connection()), CONNECTION_OK);
}

TEST_F(DataModule, LanguageNumberRule)
{
    // Each pair is the saved LANGUAGE text and the language the dispatcher must end on: blank,
    // non-numeric and the out-of-range 9 all fall back to 1, while ' 2 ' is trimmed and gives 2.
    const std::pair<const char *, int> cases[] = {{"3", 3}, {"", 1}, {"abc", 1}, {" 2 ", 2}, {"9", 1}};
    for (auto [text, expected] : cases) {
        // Emptied each round because adoption reads every '*BDE*' row; the empty-text case saves
        // no row at all.
        tdb.exec(QStringLiteral("delete from korva.korva_session"));
        if (*text)
            saveParam(1, QStringLiteral("LANGUAGE"), QString::fromUtf8(text));
        dm->adoptHostConnection(tdb.connection());
        EXPECT_EQ(dm->siLangDispatcher_Main.activeLanguage(), expected) << text;
    }
}

TEST_F(DataModule, OwnConnectionSetsTheDefaultCompany)
{
    const std::pair<const char *, const char *> cases[] = {{"5", "5"}, {"", "1"}, {"x1", "1"}};
    for (auto [value, expected] : cases) {
        TDataModule_Library own;
        // SERVER NAME carries the test conninfo, so the module opens its own connection instead of
        // adopting one; DEFAULT COMPANY holds the value under test.
        own.Database1.setParams({QStringLiteral("SERVER NAME=") + tdb.conninfo(),
                                 QStringLiteral("DEFAULT COMPANY=") + QString::fromUtf8(value)});
        pa::Query q(&own.Database1);
        q.setSql(QStringLiteral("select pkg_korva.get_empresa() e, current_user u"));
        q.open(); // opening the first query connects and runs the after-connect statements
        // The company the server reports after connecting: "5" is kept, while an empty or
        // non-numeric value such as "x1" falls back to 1.
        EXPECT_EQ(q.field(QStringLiteral("E")).asString(), QString::fromUtf8(expected)) << value;
        EXPECT_EQ(q.field(QStringLiteral("U")).asString(), QStringLiteral("korva_user"));
    }
}

TEST(Language, LoadsTheSecondLanguageOfTheTranslationFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("traducaodevexpress.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[1033]\nsGridNoDataInfo=<No data to display>\n[1046]\nsGridNoDataInfo=<Sem dados>\n");
    f.close();
    TcxLocalizer loc;
    // Index 1 selects the second section, [1046], so sections count from 0; an index past the last
    // section, 7 below, is clamped to the last one.
    ASSERT_TRUE(loc.loadFromFile(path, 1));
    EXPECT_EQ(loc.language(), QStringLiteral("1046"));
    EXPECT_EQ(loc.text(QStringLiteral("sGridNoDataInfo"), {}), QStringLiteral("<Sem dados>"));
    TcxLocalizer clamped;
    ASSERT_TRUE(clamped.loadFromFile(path, 7));
    EXPECT_EQ(clamped.language(), QStringLiteral("1046"));
    TcxLocalizer missing;
    // A missing file makes the load fail and leaves the localizer inactive.
    EXPECT_FALSE(missing.loadFromFile(dir.filePath(QStringLiteral("none.ini")), 1));
    EXPECT_FALSE(missing.active());
}
