// SPDX-License-Identifier: MIT
// fonora form show: a form file listed with its components and properties, and a bad one reported
// by component and property.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct ToolRun {
  int status;
  std::string output;
};

// Runs the fonora tool with the arguments, capturing stdout and stderr together.
ToolRun Fonora(const std::string& args) {
  const std::string cmd = std::string(FONORA_CLI) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(FormShow, ListsAFormAndReportsABadOneByComponentAndProperty) {
  ToolRun ok =
      Fonora("form show " + WriteTemp("empty_form.json", R"({"name": "F", "components": []})"));
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find("0 components"), std::string::npos) << ok.output;

  ToolRun bad = Fonora("form show " + WriteTemp("bad_form.json", R"({"components": [
      {"name": "Fonora", "class": "TNoSuchClass"}]})"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.output.find("component \"Fonora\": unknown class \"TNoSuchClass\""),
            std::string::npos)
      << bad.output;

  ToolRun broken = Fonora("form show " + WriteTemp("broken_form.json", "{\"components\": ["));
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.output.find("not valid JSON"), std::string::npos) << broken.output;
}

}  // namespace
