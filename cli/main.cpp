// The fonora command-line tool.
#include <algorithm>
#include <iostream>
#include <vector>

#include "Commands.h"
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
}  // namespace

CommandRegistrar::CommandRegistrar(std::string name, std::string description, CommandSetup setup) {
  Registry().push_back({std::move(name), std::move(description), std::move(setup)});
}

void SetExitStatus(int status) { gExitStatus = status; }
int ExitStatus() { return gExitStatus; }

}  // namespace fonora::cli

int main(int argc, char** argv) {
  using namespace fonora::cli;
  CLI::App app{"fonora: record, convert, play and store sound in databases"};
  app.set_version_flag("--version", std::string("fonora ") + FONORA_VERSION);
  app.require_subcommand(0, 1);
  std::sort(Registry().begin(), Registry().end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (auto& e : Registry()) e.setup(*app.add_subcommand(e.name, e.description));
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One line, like every other error of the tool.
    std::cerr << "fonora: " << e.what() << " (see --help)\n";
    return e.get_exit_code() != 0 ? e.get_exit_code() : 2;
  } catch (const fonora::Exception& e) {
    std::cerr << "fonora: " << (e.Message().empty() ? "internal error" : e.Message()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "fonora: " << e.what() << "\n";
    return 1;
  }
  if (argc == 1) {
    std::cout << app.help();
    return 0;
  }
  return ExitStatus();
}
