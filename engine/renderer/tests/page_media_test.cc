// <audio> and <video> in pages of the in-process harness, over media files ffmpeg makes: resource
// selection and canPlayType, the events of loading, playing, seeking and ending in their order,
// the frame a canvas draws, audio handed to the output, and the errors of resources that are no
// media. Loads go through the page's loading path: file: URLs, a local HTTP server and blob: URLs.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings/base64.h"
#include "engine/browser/network_context.h"
#include "engine/browser/storage_partition.h"
#include "engine/renderer/page_media.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/harness_network.h"
#include "engine/renderer/testing/page_harness.h"
#include "media/ffmpeg/media_module_entry.h"
#include "media/module/media_module.h"
#include "net/tests/http_test_server.h"

namespace engine {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The comma expression makes the call part of a constant's initializer, so the ffmpeg factories
// are handed over during static initialization, before a test body here builds its page. The value
// itself is just true and carries no result of the call.
const bool g_linked_media = (media::UseLinkedMediaModule(media::FfmpegMediaModuleFactories()), true);

// The test's own directory, made on first use and removed as the program ends.
struct MediaFolder {
  // The process id in the name keeps test processes running at the same time out of each other's
  // files. create_directories does not mind a directory that is already there.
  MediaFolder()
      : path((std::filesystem::temp_directory_path() / ("page-media-" + std::to_string(::getpid()))).string()) {
    std::filesystem::create_directories(path);
  }
  // The error_code overload is needed here: the throwing form could let an exception out of a
  // destructor, which ends the program. A directory that cannot be removed is left behind without
  // failing the run.
  ~MediaFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  const std::string path;
};

const std::string& MediaDirectory() {
  // A function-local static is built at the first call and destroyed at normal program exit, so
  // the directory appears when something first asks for it. The returned reference stays valid
  // until that exit.
  static const MediaFolder folder;
  return folder.path;
}

// A file ffmpeg makes in the test's directory (once), by its name there; empty when ffmpeg fails.
std::string MakeMedia(const std::string& name, const std::string& arguments) {
  const std::string path = MediaDirectory() + "/" + name;
  // The name alone decides whether a file is made again; the arguments are not compared. Two
  // different recipes therefore need two different names, or the second caller gets the first
  // one's file. Tests rely on this to share a clip without encoding it once per test.
  if (std::filesystem::exists(path)) return path;
  // The arguments go to the shell as they are, which lets callers quote filter graphs inside them.
  // -nostdin keeps ffmpeg from reading the test runner's input, and -y keeps it from asking before
  // it overwrites.
  const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + path + "' 2>&1";
  // An exit status other than zero becomes an empty string, which callers check with empty()
  // before they build a page.
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// Two seconds of video, red for the first second and blue for the second, with a tone.
std::string RedBlueWebm() {
  // Both colours run at 10 frames a second for one second, so frames 0 to 9 are red and 10 to 19
  // blue: a seek to 0.25 lands in red and one to 1.5 in blue. The concat filter joins just the
  // pictures; the tone is input 2 and is mapped on its own, two seconds long to match.
  return MakeMedia("redblue.webm",
                   "-f lavfi -i color=c=red:s=64x48:d=1:r=10 -f lavfi -i color=c=blue:s=64x48:d=1:r=10 "
                   "-f lavfi -i sine=f=440:d=2 -filter_complex '[0:v][1:v]concat=n=2:v=1:a=0[v]' "
                   "-map '[v]' -map 2:a -c:v libvpx -b:v 200k -c:a libopus");
}
std::string GreenMp4() {
  // lime is full green (0, 255, 0), where ffmpeg's plain green would be darker and miss the "hi"
  // threshold of the page's pixel helper. The result is empty when this ffmpeg lacks one of the
  // two encoders.
  return MakeMedia("green.mp4",
                   "-f lavfi -i color=c=lime:s=32x32:d=0.5:r=10 -f lavfi -i sine=f=880:d=0.5 "
                   "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
}
std::string ToneWebm() { return MakeMedia("tone.webm", "-f lavfi -i sine=f=440:d=1 -c:a libopus"); }
// Three frames at 10 a second make a clip that reaches its end soon after it starts, which keeps
// tests of looping and of plain loading quick.
std::string ShortWebm() {
  return MakeMedia("short.webm", "-f lavfi -i color=c=white:s=16x16:d=0.3:r=10 -c:v libvpx");
}
// Unlike MakeMedia, this replaces a file of the same name, so the bytes on disk are those of the
// latest call.
std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = MediaDirectory() + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}
// A file that cannot be opened gives an empty string, the same as an empty file. Tests use it to
// damage a clip byte by byte and to carry whole files into a page's script as Base64.
std::string ReadBytes(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    // fread's count is what ends the loop and what bounds the append: the last chunk is usually
    // shorter than 4096 bytes, and the rest of the buffer still holds bytes of the chunk before.
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) bytes.append(chunk, n);
    std::fclose(file);
  }
  return bytes;
}

std::string FileUrl(const std::string& path) { return "file://" + path; }

// Helpers the pages' scripts share: events of an element recorded in order, and waits.
constexpr char kPageScript[] = R"(<script>
window.record = (el, types) => {
  const seen = [];
  for (const type of types) el.addEventListener(type, () => seen.push(type));
  return seen;
};
window.when = (el, type, ms = 8000) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('no ' + type)), ms);
  el.addEventListener(type, (e) => { clearTimeout(timer); resolve(e); }, { once: true });
});
window.sleep = (ms) => new Promise((r) => setTimeout(r, ms));
window.pixel = (video) => {
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth; canvas.height = video.videoHeight;
  const ctx = canvas.getContext('2d');
  ctx.drawImage(video, 0, 0);
  const d = ctx.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
  return [d[0], d[1], d[2]].map((v) => v > 200 ? 'hi' : v < 60 ? 'lo' : v).join(',');
};
window.loadingEvents = ['loadstart', 'durationchange', 'loadedmetadata', 'loadeddata', 'canplay', 'canplaythrough'];
</script>)";

