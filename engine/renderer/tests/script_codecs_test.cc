// The page's audio and video decoders in page script: over fake decoders for the decoder's rules
// (decode ids, resets, failures, close with a pending flush, reclaim, the destruction histogram,
// the media log, copyTo), and over the FFmpeg decoders for files ffmpeg makes, whose outputs must
// equal ffmpeg's own decoding of the same file.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram.h"
#include "engine/renderer/codecs/script_codecs.h"
#include "engine/renderer/testing/page_harness.h"
#include "engine/renderer/testing/test_script_encoder.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/ffmpeg/media_module_entry.h"
#include "media/playback/testing/fake_decoding_parts.h"
#include "media/tests/ffmpeg_test_util.h"

namespace engine {
namespace {

using media::testing::FakeDecoderBehaviour;
using media::testing::FakeDecoderLog;
using media::testing::FakeVideoDecoder;

// The path is worked out on the first call and kept in a function-local static, so later calls
// give the same directory. The process id in the name keeps two runs at the same time apart, for
// example "engine-codecs-4242" for process 4242.
std::string TempDirectory() {
  static const std::string path = [] {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("engine-codecs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
  }();
  return path;
}

// Removes the files the tests made when the program ends.
struct TempCleanup {
  // The directory's name is made first, so that it outlives this object.
  TempCleanup() { TempDirectory(); }
  // The error_code overload is used because a throw out of a destructor during program exit would
  // end the process. A directory that cannot be removed is left behind without a message.
  ~TempCleanup() {
    std::error_code ignored;
    std::filesystem::remove_all(TempDirectory(), ignored);
  }
} g_cleanup;

// This program links the FFmpeg code itself, in place of the media module beside an executable.
const bool g_linked_media = (media::UseLinkedMediaModule(media::FfmpegMediaModuleFactories()), true);

// Writes a small HTML file into the temporary directory and gives its file URL. A second object
// with the same name overwrites the first one's file.
class PageFile {
 public:
  explicit PageFile(const std::string& name, const std::string& html = "<p>codecs</p>")
      : path_(std::filesystem::path(TempDirectory()) / name) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // content is on disk before a caller can load the URL.
    std::ofstream(path_, std::ios::binary) << html;
  }
  std::string url() const { return "file://" + path_.string(); }

 private:
  std::filesystem::path path_;
};

// A page with its main frame loaded, and script run in its main world.
class CodecPage {
 public:
  // The file is written by page_'s constructor, before this body runs, so LoadUrl finds it. A
  // constructor cannot use GoogleTest's ASSERT macros, so the outcome is kept in loaded_ and the
  // tests assert on it as their first step.
  CodecPage() : page_("page.html") {
    harness_.LoadUrl(page_.url());
    loaded_ = harness_.RunUntilLogged("loaded:" + page_.url());
  }
  bool loaded() const { return loaded_; }
  testing::PageHarness& harness() { return harness_; }
  v8::Isolate* isolate() { return harness_.isolate(); }
  v8::Local<v8::Context> context() { return harness_.main_frame()->ScriptContextOf(kMainWorldId); }
  // Returns a Local handle, so the caller must have a HandleScope open. If the script throws, the
  // handle stays empty, the failure is recorded with the source text, and the test goes on; a
  // caller that uses the result directly must allow for that.
  v8::Local<v8::Value> Run(const std::string& source) {
    v8::Local<v8::Value> result;
    EXPECT_TRUE(harness_.main_frame()->RunScriptInMainWorld(source).ToLocal(&result)) << source;
    return result;
  }
  // Runs the page's tasks until the console line turns up, and returns false if it doesn't.
  // Logged() below looks at the log once without running tasks, so it suits lines that were
  // written synchronously or that must precede a line already waited for.
  bool WaitFor(const std::string& message) { return harness_.RunUntilLogged("console:1:" + message); }
  bool Logged(const std::string& message) { return harness_.browser_log().Contains("console:1:" + message); }
  // Gives the script's completion value as text. An empty handle, from a script that threw,
  // becomes an empty string instead of being converted.
  std::string RunText(const std::string& source) {
    v8::Local<v8::Value> value = Run(source);
    return value.IsEmpty() ? std::string() : *v8::String::Utf8Value(isolate(), value);
  }

 private:
  testing::PageHarness harness_;
  PageFile page_;
  bool loaded_ = false;
};

// Fake video decoders of one behaviour in place of the FFmpeg ones while the test runs.
class FakeDecoders {
 public:
  // The factory captures `this` and reads behaviour_ when a decoder is needed, so this object must
  // outlive the page that uses it. The tests declare it before their CodecPage for that reason:
  // locals are destroyed in reverse order, so the page goes first. The null first argument is the
  // audio factory, which these fakes don't replace.
  explicit FakeDecoders(FakeDecoderBehaviour behaviour) : behaviour_(behaviour) {
    SetScriptDecoderFactoriesForTesting(nullptr, [this] {
      std::vector<std::unique_ptr<media::VideoDecoderBase>> decoders;
      auto decoder = std::make_unique<FakeVideoDecoder>(behaviour_, log_);
      // Taken before the unique_ptr is moved away. The pointer doesn't own the decoder and refers
      // to the newest one made, so it may be used only while the decoder's owner keeps it.
      last_ = decoder.get();
      decoders.push_back(std::move(decoder));
      return decoders;
    });
  }
  // The factory has to be cleared here because its lambda refers to this object.
  ~FakeDecoders() { SetScriptDecoderFactoriesForTesting(nullptr, nullptr); }
  FakeVideoDecoder* last() const { return last_; }

