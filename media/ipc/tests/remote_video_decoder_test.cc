// The remote video decoder end to end: an H.264 file made by ffmpeg, parsed by the MP4 stream
// parser, is sent buffer by buffer to a decoder in a child process (its bytes through a socket,
// their metadata with DecodeBuffer); the frames come back through the frame sink in shared memory
// and equal ffmpeg's own decode of the file.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/media/bindings.h"
#include "gpu/ipc/tests/test_support.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/core/core.h"
#include "media/base/track_list.h"
#include "media/ffmpeg/tests/ffmpeg_files.h"
#include "media/ipc/media_report_records.h"
#include "media/ipc/stream_config_payload.h"
#include "media/parsers/mp4/mp4_stream_parser.h"
#include "media/tests/ffmpeg_test_util.h"
#include "media/tests/ivf_test_util.h"

namespace media {
namespace {

using namespace ::ipc::bindings;
using ::ipc::bindings::testing::RunOn;

// Keeps what the parser produces: the latest track list and the buffers of all calls appended in
// arrival order. With the one video track of this test that is decode order, the order in which
// they have to be sent.
struct Collector : StreamParserConsumer {
  bool OnConfig(std::unique_ptr<MediaTrackList> list) override {
    tracks = std::move(list);
    return true;
  }
  bool OnNewBuffers(const BufferQueueMap& map) override {
    // A call with several tracks would append them one track after another, not interleaved by
    // time.
    for (const auto& [id, queue] : map) buffers.insert(buffers.end(), queue.begin(), queue.end());
    return true;
  }
  void OnNewSegment() override {}
  void OnEndOfSegment() override {}
  void OnInit(const ParsedStreamInfo&) override {}
  std::unique_ptr<MediaTrackList> tracks;
  std::vector<ParsedBufferRef> buffers;
};

// The frames the sink receives, in order; the end-of-stream frame signals `finished`.
struct Sink : VideoFrameSink {
  // Runs on the client thread while the test body reads frames from its own, hence the lock. The
  // end-of-stream frame is not stored, so the count compares directly with ffmpeg's.
  void DeliverFrame(VideoFrameRef frame, bool, std::optional<Token128>) override {
    std::lock_guard guard(lock);
    if (frame && frame->metadata().end_of_stream) {
      finished.Signal();
      return;
    }
    frames.push_back(std::move(frame));
  }
  void SetSinkMode(int32_t) override {}
  void SetSinkFlag(bool) override {}
  std::mutex lock;
  std::vector<VideoFrameRef> frames;
  base::WaitableEvent finished;
};

TEST(RemoteVideoDecoderTest, FramesOfAnH264FileEqualFfmpegs) {
  gpu::ipc::testing::EnsureCore();
  // One second at 25 frames a second. B-frames (-bf 2) make decode order differ from display
  // order, which is why the timestamps are sorted before the comparison; the movflags make the
  // file fragmented, as a stream parser needs.
  const std::string path = testing::MakeMedia(
      "remote_decoder.mp4",
      "-f lavfi -i testsrc=size=96x64:rate=25 -t 1 -pix_fmt yuv420p -c:v libx264 -bf 2 "
      "-movflags +frag_keyframe+empty_moov+default_base_moof");
  ASSERT_FALSE(path.empty());
  const std::vector<std::string> expected = testing::FfmpegFrameMd5s(path);
  ASSERT_FALSE(expected.empty());

  // The landed MP4 stream parser gives the configuration and the buffers.
  const std::vector<uint8_t> file = testing::ReadFile(path);
  Collector collector;
  mp4::Mp4StreamParser parser({}, false, false);
  parser.Init(BindConsumer(&collector), nullptr);
  ASSERT_TRUE(parser.AppendToParseBuffer(file.data(), file.size()));
  ASSERT_NE(parser.Parse(static_cast<int>(file.size())), ParseStatus::kFailed);
  ASSERT_TRUE(collector.tracks);
  ASSERT_EQ(collector.tracks->video_configs().size(), 1u);
  VideoStreamConfig config = collector.tracks->video_configs().begin()->second;
  // One buffer per frame is what allows frames, hashes and timestamps to be matched by index
  // later.
  ASSERT_EQ(collector.buffers.size(), expected.size());

  // The decoder in its child; the frame sink served here; the bytes' socket.
  base::Process child;
  const IpcHandle pipe =
      ::ipc::bindings::testing::LaunchChildWithPipe({REMOTE_VIDEO_DECODER_CHILD_PATH}, &child);
  // The near end is served in this process; the far end moves to the child with AttachChannels,
  // which makes its proxy on it.
  IpcHandle sink_near = 0, sink_far = 0;
  ASSERT_EQ(::ipc::core::CreateMessagePipe(nullptr, &sink_near, &sink_far), ::ipc::core::kOk);
  int bytes[2];
  // A stream socket keeps no boundaries between buffers, so the count in each record tells the
  // child where one ends. bytes[0] stays here for writing and bytes[1] is given away.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bytes), 0);

  base::Thread thread("client");
  ASSERT_TRUE(thread.Start());
  // Declared before the endpoints because the stub points at the sink and the sink endpoint
  // dispatches to the stub.
  Sink sink;
  VideoFrameSinkStub sink_stub(&sink);
  std::shared_ptr<Endpoint> sink_endpoint, decoder_endpoint;
  std::unique_ptr<RemoteVideoDecoderProxy> decoder;
  // The sink is started before AttachChannels goes out, so it is being served by the time the
  // child can send a frame. The decoder endpoint gets no stub, as only calls go out on it and
  // replies come back.
  RunOn(thread, [&] {
    sink_endpoint = Endpoint::Create(sink_near, VideoFrameSinkInfo(), thread.task_runner());
    sink_endpoint->Start(&sink_stub);
    decoder_endpoint = Endpoint::Create(pipe, RemoteVideoDecoderInfo(), thread.task_runner());
    decoder_endpoint->Start(nullptr);
    decoder = std::make_unique<RemoteVideoDecoderProxy>(decoder_endpoint);
    // The log endpoint, the frame receiver and the token stay empty; the child's AttachChannels
    // leaves those parameters unused.
    UnboundAssociatedRemote log_endpoint;
    InterfaceEndpoint client(sink_far);
    UnboundReceiver frames;
    PlatformFile data(bytes[1]);
    std::unique_ptr<TokenWithId> token;
    decoder->AttachChannels(std::move(log_endpoint), std::move(client), std::move(frames), std::move(data),
                            std::move(token), VideoColorSpace());
  });

  // Configure, then each buffer: its bytes on the socket, its record through DecodeBuffer.
  base::WaitableEvent configured;
  bool configure_ok = false;
  RunOn(thread, [&] {
    std::optional<Token128> token;
    decoder->ConfigureDecoder(config, false, token,
                              base::BindOnce(
                                  [](bool* ok, base::WaitableEvent* e, OptionalMediaStatus status, bool,
                                     int32_t, int32_t) {
                                    *ok = status == nullptr;
                                    e->Signal();
                                  },
                                  &configure_ok, &configured));
  });
  // The reply runs on the client thread, so the wait has to be on another one; waiting inside the
  // RunOn task would hold up the reply it waits for.
  configured.Wait();
  ASSERT_TRUE(configure_ok);
  int failures = 0;
  std::vector<int64_t> timestamps;
  // Sends one record and waits for its reply, so at most one decode is outstanding. The wait also
  // keeps the local event alive until the callback has signalled it and makes failures readable
  // here. A non-null status adds 1.
  auto decode = [&](std::unique_ptr<MediaBufferRecord> record) {
    base::WaitableEvent decoded;
    RunOn(thread, [&] {
      decoder->DecodeBuffer(std::move(record),
                            base::BindOnce(
                                [](int* failures, base::WaitableEvent* e, OptionalMediaStatus status) {
                                  *failures += status != nullptr;
                                  e->Signal();
                                },
                                &failures, &decoded));
    });
    decoded.Wait();
  };
  for (const ParsedBufferRef& buffer : collector.buffers) {
    // The bytes go first and the record after them, so the child finds them when it reads. Until
    // the record is sent nobody empties the socket: a buffer larger than the socket can hold would
    // block here, which the 96x64 picture avoids.
    ASSERT_EQ(::write(bytes[0], buffer->data(), buffer->size()), static_cast<ssize_t>(buffer->size()));
    auto record = std::make_unique<MediaBufferRecord>();
    record->timestamp = buffer->timestamp().InMicroseconds();
    record->first_flag = buffer->is_key_frame();
    record->count = static_cast<int32_t>(buffer->size());
    timestamps.push_back(record->timestamp);
    decode(std::move(record));
  }
  // Its count stays unset, since the child reads no bytes for the end of the stream.
  auto end = std::make_unique<MediaBufferRecord>();
  end->second_flag = true;
  decode(std::move(end));
  // Frames travel on a different pipe from the decode replies, so the last reply does not show
  // that the last frame has arrived; the end-of-stream frame on the sink's pipe does.
  sink.finished.Wait();
  EXPECT_EQ(failures, 0);

  std::vector<VideoFrameRef> frames;
  {
    std::lock_guard guard(sink.lock);
    frames = sink.frames;
  }
  ASSERT_EQ(frames.size(), expected.size());
  // Timestamps were collected in decode order and frames come out in display order: 0, 120000,
  // 40000, 80000 would become 0, 40000, 80000, 120000.
  std::sort(timestamps.begin(), timestamps.end());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(testing::PlanesMd5({frames[i]}), expected[i]) << "frame " << i;
    EXPECT_EQ(frames[i]->timestamp_us(), timestamps[i]) << "frame " << i;
  }

  // Done on the client thread the endpoints are bound to, with the proxy dropped before its
  // endpoint. Closing the decoder endpoint closes the pipe, which is what lets the child leave
  // Serve.
  RunOn(thread, [&] {
    decoder.reset();
    decoder_endpoint->Close();
    decoder_endpoint.reset();
    sink_endpoint->Close();
    sink_endpoint.reset();
  });
  ::close(bytes[0]);
  int code = -1;
  ASSERT_TRUE(child.WaitForExit(&code));
  // 0 means the child saw the pipe close and shut down in order; 2 to 4 would be a failed start.
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace media
