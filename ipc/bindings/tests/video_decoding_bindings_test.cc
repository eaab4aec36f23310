// The decoder, frame sink, encoder profile, audio event, playback report and small handle, token
// and configuration bindings: what their writers lay out, what their stubs and reply readers
// deliver, and which ordinal a refusal reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/waitable_event.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/core/core.h"
#include "media/ipc/media_report_records.h"
#include "media/ipc/stream_config_payload.h"

namespace ipc::bindings {
namespace {

using testing::OnlyReport;
using testing::ReportWatch;
using testing::WaitForReports;
using testing::RunOn;
using testing::WireGet;
using testing::WirePut;

// Offset from the start of the message to its top-level parameter struct. The struct opens with 8
// bytes, a 32-bit size and a 32-bit second word, so its first field is at kTop + 8. The offsets
// used below are message offsets, which lets WireGet, WirePut and Target be combined freely.
constexpr uint64_t kTop = kMessageHeaderSize;

// A pointer on the wire counts from its own field, so the result is field plus the stored offset,
// again a message offset. That is why calls nest: Target(m, Target(m, kTop + 8) + 8) goes through
// two structs. The tests below read a result of 0 as a null pointer.
uint64_t Target(const Message& m, uint64_t field) { return testing::Follow(m, field); }

// ---- the remote decoder ----

class Decoder : public RemoteVideoDecoder {
 public:
  // Answers before returning, with the kind fixed at 3 for the test to recognise. The list is
  // passed on unchecked, so a test can plant an invalid range in support and see the caller's side
  // refuse it.
  void QueryDecoderSupport(QueryDecoderSupportCallback callback) override {
    std::move(callback).Run(support, 3);
  }
  void AttachChannels(UnboundAssociatedRemote, InterfaceEndpoint, UnboundReceiver, PlatformFile,
                      std::unique_ptr<media::TokenWithId> token,
                      media::VideoColorSpace color_space) override {
    // Copies the token out of its pointer, so an absent record is kept as an empty optional.
    attached_token = token ? std::optional<media::TokenWithId>(*token) : std::nullopt;
    attached_color = color_space;
    ++calls;
  }
  void ConfigureDecoder(media::VideoStreamConfig config, bool, std::optional<Token128> token,
                        ConfigureDecoderCallback callback) override {
    configured = config;
    configured_token = token;
    ++calls;
    std::move(callback).Run(nullptr, false, 4, 2);
  }
  void DecodeBuffer(std::unique_ptr<media::MediaBufferRecord> buffer,
                    DecodeBufferCallback callback) override {
    // The -1 for a missing buffer differs from both the initial 0 and the 1234 that the test
    // sends, so the three outcomes can be told apart.
    last_timestamp = buffer ? buffer->timestamp : -1;
    ++calls;
    std::move(callback).Run(nullptr);
  }
  void Acknowledge(AcknowledgeCallback callback) override { std::move(callback).Run(); }
  void SendAuxiliaryRecord(AuxiliaryRecord record) override { auxiliary = record; }