 private:
  FakeDecoderBehaviour behaviour_;
  std::shared_ptr<FakeDecoderLog> log_ = std::make_shared<FakeDecoderLog>();
  // Null until the factory has run. That happens from a task after configure(), which is why tests
  // run the loop until last() is non-null before they use it.
  FakeVideoDecoder* last_ = nullptr;
};

// Page script shared by the cases: a video decoder `dec` that logs outputs and errors, and
// chunks by timestamp.
constexpr char kVideoDecoderScript[] = R"(
  window.chunk = (ts, type = 'key') =>
      new EncodedVideoChunk({type, timestamp: ts, data: new Uint8Array([1, 2, 3, 4])});
  window.dec = new VideoDecoder({
    output: (frame) => { console.log('output ' + frame.timestamp); frame.close(); },
    error: (e) => console.log('error ' + e.name + ' ' + e.message + ' ' + dec.state),
  });
  dec.configure({codec: 'vp8', codedWidth: 16, codedHeight: 16, optimizeForLatency: true,
                 hardwareAcceleration: 'prefer-software'});
)";

TEST(ScriptCodecsTest, GlobalsAndArgumentChecks) {
  CodecPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  // Walks the same name list that the codec code exports, so a name added there is checked here
  // too.
  for (const char* name : kScriptCodecGlobalNames) {
    EXPECT_EQ(page.RunText(std::string("typeof ") + name), "function") << name;
  }
  // The script's last expression is its completion value, so the results come back as one string
  // in the order of the attempts. The first four fail for a missing error callback, a missing init
  // object, an unknown chunk type and missing data. decode() and flush() then fail on the
  // unconfigured state, the three bad configurations give TypeError, and the valid configuration
  // after close() gives InvalidStateError, because the closed state refuses it.
  EXPECT_EQ(page.RunText(R"(
    const results = [];
    const attempt = (f) => { try { f(); results.push('ok'); } catch (e) { results.push(e.name); } };
    attempt(() => new VideoDecoder({output() {}}));
    attempt(() => new AudioData());
    attempt(() => new EncodedVideoChunk({type: 'other', timestamp: 0, data: new Uint8Array(1)}));
    attempt(() => new EncodedAudioChunk({type: 'key', timestamp: 0}));
    const d = new AudioDecoder({output() {}, error() {}});
    attempt(() => d.decode(new EncodedAudioChunk({type: 'key', timestamp: 0, data: new Uint8Array(1)})));
    attempt(() => d.flush());
    attempt(() => d.configure({codec: '', sampleRate: 48000, numberOfChannels: 2}));
    attempt(() => d.configure({codec: 'opus', sampleRate: 0, numberOfChannels: 2}));
    attempt(() => d.configure({codec: 'opus', sampleRate: 48000, numberOfChannels: 2, hardwareAcceleration: 'gpu'}));
    d.close();
    attempt(() => d.configure({codec: 'opus', sampleRate: 48000, numberOfChannels: 2}));
    const c = new EncodedVideoChunk({type: 'delta', timestamp: 5, duration: 7, data: new Uint8Array([9, 8])});
    const copy = new Uint8Array(2);
    c.copyTo(copy);
    results.push(d.state, c.type, c.timestamp, c.duration, c.byteLength, copy.join('-'));
    results.join(',')
  )"),
            "TypeError,TypeError,TypeError,TypeError,InvalidStateError,InvalidStateError,TypeError,TypeError,"
            "TypeError,InvalidStateError,closed,delta,5,7,2,9-8");
}

// A configuration no decoder takes, or a codec script has no name for, is accepted by configure()
// and closes the decoder with an OperationError.
TEST(ScriptCodecsTest, UnsupportedConfigurationsCloseWithAnOperationError) {
  CodecPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  // configure() must return normally here, so the "accepted configured" line is logged before the
  // failure arrives through the error callback. The callback also logs d.state, which shows that
  // the decoder is already closed when script hears of the error. `const` in the loop gives both
  // callbacks their own codec and d.
  page.Run(R"(
    for (const codec of ['bogus', 'av01.0.04M.08']) {
      const d = new VideoDecoder({output() {}, error: (e) => console.log(codec + ' ' + e.name + ' ' + d.state + ' ' +
                                                                     e.message)});
      d.configure({codec});
      console.log(codec + ' accepted ' + d.state);
    })");
  // A codec string that cannot be parsed at all adds its own reason in brackets. The well-formed
  // AV1 string below fails with the general sentence alone.
  ASSERT_TRUE(page.WaitFor("bogus OperationError closed The decoder failed to set up: no decoder on this system "
                           "accepts the configuration. (Unsupported codec: bogus)"));
  ASSERT_TRUE(page.WaitFor("av01.0.04M.08 OperationError closed The decoder failed to set up: no decoder on this "
                           "system accepts the configuration."));
  // No waiting is needed: this line was logged in the same script run that started the failing
  // configuration.
  EXPECT_TRUE(page.Logged("bogus accepted configured"));
}

// isConfigSupported() offers the configuration to the decoders configure() would use: an answer of
// {supported, config} with a copy of the configuration's own members, a TypeError for one that
// configure() would refuse.
TEST(ScriptCodecsTest, IsConfigSupportedAsksTheDecodersAndRejectsInvalidConfigurations) {
  CodecPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  // Both outcomes of a promise are turned into a line of text, so Promise.all cannot reject and a
  // refused case doesn't hide the others. The replacer in `shown` is there because JSON.stringify
  // writes an ArrayBuffer as {}. The description is changed to [9,2,3] right after the calls,
  // before the answers are read, so the expected [1,2,3] proves that the bytes were copied during
  // the call.
  page.Run(R"(
    const shown = (value) => JSON.stringify(value, (key, v) => v instanceof ArrayBuffer ? [...new Uint8Array(v)] : v);
    const description = new Uint8Array([1, 2, 3]);
    const cases = [
      ['vp8', VideoDecoder.isConfigSupported({codec: 'vp8', codedWidth: 64, codedHeight: 48, optimizeForLatency: 1,
                                               colorSpace: {matrix: 'bt709', other: 1}, extra: true})],
      ['av1', VideoDecoder.isConfigSupported({codec: 'av01.0.04M.08'})],
      ['unknown video', VideoDecoder.isConfigSupported({codec: 'bogus'})],
      ['hardware', VideoDecoder.isConfigSupported({codec: 'vp8', hardwareAcceleration: 'prefer-hardware'})],
      ['software', VideoDecoder.isConfigSupported({codec: 'vp8', hardwareAcceleration: 'prefer-software'})],
      ['no codec', VideoDecoder.isConfigSupported({codedWidth: 4, codedHeight: 4})],
      ['width alone', VideoDecoder.isConfigSupported({codec: 'vp8', codedWidth: 4})],
      ['not an object', VideoDecoder.isConfigSupported(5)],
      ['bad acceleration', VideoDecoder.isConfigSupported({codec: 'vp8', hardwareAcceleration: 'gpu'})],
      ['opus', AudioDecoder.isConfigSupported({codec: 'opus', sampleRate: 48000, numberOfChannels: 2})],
      ['pcm', AudioDecoder.isConfigSupported({codec: 'pcm-s16', sampleRate: 8000, numberOfChannels: 1, description})],
      ['unknown audio', AudioDecoder.isConfigSupported({codec: 'bogus', sampleRate: 8000, numberOfChannels: 1})],
      ['no rate', AudioDecoder.isConfigSupported({codec: 'opus', numberOfChannels: 2})],
      ['a getter that throws', AudioDecoder.isConfigSupported({get codec() { throw new RangeError('no codec'); }})],
    ];
    // The answer holds a copy.
    description[0] = 9;
    Promise.all(cases.map(([name, answer]) => answer.then((r) => name + ' ' + r.supported + ' ' + shown(r.config),
                                                           (e) => name + ' ' + e.name)))
        .then((lines) => lines.forEach((line) => console.log(line)));
  )");
  // The vp8 line shows how the copy is built: optimizeForLatency 1 becomes true, the unknown
  // members `extra` and `other` are gone, and colorSpace comes before optimizeForLatency although
  // the input had them the other way round. A getter's own exception is passed on unchanged, hence
  // RangeError in the last line and not TypeError.
  for (const char* line : {
           R"(vp8 true {"codec":"vp8","codedWidth":64,"codedHeight":48,"colorSpace":{"matrix":"bt709"},"optimizeForLatency":true})",
           R"(av1 false {"codec":"av01.0.04M.08"})",
           R"(unknown video false {"codec":"bogus"})",
           R"(hardware false {"codec":"vp8","hardwareAcceleration":"prefer-hardware"})",
           R"(software true {"codec":"vp8","hardwareAcceleration":"prefer-software"})",
           "no codec TypeError",
           "width alone TypeError",
           "not an object TypeError",
           "bad acceleration TypeError",
           R"(opus true {"codec":"opus","sampleRate":48000,"numberOfChannels":2})",
           R"(pcm true {"codec":"pcm-s16","sampleRate":8000,"numberOfChannels":1,"description":[1,2,3]})",
           R"(unknown audio false {"codec":"bogus","sampleRate":8000,"numberOfChannels":1})",
           "no rate TypeError",
           "a getter that throws RangeError",
       }) {
    // The whole log is printed on failure, since a near match with one member changed is the
    // likely reason and is hard to find otherwise.
    ASSERT_TRUE(page.WaitFor(line)) << line << ::testing::PrintToString(page.harness().browser_log().lines());
  }
}

// Ids skip 0xffffffff and 0 when the counter wraps, and skip ids still in flight.
TEST(ScriptCodecsTest, DecodeIdsWrapAndSkipIdsInFlight) {
  FakeDecoderBehaviour behaviour;
  // Decodes stay in flight until ReleaseDecodes(), so their ids remain taken while the test moves
  // the counter.
  behaviour.hold_decodes = true;
  // Room for the four decodes of this test at once. They all go to the decoder instead of waiting
  // in the queue, which is why decodeQueueSize is expected to be 0 while they are still
  // unanswered.
  behaviour.max_decode_requests = 8;
  FakeDecoders fakes(behaviour);
  CodecPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  page.Run(kVideoDecoderScript);
  testing::RunUntil([&] { return fakes.last() != nullptr; });
  page.Run("0");  // the configure completes from a posted task
  base::RunLoop().RunUntilIdle();
  // The core belongs to the script object. `dec` is a property of window, so the pointer stays
  // good for the rest of the test.
  media::ScriptVideoDecoderCore* core = ScriptVideoDecoderCoreForTesting(page.Run("dec"));
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->current_preference_flag());  // optimizeForLatency
  // The counter moves on before an id is taken. From 0xfffffffd the first decode gets 0xfffffffe,
  // the second skips 0xffffffff and 0 and gets 1, and the third gets 2.
  core->set_next_decode_id_for_testing(0xfffffffd);
  page.Run("dec.ondequeue = () => console.log('dequeue ' + dec.decodeQueueSize);"
           "dec.decode(chunk(0)); dec.decode(chunk(1, 'delta')); dec.decode(chunk(2, 'delta'));");
  std::vector<uint32_t> ids;
  // pending_decodes() is walked in ascending order of id, not in the order of issue, so the id
  // handed out first, 0xfffffffe, is expected last.
  for (const auto& [id, generation] : core->pending_decodes()) ids.push_back(id);
  EXPECT_EQ(ids, std::vector<uint32_t>({1, 2, 0xfffffffe}));
  // Puts the counter back to just before ids that are still in flight: 1 and 2 are taken, so the
  // next decode must get 3. Reusing 1 would make two pending decodes share one key.
  core->set_next_decode_id_for_testing(0);
  page.Run("dec.decode(chunk(3, 'delta'));");
  EXPECT_EQ(core->pending_decodes().count(3), 1u);
  EXPECT_EQ(page.RunText("String(dec.decodeQueueSize)"), "0");
  fakes.last()->ReleaseDecodes();
  // Output 3 belongs to the last chunk decoded, so once it is logged the earlier decodes have been
  // answered too and the pending set must be empty.
  ASSERT_TRUE(page.WaitFor("output 3"));
  EXPECT_TRUE(core->pending_decodes().empty());
  EXPECT_TRUE(page.Logged("dequeue 0"));
}

