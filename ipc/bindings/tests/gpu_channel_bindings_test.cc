// The GPU channel against a GPU side in a child process (served through the generated stub, or
// raw from a table of patched replies), its stub's refusals, the audio stream factory and its
// transport, and the media value records.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "gpu/ipc/shared_memory_gpu_buffer.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/tests/media_input.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/core/core.h"
#include "media/ipc/value_records.h"

namespace ipc::bindings {
namespace {

using testing::ReportWatch;
using testing::RunOn;
using testing::WireGet;
using testing::WirePut;

// Exercises the bindings at three depths: calls through a proxy to another process, calls over a
// pipe inside this one, and messages that are serialized, patched and handed straight to a
// validator, reader or stub. The child process tests share a fixture that keeps endpoint and proxy
// on one thread and, when a test ends, closes the pipe before it waits for the child. The wire
// tests address fields as offsets from kTop, where the payload starts. The last test is disabled
// by default and writes input files instead of checking behaviour.
constexpr uint64_t kTop = kMessageHeaderSize;

// What a validator left in its context. An error of 0 means the message was accepted; field is of
// use after a refusal, when it numbers the member that was refused.
struct Verdict {
  int32_t error;
  int32_t field;
};
// Runs one validator over a message without an endpoint or a pipe, so no report is sent and no
// handle is taken out. The validator's own result is dropped, because the context holds both the
// code and the field.
Verdict Check(bool (*validator)(const void*, ValidationContext*), Message& m) {
  ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
  // The header counts as claimed before the payload is looked at, since the payload's first struct
  // begins right behind it.
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  validator(m.payload(), &context);
  return {context.error(), context.error_field()};
}

// The child with `mode` and the pipe on slot 0 of its invitation.
IpcHandle LaunchGpuSide(const char* mode, base::Process* child) {
  return testing::LaunchChildWithPipe({GPU_CHANNEL_TEST_CHILD_PATH, mode}, child);
}

// A channel to a GPU side in a child process, driven from a thread of the test.
class GpuChannelChildTest : public ::testing::Test {
 protected:
  // Starts the child, then the calling thread, and last the endpoint on that thread. A failed
  // assertion returns from here with endpoint_ still null, which TearDown takes as the sign that
  // there is nothing to close.
  void Launch(const char* mode) {
    testing::EnsureTestSetUp();
    const IpcHandle pipe = LaunchGpuSide(mode, &child_);
    ASSERT_TRUE(child_.IsValid());
    ASSERT_TRUE(thread_.Start());
    // The lambdas given to RunOn capture locals by reference, and the tests read the results on
    // the next line. Both depend on RunOn returning after the task has run.
    RunOn(thread_, [&] {
      endpoint_ = Endpoint::Create(pipe, GpuChannelInterfaceInfo(), thread_.task_runner());
      // No receiver is passed: this side makes calls and serves none.
      endpoint_->Start(nullptr);
      proxy_ = std::make_unique<GpuChannelInterfaceProxy>(endpoint_);
    });
  }
  // Ends the connection first and waits for the child afterwards, since closing the pipe is the
  // one sign to finish that the child gets from here. The exit code is part of each test's result:
  // a child that ends with anything but 0 fails the test even if the calls went well.
  void TearDown() override {
    if (!endpoint_) return;
    // The endpoint is bound to this thread's task runner, so it is closed and released there,
    // after the proxy that uses it is gone.
    RunOn(thread_, [&] {
      proxy_.reset();
      endpoint_->Close();
      endpoint_.reset();
    });
    int code = -1;
    ASSERT_TRUE(child_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
    EXPECT_EQ(code, 0);
  }
  // A blocking CreateCommandStream with fresh associated ends and a 144-byte state block.
  bool CreateStream(int32_t route_id, int32_t* result, gpu::ipc::ShortCapabilityRecord* short_caps,
                    gpu::ipc::LongCapabilityRecord* long_caps) {
    // Tells whether a reply was read, not whether the GPU side agreed: for route 9 the call
    // returns true and *result is 3. When the reply is refused, the three outputs keep what the
    // caller put in them.
    bool ok = false;
    RunOn(thread_, [&] {
      // The request carries the far ends. The near ends are locals of this lambda and go away when
      // it returns, as no test here calls through them.
      PendingAssociated stream_far, client_far;
      auto stream = endpoint_->NewAssociated(CommandStreamInterfaceInfo(), &stream_far);
      auto client = endpoint_->NewAssociated(CommandStreamClientSinkInfo(), &client_far);
      StreamInitParams params;
      params.stream_id = route_id;
      params.active_url = "app://main/";
      // The served child reports this size back in wide_a, which shows that the region itself made
      // the trip.
      ok = proxy_->CreateCommandStream(params, route_id, SharedRegion::Create(144),
                                       std::move(stream_far), std::move(client_far), result,
                                       short_caps, long_caps);
    });
    return ok;
  }

  base::Process child_;
  base::Thread thread_{"channel caller"};
  // Declared after thread_, so that the endpoint and the proxy are destroyed before the thread
  // they belong to, even where TearDown has not emptied them.
  std::shared_ptr<Endpoint> endpoint_;
  std::unique_ptr<GpuChannelInterfaceProxy> proxy_;
};

// Goes through the three kinds of call in turn: a reply through a callback, a reply the caller
// blocks for, and a request without a reply.
TEST_F(GpuChannelChildTest, CallsReturnWhatTheGpuSideAnswers) {
  Launch("--served");
  Token128 token;
  base::WaitableEvent got_token;
  RunOn(thread_, [&] {
    proxy_->ChannelNoticeA();
    // The callback writes through raw pointers to locals of the test, so the test has to wait for
    // got_token before it reads the token or returns.
    proxy_->GetChannelToken(base::BindOnce(
        [](Token128* out, base::WaitableEvent* done, Token128 token) {
          *out = token;
          done->Signal();
        },
        &token, &got_token));
  });
  got_token.Wait();
  EXPECT_EQ(token, (Token128{0x1111, 0x2222}));

  int32_t result = -1;
  gpu::ipc::ShortCapabilityRecord short_caps;
  gpu::ipc::LongCapabilityRecord long_caps;
  ASSERT_TRUE(CreateStream(5, &result, &short_caps, &long_caps));
  EXPECT_EQ(result, 1);
  // Members that are not set here are expected at their defaults. count_a and the number in the
  // text both follow the route id 5 from the request.
  gpu::ipc::ShortCapabilityRecord expected_short;
  expected_short.count_a = 5;
  expected_short.text = "stream 5";
  expected_short.entries = {{1, 2}};
  expected_short.entries_by_key = {{3, {{4, 5}}}};
  EXPECT_EQ(short_caps, expected_short);
  EXPECT_EQ(long_caps.single, 77);
  EXPECT_EQ(long_caps.wide_a, 144);  // the state block arrived with its size
  // The same call for another route gives another result code. The call still succeeds, because a
  // result of 3 is an answer and not a failure to answer.
  ASSERT_TRUE(CreateStream(9, &result, &short_caps, &long_caps));
  EXPECT_EQ(result, 3);

  CommandStreamState state;
  bool flushed = false, destroyed = false, waited = false;
  RunOn(thread_, [&] {
    flushed = proxy_->FlushChannel();
    // The four arguments come back in four different members, so a swapped pair would show: 4 as
    // release_count, 2 as generation, 10 as marker and 20 as read_position.
    waited = proxy_->WaitForReadPosition(4, 2, 10, 20, &state);
    destroyed = proxy_->DestroyCommandStream(5);
  });
  EXPECT_TRUE(flushed);
  EXPECT_TRUE(destroyed);
  ASSERT_TRUE(waited);
  EXPECT_EQ(state.read_position, 20);
  EXPECT_EQ(state.marker, 10);
  EXPECT_EQ(state.release_count, 4u);
  EXPECT_EQ(state.generation, 2u);

  // Queued requests go one way; a reply behind them counts what arrived.
  std::atomic<int32_t> counted{-1};
  RunOn(thread_, [&] {
    gpu::ipc::QueuedRequestList batch;
    gpu::ipc::CommandStreamRequest stream;
    stream.route_id = 5;
    FenceToken fence = MakeFenceToken(0, 5, 1);
    fence.verified = true;
    // Three tokens are attached to the write position request itself. They are not put in the
    // queued request's own dependencies, and the count at the end tells the two places apart.
    stream.kind.emplace(std::in_place_index<0>,
                        gpu::ipc::WritePositionRequest{32, 1, {fence, fence, fence}});
    batch.emplace_back().emplace().params = std::move(stream);
    // The reference points into the batch and stays good because nothing is appended after it.
    auto& destroy = batch.emplace_back().emplace();
    destroy.params = gpu::ipc::GpuImageRequestKind(std::in_place_index<gpu::ipc::kGpuImageDestroy>,
                                                   gpu::ipc::MakeSharedTextureName());
    proxy_->DeliverQueuedRequests(std::move(batch));
    // Sent behind the batch on the same channel, so its answer covers what came before it. The
    // callback runs on thread_ while the test thread spins, hence the atomic; -1 stands for no
    // answer yet, which no count can equal.
    proxy_->QueryWithThreeValues(
        0, 0, 0, base::BindOnce([](std::atomic<int32_t>* out, int32_t v) { *out = v; }, &counted));
  });
  while (counted == -1) std::this_thread::yield();
  // Hundreds count requests and units count dependency tokens: two requests without dependencies
  // make 200. Had the three tokens been taken for dependencies, the answer would be 203.
  EXPECT_EQ(counted, 2 * 100 + 0);  // the tokens are the stream request's, not dependencies
}

// The GPU side fills a shared memory buffer whose rows are further apart than their pixels need,
// and this side maps it from the returned handle. Reading with the row size in place of the stride
// would go wrong from the second row on.
TEST_F(GpuChannelChildTest, APaddedBufferWrittenByTheGpuSideReadsBackRowForRow) {
  Launch("--served");
  const gpu::ipc::BufferSize size{16, 5};
  const auto format = gpu::ipc::PixelBufferFormat::kRGBA8888;
  media::BufferHandleRecord handle, empty;
  bool ok = false, refused_usage = false;
  RunOn(thread_, [&] {
    Size wire_size{size.width, size.height};
    ok = proxy_->CreateGpuMemoryBuffer(wire_size,
                                       static_cast<uint32_t>(gpu::ipc::FormatCodeToWire(format)),
                                       gpu::ipc::kUsageGpuReadCpuReadWrite, &handle);
    // A usage the GPU side does not serve is still answered: the call returns true and the handle
    // comes back as the empty kind. Callers have to look at the kind as well as at the result.
    refused_usage = proxy_->CreateGpuMemoryBuffer(
        wire_size, static_cast<uint32_t>(gpu::ipc::FormatCodeToWire(format)),
        gpu::ipc::kUsageScanoutDecoderWrite, &empty);
  });
  ASSERT_TRUE(ok);
  ASSERT_TRUE(refused_usage);
  EXPECT_EQ(empty.kind, media::kBufferKindEmpty);
  EXPECT_FALSE(empty.region.valid());
  ASSERT_EQ(handle.kind, media::kBufferKindSharedMemory);
  EXPECT_EQ(handle.id, 42);
  // 16 pixels of 4 bytes make 64 bytes, and the stride is 128, so row 1 starts at byte 128 and
  // bytes 64 to 127 are padding.
  const int32_t row = 16 * 4;
  ASSERT_EQ(handle.stride, row + 64);
  // The handle is moved from here on, so its kind, id and stride are checked above.
  auto buffer = gpu::ipc::CreateBufferFromHandle(std::move(handle), size, format,
                                                 gpu::ipc::kUsageGpuReadCpuReadWrite, {});
  ASSERT_TRUE(buffer);
  ASSERT_TRUE(buffer->Map());
  ASSERT_EQ(buffer->PlaneStride(0), row + 64);  // the handle's stride, not the row bytes
  const uint8_t* pixels = buffer->PlaneMemory(0);
  for (int32_t r = 0; r < size.height; ++r) {
    const uint8_t* line = pixels + static_cast<ptrdiff_t>(r) * buffer->PlaneStride(0);
    for (int32_t c = 0; c < row; ++c) {
      // The pattern depends on both row and column: row 1 starts with 7, row 4 with 28, and the
      // last pixel byte of row 4 is 28 + 63 = 91. A row read from the wrong place fails at its
      // first differing byte, which the message names.
      ASSERT_EQ(line[c], static_cast<uint8_t>((7 * r + c) & 0xff)) << "row " << r << " byte " << c;
    }
  }
  buffer->Unmap();
}

// The same picture as in the shared memory test, but asked for with another usage, so that the GPU
// side answers with a file descriptor. The region member then stays unset and the pixels are
// reached through platform_handle.
TEST_F(GpuChannelChildTest, ABufferInADescriptorFromTheGpuSideReadsBackRowForRow) {
  Launch("--served");
  const gpu::ipc::BufferSize size{16, 5};
  const auto format = gpu::ipc::PixelBufferFormat::kRGBA8888;
  media::BufferHandleRecord handle;
  bool ok = false;
  RunOn(thread_, [&] {
    Size wire_size{size.width, size.height};
    ok = proxy_->CreateGpuMemoryBuffer(wire_size,
                                       static_cast<uint32_t>(gpu::ipc::FormatCodeToWire(format)),
                                       gpu::ipc::kUsageScanout, &handle);
  });
  ASSERT_TRUE(ok);
  // The descriptor came with the message: the record reads as the platform-handle kind.
  ASSERT_EQ(handle.kind, media::kBufferKindPlatformHandle);
  EXPECT_FALSE(handle.region.valid());
  ASSERT_TRUE(handle.platform_handle.valid());
  EXPECT_EQ(handle.id, 43);
  const int32_t row = 16 * 4;
  ASSERT_EQ(handle.stride, row + 64);
  // Has to be cloned before the handle is moved into the first buffer. The clone keeps a
  // descriptor of its own and can therefore build a second buffer while the first one is mapped.
  media::BufferHandleRecord copy = media::CloneBufferHandleRecord(handle);
  auto buffer = gpu::ipc::CreateBufferFromHandle(std::move(handle), size, format,
                                                 gpu::ipc::kUsageScanout, {});
  ASSERT_TRUE(buffer);
  ASSERT_TRUE(buffer->Map());
  ASSERT_EQ(buffer->PlaneStride(0), row + 64);
  const uint8_t* pixels = buffer->PlaneMemory(0);
  for (int32_t r = 0; r < size.height; ++r) {
    const uint8_t* line = pixels + static_cast<ptrdiff_t>(r) * buffer->PlaneStride(0);
    for (int32_t c = 0; c < row; ++c) {
      ASSERT_EQ(line[c], static_cast<uint8_t>((7 * r + c) & 0xff)) << "row " << r << " byte " << c;
    }
  }
  // A copy of the handle made before reaches the same pixels.
  auto second = gpu::ipc::CreateBufferFromHandle(std::move(copy), size, format,
                                                 gpu::ipc::kUsageScanout, {});
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->Map());
  // Row 4, byte 1, at offset 4 * 128 + 1 = 513, where the pattern gives 29. One byte in the last
  // row is enough to show that stride and contents both hold for the copy.
  EXPECT_EQ(second->PlaneMemory(0)[4 * (row + 64) + 1], (7 * 4 + 1) & 0xff);
  second->Unmap();
  buffer->Unmap();
}

// Walks through replies that a served child would not send and compares the two lines of defence,
// the validator and the reader, by switching validation off on the endpoint. Outputs start with
// values no reply carries, so an untouched variable can be told from one that was written.
TEST_F(GpuChannelChildTest, RepliesAtTheEdgesOfTheirRules) {
  Launch("--raw");
  ReportWatch watch;
  // A token reply without its token gives the zero token.
  Token128 token{9, 9};
  base::WaitableEvent got_token;
  RunOn(thread_, [&] {
    proxy_->GetChannelToken(base::BindOnce(
        [](Token128* out, base::WaitableEvent* done, Token128 token) {
          *out = token;
          done->Signal();
        },
        &token, &got_token));
  });
  got_token.Wait();
  EXPECT_EQ(token, (Token128{0, 0}));

  // Result 4: validation refuses it (16); past validation, the reader does (17, ordinal 4); the
  // caller's variables stay as they were either way.
  for (bool validate : {true, false}) {
    SCOPED_TRACE(validate);
    // The switch belongs to the endpoint and is set on its thread, ahead of the call that it is
    // meant to affect.
    RunOn(thread_, [&] { endpoint_->set_validation_enabled(validate); });
    int32_t result = -7;
    gpu::ipc::ShortCapabilityRecord short_caps;
    short_caps.text = "kept";
    gpu::ipc::LongCapabilityRecord long_caps;
    EXPECT_FALSE(CreateStream(1, &result, &short_caps, &long_caps));
    EXPECT_EQ(result, -7);
    EXPECT_EQ(short_caps.text, "kept");
    // The watch keeps the reports of earlier rounds, so the newest one, at the back, is the one
    // that belongs to this call.
    const auto reports = watch.reports();
    ASSERT_FALSE(reports.empty());
    // Both rounds return false to the caller and name the same ordinal. The code alone shows which
    // step refused the reply.
    EXPECT_EQ(reports.back().code, validate ? kErrorUnknownEnumValue : kErrorDeserialization);
    EXPECT_EQ(reports.back().ordinal, 4u);
    EXPECT_TRUE(reports.back().is_response);
  }

  // A state reply without its state: refused by validation (8); read, it is the initial state.
  CommandStreamState state;
  state.marker = 55;
  bool waited = true;
  RunOn(thread_, [&] {
    // The loop above ended with validation off, so it has to be switched on again before the
    // refusal by the validator can be seen.
    endpoint_->set_validation_enabled(true);
    waited = proxy_->WaitForReadPosition(1, 0, 0, 0, &state);
  });
  EXPECT_FALSE(waited);
  EXPECT_EQ(state.marker, 55);
  RunOn(thread_, [&] {
    // With validation off the same reply is read and succeeds. The marker of 55 is then replaced
    // by the initial state's -1, which shows that a missing state overwrites the caller's variable
    // rather than leaving it alone. Validation goes back on in the same task, before any later
    // call.
    endpoint_->set_validation_enabled(false);
    waited = proxy_->WaitForReadPosition(1, 0, 0, 0, &state);
    endpoint_->set_validation_enabled(true);
  });
  EXPECT_TRUE(waited);
  EXPECT_EQ(state.marker, -1);
  EXPECT_EQ(state.read_position, 0);

  // CreateGpuMemoryBuffer is sent with flags 5, CreateCommandStream (above) with 0xd.
  media::BufferHandleRecord handle;
  std::atomic<int32_t> flags{-1};
  bool flushed = false;
  RunOn(thread_, [&] {
    Size size{4, 4};
    EXPECT_TRUE(proxy_->CreateGpuMemoryBuffer(size, uint32_t{7}, 0, &handle));
    flushed = proxy_->FlushChannel();
    proxy_->QueryWithThreeValues(
        0, 0, 0, base::BindOnce([](std::atomic<int32_t>* out, int32_t v) { *out = v; }, &flags));
  });
  while (flags == -1) std::this_thread::yield();
  // The child packs the flags it saw into one number, the stream request's above the low byte and
  // the buffer request's in it: 13 * 256 + 5 = 3333.
  EXPECT_EQ(flags, 0xd * 256 + 5);
  EXPECT_TRUE(flushed);
  EXPECT_EQ(handle.kind, media::kBufferKindEmpty);
}

// ---- the channel's stub and request rows, in one process ----

// Counts the calls that reach it; drops them.
class NullChannel : public testing::NullGpuChannel {
 public:
  void CreateCommandStream(StreamInitParams, int32_t, media::SharedMemoryRegionValue region,
                           PendingAssociated, PendingAssociated,
                           CreateCommandStreamCallback) override {
    region_valid = region.valid();
    ++calls;
  }
  void CreateGpuMemoryBuffer(Size, gpu::ipc::ImageFormat, int32_t,
                             CreateGpuMemoryBufferCallback) override {
    ++calls;
  }
  int calls = 0;
  bool region_valid = true;
};

// The validator checks the shape of the bytes and lets a height of -1 through; the range check is
// made when the size is read. The stub then returns false, reports a deserialization error for a
// request and does not reach the implementation.
TEST(GpuChannelStubTest, ANegativeHeightFailsTheReadWithOrdinal8) {
  testing::EnsureTestSetUp();
  ReportWatch watch;
  NullChannel impl;
  GpuChannelInterfaceStub stub(&impl);
  // The stub needs a responder for a method with a reply, and an endpoint needs a pipe. The
  // endpoint takes end a, while b stays with the test and is closed below.
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  base::Thread thread("stub");
  ASSERT_TRUE(thread.Start());
  RunOn(thread, [&] {
    auto responder = Endpoint::Create(a, GpuChannelInterfaceInfo(), thread.task_runner());
    // 5 is the flags value the proxy sends with this method, as the test against the raw child
    // shows.
    Message m(kGpuChannelInterface_CreateGpuMemoryBufferId, 5);
    Size size{8, -1};
    gpu::ipc::ImageFormat format = uint32_t{1};
    SerializeGpuChannelInterface_CreateGpuMemoryBuffer_Params(&m, size, format, 0);
    EXPECT_TRUE(GpuChannelInterfaceMessageValidator(&m));  // valid bytes
    EXPECT_FALSE(stub.AcceptWithResponder(&m, responder));
    // Closed on the thread the endpoint was created for, before the lambda drops it.
    responder->Close();
  });
  core::Close(b);
  EXPECT_EQ(impl.calls, 0);
  const auto reports = watch.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, kErrorDeserialization);
  EXPECT_EQ(reports[0].ordinal, 8u);
  EXPECT_FALSE(reports[0].is_response);
}

// Follows an invalid region through three steps: the serializer writes a null pointer for it, the
// validator refuses that pointer, and the reader, when called without the validator, returns an
// invalid region and still succeeds. Code behind the reader therefore has to test the region
// itself.
TEST(GpuChannelStubTest, AnInvalidStateRegionTravelsAsNullAndIsRefused) {
  testing::EnsureTestSetUp();
  Message m(kGpuChannelInterface_CreateCommandStreamId, 0xd);
  StreamInitParams params;
  // These two are unset as well, yet the verdict names field 3, the region.
  PendingAssociated none_a, none_b;
  SharedRegion invalid;
  SerializeGpuChannelInterface_CreateCommandStream_Params(&m, params, 3, invalid, none_a, none_b);
  EXPECT_EQ(WireGet<uint64_t>(m, kTop + 24), 0u);
  const Verdict verdict = Check(&ValidateGpuChannelInterface_CreateCommandStream_Params, m);
  EXPECT_EQ(verdict.error, kErrorUnexpectedNull);
  EXPECT_EQ(verdict.field, 3);
  // Past validation, the stub reads a null region as an invalid one.
  NullChannel impl;
  PayloadReader r(&m);
  GpuChannelInterface_CreateCommandStream_Params read;
  ASSERT_TRUE(ReadGpuChannelInterface_CreateCommandStream_Params(r, &read));
  EXPECT_FALSE(read.shared_state.valid());
}

// ---- the audio stream factory ----

class Factory : public AudioStreamFactory {
 public:
  void CreateStreamWithMemory(InterfaceEndpoint, InterfaceEndpoint, InterfaceEndpoint,
                              InterfaceEndpoint, uint32_t, std::string,
                              media::AudioStreamParameters, bool, media::SharedMemoryRegionValue,
                              std::optional<SubmittedRecord>,
                              CreateStreamWithMemoryCallback callback) override {
    std::move(callback).Run(nullptr);
  }
  // Keeps its arguments for the test to compare. The members start with values the tests do not
  // send, so a zero token in last_token was really delivered.
  void SetTokenText(Token128 token, std::string text) override {
    last_token = token;
    last_text = text;
    ++calls;
  }
  void CreateStream(InterfaceEndpoint, PendingAssociated, InterfaceEndpoint, std::string text,
                    media::AudioStreamParameters, Token128,
                    CreateStreamCallback callback) override {
    ++calls;
    // The text picks the answer, so one implementation serves both the empty reply and the full
    // one.
    if (text != "with transport") {
      std::move(callback).Run(nullptr);
      return;
    }
    auto transport = std::make_unique<media::StreamTransport>();
    transport->region = SharedRegion::Create(4096);
    int fds[2];
    // A pipe gives a real descriptor without touching the file system. The read end passes to the
    // transport, which owns it from then on, and the write end is closed at once. If the pipe
    // cannot be made, the handle stays unset and the test's check on it fails.
    if (::pipe(fds) == 0) {
      ::close(fds[1]);
      transport->handle = PlatformFile(fds[0]);
    }
    std::move(callback).Run(std::move(transport));
  }
  void BindAssociatedObserver(PendingAssociated, Token128) override {}
  void CreateStreamWithValue(InterfaceEndpoint, InterfaceEndpoint, InterfaceEndpoint, uint32_t,
                             media::AudioStreamParameters, Token128,
                             CreateStreamWithValueCallback callback) override {
    std::move(callback).Run(nullptr);
  }
  // Atomic because the fixture may run the stub on another thread than the one that reads the
  // count.
  std::atomic<int> calls{0};
  Token128 last_token{7, 7};
  std::string last_text;
};

// Returns one end of a new pipe and leaves the other in far, which the caller closes when it is
// done.
InterfaceEndpoint PipeEnd(std::vector<IpcHandle>* far) {
  IpcHandle a = 0, b = 0;
  core::CreateMessagePipe(nullptr, &a, &b);
  far->push_back(b);
  return InterfaceEndpoint(a);
}

class AudioStreamFactoryTest : public testing::PipePairTest {
 protected:
  // The far ends are closed here and not in Create, so they stay open for the whole test. The base
  // class then takes down the two endpoints.
  void TearDown() override {
    for (IpcHandle h : far_) core::Close(h);
    PipePairTest::TearDown();
  }
  // CreateStream through the proxy; what the callback received.
  media::OwnedStreamTransport Create(const std::string& text, bool* answered) {
    // Turns the asynchronous call into a blocking one: the call is made on the caller's thread,
    // and the test thread waits until the callback has moved the transport into the local.
    media::OwnedStreamTransport received;
    base::WaitableEvent done;
    RunOn(caller_thread_, [&] {
      // The proxy lives only for this lambda. The pending reply does not need it, since the
      // callback runs after the lambda may have returned; caller_ is what has to stay.
      AudioStreamFactoryProxy proxy(caller_);
      const media::AudioStreamParameters params(media::AudioStreamFormat::kLowLatencyPcm,
                                                media::ChannelLayout::kStereo, 48000, 480);
      Token128 token{1, 2};
      // The first endpoint is a real pipe end because validation requires it. The observer and the
      // client may be left unset.
      proxy.CreateStream(PipeEnd(&far_), PendingAssociated{}, InterfaceEndpoint{}, text, params,
                         token,
                         base::BindOnce(
                             [](media::OwnedStreamTransport* out, base::WaitableEvent* done,
                                media::OwnedStreamTransport transport) {
                               *out = std::move(transport);
                               done->Signal();
                             },
                             &received, &done));
    });
    done.Wait();
    *answered = true;
    return received;
  }

