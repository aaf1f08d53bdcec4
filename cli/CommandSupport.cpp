#include "CommandSupport.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "Commands.h"
#include "codec/FormatText.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"
#include "riff/TVxMMIOWaveStream.h"
#include "riff/UVxWaveStream.h"

namespace fonora::cli {

// --- running a command -------------------------------------------------------------------------

namespace {
volatile std::sig_atomic_t gSignal = 0;
extern "C" void OnSignal(int Signal) { gSignal = Signal; }
bool gQuiet = false;

void CatchSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // A closed terminal (SIGHUP) stops a command as Ctrl-C and kill do: through the command's
  // own clean-up, which removes its temporary files.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

// Control characters of outside text, shown rather than sent to the terminal.
std::string Visible(const std::string& Text, size_t Max) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (out.size() >= Max) return out + "...";
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    if (c < 0x20 || c == 0x7f)
      out += Format("\\x%02x", unsigned(c));
    else
      out += static_cast<char>(c);
  }
  return out;
}
}  // namespace

bool Interrupted() { return gSignal != 0; }

void RunCommand(const std::string& Name, const std::function<void()>& Body) {
  CatchSignals();
  try {
    Body();
  } catch (const UsageError& e) {
    Fail(Name, MessageOf(e) + " (see --help)");
    SetExitStatus(2);
  } catch (const std::exception& e) {
    Fail(Name, MessageOf(e));
  }
  // A command a signal cut short fails with 128 + its number; one that takes the signal as its
  // way to stop (rec and play end at Ctrl-C and keep what they did) succeeds.
  if (gSignal != 0 && ExitStatus() != 0) SetExitStatus(128 + gSignal);
}

bool Quiet() { return gQuiet; }
void SetQuiet(bool Value) { gQuiet = Value; }

void Note(const std::string& Line) {
  if (!gQuiet) std::cerr << Line << std::endl;
}

std::string MessageOf(const std::exception& E) {
  std::string m = E.what();
  return m.empty() ? "internal error" : m;
}

void Fail(const std::string& Command, const std::string& Message) {
  // Messages quote their input cut to length already; this bounds whatever got through.
  std::cerr << (Command.empty() ? "fonora: " : "fonora " + Command + ": ") << Visible(Message, 1000)
            << std::endl;
  if (ExitStatus() < 1) SetExitStatus(1);
}

std::string Quoted(const std::string& Text, size_t Max) { return "\"" + Visible(Text, Max) + "\""; }

std::string WriteFailure(const std::string& Name, int Errno) {
  if (Errno == EFBIG) return Format("%s: %s", Name, FileTooLargeText());
  if (Errno == 0) return Format("writing %s failed", Name);
  return Format("writing %s failed: %s", Name, SysErrorMessage(Errno));
}

bool IsWriteError(int Errno) {
  switch (Errno) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EFBIG:
    case EPIPE:
    case EROFS:
      return true;
    default:
      return false;
  }
}

// --- help texts --------------------------------------------------------------------------------

std::unique_ptr<TVxWaveFormat> ParseFormatOption(const std::string& Option,
                                                 const std::string& Text) {
  try {
    return ParseFormatText(Text);
  } catch (const Exception& e) {
    throw UsageError(Option + ": " + e.Message());
  }
}

std::string FormatTextsHelp() {
  return "format text: pcm:RATE:BITS:CHANNELS, alaw:RATE:CHANNELS, ulaw:RATE:CHANNELS, "
         "ima-adpcm:RATE:CHANNELS, ms-adpcm:RATE:CHANNELS, gsm, mp3:RATE:CHANNELS:KBPS, "
         "flac:RATE:BITS:CHANNELS, float:RATE:BITS:CHANNELS; "
         "trailing fields may be left out (the codec suggests them)";
}

void AddOverwriteFlag(CLI::App& Sub, bool& Overwrite) {
  Sub.add_flag("-y,--overwrite", Overwrite, "replace an existing output file");
}

void AddDeviceEnvironmentHelp(CLI::App& Sub) {
  Sub.footer(
      "Environment:\n"
      "  FONORA_AUDIO           portaudio (default) or virtual\n"
      "  FONORA_VIRTUAL_INPUT   silence (default), tone:HZ or file:PATH.wav\n"
      "  FONORA_VIRTUAL_OUTPUT  null (default) or file:PATH.wav\n"
      "  FONORA_VIRTUAL_PACE    realtime (default) or fast\n"
      "  FONORA_AUDIO_DEBUG     set: show the sound system's own diagnostics");
}