// An output made before a reset is dropped even when its delivery task runs after the reset.
TEST(ScriptCodecsTest, OutputFromBeforeAResetNeverReachesScript) {
  FakeDecoders fakes(FakeDecoderBehaviour{});
  CodecPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  page.Run(kVideoDecoderScript);
  // The decoder must exist and its configuration must be finished before the next script runs.
  // Otherwise decode() would only queue the chunk, and there would be no output in transit for the
  // reset to overtake.
  testing::RunUntil([&] { return fakes.last() != nullptr; });
  base::RunLoop().RunUntilIdle();
  // The fake answers inside decode(): the output waits for its delivery task, and the reset
  // comes first.
  page.Run("dec.decode(chunk(10)); dec.reset(); console.log('after reset ' + dec.state);");
  fakes.last()->EmitOutput(11);  // late, from the old generation
  // A second configuration starts a new generation on the same script object. The chunk is a key
  // chunk by default, as the first one after configure() has to be.
  page.Run(R"(dec.configure({codec: 'vp8', codedWidth: 16, codedHeight: 16});
              dec.decode(chunk(12)); dec.flush().then(() => console.log('flushed')))");
  // The flush settles after the new generation's output. By then an output from before the reset
  // would have had its turn to run, so the negative checks below are not merely early.
  ASSERT_TRUE(page.WaitFor("flushed"));
  EXPECT_TRUE(page.Logged("after reset unconfigured"));
  EXPECT_TRUE(page.Logged("output 12"));
  EXPECT_FALSE(page.Logged("output 10"));
  EXPECT_FALSE(page.Logged("output 11"));
}

// Status 2 is not an error; any other code closes the decoder with an EncodingError.
TEST(ScriptCodecsTest, DecodeFailuresByStatusCode) {
  // The fakes and the page are made anew in each round, so the decoder closed by one code cannot
  // affect the other.
  for (uint16_t code : {2, 3}) {
    FakeDecoderBehaviour behaviour;
    // fail_at counts decodes from 0, so the first chunk fails. Outputs are switched off so that
    // the status code alone decides what script sees.
    behaviour.fail_at = 0;
    behaviour.fail_code = code;
    behaviour.outputs = false;
    FakeDecoders fakes(behaviour);
    CodecPage page;
    ASSERT_TRUE(page.loaded());
    v8::HandleScope handles(page.isolate());
    page.Run(kVideoDecoderScript);
    // Both calls are made without waiting for the configuration to complete, so they are queued
    // behind it. The flush is pending when the decode fails.
    page.Run("dec.decode(chunk(0)); dec.flush().then(() => console.log('flushed ' + dec.state), "
             "(e) => console.log('flush ' + e.name));");
    // With code 2 the flush resolves and the decoder remains configured, so script could go on
    // decoding.
    if (code == 2) {
      ASSERT_TRUE(page.WaitFor("flushed configured")) << code;
      EXPECT_FALSE(page.Logged("error EncodingError Decoding error. closed"));
    } else {
      // The logged state is "closed", so the state changes before the error callback is called.
      // The pending flush is rejected with the same kind of error, which script sees as well as
      // the callback.
      ASSERT_TRUE(page.WaitFor("error EncodingError Decoding error. closed")) << code;
      ASSERT_TRUE(page.WaitFor("flush EncodingError"));
    }
  }
}

