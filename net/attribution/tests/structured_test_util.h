// Header values read back by an outside parser: npm structured-headers under node
// (data/parse_structured.js), for the tests of the headers we write.
#ifndef BRONTILE_NET_ATTRIBUTION_TESTS_STRUCTURED_TEST_UTIL_H_
#define BRONTILE_NET_ATTRIBUTION_TESTS_STRUCTURED_TEST_UTIL_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/feature_list.h"

namespace net::testing {

// Why the outside parser cannot run here; empty when it can.
inline std::string OutsideParserMissing() {
  const char* node = std::getenv("NET_TOKENS_NODE");
  const char* modules = std::getenv("NET_TOKENS_NODE_MODULES");
  if (!node || !modules || !std::filesystem::exists(node)) return "node is not set up for the tests";
  if (!std::filesystem::exists(std::string(modules) + "/structured-headers/package.json"))
    return std::string("structured-headers is not installed in ") + modules + " (scripts/setup installs it)";
  return {};
}

inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// One line per text: the plain form data/parse_structured.js prints (kind "dictionary" or "list").
inline std::vector<std::string> ParseOutside(const std::string& kind, const std::vector<std::string>& texts) {
  std::string command = "NODE_PATH=" + ShellQuote(std::getenv("NET_TOKENS_NODE_MODULES")) + " " +
                        ShellQuote(std::getenv("NET_TOKENS_NODE")) + " " + ShellQuote(PARSE_STRUCTURED_SCRIPT) + " " + kind;
  for (const std::string& text : texts) command += " " + ShellQuote(text);
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Sets the process's feature list for the lifetime of the object.
class ScopedFeatures {
 public:
  ScopedFeatures(const char* enable, const char* disable) {
    saved_ = base::FeatureList::ClearInstance();
    base::FeatureList::InitializeInstance(enable, disable);
  }
  ~ScopedFeatures() {
    base::FeatureList::ClearInstance();
    if (saved_) base::FeatureList::SetInstance(std::move(saved_));
  }

 private:
  std::unique_ptr<base::FeatureList> saved_;
};

}  // namespace net::testing

#endif  // BRONTILE_NET_ATTRIBUTION_TESTS_STRUCTURED_TEST_UTIL_H_
