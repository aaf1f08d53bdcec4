#include "CommandSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <vector>

#include "Commands.h"
#include "WaveInfo.h"
#include "codec/FormatText.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "riff/UVxWaveStream.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) { gInterrupted = 1; }
}  // namespace

void CatchInterrupt() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }

// --- output files ------------------------------------------------------------------------------

TOutputFile::TOutputFile(std::string Target) : fTarget(std::move(Target)) {
  // The temporary file lives in the target's directory, so that the rename stays on one file
  // system; a hidden name keeps it out of the way meanwhile.
  const size_t slash = fTarget.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : fTarget.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? fTarget : fTarget.substr(slash + 1);
  if (base.empty()) throw Exception(Format("%s: not a file name", fTarget));
  std::string pattern = dir + "." + base + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    const int err = errno;
    throw Exception(Format("cannot create %s: %s", fTarget, SysErrorMessage(err)));
  }
  // mkstemp makes the file private; the finished file gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  fTemp = name.data();
}

TOutputFile::~TOutputFile() {
  if (!fCommitted) ::unlink(fTemp.c_str());
}

void TOutputFile::Commit() {
  if (std::rename(fTemp.c_str(), fTarget.c_str()) != 0) {
    const int err = errno;
    throw Exception(Format("cannot write %s: %s", fTarget, SysErrorMessage(err)));
  }
  fCommitted = true;
}

// --- progress ----------------------------------------------------------------------------------

TProgress::TProgress(std::string Label)
    : fLabel(std::move(Label)),
      fEnabled(isatty(STDOUT_FILENO) == 1),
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
  std::cout << "\r" << line << "\033[K" << std::flush;
  fShown = true;
}

void TProgress::Finish() {
  if (fEnabled && fShown) std::cout << "\r\033[K" << std::flush;
  fShown = false;
}

// --- stored files ------------------------------------------------------------------------------

TStoredWave InspectWave(TVxTStream* Source, const std::string& Name) {
  TVxWaveStreamFactory factory;
  auto reader = factory.CreateReadStream(Source);
  if (!reader) throw Exception(Format("%s: not a readable WAVE file", Name));
  TStoredWave s;
  auto* format = TVxWaveStreamFormat::FormatOf(reader.get());
  s.format = TVxWaveFormat::CreateDefault();
  s.format->Assign(format->WaveFormat());
  TVxWaveFormat* w = s.format.get();
  s.seconds = PlayingMilliseconds(w->FormatTag(), w->SamplesPerSec(), w->AvgBytesPerSec(),
                                  format->Fact()->SampleLength(), reader->GetSize()) /
              1000.0;
  return s;
}

std::unique_ptr<TVxStream> CreatePcmReadChain(TVxWaveStreamFactory& Factory, TVxTStream* Source,
                                              const std::string& Name, const TStoredWave& Stored) {
  auto pcmOnly = TVxWaveFormat::CreateDefault();
  pcmOnly->SetFormatTag(WAVE_FORMAT_PCM);
  Factory.SetTargetFormat(pcmOnly.get());
  auto chain = Factory.CreateReadStream(Source);
  if (!chain)
    throw Exception(Format("%s: cannot decode %s to PCM", Name, FormatToText(*Stored.format)));
  return chain;
}

TVxStream* FileEnd(TVxStream* Chain) {
  if (auto* c = dynamic_cast<TVxCombinedStream*>(Chain)) return c->Streams(0);
  return Chain;
}

// --- messages ----------------------------------------------------------------------------------

std::string MessageOf(const std::exception& E) {
  std::string m = E.what();
  return m.empty() ? "internal error" : m;
}

void Fail(const std::string& Command, const std::string& Message) {
  std::cerr << "fonora " << Command << ": " << Message << std::endl;
  SetExitStatus(1);
}

std::string SecondsText(double Seconds) {
  if (Seconds < 60) return Format("%.1f s", Seconds);
  const int minutes = static_cast<int>(Seconds / 60);
  return Format("%d min %04.1f s", minutes, Seconds - minutes * 60);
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