// A page of the test's directory in a harness whose http: loads go through a network context.
class MediaPage {
 public:
  // kPageScript stands before the body, so inline scripts in the body can already call record and
  // when. That matters for events of an element in the markup: a listener added from Await, after
  // the page has loaded, may come too late for them.
  explicit MediaPage(const std::string& body = "") {
    const std::string page = WriteFile("page" + std::to_string(++count_) + ".html",
                                       std::string("<!doctype html><body>") + kPageScript + body + "</body>");
    harness_.LoadUrl(FileUrl(page));
    // The outcome is kept in place of being asserted, because gtest's fatal assertions cannot be
    // used in a constructor. Tests check it with ASSERT_TRUE(page.loaded()) before they run
    // scripts.
    loaded_ = harness_.RunUntilLogged("loaded:" + FileUrl(page));
  }
  // The page is destroyed by hand while harness_ and network_ both still exist. Left to the
  // members' destructors, network_ would be gone first, since members are destroyed in reverse
  // order of declaration.
  ~MediaPage() {
    harness_.DestroyPage();
  }
  bool loaded() const { return loaded_; }
  // The body may use await and return at its top level, and its result comes back as text: a
  // returned 4 compares equal to "4" and a returned false to "false". Names declared with const or
  // let end with the body, so tests put what a later call needs on window.
  std::string Await(const std::string& body) { return harness_.AwaitScriptOrError(body); }
  // As a click in the page would.
  void Activate() { harness_.main_frame()->NoteUserActivation(); }
  int64_t AudioFrames() {
    // V8 needs an open HandleScope on the stack before local handles are made, and this method is
    // called from plain test code that has none.
    v8::HandleScope handles(harness_.isolate());
    return PageMediaAudioFramesForTesting(harness_.main_frame()->ScriptContextOf(0));
  }

 private:
  // Shared by the pages of the whole process and raised before use, so the first file is
  // page1.html and no two pages have the same URL.
  static inline int count_ = 0;
  testing::PageHarness harness_;
  // Built from harness_, so it has to stay declared after it; swapping the two would pass a
  // harness that is not constructed yet.
  testing::HarnessNetwork network_{harness_};
  bool loaded_ = false;
};

TEST(PageMediaTest, VideoLoadsPlaysToItsEndWithTheEventsInOrder) {
  const std::string video = RedBlueWebm();
  ASSERT_FALSE(video.empty());
  // The markup's element starts loading once the document is read, after its scripts ran.
  MediaPage page("<video id=v src='" + FileUrl(video) + "' muted></video>"
                 "<script>window.seen = record(document.getElementById('v'), loadingEvents);"
                 "window.ready = when(document.getElementById('v'), 'canplaythrough');</script>");
  ASSERT_TRUE(page.loaded());
  // ready was made by the inline script while the document was being read, so awaiting it works
  // even if canplaythrough has fired by now. In the expected text, 4 is HAVE_ENOUGH_DATA and 1 is
  // NETWORK_IDLE. Array.join writes null as nothing, so the bare "|" at the end means that v.error
  // is null.
  EXPECT_EQ(page.Await(R"(
    const v = document.getElementById('v');
    await ready;
    return [seen.join(' '), v.readyState, v.networkState, v.duration.toFixed(1), v.videoWidth + 'x' + v.videoHeight,
            v.buffered.length, v.buffered.end(0).toFixed(1), v.paused, v.currentTime, v.error].join('|');)"),
            "loadstart durationchange loadedmetadata loadeddata canplay canplaythrough|4|1|2.0|64x48|1|2.0|true|0|");
  // paused is read right after play(), before anything is awaited, and must already be false. The
  // recorded list includes seeking and seeked so that their absence is checked too: a first play
  // from 0 does not seek. At the end, pause comes before ended, and the element reports both
  // states.
  EXPECT_EQ(page.Await(R"(
    const v = document.getElementById('v');
    const seen = record(v, ['play', 'playing', 'pause', 'ended', 'seeking', 'seeked']);
    let updates = 0;
    v.addEventListener('timeupdate', () => ++updates);
    const played = v.play();
    const paused = v.paused;
    await played;
    const ended = when(v, 'ended');
    await ended;
    return [paused, seen.join(' '), updates > 2, v.ended, v.paused, v.currentTime.toFixed(1)].join('|');)"),
            "false|play playing pause ended|true|true|true|2.0");
  // Playing again from the end seeks to the start first.
  EXPECT_EQ(page.Await(R"(
    const v = document.getElementById('v');
    const seen = record(v, ['play', 'seeking', 'seeked', 'playing']);
    await v.play();
    await sleep(100);
    const at = v.currentTime;
    v.pause();
    return [seen.join(' '), v.ended, at > 0 && at < 1].join('|');)"),
            "seeking play seeked playing|false|true");
}

TEST(PageMediaTest, SeekingShowsTheFrameOfTheNewTimeToCanvases) {
  const std::string video = RedBlueWebm();
  ASSERT_FALSE(video.empty());
  MediaPage page("<video id=v src='" + FileUrl(video) + "'></video>");
  ASSERT_TRUE(page.loaded());
  // The pixel helper calls a channel above 200 "hi" and one below 60 "lo", which leaves room for
  // what a lossy codec does to pure colours; a value between them would show as a number and fail.
  // currentTime reads 1.5 at once, while the seek is still going on. The second seek adds events
  // to the same list, hence the slice to the first three.
  EXPECT_EQ(page.Await(R"(
    const v = document.getElementById('v');
    if (v.readyState < 4) await when(v, 'canplaythrough');
    const first = pixel(v);
    const seen = record(v, ['seeking', 'timeupdate', 'seeked']);
    v.currentTime = 1.5;
    const during = [v.seeking, v.currentTime].join(' ');
    await when(v, 'seeked');
    const later = pixel(v);
    v.currentTime = 0.25;
    await when(v, 'seeked');
    return [first, during, seen.slice(0, 3).join(' '), later, pixel(v), v.currentTime, v.seeking].join('|');)"),
            "hi,lo,lo|true 1.5|seeking timeupdate seeked|lo,lo,hi|hi,lo,lo|0.25|false");
  // Before it has data, a video draws nothing and throws nothing.
  EXPECT_EQ(page.Await(R"(
    const v = document.createElement('video');
    const c = document.createElement('canvas');
    c.width = c.height = 4;
    const ctx = c.getContext('2d');
    ctx.drawImage(v, 0, 0);
    return Array.from(ctx.getImageData(0, 0, 1, 1).data).join(',');)"),
            "0,0,0,0");
}

