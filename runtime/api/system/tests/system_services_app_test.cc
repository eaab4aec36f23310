// The power monitor, the power-save blocker, the native theme and the system settings in
// applications run by the executable: logind and UPower are python3-dbusmock's on a private system
// bus (logind's inhibitors keep their holder's process id: logind_template.py), the desktop portal
// the test's own on a private session bus (desktop_mocks.py).
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/app_runner.h"
#include "runtime/api/tests/ready_child.h"

namespace runtime {
namespace {

using ::platform::x11::testing::VirtualXDisplay;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadyChild;

// Drives the real executable with small scripts and judges it by what they print, while mocks on
// private buses play the desktop services. SetUp brings the buses up before the mocks, because
// Mock builds its command lines from the addresses the buses print. Run puts a shared prelude
// before a test's script and hands the application those same addresses, so the script's mock()
// calls, the application and the C++ side meet the same services. gtest makes a new fixture for
// each test, so a lock, a theme or an inhibitor left by one does not reach the next.
class SystemServicesAppTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns at once and gtest then skips the test body, so a missing daemon
  // or mock shows up as its own message and not as a timeout in a script.
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    const std::string folder = temp_.GetPath().value();
    session_bus_ = testing::StartPrivateSessionBus(folder);
    ASSERT_FALSE(session_bus_->line().empty()) << "dbus-daemon did not start";
    const std::string config = folder + "/system.conf";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // daemon started next reads a complete file. The policy lets any client own any name, which
    // the mocks need to appear as system services.
    std::ofstream(config) << "<busconfig><type>system</type><listen>unix:path=" << folder
                          << "/system</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    // With --print-address=1 the daemon writes its address to standard output, where line() picks
    // it up; an empty line means it never got that far. --nofork keeps the daemon itself as the
    // child held here, not a parent that exits.
    system_bus_ = std::make_unique<ReadyChild>(std::vector<std::string>{
        "dbus-daemon", "--nofork", "--nopidfile", "--print-address=1", "--config-file=" + config});
    ASSERT_FALSE(system_bus_->line().empty()) << "dbus-daemon did not start";
    // The helper's first line is awaited before going on, so the services are there when the
    // sessions are added below and when an application first asks for them.
    system_services_ = std::make_unique<ReadyChild>(Mock({"serve-system"}));
    ASSERT_EQ(system_services_->line(), "ready") << "python3-dbusmock is missing";
    portal_ = std::make_unique<ReadyChild>(Mock({"serve-portal"}));
    ASSERT_EQ(portal_->line(), "ready");
    // This process's session, and another user's.
    for (const char* session : {"c1", "c2"})
      ASSERT_EQ(testing::CommandOutput(Command({"add-session", session})), "");
  }