// --- files -------------------------------------------------------------------------------------

std::unique_ptr<TFileStream> OpenInputFile(const std::string& Name) {
  struct stat st {};
  if (::stat(Name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw Exception(
        Format("%s: not a regular file: a seekable file is needed (not a pipe or device)", Name));
  // Directories and files over 2 GiB are refused by the file stream itself.
  return std::make_unique<TFileStream>(Name, fmOpenRead);
}

namespace {
// The file a path names once symbolic links are followed, also when the last link dangles
// (writing then creates the file it names). Gives up after 40 links, as the system does.
std::string ResolveLinks(std::string Path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(Path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return Path;
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(Path.c_str(), buf.data(), PATH_MAX);
    if (n < 0) return Path;
    std::string link(buf.data(), size_t(n));
    if (!link.empty() && link[0] == '/') {
      Path = link;
    } else {
      const size_t slash = Path.rfind('/');
      Path = (slash == std::string::npos ? "" : Path.substr(0, slash + 1)) + link;
    }
  }
  throw Exception(Format("%s: %s", Path, SysErrorMessage(ELOOP)));
}
}  // namespace

TOutputFile::TOutputFile(std::string Target, bool Overwrite, const std::vector<std::string>& Inputs)
    : fTarget(std::move(Target)) {
  const std::string file = ResolveLinks(fTarget);
  struct stat target {};
  const bool exists = ::stat(file.c_str(), &target) == 0;
  if (exists) {
    for (const auto& in : Inputs) {
      struct stat s {};
      if (::stat(in.c_str(), &s) == 0 && s.st_dev == target.st_dev && s.st_ino == target.st_ino)
        throw Exception(Format("%s: is the input file %s; choose another output", fTarget, in));
    }
    if (S_ISDIR(target.st_mode)) throw Exception(Format("%s: is a directory", fTarget));
    if (S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode)) {
      // A pipe is not replaced but fed: a WAVE file's sizes are written last, after seeking
      // back, so the file is made beside it and poured into it whole at Commit.
      fPipe = true;
    } else if (!S_ISREG(target.st_mode)) {
      // A device is not replaced but written into.
      fTemp = file;
      fDirect = true;
      return;
    } else if (!Overwrite) {
      throw Exception(Format("%s: already exists; add -y (--overwrite) to replace it", fTarget));
    }
  }
  // The temporary file lives beside the file it replaces, so that the rename stays on one file
  // system; a hidden name keeps it out of the way meanwhile.
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  if (base.empty()) throw Exception(Format("%s: not a file name", fTarget));
  std::string pattern = dir + "." + base + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    const int err = errno;
    throw Exception(Format("cannot create %s: %s", fTarget, SysErrorMessage(err)));
  }
  if (exists && !fPipe) {
    // The replacement keeps what the replaced file had: its permissions, and its owner where
    // this user may give it.
    if (fchown(fd, target.st_uid, target.st_gid) != 0) {
      // Not allowed (another owner): the file stays this user's.
    }
    fchmod(fd, target.st_mode & 07777);
  } else {
    // mkstemp makes the file private; a new file gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  close(fd);
  fTemp = name.data();
  fFile = file;
}

TOutputFile::~TOutputFile() {
  if (!fCommitted && !fDirect) ::unlink(fTemp.c_str());
}

void TOutputFile::Commit() {
  if (fDirect) {
    fCommitted = true;
    return;
  }
  if (fPipe) {
    TFileStream from(fTemp, fmOpenRead);
    TFileStream to(fFile, fmOpenWrite);
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
      const int32_t n = from.Read(buf.data(), int32_t(buf.size()));
      if (n < 0) throw Exception(Format("cannot read %s: %s", fTemp, SysErrorMessage(errno)));
      if (n == 0) break;
      errno = 0;
      if (to.Write(buf.data(), n) != n) throw Exception(WriteFailure(fTarget, errno));
    }
    ::unlink(fTemp.c_str());
    fCommitted = true;
    return;
  }
  if (std::rename(fTemp.c_str(), fFile.c_str()) != 0) {
    const int err = errno;
    throw Exception(Format("cannot write %s: %s", fTarget, SysErrorMessage(err)));
  }
  fCommitted = true;
}