  media::DecoderSupportRangeList support;
  std::optional<media::TokenWithId> attached_token;
  media::VideoColorSpace attached_color;
  media::VideoStreamConfig configured;
  // Starts with a token in it, so that a configuration arriving without one visibly empties it.
  std::optional<Token128> configured_token{Token128{5, 5}};
  int64_t last_timestamp = 0;
  AuxiliaryRecord auxiliary;
  int calls = 0;
};

// Starts just the callee, with the decoder stub. A test then either starts the caller endpoint and
// goes through the proxy, or leaves it unstarted and uses caller_pipe_ directly to choose request
// flags and see the raw reply. Starting both would have two readers on one pipe end.
class DecoderPipeTest : public testing::PipePairTest {
 protected:
  void SetUp() override {
    PipePairTest::SetUp();
    StartCallee(RemoteVideoDecoderInfo(), &stub_);
  }
  Decoder impl_;
  // Declared after impl_, whose address it takes, and so destroyed before it.
  RemoteVideoDecoderStub stub_{&impl_};
};

TEST_F(DecoderPipeTest, SupportRepliesReadBackOrFailWithOrdinal0) {
  StartCaller(RemoteVideoDecoderInfo());
  impl_.support = {{0, 3, 16, 16, 1920, 1080, true, false}, {-1, 51, 0, 0, 4096, 2304, false, true}};
  media::DecoderSupportRangeList got;
  int32_t kind = 0;
  base::WaitableEvent done;
  // The proxy is used on the caller's thread, while the reply is handled after this call. The
  // callback holds plain pointers to got, kind and done, so the test must stay in this scope until
  // the event is signalled.
  RunOn(caller_thread_, [&] {
    RemoteVideoDecoderProxy(caller_).QueryDecoderSupport(base::BindOnce(
        [](media::DecoderSupportRangeList* out, int32_t* k, base::WaitableEvent* e,
           media::DecoderSupportRangeList list, int32_t kind) {
          *out = std::move(list);
          *k = kind;
          // Signalled last: once the test thread wakes it reads both results, and it may leave the
          // scope that owns them.
          e->Signal();
        },
        &got, &kind, &done));
  });
  done.Wait();
  EXPECT_EQ(got, impl_.support);
  EXPECT_EQ(kind, 3);

  // An element whose smallest size has width -1 fails the whole reply in the reply direction.
  ReportWatch watch;
  // The callee's thread reads support when it answers, so the change is made between requests,
  // after the first reply has come back. The watch exists before the bad request goes out, so its
  // report cannot be missed.
  impl_.support[1].min_width = -1;
  bool ran = false;
  RunOn(caller_thread_, [&] {
    // The callback is expected to be dropped without running, so there is no event to wait for.
    // Waiting on the report takes its place, and ran is checked after that.
    RemoteVideoDecoderProxy(caller_).QueryDecoderSupport(
        base::BindOnce([](bool* r, media::DecoderSupportRangeList, int32_t) { *r = true; }, &ran));
  });
  const auto reports = WaitForReports(watch);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, kErrorDeserialization);
  // The ordinal follows the method's position in its interface, here the first. is_response then
  // tells a refused reply from a refused request of the same method.
  EXPECT_EQ(reports[0].ordinal, 0u);
  EXPECT_TRUE(reports[0].is_response);
  EXPECT_FALSE(ran);
}

TEST_F(DecoderPipeTest, SynchronousAndOrdinaryDecodeRepliesCarryTheirFlags) {
  // The request is built by hand because the flags are what varies: once as a synchronous call and
  // once as an ordinary one, with the same body.
  for (uint32_t flags : {kMessageExpectsResponse | kMessageIsSync, kMessageExpectsResponse}) {
    Message request(kRemoteVideoDecoder_DecodeBufferId, flags);
    auto buffer = std::make_unique<media::MediaBufferRecord>();
    buffer->timestamp = 1234;
    SerializeRemoteVideoDecoder_DecodeBuffer_Params(&request, buffer);
    // Nothing else numbers a request that bypasses the proxy. An unusual value shows that the
    // stub's reply copies the id instead of leaving a default.
    request.set_request_id(0x42);
    ASSERT_TRUE(request.WriteTo(caller_pipe_));
    Message reply = testing::ReadWhenThere(caller_pipe_);
    // An ordinary reply has flags 2, the response bit. A reply to a synchronous request also
    // carries the sync bit, worth 4, giving 2 + 4 = 6, so the responder must pass on the synchrony
    // of the request.
    EXPECT_EQ(reply.flags(), (flags & kMessageIsSync) ? 6u : 2u);
    EXPECT_EQ(reply.request_id(), 0x42u);
    // No status: the holder is written with a null data pointer, and reads as success.
    const uint64_t holder = Target(reply, kTop + 8);
    // Two levels are told apart here: the holder itself is present, and the pointer at its +8 is
    // null. Looking at the final status alone would not show this, because a missing holder also
    // reads as success.
    ASSERT_NE(holder, 0u);
    EXPECT_EQ(WireGet<uint64_t>(reply, holder + 8), 0u);
    PayloadReader r(&reply);
    RemoteVideoDecoder_DecodeBuffer_ResponseParams read;
    ASSERT_TRUE(ReadRemoteVideoDecoder_DecodeBuffer_ResponseParams(r, &read));
    EXPECT_EQ(read.status, nullptr);
  }
  EXPECT_EQ(impl_.last_timestamp, 1234);
}

// Messages are written complete and then have single pointers zeroed in place. The blocks those
// pointers led to stay in the buffer, unreachable, so a reader that still found their contents
// would be caught. The output structs are prefilled where a stale value could pass for a default.
TEST(RemoteVideoDecoderWireTest, NullPartsReadAsTheirDefaults) {
  testing::EnsureTestSetUp();
  // A support reply with a null array is an empty list.
  Message reply(kRemoteVideoDecoder_QueryDecoderSupportId, kMessageIsResponse);
  media::DecoderSupportRangeList one = {{}};
  SerializeRemoteVideoDecoder_QueryDecoderSupport_ResponseParams(&reply, one, 19);
  WirePut<uint64_t>(reply, kTop + 8, 0);
  PayloadReader rr(&reply);
  RemoteVideoDecoder_QueryDecoderSupport_ResponseParams support;
  // Two elements are put in beforehand: an empty list afterwards proves that the reader clears its
  // output for a null array, rather than leaving it alone.
  support.configs = {{}, {}};
  ASSERT_TRUE(ReadRemoteVideoDecoder_QueryDecoderSupport_ResponseParams(rr, &support));
  EXPECT_TRUE(support.configs.empty());
  EXPECT_EQ(support.kind, 19);

  // A configuration request with a null token reaches the decoder with no token.
  Decoder impl;
  RemoteVideoDecoderStub stub(&impl);
  Message configure(kRemoteVideoDecoder_ConfigureDecoderId, kMessageExpectsResponse);
  media::VideoStreamConfig config(media::VideoCodec::kH264, media::VideoCodecProfile::kH264Main,
                                  media::AlphaMode::kIsOpaque, media::MakeBt709ColorDescription(),
                                  {}, {64, 64}, {0, 0, 64, 64}, {64, 64}, {},
                                  media::EncryptionScheme::kUnencrypted);
  std::optional<Token128> token = Token128{1, 2};
  SerializeRemoteVideoDecoder_ConfigureDecoder_Params(&configure, config, true, token);
  // The token pointer is the third 8-byte slot after the struct header: configuration at +8, the
  // flag's slot at +16, token at +24. The field is nullable, so the validator still accepts the
  // message.
  WirePut<uint64_t>(configure, kTop + 24, 0);
  EXPECT_TRUE(RemoteVideoDecoderMessageValidator(&configure));
  PayloadReader cr(&configure);
  RemoteVideoDecoder_ConfigureDecoder_Params params;
  ASSERT_TRUE(ReadRemoteVideoDecoder_ConfigureDecoder_Params(cr, &params));
  EXPECT_EQ(params.token, std::nullopt);
  // The configurations are compared through their descriptions, which also shows that removing the
  // token left the neighbouring field readable.
  EXPECT_EQ(params.config.Describe(), config.Describe());

  // Channels without a colour space or a token with its id: the all-zero colour space, no record.
  Message attach(kRemoteVideoDecoder_AttachChannelsId, 0);
  // The end is empty but is given version 5, a value that would show up in the word at +12 if the
  // writer copied it regardless of the end.
  UnboundAssociatedRemote log(EndpointHandleValue(), 5);
  InterfaceEndpoint client;
  UnboundReceiver frames;
  PlatformFile file;
  auto with_id = std::make_unique<media::TokenWithId>(media::TokenWithId{{3, 4}, 7});
  media::VideoColorSpace color;
  color.primaries = media::ColorPrimaryId::kBt709;
  SerializeRemoteVideoDecoder_AttachChannels_Params(&attach, log, client, frames, file, with_id, color);
  PayloadReader ar(&attach);
  RemoteVideoDecoder_AttachChannels_Params attached;
  ASSERT_TRUE(ReadRemoteVideoDecoder_AttachChannels_Params(ar, &attached));
  // The log's end is an associated remote with its version word beside the index; an empty end
  // is written with version 0.
  EXPECT_EQ(WireGet<uint32_t>(attach, kTop + 12), 0u);
  EXPECT_EQ(attached.media_log.version, 0u);
  ASSERT_TRUE(attached.token);
  EXPECT_EQ(*attached.token, (media::TokenWithId{{3, 4}, 7}));
  EXPECT_EQ(attached.color_space.primaries, media::ColorPrimaryId::kBt709);
  // Clears the token record at +32 and the colour space at +40 in the message just read in full.
  // The second read goes into a new struct, so nothing from the first can be mistaken for a
  // default.
  WirePut<uint64_t>(attach, kTop + 32, 0);
  WirePut<uint64_t>(attach, kTop + 40, 0);
  PayloadReader nr(&attach);
  RemoteVideoDecoder_AttachChannels_Params bare;
  ASSERT_TRUE(ReadRemoteVideoDecoder_AttachChannels_Params(nr, &bare));
  EXPECT_EQ(bare.token, nullptr);
  EXPECT_EQ(bare.color_space.primaries, media::VideoColorSpace().primaries);

  // A configuration reply with a status holder whose data is null, or no holder, is success.
  Message configured(kRemoteVideoDecoder_ConfigureDecoderId, kMessageIsResponse);
  media::OptionalMediaStatus none;
  SerializeRemoteVideoDecoder_ConfigureDecoder_ResponseParams(&configured, none, true, 4, 2);
  // The order matters, because dropping the holder changes the shared message for good. The first
  // pass reads a holder with null data, the second no holder. Both must still deliver the true, 4
  // and 2 that follow the status.
  for (bool drop_holder : {false, true}) {
    if (drop_holder) WirePut<uint64_t>(configured, kTop + 8, 0);
    PayloadReader r(&configured);
    RemoteVideoDecoder_ConfigureDecoder_ResponseParams out;
    ASSERT_TRUE(ReadRemoteVideoDecoder_ConfigureDecoder_ResponseParams(r, &out));
    EXPECT_EQ(out.status, nullptr);
    EXPECT_TRUE(out.needs_bitstream_conversion);
    EXPECT_EQ(out.max_decode_requests, 4);
    EXPECT_EQ(out.kind, 2);
  }
}

// ---- handles, tokens and video configurations ----

struct Reporter : VideoConfigReporter {
  void ReportVideoConfig(std::unique_ptr<media::VideoConfigQueryRecord> config) override {
    record = std::move(config);
    ++calls;
  }
  void ReportValueTriple(std::optional<ValueTriple> value) override {
    triple = value;
    ++calls;
  }
  std::unique_ptr<media::VideoConfigQueryRecord> record;
  // Starts with a triple the test does not send, so that delivering an absent one is a visible
  // change.
  std::optional<ValueTriple> triple{ValueTriple{9, 9, 9}};
  int calls = 0;
};

TEST(SmallMediaInterfacesTest, ConfigurationReportsAndValueTriples) {
  testing::EnsureTestSetUp();
  struct Case {
    int32_t profile;
    bool delivered;
  };
  // The profiles sit at the edges of the accepted range: -1 is the lowest value tried, 51 the last
  // accepted and 52 the first refused.
  for (const Case c : {Case{-1, true}, Case{51, true}, Case{52, false}}) {
    ReportWatch watch;
    Reporter impl;
    VideoConfigReporterStub stub(&impl);
    Message m(kVideoConfigReporter_ReportVideoConfigId, 0);
    auto config = std::make_unique<media::VideoConfigQueryRecord>(
        media::VideoConfigQueryRecord{0, 1280, 720, 29.97, "text", true});
    SerializeVideoConfigReporter_ReportVideoConfig_Params(&m, config);
    // The profile is the first field of the configuration struct, at +8. It is patched after
    // writing, so the writer handles an ordinary value and the reader alone meets the one under
    // test.
    WirePut<int32_t>(m, Target(m, kTop + 8) + 8, c.profile);
    // Holds for 52 as well: the message validator checks structure and leaves this range to the
    // reader. The refusal therefore comes from stub.Accept, as a deserialization error.
    EXPECT_TRUE(VideoConfigReporterMessageValidator(&m));
    EXPECT_EQ(stub.Accept(&m), c.delivered) << c.profile;
    EXPECT_EQ(impl.calls, c.delivered ? 1 : 0);
    if (c.delivered) {
      ASSERT_TRUE(impl.record);
      EXPECT_EQ(*impl.record, (media::VideoConfigQueryRecord{c.profile, 1280, 720, 29.97, "text", true}));
    } else {
      EXPECT_EQ(OnlyReport(watch).ordinal, 0u);
      EXPECT_EQ(OnlyReport(watch).code, kErrorDeserialization);
    }
  }
  // A null configuration is a null record; a null triple an empty optional, {1, 2, 3} itself.
  Reporter impl;
  VideoConfigReporterStub stub(&impl);
  Message null_config(kVideoConfigReporter_ReportVideoConfigId, 0);
  std::unique_ptr<media::VideoConfigQueryRecord> none;
  SerializeVideoConfigReporter_ReportVideoConfig_Params(&null_config, none);
  // A record is planted first, so that finding null afterwards means the stub delivered null and
  // not that the method went uncalled.
  impl.record = std::make_unique<media::VideoConfigQueryRecord>();
  ASSERT_TRUE(stub.Accept(&null_config));
  EXPECT_EQ(impl.record, nullptr);
  for (std::optional<ValueTriple> sent : {std::optional<ValueTriple>(), std::optional<ValueTriple>(ValueTriple{1, 2, 3})}) {
    Message m(kVideoConfigReporter_ReportValueTripleId, 0);
    SerializeVideoConfigReporter_ReportValueTriple_Params(&m, sent);
    // The two sides must agree: the pointer at +8 is zero exactly when nothing was sent. A triple
    // is thus told from an absent one by the pointer and not by its values.
    EXPECT_EQ(WireGet<uint64_t>(m, kTop + 8) == 0, !sent.has_value());
    ASSERT_TRUE(stub.Accept(&m));
    EXPECT_EQ(impl.triple, sent);
  }
}

struct SupportQuery : VideoConfigSupportQuery {
  void QueryVideoConfigSupport(std::unique_ptr<media::VideoConfigQueryRecord> config,
                               QueryVideoConfigSupportCallback callback) override {
    // Supported when a configuration came; power efficient when it asks for more than 30 fps.
    std::move(callback).Run(config != nullptr, config && config->frame_rate > 30);
  }
};

class SupportQueryPipeTest : public testing::PipePairTest {
 protected:
  SupportQuery impl_;
  VideoConfigSupportQueryStub stub_{&impl_};
};

TEST_F(SupportQueryPipeTest, RepliesCarryBothAnswersAndTheRequestsSynchrony) {
  StartCallee(VideoConfigSupportQueryInfo(), &stub_);
  struct Case {
    uint32_t flags;
    double frame_rate;
    uint32_t reply_flags;
    uint8_t bits;
  };
  for (const Case c : {Case{kMessageExpectsResponse | kMessageIsSync, 60, 6, 3},
                       Case{kMessageExpectsResponse, 24, 2, 1}}) {
    Message request(kVideoConfigSupportQuery_QueryVideoConfigSupportId, c.flags);
    auto config = std::make_unique<media::VideoConfigQueryRecord>();
    config->frame_rate = c.frame_rate;
    SerializeVideoConfigSupportQuery_QueryVideoConfigSupport_Params(&request, config);
    ASSERT_TRUE(request.WriteTo(caller_pipe_));
    Message reply = testing::ReadWhenThere(caller_pipe_);
    EXPECT_EQ(reply.flags(), c.reply_flags);
    // Both answers share one byte, supported in bit 0 and power efficient in bit 1. At 60 frames
    // per second both hold, giving 1 + 2 = 3; at 24 the configuration is supported but not above
    // 30, giving 1.
    EXPECT_EQ(WireGet<uint8_t>(reply, kTop + 8), c.bits);
  }
}

struct FenceSink : TokenFenceSink {
  void DeliverTokenAndFenceToken(Token128 t, std::optional<FenceToken> f) override {
    token = t;
    fence = f;
    ++calls;
  }
  Token128 token;
  std::optional<FenceToken> fence;
  int calls = 0;
};

TEST(SmallMediaInterfacesTest, FenceTokensMustBeVerifiedWhenTheyHoldAValue) {
  testing::EnsureTestSetUp();
  struct Case {
    int32_t name_space;
    bool verified, delivered;
  };
  // Namespace -1 stands for a fence token without a value, which may arrive unverified. Namespace
  // 0 holds a value, so the same unverified flag is refused there, and setting the flag makes it
  // acceptable again.
  for (const Case c : {Case{-1, false, true}, Case{0, false, false}, Case{0, true, true}}) {
    ReportWatch watch;
    FenceSink impl;
    TokenFenceSinkStub stub(&impl);
    Message m(kTokenFenceSink_DeliverTokenAndFenceTokenId, 0);
    Token128 token{11, 12};
    std::optional<FenceToken> fence = FenceToken{true, 0, 77, 3};
    SerializeTokenFenceSink_DeliverTokenAndFenceToken_Params(&m, token, fence);
    // The fence token is the second pointer of the parameters, at +16, after the required token at
    // +8. Within it the verified byte is at +8 and the namespace at +12. The patches start from a
    // verified token, so the writer itself meets no refused combination.
    const uint64_t f = Target(m, kTop + 16);
    WirePut<int32_t>(m, f + 12, c.name_space);
    WirePut<uint8_t>(m, f + 8, c.verified ? 1 : 0);
    EXPECT_EQ(stub.Accept(&m), c.delivered) << c.name_space << " " << c.verified;
    if (!c.delivered) {
      EXPECT_EQ(OnlyReport(watch).ordinal, 0u);
      continue;
    }
    EXPECT_EQ(impl.token, (Token128{11, 12}));
    ASSERT_TRUE(impl.fence);
    EXPECT_EQ(impl.fence->name_space, c.name_space);
    EXPECT_EQ(impl.fence->verified, c.verified);
    // The other contents come through even for namespace -1: the reader delivers the struct as
    // sent and does not reset it because it holds no value.
    EXPECT_EQ(impl.fence->command_stream_id, 77u);
  }
}

// ---- the frame sink ----

struct FrameSink : VideoFrameSink {
  void DeliverFrame(media::VideoFrameRef f, bool flag, std::optional<Token128> t) override {
    frame = f;
    last_flag = flag;
    token = t;
    ++calls;
  }
  void SetSinkMode(int32_t m) override { mode = m; }
  void SetSinkFlag(bool) override {}
  media::VideoFrameRef frame;
  bool last_flag = false;
  std::optional<Token128> token;
  int32_t mode = -1;
  int calls = 0;
};

TEST(VideoFrameSinkTest, FramesTokensAndModes) {
  testing::EnsureTestSetUp();
  FrameSink impl;
  VideoFrameSinkStub stub(&impl);
  // A null frame and no token.
  Message empty(kVideoFrameSink_DeliverFrameId, 0);
  media::VideoFrameRef none;
  std::optional<Token128> no_token;
  SerializeVideoFrameSink_DeliverFrame_Params(&empty, none, true, no_token);
  EXPECT_EQ(WireGet<uint64_t>(empty, kTop + 8), 0u);
  ASSERT_TRUE(stub.Accept(&empty));
  EXPECT_EQ(impl.frame, nullptr);
  EXPECT_TRUE(impl.last_flag);
  EXPECT_EQ(impl.token, std::nullopt);

  // A frame in memory with a token arrives; the same with a negative coded width is refused.
  media::VideoFrameRef frame = media::CreateVideoFrame(1, {16, 8}, {0, 0, 16, 8}, {16, 8}, 40000);
  ASSERT_TRUE(frame);
  // Each pass has its own watch, sink and message, so a count of 0 calls in the refused pass
  // cannot be upset by the accepted one before it.
  for (bool negative : {false, true}) {
    ReportWatch watch;
    FrameSink sink;
    VideoFrameSinkStub frame_stub(&sink);
    Message m(kVideoFrameSink_DeliverFrameId, 0);
    std::optional<Token128> token = Token128{0x1111, 0x2222};
    SerializeVideoFrameSink_DeliverFrame_Params(&m, frame, false, token);
    // Two pointers lead to the width: the frame struct from +8 of the parameters, then the coded
    // size from +16 of the frame. The width is that struct's first field, at +8. The height stays
    // 8, so the negative width is the sole fault.
    if (negative) WirePut<int32_t>(m, Target(m, Target(m, kTop + 8) + 16) + 8, -16);
    EXPECT_EQ(frame_stub.Accept(&m), !negative);
    if (negative) {
      EXPECT_EQ(sink.calls, 0);
      EXPECT_EQ(OnlyReport(watch).ordinal, 0u);
      continue;
    }
    ASSERT_TRUE(sink.frame);
    EXPECT_EQ(sink.frame->coded_size(), (media::MediaSize{16, 8}));
    EXPECT_EQ(sink.token, (Token128{0x1111, 0x2222}));
  }

  // Modes: a known one is delivered, another refused with ordinal 1.
  Message mode(kVideoFrameSink_SetSinkModeId, 0);
  SerializeVideoFrameSink_SetSinkMode_Params(&mode, 2);
  ASSERT_TRUE(stub.Accept(&mode));
  EXPECT_EQ(impl.mode, 2);
  ReportWatch watch;
  // The message accepted a moment ago is sent again with one word changed, so the mode value must
  // be the reason for the refusal. The ordinal is 1 because SetSinkMode is the interface's second
  // method.
  WirePut<int32_t>(mode, kTop + 8, 3);
  EXPECT_FALSE(stub.Accept(&mode));
  EXPECT_EQ(OnlyReport(watch).ordinal, 1u);
}

// ---- audio stream events and the indexed binder ----

struct Events : AudioStreamEventSink {
  void NotifyStreamParameters(media::AudioStreamParameters, std::string) override { ++calls; }
  void NotifyStreamSignalA() override { ++calls; }
  void NotifyStreamSignalB() override { ++calls; }
  void NotifyStreamSignalC() override { ++calls; }
  void NotifyStreamSignalD() override { ++calls; }
  void NotifyStreamValue(double v) override { value = v; }
  void NotifyStreamTextA(std::string t) override { text = t; }
  void NotifyStreamTextB(std::string t) override { text = t; }
  // Counts the parameter and signal notifications. The value and text methods leave it alone and
  // are seen through the fields they set.
  int calls = 0;
  double value = 0;
  // Not empty at the start, so that the arrival of an empty text can be seen.
  std::string text = "unset";
};

TEST(AudioStreamEventSinkTest, RefusedParametersValuesAndTexts) {
  testing::EnsureTestSetUp();
  Events impl;
  AudioStreamEventSinkStub stub(&impl);
  {
    // Parameters the reader refuses are reported with ordinal 0, before the (also bad) text.
    ReportWatch watch;
    Message m(kAudioStreamEventSink_NotifyStreamParametersId, 0);
    const media::AudioStreamParameters params(media::AudioStreamFormat::kLowLatencyPcm,
                                              media::ChannelLayout::kStereo, 48000, 480);
    SerializeAudioStreamEventSink_NotifyStreamParameters_Params(&m, params, "text");
    // The first pointer leads to the parameters' struct and the second, at its +8, to the array of
    // bytes. Writing size 8 and count 0 below turns that into a well-formed empty array, so the
    // fault lies in the contents and not in the array header.
    const uint64_t blob = Target(m, Target(m, kTop + 8) + 8);
    WirePut<uint32_t>(m, blob, 8);  // the pickle loses its payload
    WirePut<uint32_t>(m, blob + 4, 0);
    WirePut<uint64_t>(m, kTop + 16, 0);
    EXPECT_FALSE(stub.Accept(&m));
    EXPECT_EQ(impl.calls, 0);
    const auto reports = watch.reports();
    // Both fields are bad but one report is made, so the reading stops at the first failure.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].ordinal, 0u);
  }
  // A NaN with a payload keeps every bit.
  const uint64_t nan_bits = 0x7ff8dead0000beefull;
  // A NaN compares unequal even to itself, so the value is built and checked through its bits.
  // Copying bytes also avoids a numeric conversion, which could change the payload.
  double nan;
  std::memcpy(&nan, &nan_bits, 8);
  Message v(kAudioStreamEventSink_NotifyStreamValueId, 0);
  SerializeAudioStreamEventSink_NotifyStreamValue_Params(&v, nan);
  EXPECT_EQ(WireGet<uint64_t>(v, kTop + 8), nan_bits);
  ASSERT_TRUE(stub.Accept(&v));
  uint64_t got;
  std::memcpy(&got, &impl.value, 8);
  EXPECT_EQ(got, nan_bits);
  // An empty text is {8, 0} and arrives empty.
  Message t(kAudioStreamEventSink_NotifyStreamTextBId, 0);
  SerializeAudioStreamEventSink_NotifyStreamTextB_Params(&t, "");
  const uint64_t text = Target(t, kTop + 8);
  EXPECT_EQ(WireGet<uint32_t>(t, text), 8u);
  EXPECT_EQ(WireGet<uint32_t>(t, text + 4), 0u);
  ASSERT_TRUE(stub.Accept(&t));
  EXPECT_EQ(impl.text, "");
}

// ---- playback reports ----

struct Recorder : PlaybackReportSink {
  void RecordKeyedDuration(int32_t k, TimeDelta d) override { key = k, duration = d, ++calls; }
  void RecordList(media::PlaybackList l) override { list = l; }
  void RecordStatus(std::unique_ptr<media::MediaStatusData> s) override { status = std::move(s); }
  void RecordPipelineInfo(std::unique_ptr<media::PlaybackPipelineInfo> i) override { info = std::move(i), ++calls; }
  void RecordFlag(bool) override {}
  void RecordDurationA(TimeDelta d) override { duration = d; }
  void RecordIntPair(int32_t, int32_t) override {}
  void RecordInt(int32_t) override {}
  void RecordIntWithDuration(int32_t v, TimeDelta d) override { key = v, duration = d, ++calls; }
  void RecordDurationB(TimeDelta d) override { duration = d; }
  int32_t key = -1;
  // Starts at -1, so a null duration being read as 0 differs from no delivery.
  TimeDelta duration = -1;
  media::PlaybackList list;
  std::unique_ptr<media::MediaStatusData> status;
  std::unique_ptr<media::PlaybackPipelineInfo> info;
  int calls = 0;
};

TEST(PlaybackReportSinkTest, KeysDurationsAndPipelineInfo) {
  testing::EnsureTestSetUp();
  // 67 is the last accepted key and 68 the first refused. Both messages are written with 67, and
  // the key word is then overwritten in place, so they differ in that word alone.
  for (int32_t key : {67, 68}) {
    ReportWatch watch;
    Recorder impl;
    PlaybackReportSinkStub stub(&impl);
    Message m(kPlaybackReportSink_RecordKeyedDurationId, 0);
    TimeDelta duration = 1500;
    SerializePlaybackReportSink_RecordKeyedDuration_Params(&m, 67, duration);
    WirePut<int32_t>(m, kTop + 8, key);
    EXPECT_EQ(stub.Accept(&m), key == 67);
    if (key == 67) {
      EXPECT_EQ(impl.key, 67);
      EXPECT_EQ(impl.duration, 1500);
    } else {
      EXPECT_EQ(impl.calls, 0);
      EXPECT_EQ(OnlyReport(watch).ordinal, 0u);
    }
  }
  Recorder impl;
  PlaybackReportSinkStub stub(&impl);
  // A null duration is 0.
  Message d(kPlaybackReportSink_RecordIntWithDurationId, 0);
  TimeDelta duration = 9;
  SerializePlaybackReportSink_RecordIntWithDuration_Params(&d, 5, duration);
  // The message was written with a duration of 9, and the pointer to it at +16 is then cleared.
  // Getting 0 shows that the reader neither follows the leftover block nor keeps the recorder's
  // initial -1.
  WirePut<uint64_t>(d, kTop + 16, 0);
  EXPECT_TRUE(PlaybackReportSinkMessageValidator(&d));
  ASSERT_TRUE(stub.Accept(&d));
  EXPECT_EQ(impl.key, 5);
  EXPECT_EQ(impl.duration, 0);

  // Pipeline information: profile -1 accepted, first kind 22 refused with ordinal 3, null is null.
  auto info = std::make_unique<media::PlaybackPipelineInfo>(
      media::PlaybackPipelineInfo{21, 1, 1, -1, 9, 19, 2, 2, 1920, 1080});
  // The copy to compare with is taken before the record is handed to the writer and the received
  // one takes over impl.info.
  const media::PlaybackPipelineInfo sent = *info;
  Message p(kPlaybackReportSink_RecordPipelineInfoId, 0);
  SerializePlaybackReportSink_RecordPipelineInfo_Params(&p, info);
  ASSERT_TRUE(stub.Accept(&p));
  ASSERT_TRUE(impl.info);
  EXPECT_EQ(*impl.info, sent);
  ReportWatch watch;
  // The first kind is at +8 of the record. It was written as 21, the highest accepted value, so
  // raising it by one crosses the limit, while profile -1 and the other fields remain as just
  // accepted.
  WirePut<int32_t>(p, Target(p, kTop + 8) + 8, 22);
  EXPECT_FALSE(stub.Accept(&p));
  EXPECT_EQ(OnlyReport(watch).ordinal, 3u);
  Message null_info(kPlaybackReportSink_RecordPipelineInfoId, 0);
  std::unique_ptr<media::PlaybackPipelineInfo> no_info;
  SerializePlaybackReportSink_RecordPipelineInfo_Params(&null_info, no_info);
  ASSERT_TRUE(stub.Accept(&null_info));
  // The recorder still holds the record from the accepted message, since the refused one did not
  // reach it. Null here therefore means that the null was delivered.
  EXPECT_EQ(impl.info, nullptr);

  // The list of keys: 0 and 67 read back, 68 refused with ordinal 1.
  media::PlaybackList list{{0, 67}};
  Message l(kPlaybackReportSink_RecordListId, 0);
  SerializePlaybackReportSink_RecordList_Params(&l, list);
  ASSERT_TRUE(stub.Accept(&l));
  EXPECT_EQ(impl.list, list);
  ReportWatch list_watch;
  // From the parameters to the list struct, then to its array. The elements are 4 bytes each after
  // an 8-byte header, so +8 is the first key and +12 the second, the 67 that becomes 68. One bad
  // element refuses the whole list.
  WirePut<int32_t>(l, Target(l, Target(l, kTop + 8) + 8) + 12, 68);
  EXPECT_FALSE(stub.Accept(&l));
  EXPECT_EQ(OnlyReport(list_watch).ordinal, 1u);
}

// ---- encoder profiles ----

struct Encoder : EncoderProfileQuery {
  void QueryEncoderInfo(QueryEncoderInfoCallback callback) override { std::move(callback).Run(); }
  void QueryEncoderProfiles(QueryEncoderProfilesCallback callback) override {
    std::move(callback).Run(profiles);
  }
  media::EncoderProfileRangeList profiles;
};

class EncoderPipeTest : public testing::PipePairTest {
 protected:
  // Sends one query through the proxy and blocks until its callback has stored the list. Both
  // endpoints must be started first. It suits accepted replies alone: a refused one drops the
  // callback, and the wait would not end. That is why the failing query at the end of the test is
  // written out separately.
  media::EncoderProfileRangeList Query() {
    media::EncoderProfileRangeList got;
    base::WaitableEvent done;
    RunOn(caller_thread_, [&] {
      EncoderProfileQueryProxy(caller_).QueryEncoderProfiles(base::BindOnce(
          [](media::EncoderProfileRangeList* out, base::WaitableEvent* e,
             media::EncoderProfileRangeList list) {
            *out = std::move(list);
            e->Signal();
          },
          &got, &done));
    });
    done.Wait();
    return got;
  }
  Encoder impl_;
  EncoderProfileQueryStub stub_{&impl_};
};

TEST_F(EncoderPipeTest, ProfilesRoundTripOrFailWithOrdinal1) {
  StartCallee(EncoderProfileQueryInfo(), &stub_);
  StartCaller(EncoderProfileQueryInfo());
  impl_.profiles = {{12, 16, 16, 3840, 2160, 7, 8, media::kEncoderFlagA | media::kEncoderFlagC, {0, 24, 32}, true},
                    {-1, 0, 0, 0, 0, 0, 0, 0, {}, false}};
  EXPECT_EQ(Query(), impl_.profiles);

  // On the wire: flags {1, 4} are two values in that order; an empty set an empty array.
  Message reply(kEncoderProfileQuery_QueryEncoderProfilesId, kMessageIsResponse);
  SerializeEncoderProfileQuery_QueryEncoderProfiles_ResponseParams(&reply, impl_.profiles);
  // The list is an array of pointers: after the 8-byte array header, the first element's pointer
  // is at +8 and the second's at +16. Each leads to a profile struct whose flag array hangs from
  // +40.
  const uint64_t array = Target(reply, kTop + 8);
  const uint64_t first = Target(reply, array + 8), second = Target(reply, array + 16);
  const uint64_t flags = Target(reply, first + 40);
  ASSERT_EQ(WireGet<uint32_t>(reply, flags + 4), 2u);
  EXPECT_EQ(WireGet<int32_t>(reply, flags + 8), 1);
  // The set is held as bits in memory but travels as a list of numbers. The bits of value 1 and 4
  // become 1 and 3, the place of each bit counted from one.
  EXPECT_EQ(WireGet<int32_t>(reply, flags + 12), 3);
  // An empty set still has an array, with a count of zero, instead of a null pointer.
  EXPECT_EQ(WireGet<uint32_t>(reply, Target(reply, second + 40) + 4), 0u);
  // A null array is an empty list.
  WirePut<uint64_t>(reply, kTop + 8, 0);
  PayloadReader r(&reply);
  EncoderProfileQuery_QueryEncoderProfiles_ResponseParams read;
  // Three entries are put in first, so that an empty result shows the reader clearing its output.
  read.profiles.resize(3);
  ASSERT_TRUE(ReadEncoderProfileQuery_QueryEncoderProfiles_ResponseParams(r, &read));
  EXPECT_TRUE(read.profiles.empty());

  // A largest size of height -1 refuses the whole reply with ordinal 1.
  ReportWatch watch;
  // The fault is in the second profile, after a valid first one. The callback must not run with a
  // partial list, so ran stays false.
  impl_.profiles[1].max_height = -1;
  bool ran = false;
  RunOn(caller_thread_, [&] {
    EncoderProfileQueryProxy(caller_).QueryEncoderProfiles(
        base::BindOnce([](bool* r, media::EncoderProfileRangeList) { *r = true; }, &ran));
  });
  const auto reports = WaitForReports(watch);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].ordinal, 1u);
  EXPECT_TRUE(reports[0].is_response);
  EXPECT_FALSE(ran);
}

