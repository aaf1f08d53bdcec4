// SPDX-License-Identifier: MIT
// Recordings collected in temporary files by several `fonora db record --temp-file` processes at
// once, all with the same cache directory: each stores its own sound, never another's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CliTestKit.h"

namespace fonora::cli_test {
namespace {

// The tone's frequency in a mono 16-bit PCM WAVE file, from its rising zero crossings.
double ToneHz(const std::string& Wave) {
  const size_t data = Wave.find("data");
  if (data == std::string::npos || Wave.size() < data + 8) return -1;
  const size_t begin = data + 8;
  const size_t frames = (Wave.size() - begin) / 2;
  if (frames < 2) return -1;
  int rising = 0;
  int16_t prev = 0;
  for (size_t i = 0; i < frames; ++i) {
    int16_t s;
    std::memcpy(&s, Wave.data() + begin + 2 * i, 2);
    if (i > 0 && prev < 0 && s >= 0) ++rising;
    prev = s;
  }
  return rising * 22050.0 / frames;
}

using DbTempFile = CliTest;

TEST_F(DbTempFile, ConcurrentRecordingsEachStoreTheirOwnTone) {
  const std::vector<int> tones = {300, 500, 700, 900, 1100, 1300};
  const std::string cache = Path("cache").string();
  std::string all;
  for (size_t i = 0; i < tones.size(); ++i) {
    const std::string db = Path("db" + std::to_string(i) + ".db").string();
    ASSERT_EQ(Run({"db", "create", db, "-q"}).status, 0);
    const Result key = Run({"db", "add", db, "--name", "take"});
    ASSERT_EQ(key.status, 0) << key.err;
    ASSERT_EQ(key.out, "1\n");
    all += "(XDG_CACHE_HOME=" + Quote(cache) +
           " FONORA_AUDIO=virtual FONORA_VIRTUAL_PACE=realtime FONORA_VIRTUAL_INPUT=tone:" +
           std::to_string(tones[i]) + " " + Quote(Fonora()) + " db record " + Quote(db) +
           " 1 --seconds 1 --temp-file -q 2>" + Quote(Path("err" + std::to_string(i)).string()) +
           "; echo $? >" + Quote(Path("status" + std::to_string(i)).string()) + ") & ";
  }
  all += "wait";
  ASSERT_EQ(std::system(("sh -c " + Quote(all)).c_str()), 0);
  for (size_t i = 0; i < tones.size(); ++i) {
    SCOPED_TRACE(tones[i]);
    EXPECT_EQ(Slurp(Path("status" + std::to_string(i))), "0\n")
        << Slurp(Path("err" + std::to_string(i)));
    const std::string db = Path("db" + std::to_string(i) + ".db").string();
    const std::string out = Path("out" + std::to_string(i) + ".wav").string();
    ASSERT_EQ(Run({"db", "export", db, "1", out, "-q"}).status, 0);
    EXPECT_NEAR(ToneHz(Slurp(out)), tones[i], 20);
  }
  // Every temporary file went with its recording.
  EXPECT_TRUE(fs::is_empty(Path("cache") / "fonora"));
}

}  // namespace
}  // namespace fonora::cli_test
