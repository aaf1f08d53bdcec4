// SPDX-License-Identifier: MIT
// The engine table: which engine a database name selects, and how a name is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "db/DbTestKit.h"

namespace fonora::dbtest {
namespace {

TEST(EngineTableTest, ConnectionStringsSelectPostgreSQLAndEverythingElseIsAFile) {
  struct Case {
    std::string name, engine;
  } cases[] = {
      {"postgresql://host/db", "postgresql"},
      {"postgres://user@host:5433/db?sslmode=require", "postgresql"},
      {"host=/tmp dbname=songs", "postgresql"},
      {"dbname = 'my songs' user=me", "postgresql"},
      {"POSTGRESQL://host/db", "postgresql"},
      {"dbnme=songs password=x", "postgresql"},  // misspelt: refused by libpq, not a file
      {"PASSWORD=x", "postgresql"},
      {"mode=fast.db", "postgresql"},
      {"songs.db", "sqlite"},
      {"/home/me/a=b.db", "sqlite"},  // a path is always a file
      {"./host=x", "sqlite"},
      {"songs-password=x.db", "sqlite"},  // the first token is no keyword
      {"1x=y", "sqlite"},
      {"postgresql.db", "sqlite"},
      {"", "sqlite"},
      // Names that start like a URI: refused as connection strings, never made files.
      {"postgres:ann:PW@db1", "postgresql"},
      {"postgresql:/db1/sound", "postgresql"},
      {"postgresq://ann:PW@db1/sound", "postgresql"},
      {"postgres//ann:PW@db1/sound", "postgresql"},
      {"postgresql ://ann:PW@db1/sound", "postgresql"},
      {"\"postgresql ://ann:PW@db1/sound\"", "postgresql"},
      {"sqlite://songs.db", "postgresql"},
      {"./postgres:ann.db", "sqlite"},
      {"postgresdata/songs.db", "sqlite"},
  };
  for (const auto& c : cases) EXPECT_EQ(EngineNameOf(c.name), c.engine) << c.name;
}

TEST(EngineTableTest, PasswordsAreMaskedWhereverTheyAreGiven) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"postgresql://me:s3cret@host:5432/db", "postgresql://me:***@host:5432/db"},
      {"postgres://me:s3cret@host/db?sslmode=require&password=s3cret",
       "postgres://me:***@host/db?sslmode=require&password=***"},
      {"postgresql://host/db?pass%77ord=s3cret", "postgresql://host/db?pass%77ord=***"},
      {"postgresql://me@host/db", "postgresql://me@host/db"},
      {"postgresql://me:p%40ss@host/db", "postgresql://me:***@host/db"},
      {"host=h password=s3cret dbname=d", "host=h password=*** dbname=d"},
      {"host=h password = 's3 \\'cret' dbname=d", "host=h password = *** dbname=d"},
      {"password=s3cret", "password=***"},
      {"songs-password=x.db", "songs-password=x.db"},
      // A '/' in a URI's password, written unencoded.
      {"postgresql://me:s3/cret@host/db", "postgresql://me:***@host/db"},
      {"POSTGRES://me:s3cret@host/db", "POSTGRES://me:***@host/db"},
      // Connection strings nested in dbname.
      {"dbname=postgresql://me:s3cret@host/db", "dbname='postgresql://me:***@host/db'"},
      {"dbname='host=h password=s3cret' user=me", "dbname='host=h password=***' user=me"},
      {"postgresql:///?dbname=host%3Dh%20password%3Ds3cret",
       "postgresql:///?dbname=host=h password=***"},
      // Keywords in capitals, misspelt or unknown: libpq refuses them; nothing is shown.
      {"host=h PASSWORD=s3cret", "host=h PASSWORD=***"},
      {"dbnme=songs pasword=s3cret", "dbnme=*** pasword=***"},
      {"host=h passwd='s3 cret'", "host=h passwd=***"},
      {"postgresql://host/db?Password=s3cret", "postgresql://host/db?Password=***"},
      {"host=h s3cret", "host=h ***"},
      // Misspelt URIs show their scheme only.
      {"postgres:ann:s3cret@db1", "postgres:***"},
      {"postgresql:/ann:s3cret@db1/sound", "postgresql:/***"},
      {"postgresq://ann:s3cret@db1/sound", "postgresq://***"},
      {"postgres//ann:s3cret@db1/sound", "postgres//***"},
      {"postgresql ://ann:s3cret@db1", "postgresql ://***"},
      {"host=h dbname=postgres:ann:s3cret@db1", "host=h dbname='postgres:***'"},
  };
  for (const auto& c : cases) {
    const std::string shown = DisplayDatabaseName(c.name);
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(shown.find("s3"), std::string::npos) << shown;
    // The same masking in place, never longer than the text it overwrites.
    std::string arg = c.name;
    MaskPasswordInPlace(arg.data());
    EXPECT_EQ(std::string(arg.c_str()).find("s3"), std::string::npos) << arg.c_str();
  }
  // Secrets too short for "***" become stars where they stand, a secret of stars included
  // (which once made the search find it again forever).
  for (const auto& [given, masked] : std::vector<std::pair<std::string, std::string>>{
           {"host=h password=pw", "host=h password=**"},
           {"host=h password=*", "host=h password=*"},
           {"host=h password=** user=**", "host=h password=** user=**"}}) {
    std::string arg = given;
    EXPECT_TRUE(MaskPasswordInPlace(arg.data())) << given;
    EXPECT_EQ(arg, masked);
  }
}

