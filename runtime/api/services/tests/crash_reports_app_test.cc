// Crash reports in applications run by the executable: a browser process and a renderer that die
// of a fatal signal once crash reporting started, their reports in the crash-dump folder, the
// uploads a local HTTP server (python3's) takes or refuses, and the uploaded reports listed in the
// next run; and a crash without crash reporting, which ends as it always did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using testing::AppOutcome;
using testing::CommandOutput;

// A frame named from the process's mappings: a module's file name and an offset in it.
const std::regex kNamedFrame("\nframe [^ \n]+\\+0x[0-9a-f]+\n");

// An upload server: answers each POST with `status` and "id-<n>", and records the request as a
// JSON line (the body gunzipped when it says it is gzip): its encoding, the Basic credentials it
// carried, its form fields and the file fields' names and contents. A stalling one holds its first
// reply until the file "<record>.release" exists, and says so by making "<record>.stalled".
constexpr char kUploadServer[] = R"PY(
import base64, email.parser, gzip, http.server, json, os, sys, time
record, status, stall = sys.argv[1], int(sys.argv[2]), sys.argv[3] == 'stall'
count = 0
class Upload(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        body = self.rfile.read(int(self.headers['Content-Length']))
        encoding = self.headers.get('Content-Encoding', '')
        if encoding == 'gzip':
            body = gzip.decompress(body)
        message = email.parser.BytesParser().parsebytes(
            b'Content-Type: ' + self.headers['Content-Type'].encode() + b'\r\n\r\n' + body)
        fields, files = {}, {}
        for part in message.get_payload():
            name, file = part.get_param('name', header='content-disposition'), part.get_filename()
            value = part.get_payload(decode=True).decode()
            (files if file else fields)[file or name] = value
        count += 1
        if stall and count == 1:
            open(record + '.stalled', 'w').close()
            while not os.path.exists(record + '.release'):
                time.sleep(0.02)
        authorization = self.headers.get('Authorization', '')
        with open(record, 'a') as out:
            out.write(json.dumps({'path': self.path, 'encoding': encoding, 'type': self.headers['Content-Type'].split(';')[0],
                                  'basic': authorization.startswith('Basic '),
                                  'credentials': base64.b64decode(authorization[6:]).decode() if authorization.startswith('Basic ') else '',
                                  'fields': fields, 'files': files}) + '\n')
        self.send_response(status)
        self.end_headers()
        self.wfile.write(('id-%d\n' % count).encode())
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Upload)
open(record + '.port', 'w').write(str(server.server_address[1]))
server.serve_forever()
)PY";

class CrashReportsAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    dumps_ = Path("dumps");
    ASSERT_TRUE(base::CreateDirectory(dumps_));
  }

  void TearDown() override {
    for (base::Process& server : servers_) server.Terminate(/*force=*/true, /*wait=*/true);
  }

  base::FilePath Path(const std::string& name) const { return temp_.GetPath().Append(name); }

  // Starts an upload server recording into `record`; its address.
  std::string StartServer(const std::string& record, int status, bool stall = false) {
    const base::FilePath script = Path("server.py");
    EXPECT_TRUE(base::WriteFile(script, kUploadServer));
    servers_.push_back(base::LaunchProcess(
        {"python3", script.value(), Path(record).value(), std::to_string(status), stall ? "stall" : "answer"},
        base::LaunchOptions()));
    std::string port;
    for (int i = 0; i < 400 && port.empty(); ++i) {
      port = base::ReadFileToString(Path(record + ".port")).value_or("");
      if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_FALSE(port.empty()) << "the upload server did not start";
    return "http://127.0.0.1:" + port + "/upload";
  }

  AppOutcome Run(const std::string& script, std::map<std::string, std::string> env = {},
                 const std::string& switches = "") {
    EXPECT_TRUE(base::WriteFile(Path("main.js"), script));
    env["BRONTILE_WINDOW_STATE"] = Path("windows.json").value();
    env["BRONTILE_CRASHDUMP_DIR"] = dumps_.value();
    return testing::RunApplication(Path("main.js").value(), temp_.GetPath(), env,
                                   "--user-data-path='" + Path("data").value() + "' " + switches);
  }

  // The function of the executable's that a report's first frame is in ("?" when the frame is not
  // the executable's), from the executable's program headers and symbols.
  std::string FirstFrameFunction(const std::string& report) {
    const size_t at = report.find("\nframe ");
    if (at == std::string::npos) return "no frame";
    const std::string frame = report.substr(at + 7, report.find('\n', at + 1) - at - 7);
    EXPECT_TRUE(base::WriteFile(Path("symbol.py"), R"PY(
import bisect, subprocess, sys
exe, frame = sys.argv[1], sys.argv[2]
if not frame.startswith('brontile+0x'):
    print('?'); sys.exit()
offset = int(frame[11:], 16)
address = None
for line in subprocess.run(['readelf', '-lW', exe], capture_output=True, text=True).stdout.splitlines():
    f = line.split()
    if f and f[0] == 'LOAD' and int(f[1], 16) <= offset < int(f[1], 16) + int(f[4], 16):
        address = int(f[2], 16) + offset - int(f[1], 16)
symbols = []
for line in subprocess.run(['nm', '-C', '--defined-only', exe], capture_output=True, text=True).stdout.splitlines():
    f = line.split(' ', 2)
    if len(f) == 3 and f[1] in 'tTwW':
        symbols.append((int(f[0], 16), f[2]))
symbols.sort()
i = bisect.bisect_right(symbols, (address, chr(0x10ffff))) - 1 if address is not None else -1
print(symbols[i][1] if i >= 0 else '?')
)PY"));
    std::string name = CommandOutput("python3 '" + Path("symbol.py").value() + "' '" BRONTILE_EXECUTABLE "' '" + frame + "' 2>&1");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }

  // Waits for every crash handler that wrote its parameters into the dump folder to have ended
  // (they end after their browser, once their uploads are done).
  void WaitForHandlers() {
    for (const base::FilePath& file : base::ListDirectory(dumps_)) {
      const std::string name = file.BaseName().value();
      if (name.rfind("crash-handler-", 0) != 0) continue;
      const pid_t pid = std::stoi(name.substr(14));
      for (int i = 0; i < 2400 && (::kill(pid, 0) == 0 || errno != ESRCH); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      EXPECT_EQ(::kill(pid, 0), -1) << "the crash handler " << pid << " did not end";
      handlers_ += base::ReadFileToString(file).value_or("");
      base::DeleteFile(file);
    }
  }

  std::vector<std::string> Reports(const char* folder) const {
    std::vector<std::string> texts;
    for (const base::FilePath& file : base::ListDirectory(dumps_.Append(folder)))
      texts.push_back(base::ReadFileToString(file).value_or(""));
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  // Runs Python on `program` with the server's record as its first argument.
  std::string Python(const std::string& program, const std::string& record) {
    const base::FilePath file = Path("check.py");
    EXPECT_TRUE(base::WriteFile(file, program));
    return CommandOutput("python3 '" + file.value() + "' '" + Path(record).value() + "' 2>&1");
  }

  base::ScopedTempDir temp_;
  base::FilePath dumps_;
  std::vector<base::Process> servers_;
  std::string handlers_;  // the parameters of the handlers that ended
};

// The application's crashes: a sandboxed renderer's (a SIGSEGV the browser sends it), then the
// browser's own; each report has its process's type, the signal, the annotations and frames, and
// is uploaded (uploading switched on after the start) gzipped with the fields; the next run lists
// both ids.
TEST_F(CrashReportsAppTest, ReportsCrashesOfTheBrowserAndARendererAndUploadsThem) {
  const std::string url = StartServer("uploads.json", 200);
  // Credentials as an address writes them, percent-encoded.
  const std::string secret_url = "http://some%40one:hidden-secret%3A@" + url.substr(7);
  AppOutcome run = Run(R"JS(
const { app, PageWindow, crashReporting: crash } = require('brontile');
crash.start(process.env.UPLOAD_URL, false, false, true, false, { g: 'global' }, { k1: 'v1' }, false);
crash.setUploadEnabled(true);
crash.setAnnotation('multi line', 'one\ntwo');
app.whenReady().then(() => {
  const window = new PageWindow({ show: false });
  window.page.loadUrl('data:text/html,<p>page');
  window.page.once('load-finished', () => process.kill(window.page.getRendererSystemProcessId(), 'SIGSEGV'));
  window.page.on('renderer-gone', (e, details) => {
    console.log('renderer', details.reason);
    process.kill(process.pid, 'SIGSEGV');
  });
});
)JS", {{"UPLOAD_URL", secret_url}});
  EXPECT_EQ(run.exit_code, 128 + SIGSEGV) << run.out << run.err;
  EXPECT_EQ(run.out, "renderer crashed\n") << run.err;
  WaitForHandlers();
  EXPECT_TRUE(Reports("pending").empty());
  const std::vector<std::string> reports = Reports("uploaded");
  ASSERT_EQ(reports.size(), 2u) << run.err;
  // The renderer's report has the renderer's annotations; the browser's the application's.
  bool browser = false, renderer = false;
  for (const std::string& report : reports) {
    const bool of_browser = report.find("\nprocess-type browser\n") != std::string::npos;
    browser |= of_browser;
    renderer |= report.find("\nprocess-type renderer\n") != std::string::npos;
    EXPECT_TRUE(std::regex_search(report, kNamedFrame)) << report;
    std::vector<std::string> expected = {"brontile-crash-report 1\n", "\nsignal 11\naddress 0x0\nthread ",
                                         "\nannotation platform linux\n",
                                         "\nparameter g global\n", "\nparameter prod Brontile\n", "\nend\n"};
    if (of_browser) {
      expected.insert(expected.end(), {"\nannotation k1 v1\n", "\nannotation multi\\x20line one\\ntwo\n",
                                       "\nannotation process_type browser\n"});
    } else {
      expected.push_back("\nannotation process_type renderer\n");
      EXPECT_EQ(report.find("annotation k1"), std::string::npos) << report;
    }
    for (const std::string& line : expected) EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
  }
  EXPECT_TRUE(browser && renderer) << reports[0] << reports[1];
  // The requests as the server read them.
  EXPECT_EQ(Python(R"PY(
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    (name, report), = r['files'].items()
    print(r['path'], r['type'], r['encoding'], r['credentials'], r['fields']['prod'], r['fields']['ver'], r['fields']['g'],
          repr(r['fields'].get('multi line')), r['fields']['process_type'], name.endswith('.report'),
          report.startswith('brontile-crash-report 1\n'))
)PY", "uploads.json"),
            "/upload multipart/form-data gzip some@one:hidden-secret: Brontile v0.1.0 global None renderer True True\n"
            "/upload multipart/form-data gzip some@one:hidden-secret: Brontile v0.1.0 global 'one\\ntwo' browser True "
            "True\n");
  // The credentials are never written down or shown (the handlers' parameters list their command
  // lines).
  EXPECT_NE(handlers_.find("upload-url=http://127.0.0.1:"), std::string::npos) << handlers_;
  EXPECT_EQ(handlers_.find("hidden-secret"), std::string::npos) << handlers_;
  for (const base::FilePath& file : base::ListDirectory(dumps_))
    if (!base::DirectoryExists(file)) {
      EXPECT_EQ(base::ReadFileToString(file).value_or("").find("hidden-secret"), std::string::npos);
    }
  EXPECT_EQ(run.err.find("hidden-secret"), std::string::npos) << run.err;

  AppOutcome next = Run(R"JS(
const { app, crashReporting: crash } = require('brontile');
crash.start(process.env.UPLOAD_URL, false, false, false, false, {}, {}, false);
console.log(crash.listUploadedReports().map((r) => r.id + ' ' + (r.date instanceof Date)).join(','));
app.exit(0);
)JS", {{"UPLOAD_URL", url}});
  EXPECT_EQ(next.out, "id-1 true,id-2 true\n") << next.err;
}

// A report that is not uploaded stays pending: uploading switched off after the start, a server
// that refuses it (status 500), the hour's uploads used up under the rate limit. The next run's
// handler, without the limit, uploads the report left pending.
TEST_F(CrashReportsAppTest, ReportsNotUploadedStayPending) {
  const std::string refusing = StartServer("refused.json", 500);
  const std::string taking = StartServer("taken.json", 200);
  std::string full_hour;
  for (int i = 0; i < 10; ++i) full_hour += std::to_string(std::time(nullptr) - 60 * i) + ",earlier-" + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string url;
    const char* switch_off;
    bool rate_limited;
    std::string upload_record;
    int requests;  // that the refusing server saw
  } cases[] = {
      {"switched off", taking, "crash.setUploadEnabled(false);", false, "", 0},
      {"refused", refusing, "", false, "", 1},
      {"rate limited", taking, "", true, full_hour, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::DeletePathRecursively(dumps_) && base::CreateDirectory(dumps_));
    if (!c.upload_record.empty()) {
      ASSERT_TRUE(base::WriteFile(dumps_.Append("uploads.log"), c.upload_record));
    }
    base::DeleteFile(Path("refused.json"));
    base::DeleteFile(Path("taken.json"));
    AppOutcome run = Run(std::string(R"JS(
const { crashReporting: crash } = require('brontile');
crash.start(process.env.UPLOAD_URL, true, false, false, process.env.RATE_LIMITED === '1', {}, {}, false);
)JS") + c.switch_off + "\nprocess.kill(process.pid, 'SIGSEGV');\n",
                         {{"UPLOAD_URL", c.url}, {"RATE_LIMITED", c.rate_limited ? "1" : "0"}});
    EXPECT_EQ(run.exit_code, 128 + SIGSEGV) << run.out << run.err;
    WaitForHandlers();
    EXPECT_EQ(Reports("pending").size(), 1u) << run.err;
    EXPECT_TRUE(Reports("uploaded").empty());
    EXPECT_EQ(base::ReadFileToString(dumps_.Append("uploads.log")).value_or(""), c.upload_record);
    EXPECT_FALSE(base::PathExists(Path("taken.json")));
    const std::string refused = base::ReadFileToString(Path("refused.json")).value_or("");
    EXPECT_EQ(static_cast<int>(std::count(refused.begin(), refused.end(), '\n')), c.requests);
  }
  // The last case's report, the next time without the limit.
  AppOutcome again = Run(R"JS(
const { app, crashReporting: crash } = require('brontile');
crash.start(process.env.UPLOAD_URL, true, false, false, false, {}, {}, false);
app.exit(0);
)JS", {{"UPLOAD_URL", taking}});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // The handler may start after its browser ended: it is done once the server has the report.
  for (int i = 0; i < 2400 && !base::PathExists(Path("taken.json")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  WaitForHandlers();
  EXPECT_TRUE(Reports("pending").empty()) << again.err << handlers_;
  EXPECT_EQ(Reports("uploaded").size(), 1u);
  EXPECT_NE(base::ReadFileToString(dumps_.Append("uploads.log")).value_or("").find(",id-1\n"), std::string::npos);
}

// Reports left pending go in the order they were written, also within one second, whose names
// alone would put them in the order of their process ids.
TEST_F(CrashReportsAppTest, PendingReportsOfOneSecondGoInTheOrderTheyWereWritten) {
  const std::string url = StartServer("taken.json", 200);
  const base::FilePath pending = dumps_.Append("pending");
  ASSERT_TRUE(base::CreateDirectory(pending));
  const int64_t second = static_cast<int64_t>(std::time(nullptr)) - 60;
  // Written in this order, a tenth of a second apart, within `second`.
  const int pids[] = {9000, 700, 80000};
  for (size_t i = 0; i < std::size(pids); ++i) {
    const std::string pid = std::to_string(pids[i]);
    const base::FilePath file = pending.Append(std::to_string(second) + "-" + pid + "-00000000000000a" +
                                               std::to_string(i) + ".report");
    ASSERT_TRUE(base::WriteFile(file, "brontile-crash-report 1\ntime " + std::to_string(second) +
                                          "\nprocess-type renderer\nprocess-id " + pid +
                                          "\nsignal 11\naddress 0x0\nthread " + pid + "\nend\n"));
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(second), static_cast<long>(i + 1) * 100000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.value().c_str(), times, 0), 0);
  }
  AppOutcome run = Run(R"JS(
const { app, crashReporting: crash } = require('brontile');
crash.start(process.env.UPLOAD_URL, true, false, false, false, {}, {}, false);
app.exit(0);
)JS", {{"UPLOAD_URL", url}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The handler may go on after its browser ended: it is done once the server has every report.
  auto taken = [&] {
    const std::string record = base::ReadFileToString(Path("taken.json")).value_or("");
    return std::count(record.begin(), record.end(), '\n');
  };
  for (int i = 0; i < 2400 && taken() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  WaitForHandlers();
  EXPECT_EQ(Python(R"PY(
import json, sys
for line in open(sys.argv[1]):
    (name, report), = json.loads(line)['files'].items()
    print(name.split('-')[1])
)PY", "taken.json"),
            "9000\n700\n80000\n")
      << run.err << handlers_;
}

// A crash a page's script asks for (process.crash(), in a renderer with the script runtime) is
// handed to the handler like a signal, before the process ends by it.
TEST_F(CrashReportsAppTest, ACrashAPageAsksForIsReported) {
  ASSERT_TRUE(base::WriteFile(Path("page.html"), "<script>setTimeout(() => process.crash(), 0);</script>"));
  AppOutcome run = Run(R"JS(
const { app, PageWindow, crashReporting: crash } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
crash.start('', false, false, false, false, {}, {}, false);
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { runtimeIntegration: true, sandbox: false, isolatedScriptWorld: false } });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'page.html')).href);
  window.page.on('renderer-gone', (e, details) => { console.log('renderer', details.reason, details.exitCode); app.exit(0); });
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "renderer crashed 139\n") << run.err;
  WaitForHandlers();
  const std::vector<std::string> reports = Reports("pending");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("\nprocess-type renderer\n"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("\nsignal 11\naddress 0x0\n"), std::string::npos) << reports[0];
  // A real fault at address zero: the stack begins with the faulting instruction, not with the
  // signal handler.
  EXPECT_EQ(FirstFrameFunction(reports[0]), "base::WriteToAddressZero()") << reports[0];
}

