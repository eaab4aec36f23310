/*
 * Checks the reader that turns a DataSource's callback-based reads into blocking ones, and
 * FFmpeg's input opening on top of it. The stub sources choose when and with what count a read
 * completes, which lets the tests reach aborts, errors and oversized answers. The fixture further
 * down stacks source, reader and FfmpegIoContext over bytes in memory and reports the container
 * found as one number. The allow-list switch lives in the process-wide feature list, so a test
 * sets it before opening anything.
 */
#include "media/ffmpeg/io_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "media/ffmpeg/tests/ffmpeg_files.h"

namespace media {
namespace {

// A source whose reads wait until the test completes them.
class HeldDataSource : public DataSource {
 public:
  // Keeps the callback and destination without completing, so the caller's blocking read stays
  // blocked. The signal comes after both are stored, so a woken test can call Complete() at once.
  void Read(int64_t position, int size, uint8_t* data, ReadCallback done) override {
    std::lock_guard lock(lock_);
    pending_ = std::move(done);
    destination_ = data;
    read_started_.Signal();
  }
  void Stop() override {}
  bool GetSize(int64_t* size) override {
    *size = 1000;
    return true;
  }
  bool IsStreaming() override { return false; }
  void SetBitrate(int) override {}

  void WaitForRead() { read_started_.Wait(); }
  // Writes `count` bytes where the read was asked to, then completes it.
  void Complete(int count) {
    // The callback is moved out under the lock but run after its release, since a callback that
    // started another read would lock the same non-recursive mutex again.
    ReadCallback done;
    {
      std::lock_guard lock(lock_);
      done = std::move(pending_);
      memset(destination_, 0x55, static_cast<size_t>(count));
    }
    std::move(done).Run(count);
  }

 private:
  std::mutex lock_;
  ReadCallback pending_;
  uint8_t* destination_ = nullptr;
  // Automatic reset means one signal releases one wait, so a second WaitForRead() waits for a
  // second read.
  base::WaitableEvent read_started_{base::WaitableEvent::ResetPolicy::AUTOMATIC};
};

// Answers every read with `count` at once.
class FixedAnswerSource : public MemoryDataSource {
 public:
  FixedAnswerSource(int count) : MemoryDataSource(std::vector<uint8_t>(1000)), count_(count) {}
  // Passes on `count_` as it is, even when negative or larger than the request, and writes no
  // bytes. Tests can therefore check the returned number but not the buffer.
  void Read(int64_t, int, uint8_t*, ReadCallback done) override { std::move(done).Run(count_); }

 private:
  int count_;
};

TEST(BlockingSourceReaderTest, ReadsPositionsAndEnd) {
  std::vector<uint8_t> bytes(1000);
  // Byte i holds i modulo 256, so a read shows where it began: offset 600 gives 88.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  MemoryDataSource source(bytes);
  BlockingSourceReader reader(&source, {});
  uint8_t buffer[600];
  EXPECT_EQ(reader.Read(0, buffer), 0);
  EXPECT_EQ(source.read_count(), 0);  // a 0-byte read never reaches the source
  // A negative size is refused without moving the position, as the next read still gets the full
  // 600 bytes from offset 0.
  EXPECT_EQ(reader.Read(-1, buffer), AVERROR(EIO));
  EXPECT_EQ(reader.Read(600, buffer), 600);
  // Only 1000 - 600 = 400 bytes remain, so the read comes back short. The end is reported by the
  // following read, which is answered without asking the source: its count stays at 2.
  EXPECT_EQ(reader.Read(600, buffer), 400);
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(600));
  int64_t position = 0;
  EXPECT_TRUE(reader.GetPosition(&position));
  EXPECT_EQ(position, 1000);
  EXPECT_EQ(reader.Read(10, buffer), AVERROR_EOF);
  EXPECT_EQ(source.read_count(), 2);

