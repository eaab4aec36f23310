// Large bodies through script URL loaders in applications run by the executable, from a Python
// server that sends as fast as the socket takes: a quarter gibibyte arrives byte for byte, and a
// script slower than the server (a chunked body of one-byte chunks) holds the connection back
// instead of piling the body up in memory, with its timers still on time. The figures (peak
// resident set, timer lateness, data events) are printed for the record; only generous bounds on
// memory are asserted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files/file_path.h"
#include "net/tests/http_test_server.h"
#include "runtime/api/tests/app_runner.h"

namespace {

using ::testing::HasSubstr;

// A sanitizer's allocator holds freed memory back for a while: resident figures then say nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentFiguresHold = false;
#else
constexpr bool kResidentFiguresHold = true;
#endif

// The peak growth the script printed, in kibibytes; -1 when it printed none.
long PeakGrowthKiB(const std::string& out) {
  const size_t at = out.find("peak_growth_kib ");
  return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 16);
}

// The script's helpers: the peak resident set so far (kibibytes) and a loader that reports its
// events, bytes and what the process held.
constexpr char kPrelude[] = R"js(
const { app, urlLoading } = require('brontile');
const fs = require('fs');
const peakKiB = () => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
const print = (...parts) => console.log(parts.join(' '));
function load(url, onChunk) {
  return new Promise((resolve) => {
    const result = { bytes: 0, events: 0 };
    const loader = urlLoading.createURLLoader({ url });
    loader.on('data', (event, chunk, resume) => {
      result.bytes += chunk.byteLength;
      ++result.events;
      onChunk(chunk, resume);
    });
    loader.on('finished', () => resolve(result));
    loader.on('error', (event, text) => { result.error = text; resolve(result); });
  });
}
async function main() {
)js";

constexpr char kEpilogue[] = R"js(
}
app.whenReady().then(() => main().catch((error) => print('failed', error.stack)).finally(() => app.exit(0)));
)js";

class LargeBodyAppTest : public ::testing::Test {
 protected:
  LargeBodyAppTest() : server_({"python3", BODY_SERVER}) {}

  void SetUp() override {
    char pattern[] = "/tmp/brontile-large-body-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    ASSERT_GT(server_.port(), 0);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  runtime::testing::AppOutcome Run(const std::string& body) {
    return runtime::testing::RunApplication(
        WriteScript(body), base::FilePath(home_),
        {{"HOME", home_}, {"XDG_CONFIG_HOME", home_ + "/config"}, {"TEST_BASE", server_.Url("")}});
  }
  std::string WriteScript(const std::string& body) {
    const std::string script = home_ + "/main.js";
    std::ofstream(script) << kPrelude << body << kEpilogue;
    return script;
  }

  std::string home_;
  net::testing::ChildServer server_;
};

TEST_F(LargeBodyAppTest, AQuarterGibibyteArrivesByteForByte) {
  const std::string source = home_ + "/source.bin", received = home_ + "/received.bin";
  ASSERT_EQ(std::system(("head -c 268435456 /dev/urandom > '" + source + "'").c_str()), 0);
  const runtime::testing::AppOutcome outcome = Run(R"js(
  const before = peakKiB();
  const out = fs.openSync(process.env.HOME + '/received.bin', 'w');
  const result = await load(process.env.TEST_BASE + '/file?path=' + encodeURIComponent(process.env.HOME + '/source.bin'),
                            (chunk, resume) => { fs.writeSync(out, new Uint8Array(chunk)); resume(); });
  fs.closeSync(out);
  print('loaded', result.bytes, result.error || 'ok');
  print('peak_growth_kib', peakKiB() - before, 'events', result.events);
)js");
  EXPECT_THAT(outcome.out, HasSubstr("loaded 268435456 ok\n")) << outcome.out << outcome.err;
  EXPECT_EQ(std::system(("cmp '" + source + "' '" + received + "'").c_str()), 0);
  // Printed for the record.
  std::printf("%s", outcome.out.c_str());
  ASSERT_GE(PeakGrowthKiB(outcome.out), 0) << outcome.out;
  // The body never gathers in the process: a generous bound far below its size.
  if (kResidentFiguresHold) {
    EXPECT_LT(PeakGrowthKiB(outcome.out), 128 * 1024) << outcome.out;
  }
}

