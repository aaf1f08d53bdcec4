// SPDX-License-Identifier: MIT
// Real sound files out: `convert --as` and `db export --as` write FLAC, Ogg Opus and MP3 files
// that flac, opusinfo, ffprobe, ffmpeg and sox open with the right length, the record's name as
// their title; a plain export stays the stored bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "DbCommandKit.h"

namespace fonora::dbtest {
namespace {

class SoundFiles : public DbCommandTest {
 protected:
  double Number(const std::string& Cmd) { return std::atof(Shell(Cmd).c_str()); }
};

TEST_F(SoundFiles, EveryPeerOpensThemWithTheRightLength) {
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=3 -ar 44100 -ac 2 "
                  "-c:a pcm_s24le in.wav; echo $?"),
            "0\n");
  ASSERT_EQ(Run("db create songs.db").status, 0);
  ASSERT_EQ(Run("db add songs.db --name 'Morning take'").out, "1\n");
  ASSERT_EQ(Run("db import songs.db 1 in.wav -q").status, 0);
  struct Case {
    const char* kind;
    const char* file;
    const char* codec;
    const char* layout;  // sample rate and channels as ffprobe gives them
    double probeSlack;   // ffprobe's header length counts MP3's padding frames
  } cases[] = {
      {"flac", "out.flac", "flac", "44100,2", 0.001},
      {"opus", "out.opus", "opus", "48000,1", 0.010},
      {"mp3", "out.mp3", "mp3", "44100,2", 0.060},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    for (const std::string& command :
         {std::string("convert in.wav ") + c.file, std::string("db export songs.db 1 ") + c.file}) {
      SCOPED_TRACE(command);
      TRun2 r = Run(command + " -y --as " + c.kind);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string f = std::string("'") + c.file + "'";
      EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                      "-of csv=p=0 " +
                      f),
                std::string(c.codec) + "," + c.layout + "\n");
      EXPECT_NEAR(Number("ffprobe -v error -show_entries format=duration -of csv=p=0 " + f), 3.0,
                  c.probeSlack);
      // Every sample frame ffmpeg decodes, at 8 kHz mono 16 bits.
      EXPECT_NEAR(Number("ffmpeg -v error -i " + f + " -ar 8000 -ac 1 -f s16le - | wc -c") / 16000,
                  3.0, 0.010);
      if (std::string(c.kind) == "flac") {
        EXPECT_NE(Shell("flac -t " + f + " 2>&1").find(": ok"), std::string::npos);
        EXPECT_NEAR(Number("sox --i -D " + f), 3.0, 0.001);
      } else if (std::string(c.kind) == "opus") {
        EXPECT_NE(Shell("opusinfo " + f).find("Playback length: 0m:03.000s"), std::string::npos);
      } else {
        EXPECT_NEAR(Number("sox --i -D " + f + " 2>/dev/null"), 3.0, 0.060);
      }
      const std::string title = Shell(
          "ffprobe -v error -show_entries format_tags=title:stream_tags=title -of csv=p=0 " + f);
      if (command.rfind("db", 0) == 0) {
        EXPECT_NE(title.find("Morning take"), std::string::npos) << title;
      }
    }
  }
  // Without --as the export is the stored bytes.
  ASSERT_EQ(Run("db export songs.db 1 plain.wav -q").status, 0);
  EXPECT_EQ(Slurp(fDir + "/plain.wav"), Slurp(fDir + "/in.wav"));
  // An hour of voice in Opus is about 10 MB: 24 kbit/s and the container's few percent.
  const double bytes = Number("stat -c %s out.opus");
  EXPECT_LT(bytes * 8 / 3 / 1000, 27) << "kbit/s";
}