  Factory impl_;
  AudioStreamFactoryStub stub_{&impl_};
  std::vector<IpcHandle> far_;
};

TEST_F(AudioStreamFactoryTest, CreateStreamAnswersWithOrWithoutATransport) {
  StartCallee(AudioStreamFactoryInfo(), &stub_);
  StartCaller(AudioStreamFactoryInfo());
  bool answered = false;
  media::OwnedStreamTransport none = Create("none", &answered);
  EXPECT_TRUE(answered);
  EXPECT_EQ(none, nullptr);  // a reply without a record: an empty pointer
  media::OwnedStreamTransport transport = Create("with transport", &answered);
  ASSERT_NE(transport, nullptr);
  EXPECT_TRUE(transport->region.valid());
  EXPECT_EQ(transport->region.size(), 4096u);
  EXPECT_TRUE(transport->handle.valid());
}

// Pins the byte layout of a request and its response, then breaks one member at a time to see
// which field the validator names.
TEST(AudioStreamFactoryWireTest, LayoutsAndTheirRefusals) {
  testing::EnsureTestSetUp();
  std::vector<IpcHandle> far;
  // The text pointer sits at 32, after 4 bytes of padding.
  Message m(kAudioStreamFactory_CreateStreamId, 1);
  const media::AudioStreamParameters params(media::AudioStreamFormat::kLowLatencyPcm,
                                            media::ChannelLayout::kStereo, 48000, 480);
  Token128 token{3, 4};
  InterfaceEndpoint stream = PipeEnd(&far), client;
  PendingAssociated observer;
  SerializeAudioStreamFactory_CreateStream_Params(&m, stream, observer, client, "text", params,
                                                  token);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 56u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 28), 0u);
  // An array starts with two 32-bit words, its size in bytes and its element count. The count of 4
  // is therefore at +4 and the letters begin at +8.
  const uint64_t text = testing::Follow(m, kTop + 32);
  ASSERT_NE(text, 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, text + 4), 4u);
  EXPECT_EQ(std::memcmp(m.data() + text + 8, "text", 4), 0);
  // Both remotes unset pass; an unset receiver is refused for field 1.
  EXPECT_EQ(Check(&ValidateAudioStreamFactory_CreateStream_Params, m).error, 0);
  // The first message took the pipe end out of stream, so the refusal is tried on a second message
  // with an endpoint that was never set. Observer and client can be reused, as they were unset
  // from the start.
  Message bare(kAudioStreamFactory_CreateStreamId, 1);
  InterfaceEndpoint none;
  SerializeAudioStreamFactory_CreateStream_Params(&bare, none, observer, client, "text", params,
                                                  token);
  const Verdict receiver = Check(&ValidateAudioStreamFactory_CreateStream_Params, bare);
  EXPECT_EQ(receiver.error, kErrorUnexpectedNull);
  EXPECT_EQ(receiver.field, 1);

  // A transport whose region is invalid is written with a null region pointer: refused, field 1.
  Message reply(kAudioStreamFactory_CreateStreamId, kMessageIsResponse);
  // The handle is filled in and the region is not, so the refusal can only be about the region.
  media::OwnedStreamTransport transport = std::make_unique<media::StreamTransport>();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  transport->handle = PlatformFile(fds[0]);
  SerializeAudioStreamFactory_CreateStream_ResponseParams(&reply, transport);
  // The response holds the transport's pointer at +8, and the transport in turn holds its region
  // pointer at +8. The outer pointer is set and the inner one is null.
  const uint64_t written = testing::Follow(reply, kTop + 8);
  ASSERT_NE(written, 0u);
  EXPECT_EQ(WireGet<uint64_t>(reply, written + 8), 0u);
  const Verdict region = Check(&ValidateAudioStreamFactory_CreateStream_ResponseParams, reply);
  EXPECT_EQ(region.error, kErrorUnexpectedNull);
  EXPECT_EQ(region.field, 1);
  for (IpcHandle h : far) core::Close(h);
}

