// The engine table: which engine a database name selects, and how a name is shown.
#include <gtest/gtest.h>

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
      {"songs.db", "sqlite"},
      {"/home/me/a=b.db", "sqlite"},  // '=' in a path is no connection string
      {"mode=fast.db", "sqlite"},     // nor a key libpq does not know
      {"postgresql.db", "sqlite"},
      {"", "sqlite"},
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
  };
  for (const auto& c : cases) {
    const std::string shown = DisplayDatabaseName(c.name);
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(shown.find("s3"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace fonora::dbtest
