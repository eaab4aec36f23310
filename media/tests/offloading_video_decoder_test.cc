/*
 * Checks on which thread a wrapped decoder is initialised, run and destroyed when the wrapper may
 * move it to a thread-pool sequence. The inner decoder notes its threads in a record shared with
 * the test, so they can still be read after the decoder is gone, while a counting runner shows how
 * many tasks the wrapper posted. The fixture initialises, decodes one buffer and pumps the test's
 * message loop until the answers are back. Before a test reads what the pool did last, it posts a
 * task of its own to the same sequence and waits for it.
 */
#include "media/filters/offloading_video_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/task/message_loop.h"
#include "base/task/thread_pool.h"

namespace media {
namespace {

// Counts the tasks posted to a thread-pool sequence.
class CountingRunner : public base::SequencedTaskRunner {
 public:
  bool PostDelayedTask(const base::SourceLocation& from, base::OnceClosure task,
                       base::TimeDelta delay) override {
    // Counted before the task is passed on, so the number is already up to date when the task
    // runs.
    ++posted;
    return inner_->PostDelayedTask(from, std::move(task), delay);
  }
  bool RunsTasksInCurrentSequence() const override { return inner_->RunsTasksInCurrentSequence(); }
  std::atomic<int> posted{0};

 private:
  std::shared_ptr<base::SequencedTaskRunner> inner_ =
      base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
};

// Records the threads it is initialised and destroyed on; answers at once, without posting.
struct ThreadRecord {
  // The thread ids are plain values. The decoder writes an id before it sets the matching atomic
  // flag, so a test that has seen the flag set for the first time also sees the id.
  std::atomic<bool> initialised{false};
  std::thread::id init_thread;
  std::thread::id destroy_thread;
  std::atomic<bool> destroyed{false};
};

class RecordingDecoder : public VideoDecoderBase {
 public:
  explicit RecordingDecoder(std::shared_ptr<ThreadRecord> record) : record_(std::move(record)) {}
  ~RecordingDecoder() override {
    record_->destroy_thread = std::this_thread::get_id();
    record_->destroyed = true;
  }
  DecoderType GetDecoderType() const override { return DecoderType::kVpxVideo; }
  void Initialize(const VideoStreamConfig&, bool, DecryptionModuleContext*, DecoderDoneCallback done,
                  OutputCallback output, DecoderWaitingCallback) override {
    // Overwritten by each initialisation, so after a switch it names the thread of the latest one.
    record_->init_thread = std::this_thread::get_id();
    record_->initialised = true;
    output_ = std::move(output);
    // The answer runs on the thread that called Initialize. If it reaches the test on another
    // thread than init_thread, the wrapper has moved it there.
    std::move(done).Run(MediaStatus());
  }
  void Decode(EncodedBufferRef, DecoderDoneCallback done) override {
    // Needs the callback stored by Initialize, so Decode must come after it. The output goes out
    // before the decode answer.
    output_.Run(CreateEndOfStreamVideoFrame());
    std::move(done).Run(MediaStatus());
  }

 private:
  std::shared_ptr<ThreadRecord> record_;
  OutputCallback output_;
};

// Only codec and width vary; the height stays 64, so a test that crosses the limit does so by
// width alone.
VideoStreamConfig ConfigOfWidth(VideoCodec codec, int width) {
  VideoStreamConfig config;
  config.Set(codec, VideoCodecProfile::kVp9Profile0, AlphaMode::kIsOpaque,
             MakeBt709ColorDescription(), {}, {width, 64}, {0, 0, width, 64}, {width, 64}, {},
             EncryptionScheme::kUnencrypted);
  return config;
}

class OffloadingDecoderTest : public ::testing::Test {
 protected:
  // Initialises and decodes one buffer; returns once both answers came back.
  void InitAndDecode(WorkerPoolVideoDecoder& decoder, const VideoStreamConfig& config) {
    // The callbacks refer to local loops. That holds because Run() returns only after the callback
    // has quit the loop, and Decode starts only once initialisation was answered.
    base::RunLoop init_loop;
    decoder.Initialize(config, false, nullptr, base::BindOnce([&](MediaStatus s) {
                         EXPECT_TRUE(s.is_ok());
                         answer_thread_ = std::this_thread::get_id();
                         init_loop.Quit();
                       }),
                       base::BindRepeating([&](VideoFrameRef) {
                         output_thread_ = std::this_thread::get_id();
                       }),
                       {});
    init_loop.Run();
    base::RunLoop decode_loop;
    EncodedBufferRef buffer = EncodedMediaBuffer::CreateEndOfStream();
    decoder.Decode(buffer, base::BindOnce([&](MediaStatus) { decode_loop.Quit(); }));
    decode_loop.Run();
    // Runs what is still queued on this thread, so that no late reply spills over into the next
    // step.
    base::RunLoop().RunUntilIdle();
  }