// A connection string libpq refuses is refused with the password masked, and never becomes a
// file; nothing is created.
TEST(EngineTableTest, RefusedConnectionStringsShowNoPasswordAndMakeNoFile) {
  char tmpl[] = "/tmp/fonora-names-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (const std::string name :
       {"dbnme=songs password=s3cret", "host=h PASSWORD=s3cret", "password=s3cret dbname",
        "postgresql://me:s3cret@host/db?bogus=s3cret", "postgres:ann:s3cret@db1",
        "postgresql:/ann:s3cret@db1", "postgresq://ann:s3cret@db1/x", "postgres//ann:s3cret@db1",
        "postgresql ://ann:s3cret@db1"}) {
    TEngineOptions o;
    o.Create = true;
    const std::string err = ErrorOf([&] { OpenDatabase(name, o); });
    EXPECT_NE(err, "") << name;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}

// What the server echoes of a connection string: secrets that overlap are hidden as one, and a
// secret's beginning where the server cut a name it echoes.
TEST(EngineTableTest, EchoedSecretsAreHiddenWholeAndWhereCut) {
  TConnectionSecrets secrets{{"cdef", "abcdefgh"}, {"abcd"}};
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"x abcdefgh y", "x *** y"},
      {"x cdefgh y", "x ***gh y"},
      {"database \"password=abcd\" does not exist", "database \"password=***\" does not exist"},
      {"ends in abcd", "ends in ***"},
      {"abcd in the middle", "abcd in the middle"},  // no cut ends there
  };
  for (const auto& c : cases) EXPECT_EQ(ScrubSecrets(c.text, secrets), c.shown) << c.text;

  // A nested string long enough to be cut inside its password notes the pieces.
  const std::string pw = "pw-0123456789abcdef01234567";
  TConnectionSecrets noted;
  MaskPostgreSQLPassword(
      "dbname='application_name=" + std::string(13, 'x') + " password=" + pw + "'", &noted);
  EXPECT_NE(std::find(noted.Cut.begin(), noted.Cut.end(), pw.substr(0, 23)), noted.Cut.end());
}

TEST(EngineTableTest, MultiLineMessagesBecomeLines) {
  EXPECT_EQ(MessageLines("connection to server failed: refused\n\tIs the server running?\n"),
            (std::vector<std::string>{"connection to server failed: refused",
                                      "  Is the server running?"}));
  EXPECT_EQ(MessageLines("one line"), std::vector<std::string>{"one line"});
  EXPECT_EQ(MessageLines("bad \x1b[2Jname\x7f"), std::vector<std::string>{"bad \\x1b[2Jname\\x7f"});
  // A server's words under our headline, each line on its own, indented.
  EXPECT_EQ(ServerMessage("Cannot open database d",
                          "connection to server failed: refused\n\tIs the server running?\n"),
            "Cannot open database d:\n  connection to server failed: refused\n  Is the server "
            "running?");
}

}  // namespace
}  // namespace fonora::dbtest