TEST(PageMediaTest, Mp4OfH264AndAacPlaysItsPicture) {
  const std::string video = GreenMp4();
  // This skips where other tests assert, because an ffmpeg build may come without libx264. The
  // remaining clips here use VP8 and Opus, and their absence counts as a failure.
  if (video.empty()) GTEST_SKIP() << "ffmpeg here makes no H.264 and AAC";
  MediaPage page("<video id=v src='" + FileUrl(video) + "'></video>");
  ASSERT_TRUE(page.loaded());
  // The picture is read once canplaythrough has come, when there is surely a frame to draw. The
  // exact "lo,hi,lo" also checks the colour conversion from yuv420p: exchanged chroma planes would
  // not give green.
  EXPECT_EQ(page.Await(R"(
    const v = document.getElementById('v');
    if (v.readyState < 4) await when(v, 'canplaythrough');
    return [v.duration.toFixed(1), v.videoWidth, pixel(v)].join('|');)"),
            "0.5|32|lo,hi,lo");
}

TEST(PageMediaTest, AudioSamplesReachTheOutputWhileTimeAdvances) {
  const std::string tone = ToneWebm();
  ASSERT_FALSE(tone.empty());
  MediaPage page("<audio id=a src='" + FileUrl(tone) + "'></audio>");
  ASSERT_TRUE(page.loaded());
  // Without the user's activation, an element that would be heard does not start.
  EXPECT_EQ(page.Await(R"(
    const a = document.getElementById('a');
    if (a.readyState < 4) await when(a, 'canplaythrough');
    try { await a.play(); return 'played'; } catch (e) { return e.name + ' ' + a.paused; })"),
            "NotAllowedError true");
  // A refused play() must not have handed anything to the output, not even silence. This has to be
  // read before the muted playback below, which does raise the count.
  EXPECT_EQ(page.AudioFrames(), 0);
  // Muted playback needs no activation, so the same element now starts. Setting muted and setting
  // volume fire one volumechange each. The range for t is wide because 300 ms of sleeping is not
  // exact, and the time must stand still after pause(). An audio element has no videoWidth;
  // undefined joins as nothing, which leaves the last field empty.
  EXPECT_EQ(page.Await(R"(
    const a = document.getElementById('a');
    const seen = record(a, ['volumechange']);
    a.muted = true;
    a.volume = 0.5;
    await a.play();
    await sleep(300);
    const t = a.currentTime;
    a.pause();
    const paused = a.currentTime;
    await sleep(100);
    return [seen.join(' '), t > 0.1 && t < 0.9, a.currentTime === paused, a.duration.toFixed(1), a.videoWidth].join('|');)"),
            "volumechange volumechange|true|true|1.0|");
  // The element was muted the whole time, yet its frames are counted: muting changes what is
  // heard, not whether samples are delivered.
  EXPECT_GT(page.AudioFrames(), 0);
  // Once the user acted in the page, it may be heard.
  page.Activate();
  EXPECT_EQ(page.Await(R"(
    const a = document.getElementById('a');
    a.muted = false;
    await a.play();
    const paused = a.paused;
    a.pause();
    return paused;)"),
            "false");
}

TEST(PageMediaTest, LoopingMediaStartsOverInPlaceOfEnding) {
  const std::string video = ShortWebm();
  ASSERT_FALSE(video.empty());
  MediaPage page("<video id=v loop muted src='" + FileUrl(video) + "'></video>");
  ASSERT_TRUE(page.loaded());
  // The jump back to the start shows as a seeked event, with neither ended nor pause. The clip
  // lasts 0.3 seconds, so the 50 ms sleep gives a wrong ended time to arrive but is too short for
  // a second round, which would put another seeked in the list.
  EXPECT_EQ(page.Await(R"(
    const v = document.getElementById('v');
    const seen = record(v, ['ended', 'seeked', 'pause']);
    await v.play();
    await when(v, 'seeked');
    await sleep(50);
    const state = [seen.join(' '), v.ended, v.paused].join('|');
    v.pause();
    return state;)"),
            "seeked|false|false");
}

TEST(PageMediaTest, SourcesAreChosenByTypeAndCanPlayTypeAnswers) {
  const std::string video = ShortWebm();
  ASSERT_FALSE(video.empty());
  MediaPage page("<video id=v muted><source id=s1 src='nothing.xyz' type='video/x-unknown'>"
                 "<source id=s2 src='" + FileUrl(MediaDirectory() + "/missing.webm") + "' type='video/webm'>"
                 "<source id=s3 src='" + FileUrl(video) + "'></video>");
  ASSERT_TRUE(page.loaded());
  // The listeners go on after the page has loaded, so the list holds the errors that arrive from
  // then on. s2 has a type that can be played but no file behind it, so it fails by loading, and
  // selection moves on to s3, which names no type at all. Failures of source elements leave the
  // video's own error null.
  EXPECT_EQ(page.Await(R"(
    const v = document.getElementById('v');
    const errors = [];
    for (const id of ['s1', 's2', 's3']) document.getElementById(id).addEventListener('error', () => errors.push(id));
    if (v.readyState < 1) await when(v, 'loadedmetadata');
    return [errors.join(' '), v.currentSrc.endsWith('/short.webm'), v.error].join('|');)"),
            "s2|true|");
  // A known container with codecs that it can hold gives "probably", and the container alone gives
  // "maybe". An unknown codec spoils a known container, so the answer is empty. The list also
  // covers upper case, codecs without quotes and the empty type.
  const struct {
    const char* type;
    const char* answer;
  } kTypes[] = {
      {"video/webm; codecs=\"vp8, opus\"", "probably"},
      {"video/webm", "maybe"},
      {"audio/mp4; codecs=mp4a.40.2", "probably"},
      {"VIDEO/MP4", "maybe"},
      {"video/webm; codecs=\"nonsense\"", ""},
      {"video/x-unknown", ""},
      {"", ""},
  };
  // Each type is pasted between single quotes in the script, so entries may contain double quotes
  // but no single ones. An audio element is asked even about video types, as the answer does not
  // depend on the kind of element.
  for (const auto& entry : kTypes) {
    EXPECT_EQ(page.Await(std::string("return document.createElement('audio').canPlayType('") + entry.type + "');"),
              entry.answer)
        << entry.type;
  }
}