  // Builds the argument list of one helper call. The addresses go in through env, so this
  // process's own environment stays as it is. Both buses must have been started, since their lines
  // are read here.
  std::vector<std::string> Mock(std::vector<std::string> args) const {
    std::vector<std::string> argv{"env", "DBUS_SYSTEM_BUS_ADDRESS=" + system_bus_->line(),
                                  "DBUS_SESSION_BUS_ADDRESS=" + session_bus_->line(), BRONTILE_DEBIAN_PYTHON,
                                  BRONTILE_DESKTOP_MOCKS};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // The same call as one shell line. Quoting each argument keeps the separators in a bus address
  // away from the shell; an argument must not itself contain a single quote. Error output is
  // folded in, so a caller that expects empty text also notices a helper that failed with a
  // message.
  std::string Command(const std::vector<std::string>& args) const {
    std::string command;
    for (const std::string& arg : Mock(args)) command += "'" + arg + "' ";
    return command + "2>&1";
  }

  // Runs one script to its end and returns its output and exit code. Without a display name, no
  // DISPLAY entry is added to the environment passed on.
  testing::AppOutcome Run(const std::string& script, const std::string& display = std::string()) {
    const base::FilePath main = temp_.GetPath().Append("main.js");
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(base::WriteFile(main, kPrelude + script));
    // XDG_SESSION_ID makes c1 the application's own session, which is what sets it apart from c2
    // in the tests. The two MOCK_ entries are read by mock() in the prelude, whose child processes
    // inherit the bus addresses too.
    std::map<std::string, std::string> environment{
        {"BRONTILE_WINDOW_STATE", temp_.GetPath().Append("windows.json").value()},
        {"DBUS_SYSTEM_BUS_ADDRESS", system_bus_->line()},
        {"DBUS_SESSION_BUS_ADDRESS", session_bus_->line()},
        {"XDG_SESSION_ID", "c1"},
        {"GTK_THEME", ""},
        {"MOCK_PYTHON", BRONTILE_DEBIAN_PYTHON},
        {"MOCK_HELPER", BRONTILE_DESKTOP_MOCKS}};
    if (!display.empty()) environment["DISPLAY"] = display;
    return testing::RunApplication(main.value(), temp_.GetPath(), environment);
  }

  // mock() blocks the script until the helper has exited and throws if it fails, so a change has
  // been asked for before the next line runs. until() gives up quietly after 200 looks of 25 ms,
  // about 5 seconds, and leaves it to the following log line to show the wrong state. The guard
  // ends a stuck script after 30 seconds; done() must clear it.
  static constexpr char kPrelude[] = R"JS(
const { app, powerMonitor, powerSaveBlocker, nativeTheme, systemSettings } = require('brontile');
const { execFileSync } = require('child_process');
const mock = (...args) => execFileSync(process.env.MOCK_PYTHON, [process.env.MOCK_HELPER, ...args], { encoding: 'utf8' });
const log = (...parts) => console.log(parts.map(String).join(' '));
const attempt = (fn) => { try { return 'no error: ' + JSON.stringify(fn()); } catch (e) { return e.name + ': ' + e.message; } };
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test) => { for (let i = 0; i < 200 && !test(); ++i) await wait(25); };
const guard = setTimeout(() => { log('timed out'); app.quit(); }, 30000);
const done = () => { clearTimeout(guard); app.quit(); };
)JS";

  // Members are destroyed in reverse order: the mocks go first, then the buses they are connected
  // to, and last the folder that holds the system bus's configuration and socket.
  base::ScopedTempDir temp_;
  std::unique_ptr<ReadyChild> session_bus_;
  std::unique_ptr<ReadyChild> system_bus_;
  std::unique_ptr<ReadyChild> system_services_;
  std::unique_ptr<ReadyChild> portal_;
};

