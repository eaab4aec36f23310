// Desktop notifications in applications run by the executable, shown by a notification service of
// the test's own (notification_server.py, python3-dbus) on a private dbus-daemon.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"
#include "runtime/api/tests/ready_child.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using testing::ReadyChild;

// Runs whole applications against a D-Bus session bus that belongs to the test, then judges them
// from two records: what the script printed and what the notification server logged. SetUp starts
// the bus and StartServer optionally puts a service on it. Run writes the script to disk and
// returns once the application has ended, and only then is the server's log read. The printed
// lines show which events reached the script and in what order, while the log shows what was asked
// of the service.
class NotificationAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    bus_ = testing::StartPrivateSessionBus(temp_.GetPath().value());
    // The child's line is the bus address, which is later handed to both the server and the
    // application, so nothing can run without it.
    ASSERT_FALSE(bus_->line().empty()) << "dbus-daemon did not start";
  }

  // Must run before Run() in tests that need a service. The ASSERT below only leaves this helper,
  // so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void StartServer(const std::string& mode = std::string()) {
    // Going through env gives the address to the server process alone and leaves the test's own
    // environment as it was.
    std::vector<std::string> argv{"env", "DBUS_SESSION_BUS_ADDRESS=" + bus_->line(), BRONTILE_DEBIAN_PYTHON,
                                  BRONTILE_NOTIFICATION_SERVER, ServerLog().value()};
    if (!mode.empty()) argv.push_back(mode);
    server_ = std::make_unique<ReadyChild>(argv);
    // Waiting for this line keeps the application from calling the service before the server has
    // announced itself.
    ASSERT_EQ(server_->line(), "ready");
  }
  base::FilePath ServerLog() const { return temp_.GetPath().Append("server.log"); }
  std::string ReadServerLog() const {
    std::string text;
    base::ReadFileToString(ServerLog(), &text);
    return text;
  }

  // The bus address is a parameter rather than always bus_->line(), so that a test can point the
  // application at a bus that is not there. A second call in the same test overwrites main.js and
  // uses the same windows.json path.
  testing::AppOutcome Run(const std::string& script, const std::string& bus_address) {
    const base::FilePath main = temp_.GetPath().Append("main.js");
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_TRUE(base::WriteFile(main, kPrelude + script));
    return testing::RunApplication(main.value(), temp_.GetPath(),
                                   {{"BRONTILE_WINDOW_STATE", temp_.GetPath().Append("windows.json").value()},
                                    {"DBUS_SESSION_BUS_ADDRESS", bus_address}});
  }

  // Helpers put ahead of each script. `record` prints the label, the event name and typeof
  // event.preventDefault, so "function" in an expected line proves that an event object came
  // first; the event's own arguments follow it. `next` drops that event and resolves with the
  // arguments alone. `guard` ends a stuck script after 20 seconds through the same app.quit() as
  // `done`, so the printed "timed out" is what tells the two endings apart.
  static constexpr char kPrelude[] = R"JS(
const { app, DesktopNotification, isSupported } = require('brontile');
const log = (...parts) => console.log(parts.map(String).join(' '));
const json = (value) => JSON.stringify(value);
const attempt = (fn) => { try { return 'no error: ' + json(fn()); } catch (e) { return e.name + ': ' + e.message; } };
const next = (n, name) => new Promise((resolve) => n.once(name, (event, ...args) => resolve(args)));
const record = (n, label) => {
  for (const name of ['show', 'click', 'close', 'reply', 'action', 'failed'])
    n.on(name, (event, ...args) => log(label, name, typeof event.preventDefault, ...args));
  return n;
};
const guard = setTimeout(() => { log('timed out'); app.quit(); }, 20000);
const done = () => { clearTimeout(guard); app.quit(); };
)JS";

  // Members are destroyed in reverse order: the server before the bus it is connected to, and the
  // directory holding the log and scripts last.
  base::ScopedTempDir temp_;
  std::unique_ptr<ReadyChild> bus_;
  std::unique_ptr<ReadyChild> server_;
};