TEST(PageMediaTest, ResourcesThatAreNoMediaFailWithMediaErrors) {
  // The cases fail at different points: one loads but holds no media, one has no file, one has an
  // empty address and one an address that does not parse. The page must not tell them apart, so
  // they share one expected text.
  const struct {
    const char* name;
    std::string url;
  } kCases[] = {
      {"text", FileUrl(WriteFile("text.webm", "this is no media at all, only words"))},
      {"missing", FileUrl(MediaDirectory() + "/absent.webm")},
      {"empty src", ""},
      {"unparsable", "http://["},
  };
  MediaPage page;
  ASSERT_TRUE(page.loaded());
  for (const auto& entry : kCases) {
    // The listeners and the failed promise exist before src is set, so the error cannot be missed.
    // A new element for each case keeps states from mixing. Expected are code 4
    // (MEDIA_ERR_SRC_NOT_SUPPORTED), networkState 3 (NETWORK_NO_SOURCE), a loadstart even for
    // addresses that cannot be fetched, and a rejection for a play() that comes after the failure.
    EXPECT_EQ(page.Await("const v = document.createElement('video'); v.muted = true;"
                         "const seen = record(v, ['loadstart', 'error', 'loadedmetadata']);"
                         "const failed = when(v, 'error');"
                         "v.src = '" + entry.url + "';"
                         "await failed;"
                         "let played; try { await v.play(); played = 'played'; } catch (e) { played = e.name; }"
                         "return [v.error.code, v.networkState, seen.join(' '), played, v.readyState].join('|');"),
              "4|3|loadstart error|NotSupportedError|0")
        << entry.name;
  }
}

// Damaged media plays as far as it can: it ends or fails with a decoding error, and the page goes on.
TEST(PageMediaTest, DamagedMediaEndsOrFailsAsADecodingError) {
  const std::string video = RedBlueWebm();
  ASSERT_FALSE(video.empty());
  const std::string bytes = ReadBytes(video);
  // Guards the arithmetic below: with more than 2000 bytes there is plenty to damage after offset
  // 600, and the truncated copy, two fifths of the file, keeps at least 800 bytes.
  ASSERT_GT(bytes.size(), 2000u);
  std::string scrambled = bytes;
  // The first 600 bytes stay as they were, so the damage falls behind the start of the file. From
  // there each seventh byte is replaced by the low eight bits of i * 131: at 600 that is 78600,
  // which leaves 8. Nothing is random, so the same clip is damaged the same way in each run.
  for (size_t i = 600; i < scrambled.size(); i += 7) scrambled[i] = static_cast<char>(i * 131);
  const std::string files[] = {WriteFile("scrambled.webm", scrambled),
                               WriteFile("truncated.webm", bytes.substr(0, bytes.size() * 2 / 5))};
  MediaPage page;
  ASSERT_TRUE(page.loaded());
  for (const std::string& file : files) {
    // Which outcome comes depends on where the damage lies, so each of the three is accepted; a
    // hang is not, because when() rejects after eight seconds and that text matches none of them.
    // The empty catch keeps a rejected play() from becoming an unhandled rejection beside the
    // event under test.
    EXPECT_THAT(page.Await("const v = document.createElement('video'); v.muted = true;"
                           "const over = Promise.race([when(v, 'ended'), when(v, 'error')]);"
                           "v.src = '" + FileUrl(file) + "';"
                           "v.play().catch(() => {});"
                           "const e = await over;"
                           "return e.type === 'error' ? 'error ' + v.error.code : 'ended';"),
                AnyOf("ended", "error 3", "error 4"))
        << file;
  }
  // Run in the same page after both files, this shows that a decoder's failure did not take the
  // script context with it.
  EXPECT_EQ(page.Await("return 'still here';"), "still here");
}

TEST(PageMediaTest, PropertiesCheckTheirValuesAndLoadEmptiesTheElement) {
  const std::string video = ShortWebm();
  ASSERT_FALSE(video.empty());
  MediaPage page("<video id=v src='" + FileUrl(video) + "'></video>");
  ASSERT_TRUE(page.loaded());
  // The three refused values fire no event, and setting playbackRate to 2 twice fires just one
  // ratechange. The state in now is read in the same turn as load(): nothing is loaded, no source
  // is chosen yet (3), the duration is NaN and the rate is back at 1. That reset adds no second
  // ratechange to the expected list, and the later loadedmetadata shows that src is loaded again.
  EXPECT_EQ(page.Await(R"(
    const v = document.getElementById('v');
    if (v.readyState < 4) await when(v, 'canplaythrough');
    const seen = record(v, ['ratechange', 'volumechange', 'abort', 'emptied', 'loadstart', 'loadedmetadata']);
    const errors = [];
    for (const set of [() => { v.volume = 1.5; }, () => { v.volume = NaN; }, () => { v.playbackRate = -1; }])
      try { set(); } catch (e) { errors.push(e.name); }
    v.playbackRate = 2;
    v.playbackRate = 2;
    v.volume = 0.25;
    v.load();
    const now = [v.readyState, v.networkState, Number.isNaN(v.duration), v.playbackRate].join(' ');
    await when(v, 'loadedmetadata');
    return [errors.join(' '), seen.join(' '), now, v.readyState >= 1, HTMLMediaElement.HAVE_ENOUGH_DATA].join('|');)"),
            "IndexSizeError TypeError NotSupportedError|ratechange volumechange abort emptied loadstart "
            "loadedmetadata|0 3 true 1|true|4");
}