// A close with a flush pending rejects it with an AbortError and calls no error callback.
TEST(ScriptCodecsTest, CloseWithPendingFlushRejectsWithAbortError) {
  FakeDecoderBehaviour behaviour;
  // A decode that is held back keeps the flush from settling, so close() is sure to find it
  // pending.
  behaviour.hold_decodes = true;
  FakeDecoders fakes(behaviour);
  CodecPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  page.Run(kVideoDecoderScript);
  page.Run(R"(dec.decode(chunk(0));
              dec.flush().catch((e) => console.log('flush ' + e.name + ' ' + e.code));
              dec.close();
              console.log('closed ' + dec.state);)");
  // 20 is the legacy `code` that DOMException gives to AbortError, so this also shows that the
  // rejection is a real DOMException.
  ASSERT_TRUE(page.WaitFor("flush AbortError 20"));
  EXPECT_TRUE(page.Logged("closed closed"));
  // Gives an error callback that was posted by close() a chance to run before the log is searched.
  base::RunLoop().RunUntilIdle();
  // The search is case-sensitive. The expected "flush AbortError 20" has a capital E and doesn't
  // match, while a line from the decoder's own callback starts with "error " and would.
  for (const std::string& line : page.harness().browser_log().lines()) EXPECT_EQ(line.find("error "), std::string::npos);
}

// Reclaim leaves an unconfigured decoder usable and closes a configured one with a quota error.
TEST(ScriptCodecsTest, ReclaimOfUnconfiguredAndConfiguredDecoders) {
  FakeDecoders fakes(FakeDecoderBehaviour{});
  CodecPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  page.Run(R"(window.idle = new VideoDecoder({output: (f) => console.log('idle output ' + f.timestamp),
                                               error: (e) => console.log('idle error ' + e.name)});)");
  // The returned count includes the unconfigured decoder, even though reclaiming leaves it as it
  // was. It falls to 0 only at the end of the test, when the decoder is closed.
  EXPECT_EQ(ReclaimScriptCodecsForTesting(page.context()), 1);
  EXPECT_EQ(page.RunText("idle.state"), "unconfigured");
  // Using the decoder fully after the first reclaim shows more than its state does: it can still
  // be configured and still delivers outputs.
  page.Run(R"(idle.configure({codec: 'vp8'});
              idle.decode(new EncodedVideoChunk({type: 'key', timestamp: 4, data: new Uint8Array(4)}));)");
  ASSERT_TRUE(page.WaitFor("idle output 4"));
  EXPECT_EQ(ReclaimScriptCodecsForTesting(page.context()), 1);
  // The callback arrives from a task, so the state is read after the wait.
  ASSERT_TRUE(page.WaitFor("idle error QuotaExceededError"));
  EXPECT_EQ(page.RunText("idle.state"), "closed");
  EXPECT_EQ(ReclaimScriptCodecsForTesting(page.context()), 0);
}

// The collector takes a decoder script no longer holds, but not while answers are due to it.
TEST(ScriptCodecsTest, UnheldDecodersGoUnlessAnswersAreDue) {
  FakeDecoderBehaviour behaviour;
  behaviour.hold_decodes = true;
  FakeDecoders fakes(behaviour);
  CodecPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  // The decoders are made inside a function that returns undefined, so neither a global nor the
  // handle returned by Run() holds them. Left to script references alone, both could be collected.
  page.Run(R"((() => {
    new VideoDecoder({output() {}, error() {}});
    const busy = new VideoDecoder({output: (f) => console.log('busy output ' + f.timestamp), error() {}});
    busy.configure({codec: 'vp8'});
    busy.decode(new EncodedVideoChunk({type: 'key', timestamp: 9, data: new Uint8Array(4)}));
    busy.flush().then(() => console.log('busy flushed'));
  })())");
  base::RunLoop().RunUntilIdle();
  // Counting before the collection shows that both decoders were alive, so the drop to 1 below is
  // the collector's work.
  EXPECT_EQ(LiveScriptDecoderCountForTesting(), 2u);
  // Asks V8 for a full collection. The loop is then run until idle so that cleanup posted by the
  // collection is done before the count is read.
  page.isolate()->LowMemoryNotification();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(LiveScriptDecoderCountForTesting(), 1u);
  ASSERT_TRUE(fakes.last());
  // The held decode and the flush waiting on it are the answers due to `busy`. Once they are
  // delivered nothing keeps it, and the next collection takes it.
  fakes.last()->ReleaseDecodes();
  ASSERT_TRUE(page.WaitFor("busy flushed"));
  EXPECT_TRUE(page.Logged("busy output 9"));
  page.isolate()->LowMemoryNotification();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(LiveScriptDecoderCountForTesting(), 0u);
}

// The sample at destruction is 0 for a decoder that never failed and the first failure's code
// otherwise; both go when their document does. The media log has the codec's records.
TEST(ScriptCodecsTest, DestructionHistogramAndMediaLog) {
  FakeDecoderBehaviour behaviour;
  // The second decode fails, so `dec` has a success before its failure. `good` is configured but
  // never decodes, and so ends without an error under the same fake behaviour.
  behaviour.fail_at = 1;
  behaviour.fail_code = 7;
  FakeDecoders fakes(behaviour);
  media::testing::RecordingMediaLog log;
  // The codec code is given a plain pointer to a local, so the log must be installed before the
  // page makes a codec and removed before the log goes out of scope.
  SetScriptCodecMediaLogForTesting(&log);
  base::HistogramTester histograms;
  const std::string name = std::string(media::kCodecDestructionHistogramPrefix) + "VideoDecoder";
  {
    CodecPage page;
    ASSERT_TRUE(page.loaded());
    v8::HandleScope handles(page.isolate());
    page.Run(R"(window.good = new VideoDecoder({output() {}, error() {}});
                good.configure({codec: 'vp8'});)");
    page.Run(kVideoDecoderScript);
    page.Run("dec.decode(chunk(0)); dec.decode(chunk(1, 'delta'));");
    // Waiting for the error makes sure that the failure has been recorded before the document goes
    // away; the sample taken at destruction depends on it.
    ASSERT_TRUE(page.WaitFor("error EncodingError Decoding error. closed"));
    EXPECT_EQ(LiveScriptDecoderCountForTesting(), 2u);
    PageFile next("next.html");
    // Loading another page destroys the first document and its decoders with it. The count
    // reaching 0 here shows that the navigation did that, and not the end of the enclosing block.
    page.harness().LoadUrl(next.url());
    ASSERT_TRUE(page.harness().RunUntilLogged("loaded:" + next.url()));
    EXPECT_EQ(LiveScriptDecoderCountForTesting(), 0u);
  }
  SetScriptCodecMediaLogForTesting(nullptr);
  // Two decoders give two samples: 0 from `good` and 7 from `dec`, whose fake fails with code 7.
  EXPECT_EQ(histograms.GetTotalCount(name), 2);
  EXPECT_EQ(histograms.GetBucketCount(name, 0), 1);
  EXPECT_EQ(histograms.GetBucketCount(name, 7), 1);
  EXPECT_EQ(log.LinesWith("event: scriptCodecCreated").size(), 2u);
  EXPECT_FALSE(log.LinesWith("kVideoDecoderName").empty());
  EXPECT_EQ(log.LinesWith("error: Decoding error.").size(), 1u);
}