// No server is started and show() is not called, so the outcome depends on the object's properties
// alone.
TEST_F(NotificationAppTest, PropertiesBeforeAnyServiceIsAsked) {
  testing::AppOutcome run = Run(R"JS(
log('before ready', attempt(() => new DesktopNotification()));
app.whenReady().then(() => {
  const blank = new DesktopNotification(5);
  log('defaults', json(['title', 'subtitle', 'body', 'timeoutType', 'platformText', 'urgency', 'sound',
                        'closeButtonText', 'toastXml', 'silent', 'hasReply', 'actions'].map((k) => blank[k])));
  log('text only', json(new DesktopNotification({ actions: [{ text: 'Only text' }] }).actions));
  log('empty', json(new DesktopNotification({ actions: [] }).actions));
  const n = new DesktopNotification({ title: 7, silent: 'yes', body: 'Body', actions: [{ type: 'button' }] });
  log('options', json([n.title, n.silent, n.body, n.actions]));
  log('actions number', attempt(() => { n.actions = 5; }));
  log('actions kept', json(n.actions));
  log('title number', attempt(() => { n.title = 7; }), json(n.title));
  n.subtitle = 'Sub'; n.hasReply = true; n.actions = [{ type: 'button', text: 'Go' }];
  log('set', json([n.subtitle, n.hasReply, n.actions]), n instanceof require('events'));
  done();
});
)JS", "unix:path=" + temp_.GetPath().Append("bus").value());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("before ready Error: Cannot create a Notification before app ready.\n"));
  // The constructor was given 5 instead of an options object and still succeeds with defaults:
  // nine empty strings, two false flags and an empty list, in the order of the script's key array.
  EXPECT_THAT(run.out, HasSubstr(R"(defaults ["","","","","","","","","",false,false,[]])"));
  // An action without a type makes the whole list fail to convert, so the default empty list
  // stays. An empty array does convert and prints the same.
  EXPECT_THAT(run.out, HasSubstr("text only []\nempty []\n"));
  // Options are not coerced: 7 does not become "7", nor does 'yes' become true. One bad option
  // does not stop the later ones from being read, and an action's missing text becomes an empty
  // string.
  EXPECT_THAT(run.out, HasSubstr(R"(options ["",false,"Body",[{"text":"","type":"button"}]])"));
  // Assigning to a property is stricter than passing an option: a value of the wrong type throws
  // instead of being ignored.
  EXPECT_THAT(run.out, HasSubstr("actions number TypeError"));
  // The failed assignment left the earlier list in place.
  EXPECT_THAT(run.out, HasSubstr(R"(actions kept [{"text":"","type":"button"}])"));
  EXPECT_THAT(run.out, HasSubstr(R"(title number TypeError)"));
  // "text" comes before "type" although the script wrote them the other way round, because reading
  // the property builds new objects from the stored actions. The final true is the instanceof
  // check against Node's event emitter.
  EXPECT_THAT(run.out, HasSubstr(R"(set ["Sub",true,[{"text":"Go","type":"button"}]] true)"));
}