TEST(PageMediaTest, MediaLoadsOverHttpAndFromBlobUrls) {
  const std::string video = RedBlueWebm();
  ASSERT_FALSE(video.empty());
  // A plain file server of the test's directory, its port on its first line.
  net::testing::ChildServer server(
      {"python3", "-c",
       "import functools, http.server, sys\n"
       "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
       "handler.func.log_message = lambda *a: None\n"
       "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
       "print(s.server_address[1], flush=True)\n"
       "s.serve_forever()\n",
       MediaDirectory()});
  // The server binds port 0, so the system picks a free one, and the number has to come back
  // through the child's output. The flush in the script matters: Python buffers output to a pipe,
  // and serve_forever never returns to empty that buffer.
  ASSERT_GT(server.port(), 0);
  MediaPage page;
  ASSERT_TRUE(page.loaded());
  // The page is a file: document and the video comes from http:, so the two have different
  // origins. Loading is still allowed, but drawing the frame taints the canvas and reading it back
  // throws, which the script turns into "SecurityError".
  EXPECT_EQ(page.Await("const v = document.createElement('video');"
                       "const ready = when(v, 'canplaythrough');"
                       "v.src = '" + server.Url("/redblue.webm") + "';"
                       "await ready;"
                       "let drawn; try { drawn = pixel(v); } catch (e) { drawn = e.name; }"
                       "return [v.duration.toFixed(1), v.videoWidth, drawn].join('|');"),
            "2.0|64|SecurityError");
  // An HTTP error page is a complete response with a body, yet it must end like a missing file:
  // code 4.
  EXPECT_EQ(page.Await("const v = document.createElement('video');"
                       "const failed = when(v, 'error');"
                       "v.src = '" + server.Url("/no-such.webm") + "';"
                       "await failed;"
                       "return v.error.code;"),
            "4");
  // The file's bytes in a blob play from its URL.
  EXPECT_EQ(page.Await("const bytes = Uint8Array.from(atob('" + base::Base64Encode(ReadBytes(video)) +
                       "'), (c) => c.charCodeAt(0));"
                       "const url = URL.createObjectURL(new Blob([bytes], { type: 'video/webm' }));"
                       "const v = document.createElement('video');"
                       "const ready = when(v, 'loadedmetadata');"
                       "v.src = url;"
                       "await ready;"
                       "return [v.duration.toFixed(1), v.currentSrc === url].join('|');"),
            "2.0|true");
}

// Eight seconds of a noisy test pattern (a key frame each second) with a 440 Hz tone, about 2 MB:
// a throttled server takes seconds to send it.
std::string LongWebm() {
  // At 15 frames a second, -g 15 gives a key frame each second, so a seek to 7 has one close by.
  // The noise is what holds the size up: a clean pattern would compress far below the asked rate.
  // With 2 Mbit a second for 8 seconds the picture comes to about 16 Mbit, or 2 MB.
  return MakeMedia("long.webm",
                   "-f lavfi -i testsrc=s=160x120:d=8:r=15 -f lavfi -i sine=f=440:d=8 -vf noise=alls=40:allf=t "
                   "-c:v libvpx -g 15 -b:v 2M -minrate 2M -maxrate 2M -c:a libopus -b:a 64k");
}
// Four seconds of a 440 Hz tone alone.
std::string LongToneWebm() { return MakeMedia("tone4.webm", "-f lavfi -i sine=f=440:d=4 -c:a libopus"); }

// A file server of the test's directory that sends slowly: `rate` bytes a second (query
// ?rate=N), answering ranges unless ?ranges=0, and pausing ?stall=S seconds once ?at=N bytes of
// a response went. Each request's path and Range header go to /log, one a line.
constexpr char kThrottledServer[] = R"(
import http.server, os, sys, threading, time, urllib.parse
root = sys.argv[1]
log = []
lock = threading.Lock()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args): pass
    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == '/log':
            with lock: body = '\n'.join(log).encode()
            self.send_response(200)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with lock: log.append(url.path + ' ' + (self.headers.get('Range') or '-'))
        path = os.path.join(root, url.path.lstrip('/'))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        first, last = 0, size - 1
        ranged = query.get('ranges', '1') == '1' and self.headers.get('Range', '').startswith('bytes=')
        if ranged:
            asked = self.headers['Range'][6:].split('-')
            first = int(asked[0] or 0)
            if asked[1]: last = min(int(asked[1]), size - 1)
            if first >= size:
                self.send_response(416)
                self.send_header('Content-Range', 'bytes */%d' % size)
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
            self.send_response(206)
            self.send_header('Content-Range', 'bytes %d-%d/%d' % (first, last, size))
        else:
            self.send_response(200)
        if query.get('ranges', '1') == '1': self.send_header('Accept-Ranges', 'bytes')
        self.send_header('Content-Type', 'video/webm')
        self.send_header('Content-Length', str(last - first + 1))
        self.end_headers()
        rate = float(query.get('rate', '1e9'))
        stall_at, stall = int(query.get('at', '-1')), float(query.get('stall', '0'))
        sent = 0
        with open(path, 'rb') as f:
            f.seek(first)
            left = last - first + 1
            while left > 0:
                chunk = f.read(min(left, 8192))
                if not chunk: break
                try: self.wfile.write(chunk); self.wfile.flush()
                except OSError: return
                if stall_at >= 0 and sent < stall_at <= sent + len(chunk): time.sleep(stall)
                sent += len(chunk)
                left -= len(chunk)
                time.sleep(len(chunk) / rate)
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
s.daemon_threads = True
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// Runs the script above as a child process with a request log of its own. Throttling works by
// chunks of up to 8192 bytes, each followed by a sleep of its length divided by the rate: at
// 500000 bytes a second, about 16 ms. The place of a stall counts bytes sent in one response, not
// the offset in the file, so a range request counts from zero again.
class ThrottledServer {
 public:
  // With python3 -c, the argument after the script is sys.argv[1], which the script takes as its
  // root. Asking for MediaDirectory() here also makes the directory if no clip has been made yet.
  ThrottledServer() : server_({"python3", "-c", kThrottledServer, MediaDirectory()}) {}
  int port() const { return server_.port(); }
  std::string Url(const std::string& path) { return server_.Url(path); }
  // The requests so far: "path range" a line.
  std::string Log() {
    // The log is fetched by a separate process, not by the page, so reading it does not depend on
    // the page's network. The server answers /log before it appends to the log, so these reads
    // leave no line behind. The call blocks until that process ends.
    const std::string command = "python3 -c \"import urllib.request,sys;"
                                "sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())\" '" +
                                server_.Url("/log") + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }

 private:
  net::testing::ChildServer server_;
};

TEST(PageMediaTest, StreamedMediaPlaysBeforeItsLoadEndsAndSeeksByRanges) {
  const std::string video = LongWebm();
  ASSERT_FALSE(video.empty());
  // The rate is a quarter of the size per second: a clip of 2000000 bytes is sent at 500000 a
  // second and takes about four seconds, however large the encoder made it.
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(video));
  ThrottledServer server;
  ASSERT_GT(server.port(), 0);
  MediaPage page;
  ASSERT_TRUE(page.loaded());
  // About four seconds to send it all: playing starts long before.
  const std::string url = server.Url("/long.webm?rate=" + std::to_string(size / 4));
  // v and seen go on window because the following scripts of this test use the same element. Once
  // play() resolves, the load must still be running and the buffered end must lie short of the
  // duration, which is already known in full. A readyState of 3 or more means that there is data
  // beyond the current frame.
  EXPECT_EQ(page.Await("const v = document.createElement('video');"
                       "v.muted = true;"
                       "window.v = v;"
                       "window.seen = record(v, ['progress', 'canplay', 'playing', 'suspend']);"
                       "v.src = '" + url + "';"
                       "await v.play();"
                       "const end = v.buffered.length ? v.buffered.end(v.buffered.length - 1) : 0;"
                       "return [v.networkState === v.NETWORK_LOADING, end > 0 && end < v.duration,"
                       "        v.duration.toFixed(0), seen.includes('canplay'), v.readyState >= 3].join('|');"),
            "true|true|8|true|true");
  // A place the load has not reached is asked for as a range; the picture there shows.
  EXPECT_EQ(page.Await(R"(
    const seeked = when(v, 'seeked');
    v.currentTime = 7;
    await seeked;
    const ranges = [];
    for (let i = 0; i < v.buffered.length; ++i) ranges.push(v.buffered.start(i) > 1);
    return [Math.abs(v.currentTime - 7) < 0.5, ranges.includes(true), v.videoWidth].join('|');)"),
            "true|true|160");
  const std::string log = server.Log();
  // Even the first request asks for a range from byte 0, though it wants the whole file; a 206
  // answer is how a client learns that the server can seek.
  EXPECT_THAT(log, HasSubstr("/long.webm bytes=0-"));
  bool ranged = false;
  // Looks at each Range in the log and notes whether one starts elsewhere than at byte 0. The
  // comparison takes eight characters, so "bytes=0-" does not count and "bytes=1400000-" does.
  // Requests without a Range are logged as "-" and are not found.
  for (size_t at = log.find("bytes="); at != std::string::npos; at = log.find("bytes=", at + 1))
    ranged = ranged || log.compare(at, 8, "bytes=0-") != 0;
  EXPECT_TRUE(ranged) << log;
  // Taking src away and calling load() makes the element let go of its resource, which ends a
  // download that may still be running.
  page.Await("v.pause(); v.removeAttribute('src'); v.load(); return 1;");
}

TEST(PageMediaTest, PlaybackThatOutrunsItsLoadWaitsAndGoesOn) {
  const std::string video = LongWebm();
  ASSERT_FALSE(video.empty());
  // With a clip of 2000000 bytes the pause is asked for at 400000. The server sends 8192 at a
  // time, so it sleeps after the 49th chunk, at 401408 bytes. That is roughly 1.6 seconds of media
  // against four seconds of silence, so playback has to run dry. ranges=0 matters as well: with
  // ranges, the player could ask for the rest in another request and get round the pause.
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(video));
  ThrottledServer server;
  ASSERT_GT(server.port(), 0);
  MediaPage page;
  ASSERT_TRUE(page.loaded());
  // Quick until a fifth of the file, then nothing for four seconds: playback runs dry (waiting),
  // the load is stalled, and once bytes come again it plays on. The first "waiting" is play()'s,
  // before any data.
  const std::string url = server.Url("/long.webm?ranges=0&at=" + std::to_string(size / 5) + "&stall=4");
  // The wait for waiting begins after play() has resolved, so it catches the one from running dry
  // and not the first. Running dry is not pausing: the time stands still and readyState falls
  // below 3, but paused stays false. HTML reports stalled after about three seconds without data,
  // which the four second pause leaves room for.
  EXPECT_EQ(page.Await("const v = document.createElement('video');"
                       "v.muted = true;"
                       "const seen = record(v, ['waiting', 'stalled', 'playing']);"
                       "v.src = '" + url + "';"
                       "await v.play();"
                       "await when(v, 'waiting', 8000);"
                       "const held = v.currentTime;"
                       "await sleep(300);"
                       "const still = Math.abs(v.currentTime - held) < 0.05 && !v.paused && v.readyState < 3;"
                       "await when(v, 'playing', 8000);"
                       "await sleep(300);"
                       "const moved = v.currentTime > held;"
                       "v.pause();"
                       "return [seen.join(' '), still, moved].join('|');"),
            "waiting playing waiting stalled playing|true|true");
}