// A decoder that hands out one pooled block of 100 frames trimmed to 60: the 40 frames past the
// count hold stale audio that no copy may reach.
class TrimmedBlockDecoder : public media::AudioDecoderBase {
 public:
  media::DecoderType GetDecoderType() const override { return media::DecoderType::kTesting; }
  // Reports success at once, within the call, whatever the configuration is. The output callback
  // has to be stored first because decoding may start as soon as `done` runs.
  void Initialize(const media::AudioStreamConfig&, media::DecryptionModuleContext*, media::DecoderDoneCallback done,
                  OutputCallback output, media::DecoderWaitingCallback) override {
    output_ = std::move(output);
    std::move(done).Run(media::MediaStatus());
  }
  // The output goes out before `done`, so the data is already delivered when the decode counts as
  // finished. An end-of-stream buffer carries nothing to decode and is just acknowledged.
  void Decode(media::EncodedBufferRef buffer, media::DecoderDoneCallback done) override {
    if (!buffer->end_of_stream()) {
      auto block = media::DecodedAudioBuffer::Alloc(media::SampleFormat::kPlanarF32, media::ChannelLayout::kStereo, 2,
                                                    48000, 100, pool_);
      for (int c = 0; c < 2; ++c) {
        // Channel 0 holds 1.0 and channel 1 holds 2.0, so a copy from the wrong plane shows.
        // Frames 60 to 99 hold 99.0, a value that appears in a copy only if it reads past the
        // trimmed end.
        float* samples = reinterpret_cast<float*>(block->channel_data(c));
        for (int i = 0; i < 100; ++i) samples[i] = i < 60 ? static_cast<float>(c + 1) : 99.0f;
      }
      // Shortens the frame count from 100 to 60 and leaves the samples in memory, which is the
      // condition the test needs.
      block->TrimEnd(40);
      block->set_timestamp(buffer->timestamp());
      output_.Run(block);
    }
    std::move(done).Run(media::MediaStatus());
  }

 private:
  OutputCallback output_;
  media::AudioMemoryPoolRef pool_ = std::make_shared<media::AudioMemoryPool>();
};

TEST(ScriptCodecsTest, AudioCopyToTakesOnlyTheFramesTheBufferHolds) {
  // Here the first argument, the audio factory, is the one set. The lambda captures nothing, so it
  // has no lifetime tie to the test's locals.
  SetScriptDecoderFactoriesForTesting(
      [] {
        std::vector<std::unique_ptr<media::AudioDecoderBase>> decoders;
        decoders.push_back(std::make_unique<TrimmedBlockDecoder>());
        return decoders;
      },
      nullptr);
  CodecPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  // Destinations are filled with -1 so that untouched elements can be told from copied ones. Plane
  // 1 gives all[59] = 2, while all[60] and all[99] stay -1. Two frames from offset 58 give
  // 1/1/-1/-1. allocationSize is 60 frames of 4 bytes, 240. The refusals are 61 frames out of 60,
  // plane 2 of a two-channel buffer, a destination of 59 floats for 60 frames, and a format other
  // than the buffer's own.
  page.Run(R"(
    const attempt = (f) => { try { return f(); } catch (e) { return e.name; } };
    const dec = new AudioDecoder({
      output: (data) => {
        const all = new Float32Array(100).fill(-1);
        data.copyTo(all, {planeIndex: 1});
        const part = new Float32Array(4).fill(-1);
        data.copyTo(part, {planeIndex: 0, frameOffset: 58, frameCount: 2});
        console.log([data.format, data.numberOfFrames, data.numberOfChannels, data.sampleRate, data.timestamp,
                     data.allocationSize({planeIndex: 0}), all[59], all[60], all[99], part.join('/'),
                     attempt(() => data.copyTo(all, {planeIndex: 0, frameCount: 61})),
                     attempt(() => data.copyTo(all, {planeIndex: 2})),
                     attempt(() => data.copyTo(new Float32Array(59), {planeIndex: 0})),
                     attempt(() => data.copyTo(all, {planeIndex: 0, format: 's16'}))].join(','));
        data.close();
        console.log('closed ' + data.format + ' ' + attempt(() => data.copyTo(all, {planeIndex: 0})));
      },
      error: (e) => console.log('error ' + e.message),
    });
    dec.configure({codec: 'opus', sampleRate: 48000, numberOfChannels: 2});
    dec.decode(new EncodedAudioChunk({type: 'key', timestamp: 2000, data: new Uint8Array(8)}));
  )");
  ASSERT_TRUE(page.WaitFor("f32-planar,60,2,48000,2000,240,2,-1,-1,1/1/-1/-1,RangeError,RangeError,RangeError,"
                           "NotSupportedError"));
  // After close() the format reads as null and copying throws, so the object no longer gives
  // access to the samples.
  ASSERT_TRUE(page.WaitFor("closed null InvalidStateError"));
  SetScriptDecoderFactoriesForTesting(nullptr, nullptr);
}

// ---- Files made by ffmpeg, decoded by page script ----

std::string MakeMedia(const std::string& name, const std::string& arguments) {
  const std::string path = TempDirectory() + "/" + name;
  // A file made earlier in this run is reused. The arguments aren't compared, so two cases must
  // not share a name with different arguments.
  if (std::filesystem::exists(path)) return path;
  const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + path + "' 2>&1";
  // An empty string tells the caller that ffmpeg could not be run or reported an error.
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// One stream taken out of its container, in the form script needs. Timestamps and durations are in
// microseconds, the unit of WebCodecs chunks, and not in the stream's own time base.
struct Demuxed {
  bool audio = false;
  std::string codec;  // the script codec string; empty when script has none for the stream
  int sample_rate = 0, channels = 0, width = 0, height = 0;
  std::vector<uint8_t> description;
  struct Packet {
    std::vector<uint8_t> data;
    int64_t timestamp = 0, duration = 0;
    bool key = true;
  };
  std::vector<Packet> packets;
};

// Two lower-case digits per byte, high half first, so 0x4d gives "4d". The MD5 comparison relies
// on that form.
std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The first stream of the kind asked for, with its packets; false when the file has none that
// script can name.
bool Demux(const std::string& path, bool audio, Demuxed* out) {
  AVFormatContext* format = nullptr;
  // On failure avformat_open_input frees the context itself, so the closer is set up only after
  // this check.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  // avformat_close_input wants the address of a pointer, which a unique_ptr deleter doesn't have,
  // so the lambda passes its own copy. From here on the early returns below release the file too.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closer(format, [](AVFormatContext* f) {
    avformat_close_input(&f);
  });
  if (avformat_find_stream_info(format, nullptr) < 0) return false;
  const int index =
      av_find_best_stream(format, audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return false;
  const AVStream* stream = format->streams[index];
  const AVCodecParameters* par = stream->codecpar;
  out->audio = audio;
  // The container's codec setup bytes are handed to script as `description`. A stream without them
  // has size 0 and gives an empty vector.
  out->description.assign(par->extradata, par->extradata + par->extradata_size);
  // A codec that isn't listed makes the function return false, and the comparison then passes over
  // the file. The strings for VP9 and AAC are fixed and don't follow the stream's own profile.
  switch (par->codec_id) {
    case AV_CODEC_ID_OPUS: out->codec = "opus"; break;
    case AV_CODEC_ID_VORBIS: out->codec = "vorbis"; break;
    case AV_CODEC_ID_FLAC: out->codec = "flac"; break;
    case AV_CODEC_ID_MP3: out->codec = "mp3"; break;
    case AV_CODEC_ID_AAC: out->codec = "mp4a.40.2"; break;
    case AV_CODEC_ID_VP8: out->codec = "vp8"; break;
    case AV_CODEC_ID_VP9: out->codec = "vp09.00.10.08"; break;
    // A configuration record starts with version byte 1, followed by profile, compatibility and
    // level. Bytes 01 64 00 0b therefore give "avc1.64000b". An Annex B header begins with a zero
    // byte, so it takes the fixed string instead.
    case AV_CODEC_ID_H264:
      // avc1.PPCCLL from the decoder configuration record; Annex B streams need none.
      out->codec = out->description.size() >= 4 && out->description[0] == 1
                       ? "avc1." + Hex(out->description.data() + 1, 3)
                       : "avc1.42001e";
      break;
    default: return false;
  }
  out->sample_rate = par->sample_rate;
  out->channels = par->ch_layout.nb_channels;
  out->width = par->width;
  out->height = par->height;
  AVPacket* packet = av_packet_alloc();
  // A negative result ends the loop, whether it means end of file or a read error. The packets
  // gathered so far are kept.
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) {
      Demuxed::Packet p;
      // The bytes are copied because the unref below gives up the packet's own data.
      p.data.assign(packet->data, packet->data + packet->size);
      // A packet without a presentation time is given 0. Rescaling the "no value" marker would
      // produce a meaningless time.
      const int64_t pts = packet->pts == AV_NOPTS_VALUE ? 0 : packet->pts;
      // Converts from the stream's time base to microseconds: a pts of 40 in a 1/1000 time base
      // becomes 40000.
      p.timestamp = av_rescale_q(pts, stream->time_base, AVRational{1, 1000000});
      p.duration = av_rescale_q(packet->duration, stream->time_base, AVRational{1, 1000000});
      // Audio packets are marked as key chunks regardless of their flags; for video the
      // container's key flag decides.
      p.key = audio || (packet->flags & AV_PKT_FLAG_KEY);
      out->packets.push_back(std::move(p));
    }
    // Has to run for packets of other streams as well, since av_read_frame hands over a new
    // reference each time.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return !out->packets.empty();
}

