// Libraries loaded on first use, in applications run by the executable: neither the browser nor a
// renderer whose page has loaded maps the media module, FFmpeg, libcurl, libX11, libxcb, libsystemd or
// libidn2 (loaded by the first decoder, HTTP request, hotkey listener, notification and DNS name
// outside ASCII) nor libsqlite3 (the cookie file opens at the first cookie), and only the browser
// maps libfontconfig (loaded by the default fonts); the page's first decoder loads the media module in
// its renderer (only there) and decodes a file ffmpeg made as ffmpeg does; with the module
// missing, the decoder fails as for a codec nothing decodes and the application runs on; FFmpeg's
// own messages are the program's log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

// The main script prints, for the browser and for the renderer (found by its command line), which
// of those libraries its process has mapped: once the page has loaded and once it has decoded.
// The page asks for the file's bytes and decodes its frames.
constexpr char kMain[] = R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
function read(file) { try { return fs.readFileSync(file, 'utf8'); } catch { return ''; } }
function renderers() {
  const pids = [];
  for (const task of fs.readdirSync(`/proc/${process.pid}/task`))
    pids.push(...read(`/proc/${process.pid}/task/${task}/children`).split(' ').filter(Boolean));
  return pids.filter((pid) => read(`/proc/${pid}/cmdline`).includes('--type=renderer'));
}
// Of the libraries loaded on first use, those the process has mapped ("-": none).
function mapped(pid) {
  const maps = read(`/proc/${pid}/maps`);
  const names = ['libbrontile_media', 'libavcodec', 'libcurl', 'libX11', 'libxcb', 'libsystemd', 'libsqlite3', 'libfontconfig', 'libidn2']
      .filter((name) => maps.includes('/' + name + '.so'));
  return names.length ? names.join(',') : '-';
}
function report(when) {
  const pids = renderers();
  console.log(when + ': browser ' + mapped(process.pid) + ' renderers ' + pids.length + ' ' +
              pids.map(mapped).join(' '));
}
pageMessages.on('loaded', () => report('at rest'));
pageMessages.handle('media', () => Array.from(fs.readFileSync(path.join(__dirname, 'media.ivf'))));
pageMessages.on('decoded', (event, frames) => {
  console.log('decoded ' + frames);
  report('after');
  app.quit();
});
pageMessages.on('failed', (event, text) => {
  console.log('failed ' + text);
  report('after');
  app.quit();
});
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href + (process.env.BAD_CHUNK_FIRST ? '#bad' : ''));
});
)JS";

// The page reads the IVF file's frames and decodes them; each output is reported as its size and a
// hash of its I420 bytes.
constexpr char kPage[] = R"HTML(<title>decode</title>
<script>
pageIpc.send('loaded');
pageIpc.invoke('media').then(async (bytes) => {
  const data = new Uint8Array(bytes);
  const frames = [];
  for (let at = data[6] | (data[7] << 8); at + 12 <= data.length;) {
    const size = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (data[at + 3] << 24);
    frames.push(data.slice(at + 12, at + 12 + size));
    at += 12 + size;
  }
  const hashes = [];
  const copies = [];
  let failed = false;
  const decoder = new VideoDecoder({
    output: (frame) => {
      const index = hashes.push('') - 1;
      const pixels = new Uint8Array(frame.allocationSize());
      copies.push(frame.copyTo(pixels).then(() => {
        let hash = 0;
        for (const byte of pixels) hash = (Math.imul(hash, 31) + byte) >>> 0;
        hashes[index] = frame.codedWidth + 'x' + frame.codedHeight + ':' + hash;
        frame.close();
      }));
    },
    error: (e) => {
      failed = true;
      pageIpc.send('failed', e.name + ': ' + e.message);
    },
  });
  decoder.configure({ codec: 'vp8', codedWidth: 176, codedHeight: 144 });
  // A key chunk too short for its own header, before the file's.
  if (location.hash === '#bad')
    decoder.decode(new EncodedVideoChunk({ type: 'key', timestamp: 0, data: new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]) }));
  frames.forEach((frame, i) => decoder.decode(new EncodedVideoChunk(
      { type: (frame[0] & 1) ? 'delta' : 'key', timestamp: i * 40000, data: frame })));
  await decoder.flush();
  await Promise.all(copies);
  pageIpc.send('decoded', hashes.join(' '));
}).catch((e) => { if (!failed) pageIpc.send('failed', 'rejected: ' + e.message); });
</script>
)HTML";