  // Seeks through FFmpeg's callback.
  EXPECT_EQ(FfmpegIoContext::SeekByteSource(&reader, -10, SEEK_END), 990);
  // Relative to the 990 left by the seek before it, so these calls depend on their order.
  EXPECT_EQ(FfmpegIoContext::SeekByteSource(&reader, 5, SEEK_CUR), 995);
  EXPECT_EQ(FfmpegIoContext::SeekByteSource(&reader, 7, SEEK_SET), 7);
  EXPECT_EQ(FfmpegIoContext::SeekByteSource(&reader, 0, AVSEEK_SIZE), 1000);
  EXPECT_EQ(FfmpegIoContext::SeekByteSource(&reader, 2000, SEEK_SET), AVERROR(EIO));
  EXPECT_EQ(FfmpegIoContext::SeekByteSource(&reader, -1, SEEK_SET), AVERROR(EIO));
  EXPECT_EQ(FfmpegIoContext::SeekByteSource(&reader, 0, 7), AVERROR(EIO));

  // Both the size query and a seek from the end need the total size, so both fail once the source
  // cannot tell it.
  source.set_size_known(false);
  EXPECT_EQ(FfmpegIoContext::SeekByteSource(&reader, 0, AVSEEK_SIZE), AVERROR(EIO));
  EXPECT_EQ(FfmpegIoContext::SeekByteSource(&reader, -10, SEEK_END), AVERROR(EIO));
}

TEST(BlockingSourceReaderTest, AbortDuringABlockedRead) {
  HeldDataSource source;
  // Held by pointer so that the reader can be destroyed while the source still has its read
  // pending.
  auto reader = std::make_unique<BlockingSourceReader>(&source, base::RepeatingCallback<void()>());
  auto buffer = std::make_unique<uint8_t[]>(16);
  int result = 0;
  std::thread blocked([&] { result = reader->Read(16, buffer.get()); });
  // Without this wait Abort() could come before the read, and the blocked case would not be
  // exercised. The join further down must precede the look at `result`, which the other thread
  // writes.
  source.WaitForRead();
  reader->Abort();
  blocked.join();
  EXPECT_EQ(result, AVERROR(EIO));
  // The abort is lasting. Were this read to reach the source it would hang, as nothing completes
  // it.
  EXPECT_EQ(reader->Read(16, buffer.get()), AVERROR(EIO));
  int64_t size = 0;
  EXPECT_FALSE(reader->GetSize(&size));
  // The source completes after the reader and FFmpeg's buffer are gone: its bytes land in memory
  // the completion keeps, and nothing of the reader is touched.
  reader.reset();
  buffer.reset();
  source.Complete(16);
}

TEST(BlockingSourceReaderTest, CompletionsAndErrors) {
  // `answer` is what the source reports for a 16-byte request, `expected` what Read() returns, and
  // `errors` how often the error callback runs. An abort and a read error both return EIO, but
  // just the read error is reported through the callback.
  struct Case {
    int answer;
    int expected;
    int errors;
  } cases[] = {
      {8, 8, 0},
      {500, 16, 0},  // more than was asked is clamped to the request
      {DataSource::kAborted, AVERROR(EIO), 0},
      {DataSource::kReadError, AVERROR(EIO), 1},
  };
  for (const Case& c : cases) {
    FixedAnswerSource source(c.answer);
    int errors = 0;
    BlockingSourceReader reader(&source, base::BindRepeating([&] { ++errors; }));
    uint8_t buffer[16];
    EXPECT_EQ(reader.Read(16, buffer), c.expected) << c.answer;
    EXPECT_EQ(errors, c.errors);
    if (c.errors) {
      // A read error leaves the reader aborted.
      EXPECT_EQ(reader.Read(16, buffer), AVERROR(EIO));
      // Still 1: the refused second read does not report the error again.
      EXPECT_EQ(errors, 1);
    }
  }
}

TEST(BlockingSourceReaderTest, ReadsAFileOnThePool) {
  const std::string path = testing::MakeMedia("tone.wav", "-f lavfi -i sine=d=0.1");
  ASSERT_FALSE(path.empty());
  FileDataSource source(path);
  ASSERT_TRUE(source.valid());
  BlockingSourceReader reader(&source, {});
  std::vector<uint8_t> bytes(100000);
  int total = 0;
  // Each read lands behind the bytes already gathered, and the loop ends on the negative
  // end-of-file code. The buffer must exceed the whole file; a much longer tone would need a
  // larger one.
  for (int n; (n = reader.Read(4096, bytes.data() + total)) > 0;) total += n;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + total), testing::ReadFile(path));
}