// Copies the bytes into a buffer that V8 owns, so the vector may go away afterwards. The copy is
// skipped for an empty vector, whose data() may be null.
v8::Local<v8::ArrayBuffer> Bytes(v8::Isolate* isolate, const std::vector<uint8_t>& bytes) {
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, bytes.size());
  if (!bytes.empty()) std::memcpy(buffer->GetBackingStore()->Data(), bytes.data(), bytes.size());
  return buffer;
}

// Hands the packets to page script as chunks of a decoder configured for the stream; script
// gathers the outputs into `window.result` (audio: every frame's samples interleaved as floats;
// video: each frame's planes after one another, with `window.sizes` the bytes per frame).
void DecodeInPage(CodecPage& page, const Demuxed& media) {
  v8::Isolate* isolate = page.isolate();
  v8::Local<v8::Context> context = page.context();
  // These V8 calls are made directly and not through Run(), so the page's context has to be
  // entered here for the objects to be created in it.
  v8::Context::Scope scope(context);
  v8::Local<v8::Array> packets = v8::Array::New(isolate, static_cast<int>(media.packets.size()));
  for (size_t i = 0; i < media.packets.size(); ++i) {
    const Demuxed::Packet& p = media.packets[i];
    v8::Local<v8::Object> entry = v8::Object::New(isolate);
    // Set() returns a Maybe that must not be dropped silently. On a plain new object it isn't
    // expected to fail, so the result is explicitly ignored.
    auto set = [&](const char* key, v8::Local<v8::Value> value) {
      std::ignore = entry->Set(context, v8::String::NewFromUtf8(isolate, key).ToLocalChecked(), value);
    };
    set("data", Bytes(isolate, p.data));
    set("timestamp", v8::Number::New(isolate, static_cast<double>(p.timestamp)));
    set("duration", v8::Number::New(isolate, static_cast<double>(p.duration)));
    set("key", v8::Boolean::New(isolate, p.key));
    std::ignore = packets->Set(context, static_cast<uint32_t>(i), entry);
  }
  // The packets and the description reach the script as globals, which avoids writing binary data
  // into source text.
  std::ignore = context->Global()->Set(context, v8::String::NewFromUtf8(isolate, "packets").ToLocalChecked(), packets);
  std::ignore = context->Global()->Set(context, v8::String::NewFromUtf8(isolate, "description").ToLocalChecked(),
                                       Bytes(isolate, media.description));
  // `description` is written in shorthand, so the object literal picks up the global set just
  // above.
  const std::string config =
      media.audio ? "{codec: '" + media.codec + "', sampleRate: " + std::to_string(media.sample_rate) +
                        ", numberOfChannels: " + std::to_string(media.channels) + ", description}"
                  : "{codec: '" + media.codec + "', codedWidth: " + std::to_string(media.width) +
                        ", codedHeight: " + std::to_string(media.height) + ", description}";
  // Each output's buffer joins `parts` inside the callback, so the order of outputs is kept even
  // though a video copy finishes later. That is why `pending` is awaited after the flush and
  // before the parts are joined, and why a video frame is closed only once its copy is done. Audio
  // is interleaved: with two channels, frame 3 of channel 1 lands at index 7. The script ends with
  // either "decoded" or "failed" in the log, and the caller waits for one of them.
  page.Run(std::string(R"(
    (async () => {
      const parts = [];
      window.sizes = [];
      const audio = )") + (media.audio ? "true" : "false") + R"(;
      const pending = [];
      const dec = new (audio ? AudioDecoder : VideoDecoder)({
        output: (out) => {
          if (audio) {
            const planes = [];
            for (let c = 0; c < out.numberOfChannels; ++c) {
              const plane = new Float32Array(out.numberOfFrames);
              out.copyTo(plane, {planeIndex: c});
              planes.push(plane);
            }
            const mixed = new Float32Array(out.numberOfFrames * out.numberOfChannels);
            for (let f = 0; f < out.numberOfFrames; ++f)
              for (let c = 0; c < out.numberOfChannels; ++c) mixed[f * out.numberOfChannels + c] = planes[c][f];
            parts.push(new Uint8Array(mixed.buffer));
            out.close();
          } else {
            const bytes = new Uint8Array(out.allocationSize());
            pending.push(out.copyTo(bytes).then(() => { out.close(); }));
            parts.push(bytes);
            sizes.push(bytes.length);
          }
        },
        error: (e) => console.log('error ' + e.name + ': ' + e.message),
      });
      dec.configure()" + config + R"();
      for (const p of packets)
        dec.decode(new (audio ? EncodedAudioChunk : EncodedVideoChunk)(
            {type: p.key ? 'key' : 'delta', timestamp: p.timestamp, duration: p.duration, data: p.data}));
      await dec.flush();
      await Promise.all(pending);
      let total = 0;
      for (const part of parts) total += part.length;
      window.result = new Uint8Array(total);
      let at = 0;
      for (const part of parts) { result.set(part, at); at += part.length; }
      dec.close();
      console.log('decoded');
    })().catch((e) => console.log('failed ' + e.name + ': ' + e.message));
  )");
}

// `name` is run as script, so a global's name gives its value. A result that isn't a view, such as
// undefined after a failed decode, gives an empty vector.
std::vector<uint8_t> ResultBytes(CodecPage& page, const char* name) {
  v8::Local<v8::Value> value = page.Run(name);
  std::vector<uint8_t> out;
  uint8_t* data = nullptr;
  if (value.IsEmpty() || !value->IsArrayBufferView()) return out;
  v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
  // The view may begin part of the way into its buffer, so its offset has to be added. The bytes
  // are then copied out and don't depend on the handles any more.
  data = static_cast<uint8_t*>(view->Buffer()->GetBackingStore()->Data()) + view->ByteOffset();
  out.assign(data, data + view->ByteLength());
  return out;
}

// Gives 32 lower-case hex digits, to be compared as text with the frame hashes that come from
// ffmpeg.
std::string Md5(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, static_cast<int>(size));
  return Hex(digest, 16);
}