  base::MessageLoop loop_;
  std::thread::id answer_thread_;
  std::thread::id output_thread_;
};

TEST_F(OffloadingDecoderTest, WideFramesOfAListedCodecRunOnThePoolAndDieThereInOneTask) {
  auto record = std::make_shared<ThreadRecord>();
  auto runner = std::make_shared<CountingRunner>();
  auto decoder = std::make_unique<WorkerPoolVideoDecoder>(
      1024, std::vector<VideoCodec>{VideoCodec::kVp9},
      std::make_unique<RecordingDecoder>(record), runner);
  // 1024 equals the limit given to the decoder, so the limit itself counts as wide; the next test
  // uses 1023 for the other side.
  InitAndDecode(*decoder, ConfigOfWidth(VideoCodec::kVp9, 1024));
  EXPECT_TRUE(decoder->offloaded());
  EXPECT_NE(record->init_thread, std::this_thread::get_id());
  // The answers come back to the caller's sequence.
  EXPECT_EQ(answer_thread_, std::this_thread::get_id());
  EXPECT_EQ(output_thread_, std::this_thread::get_id());

  // Taken just before destruction, so the difference counts only what the destructor posts: a
  // single task.
  const int before = runner->posted;
  decoder.reset();
  EXPECT_EQ(runner->posted, before + 1);
  // Wait for the deletion on the pool sequence.
  base::RunLoop done;
  // Tasks of one sequence run in the order they were posted, so when this one runs, the deletion
  // posted before it has finished.
  runner->PostTask(base::SourceLocation::Current(), base::BindOnce([&] { done.Quit(); }));
  done.Run();
  EXPECT_TRUE(record->destroyed);
  EXPECT_NE(record->destroy_thread, std::this_thread::get_id());  // on the offload sequence
}

TEST_F(OffloadingDecoderTest, NarrowFramesOrOtherCodecsStayOnTheCallersSequence) {
  // Each config misses one condition: the first has a listed codec but is one pixel too narrow,
  // the second is wide but its codec is not listed.
  for (const VideoStreamConfig& config :
       {ConfigOfWidth(VideoCodec::kVp9, 1023), ConfigOfWidth(VideoCodec::kVp8, 4096)}) {
    auto record = std::make_shared<ThreadRecord>();
    auto runner = std::make_shared<CountingRunner>();
    auto decoder = std::make_unique<WorkerPoolVideoDecoder>(
        1024, std::vector<VideoCodec>{VideoCodec::kVp9},
        std::make_unique<RecordingDecoder>(record), runner);
    InitAndDecode(*decoder, config);
    EXPECT_FALSE(decoder->offloaded());
    EXPECT_EQ(record->init_thread, std::this_thread::get_id());
    decoder.reset();
    EXPECT_EQ(runner->posted, 0);
    EXPECT_TRUE(record->destroyed);  // at once, here
  }
}

TEST_F(OffloadingDecoderTest, LeavingThePoolResumesHereAndAReplyAfterDestructionDoesNothing) {
  auto record = std::make_shared<ThreadRecord>();
  auto runner = std::make_shared<CountingRunner>();
  auto decoder = std::make_unique<WorkerPoolVideoDecoder>(
      1024, std::vector<VideoCodec>{VideoCodec::kVp9},
      std::make_unique<RecordingDecoder>(record), runner);
  InitAndDecode(*decoder, ConfigOfWidth(VideoCodec::kVp9, 2048));
  ASSERT_TRUE(decoder->offloaded());

  // Back to a narrow stream: initialised here, after the offload sequence let go.
  InitAndDecode(*decoder, ConfigOfWidth(VideoCodec::kVp9, 320));
  EXPECT_FALSE(decoder->offloaded());
  EXPECT_EQ(record->init_thread, std::this_thread::get_id());

  // Offloaded again, then switched back and destroyed before the reply comes.
  InitAndDecode(*decoder, ConfigOfWidth(VideoCodec::kVp9, 2048));
  bool answered = false;
  // The test thread runs no loop between this call and the reset, so a reply cannot be delivered
  // before the decoder is destroyed.
  decoder->Initialize(ConfigOfWidth(VideoCodec::kVp9, 320), false, nullptr,
                      base::BindOnce([&](MediaStatus) { answered = true; }),
                      base::BindRepeating([](VideoFrameRef) {}), {});
  decoder.reset();
  base::RunLoop done;
  runner->PostTask(base::SourceLocation::Current(), base::BindOnce([&] { done.Quit(); }));
  done.Run();
  // The pool was drained first, so a reply it posted back is in this thread's queue by now;
  // running it must leave `answered` false.
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(record->destroyed);
}

}  // namespace
}  // namespace media
