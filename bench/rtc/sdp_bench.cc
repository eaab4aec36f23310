// Parse plus write of a 40-section offer (rid simulcast, rtx groups, 10 candidates per section)
// against the npm package sdp-transform's parse plus write of the same text, which node times
// itself (the benchmark runs it once and reports its time per round trip).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"

namespace rtc {
namespace {

std::string MakeOffer() {
  std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE";
  // The bundle group names mids 0 to 39, the same values the sections below give in their a=mid
  // lines.
  for (int i = 0; i < 40; ++i) sdp += " " + std::to_string(i);
  sdp += "\r\na=msid-semantic: WMS s\r\n";
  for (int i = 0; i < 40; ++i) {
    const std::string mid = std::to_string(i);
    sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n";
    for (int c = 0; c < 10; ++c) {
      sdp += "a=candidate:" + std::to_string(1000 + c) + " 1 udp " + std::to_string(2122260223 - c) + " 192.0.2." +
             std::to_string(c + 1) + " " + std::to_string(40000 + c) + " typ host generation 0 network-id 1\r\n";
    }
    // Types 97 and 99 are the retransmission formats for 96 and 98, tied to them by apt. The SSRCs
    // wrap the mid in digits so that they stay unique across sections: section 7 uses 171 and 172,
    // section 12 uses 1121 and 1122.
    sdp += "a=ice-ufrag:u" + mid + "\r\na=ice-pwd:passwordpasswordpassword" + mid +
           "\r\na=fingerprint:sha-256 8A:3F:8C:22:15:91:A4:3B:7E:70:52:0C:ED:22:1F:0F:CA:22:E5:46:C3:26:58:0C:DA:C9:8A:5C:1B:8E:4E:5D\r\n"
           "a=setup:actpass\r\na=mid:" + mid +
           "\r\na=extmap:4 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\na=sendonly\r\na=msid:s t" + mid +
           "\r\na=rtcp-mux\r\na=rtcp-rsize\r\n"
           "a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
           "a=rtpmap:98 VP9/90000\r\na=fmtp:98 profile-id=0\r\na=rtpmap:99 rtx/90000\r\na=fmtp:99 apt=98\r\n"
           "a=ssrc-group:FID 1" + mid + "1 1" + mid + "2\r\na=ssrc:1" + mid + "1 cname:c\r\na=ssrc:1" + mid +
           "2 cname:c\r\na=rid:h send\r\na=rid:m send\r\na=rid:l send\r\na=simulcast:send h;m;l\r\n";
  }
  return sdp;
}

void BM_ParseAndWrite(benchmark::State& state) {
  // Only fatal messages are logged from here on, which keeps logging out of the timing.
  base::SetMinLogLevel(base::LOG_FATAL);
  const std::string offer = MakeOffer();
  for (auto _ : state) {
    SignalingSessionDescription description;
    bool ok = ParseSdpDescription(offer, &description, nullptr);
    std::string text = WriteSdpText(description);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ParseAndWrite)->Unit(benchmark::kMicrosecond);

// The baseline: node runs sdp-transform's parse and write in a loop and prints microseconds per
// round trip.
void BM_SdpTransformParseAndWrite(benchmark::State& state) {
  // Holds the offer and the script until the function returns. The pipe is declared later and so
  // is closed first, which means node has exited before the directory is deleted.
  base::ScopedTempDir dir;
  if (!dir.CreateUniqueTempDir()) return state.SkipWithError("no temporary directory");
  const std::string offer_path = (dir.GetPath() / "offer.sdp").value();
  const std::string script_path = (dir.GetPath() / "bench.js").value();
  base::WriteFile(base::FilePath(offer_path), MakeOffer());
  // The first 50 round trips warm up the engine untimed. The next 500 are timed in nanoseconds,
  // and dividing by 1000 and then by 500 gives microseconds each: 500000000 ns prints 1000.
  base::WriteFile(base::FilePath(script_path),
                  "const t = require(process.argv[2]); const fs = require('fs');"
                  "const sdp = fs.readFileSync(process.argv[3], 'utf8');"
                  "for (let i = 0; i < 50; ++i) t.write(t.parse(sdp));"
                  "const n = 500; const start = process.hrtime.bigint();"
                  "for (let i = 0; i < n; ++i) t.write(t.parse(sdp));"
                  "console.log(Number(process.hrtime.bigint() - start) / 1000 / n);");
  // When the configured binary exists, its library directory is set as a shell variable prefix for
  // that command alone; otherwise node is taken from the PATH.
  const std::string node = base::PathExists(base::FilePath(BRONTILE_NODE18_BINARY))
                               ? std::string("LD_LIBRARY_PATH=") + BRONTILE_NODE18_LIBRARY_DIR + " " + BRONTILE_NODE18_BINARY
                               : std::string("node");
  // The order matters: the script reads the module path from argv[2] and the offer from argv[3].
  const std::string command = node + " " + script_path + " " + BRONTILE_DEFAULT_SDP_TRANSFORM + " " + offer_path;
  // A popen stream must be closed with pclose, which also waits for the child; the deleter does
  // this on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  double microseconds = 0;
  // The read blocks until node prints its figure. If node fails to start or the module does not
  // load, no number arrives and the benchmark is skipped with an error.
  if (!pipe || std::fscanf(pipe.get(), "%lf", &microseconds) != 1 || microseconds <= 0) {
    return state.SkipWithError("sdp-transform did not run");
  }
  // No work happens here: every iteration reports node's average, converted to seconds, so 250
  // microseconds becomes 0.00025.
  for (auto _ : state) state.SetIterationTime(microseconds / 1e6);
}
// Manual time makes the library use the reported value instead of its own clock. The fixed
// iteration count stops it from calling the function repeatedly to find a suitable one, which
// would start node each time.
BENCHMARK(BM_SdpTransformParseAndWrite)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rtc