// The main script's process has the framework's methods as a page's and a child script's have:
// its figures, and process.crash(), reported as the browser's crash.
TEST_F(CrashReportsAppTest, TheMainScriptsProcessHasTheFrameworksMethods) {
  AppOutcome run = Run(R"JS(
const { app, crashReporting: crash } = require('brontile');
crash.start('', false, false, false, false, {}, {}, false);
app.whenReady().then(async () => {
  const memory = await process.getProcessMemoryInfo();
  console.log('figures', process.getCreationTime() instanceof Date, process.getHeapStatistics().usedHeapSize > 0,
              process.getSystemMemoryInfo().total > 0, memory.residentSet > 0, typeof process.getCPUUsage().percentCPUUsage,
              typeof process.getIOCounters().readOperationCount, process.getSystemVersion().length > 0, typeof process.hang);
  process.crash();
});
)JS");
  EXPECT_EQ(run.exit_code, 128 + SIGSEGV) << run.out << run.err;
  EXPECT_EQ(run.out, "figures true true true true number number true function\n") << run.err;
  WaitForHandlers();
  const std::vector<std::string> reports = Reports("pending");
  ASSERT_EQ(reports.size(), 1u) << run.err;
  EXPECT_NE(reports[0].find("\nprocess-type browser\n"), std::string::npos) << reports[0];
  EXPECT_EQ(FirstFrameFunction(reports[0]), "base::WriteToAddressZero()") << reports[0];
}

