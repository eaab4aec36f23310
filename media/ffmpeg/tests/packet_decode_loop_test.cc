#include "media/ffmpeg/packet_decode_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace media {
namespace {

// A float PCM decoder: one frame per packet.
AvCodecContextPtr PcmContext() {
  AvCodecContextPtr context(avcodec_alloc_context3(nullptr));
  context->sample_rate = 8000;
  av_channel_layout_default(&context->ch_layout, 1);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_F32LE);
  EXPECT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
  return context;
}

TEST(PacketDecodeLoopTest, FramesDrainAndCallbackRefusal) {
  AvCodecContextPtr context = PcmContext();
  FfmpegPacketDecodeLoop loop(context.get(), false);
  std::vector<float> samples(16, 0.5f);
  AvPacketPtr packet = AllocatePacket();
  packet->data = reinterpret_cast<uint8_t*>(samples.data());
  packet->size = static_cast<int>(samples.size() * sizeof(float));
  int frames = 0;
  auto count = [&](AVFrame* frame) {
    EXPECT_EQ(frame->nb_samples, 16);
    ++frames;
    return true;
  };
  EXPECT_EQ(loop.RunPacketDecode(packet.get(), count), PacketDecodeStatus::kOk);
  EXPECT_EQ(frames, 1);
  // A false answer stops the loop at once.
  EXPECT_EQ(loop.RunPacketDecode(packet.get(), [](AVFrame*) { return false; }),
            PacketDecodeStatus::kFrameProcessingFailed);
  // Draining ends at FFmpeg's end of file; a packet after it cannot be sent.
  EXPECT_EQ(loop.RunPacketDecode(nullptr, count), PacketDecodeStatus::kOk);
  EXPECT_EQ(loop.RunPacketDecode(packet.get(), count), PacketDecodeStatus::kOk);
  EXPECT_EQ(frames, 1);
}

TEST(PacketDecodeLoopTest, SendFailures) {
  AvCodecContextPtr context = PcmContext();
  FfmpegPacketDecodeLoop loop(context.get(), true);
  // Three bytes are not a whole float sample.
  uint8_t odd[3] = {1, 2, 3};
  AvPacketPtr packet = AllocatePacket();
  packet->data = odd;
  packet->size = 3;
  EXPECT_EQ(loop.RunPacketDecode(packet.get(), [](AVFrame*) { return true; }),
            PacketDecodeStatus::kSendPacketFailed);
}

}  // namespace
}  // namespace media
