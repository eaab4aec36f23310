/*
 * Turns a token list into a program, a switch map and plain arguments, and back again. The
 * constructors and AppendArguments() feed ParseTokens(), which hands each token either to
 * AppendSwitch() or to the argument list; GetArgv() rebuilds tokens from that state. The
 * process-wide instance sits behind one mutex that covers its creation, lookup and removal, but
 * not what callers do through the pointer they get.
 */
#include "base/command_line.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "base/logging.h"

namespace base {
namespace {

std::mutex& CurrentMutex() {
  static std::mutex mutex;
  return mutex;
}
// Touched only with CurrentMutex() held.
std::unique_ptr<CommandLine>& Current() {
  static std::unique_ptr<CommandLine> current;
  return current;
}

// Splits "--name=value" into its parts; false for a token that is not a switch.
bool ParseSwitch(const std::string& token, std::string* name, std::string* value) {
  // The shortest switch has three characters, such as "--a"; "-x" and "-ab" fail here and become
  // arguments.
  if (token.size() < 3 || token[0] != '-' || token[1] != '-') return false;
  // The first '=' splits, so "--a=b=c" has eq 3 and gives the name "a" and the value "b=c".
  size_t eq = token.find('=');
  if (eq == 2) return false;  // "--=x" has no name
  *name = token.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
  *value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
  return true;
}

CommandLine::StringVector ReadProcSelfCmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CommandLine::StringVector argv;
  size_t start = 0;
  // Each argument ends in a NUL, and two NULs in a row keep an empty argument: "a\0\0b\0" gives
  // "a", "" and "b". A file that cannot be read gives no tokens, hence an empty command line.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

}  // namespace

CommandLine::CommandLine(const FilePath& program) : program_(program) {}

CommandLine::CommandLine(int argc, const char* const* argv) {
  StringVector tokens;
  // A null entry becomes an empty token, because a std::string cannot be built from null.
  for (int i = 0; i < argc; ++i) tokens.emplace_back(argv[i] ? argv[i] : "");
  *this = CommandLine(tokens);
}

CommandLine::CommandLine(const StringVector& argv) {
  if (argv.empty()) return;
  program_ = FilePath(argv[0]);
  AppendArguments(StringVector(argv.begin() + 1, argv.end()));
}

void CommandLine::Init(int argc, const char* const* argv) {
  std::lock_guard lock(CurrentMutex());
  if (Current()) return;
  Current() = std::make_unique<CommandLine>(argc, argv);
}

// The pointer stays valid until Reset() destroys the object.
CommandLine* CommandLine::ForCurrentProcess() {
  std::lock_guard lock(CurrentMutex());
  if (!Current()) Current() = std::make_unique<CommandLine>(ReadProcSelfCmdline());
  return Current().get();
}

bool CommandLine::InitializedForCurrentProcess() {
  std::lock_guard lock(CurrentMutex());
  return Current() != nullptr;
}

void CommandLine::Reset() {
  std::lock_guard lock(CurrentMutex());
  Current().reset();
}

// The end mark is remembered between calls: once "--" was parsed, a later "--x" given here is an
// argument. AppendSwitch() does not look at the flag.
void CommandLine::AppendArguments(const StringVector& tokens) { ParseTokens(tokens, !switches_ended_); }

void CommandLine::ParseTokens(const StringVector& tokens, bool switches_allowed) {
  for (const std::string& token : tokens) {
    // Only the first "--" is dropped; a second one finds switches_allowed false and is stored as
    // an argument.
    if (switches_allowed && token == "--") {
      switches_allowed = false;
      switches_ended_ = true;
      continue;
    }
    std::string name, value;
    if (switches_allowed && ParseSwitch(token, &name, &value)) {
      AppendSwitch(name, value);
    } else {
      args_.push_back(token);
    }
  }
}

bool CommandLine::HasSwitch(std::string_view name) const { return switches_.find(name) != switches_.end(); }

std::string CommandLine::GetSwitchValue(std::string_view name) const {
  auto it = switches_.find(name);
  return it == switches_.end() ? std::string() : it->second;
}

void CommandLine::AppendSwitch(std::string_view name, std::string_view value) {
  // A name with '=' would not survive GetArgv() and a new parse: "a=b" with the value "c" would
  // read back as "a" with "b=c".
  CHECK(!name.empty() && name.find('=') == std::string_view::npos) << "bad switch name '" << name << "'";
  auto [it, inserted] = switches_.insert_or_assign(std::string(name), std::string(value));
  // Only a new name joins the order, so the map and the list hold the same names, once each;
  // RemoveSwitch() and GetArgv() rely on that. "--a=1 --b --a=2" is listed as a, b, with a holding
  // 2.
  if (inserted) switch_order_.emplace_back(name);
}

void CommandLine::RemoveSwitch(std::string_view name) {
  auto it = switches_.find(name);
  if (it == switches_.end()) return;
  switches_.erase(it);
  switch_order_.erase(std::find(switch_order_.begin(), switch_order_.end(), name));
}

// A name that `source` lacks leaves this object's own switch as it was.
void CommandLine::CopySwitchesFrom(const CommandLine& source, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto it = source.switches_.find(name);
    if (it != source.switches_.end()) AppendSwitch(it->first, it->second);
  }
}

CommandLine::StringVector CommandLine::GetArgv() const {
  StringVector argv{program_.value()};
  for (const std::string& name : switch_order_) {
    const std::string& value = switches_.find(name)->second;
    // An empty value and no value are stored alike, so "--a=" comes back as "--a".
    argv.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
  }
  // An argument that is exactly "--" counts too, or the next parse would swallow it as the end
  // mark. "-x" needs no mark.
  bool needs_end = std::any_of(args_.begin(), args_.end(),
                               [](const std::string& a) { return a.size() >= 2 && a[0] == '-' && a[1] == '-'; });
  if (needs_end) argv.push_back("--");
  argv.insert(argv.end(), args_.begin(), args_.end());
  return argv;
}

std::string CommandLine::GetCommandLineString() const {
  std::string out;
  for (const std::string& token : GetArgv()) {
    if (!out.empty()) out += ' ';
    // An empty token is quoted as well, so that it shows up as "" instead of vanishing between
    // spaces.
    if (token.find_first_of(" \t\"'\\") == std::string::npos && !token.empty()) {
      out += token;
      continue;
    }
    out += '"';
    for (char c : token) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace base