// A script-runtime process the application starts reports its crash to the browser's handler, as
// "node": one started from the prepared heap beside the executable, one without it (the runtime
// sets the signals' handlers back as it starts, on the one path after the connection was made, on
// the other before).
TEST_F(CrashReportsAppTest, AScriptRuntimeChildReportsItsCrash) {
  AppOutcome run = Run(R"JS(
const { app, crashReporting: crash } = require('brontile');
const { spawnSync } = require('child_process');
crash.start('', false, false, false, false, {}, {}, false);
for (const prepared of [true, false]) {
  const env = { ...process.env, BRONTILE_SCRIPT_MODE: '1' };
  if (!prepared) env.BRONTILE_STARTUP_DATA = '';
  console.log('child', spawnSync(process.execPath, ['-e', 'process.crash()'], { env }).signal);
}
app.exit(0);
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "child SIGSEGV\nchild SIGSEGV\n") << run.err;
  WaitForHandlers();
  const std::vector<std::string> reports = Reports("pending");
  ASSERT_EQ(reports.size(), 2u) << run.err;
  for (const std::string& report : reports) {
    EXPECT_NE(report.find("\nprocess-type node\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nannotation process_type node\n"), std::string::npos) << report;
    EXPECT_EQ(FirstFrameFunction(report), "base::WriteToAddressZero()") << report;
  }
}