TEST(AudioStreamFactoryWireTest, ANullTokenPastValidationIsTheZeroToken) {
  testing::EnsureTestSetUp();
  Factory impl;
  AudioStreamFactoryStub stub(&impl);
  Message m(kAudioStreamFactory_SetTokenTextId, 0);
  Token128 token{8, 9};
  SerializeAudioStreamFactory_SetTokenText_Params(&m, token, "hello");
  // Clears the token's pointer after serialization, because the serializer takes a token by
  // reference and has no way to leave it out.
  WirePut<uint64_t>(m, kTop + 8, 0);
  EXPECT_EQ(Check(&ValidateAudioStreamFactory_SetTokenText_Params, m).error, kErrorUnexpectedNull);
  // Called directly on the stub, so no validator stands in between. The text still arrives whole,
  // which shows that the missing token does not stop the rest of the read.
  EXPECT_TRUE(stub.Accept(&m));
  EXPECT_EQ(impl.calls, 1);
  EXPECT_EQ(impl.last_token, (Token128{0, 0}));
  EXPECT_EQ(impl.last_text, "hello");
}

// Sends one call through the proxy, takes the raw message off the pipe to check its bytes, and
// then feeds the same message to a stub, so that both directions are held to one layout.
TEST(StreamTransportSinkTest, TheStreamAndItsTransportArriveAndAMissingTransportIsRefusedForField2) {
  testing::EnsureTestSetUp();
  std::vector<IpcHandle> far;
  testing::ProxyPipe pipe(StreamTransportSinkInfo());
  auto transport = std::make_unique<media::StreamTransport>();
  transport->region = SharedRegion::Create(4096);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  transport->handle = PlatformFile(fds[0]);
  // Rewraps the pipe end to give it version 2, a value that can be recognised on the wire and
  // again in the received endpoint.
  StreamTransportSinkProxy(pipe.endpoint).DeliverStreamTransport(InterfaceEndpoint(PipeEnd(&far).release(), 2),
                                                                 std::move(transport));
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kStreamTransportSink_DeliverStreamTransportId);
  EXPECT_EQ(m.flags(), 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 24u);
  // +8 the stream {index 0, version 2}; +16 the transport {24, 0; +8 region, +16 handle}.
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 8), 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 12), 2u);
  const uint64_t written = testing::Follow(m, kTop + 16);
  ASSERT_NE(written, 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, written), 24u);
  EXPECT_NE(WireGet<uint64_t>(m, written + 8), 0u);
  // One handle for the stream, one for the region and one for the file descriptor.
  EXPECT_EQ(m.handle_count(), 3u);
  EXPECT_EQ(Check(&ValidateStreamTransportSink_DeliverStreamTransport_Params, m).error, 0);
  struct Sink : StreamTransportSink {
    void DeliverStreamTransport(InterfaceEndpoint stream, media::OwnedStreamTransport transport) override {
      streams.push_back(std::move(stream));
      transports.push_back(std::move(transport));
    }
    std::vector<InterfaceEndpoint> streams;
    std::vector<media::OwnedStreamTransport> transports;
  } impl;
  StreamTransportSinkStub stub(&impl);
  // Comes after the checks on the message, as accepting it moves the handles on to the
  // implementation. The vectors keep them alive until the test has looked at them.
  ASSERT_TRUE(stub.Accept(&m));
  ASSERT_EQ(impl.streams.size(), 1u);
  EXPECT_TRUE(impl.streams[0].valid());
  EXPECT_EQ(impl.streams[0].version(), 2u);
  ASSERT_TRUE(impl.transports[0]);
  EXPECT_TRUE(impl.transports[0]->region.valid());
  EXPECT_EQ(impl.transports[0]->region.size(), 4096u);
  EXPECT_TRUE(impl.transports[0]->handle.valid());

  // Without a transport the validator names field 2.
  Message bare(kStreamTransportSink_DeliverStreamTransportId, 0);
  InterfaceEndpoint stream = PipeEnd(&far);
  media::OwnedStreamTransport none;
  SerializeStreamTransportSink_DeliverStreamTransport_Params(&bare, stream, none);
  const Verdict missing = Check(&ValidateStreamTransportSink_DeliverStreamTransport_Params, bare);
  EXPECT_EQ(missing.error, kErrorUnexpectedNull);
  EXPECT_EQ(missing.field, 2);
  for (IpcHandle h : far) core::Close(h);
}

