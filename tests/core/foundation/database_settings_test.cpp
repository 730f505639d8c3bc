#include "core/foundation/database_settings.h"

#include <gtest/gtest.h>

#include <map>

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
        // As libpq finds them: after blanks, in any case, '@' looked for up to the first '/'.
        {" postgresql://velk:S3cr3t@/velk?host=/run/postgresql", true},
        {"POSTGRESQL://velk:S3cr3t@db/velk", true},
        {"Postgres://velk:S3cr3t@db/velk", true},
        {"postgresql://velk:pa?ss@db/velk", true},
        {"postgresql://db:5432/velk?application_name=a@b", false},
        {"host=db PASSWORD=x", true},
        {"host=db Password = 'x y'", true},
        {"postgresql://db/velk?PassWord=x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConnectionHoldsPassword(c.connection), c.password) << c.connection;
}

// A reader that answers as told, as libpq would.
class ToldReader : public ConnectionReader {
public:
    bool Read(const std::string&, std::map<std::string, std::string>& options,
              std::string& why) const override {
        options = told;
        why = error;
        return error.empty();
    }
    std::map<std::string, std::string> told;
    std::string error;
};

TEST(DatabaseSettings, AConnectionIsRefusedWhenItHoldsAPasswordOrCannotBeRead) {
    ToldReader reader;
    reader.told = {{"host", "db"}, {"dbname", "velk"}};
    EXPECT_EQ(ConnectionRefusal("host=db dbname=velk", reader), "");
    EXPECT_EQ(ConnectionRefusal("", reader), "");
    // A password only the library finds (its reading is what counts).
    reader.told["password"] = "S3cr3t";
    EXPECT_EQ(ConnectionRefusal("host=db dbname=velk", reader).rfind("holds a password", 0), 0u);
    // A text the library cannot read: its message repeats the text, password and all.
    reader.told.clear();
    reader.error =
        "missing \"=\" after \"POSTGRESQL://velk:S3cr3t@db/velk\" in connection info "
        "string\n";
    const std::string refusal = ConnectionRefusal("host=x", reader);
    EXPECT_EQ(refusal,
              "cannot be read as a connection string or URI: missing \"=\" after "
              "\"POSTGRESQL://velk:****@db/velk\" in connection info string");
    // Text alone is enough for a password, whatever the library says.
    reader.error.clear();
    EXPECT_EQ(
        ConnectionRefusal(" postgresql://velk:S3cr3t@/velk", reader).rfind("holds a password", 0),
        0u);

    AppSettings s;
    s.Database_Connection = "host=db";
    s.Site_Name = "HQ";
    EXPECT_EQ(DatabaseSettingsRefusal(s, reader), "");
    reader.told["password"] = "x";
    EXPECT_EQ(DatabaseSettingsRefusal(s, reader).rfind("the connection of [Database] in VELK.INI "
                                                       "holds a password",
                                                       0),
              0u);
}

TEST(DatabaseSettings, PasswordsAreMaskedInWhatGoesToALog) {
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"could not connect: host=db password=S3cr3t dbname=velk",
         "could not connect: host=db password=**** dbname=velk"},
        {"PASSWORD = 'it\\'s secret' host=db", "PASSWORD = '****' host=db"},
        {"missing \"=\" after \"POSTGRESQL://velk:S3cr3t@db/velk\" in connection info string",
         "missing \"=\" after \"POSTGRESQL://velk:****@db/velk\" in connection info string"},
        {"postgresql://velk:pa?ss@db/velk", "postgresql://velk:****@db/velk"},
        {"postgresql://velk:p@ss@db/velk", "postgresql://velk:****@db/velk"},
        {"invalid URI query parameter: \"pass%77ord=S3cr3t&x=1\"",
         "invalid URI query parameter: \"pass%77ord=****&x=1\""},
        {"postgresql://db:5432/velk: no route", "postgresql://db:5432/velk: no route"},
        {"connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed",
         "connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed"},
        {"sslpassword=x passfile=/etc/pgpass", "sslpassword=x passfile=/etc/pgpass"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskPasswords(c.text), c.masked) << c.text;
}

TEST(DatabaseSettings, SiteNamesAreUtf8AndOfAFewCharacters) {
    AppSettings s;
    s.Site_Name = "Branch Z\xfcrich";  // written by an editor in Latin-1
    EXPECT_EQ(DatabaseSiteName(s), "Branch Z\xc3\xbcrich");
    s.Database_Site = "Branch Z\xc3\xbcrich";
    EXPECT_EQ(DatabaseSiteName(s), "Branch Z\xc3\xbcrich");

    std::string longest;
    for (size_t i = 0; i < kMostSiteNameCharacters; ++i)
        longest += "\xc3\xbc";  // two bytes, one character
    EXPECT_EQ(SiteNameRefusal(longest), "");
    EXPECT_EQ(SiteNameRefusal(longest + "x"),
              "the site name is too long for the database server: 201 characters, at most 200");
    s.Database_Connection = "host=db";
    s.Database_Site = std::string(9000, 'x');
    ToldReader reader;
    EXPECT_EQ(DatabaseSettingsRefusal(s, reader),
              "the site name is too long for the database server: 9000 characters, at most 200 "
              "(Site of [Database], or Site Name); nothing is sent until it is shortened");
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