// The handler's socket reaches the processes the application starts through the environment each
// is given, not through the browser's own (which its threads read), and the engine's children by
// the switch each is given, not one the browser's own command line gets: a child started before
// crash reporting has none; after it, one started by either kind of spawn has the name, and one
// whose environment names the variable keeps what it was given.
TEST_F(CrashReportsAppTest, TheHandlersSocketIsAddedToEachChildsEnvironment) {
  AppOutcome run = Run(R"JS(
const { app, PageWindow, crashReporting: crash } = require('brontile');
const { spawnSync, execFile } = require('child_process');
const script = "console.log(JSON.stringify(process.env.BRONTILE_CRASH_HANDLER_SOCKET))";
const env = { ...process.env, BRONTILE_SCRIPT_MODE: '1' };
const child = (extra = {}) => spawnSync(process.execPath, ['-e', script], { env: { ...env, ...extra } }).stdout.toString().trim();
const shape = (text) => /^"brontile-crash-[0-9]+-[0-9a-f]{16}"$/.test(text) ? 'a name' : text;
console.log('before start', child());
crash.start('', false, false, false, false, {}, {}, false);
console.log('browser', process.env.BRONTILE_CRASH_HANDLER_SOCKET, 'method kept', 'handlerSocketForChildren' in crash,
            'switch', require('brontile').commandLine.hasSwitch('crash-handler-socket'));
console.log('sync', shape(child()));
console.log('named empty', child({ BRONTILE_CRASH_HANDLER_SOCKET: '' }));
console.log('named', child({ BRONTILE_CRASH_HANDLER_SOCKET: 'mine' }));
execFile(process.execPath, ['-e', script], { env }, (error, stdout) => {
  console.log('async', error ? error.message : shape(stdout.trim()));
  // A renderer started now has the name in its own environment, for what its page starts.
  app.whenReady().then(async () => {
    const w = new PageWindow({ show: false, pagePreferences: { runtimeIntegration: true, isolatedScriptWorld: false } });
    await w.page.loadUrl('data:text/html,<p>page</p>');
    console.log('renderer', shape(JSON.stringify(await w.page.executeJavaScript('process.env.BRONTILE_CRASH_HANDLER_SOCKET'))));
    app.exit(0);
  });
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "before start undefined\n"
            "browser undefined method kept false switch false\n"
            "sync a name\n"
            "named empty \"\"\n"
            "named \"mine\"\n"
            "async a name\n"
            "renderer a name\n")
      << run.err;
}

// A thread that runs off the end of its stack is reported (the handler runs on a stack of its own):
// the browser's main thread, and a thread the runtime started. The address is the fault's, in the
// stack's guard, and the stack begins in the function that recursed.
TEST_F(CrashReportsAppTest, AStackOverflowIsReported) {
  for (const char* fault : {"stack-overflow", "stack-overflow-thread"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(base::DeletePathRecursively(dumps_) && base::CreateDirectory(dumps_));
    AppOutcome run = Run(R"JS(
console.log('before');
require('brontile').crashReporting.start('', false, false, false, false, {}, {}, false);
console.log('after');
)JS", {}, std::string("--crash-test-fault=") + fault);
    EXPECT_EQ(run.exit_code, 128 + SIGSEGV) << run.err;
    EXPECT_EQ(run.out, "before\n");
    WaitForHandlers();
    const std::vector<std::string> reports = Reports("pending");
    ASSERT_EQ(reports.size(), 1u) << run.err;
    const std::string& report = reports[0];
    EXPECT_NE(report.find("\nprocess-type browser\nprocess-id "), std::string::npos) << report;
    EXPECT_NE(report.find("\nsignal 11\naddress 0x"), std::string::npos) << report;
    EXPECT_EQ(report.find("\naddress 0x0\n"), std::string::npos) << report;
    // The main thread's id is the process's.
    const size_t pid = report.find("\nprocess-id "), thread = report.find("\nthread ");
    ASSERT_TRUE(pid != std::string::npos && thread != std::string::npos) << report;
    const std::string pid_text = report.substr(pid + 12, report.find('\n', pid + 1) - pid - 12);
    const std::string thread_text = report.substr(thread + 8, report.find('\n', thread + 1) - thread - 8);
    EXPECT_EQ(pid_text == thread_text, std::string(fault) == "stack-overflow") << report;
    EXPECT_NE(FirstFrameFunction(report).find("RunOffTheStack"), std::string::npos) << report;
  }
}

// Uploads do not hold crashes up: while a server holds its reply to the renderer's report, the
// browser's crash is written at once (its frames named from its mappings, which it keeps only while
// it waits); once the server answers, both are uploaded.
TEST_F(CrashReportsAppTest, ACrashDuringASlowUploadIsWrittenAtOnce) {
  const std::string url = StartServer("slow.json", 200, /*stall=*/true);
  AppOutcome run = Run(R"JS(
const { app, PageWindow, crashReporting: crash } = require('brontile');
const fs = require('fs');
crash.start(process.env.UPLOAD_URL, true, false, false, false, {}, {}, false);
app.whenReady().then(() => {
  const window = new PageWindow({ show: false });
  window.page.loadUrl('data:text/html,<p>page');
  window.page.once('load-finished', () => process.kill(window.page.getRendererSystemProcessId(), 'SIGSEGV'));
  window.page.on('renderer-gone', () => {
    // The renderer's report is being uploaded, and the server holds its reply.
    const wait = setInterval(() => {
      if (!fs.existsSync(process.env.STALLED)) return;
      clearInterval(wait);
      process.kill(process.pid, 'SIGSEGV');
    }, 20);
  });
});
)JS", {{"UPLOAD_URL", url}, {"STALLED", Path("slow.json.stalled").value()}});
  EXPECT_EQ(run.exit_code, 128 + SIGSEGV) << run.out << run.err;
  // The server still holds its reply.
  const std::vector<std::string> pending = Reports("pending");
  ASSERT_EQ(pending.size(), 2u) << run.err;
  const auto browser = std::find_if(pending.begin(), pending.end(), [](const std::string& report) {
    return report.find("\nprocess-type browser\n") != std::string::npos;
  });
  ASSERT_NE(browser, pending.end());
  EXPECT_TRUE(std::regex_search(*browser, kNamedFrame)) << *browser;
  ASSERT_TRUE(base::WriteFile(Path("slow.json.release"), ""));
  WaitForHandlers();
  EXPECT_TRUE(Reports("pending").empty());
  EXPECT_EQ(Reports("uploaded").size(), 2u);
  const std::string log = base::ReadFileToString(dumps_.Append("uploads.log")).value_or("");
  EXPECT_TRUE(log.find(",id-1\n") != std::string::npos && log.find(",id-2\n") != std::string::npos) << log;
}

// A fatal signal with and without crash reporting: the stack is written only when the
// stack-dumping variable asks for it, as before crash reporting had a handler; a report only
// with crash reporting started; the process ends by the signal either way.
TEST_F(CrashReportsAppTest, FatalSignalsEndTheProcessAsBeforeWithOrWithoutAHandler) {
  struct Case {
    bool started, dumping;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  std::string quiet_error;  // of the run without either
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.started ? "started" : "not started") + (c.dumping ? ", dumping" : ""));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's own handler takes a signal that no handler of the program's was installed for.
    if (!c.started && !c.dumping) continue;
#endif
    ASSERT_TRUE(base::DeletePathRecursively(dumps_) && base::CreateDirectory(dumps_));
    std::map<std::string, std::string> env;
    if (c.dumping) env["BRONTILE_ENABLE_STACK_DUMPING"] = "1";
    AppOutcome run = Run(std::string(c.started ? "require('brontile').crashReporting.start('', false, false, false, "
                                                 "false, {}, {}, false);\n"
                                               : "") +
                             "console.log('before');\nprocess.kill(process.pid, 'SIGSEGV');\n",
                         env);
    EXPECT_EQ(run.exit_code, 128 + SIGSEGV) << run.err;
    EXPECT_EQ(run.out, "before\n");
    EXPECT_EQ(run.err.find("fatal signal; stack:\n") != std::string::npos, c.dumping) << run.err;
    // Without the variable, what the shell says of the signal alone.
    if (!c.started && !c.dumping) quiet_error = run.err;
    if (c.started && !c.dumping && !quiet_error.empty()) {
      EXPECT_EQ(run.err, quiet_error);
    }
    WaitForHandlers();
    EXPECT_EQ(Reports("pending").size(), c.started ? 1u : 0u);
    EXPECT_EQ(base::ListDirectory(dumps_).size(), c.started ? 1u : 0u);  // "pending" alone
  }
}

}  // namespace
}  // namespace runtime