// --- progress ----------------------------------------------------------------------------------

TProgress::TProgress(std::string Label)
    : fLabel(std::move(Label)),
      fEnabled(!Quiet() && isatty(STDERR_FILENO) == 1),
      fStart(std::chrono::steady_clock::now()),
      fLastDraw(fStart) {}

TProgress::~TProgress() { Finish(); }

double TProgress::ElapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
}

void TProgress::Update(double Fraction, double AudioSeconds, bool Force) {
  if (!fEnabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (!Force && fShown && now - fLastDraw < std::chrono::milliseconds(100)) return;
  fLastDraw = now;
  const double elapsed = ElapsedSeconds();
  std::string line = fLabel + " ";
  if (Fraction >= 0) {
    if (Fraction > 1) Fraction = 1;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(Fraction * kWidth);
    line += "[" + std::string(filled, '=') + std::string(kWidth - filled, ' ') + "] ";
    line += Format("%3d%%", static_cast<int>(Fraction * 100));
  } else {
    line += SecondsText(AudioSeconds);
  }
  if (elapsed > 0.05 && AudioSeconds > 0)
    line += Format("  %.1fx real time", AudioSeconds / elapsed);
  std::cerr << "\r" << line << "\033[K" << std::flush;
  fShown = true;
}

void TProgress::Finish() {
  if (fEnabled && fShown) std::cerr << "\r\033[K" << std::flush;
  fShown = false;
}

// --- stored files ------------------------------------------------------------------------------

std::unique_ptr<TVxWaveFormat> AnyPcm() {
  auto pcm = TVxWaveFormat::CreateDefault();
  pcm->SetFormatTag(WAVE_FORMAT_PCM);
  return pcm;
}

void CheckPcmReadChain(const RVxWaveFileInfo& Stored, bool Built, const std::string& Name) {
  if (!Stored.Format) throw Exception(Format("%s: not a readable WAVE file", Name));
  TVxWaveFormat* stored = Stored.Format->WaveFormat();
  const std::string fault = InvalidFormatReason(*stored);
  if (!fault.empty()) throw Exception(Format("%s: invalid format: %s", Name, fault));
  if (!Built) throw Exception(Format("%s: cannot decode %s to PCM", Name, FormatToText(*stored)));
}

TStoredWave StoredWaveOf(const RVxWaveFileInfo& Stored) {
  TStoredWave s;
  s.format = TVxWaveFormat::CreateDefault();
  if (Stored.Format) s.format->Assign(Stored.Format->WaveFormat());
  s.seconds = Stored.PlayingMs / 1000.0;
  return s;
}

TStoredWave ReadBackWave(const std::string& FileName, const std::string& Name) {
  TFileStream file(FileName, fmOpenRead);
  TVxTStream bytes(&file);
  auto reader = TVxMMIOWaveStream::OpenReadStream(&bytes);
  if (!reader) throw Exception(Format("%s: the finished file does not read back", Name));
  const RVxWaveFileInfo info = reader->Describe();
  TStoredWave s;
  s.format = TVxWaveFormat::CreateDefault();
  s.format->Assign(info.Format->WaveFormat());
  s.seconds = info.PlayingMs / 1000.0;
  return s;
}

std::string SecondsText(double Seconds) {
  if (Seconds < 60) return Format("%.1f s", Seconds);
  const int minutes = static_cast<int>(Seconds / 60);
  return Format("%d min %04.1f s", minutes, Seconds - minutes * 60);
}

void AddStartOption(CLI::App& Sub, double& Seconds) {
  Sub.add_option("--start", Seconds, "start playing this many seconds into the recording")
      ->check(CLI::NonNegativeNumber);
}

int64_t StartMilliseconds(double Seconds, int64_t LengthMS) {
  const auto ms = static_cast<int64_t>(std::llround(Seconds * 1000));
  if (ms > 0 && ms >= LengthMS)
    throw Exception("--start " + SecondsText(Seconds) + ": the recording is " +
                    SecondsText(double(std::max<int64_t>(LengthMS, 0)) / 1000) + " long");
  return ms;
}

std::string BytesText(long long Bytes) {
  std::string digits = std::to_string(Bytes);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + (Bytes == 1 ? " byte" : " bytes");
}

}  // namespace fonora::cli