// ---- the endpoint pair binder and the three text queries ----

// The reply a stub writes for `request`, read off the far end of its responder's pipe.
Message ReplyOf(MessageReceiver* stub, const InterfaceInfo* info, Message* request) {
  // The near end goes to an endpoint that serves as the responder and the far end stays a plain
  // handle. The stubs used here answer before returning, so the reply can be read at once without
  // waiting. When the stub refuses the request, nothing is read and the caller gets a default
  // message.
  IpcHandle near = 0, far = 0;
  EXPECT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  auto responder = Endpoint::Create(near, info, nullptr);
  Message reply;
  if (stub->AcceptWithResponder(request, responder)) {
    EXPECT_EQ(Message::ReadFrom(far, &reply, nullptr), core::kOk);
  }
  // The responder reference is dropped before the far end is closed. The far handle belongs to no
  // endpoint, so it has to be closed by hand.
  responder.reset();
  core::Close(far);
  return reply;
}

// One object stands behind four stubs. The two queries that take text append to asked, so its size
// shows whether a refused request reached the implementation.
struct Queries : UrlTextQuery, TextQuery, TokenTextQuery, MediaEndpointPairBinder {
  void QueryUrlText(std::string url, std::string text, QueryUrlTextCallback callback) override {
    asked.push_back(url + " " + text);
    std::move(callback).Run("url answer");
  }
  void QueryText(std::string text, QueryTextCallback callback) override {
    asked.push_back(text);
    std::move(callback).Run("text answer");
  }
  void QueryTokenText(QueryTokenTextCallback callback) override {
    std::move(callback).Run(token, "token answer");
  }
  void BindMediaEndpointPair(UnboundReceiver receiver, UnboundRemote remote) override {
    receivers.push_back(std::move(receiver));
    remotes.push_back(std::move(remote));
  }
  std::vector<std::string> asked;
  std::optional<Token128> token;
  std::vector<UnboundReceiver> receivers;
  std::vector<UnboundRemote> remotes;
};

