#include "core/foundation/database_settings.h"

#include <gtest/gtest.h>

#include "core/foundation/settings_store.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

TEST(DatabaseSettings, PasswordsInConnectionsAreFound) {
    const struct {
        const char* connection;
        bool password;
    } cases[] = {
        {"host=/run/postgresql dbname=velk user=velk", false},
        {"host=db.example dbname=velk passfile=/etc/velk/pgpass", false},
        {"host=db password=secret", true},
        {"password = secret host=db", true},
        {"  host=db   password='it''s' ", true},
        {"application_name='password=x' host=db", false},
        {"application_name='a \\' password=x' host=db", false},
        {"host=db sslpassword=x", false},
        {"postgresql://velk@db.example/velk", false},
        {"postgresql://velk:secret@db.example/velk", true},
        {"postgres://velk:@db/velk", true},
        {"postgresql://db/velk?user=velk&password=secret", true},
        {"postgresql://db/velk?user=velk&pass%77ord=secret", true},
        {"postgresql://db/velk?passfile=/etc/velk/pgpass", false},
        {"postgresql:///velk?host=/run/postgresql", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConnectionHoldsPassword(c.connection), c.password) << c.connection;
}

TEST(DatabaseSettings, TheSiteIsTheDatabaseSiteElseTheSiteName) {
    AppSettings s;
    EXPECT_EQ(DatabaseSiteName(s), "");
    s.Site_Name = "Head office";
    EXPECT_EQ(DatabaseSiteName(s), "Head office");
    s.Database_Site = "HQ";
    EXPECT_EQ(DatabaseSiteName(s), "HQ");
}

TEST(DatabaseSettings, TheSectionIsWrittenOnlyOnceUsedAndReadsBack) {
    test::TempDir dir;
    SettingsStore store(dir.Path());
    AppSettings s;
    ASSERT_EQ(store.WriteIniFile(s), 1);
    EXPECT_EQ(test::ReadFile(dir / "VELK.INI").find("[Database]"), std::string::npos);

    s.Database_Connection = "host=/run/postgresql dbname=velk";
    s.Database_Site = " Branch 2 ";
    ASSERT_EQ(store.WriteIniFile(s), 1);
    const std::string text = test::ReadFile(dir / "VELK.INI");
    EXPECT_NE(text.find("[Database]\r\nConnection=host=/run/postgresql dbname=velk\r\n"
                        "Site=\" Branch 2 \"\r\n"),
              std::string::npos);
    AppSettings back;
    store.ReadIniFile(back);
    EXPECT_EQ(back.Database_Connection, s.Database_Connection);
    EXPECT_EQ(back.Database_Site, s.Database_Site);

    // Emptied, the keys stay, empty: the database is off again.
    s.Database_Connection.clear();
    ASSERT_EQ(store.WriteIniFile(s), 1);
    store.ReadIniFile(back);
    EXPECT_EQ(back.Database_Connection, "");
    EXPECT_NE(test::ReadFile(dir / "VELK.INI").find("Connection=\r\n"), std::string::npos);
}

}  // namespace
}  // namespace velk