// Decodes `path`'s first stream of the kind in page script and compares with ffmpeg's decoding.
// Audio: ffmpeg's samples from the start, where a tail that ffmpeg trims by the container's end
// marker may remain (less than two codec frames). Video: every frame's MD5.
// With `refusal_allowed`, a stream the decoder refuses (a pixel format the media stack has no
// frames for, say) only has to close the decoder through the error callback.
void ExpectPageDecodesLikeFfmpeg(const std::string& path, bool audio, bool* decoded_any = nullptr,
                                 bool refusal_allowed = false) {
  Demuxed media;
  // Returns without a failure when there is no stream that script can name. A caller that needs a
  // real comparison must pass `decoded_any` and check it, because it is set only after a
  // successful decode.
  if (!Demux(path, audio, &media)) return;
  CodecPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  DecodeInPage(page, media);
  // Waits for either ending, so a failed decode is reported right away. rfind with position 0
  // tests whether the line starts with the text, because the failure's name and message follow it.
  ASSERT_TRUE(testing::RunUntil([&] {
    for (const std::string& line : page.harness().browser_log().lines())
      if (line == "console:1:decoded" || line.rfind("console:1:failed", 0) == 0) return true;
    return false;
  })) << path;
  // A refusal has to show up in the error callback as well as in the rejected flush. The two lines
  // may come in either order, so this one is waited for separately.
  if (refusal_allowed && !page.Logged("decoded")) {
    ASSERT_TRUE(testing::RunUntil([&] {
      for (const std::string& line : page.harness().browser_log().lines())
        if (line.rfind("console:1:error ", 0) == 0) return true;
      return false;
    })) << path;
    std::cout << "refused by the decoder: " << path << (audio ? " (audio)" : " (video)") << "\n";
    return;
  }
  // Reached when the decode finished, or when a refusal isn't allowed. An error line is a failure
  // in both cases, even if outputs were produced.
  for (const std::string& line : page.harness().browser_log().lines())
    EXPECT_EQ(line.find("console:1:error"), std::string::npos) << path << ": " << line;
  ASSERT_TRUE(page.Logged("decoded")) << path;
  const std::vector<uint8_t> result = ResultBytes(page, "result");
  if (decoded_any) *decoded_any = true;
  if (audio) {
    // Raw little-endian floats, interleaved by channel, the same layout the page script builds, so
    // the two can be compared byte by byte.
    const std::string reference =
        media::testing::Capture("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f f32le -");
    ASSERT_FALSE(reference.empty()) << path;
    // This must hold before the memcmp below, which reads reference.size() bytes from the result.
    ASSERT_GE(result.size(), reference.size()) << path;
    EXPECT_EQ(std::memcmp(result.data(), reference.data(), reference.size()), 0) << path;
    // The tail may be up to two codec frames of 2048 samples. For stereo that is 2 * 2048 * 2 * 4
    // = 32768 bytes.
    EXPECT_LE(result.size() - reference.size(), size_t{2} * 2048 * media.channels * sizeof(float)) << path;
    return;
  }
  const std::vector<std::string> expected = media::testing::FfmpegFrameMd5s(path);
  ASSERT_FALSE(expected.empty()) << path;
  v8::Local<v8::Value> sizes = page.Run("sizes");
  ASSERT_TRUE(sizes->IsArray());
  v8::Local<v8::Array> list = sizes.As<v8::Array>();
  // The frame counts must agree first, since the loop uses one index for both lists.
  ASSERT_EQ(list->Length(), expected.size()) << path;
  // The frames lie end to end in `result`, and the sizes say where each one starts. A 176x144
  // 4:2:0 frame with 8-bit samples takes 38016 bytes, so frame 2 begins at 76032.
  size_t offset = 0;
  for (uint32_t i = 0; i < list->Length(); ++i) {
    const size_t size = static_cast<size_t>(
        list->Get(page.context(), i).ToLocalChecked()->NumberValue(page.context()).FromJust());
    // Checked before hashing, so that a wrong size cannot lead the hash past the end of the
    // result.
    ASSERT_LE(offset + size, result.size());
    EXPECT_EQ(Md5(result.data() + offset, size), expected[i]) << path << " frame " << i;
    offset += size;
  }
}

// One file to make with ffmpeg. The extension in `name` also picks the container, and `audio` says
// which kind of stream is decoded.
struct FileCase {
  const char* name;
  const char* arguments;
  bool audio;
};

class ScriptCodecFilesTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(ScriptCodecFilesTest, OutputsEqualFfmpeg) {
  const FileCase& c = GetParam();
  const std::string path = MakeMedia(c.name, c.arguments);
  ASSERT_FALSE(path.empty()) << c.name;
  // The comparison returns quietly if the file has no usable stream, so without this flag such a
  // case would pass with nothing compared.
  bool decoded = false;
  ExpectPageDecodesLikeFfmpeg(path, c.audio, &decoded);
  EXPECT_TRUE(decoded) << c.name;
}

// The H.264 case allows two B-frames, so its packets can arrive in an order other than that of
// display, and the outputs still have to match ffmpeg's frame by frame. The audio cases use three
// different sample rates.
INSTANTIATE_TEST_SUITE_P(
    Codecs, ScriptCodecFilesTest,
    ::testing::Values(FileCase{"opus.ogg", "-f lavfi -i \"aevalsrc=0.4*sin(220*2*PI*t)|0.3*sin(330*2*PI*t):"
                                           "s=48000:d=0.5\" -c:a libopus", true},
                      FileCase{"aac.aac", "-f lavfi -i \"aevalsrc=0.4*sin(220*2*PI*t)|0.3*sin(330*2*PI*t):"
                                          "s=44100:d=0.5\" -c:a aac", true},
                      FileCase{"vorbis.ogg", "-f lavfi -i \"aevalsrc=0.4*sin(220*2*PI*t)|0.3*sin(330*2*PI*t):"
                                             "s=22050:d=0.5\" -c:a libvorbis", true},
                      FileCase{"h264.mp4", "-f lavfi -i testsrc=size=176x144:rate=25:duration=0.6 -c:v libx264 "
                                           "-bf 2 -pix_fmt yuv420p", false},
                      FileCase{"vp8.webm", "-f lavfi -i testsrc=size=176x144:rate=25:duration=0.6 -c:v libvpx "
                                           "-b:v 300k", false}),
    [](const auto& info) {
      // GoogleTest doesn't accept a dot in a parameter name, so "opus.ogg" is cut to "opus". The
      // part before the dot must therefore differ between cases.
      std::string name = info.param.name;
      return name.substr(0, name.find('.'));
    });