// No mode is passed, so the titles tell the server which user to play: "click me", "action 1",
// "reply Hello there" and so on. Changing a title changes what happens to that notification.
TEST_F(NotificationAppTest, TheServiceShowsNotificationsAndReportsWhatTheUserDoes) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  testing::AppOutcome run = Run(R"JS(
// The desktop shows the application's name with its notifications.
app.setName('Build Watcher');
app.whenReady().then(async () => {
  log('supported', isSupported());
  const n = record(new DesktopNotification({
    title: 'click me', subtitle: 'Sub', body: 'Body', urgency: 'critical', silent: true, sound: 'bell',
    timeoutType: 'never', actions: [{ type: 'button', text: 'Yes' }, { type: 'button', text: 'No' }] }), 'first');
  n.show();
  await next(n, 'click');
  // The next show closes the first notification, then shows one the user answers with action 1.
  n.title = 'action 1';
  n.urgency = 'low';
  n.silent = false;
  n.show();
  await next(n, 'action');
  // Two pixels as the native image module takes them (blue, green, red, alpha).
  const icon = require('brontile').imageModule.createFromPixels(Buffer.from([16, 32, 48, 255, 0, 0, 0, 0]),
                                                                { width: 2, height: 1 });
  const closing = record(new DesktopNotification({ title: 'close it', icon }), 'closing');
  closing.show();
  await next(closing, 'close');
  // Dismissed by the user: closed already, so closing it asks nothing of the service.
  closing.close();
  const reply = record(new DesktopNotification({ title: 'reply Hello there', hasReply: true }), 'replying');
  reply.show();
  await next(reply, 'reply');
  // A click that another client of the bus claims comes from the service is not one.
  const spoofed = record(new DesktopNotification({ title: 'spoofed click' }), 'spoofed');
  spoofed.show();
  await next(spoofed, 'close');
  done();
});
)JS", bus_->line());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("supported true\nfirst show function\nfirst click function\n"));
  // The same object is shown a second time with its actions unchanged. Index 1 is the position in
  // that array, so the user chose "No".
  EXPECT_THAT(run.out, HasSubstr("first show function\nfirst action function 1\n"));
  EXPECT_THAT(run.out, HasSubstr("closing show function\nclosing close function\n"));
  EXPECT_THAT(run.out, HasSubstr("replying show function\nreplying reply function Hello there\n"));
  // The two lines must be adjacent: a forged click that got through would print its own line
  // between them.
  EXPECT_THAT(run.out, HasSubstr("spoofed show function\nspoofed close function\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("timed out")));
  // A notification closed by the application reports no close of its own.
  EXPECT_THAT(run.out, Not(HasSubstr("first close")));

  // Each call is one line of JSON with its keys in alphabetical order, so the expected fragments
  // have to list them in that order too.
  const std::string calls = ReadServerLog();
  // A notification that never times out is a reminder, with its dismiss button.
  EXPECT_THAT(calls, HasSubstr(R"({"actions": ["default", "", "0", "Yes", "1", "No", "dismiss", "Dismiss"], "app_icon": "", )"
                               R"("app_name": "Build Watcher", "body": "Sub\nBody", "call": "Notify", "hints": {"sound-name": "bell", )"
                               R"("suppress-sound": true, "urgency": 2}, "id": 1, "summary": "click me", "timeout": 0})"));
  // The first id is closed before the next Notify.
  EXPECT_THAT(calls, HasSubstr("{\"call\": \"CloseNotification\", \"id\": 1}\n{\"actions\""));
  // Changes made between two shows take effect: urgency goes from critical (2) to low (0), and
  // suppress-sound disappears once silent is false, while the untouched sound name stays.
  EXPECT_THAT(calls, HasSubstr(R"("hints": {"sound-name": "bell", "urgency": 0}, "id": 2, "summary": "action 1")"));
  EXPECT_THAT(calls, HasSubstr(R"({"actions": ["default", "", "inline-reply", "Reply"], )"));
  // Id 3 is the notification the user dismissed, so the script's later close() must not send a
  // call.
  EXPECT_THAT(calls, Not(HasSubstr(R"({"call": "CloseNotification", "id": 3})")));
  // The image is 2 by 1 pixels with a row of 2 * 4 = 8 bytes, alpha, 8 bits a sample and 4
  // channels. The script's blue 16, green 32, red 48 arrives as 48, 32, 16, since this hint takes
  // red first. With no urgency or timeoutType set there is no urgency hint, and the timeout is -1,
  // which leaves it to the service.
  EXPECT_THAT(calls, HasSubstr(R"("hints": {"image-data": [2, 1, 8, true, 8, 4, 8, [48, 32, 16, 255]]}, "id": 3, )"
                               R"("summary": "close it", "timeout": -1})"));
}

TEST_F(NotificationAppTest, TheApplicationsToastXmlAndTheRemindersDismissButton) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(async () => {
  const own = record(new DesktopNotification({ title: 'ignored', silent: false, toastXml:
    '<toast scenario="reminder"><visual><binding template="ToastText02"><text id="1">click &amp; go</text>' +
    '<text id="2">From XML</text></binding></visual><audio silent="true"/></toast>' }), 'own');
  own.show();
  await next(own, 'click');
  const broken = record(new DesktopNotification({ title: 'never shown', toastXml: '<toast><visual>' }), 'broken');
  // Refused while shown: the failure is reported from show() itself.
  const failing = next(broken, 'failed');
  broken.show();
  await failing;
  const reminder = record(new DesktopNotification({ title: 'action dismiss', timeoutType: 'never' }), 'reminder');
  reminder.show();
  await next(reminder, 'close');
  done();
});
)JS", bus_->line());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("own show function\nown click function\n"));
  // Only the fixed text and the code are compared; the description after the colon is left open.
  EXPECT_THAT(run.out, HasSubstr("broken failed function Loading the toast XML failed, code: 0xc00ce502: "));
  EXPECT_THAT(run.out, Not(HasSubstr("broken show")));
  // The dismiss button reaches the script as "close" and not as "action", because it is not one of
  // the application's own actions.
  EXPECT_THAT(run.out, HasSubstr("reminder show function\nreminder close function\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("timed out")));
  const std::string calls = ReadServerLog();
  // The XML wins over the options: its first text replaces the title, with &amp; decoded, its
  // second becomes the body, and its audio element silences the sound although silent was false.
  // The reminder scenario gives urgency 2 and timeout 0, meaning no expiry.
  EXPECT_THAT(calls, HasSubstr(R"("body": "From XML", "call": "Notify", "hints": {"suppress-sound": true, "urgency": 2}, )"
                               R"("id": 1, "summary": "click & go", "timeout": 0})"));
  // XML that does not load is not replaced by a notification built from the title.
  EXPECT_THAT(calls, Not(HasSubstr("never shown")));
  // A click takes the notification off the screen; the dismiss button closes the reminder.
  EXPECT_THAT(calls, HasSubstr(R"({"call": "CloseNotification", "id": 1})"));
  // The broken toast used up no id, so the reminder, third in the script, is number 2.
  EXPECT_THAT(calls, HasSubstr(R"({"call": "CloseNotification", "id": 2})"));
}

// A page's notification goes through its session's permission handler to the service; the click
// comes back to the page. A refused page shows nothing and hears an error.
TEST_F(NotificationAppTest, APagesNotificationIsShownWhenItsSessionAllowsIt) {
  // The page's titles carry no instruction for the server, so this mode has it click whatever it
  // shows.
  ASSERT_NO_FATAL_FAILURE(StartServer("click-every"));
  // One page serves both runs. notify.html has no title element, so its notification is called
  // "t"; refused.html gets one put in front, and that name makes its notification recognisable in
  // the output and the log.
  const std::string page = R"(<script>
const report = (...parts) => pageIpc.send('page', parts.map(String).join(' '));
const n = new Notification(document.title || 't', { body: 'b', tag: 'x' });
report('made', n.title, n.body, n.tag, n.silent, n.requireInteraction, Notification.permission, n instanceof EventTarget);
n.onshow = () => report('show');
n.addEventListener('click', (event) => report('click', event.type, event.target === n, event.isTrusted));
n.onclick = () => { report('onclick'); n.close(); };
n.onclose = () => report('close');
n.onerror = () => report('error');
Notification.requestPermission().then((answer) => report('permission', answer, Notification.permission));
try { new Notification(); } catch (e) { report('no title', e.name); }
</script>)";
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("notify.html"), page));
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("refused.html"), "<title>refused</title>" + page));
  // The page's own reports drive the script: "close" from the first page switches the handler to
  // refusing and loads the second, and "error" from that one ends the run. The 300 ms delay lets
  // the permission report, which may come after the error, still be printed.
  testing::AppOutcome run = Run(R"JS(
const { PageWindow, pageMessages, sessionForPartition } = require('brontile');
const { pathToFileURL } = require('url');
app.whenReady().then(() => {
  let refuse = false;
  const asked = [];
  sessionForPartition('').handlePermissionRequests((page, permission, reply) => {
    asked.push(permission);
    reply(!refuse);
  });
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  const url = (name) => pathToFileURL(__dirname + '/' + name).href;
  pageMessages.on('page', (event, line) => {
    log('page', line);
    if (line === 'close' && !refuse) {
      refuse = true;
      window.page.loadUrl(url('refused.html'));
    } else if (line === 'error') {
      log('asked', asked.join(','));
      setTimeout(done, 300);
    }
  });
  window.page.loadUrl(url('notify.html'));
});
)JS", bus_->line());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Permission still reads "default" here, because the line is reported right after the
  // constructor returns, before the handler's answer is known to the page. An unset silent is
  // null, not false.
  EXPECT_THAT(run.out, HasSubstr("page made t b x null false default true\n"));
  EXPECT_THAT(run.out, HasSubstr("page no title TypeError\n"));
  EXPECT_THAT(run.out, HasSubstr("page show\n"));
  // The listener was added before onclick was set, so it runs first.
  EXPECT_THAT(run.out, HasSubstr("page click click true true\npage onclick\n"));
  // Unlike the application's object, a page's notification does report a close that it asked for
  // itself.
  EXPECT_THAT(run.out, HasSubstr("page close\n"));
  EXPECT_THAT(run.out, HasSubstr("page permission granted granted\n"));
  // The refused page: nothing shown, an error, and the page learns it is denied.
  EXPECT_THAT(run.out, HasSubstr("page made refused b x null false default true\n"));
  EXPECT_THAT(run.out, HasSubstr("page error\n"));
  EXPECT_THAT(run.out, HasSubstr("page permission denied denied\n"));
  // The handler is asked about notifications by that name, each time.
  EXPECT_THAT(run.out, HasSubstr("asked notifications"));
  EXPECT_THAT(run.out, Not(HasSubstr("background-fetch")));
  EXPECT_THAT(run.out, Not(HasSubstr("timed out")));
  const std::string calls = ReadServerLog();
  EXPECT_THAT(calls, HasSubstr(R"("body": "b", "call": "Notify", "hints": {}, "id": 1, "summary": "t", "timeout": -1})"));
  // The page's close reached the service.
  EXPECT_THAT(calls, HasSubstr(R"({"call": "CloseNotification", "id": 1})"));
  EXPECT_THAT(calls, Not(HasSubstr("refused")));
}