// Session c2 is locked before c1, so an event wrongly taken from it would land among the six
// expected ones. The 300 ms after the sixth leave time for a surplus event to show.
TEST_F(SystemServicesAppTest, PowerAndSessionEventsOfThisSessionOnly) {
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(async () => {
  const events = [];
  const first = powerMonitor.createPowerMonitor();
  const second = powerMonitor.createPowerMonitor();
  for (const name of ['suspend', 'resume', 'session-lock', 'session-unlock', 'on-battery', 'on-mains'])
    first.on(name, (event) => events.push(name + ':' + typeof event.preventDefault));
  let secondSuspends = 0;
  second.on('suspend', () => ++secondSuspends);
  mock('sleep', 'true');
  mock('sleep', 'false');
  mock('lock', 'c2');
  mock('lock', 'c1');
  mock('unlock', 'c1');
  mock('battery', 'true');
  mock('battery', 'false');
  await until(() => events.length >= 6);
  await wait(300);
  log('events', events.join(' '));
  log('second', secondSuspends, first instanceof require('events'));
  log('idle state', attempt(() => powerMonitor.getIdleState(0)), '|', attempt(() => powerMonitor.getIdleState(-5)),
      '|', powerMonitor.getIdleState(1), '|', attempt(() => powerMonitor.getIdleState('soon')));
  log('queries', powerMonitor.getThermalState(), powerMonitor.getIdleTime(), powerMonitor.isOnBattery());
  mock('locked-hint', 'c2');
  log('another locked', powerMonitor.getIdleState(1));
  mock('locked-hint', 'c1');
  log('locked', powerMonitor.getIdleState(1));
  done();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The match runs from the label to the line break, so it fixes the order and the number of
  // events: a seventh would break it. The word after each colon is the type of the event's
  // preventDefault.
  EXPECT_THAT(run.out, HasSubstr("events suspend:function resume:function session-lock:function "
                                 "session-unlock:function on-battery:function on-mains:function\n"));
  // The second monitor heard the one suspend itself, so events reach each monitor object and not
  // just the first one created.
  EXPECT_THAT(run.out, HasSubstr("second 1 true\n"));
  // 0 and -5 are refused with the same message, 1 is the smallest threshold accepted. For the
  // string argument just the error's type is checked, not its wording.
  EXPECT_THAT(run.out, HasSubstr("idle state TypeError: The idle threshold must be at least one second. | "
                                 "TypeError: The idle threshold must be at least one second. | active | TypeError"));
  // The battery was switched on and off again before this query, hence false.
  EXPECT_THAT(run.out, HasSubstr("queries unknown 0 false\n"));
  // The hint is read when the state is asked for: set on c2 it leaves the answer at active, set on
  // c1 it turns it to locked.
  EXPECT_THAT(run.out, HasSubstr("another locked active\nlocked locked\n"));
  // The guard leaves through app.quit(), so the exit code alone need not tell a timeout from a
  // normal end.
  EXPECT_THAT(run.out, Not(HasSubstr("timed out")));
}

// logind's idle hint is set only by a desktop session that watches input; on a plain X display the
// server's own count of the time since the last input is what holds.
TEST_F(SystemServicesAppTest, TheIdleTimeIsTheDisplaysAndInputEndsIt) {
  VirtualXDisplay server({.width = 320, .height = 240});
  ASSERT_TRUE(server.ok()) << server.skip_reason();
  // This script's poll() has no limit of its own, so the prelude's guard is what ends it if the
  // idle time never moves. xdotool is started without blocking, so that polling goes on while the
  // pointer moves and can catch the zero before the count rises again.
  testing::AppOutcome run = Run(R"JS(
const { execFile } = require('child_process');
const poll = async (test) => { while (!test()) await wait(50); };
app.whenReady().then(async () => {
  await poll(() => powerMonitor.getIdleTime() >= 1);
  log('idle', powerMonitor.getIdleState(1));
  execFile('xdotool', ['mousemove', '7', '9'], (error) => error && log('xdotool', error.message));
  await poll(() => powerMonitor.getIdleTime() === 0);
  log('input seen');
  mock('locked-hint', 'c1');
  log('locked', powerMonitor.getIdleState(1));
  done();
});
)JS",
                                server.name());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The last line comes right after input was seen: a locked session is reported as locked even
  // though the idle time has just started again.
  EXPECT_THAT(run.out, HasSubstr("idle idle\ninput seen\nlocked locked\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("timed out")));
}

// settle() compares the whole inhibitor list with one expected line, so a second inhibitor beside
// the first would never match. The kinds follow the live blockers: sleep for the system one,
// sleep:idle once the display one joins, sleep again when that stops, and nothing after the last.
TEST_F(SystemServicesAppTest, BlockersShareOneInhibitorOfTheStrongestKind) {
  testing::AppOutcome run = Run(R"JS(
// Without the holder's process id.
const inhibitors = () => mock('inhibitors').trim().split('\n').map((line) => line.split(' ').slice(0, 4).join(' ')).join('\n');
const settle = async (want) => { await until(() => inhibitors() === want); return JSON.stringify(inhibitors()); };
app.whenReady().then(async () => {
  const system = powerSaveBlocker.start('keep-system-awake');
  log('system', system, await settle('sleep Brontile Brontile block'));
  const display = powerSaveBlocker.start('keep-display-awake');
  log('display', display, await settle('sleep:idle Brontile Brontile block'));
  log('stop display', powerSaveBlocker.stop(display), await settle('sleep Brontile Brontile block'));
  log('refused', attempt(() => powerSaveBlocker.start('keep-awake')), '|', attempt(() => powerSaveBlocker.start(1)));
  log('unknown', powerSaveBlocker.stop(99), powerSaveBlocker.isStarted(system), powerSaveBlocker.isStarted(display));
  log('stop last', powerSaveBlocker.stop(system), await settle(''), powerSaveBlocker.isStarted(system));
  const again = powerSaveBlocker.start('keep-display-awake');
  log('again', again, await settle('sleep:idle Brontile Brontile block'));
  done();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The quotes come from JSON.stringify, which also makes an empty list visible and would show a
  // second inhibitor as an escaped line break.
  EXPECT_THAT(run.out, HasSubstr("system 0 \"sleep Brontile Brontile block\"\n"));
  EXPECT_THAT(run.out, HasSubstr("display 1 \"sleep:idle Brontile Brontile block\"\n"));
  EXPECT_THAT(run.out, HasSubstr("stop display true \"sleep Brontile Brontile block\"\n"));
  EXPECT_THAT(run.out, HasSubstr("refused TypeError"));
  // Stopping an id that was never given out returns false and disturbs nothing: the system blocker
  // still counts as started, the display one stopped earlier does not.
  EXPECT_THAT(run.out, HasSubstr("unknown false true false\n"));
  EXPECT_THAT(run.out, HasSubstr("stop last true \"\" false\n"));
  // No id is used up by a refused start, and none comes back.
  EXPECT_THAT(run.out, HasSubstr("again 2 \"sleep:idle Brontile Brontile block\"\n"));
}

// The inhibitors are taken by the power-hold service's own process, not by the application's: they
// go with CancelHold while that process lives, a service process that ends is replaced for the live
// requests, and the service lets go when the application's process dies without a word.
TEST_F(SystemServicesAppTest, PowerHoldsAreKeptByTheServiceProcess) {
  testing::AppOutcome run = Run(R"JS(
const fs = require('fs');
// [what, who, why, mode, pid] of each inhibitor.
const holders = () => mock('inhibitors').trim().split('\n').filter(Boolean).map((line) => line.split(' '));
const service = (pid) => {
  try {
    return fs.readFileSync('/proc/' + pid + '/cmdline', 'utf8').split('\0').find((arg) => arg.startsWith('--utility-service-name=')) || 'none';
  } catch (e) { return 'gone'; }
};
const running = (pid) => { try { return !fs.readFileSync('/proc/' + pid + '/stat', 'utf8').match(/^\d+ \(.*\) Z/); } catch (e) { return false; } };
app.whenReady().then(async () => {
  const display = powerSaveBlocker.start('keep-display-awake');
  await until(() => holders().length === 1);
  const [what, who, why, mode, first] = holders()[0] || [];
  log('held', what, who, why, mode, first !== String(process.pid), service(first));
  process.kill(Number(first), 'SIGKILL');
  // One listing per look: the old holder may leave between two listings, before the new one comes.
  await until(() => { const now = holders(); return now.length === 1 && now[0][4] !== first; });
  const [again, , , , second] = holders()[0] || [];
  log('replaced', again, second !== first && second !== String(process.pid), service(second), powerSaveBlocker.isStarted(display));
  powerSaveBlocker.stop(display);
  await until(() => holders().length === 0);
  log('cancelled', holders().length, running(second));
  powerSaveBlocker.start('keep-system-awake');
  await until(() => holders().length === 1);
  const [what3, , , , third] = holders()[0] || [];
  log('held again', what3, third === second);
  log('service', third);
  clearTimeout(guard);
  process.kill(process.pid, 'SIGKILL');
});
)JS");
  // The script ends by killing its own process with SIGKILL, so a zero exit code would mean it
  // left by another way, such as the guard's quit.
  EXPECT_NE(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("timed out"))) << run.err;
  // The true says that the inhibitor's process id is not the application's; the service name is
  // read from that process's command line in /proc.
  EXPECT_THAT(run.out, HasSubstr("held sleep:idle Brontile Brontile block true --utility-service-name=brontile.PowerHoldService\n"));
  // After the first holder was killed, another process holds the same kind of inhibitor, and the
  // blocker's id is still started without the script asking again.
  EXPECT_THAT(run.out, HasSubstr("replaced sleep:idle true --utility-service-name=brontile.PowerHoldService true\n"));
  // No inhibitor is left while its former holder still runs, so it was released by the request and
  // not by the process ending.
  EXPECT_THAT(run.out, HasSubstr("cancelled 0 true\n"));
  // The true means that the next blocker was served by the very process that had let go of the
  // last one.
  EXPECT_THAT(run.out, HasSubstr("held again sleep true\n"));
  // The application's process is gone: its service lets the inhibitor go, and ends.
  std::string left = "?";
  // The script's mock() died with the application, so the list is now asked from here. The
  // question mark lets the loop run at least once; the pauses add up to 10 seconds at most.
  for (int i = 0; i < 400 && !left.empty(); ++i) {
    left = testing::CommandOutput(Command({"inhibitors"}));
    if (!left.empty()) usleep(25000);
  }
  EXPECT_EQ(left, "");
  // The match is case-sensitive and needs the space, so neither the option --utility-service-name
  // nor the name PowerHoldService in earlier lines is taken for this label.
  const size_t at = run.out.find("service ");
  ASSERT_NE(at, std::string::npos);
  // The label with its space is 8 characters long, so "service 4242" followed by a line break
  // gives /proc/4242/stat.
  const std::string stat = "/proc/" + run.out.substr(at + 8, run.out.find('\n', at) - at - 8) + "/stat";
  // Gone, or a zombie that nobody here reaps.
  const auto ended = [&] {
    std::string text;
    // In a stat file the state letter follows the command name's closing bracket, so ") Z " marks
    // a zombie. A file that cannot be read counts as a process that is gone.
    return !base::ReadFileToString(base::FilePath(stat), &text) || text.find(") Z ") != std::string::npos;
  };
  for (int i = 0; i < 400 && !ended(); ++i) usleep(25000);
  EXPECT_TRUE(ended()) << stat;
}

// Colours are first forced by the script and then left to the portal. The fixed waits of 200 and
// 300 ms give an unwanted event time to arrive, since its absence cannot be waited for.
TEST_F(SystemServicesAppTest, ThemeAndSettingsFollowThePortal) {
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(async () => {
  const changes = [];
  nativeTheme.on('changed', (event) => changes.push('changed:' + nativeTheme.usesDarkColors + ':' + typeof event.preventDefault));
  log('theme', nativeTheme.usesDarkColors, nativeTheme.colorSource, nativeTheme.prefersContrast,
      nativeTheme.themeFlag1, nativeTheme.themeFlag2);
  nativeTheme.colorSource = 'dark';
  changes.push('set:' + nativeTheme.usesDarkColors);
  log('refused', attempt(() => { nativeTheme.colorSource = 'Dark'; }), '|',
      attempt(() => { nativeTheme.colorSource = 'dark '; }), '|', nativeTheme.colorSource);
  await wait(200);
  nativeTheme.colorSource = 'dark';
  await wait(200);
  log('changes', changes.join(' '));
  // Back to the desktop's choice, which then turns dark.
  nativeTheme.colorSource = 'system';
  mock('portal-set', 'color-scheme', '1');
  await until(() => changes.length >= 4);
  log('portal', changes.slice(2).join(' '), nativeTheme.usesDarkColors);

  const accents = [];
  systemSettings.on('accent-updated', (event, color) => accents.push(color));
  log('accent', systemSettings.accentColorHex());
  mock('portal-set', 'accent-color', '0', '120', '215', '196');
  mock('portal-set', 'accent-color', '0', '120', '215', '196');
  await until(() => accents.length >= 1);
  await wait(300);
  log('accents', accents.join(','), systemSettings.accentColorHex());
  log('colours', systemSettings.colorByName('window'), '|', attempt(() => systemSettings.colorByName('nope')), '|',
      attempt(() => systemSettings.colorByName()));
  log('media', systemSettings.mediaAccessState('screen'), systemSettings.mediaAccessState('camera'),
      systemSettings.mediaAccessState('microphone'), '|', attempt(() => systemSettings.mediaAccessState('Microphone')));
  const flags = systemSettings.systemSettingFlags();
  log('flags', JSON.stringify(flags), flags !== systemSettings.systemSettingFlags(), systemSettings.platformFlag());
  log('same', require('brontile').systemSettings === systemSettings, systemSettings instanceof require('events'));
  done();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("theme false system false false false\n"));
  EXPECT_THAT(run.out, HasSubstr("refused TypeError"));
  // Names are matched exactly: 'Dark' and 'dark ' are both refused, and the source set before them
  // stays in force.
  EXPECT_THAT(run.out, HasSubstr(" | dark\n"));
  // At once on the write, the event later; a write that changes nothing emits nothing.
  EXPECT_THAT(run.out, HasSubstr("changes set:true changed:true:function\n"));
  // The first two entries were sliced off. Going back to the desktop's choice gives the event with
  // false, the portal's change to dark the one with true.
  EXPECT_THAT(run.out, HasSubstr("portal changed:false:function changed:true:function true\n"));
  // Eight hex digits, red, green, blue and alpha: this is the colour before the script sets one.
  EXPECT_THAT(run.out, HasSubstr("accent 0078d7ff\n"));
  // 0, 120, 215 and 196 become 00, 78, d7 and c4. The colour was set twice with the same values
  // but is listed once; a second event would add another after a comma.
  EXPECT_THAT(run.out, HasSubstr("accents 0078d7c4 0078d7c4\n"));
  // The desktop is dark by now: the dark palette's window colour.
  EXPECT_THAT(run.out, HasSubstr("colours #1e1e1eff | Error: Unknown colour name: nope | TypeError"));
  // Media names are case-sensitive too: 'microphone' is answered, 'Microphone' is an error.
  EXPECT_THAT(run.out, HasSubstr("media granted granted granted | Error: Invalid media type\n"));
  // The first true after the object says that each of the two calls returned an object of its own,
  // so a script that changes one does not alter the other. darkColors follows the portal's dark
  // setting made earlier.
  EXPECT_THAT(run.out, HasSubstr(R"(flags {"highContrast":false,"darkColors":true,"animations":true} true true)"));
  // Requiring the module again yields the same settings object, so listeners added through either
  // reference share one emitter.
  EXPECT_THAT(run.out, HasSubstr("same true true\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("timed out")));
}

}  // namespace
}  // namespace runtime