class IoContextTest : public ::testing::Test {
 protected:
  void TearDown() override { base::FeatureList::ClearInstanceForTesting(); }
  // The instance is cleared first because it may still hold the setting of an earlier call in the
  // same test. The feature's name goes into either the enabled or the disabled list.
  void SetAllowLists(bool on) {
    base::FeatureList::ClearInstanceForTesting();
    base::FeatureList::InitializeInstance(on ? "FfmpegAllowLists" : "",
                                          on ? "" : "FfmpegAllowLists");
  }
  // Opens the bytes; the container it found, or -1 when the open failed.
  int Open(const std::vector<uint8_t>& bytes, bool* playlist = nullptr, bool streaming = false) {
    // Declared from the bottom layer up, so destruction runs from the top down and the FFmpeg
    // context goes before the reader it uses.
    MemoryDataSource source(bytes, streaming);
    BlockingSourceReader reader(&source, {});
    FfmpegIoContext io(&reader);
    EXPECT_EQ(io.io_context()->seekable, streaming ? 0 : AVIO_SEEKABLE_NORMAL);
    const bool opened = io.OpenFfmpegInput(false);
    if (playlist) *playlist = io.detected_playlist();
    // Folds three outcomes into one number: the container when opened, -1 when it failed with
    // nothing recognised, and -100 minus the container when it was recognised but not opened.
    // Container 8 refused gives -108.
    return opened ? static_cast<int>(io.container()) : (io.container() == MediaContainerKind::kUnknown ? -1 : -100 - static_cast<int>(io.container()));
  }
};

TEST_F(IoContextTest, PlaylistIsDetected) {
  const std::string playlist =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nsegment0.ts\n#EXT-X-ENDLIST\n";
  bool detected = false;
  SetAllowLists(true);
  // The content is recognised as container 22 but the open is refused: -100 - 22 = -122.
  EXPECT_EQ(Open(std::vector<uint8_t>(playlist.begin(), playlist.end()), &detected), -122);
  EXPECT_TRUE(detected);
  EXPECT_EQ(SniffContainer(reinterpret_cast<const uint8_t*>(playlist.data()), 11),
            MediaContainerKind::kUnknown);  // fewer than 12 bytes
}

TEST_F(IoContextTest, OnlyListedDemuxersOpenWithTheSwitchOn) {
  struct Case {
    const char* name;
    const char* arguments;
    int container;  // with the switch on; -1 refused
  } cases[] = {
      {"c.wav", "-f lavfi -i sine=d=0.2", 35},
      {"c.flac", "-f lavfi -i sine=d=0.2", 16},
      {"c.ogg", "-f lavfi -i sine=d=0.2 -c:a libvorbis", 30},
      {"c.webm", "-f lavfi -i sine=d=0.2 -c:a libopus", 36},
      {"c.m4a", "-f lavfi -i sine=d=0.2 -c:a aac", 25},
      {"c.mp3", "-f lavfi -i sine=d=0.2", 26},
      {"c.aac", "-f lavfi -i sine=d=0.2", 1},
      {"c.avi", "-f lavfi -i sine=d=0.2 -c:a pcm_s16le", -108},   // sniffed, not opened
      {"c.ts", "-f lavfi -i sine=d=0.2 -c:a mp2", -1},
      {"c.au", "-f lavfi -i sine=d=0.2", -1},
  };
  for (const Case& c : cases) {
    const std::string path = testing::MakeMedia(c.name, c.arguments);
    ASSERT_FALSE(path.empty()) << c.name;
    const std::vector<uint8_t> bytes = testing::ReadFile(path);
    SetAllowLists(true);
    EXPECT_EQ(Open(bytes), c.container) << c.name;
    SetAllowLists(false);
    const int without = Open(bytes);
    EXPECT_GE(without, 0) << c.name << " opens without the allow-lists";
    // Negative entries encode a refusal rather than a container, so they have nothing to compare
    // with here.
    if (c.container >= 0) { EXPECT_EQ(without, c.container) << c.name; }
  }
  SetAllowLists(true);
  // A streaming source, which is presented to FFmpeg as not seekable, still opens as the same
  // container.
  EXPECT_EQ(Open(testing::ReadFile(testing::MakeMedia("c.wav", "")), nullptr, true), 35);
}

}  // namespace
}  // namespace media