std::string ReplyText(const Message& reply, uint64_t field) {
  const uint64_t text = testing::Follow(reply, field);
  // A visible marker keeps a null pointer apart from an empty text, which has a block with count
  // 0. The length comes from the count at +4, not from a terminator. Despite its name the function
  // also reads texts out of requests.
  if (text == 0) return "<null>";
  return std::string(reinterpret_cast<const char*>(reply.data() + text + 8), WireGet<uint32_t>(reply, text + 4));
}

TEST(TextQueriesTest, RequestsCarryTheirTextsAndRepliesTheirAnswers) {
  testing::EnsureTestSetUp();
  Queries impl;
  {
    testing::ProxyPipe pipe(UrlTextQueryInfo());
    // No stub is attached to this pipe, so the callback is just a placeholder. The request is
    // taken off the far end, examined, and then given to a stub by hand.
    UrlTextQueryProxy(pipe.endpoint).QueryUrlText("https://a.example/", "what", base::BindOnce([](std::string) {}));
    Message m = pipe.Next();
    EXPECT_EQ(m.method_id(), kUrlTextQuery_QueryUrlTextId);
    EXPECT_EQ(m.flags(), kMessageExpectsResponse);
    // The size is the 8-byte struct header plus two pointers, 8 + 8 + 8 = 24. The URL's characters
    // lie in a block of their own and do not count.
    EXPECT_EQ(WireGet<uint32_t>(m, kTop), 24u);
    // +8 the URL struct {16, 0; +8 text}, +16 the text.
    const uint64_t url = testing::Follow(m, kTop + 8);
    ASSERT_NE(url, 0u);
    EXPECT_EQ(ReplyText(m, url + 8), "https://a.example/");
    EXPECT_EQ(ReplyText(m, kTop + 16), "what");
    ASSERT_TRUE(UrlTextQueryMessageValidator(&m));
    UrlTextQueryStub stub(&impl);
    Message reply = ReplyOf(&stub, UrlTextQueryInfo(), &m);
    EXPECT_EQ(reply.method_id(), kUrlTextQuery_QueryUrlTextId);
    EXPECT_EQ(ReplyText(reply, kTop + 8), "url answer");
    EXPECT_EQ(impl.asked.back(), "https://a.example/ what");
  }
  {
    testing::ProxyPipe pipe(TextQueryInfo());
    TextQueryProxy(pipe.endpoint).QueryText("plain", base::BindOnce([](std::string) {}));
    Message m = pipe.Next();
    EXPECT_EQ(m.method_id(), kTextQuery_QueryTextId);
    EXPECT_EQ(WireGet<uint32_t>(m, kTop), 16u);
    EXPECT_EQ(ReplyText(m, kTop + 8), "plain");
    TextQueryStub stub(&impl);
    // The text leading outside the message: refused with ordinal 0, no reply.
    Message refused(kTextQuery_QueryTextId, kMessageExpectsResponse);
    // A copy of the good payload is made before that request is given to the stub. Only the text
    // pointer then differs, leading 1 << 20 bytes ahead, far beyond the end of this short message.
    refused.Allocate(m.size() - kTop);
    std::memcpy(refused.data() + kTop, m.data() + kTop, m.size() - kTop);
    WirePut<uint64_t>(refused, kTop + 8, 1u << 20);
    Message reply = ReplyOf(&stub, TextQueryInfo(), &m);
    EXPECT_EQ(ReplyText(reply, kTop + 8), "text answer");
    ReportWatch watch;
    // The accepted request has already been counted, so an unchanged size means the refused one
    // did not get through to the implementation.
    const size_t asked = impl.asked.size();
    Message none = ReplyOf(&stub, TextQueryInfo(), &refused);
    const BadMessageReport report = OnlyReport(watch);
    EXPECT_EQ(report.code, kErrorDeserialization);
    EXPECT_EQ(report.ordinal, 0u);
    EXPECT_EQ(impl.asked.size(), asked);
  }
  {
    // The token travels behind a nullable pointer {24, 0; +8 high, +16 low}; an absent one is null.
    TokenTextQueryStub stub(&impl);
    for (const std::optional<Token128>& token : {std::optional<Token128>(), std::optional<Token128>(Token128{5, 6})}) {
      impl.token = token;
      Message request(kTokenTextQuery_QueryTokenTextId, kMessageExpectsResponse);
      // A request without parameters still carries a struct of 8 bytes. Its size is written here,
      // and the word after it stays 0 because newly allocated bytes are zero.
      WirePut<uint32_t>(request, request.Allocate(8), 8);
      ASSERT_TRUE(TokenTextQueryMessageValidator(&request));
      Message reply = ReplyOf(&stub, TokenTextQueryInfo(), &request);
      // The struct size is the same with and without a token: the pointer's slot is present in
      // both cases and just holds 0 when there is none.
      EXPECT_EQ(WireGet<uint32_t>(reply, kTop), 24u);
      const uint64_t written = testing::Follow(reply, kTop + 8);
      if (token) {
        ASSERT_NE(written, 0u);
        EXPECT_EQ(WireGet<uint64_t>(reply, written + 8), 5u);
        EXPECT_EQ(WireGet<uint64_t>(reply, written + 16), 6u);
      } else {
        EXPECT_EQ(written, 0u);
      }
      EXPECT_EQ(ReplyText(reply, kTop + 16), "token answer");
      EXPECT_TRUE(TokenTextQueryReplyValidator(&reply));
    }
  }
}