TEST(PageMediaTest, PreloadNoneLoadsNothingUntilPlayed) {
  const std::string video = ShortWebm();
  ASSERT_FALSE(video.empty());
  ThrottledServer server;
  ASSERT_GT(server.port(), 0);
  MediaPage page;
  ASSERT_TRUE(page.loaded());
  // suspend is awaited as the sign that the element has decided not to load. The sleep then gives
  // a wrong load time to show itself before the state is read: "0 1" means nothing loaded and
  // idle. play() lifts the restriction, so data must be there once it resolves.
  EXPECT_EQ(page.Await("const v = document.createElement('video');"
                       "v.muted = true;"
                       "v.preload = 'none';"
                       "const suspended = when(v, 'suspend');"
                       "v.src = '" + server.Url("/short.webm?none") + "';"
                       "await suspended;"
                       "await sleep(200);"
                       "const before = [v.readyState, v.networkState].join(' ');"
                       "await v.play();"
                       "return [before, v.readyState >= 3].join('|');"),
            "0 1|true");
  const std::string log = server.Log();
  // find and rfind agree when the path occurs at most once, and the playback above shows that it
  // was fetched. The log holds paths without their query, so a second request would be found
  // whatever its query.
  EXPECT_EQ(log.find("/short.webm"), log.rfind("/short.webm")) << log;
}

