// SPDX-License-Identifier: MIT
// The fonora command-line tool: the command table and the habits every command shares. Usage
// errors print one line and end with status 2; failures print one line per failure and end with
// status 1; every message starts "fonora COMMAND: " (or "fonora: " before a command is known).
// Results go to stdout, progress and summaries to stderr, which -q/--quiet silences. -q is
// accepted before or after the command's name.
#include <algorithm>
#include <csignal>
#include <iostream>
#include <vector>

#include "Commands.h"
#include "Messages.h"
#include "component/Versions.h"
#include "db/DBEngine.h"
#include "platform/rtl/FailureText.h"
#include "platform/rtl/ProcessArguments.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {
namespace {
struct Entry {
  std::string name, description;
  CommandSetup setup;
};
std::vector<Entry>& Registry() {
  static std::vector<Entry> r;
  return r;
}
int gExitStatus = 0;

// "db list" for the deepest command the parser entered; "" before any.
std::string CommandPath(CLI::App& App) {
  std::string path;
  for (CLI::App* a = &App;;) {
    auto subs = a->get_subcommands();
    if (subs.empty()) break;
    a = subs.front();
    path += (path.empty() ? "" : " ") + a->get_name();
  }
  return path;
}

// Adds the shared options' note to a command's help and to every command below it.
void AddCommonFooter(CLI::App* Sub) {
  const std::string note = "Every command also takes -q/--quiet (no progress, no summaries).\n";
  const std::string footer = Sub->get_footer();
  Sub->footer(footer.empty() ? note : footer + "\n" + note);
  for (CLI::App* s : Sub->get_subcommands({})) AddCommonFooter(s);
}
}  // namespace

CommandRegistrar::CommandRegistrar(std::string Name, std::string Description, CommandSetup Setup) {
  Registry().push_back({std::move(Name), std::move(Description), std::move(Setup)});
}

void SetExitStatus(int Status) { gExitStatus = Status; }
int ExitStatus() { return gExitStatus; }

}  // namespace fonora::cli

int main(int argc, char** argv) {
  using namespace fonora::cli;
  // Over a file-size limit (ulimit -f) a write fails with EFBIG, which every command reports
  // and survives (a recording keeps what it took), instead of the process being killed.
  std::signal(SIGXFSZ, SIG_IGN);
  // The arguments as given; then a password in a database argument is masked where ps shows it.
  std::vector<std::string> args(argv + 1, argv + argc);
  fonora::MaskArguments(argc, argv, fonora::DisplayDatabaseName);
  CLI::App app{"fonora: record, convert, play and store sound in databases", "fonora"};
  app.set_version_flag("--version", [] {
    // The library versions, without the last line break: CLI11 adds one.
    std::string report = fonora::VersionReport("fonora");
    report.pop_back();
    return report;
  });
  app.require_subcommand(0, 1);
  // Options of the tool (-q) may follow the command's name as well.
  app.fallthrough();
  app.add_flag_callback(
      "-q,--quiet", [] { SetQuiet(true); }, "no progress lines and no summaries (stderr)");
  app.footer(
      "Results go to stdout; progress, summaries and errors to stderr. Exit status: 0 done, "
      "1 failed, 2 wrong usage, 128+N stopped by signal N. Files over 2 GiB are not supported.\n");
  std::sort(Registry().begin(), Registry().end(),
            [](const Entry& A, const Entry& B) { return A.name < B.name; });
  for (auto& e : Registry()) {
    CLI::App* sub = app.add_subcommand(e.name, e.description);
    e.setup(*sub);
    AddCommonFooter(sub);
  }
  if (argc == 1) {
    // No command: what there is to do, where a pipe reading stdout does not mistake it for
    // a result.
    std::cerr << app.help();
    return 2;
  }
  try {
    std::reverse(args.begin(), args.end());  // the order CLI11 takes a vector in
    app.parse(args);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One line, like every other error of the tool.
    Fail(CommandPath(app), std::string(e.what()) + " (see --help)");
    return 2;
  } catch (const std::exception& e) {
    Fail(CommandPath(app), fonora::MessageOf(e));
    return std::max(ExitStatus(), 1);
  }
  return ExitStatus();
}