// ---- The encoders' shared part, over the test kind ----

// A page with the TestEncoder global; `enc` logs its errors with its state at the time.
class EncoderPage : public CodecPage {
 public:
  // Runs after the base class has loaded the page, and before the test has opened its own
  // HandleScope, so one is opened here. With no page loaded there may be no context to install
  // into.
  EncoderPage() {
    if (!loaded()) return;
    v8::HandleScope handles(isolate());
    v8::Context::Scope scope(context());
    testing::InstallTestScriptEncoder(context());
  }
  // A derived destructor runs before the base class's members go, so the context still exists when
  // the encoders are released. The test's HandleScope has already ended by then, which is why a
  // new one is needed.
  ~EncoderPage() {
    if (!loaded()) return;
    v8::HandleScope handles(isolate());
    testing::ReleaseTestScriptEncoders(context());
  }
  // `name` becomes a global variable and also the prefix of the log line, so errors of several
  // encoders can be told apart. For "enc" a line reads "enc error", then the error's name, its
  // message and the state at that moment.
  void MakeEncoder(const std::string& name) {
    Run("window." + name + " = new TestEncoder({output() {}, error: (e) => console.log('" + name +
        " error ' + e.name + ' ' + e.message + ' ' + " + name + ".state)});");
  }
};

TEST(ScriptEncoderPageTest, ReclaimClosesAnUnconfiguredEncoderThroughItsErrorCallback) {
  EncoderPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  page.MakeEncoder("enc");
  EXPECT_EQ(page.RunText("enc.state"), "unconfigured");
  // Unlike a decoder, an encoder that was never configured is closed by a reclaim. The state
  // changes within the call, and the callback is waited for afterwards.
  testing::ReclaimTestEncoder(page.Run("enc"));
  EXPECT_EQ(page.RunText("enc.state"), "closed");
  ASSERT_TRUE(page.WaitFor("enc error QuotaExceededError Codec reclaimed due to inactivity. closed"));
  // The internal reset receives the same error as the callback, here the quota error and not an
  // AbortError.
  EXPECT_EQ(testing::TestEncoderResets(page.Run("enc")),
            std::vector<std::string>{"QuotaExceededError: Codec reclaimed due to inactivity."});
  // Closed: reset throws and changes nothing.
  EXPECT_EQ(page.RunText("try { enc.reset(); 'none' } catch (e) { e.name + ' ' + e.message }"),
            "InvalidStateError Cannot call 'reset' on a closed codec.");
  // Still one entry, so the refused reset() did not reach the internal reset.
  EXPECT_EQ(testing::TestEncoderResets(page.Run("enc")).size(), 1u);
}

TEST(ScriptEncoderPageTest, ResetHandsAnAbortErrorToTheInternalReset) {
  EncoderPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  page.MakeEncoder("enc");
  page.Run("enc.configure()");
  EXPECT_EQ(page.RunText("enc.state"), "configured");
  EXPECT_EQ(page.RunText("enc.reset(); enc.state"), "unconfigured");
  // Resetting an encoder that is already unconfigured is allowed and still reaches the internal
  // reset, hence two entries below.
  EXPECT_EQ(page.RunText("enc.reset(); enc.state"), "unconfigured");
  EXPECT_EQ(testing::TestEncoderResets(page.Run("enc")),
            (std::vector<std::string>{"AbortError: Aborted due to reset.", "AbortError: Aborted due to reset."}));
}

TEST(ScriptEncoderPageTest, AContextNoLongerUsableClosesSilently) {
  EncoderPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  page.MakeEncoder("enc");
  page.MakeEncoder("marker");
  // From here on the encoder must not call back into script. The reclaim still closes it, which
  // can be read from its state.
  testing::MarkTestEncoderContextUnusable(page.Run("enc"));
  testing::ReclaimTestEncoder(page.Run("enc"));
  EXPECT_EQ(page.RunText("enc.state"), "closed");
  // A later error of another encoder arrives; the first one's never does.
  testing::ReclaimTestEncoder(page.Run("marker"));
  // `marker` is reclaimed after `enc`, so once its error has arrived an error from `enc` would
  // have been due already. That makes the negative check below meaningful.
  ASSERT_TRUE(page.WaitFor("marker error QuotaExceededError Codec reclaimed due to inactivity. closed"));
  EXPECT_FALSE(page.Logged("enc error QuotaExceededError Codec reclaimed due to inactivity. closed"));
}

TEST(ScriptEncoderPageTest, EncodersDrawConsecutiveIdsWhateverDecodersExist) {
  EncoderPage page;
  ASSERT_TRUE(page.loaded());
  v8::HandleScope handles(page.isolate());
  page.MakeEncoder("first");
  // Two decoders are made between the two encoders. If they drew from the same counter, the
  // difference below would be 3 and not 1.
  page.Run("window.decoders = [new VideoDecoder({output() {}, error() {}}), new AudioDecoder({output() {}, error() {}})];");
  page.MakeEncoder("second");
  EXPECT_EQ(page.RunText("String(second.codecId - first.codecId)"), "1");
}

TEST(ScriptEncoderPageTest, DestructionRecordsZeroForAnEncoderThatNeverFailed) {
  base::HistogramTester histograms;
  const std::string name = std::string(media::kCodecDestructionHistogramPrefix) + testing::kTestEncoderClassName;
  {
    EncoderPage page;
    ASSERT_TRUE(page.loaded());
    v8::HandleScope handles(page.isolate());
    page.MakeEncoder("enc");
    // The reset passes an AbortError inside the encoder, and the sample of 0 below shows that this
    // doesn't count as a failure.
    page.Run("enc.configure(); enc.reset();");
  }
  // Read after the inner block, because the sample is recorded when the page and its encoder are
  // destroyed.
  EXPECT_EQ(histograms.GetTotalCount(name), 1);
  EXPECT_EQ(histograms.GetBucketCount(name, 0), 1);
}

// Every file of BRONTILE_SCRIPT_CODEC_CORPUS with a stream script can name decodes like ffmpeg, or
// is refused cleanly through the error callback.
TEST(ScriptCodecCorpusTest, EveryFileDecodesLikeFfmpeg) {
  const char* dir = std::getenv("BRONTILE_SCRIPT_CODEC_CORPUS");
  if (!dir) GTEST_SKIP() << "BRONTILE_SCRIPT_CODEC_CORPUS is not set";
  // Looks at the files directly in the directory; those in subdirectories are not visited.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // A file is tried once for audio and once for video, and a kind it lacks is passed over. A
    // fatal assertion returns from the helper alone, so the remaining files are still compared.
    for (bool audio : {true, false}) ExpectPageDecodesLikeFfmpeg(entry.path().string(), audio, nullptr, true);
  }
}

}  // namespace
}  // namespace engine
