// The prepared start of script-runtime mode: a heap made once, at build time, by the runtime's own
// snapshot builder from runtime/js/prepared_start.js, from which script mode starts instead of
// bootstrapping the runtime's internal scripts from source.
//
// The heap file ("<executable>.startup", beside the executable) is the runtime's snapshot blob as
// the runtime writes it. Beside it, "<executable>.startup.stamp" records what it was made for and
// what it holds:
//   brontile prepared start 1
//   executable <build id of the executable>
//   libnode <build id of the runtime library>
//   size <byte count of the heap file>
//   sha256 <lower-case hexadecimal digest of the heap file>
// A heap file whose stamp is missing, names another build or does not match its bytes is not used:
// the runtime would end the process on a damaged blob, so nothing reaches it unchecked.
#ifndef BRONTILE_RUNTIME_STARTUP_PREPARED_START_H_
#define BRONTILE_RUNTIME_STARTUP_PREPARED_START_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// Names another heap file than the one beside the executable; set and empty, no prepared start is
// used. For tests and for packagers that keep the file elsewhere.
inline constexpr char kPreparedStartVariable[] = "BRONTILE_STARTUP_DATA";
// Set by the build step that makes the heap file: once the runtime has written it, its stamp is
// written too.
inline constexpr char kWritePreparedStartVariable[] = "BRONTILE_WRITE_STARTUP_STAMP";

inline constexpr char kPreparedStartExtension[] = ".startup";

// The application's prepared start: the browser process's main-script environment starts from
// "<executable>.app.startup", made by the build from runtime/js/app_prepared_start.js under the
// browser's engine flags, stamped as above. The variable names another file; set and empty, or
// with BRONTILE_STARTUP_DATA set and empty, the application starts without a heap.
inline constexpr char kAppPreparedStartVariable[] = "BRONTILE_APP_STARTUP_DATA";
inline constexpr char kAppPreparedStartExtension[] = ".app.startup";
inline constexpr char kPreparedStartStampExtension[] = ".stamp";

// Runtime options that leave the prepared heap usable: they change neither the engine's
// configuration (the heap records it, and the runtime refuses a heap made under another) nor what
// the runtime sets up before the heap is made. Options with a value may give it as the next
// argument. Sorted.
inline constexpr std::string_view kPreparedStartOptions[] = {
    "--cpu-prof",         "--cpu-prof-dir",         "--cpu-prof-name",  "--enable-source-maps", "--eval",
    "--heap-prof",        "--heap-prof-dir",        "--heap-prof-name", "--input-type",         "--no-deprecation",
    "--no-warnings",      "--print",                "--require",        "--title",              "--trace-deprecation",
    "--trace-uncaught",   "--trace-warnings",       "--unhandled-rejections", "-e",             "-p",
    "-r"};
inline constexpr std::string_view kPreparedStartValueOptions[] = {
    "--cpu-prof-dir", "--cpu-prof-name", "--eval",  "--heap-prof-dir", "--heap-prof-name", "--input-type",
    "--print",        "--require",       "--title", "--unhandled-rejections", "-e", "-p", "-r"};

// Whether a process with these arguments (program first) may start from the prepared heap: every
// runtime option before the script is one of the above.
bool ArgumentsAllowPreparedStart(const std::vector<std::string>& args);

// The GNU build id of the executable or of the loaded runtime library, as lower-case hexadecimal;
// empty when it has none.
std::string GetExecutableBuildId();
std::string GetRuntimeLibraryBuildId();

// The stamp text for the heap file at `path` as it is now; nothing when it cannot be read or this
// build has no build ids.
std::optional<std::string> MakePreparedStartStamp(const std::string& path);
bool WritePreparedStartStamp(const std::string& path);

// The heap file to start from: the one the variable names, else the one beside the executable,
// when its stamp matches this build and its bytes; nothing otherwise.
std::optional<std::string> FindPreparedStart();
// The same for the application's heap file.
std::optional<std::string> FindAppPreparedStart();

// Script coverage (the runtime's reports in the directory that NODE_V8_COVERAGE names) of a process
// started from the prepared heap: the heap holds scripts that a plain start never has, the snapshot
// builder's main script and the heap's entry script. Their entries are taken out of the reports
// this process wrote, so that the reports list what a plain start lists.
inline constexpr char kSnapshotBuilderScriptUrl[] = "node:internal/main/mksnapshot";
// Removes the entries whose "url" is one of `urls` from the text of one report, leaving every
// other byte as it was; false (and the text unchanged) when the text is not a report.
bool RemoveCoverageEntries(std::string* report, const std::vector<std::string>& urls);
// Applies RemoveCoverageEntries to every report of process `pid` in `directory`
// ("coverage-<pid>-<time>-<thread>.json").
void RemoveCoverageEntriesOfProcess(const std::string& directory, int pid, const std::vector<std::string>& urls);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_PREPARED_START_H_