TEST(MediaEndpointPairBinderTest, TheReceiverAt8AndTheRemoteAt12ArriveAndBothAreRequired) {
  testing::EnsureTestSetUp();
  testing::ProxyPipe pipe(MediaEndpointPairBinderInfo());
  IpcHandle a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &c, &d), core::kOk);
  // The ends a and c travel with the message, while b and d stay with the test and are closed at
  // its end. Version 7 is passed with the remote so that it can be followed through the wire to
  // the implementation.
  MediaEndpointPairBinderProxy(pipe.endpoint).BindMediaEndpointPair(UnboundReceiver(a), UnboundRemote(c, 7));
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kMediaEndpointPairBinder_BindMediaEndpointPairId);
  EXPECT_EQ(m.flags(), 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 24u);
  // The fields hold positions in the message's list of handles, not the handles themselves: 0 for
  // the receiver, then 1 for the remote. With the version at +16 the fields fill 20 bytes, padded
  // to the struct size of 24.
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 8), 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 12), 1u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 16), 7u);
  ASSERT_TRUE(MediaEndpointPairBinderMessageValidator(&m));
  Queries impl;
  MediaEndpointPairBinderStub stub(&impl);
  ASSERT_TRUE(stub.Accept(&m));
  ASSERT_EQ(impl.receivers.size(), 1u);
  EXPECT_TRUE(impl.receivers[0].is_valid());
  EXPECT_TRUE(impl.remotes[0].is_valid());
  EXPECT_EQ(impl.remotes[0].version, 7u);
  // An unset remote fails the read with ordinal 0 (the table also refuses it).
  Message unset(kMediaEndpointPairBinder_BindMediaEndpointPairId, 0);
  UnboundReceiver none_receiver;
  UnboundRemote none_remote;
  SerializeMediaEndpointPairBinder_BindMediaEndpointPair_Params(&unset, none_receiver, none_remote);
  EXPECT_FALSE(MediaEndpointPairBinderMessageValidator(&unset));
  ReportWatch watch;
  // The stub is called although the validator has just refused the message, to show that the
  // reader makes the same check by itself. The receiver count below stays at 1, from the accepted
  // message.
  EXPECT_FALSE(stub.Accept(&unset));
  EXPECT_EQ(OnlyReport(watch).ordinal, 0u);
  EXPECT_EQ(impl.receivers.size(), 1u);
  core::Close(b);
  core::Close(d);
}