constexpr int kWidth = 176, kHeight = 144;

class MediaModuleAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    const std::filesystem::path app = temp() / "app";
    std::filesystem::create_directories(app);
    ASSERT_TRUE(base::WriteFile(base::FilePath((app / "main.js").string()), kMain));
    ASSERT_TRUE(base::WriteFile(base::FilePath((app / "index.html").string()), kPage));
    media_ = (app / "media.ivf").string();
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=0.2 "
                           "-c:v libvpx -b:v 300k -f ivf '" + media_ + "'").c_str()),
              0);
  }
  std::filesystem::path temp() const { return temp_.GetPath().value(); }

  testing::AppOutcome Run(std::map<std::string, std::string> environment = {}) {
    environment["BRONTILE_WINDOW_STATE"] = (temp() / "windows.json").string();
    return testing::RunApplication((temp() / "app" / "main.js").string(), temp_.GetPath(), environment);
  }

  // ffmpeg's own decoding of the file, hashed as the page hashes its outputs.
  std::string FfmpegFrames() const {
    const std::string pixels =
        testing::CommandOutput("ffmpeg -nostdin -v error -i '" + media_ + "' -f rawvideo -pix_fmt yuv420p -");
    const size_t frame_size = kWidth * kHeight * 3 / 2;
    std::string frames;
    for (size_t at = 0; at + frame_size <= pixels.size(); at += frame_size) {
      uint32_t hash = 0;
      for (size_t i = at; i < at + frame_size; ++i) hash = hash * 31 + static_cast<uint8_t>(pixels[i]);
      frames += (frames.empty() ? "" : " ") + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":" +
                std::to_string(hash);
    }
    return frames;
  }

  base::ScopedTempDir temp_;
  std::string media_;
};

TEST_F(MediaModuleAppTest, OnlyTheFirstDecoderLoadsTheModuleInItsRenderer) {
  const std::string frames = FfmpegFrames();
  ASSERT_FALSE(frames.empty());
  const testing::AppOutcome outcome = Run();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // After the decode, FFmpeg's own dependencies may include some of the others (libX11 under its
  // hardware-decoding libraries).
  EXPECT_THAT(outcome.out, ::testing::StartsWith("at rest: browser libfontconfig renderers 1 -\n"
                                                 "decoded " + frames + "\n"
                                                 "after: browser libfontconfig renderers 1 libbrontile_media,libavcodec"))
      << outcome.err;
}

// A module that cannot be found is the error of a configuration no decoder takes, and the reason
// is written once to standard error.
TEST_F(MediaModuleAppTest, MissingModuleIsAnUnsupportedCodec) {
  const testing::AppOutcome outcome = Run({{"BRONTILE_MEDIA_MODULE", (temp() / "missing.so").string()}});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "at rest: browser libfontconfig renderers 1 -\n"
            "failed OperationError: The decoder failed to set up: no decoder on this system accepts the "
            "configuration.\n"
            "after: browser libfontconfig renderers 1 -\n")
      << outcome.err;
  EXPECT_NE(outcome.err.find("Media decoders are unavailable: the media module cannot be loaded: cannot open " +
                             (temp() / "missing.so").string()),
            std::string::npos)
      << outcome.err;
}

// FFmpeg's complaint about a bad chunk reaches the page as the decoder's error; on standard error it
// is a log line of the program's, shown only when logging is asked for.
TEST_F(MediaModuleAppTest, FfmpegsMessagesAreLogLinesOfTheProgram) {
  for (const bool logging : {false, true}) {
    std::map<std::string, std::string> environment = {{"BAD_CHUNK_FIRST", "1"}};
    if (logging) environment["BRONTILE_ENABLE_LOGGING"] = "1";
    const testing::AppOutcome outcome = Run(environment);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    // At a later chunk's decode or at the flush, as the decoder finds it.
    EXPECT_THAT(outcome.out, ::testing::ContainsRegex("\nfailed (EncodingError: Decoding error|OperationError: The "
                                                       "decoder failed to flush its data)\n"))
        << outcome.err;
    const size_t line = outcome.err.find("Header size larger than data provided");
    if (!logging) {
      EXPECT_EQ(line, std::string::npos) << outcome.err;
    } else {
      ASSERT_NE(line, std::string::npos) << outcome.err;
      EXPECT_NE(outcome.err.rfind("] ffmpeg: [vp8 @ ", line), std::string::npos) << outcome.err;
    }
  }
}

}  // namespace
}  // namespace runtime