// Checks a call with two plain integers and a receiver on the wire and through the stub, then a
// missing receiver and an unknown method id.
TEST(IndexedReceiverBinderTest, BothValuesAndTheReceiverArriveAndOnlyItsOwnIdIsTaken) {
  testing::EnsureTestSetUp();
  std::vector<IpcHandle> far;
  testing::ProxyPipe pipe(IndexedReceiverBinderInfo());
  IpcHandle near = 0, other = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &other), core::kOk);
  far.push_back(other);
  // A negative and a positive value that differ, so a lost sign or a swapped pair would show.
  IndexedReceiverBinderProxy(pipe.endpoint).BindIndexedReceiver(-3, 11, UnboundReceiver(near));
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kIndexedReceiverBinder_BindIndexedReceiverId);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 24u);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 8), -3);
  EXPECT_EQ(WireGet<int32_t>(m, kTop + 12), 11);
  // The index of the receiver's handle in the message: it is the first and only one.
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 16), 0u);
  EXPECT_EQ(m.handle_count(), 1u);
  ASSERT_TRUE(IndexedReceiverBinderMessageValidator(&m));
  struct Binder : IndexedReceiverBinder {
    void BindIndexedReceiver(int32_t a, int32_t b, UnboundReceiver receiver) override {
      values.push_back(a);
      values.push_back(b);
      receivers.push_back(std::move(receiver));
    }
    std::vector<int32_t> values;
    std::vector<UnboundReceiver> receivers;
  } impl;
  IndexedReceiverBinderStub stub(&impl);
  ASSERT_TRUE(stub.Accept(&m));
  EXPECT_EQ(impl.values, (std::vector<int32_t>{-3, 11}));
  ASSERT_EQ(impl.receivers.size(), 1u);
  EXPECT_TRUE(impl.receivers[0].is_valid());
  // The receiver is required: an unset one is refused by validation for its field, the third.
  Message unset(kIndexedReceiverBinder_BindIndexedReceiverId, 0);
  UnboundReceiver empty;
  SerializeIndexedReceiverBinder_BindIndexedReceiver_Params(&unset, 1, 2, empty);
  const Verdict verdict = Check(&ValidateIndexedReceiverBinder_BindIndexedReceiver_Params, unset);
  EXPECT_NE(verdict.error, 0);
  EXPECT_EQ(verdict.field, 3);
  Message wrong(kIndexedReceiverBinder_BindIndexedReceiverId + 1, 0);
  // Gives the message a well-formed 24-byte struct, so that the unknown method id is what the stub
  // turns down. The values recorded from the first call stay at two.
  WirePut<uint32_t>(wrong, wrong.Allocate(24), 24);
  EXPECT_FALSE(stub.Accept(&wrong));
  EXPECT_EQ(impl.values.size(), 2u);
  for (IpcHandle h : far) core::Close(h);
}