struct AssociatedBindings : AssociatedEndpointBinder {
  void BindAssociatedEndpoints(UnboundAssociatedRemote remote, EndpointHandleValue receiver,
                               uint32_t number) override {
    remote_versions.push_back(remote.version);
    // Releasing the endpoint gives up its ownership and leaves the bare id to record; an empty end
    // gives 0. The four vectors grow together, so back() in each belongs to the latest call and
    // numbers.size() counts the calls.
    remote_ids.push_back(remote.endpoint.release().id());
    receivers_valid.push_back(receiver.is_valid());
    numbers.push_back(number);
  }
  std::vector<uint32_t> remote_ids;
  std::vector<uint32_t> remote_versions;
  std::vector<bool> receivers_valid;
  std::vector<uint32_t> numbers;
};

TEST(AssociatedEndpointBinderTest, BothEndsTheVersionAndTheNumberArriveAndAnEndNamedTwiceIsRefused) {
  testing::EnsureTestSetUp();
  testing::ProxyPipe pipe(AssociatedEndpointBinderInfo());
  PendingAssociated remote, receiver;
  // The near ends are kept in variables so that they last through the test, while the pending ends
  // are filled in to be sent to the peer.
  auto remote_near = pipe.endpoint->NewAssociated(TextQueryInfo(), &remote);
  auto receiver_near = pipe.endpoint->NewAssociated(TextQueryInfo(), &receiver);
  // The ids are noted here because the ends are moved into the call below and can no longer be
  // asked for them.
  const std::vector<uint32_t> ids{remote.id(), receiver.id()};
  ASSERT_NE(ids[0], ids[1]);
  AssociatedEndpointBinderProxy(pipe.endpoint)
      .BindAssociatedEndpoints(UnboundAssociatedRemote(EndpointHandleValue(std::move(remote)), 3),
                               EndpointHandleValue(std::move(receiver)), 77);
  // The pipe first announces the two ends the request carries, in the order of its indices.
  Message announce = pipe.Next();
  EXPECT_EQ(announce.interface_id(), kControlInterfaceId);
  EXPECT_EQ(announce.method_id(), kControlAnnounce);
  Message m = pipe.Next();
  EXPECT_EQ(m.method_id(), kAssociatedEndpointBinder_BindAssociatedEndpointsId);
  EXPECT_EQ(m.flags(), 0u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop), 24u);
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 8), 0u);   // the remote's index
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 12), 3u);  // and its version
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 16), 1u);  // the receiver's index
  EXPECT_EQ(WireGet<uint32_t>(m, kTop + 20), 77u);
  // As the receiving side's router does, the announced ids go with the request; the validator
  // checks the indices against them.
  EXPECT_FALSE(AssociatedEndpointBinderMessageValidator(&m));
  m.set_associated(ids);
  ASSERT_TRUE(AssociatedEndpointBinderMessageValidator(&m));
  AssociatedBindings impl;
  AssociatedEndpointBinderStub stub(&impl);
  ASSERT_TRUE(stub.Accept(&m));
  EXPECT_EQ(impl.remote_ids, std::vector<uint32_t>{ids[0]});
  EXPECT_EQ(impl.remote_versions, std::vector<uint32_t>{3});
  EXPECT_EQ(impl.receivers_valid, std::vector<bool>{true});
  EXPECT_EQ(impl.numbers, std::vector<uint32_t>{77});

  struct Case {
    uint32_t remote_index;
    uint32_t receiver_index;
    bool accepted;
    uint32_t remote_id;  // what the implementation gets; 0 for no end
    uint32_t remote_version;
    bool receiver_valid;
  };
  // Each request's version word is 9.
  const Case cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu, true, 0, 0, false},  // unset ends arrive empty, with no version
      {1, 0, true, 42, 9, true},                       // the indices name the ends, not the fields
      {0, 0, false, 0, 0, false},                      // one end named twice
      {0, 2, false, 0, 0, false},                      // an index past the message's ends
  };
  // Requests are written with both ends empty and then patched, which allows index pairs that a
  // writer with real ends would not produce. They go straight to the stub, so the reader's own
  // checks decide.
  for (const Case& c : cases) {
    Message request(kAssociatedEndpointBinder_BindAssociatedEndpointsId, 0);
    UnboundAssociatedRemote none(EndpointHandleValue(), 6);
    EndpointHandleValue no_receiver;
    SerializeAssociatedEndpointBinder_BindAssociatedEndpoints_Params(&request, none, no_receiver, 5);
    EXPECT_EQ(WireGet<uint32_t>(request, kTop + 8), 0xFFFFFFFFu);
    EXPECT_EQ(WireGet<uint32_t>(request, kTop + 12), 0u);  // an empty end's version does not travel
    WirePut<uint32_t>(request, kTop + 8, c.remote_index);
    // Written in the case of the unset remote too, where the expected version is 0: the reader
    // must ignore the word when there is no end to go with it.
    WirePut<uint32_t>(request, kTop + 12, 9);
    WirePut<uint32_t>(request, kTop + 16, c.receiver_index);
    // Index 0 now means id 41 and index 1 means 42, so the swapped pair {1, 0} must give the
    // remote 42. Index 2 is the first one out of range.
    request.set_associated({41, 42});
    const size_t calls = impl.numbers.size();
    ReportWatch watch;
    EXPECT_EQ(stub.Accept(&request), c.accepted) << c.remote_index << " " << c.receiver_index;
    if (c.accepted) {
      ASSERT_EQ(impl.numbers.size(), calls + 1);
      EXPECT_EQ(impl.remote_ids.back(), c.remote_id);
      EXPECT_EQ(impl.remote_versions.back(), c.remote_version);
      EXPECT_EQ(impl.receivers_valid.back(), c.receiver_valid);
      EXPECT_EQ(impl.numbers.back(), 5u);
    } else {
      EXPECT_EQ(OnlyReport(watch).ordinal, 0u);
      // A refused request must leave the implementation untouched, even where one of its two
      // indices, taken alone, was valid.
      EXPECT_EQ(impl.numbers.size(), calls);
    }
  }
}

}  // namespace
}  // namespace ipc::bindings