// Without a service, or without a bus at all, a notification fails: the application's hears
// "failed", a page's its error (never show).
TEST_F(NotificationAppTest, WithoutAServiceShowFailsAndWithoutABusNothingIsSupported) {
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("lonely.html"), R"(<script>
const n = new Notification('t');
n.onshow = () => pageIpc.send('page', 'show');
n.onerror = () => pageIpc.send('page', 'error');
</script>)"));
  // With a bus the failure arrives after show() has returned, so the script waits for it. Without
  // one it must not wait: `next` would miss an event emitted during show() and hang until the
  // guard fires. The two close() calls check that closing a failed notification, even twice, does
  // not upset the application. The first message from the page ends the run.
  const std::string script = R"JS(
const { PageWindow, pageMessages } = require('brontile');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  log('supported', isSupported());
  const n = record(new DesktopNotification({ title: 'nobody listens' }), 'lonely');
  n.show();
  if (isSupported()) await next(n, 'failed');
  n.close();
  n.close();
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  pageMessages.on('page', (event, line) => { log('page', line); done(); });
  window.page.loadUrl(pathToFileURL(__dirname + '/lonely.html').href);
});
)JS";
  // The bus is running but StartServer was not called, so isSupported() is true and only the call
  // itself can fail.
  testing::AppOutcome no_service = Run(script, bus_->line());
  EXPECT_EQ(no_service.exit_code, 0) << no_service.err;
  EXPECT_THAT(no_service.out, HasSubstr("supported true\nlonely failed function "));
  // The error has to name the service that was looked for; the rest of its wording is not fixed
  // here.
  EXPECT_THAT(no_service.out, HasSubstr("org.freedesktop.Notifications"));
  EXPECT_THAT(no_service.out, HasSubstr("page error\n"));

  // The address names a socket that does not exist, so connecting fails and isSupported() is
  // already false.
  testing::AppOutcome no_bus = Run(script, "unix:path=" + temp_.GetPath().Append("no-bus").value());
  EXPECT_EQ(no_bus.exit_code, 0) << no_bus.err;
  EXPECT_THAT(no_bus.out, HasSubstr("supported false\nlonely failed function No notification service is running "
                                    "on the session bus\n"));
  EXPECT_THAT(no_bus.out, HasSubstr("page error\n"));
  EXPECT_THAT(no_bus.out, Not(HasSubstr("page show")));
  EXPECT_THAT(no_bus.out, Not(HasSubstr("timed out")));
}

}  // namespace
}  // namespace runtime