// Sound files from elsewhere come in: convert and db import --convert decode FLAC, Ogg Opus,
// Ogg Vorbis, MP3 and M4A files (as ffmpeg writes them) into a WAVE recording of the stored
// format asked, of the file's length.
TEST_F(SoundFiles, ForeignFilesComeIn) {
  ASSERT_EQ(Run("db create songs.db").status, 0);
  ASSERT_EQ(Run("db add songs.db --name in").out, "1\n");
  struct Case {
    const char* file;
    const char* codec;  // ffmpeg's encoder
    double slack;       // AAC keeps its encoder's priming samples
  } cases[] = {
      {"in.flac", "flac", 0.001},     {"in.opus", "libopus", 0.001},
      {"in.ogg", "libvorbis", 0.001}, {"in.mp3", "libmp3lame", 0.001},
      {"in.m4a", "aac", 0.025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(Shell(std::string("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2 "
                                "-ar 48000 -ac 2 -c:a ") +
                    c.codec + " " + c.file + "; echo $?"),
              "0\n");
    TRun2 r = Run(std::string("convert ") + c.file + " out.wav -y --to pcm:22050:16:1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of "
                    "csv=p=0 out.wav"),
              "pcm_s16le,22050,1\n");
    EXPECT_NEAR(ProbeSeconds(fDir + "/out.wav"), 2.0, c.slack);
    r = Run(std::string("db import songs.db 1 ") + c.file + " -q --convert --to ima-adpcm:22050:1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Info("1")["format_tag"].get<int>(), 0x11);
    EXPECT_NEAR(Info("1")["duration_ms"].get<double>() / 1000, 2.0, c.slack + 0.1);
  }
  // A file that is no sound at all is refused in one line and the record keeps its value.
  ASSERT_EQ(Shell("echo junk > junk.txt; echo $?"), "0\n");
  const TRun2 r = Run("db import songs.db 1 junk.txt --convert");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("junk.txt: not a readable WAVE file, and it is no file FFmpeg reads"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Info("1")["format_tag"].get<int>(), 0x11);
}

// --by-extension: the output's name picks the kind, .wav keeping a WAVE file (for db export the
// stored bytes as they are).
TEST_F(SoundFiles, TheExtensionPicksTheKindWhenAsked) {
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i sine=duration=1 -ar 22050 in.wav; echo $?"),
            "0\n");
  ASSERT_EQ(Run("db create songs.db").status, 0);
  ASSERT_EQ(Run("db add songs.db --name one").out, "1\n");
  ASSERT_EQ(Run("db import songs.db 1 in.wav -q").status, 0);
  struct Case {
    const char* args;
    const char* file;
    const char* codec;  // as ffprobe names it
  } cases[] = {
      {"convert in.wav a.flac", "a.flac", "flac"},
      {"convert in.wav B.OGG", "B.OGG", "opus"},
      {"convert in.wav c.opus", "c.opus", "opus"},
      {"db export songs.db 1 d.mp3", "d.mp3", "mp3"},
      {"convert in.wav e.wav --to alaw:8000:1", "e.wav", "pcm_alaw"},
      {"db export songs.db 1 f.wave", "f.wave", "pcm_s16le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun2 r = Run(std::string(c.args) + " -q --by-extension");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Shell(std::string("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 ") +
                    c.file),
              std::string(c.codec) + "\n");
  }
  EXPECT_EQ(Slurp(fDir + "/f.wave"), Slurp(fDir + "/in.wav"));
}

TEST_F(SoundFiles, WrongUseIsRefusedInOneLine) {
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i sine=duration=1 in.wav; echo $?"), "0\n");
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"convert in.wav out.ogg --as vorbis", "--as \"vorbis\": it must be flac, opus or mp3"},
      {"convert in.wav out.flac --as flac --to pcm", "--to and --as exclude each other"},
      {"convert in.wav out.wav", "--to FORMAT (a WAVE file) or --as KIND (a sound file)"},
      {"convert in.wav out.flac --as flac --by-extension", "--as and --by-extension exclude"},
      {"convert in.wav out.aiff --by-extension", "--by-extension: the name ends in no extension"},
      {"convert in.wav out.flac --by-extension --to pcm", "--to names a WAVE format, and the"},
      {"db export songs.db 1 out.mp3 --by-extension --loudness -20", "--loudness writes a WAVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun2 r = Run(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(Shell("ls out.* 2>/dev/null"), "");
}

}  // namespace
}  // namespace fonora::dbtest
