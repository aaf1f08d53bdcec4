// SPDX-License-Identifier: MIT
// fonora form show FORM.json: the components a form file holds, with their properties as a
// designer shows them (a property editor's text where one is declared).
#include <iostream>
#include <memory>

#include "CommandRun.h"
#include "Commands.h"
#include "Messages.h"
#include "component/FormClasses.h"
#include "filer/DesignIntf.h"
#include "filer/Filer.h"

namespace fonora::cli {
namespace {

void Show(const std::string& FileName) {
  RegisterFormClasses();
  TComponent root;
  // Showing a form runs nothing, so any handler name is taken as it stands.
  TEventHandlers handlers;
  handlers.SetAcceptAnyName(true);
  std::vector<TComponent*> components = ReadFormFile(&root, FileName, &handlers);
  std::cout << Printable(FileName) << ": " << components.size()
            << (components.size() == 1 ? " component" : " components") << "\n";
  for (TComponent* c : components) {
    const TClassInfo* info = TClassInfo::Of(c);
    std::cout << "\n"
              << Printable(c->Name()) << " (" << (info ? info->Name() : c->ClassName()) << ")\n";
    for (const TPropertyText& p : DescribeProperties(c))
      std::cout << "  " << p.Path << " = " << p.Value << "\n";
  }
}

void SetupForm(CLI::App& Sub) {
  Sub.require_subcommand(1);
  CLI::App* show =
      Sub.add_subcommand("show", "List the components of a form file and their properties");
  auto file = std::make_shared<std::string>();
  show->add_option("FORM", *file, "the form file (JSON)")->required();
  show->callback([file] { RunCommand("form show", [&] { Show(*file); }); });
}

CommandRegistrar reg("form", "Show what form files hold", &SetupForm);

}  // namespace
}  // namespace fonora::cli
