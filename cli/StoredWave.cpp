// SPDX-License-Identifier: MIT
// Stored WAVE files described for summaries, and the reasons a file cannot be decoded to PCM.
#include "StoredWave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "codec/FormatText.h"
#include "codec/PlayingTime.h"
#include "platform/mmreg.h"
#include "riff/TVxMMIOWaveStream.h"
#include "riff/UVxWaveStream.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {

// Describes WAVE files before and after a conversion and words the refusals. CheckPcmReadChain
// belongs right after an attempt to build a read chain, before its stored format is used;
// StoredWaveOf then summarizes the input, while ReadBackWave opens a finished file afresh to show
// that its header can be read.
std::unique_ptr<TVxWaveFormat> AnyPcm() {
  auto pcm = TVxWaveFormat::CreateDefault();
  pcm->SetFormatTag(WAVE_FORMAT_PCM);
  return pcm;
}

void CheckPcmReadChain(const RVxWaveFileInfo& Stored, bool Built, const std::string& Name) {
  // This test comes first because the lines below dereference Format. An invalid format is refused
  // even when Built is true.
  if (!Stored.Format) throw Exception(Format("%s: not a readable WAVE file", Name));
  TVxWaveFormat* stored = Stored.Format->WaveFormat();
  const std::string fault = InvalidFormatReason(*stored);
  if (!fault.empty()) throw Exception(Format("%s: invalid format: %s", Name, fault));
  if (!Built) throw Exception(Format("%s: cannot decode %s to PCM", Name, FormatToText(*stored)));
}

TStoredWave StoredWaveOf(const RVxWaveFileInfo& Stored) {
  TStoredWave s;
  s.format = TVxWaveFormat::CreateDefault();
  // With no stored format, the result keeps the default one.
  if (Stored.Format) s.format->Assign(Stored.Format->WaveFormat());
  // PlayingMs counts milliseconds: 1500 becomes 1.5.
  s.seconds = Stored.PlayingMs / 1000.0;
  return s;
}

std::optional<RVxWaveFileInfo> DescribeLongFile(const std::string& FileName) {
  // Opened without waiting: a pipe would wait for a writer. Anything but a large regular file
  // is left to the file stream, which says what it makes of it.
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= MaxFileSize)
    return std::nullopt;
  // The longest header: the chunks before "data" with a format record of 18 + 65535 bytes.
  std::vector<uint8_t> head(size_t{128} * 1024);
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  head.resize(got);
  return TVxMMIOWaveStream::DescribeHead(head, st.st_size);
}

TStoredWave ReadBackWave(const std::string& FileName, const std::string& Name) {
  if (const std::optional<RVxWaveFileInfo> info = DescribeLongFile(FileName)) {
    if (!info->Format) throw Exception(Format("%s: the finished file does not read back", Name));
    return StoredWaveOf(*info);
  }
  TFileStream file(FileName, fmOpenRead);
  TVxTStream bytes(&file);
  auto reader = TVxMMIOWaveStream::OpenReadStream(&bytes);
  if (!reader) throw Exception(Format("%s: the finished file does not read back", Name));
  // The playing time every report gives (framed streams counted from their frames).
  const RVxWaveFileInfo info = DescribeWaveFile(*reader);
  TStoredWave s;
  s.format = TVxWaveFormat::CreateDefault();
  s.format->Assign(info.Format->WaveFormat());
  s.seconds = info.PlayingMs / 1000.0;
  return s;
}

}  // namespace fonora::cli