// ---- value records ----

TEST(MediaValueRecordsTest, ACloneHoldsItsOwnDescriptorOfTheSameFile) {
  testing::EnsureTestSetUp();
  char path[] = "/tmp/brontile-clone-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  media::BufferHandleRecord source;
  source.kind = media::kBufferKindPlatformHandle;
  source.id = 4;
  source.stride = 64;
  source.platform_handle = PlatformFile(fd);
  source.region = SharedRegion::Create(128);
  media::BufferHandleRecord clone = media::CloneBufferHandleRecord(source);
  ASSERT_TRUE(clone.platform_handle.valid());
  // Two descriptor numbers, but the same inode and device below: the clone is a duplicate that can
  // be closed on its own, not a second file.
  EXPECT_NE(clone.platform_handle.get(), source.platform_handle.get());
  struct stat a {
  }, b{};
  ASSERT_EQ(::fstat(source.platform_handle.get(), &a), 0);
  ASSERT_EQ(::fstat(clone.platform_handle.get(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_dev, b.st_dev);
  EXPECT_TRUE(clone.region.valid());
  EXPECT_NE(clone.region.handle(), source.region.handle());
  // Equality holds although descriptor numbers and region handles differ, so those numbers are not
  // what it compares.
  EXPECT_EQ(clone, source);
  // The clone's region is the same memory.
  uint8_t* first = source.region.Map();
  uint8_t* second = clone.region.Map();
  ASSERT_TRUE(first && second);
  // Written through one mapping and read through the other, which works only if both regions share
  // the memory.
  first[5] = 0x42;
  EXPECT_EQ(second[5], 0x42);
  SharedRegion::Unmap(first);
  SharedRegion::Unmap(second);
  // Cloning a record without a descriptor gives one without a descriptor, and not an error.
  media::BufferHandleRecord bare;
  EXPECT_FALSE(media::CloneBufferHandleRecord(bare).platform_handle.valid());
}

TEST(MediaValueRecordsTest, ColourPointSetsWithANaNNeverEqual) {
  media::ColourPointSet set;
  media::SetColourPointsAB(&set, 0.64f, 0.33f, 0.3f, 0.6f);
  media::SetColourPointsCD(&set, 0.15f, 0.06f, 0.3127f, 0.329f);
  media::ColourPointSet copy = set;
  EXPECT_TRUE(media::ColourPointSetEquals(set, copy));
  copy.derived_a = 1;  // derived values are not compared
  EXPECT_TRUE(media::ColourPointSetEquals(set, copy));
  // A NaN compares unequal to itself, so one such value makes a set differ from its own copy and
  // even from itself. A comparison of the raw bytes would call them equal.
  set.points[5] = std::numeric_limits<float>::quiet_NaN();
  media::ColourPointSet nan_copy = set;
  EXPECT_FALSE(media::ColourPointSetEquals(set, nan_copy));
  EXPECT_TRUE(media::ColourPointSetDiffers(set, set));
  // Both coordinates are scaled by 1000 and packed into 64 bits, the first in the upper half: 0.64
  // becomes 640 and 0.33 becomes 330.
  EXPECT_EQ(media::DerivedPointValue(0.64f, 0.33f), (uint64_t{640} << 32) | 330);
}

TEST(MediaValueRecordsTest, NativeEnumsAndTexts) {
  // Both ends of the range and the first value beyond each: 0 and 9 are read, 10 and -1 are
  // refused.
  for (int32_t value : {0, 9, 10, -1}) {
    Message m(0, 0);
    const uint32_t at = m.Allocate(8);
    WriteNativeEnumField(value, &m, at);
    PayloadReader r(&m);
    int32_t out = -5;
    EXPECT_EQ(media::ReadNativeEnumMax9(r, at, &out), value >= 0 && value <= 9) << value;
  }
  std::array<uint8_t, 16> bytes{};
  bytes[0] = 0x0a;
  bytes[15] = 0xff;
  EXPECT_EQ(media::FormatBytesAsHexList(bytes), "0a:00:00:00:00:00:00:00:00:00:00:00:00:00:00:ff");
  // With the low bit of the last byte set, a token cannot come out as all zeros.
  EXPECT_EQ(media::MakeRandomToken128()[15] & 1, 1);
  EXPECT_EQ(media::FormatTextAndNumber("stream", 3), "stream (3)");
}

TEST(MediaValueRecordsTest, LabelledFloatListsReadBackAndRefuseNullElements) {
  media::LabelledFloatRecordList list;
  list.push_back(std::make_unique<media::LabelledFloatRecord>());
  list[0]->label = "gain";
  list[0]->flag = true;
  list[0]->values = {1, 2, 3, 4, 5, 6, 7, 8};
  list[0]->first = 0.5f;
  list[0]->third = -1.0f;
  // The second record keeps its defaults, so an empty label and an empty value list make the round
  // trip too.
  list.push_back(std::make_unique<media::LabelledFloatRecord>());
  Message m(0, 0);
  PayloadFragment f{&m};
  media::SerializeLabelledFloatRecordList(list, &f);
  EXPECT_EQ(Check(&ValidateLabelledFloatRecordList, m).error, 0);
  PayloadReader r(&m);
  media::LabelledFloatRecordList read;
  ASSERT_TRUE(media::ReadLabelledFloatRecordList(r, kTop, &read));
  ASSERT_EQ(read.size(), 2u);
  // Compares the records and not the pointers, which differ because the reader allocates its own.
  EXPECT_EQ(*read[0], *list[0]);
  EXPECT_EQ(*read[1], *list[1]);

  // The serializer accepts a null element and writes it as a null pointer. Refusing it is left to
  // the validator.
  list[1].reset();
  Message with_null(0, 0);
  PayloadFragment g{&with_null};
  media::SerializeLabelledFloatRecordList(list, &g);
  EXPECT_EQ(Check(&ValidateLabelledFloatRecordList, with_null).error, kErrorUnexpectedNull);

  // An empty list is written as a list of no elements, so the read succeeds and gives an empty
  // list.
  media::LabelledFloatRecordList empty_list;
  Message empty(0, 0);
  PayloadFragment e{&empty};
  media::SerializeLabelledFloatRecordList(empty_list, &e);
  PayloadReader er(&empty);
  read.clear();
  ASSERT_TRUE(media::ReadLabelledFloatRecordList(er, kTop, &read));
  EXPECT_TRUE(read.empty());
}

TEST(MediaValueRecordsTest, RoundedRectKindsReadTheirCorners) {
  // {kind; rect; corners at 24..48}, corners (1, 2) (3, 4) (5, 6) (7, 8) on a 100 x 50 rect.
  auto build = [](uint32_t kind, float height) {
    Message m(0, 0);
    const uint32_t at = AllocateBlock(&m, 56);
    WirePut<uint32_t>(m, at + 8, kind);
    const uint32_t rect = AllocateBlock(&m, 24);
    const float bounds[4] = {10, 20, 100, height};
    std::memcpy(m.data() + rect + 8, bounds, 16);
    LinkPointer(&m, at + 16, {&m, rect});
    for (int i = 0; i < 4; ++i) {
      const uint32_t corner = AllocateBlock(&m, 16);
      // Corner i holds (1 + 2i, 2 + 2i), so the last one, i = 3, is (7, 8).
      WirePut<float>(m, corner + 8, 1.0f + 2 * i);
      WirePut<float>(m, corner + 12, 2.0f + 2 * i);
      LinkPointer(&m, at + 24 + 8 * i, {&m, corner});
    }
    return m;
  };
  // The kind decides how many corners count. Kinds 1 and 6 leave the radii at 0, kind 3 uses the
  // first corner for all, so the last x is 1, and kind 5 reads each corner, so the last x is 7.
  const struct {
    uint32_t kind;
    float first_x, last_x;
  } cases[] = {{1, 0, 0}, {3, 1, 1}, {5, 1, 7}, {6, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Message m = build(c.kind, 50);
    PayloadReader r(&m);
    graphics::RoundedRect rounded;
    ASSERT_TRUE(media::ReadRoundedRectValue(r, kTop, &rounded));
    EXPECT_EQ(rounded.rect.left, 10);
    // The wire holds a width and the result holds an edge: 10 + 100 = 110.
    EXPECT_EQ(rounded.rect.right, 110);
    EXPECT_EQ(rounded.radii[0].x, c.first_x);
    EXPECT_EQ(rounded.radii[3].x, c.last_x);
  }
  // Kind 5 is readable with a height of 50 above, so the height of -1 is what fails here.
  Message negative = build(5, -1);
  PayloadReader r(&negative);
  graphics::RoundedRect rounded;
  EXPECT_FALSE(media::ReadRoundedRectValue(r, kTop, &rounded));
}

TEST(MediaValueRecordsTest, AMediaBufferWritesItsTimesFlagsAndOptionalParts) {
  media::MediaBufferRecord record;
  record.timestamp = 1500;
  record.duration = -7;
  record.second_flag = true;
  record.count = 3;
  record.back_discard = 20;
  Message bare(0, 0);
  PayloadFragment f{&bare};
  media::WriteMediaBuffer(&record, &f);
  EXPECT_EQ(WireGet<uint32_t>(bare, kTop), 64u);
  // The two flags share a byte. The second is bit 1, so alone it gives 2, and with the first one,
  // bit 0, the full record below gives 3.
  EXPECT_EQ(WireGet<uint8_t>(bare, kTop + 24), 2);
  EXPECT_EQ(WireGet<int32_t>(bare, kTop + 28), 3);
  // A time is a struct of its own behind a pointer, with the value at +8 after the struct header.
  // The negative duration is written as it is.
  EXPECT_EQ(WireGet<int64_t>(bare, testing::Follow(bare, kTop + 16) + 8), -7);
  EXPECT_EQ(WireGet<int64_t>(bare, testing::Follow(bare, kTop + 48) + 8), 20);
  EXPECT_NE(testing::Follow(bare, kTop + 40), 0u);  // times are always written
  EXPECT_EQ(WireGet<uint64_t>(bare, kTop + 32), 0u);
  EXPECT_EQ(WireGet<uint64_t>(bare, kTop + 56), 0u);

  record.first_flag = true;
  record.decrypt_config =
      media::CreateCbcsDecryptRecord("key", "iv", {{1, 2}, {3, 4}}, media::EncryptionPattern{1, 9});
  record.side_data = std::make_unique<media::EncodedBufferSideData>();
  record.side_data->spatial_layers = {5, 6};
  record.side_data->secure_handle = 99;
  Message full(0, 0);
  PayloadFragment g{&full};
  media::WriteMediaBuffer(&record, &g);
  EXPECT_EQ(WireGet<uint8_t>(full, kTop + 24), 3);
  const uint64_t decrypt = testing::Follow(full, kTop + 32);
  ASSERT_NE(decrypt, 0u);
  EXPECT_EQ(WireGet<uint32_t>(full, decrypt), 48u);
  PayloadReader r(&full);
  int32_t scheme = -1;
  ASSERT_TRUE(ReadNativeEnumField(r, decrypt + 8, &scheme));
  EXPECT_EQ(scheme, static_cast<int32_t>(media::EncryptionScheme::kCbcs));
  const uint64_t subsamples = testing::Follow(full, decrypt + 32);
  EXPECT_EQ(WireGet<uint32_t>(full, subsamples + 4), 2u);
  // The array's pointers start at +8, so the one at +16 is the second subsample, {3, 4}, whose
  // second number sits at +12. The pattern {1, 9} is read in the same way on the next line.
  EXPECT_EQ(WireGet<uint32_t>(full, testing::Follow(full, subsamples + 16) + 12), 4u);
  EXPECT_EQ(WireGet<uint32_t>(full, testing::Follow(full, decrypt + 40) + 12), 9u);
  const uint64_t side = testing::Follow(full, kTop + 56);
  EXPECT_EQ(WireGet<uint64_t>(full, side + 24), 99u);
  EXPECT_EQ(WireGet<uint32_t>(full, testing::Follow(full, side + 8) + 4), 2u);
  Message none(0, 0);
  PayloadFragment n{&none};
  media::WriteMediaBuffer(nullptr, &n);
  // A null record writes nothing, and the fragment keeps the offset of -1 that marks it as unset.
  EXPECT_EQ(n.offset, -1);
}

TEST(MediaValueRecordsTest, AStatusWithItsCauseReadsBackAndANullOneChangesNothing) {
  auto status =
      std::make_unique<media::MediaStatusData>("EncoderStatus", 7, std::string("outer"), 3);
  status->cause = std::make_unique<media::MediaStatusData>("Mp4Status", 8, std::string("inner"), 0);
  Message m(0, 0);
  PayloadFragment f{&m};
  media::WriteGuardedObjectStruct(status.get(), &f);
  PayloadReader r(&m);
  std::unique_ptr<media::MediaStatusData> read;
  // The guarded object's struct keeps the status behind a pointer at +8. This reader is given the
  // place of the pointer, while ReadMediaStatusPayload below is given the place of the status
  // itself.
  ASSERT_TRUE(media::ReadOwnedMediaStatus(r, kTop + 8, &read));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->group, "EncoderStatus");
  EXPECT_EQ(read->code, 7);
  EXPECT_EQ(read->message, "outer");
  EXPECT_EQ(read->extra, 3u);
  ASSERT_TRUE(read->cause);
  EXPECT_EQ(read->cause->message, "inner");
  EXPECT_FALSE(read->cause->cause);

  Message none(0, 0);
  PayloadFragment g{&none};
  media::WriteGuardedObjectStruct(nullptr, &g);
  PayloadReader nr(&none);
  // A null status counts as a successful read and leaves the output alone. A caller that reuses
  // its variable therefore still holds the earlier status.
  ASSERT_TRUE(media::ReadOwnedMediaStatus(nr, kTop + 8, &read));
  EXPECT_EQ(read->message, "outer");  // left as it was

  // A cause pointer that leads out of the message is refused.
  WirePut<uint64_t>(m, testing::Follow(m, testing::Follow(m, kTop + 8) + 40) + 40,
                    uint64_t{1} << 40);
  PayloadReader lr(&m);
  std::unique_ptr<media::MediaStatusData> looped;
  EXPECT_FALSE(media::ReadMediaStatusPayload(lr, testing::Follow(m, kTop + 8), &looped));

  // Copies unless the sharing switch is on.
  auto buffer = std::make_shared<std::vector<uint8_t>>(3, 1);
  std::shared_ptr<std::vector<uint8_t>> copy = media::ShareOrCopyRefCountedBuffer(buffer);
  EXPECT_NE(copy, buffer);
  EXPECT_EQ(*copy, *buffer);
  EXPECT_EQ(media::ShareOrCopyRefCountedBuffer(std::shared_ptr<std::vector<uint8_t>>()), nullptr);
}

// ---- seeds ----

// Writes the seeds of the media fuzzer (fuzz/ipc/media_corpus/: a pick byte, then the payload)
// and the outside corpus (tests/corpus/: <name>.<validator>.e<code>) into BRONTILE_WRITE_CORPUS.
TEST(GpuChannelSeedWriter, DISABLED_WriteSeeds) {
  // Runs only when disabled tests are asked for. The variable has to name a directory that exists,
  // since opening a file does not create one.
  testing::EnsureTestSetUp();
  const char* dir = std::getenv("BRONTILE_WRITE_CORPUS");
  ASSERT_TRUE(dir);
  // Writes the head bytes and then the payload without the message header, so handles and method
  // id are not in the file. With an empty head the file is the bare payload, as the outside corpus
  // expects.
  auto seed = [&](const std::string& name, std::vector<uint8_t> head, const Message& m) {
    FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(head.data(), 1, head.size(), f);
    std::fwrite(m.payload(), 1, m.size() - kTop, f);
    std::fclose(f);
  };
  auto buffer_request = [](int32_t height, uint32_t usage_wire, gpu::ipc::ImageFormat format) {
    Message m(kGpuChannelInterface_CreateGpuMemoryBufferId, 5);
    Size size{64, height};
    SerializeGpuChannelInterface_CreateGpuMemoryBuffer_Params(&m, size, format, 0);
    // Overwrites the usage on the wire after serialization, so that values the serializer would
    // not produce, such as the refused 11, can be written too.
    WirePut<uint32_t>(m, kTop + 32, usage_wire);
    return m;
  };
  seed("gpu-buffer-request", {12, 8}, buffer_request(32, 10, gpu::ipc::FormatTriple{3, 0, 3}));
  seed("gpu-buffer-negative-height", {12, 8}, buffer_request(-1, 1, uint32_t{2}));
  seed("gpu-buffer-request.ValidateGpuMemoryBufferRequest.e0", {},
       buffer_request(32, 10, gpu::ipc::FormatTriple{3, 0, 3}));
  seed("gpu-buffer-usage-11.ValidateGpuMemoryBufferRequest.e16", {},
       buffer_request(32, 11, uint32_t{2}));
  // The name ends in e0 because the validator lets a negative height through; the reader turns it
  // down.
  seed("gpu-buffer-negative-height.ValidateGpuMemoryBufferRequest.e0", {},
       buffer_request(-1, 1, uint32_t{2}));

  gpu::ipc::QueuedRequestList batch;
  gpu::ipc::CommandStreamRequest stream;
  stream.route_id = 2;
  FenceToken fence = MakeFenceToken(1, 2, 3);
  fence.verified = true;
  stream.kind.emplace(std::in_place_index<0>, gpu::ipc::WritePositionRequest{16, 1, {fence}});
  batch.emplace_back().emplace().params = std::move(stream);
  gpu::ipc::GpuImageCreate create;
  create.name = gpu::ipc::MakeSharedTextureName();
  create.format = uint32_t{4};
  create.size = {8, 8};
  create.label = "seed";
  // Takes a copy, as the same record is used again for the single image request further down.
  batch.emplace_back().emplace().params =
      gpu::ipc::GpuImageRequestKind(std::in_place_index<gpu::ipc::kGpuImageCreate>, create);
  Message queued(kGpuChannelInterface_DeliverQueuedRequestsId, 0);
  SerializeGpuChannelInterface_DeliverQueuedRequests_Params(&queued, batch);
  seed("gpu-queued-requests", {12, 7}, queued);
  seed("gpu-queued-requests-unchecked", {12 | 0x80, 7}, queued);
  seed("queued.ValidateGpuChannelInterface_DeliverQueuedRequests_Params.e0", {}, queued);
  // Walks from the array to its first request and on to the stream request, where the union's tag
  // sits at +20. The message is patched in place, so the intact seeds had to be written before
  // this.
  const uint64_t array = testing::Follow(queued, kTop + 8);
  const uint64_t first = testing::Follow(queued, array + 8);
  const uint64_t request = testing::Follow(queued, first + 16);
  WirePut<uint32_t>(queued, request + 20, 3);  // the command-stream union's tag
  seed("queued-stream-tag-3.ValidateGpuChannelInterface_DeliverQueuedRequests_Params.e15", {},
       queued);

  Message waiting(kGpuChannelInterface_WaitForReadPositionId, 0xd);
  SerializeGpuChannelInterface_WaitForReadPosition_Params(&waiting, 1, 2, 3, 4);
  seed("gpu-wait-for-read-position", {12, 13}, waiting);

  gpu::ipc::GpuImageRequestKind kind(std::in_place_index<gpu::ipc::kGpuImageCreate>, create);
  Message box(0, 0);
  // An 8-byte header and the union of 16 bytes written inline behind it. The union's pointer is in
  // its second half, which puts it at kTop + 16.
  const uint32_t at = AllocateBlock(&box, 24);
  PayloadFragment inner{&box, at + 8};
  gpu::ipc::SerializeGpuImageRequestKind(kind, &inner, /*inlined=*/true);
  seed("gpu-image-create", {14}, box);
  seed("gpu-image-create.ValidateGpuImageRequestPayload.e0", {}, box);
  const uint64_t record = testing::Follow(box, kTop + 16);
  WirePut<uint32_t>(box, record + 68, 7);  // image mode B 7 reads as 0
  seed("gpu-image-mode-b-7", {14}, box);
  // Patches the same message again, so the seeds without a label also carry the mode of 7 from
  // above.
  WirePut<uint64_t>(box, record + 56, 0);  // no label
  seed("gpu-image-no-label.ValidateGpuImageRequestPayload.e8", {}, box);
  seed("gpu-image-no-label-unchecked", {14 | 0x80}, box);

  Message token_text(kAudioStreamFactory_SetTokenTextId, 0);
  Token128 token{1, 2};
  SerializeAudioStreamFactory_SetTokenText_Params(&token_text, token, "seed");
  seed("audio-set-token-text", {13, 1}, token_text);
  WirePut<uint64_t>(token_text, kTop + 8, 0);
  seed("audio-set-token-text-null-token", {13 | 0x80, 1}, token_text);

  media::LabelledFloatRecordList list;
  list.push_back(std::make_unique<media::LabelledFloatRecord>());
  list[0]->label = "seed";
  list.push_back(nullptr);
  Message labelled(0, 0);
  PayloadFragment lf{&labelled};
  media::SerializeLabelledFloatRecordList(list, &lf);
  seed("labelled-list-null-element", {15}, labelled);
  seed("labelled-list-null-element.ValidateLabelledFloatRecordList.e8", {}, labelled);
  // Removing the null element leaves a list of one labelled record, which the validator accepts,
  // hence e0 in the name.
  list.pop_back();
  Message one(0, 0);
  PayloadFragment of{&one};
  media::SerializeLabelledFloatRecordList(list, &of);
  seed("labelled-list.ValidateLabelledFloatRecordList.e0", {}, one);
}

}  // namespace
}  // namespace ipc::bindings
