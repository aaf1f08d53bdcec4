// SPDX-License-Identifier: MIT
// The message style of the commands; text from outside is shown with its control characters as
// \xNN so that it cannot drive the terminal.
#include "Messages.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <vector>

#include "Commands.h"
#include "db/DBEngine.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {

namespace {
bool gQuiet = false;

// Control characters of outside text, shown rather than sent to the terminal.
bool IsControl(unsigned char C) { return C < 0x20 || C == 0x7f; }

std::string Visible(const std::string& Text, size_t Max) {
  // Most text holds nothing to show otherwise: it stays as it is.
  if (Text.size() <= Max && std::none_of(Text.begin(), Text.end(), [](char C) {
        return IsControl(static_cast<unsigned char>(C));
      }))
    return Text;
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (out.size() >= Max) return out + "...";
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    if (IsControl(c))
      out += Format("\\x%02x", unsigned(c));
    else
      out += static_cast<char>(c);
  }
  return out;
}
}  // namespace

// Names with control characters that messages may quote raw.
std::vector<std::string>& EchoedNames() {
  static std::vector<std::string> names;
  return names;
}

bool Quiet() { return gQuiet; }

void EchoesName(const std::string& Name) {
  if (Printable(Name) != Name) EchoedNames().push_back(Name);
}
void SetQuiet(bool Value) { gQuiet = Value; }

void Note(const std::string& Line) {
  if (!gQuiet) std::cerr << Printable(Line) << std::endl;
}

void Fail(const std::string& Command, const std::string& Message) {
  // A database server explains itself in several lines: each is shown on its own, continuation
  // lines indented under the first. Messages quote their input cut to length already; this
  // bounds whatever got through.
  // A name's own newlines are no line breaks of the message.
  std::string text = Message;
  for (const std::string& name : EchoedNames())
    for (size_t at = 0; (at = text.find(name, at)) != std::string::npos;) {
      const std::string shown = Printable(name);
      text.replace(at, name.size(), shown);
      at += shown.size();
    }
  std::vector<std::string> lines = MessageLines(text);
  if (lines.empty()) lines.push_back(text);
  std::cerr << (Command.empty() ? "fonora: " : "fonora " + Command + ": ");
  for (const std::string& line : lines) std::cerr << Visible(line, 1000) << "\n";
  std::cerr << std::flush;
  if (ExitStatus() < 1) SetExitStatus(1);
}

std::string Quoted(const std::string& Text, size_t Max) { return "\"" + Visible(Text, Max) + "\""; }

std::string Printable(const std::string& Text) { return Visible(Text, std::string::npos); }

void AppendPrintable(std::string& Out, const std::string& Text) {
  if (std::none_of(Text.begin(), Text.end(),
                   [](char C) { return IsControl(static_cast<unsigned char>(C)); }))
    Out += Text;
  else
    Out += Printable(Text);
}

std::string WriteFailure(const std::string& Name, int Errno) {
  // Below 2 GiB, a file that cannot grow meets the process's file-size limit.
  struct rlimit limit {};
  if (Errno == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < rlim_t(MaxFileSize))
    return Format("writing %s failed: %s (the file-size limit, ulimit -f, is %s)", Name,
                  SysErrorMessage(Errno), BytesText(static_cast<long long>(limit.rlim_cur)));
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