TEST_F(LargeBodyAppTest, AScriptSlowerThanTheServerHoldsTheConnectionBack) {
  // 16 MiB in one-byte chunks: 96 MiB on the wire. Kept as they came, the pieces and their tasks
  // would take gigabytes.
  const runtime::testing::AppOutcome outcome = Run(R"js(
  const n = 16 * 1024 * 1024;
  const before = peakKiB();
  const started = Date.now();
  // null until the timer runs: a timer may run a millisecond early by the wall clock, so -1 is a
  // lateness like any other.
  let lateness = null;
  setTimeout(() => { lateness = Date.now() - started - 500; }, 500);
  let sum = 0;
  const result = await load(process.env.TEST_BASE + '/drip?n=' + n, (chunk, resume) => {
    // Slower than the server: a look at every byte, and the next chunk only after a turn of the loop.
    const bytes = new Uint8Array(chunk);
    for (let i = 0; i < bytes.length; ++i) sum += bytes[i] === 0x78 ? 1 : 0;
    setImmediate(resume);
  });
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, 600 - (Date.now() - started))));
  print('loaded', result.bytes, sum, result.error || 'ok');
  print('peak_growth_kib', peakKiB() - before, 'events', result.events, 'timer_lateness_ms',
        lateness === null ? 'never' : lateness);
)js");
  EXPECT_THAT(outcome.out, HasSubstr("loaded 16777216 16777216 ok\n")) << outcome.out << outcome.err;
  std::printf("%s", outcome.out.c_str());
  ASSERT_GE(PeakGrowthKiB(outcome.out), 0) << outcome.out;
  if (kResidentFiguresHold) {
    EXPECT_LT(PeakGrowthKiB(outcome.out), 128 * 1024) << outcome.out;
  }
  // The timer ran (how late is the figure printed).
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("timer_lateness_ms never\n")));
}

// Kept chunks are collected young while the main isolate is alone; worker threads started during
// a download, each making contexts as fast as it can, never find the collector's `gc` global in
// any of them, nor does the main context. Three rounds, so that the young collections of the
// stretch without workers come back and meet the next round's workers starting.
TEST_F(LargeBodyAppTest, WorkersStartedDuringADownloadNeverSeeTheCollectorsGlobal) {
  const std::string source = home_ + "/zeros.bin";
  ASSERT_EQ(std::system(("truncate -s 256M '" + source + "'").c_str()), 0);
  const runtime::testing::AppOutcome outcome = Run(R"js(
  const { Worker } = require('worker_threads');
  const workerSource = `
    const { parentPort, workerData } = require('worker_threads');
    const vm = require('vm');
    const stop = new Int32Array(workerData);
    const seen = new Set([typeof gc]);
    let made = 0;
    for (; made < 2000 && Atomics.load(stop, 0) === 0; ++made)
      seen.add(vm.runInContext('typeof gc', vm.createContext({})));
    parentPort.postMessage([[...seen].join(','), made]);
  `;
  const seen = new Set(), mainSeen = new Set([typeof gc]);
  let started = 0, contexts = 0;
  for (let round = 0; round < 3; ++round) {
    const stop = new SharedArrayBuffer(4);
    const stopped = new Int32Array(stop);
    let running = 0, allDone = null;
    const start = () => {
      if (Atomics.load(stopped, 0)) return;
      ++started;
      ++running;
      const worker = new Worker(workerSource, { eval: true, workerData: stop });
      worker.on('message', ([text, made]) => { text.split(',').forEach((kind) => seen.add(kind)); contexts += made; });
      worker.on('error', (error) => seen.add('error ' + error.message));
      worker.on('exit', () => { --running; start(); if (!running && allDone) allDone(); });
    };
    let bytes = 0;
    const result = await load(process.env.TEST_BASE + '/file?path=' + encodeURIComponent(process.env.HOME + '/zeros.bin'),
                              (chunk, resume) => {
      mainSeen.add(typeof gc);
      // The workers start 8 MiB in, with young collections under way.
      if (bytes < 8 << 20 && (bytes += chunk.byteLength) >= 8 << 20) for (let i = 0; i < 3; ++i) start();
      resume();
    });
    Atomics.store(stopped, 0, 1);
    if (running) await new Promise((resolve) => { allDone = resolve; });
    print('round', round, result.bytes, result.error || 'ok');
  }
  mainSeen.add(typeof gc);
  print('workers started', started, 'contexts made', contexts);
  print('workers', started > 3 ? 'many' : started, 'saw', [...seen].sort().join(' '), 'main', [...mainSeen].join(' '));
)js");
  EXPECT_THAT(outcome.out, HasSubstr("round 0 268435456 ok\nround 1 268435456 ok\nround 2 268435456 ok\n"))
      << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("workers many saw undefined main undefined\n")) << outcome.out << outcome.err;
  std::printf("%s", outcome.out.c_str());
}

}  // namespace
