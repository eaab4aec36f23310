// The process command line: the program, switches ("--name" or "--name=value") and arguments.
// A lone "--" ends the switches: every later token is an argument, even one starting with "--".
// Switch names are case-sensitive; when a switch is given twice the last value wins.
#ifndef BRONTILE_BASE_COMMAND_LINE_H_
#define BRONTILE_BASE_COMMAND_LINE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"

namespace base {

class CommandLine {
 public:
  using StringVector = std::vector<std::string>;
  using SwitchMap = std::map<std::string, std::string, std::less<>>;

  enum NoProgram { NO_PROGRAM };
  explicit CommandLine(NoProgram) {}
  explicit CommandLine(const FilePath& program);
  CommandLine(int argc, const char* const* argv);
  explicit CommandLine(const StringVector& argv);

  // The process-wide command line. Init() sets it from main()'s arguments (a second call is
  // ignored); without Init() it is read from /proc/self/cmdline on first use.
  static void Init(int argc, const char* const* argv);
  static CommandLine* ForCurrentProcess();
  static bool InitializedForCurrentProcess();
  // Drops the process-wide command line (tests only).
  static void Reset();

  FilePath GetProgram() const { return program_; }
  void SetProgram(const FilePath& program) { program_ = program; }

  bool HasSwitch(std::string_view name) const;
  // The value of a switch; empty when it is absent or has no value.
  std::string GetSwitchValue(std::string_view name) const;
  FilePath GetSwitchValuePath(std::string_view name) const { return FilePath(GetSwitchValue(name)); }
  const SwitchMap& GetSwitches() const { return switches_; }

  void AppendSwitch(std::string_view name) { AppendSwitch(name, ""); }
  void AppendSwitch(std::string_view name, std::string_view value);
  void AppendSwitchPath(std::string_view name, const FilePath& path) { AppendSwitch(name, path.value()); }
  void RemoveSwitch(std::string_view name);
  // Copies the listed switches (with their values) that `source` has.
  void CopySwitchesFrom(const CommandLine& source, const std::vector<std::string>& names);

  const StringVector& GetArgs() const { return args_; }
  void AppendArg(std::string_view arg) { args_.emplace_back(arg); }

  // Parses tokens as if they followed the ones already given (the program is not among them).
  void AppendArguments(const StringVector& tokens);

  // Program, then switches in the order they were first given, then "--" when some argument would
  // otherwise read as a switch, then the arguments. Parsing it again gives an equal command line.
  StringVector GetArgv() const;
  // GetArgv() joined with spaces, each token quoted when it holds a space or quote (for logs).
  std::string GetCommandLineString() const;

 private:
  void ParseTokens(const StringVector& tokens, bool switches_allowed);

  FilePath program_;
  SwitchMap switches_;
  std::vector<std::string> switch_order_;
  StringVector args_;
  bool switches_ended_ = false;
};

}  // namespace base

#endif  // BRONTILE_BASE_COMMAND_LINE_H_