// The frequency of a tone in `samples` at `rate` Hz, by its zero crossings over the middle.
double ToneFrequency(const std::vector<float>& samples, int rate) {
  // The middle half is measured, which leaves out the edges where playback starts and stops.
  size_t begin = samples.size() / 4, end = samples.size() * 3 / 4;
  // Silence before the element played is left out.
  while (begin < end && std::abs(samples[begin]) < 1e-3) ++begin;
  int crossings = 0;
  // A crossing is a change of sign between neighbours, with zero counted as positive. Starting at
  // begin + 1 keeps samples[i - 1] inside the window.
  for (size_t i = begin + 1; i < end; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  // Each cycle crosses zero twice. Half a second at 48000 Hz is 24000 samples; a 440 Hz tone
  // crosses about 440 times in them, and 440 / 2 / 0.5 gives 440 again. An empty or wholly silent
  // window gives 0 and avoids the division.
  return end > begin ? crossings / 2.0 / (double(end - begin) / rate) : 0;
}

TEST(PageMediaTest, FasterPlaybackKeepsTheTonesPitchUnlessAskedNotTo) {
  const std::string tone = LongToneWebm();
  ASSERT_FALSE(tone.empty());
  MediaPage page("<audio id=a src='" + FileUrl(tone) + "'></audio>");
  ASSERT_TRUE(page.loaded());
  page.Activate();
  struct Case {
    bool preserves;
    // At twice the speed a tone whose pitch is kept stays at 440 Hz, while plain resampling
    // doubles it to 880.
    double expected;
  } kCases[] = {{true, 440}, {false, 880}};
  for (const Case& c : kCases) {
    // Recording starts before play(), so the beginning of the sound is captured; silence at the
    // front is passed over by ToneFrequency.
    RecordPageMediaAudioForTesting(true);
    // Both cases use the same element, so each goes back to 0 first. At double speed 600 ms of
    // sleep should move the time by about 1.2 seconds, well inside the four second clip; the
    // limits of 0.8 and 1.6 allow for timers that run late, yet the lower one rules out normal
    // speed.
    EXPECT_EQ(page.Await(std::string("const a = document.getElementById('a');"
                                     "if (a.readyState < 4) await when(a, 'canplaythrough');"
                                     "a.currentTime = 0;"
                                     "a.playbackRate = 2;"
                                     "a.preservesPitch = ") +
                         (c.preserves ? "true" : "false") +
                         ";"
                         "await a.play();"
                         "const from = a.currentTime;"
                         "await sleep(600);"
                         "const advanced = a.currentTime - from;"
                         "a.pause();"
                         "return advanced > 0.8 && advanced < 1.6;"),
              "true")
        << c.preserves;
    const std::vector<float> heard = TakePageMediaAudioForTesting();
    // Switched off before the skip below, because GTEST_SKIP returns from the test and would leave
    // recording on for the tests that follow.
    RecordPageMediaAudioForTesting(false);
    if (heard.size() < 4800) GTEST_SKIP() << "the output here is a device, not the null sink";
    // Five percent is 22 Hz around 440 and 44 Hz around 880, so one case cannot pass with the
    // other's pitch.
    EXPECT_NEAR(ToneFrequency(heard, 48000), c.expected, c.expected * 0.05) << c.preserves;
  }
}

TEST(PageMediaTest, CanvasStreamsPlayInVideoElementsAndNullStops) {
  MediaPage page;
  ASSERT_TRUE(page.loaded());
  // A canvas stream is live, so its duration is Infinity and new drawings reach the playing video.
  // After pause() the canvas turns lime but the video must keep its blue frame. Setting srcObject
  // to null fires emptied and takes readyState back to 0. The refused {} must leave srcObject
  // null, which joins as nothing between the two bars.
  EXPECT_EQ(page.Await(R"(
    const canvas = document.createElement('canvas');
    canvas.width = 32; canvas.height = 24;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = 'red'; ctx.fillRect(0, 0, 32, 24);
    const stream = canvas.captureStream();
    const [track] = stream.getVideoTracks();
    const v = document.createElement('video');
    v.muted = true;
    const seen = record(v, ['loadedmetadata', 'canplay', 'playing', 'emptied']);
    v.srcObject = stream;
    await v.play();
    await sleep(60);
    const first = pixel(v);
    ctx.fillStyle = 'blue'; ctx.fillRect(0, 0, 32, 24);
    await sleep(100);
    const second = pixel(v);
    const state = [v.duration, v.videoWidth + 'x' + v.videoHeight, v.currentTime > 0, v.srcObject === stream,
                   track.kind, stream.active, track.canvas === canvas];
    v.pause();
    ctx.fillStyle = 'lime'; ctx.fillRect(0, 0, 32, 24);
    await sleep(60);
    const held = pixel(v);
    v.srcObject = null;
    await sleep(30);
    let errors = [];
    try { v.srcObject = {}; } catch (e) { errors.push(e.name); }
    try { canvas.captureStream(-1); } catch (e) { errors.push(e.name); }
    return [first, second, held, state.join(' '), seen.join(' '), v.readyState, v.srcObject,
            errors.join(' ')].join('|');)"),
            "hi,lo,lo|lo,lo,hi|lo,lo,hi|Infinity 32x24 true true video true true|"
            "loadedmetadata canplay playing emptied|0||TypeError NotSupportedError");
}

TEST(PageMediaTest, PlayingElementsTakenOutOfTheDocumentPause) {
  const std::string video = LongWebm();
  ASSERT_FALSE(video.empty());
  MediaPage page("<video id=v muted src='" + FileUrl(video) + "'></video>");
  ASSERT_TRUE(page.loaded());
  // The long clip matters: the pause event must come from the removal, not from reaching the end.
  // The listener is added before remove() so that it cannot miss the event.
  EXPECT_EQ(page.Await("const v = document.getElementById('v');"
                       "await v.play();"
                       "const paused = when(v, 'pause');"
                       "v.remove();"
                       "await paused;"
                       // One script made and never put in the document plays on.
                       "const kept = document.createElement('video');"
                       "kept.muted = true;"
                       "kept.src = '" + FileUrl(video) + "';"
                       "await kept.play();"
                       "await sleep(200);"
                       "const playing = !kept.paused && kept.currentTime > 0;"
                       "kept.pause();"
                       "return [v.paused, playing].join('|');"),
            "true|true");
}

// The scripts share one context through window.ctx, so their order counts: refused, running,
// decoding, closed. In the decoding step a byteLength of 0 is expected because decodeAudioData
// detaches the buffer it is given. The source there starts 0.9 seconds into a one second buffer,
// so ended arrives after about a tenth of a second.
TEST(PageMediaTest, AudioContextRendersItsGraphAndDecodesAudio) {
  const std::string tone = ToneWebm();
  ASSERT_FALSE(tone.empty());
  MediaPage page;
  ASSERT_TRUE(page.loaded());
  // Without the user's activation a context waits, suspended.
  EXPECT_EQ(page.Await(R"(
    window.ctx = new AudioContext();
    const state = ctx.state;
    try { await ctx.resume(); return 'resumed'; } catch (e) { return [state, e.name, ctx.state, ctx.sampleRate].join(' '); })"),
            "suspended NotAllowedError suspended 48000");
  page.Activate();
  // Taken after the refused resume and before the graph plays, so the later comparison counts just
  // what the running context delivers.
  const int64_t before = page.AudioFrames();
  // The oscillator is stopped 0.2 seconds ahead on the context's own clock, and 0.15 is asked for
  // to leave a margin. connect() returns the node it was given, which is what makes the chain end
  // in the destination. The four bad calls cover a second start, something that is no node, a
  // buffer of zero channels and a stop before a start.
  EXPECT_EQ(page.Await(R"(
    const changed = when(ctx, 'statechange');
    await ctx.resume();
    await changed;
    const osc = ctx.createOscillator(), gain = ctx.createGain();
    gain.gain.value = 0.5;
    const chained = osc.connect(gain).connect(ctx.destination) === ctx.destination;
    const ended = when(osc, 'ended');
    osc.start();
    osc.stop(ctx.currentTime + 0.2);
    await ended;
    const errors = [];
    for (const bad of [() => osc.start(), () => gain.connect({}), () => ctx.createBuffer(0, 10, 48000),
                       () => ctx.createBufferSource().stop()])
      try { bad(); } catch (e) { errors.push(e.name); }
    return [ctx.state, chained, ctx.currentTime >= 0.15, errors.join(' ')].join('|');)"),
            "running|true|true|InvalidStateError TypeError NotSupportedError InvalidStateError");
  EXPECT_GT(page.AudioFrames(), before);
  // A file's audio decoded whole: one second of a 440 Hz tone, its crossings counted.
  EXPECT_EQ(page.Await("const bytes = Uint8Array.from(atob('" + base::Base64Encode(ReadBytes(tone)) +
                       "'), (c) => c.charCodeAt(0)).buffer;"
                       "const buffer = await ctx.decodeAudioData(bytes);"
                       "const data = buffer.getChannelData(0);"
                       "let peak = 0, crossings = 0;"
                       "for (let i = 1; i < data.length; ++i) { peak = Math.max(peak, Math.abs(data[i]));"
                       "  if ((data[i - 1] < 0) !== (data[i] < 0)) ++crossings; }"
                       "const source = ctx.createBufferSource();"
                       "source.buffer = buffer;"
                       "source.connect(ctx.destination);"
                       "const ended = when(source, 'ended');"
                       "source.start(0, 0.9);"
                       "await ended;"
                       "return [buffer.sampleRate, buffer.duration.toFixed(2), bytes.byteLength, peak > 0.05 && peak <= 1,"
                       " Math.abs(crossings / 2 - 440) < 10].join('|');"),
            "48000|1.00|0|true|true");
  // A failure is reported twice: the promise rejects and the error callback runs, with the same
  // kind of error. Both names are in the expected text, so the callback must have run by the time
  // the rejection is caught. The success callback may be null.
  EXPECT_EQ(page.Await(R"(
    let failed = '';
    try { await ctx.decodeAudioData(new TextEncoder().encode('no audio here').buffer, null, (e) => { failed = e.name; }); return 'decoded'; }
    catch (e) { return [e.name, failed].join(' '); })"),
            "EncodingError EncodingError");
  // Closing is final, so this step has to stay last. The context must report "closed" once close()
  // resolves and then refuse to make new nodes.
  EXPECT_EQ(page.Await(R"(
    await ctx.close();
    let made;
    try { ctx.createGain(); made = 'made'; } catch (e) { made = e.name; }
    return [ctx.state, made].join(' ');)"),
            "closed InvalidStateError");
}

}  // namespace
}  // namespace engine
