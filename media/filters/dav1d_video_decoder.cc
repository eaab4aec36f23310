/*
 * Decodes AV1 through libdav1d and hands the pictures out as video frames that point into dav1d's
 * own memory. Initialize opens the library context, Decode feeds one buffer through the
 * send-and-fetch loop in DecodeDav1dBuffer, and the end-of-stream buffer drains what dav1d still
 * holds. The state steers Decode: a failure sticks until Reset or a successful Initialize, and
 * buffers after the end of the stream are acknowledged without being decoded. Frames go to the
 * output callback from inside the loop, so those a buffer yields come out before its completion
 * runs.
 */
#include "media/filters/dav1d_video_decoder.h"

#include <dav1d/dav1d.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "media/base/video_color.h"
#include "media/frames/video_frame_layout.h"
#include "media/frames/video_pixel_format.h"

namespace media {

namespace {

// Not a failure: from dav1d_send_data it means that pictures must be fetched before more data
// fits, from dav1d_get_picture that more data is needed first.
constexpr int kDav1dTryAgain = DAV1D_ERR(EAGAIN);

void DiscardDav1dLogMessage(void* /*cookie*/, const char* format, va_list arguments) {
  char text[256];
  std::vsnprintf(text, sizeof(text), format, arguments);
  // dav1d's own log output is not kept.
}

// Drops the reference that the wrapped input held.
void ReleaseWrappedBuffer(const uint8_t* /*data*/, void* cookie) {
  delete static_cast<EncodedBufferRef*>(cookie);
}

// A depth other than 8 or 10 takes the 12-bit format of its layout, so I420 at 10 bits gives
// YUV420P10 and at 12 bits YUV420P12.
int32_t PixelFormatOfPicture(const Dav1dPicture& picture) {
  const int bpc = picture.p.bpc;
  switch (picture.p.layout) {
    case DAV1D_PIXEL_LAYOUT_I420:
      return bpc == 8 ? kPixelFormatI420 : bpc == 10 ? kPixelFormatYUV420P10 : kPixelFormatYUV420P12;
    case DAV1D_PIXEL_LAYOUT_I422:
      return bpc == 8 ? kPixelFormatI422 : bpc == 10 ? kPixelFormatYUV422P10 : kPixelFormatYUV422P12;
    case DAV1D_PIXEL_LAYOUT_I444:
      return bpc == 8 ? kPixelFormatI444 : bpc == 10 ? kPixelFormatYUV444P10 : kPixelFormatYUV444P12;
    default:
      return kPixelFormatUnknown;  // monochrome has no frame format here
  }
}

// A frame over the picture's planes, which the default picture allocator places in one
// allocation, luma first; null when the picture cannot be shown as a frame.
VideoFrameRef BindPictureToFrame(const Dav1dPicture& picture, const VideoStreamConfig& config) {
  const int32_t format = PixelFormatOfPicture(picture);
  if (format == kPixelFormatUnknown || picture.p.w <= 0 || picture.p.h <= 0) return nullptr;
  const MediaSize coded{picture.p.w, picture.p.h};
  const auto* base = static_cast<const uint8_t*>(picture.data[0]);
  const ptrdiff_t chroma_stride = picture.stride[1];
  const ptrdiff_t u_offset = static_cast<const uint8_t*>(picture.data[1]) - base;
  const ptrdiff_t v_offset = static_cast<const uint8_t*>(picture.data[2]) - base;
  // The layout keeps unsigned offsets counted from the luma plane, so chroma placed before luma,
  // or rows stored bottom-up with a negative stride, cannot be expressed and is refused.
  if (!base || !picture.data[1] || !picture.data[2] || u_offset <= 0 || v_offset <= 0 ||
      picture.stride[0] <= 0 || chroma_stride <= 0)
    return nullptr;
  VideoFrameLayout layout = VideoFrameLayoutWithStrides(
      format, coded,
      {static_cast<int32_t>(picture.stride[0]), static_cast<int32_t>(chroma_stride),
       static_cast<int32_t>(chroma_stride)});
  // Only I420 halves the chroma rows, rounding up so that an odd last luma row keeps its chroma: 5
  // luma rows give (5 + 1) / 2 = 3.
  const int chroma_rows =
      picture.p.layout == DAV1D_PIXEL_LAYOUT_I420 ? (picture.p.h + 1) / 2 : picture.p.h;
  layout.planes[0].offset = 0;
  layout.planes[0].size = static_cast<uint64_t>(picture.stride[0]) * picture.p.h;
  layout.planes[1].offset = static_cast<uint64_t>(u_offset);
  layout.planes[1].size = static_cast<uint64_t>(chroma_stride) * chroma_rows;
  layout.planes[2].offset = static_cast<uint64_t>(v_offset);
  layout.planes[2].size = static_cast<uint64_t>(chroma_stride) * chroma_rows;
  std::optional<uint64_t> end = LayoutBufferEnd(layout);
  if (!end) return nullptr;

  MediaRect visible = config.visible_rect();
  // The picture's size comes from the bitstream and can differ from the configuration. A
  // configured rectangle that is empty or ends past the picture gives way to the whole picture:
  // 1920x1080 at 0,0 on a 1280x720 picture becomes 1280x720.
  if (visible.width <= 0 || visible.height <= 0 || visible.x + visible.width > coded.width ||
      visible.y + visible.height > coded.height)
    visible = {0, 0, coded.width, coded.height};
  MediaSize natural = config.natural_size();
  if (natural.width <= 0 || natural.height <= 0) natural = {visible.width, visible.height};
  return WrapExternalDataWithLayout(layout, visible, natural, base, *end, picture.m.timestamp);
}

}  // namespace

// The steps are exclusive at the top: 299 rows give 6, 300 give 8, 699 still 8, and 700 give 15.
int Dav1dDesiredThreadCount(int coded_height) {
  if (coded_height < 300) return 6;
  if (coded_height < 700) return 8;
  return 15;
}

Dav1dBasedVideoDecoder::Dav1dBasedVideoDecoder(std::unique_ptr<MediaEventLog> log,
                                               bool bind_callbacks)
    : media_log_(std::move(log)), bind_callbacks_(bind_callbacks) {}

Dav1dBasedVideoDecoder::~Dav1dBasedVideoDecoder() { CloseDecoder(); }

void Dav1dBasedVideoDecoder::CloseDecoder() {
  if (decoder_) dav1d_close(&decoder_);
  decoder_ = nullptr;
}

// Posting keeps the completion from running inside the caller's own call. Without a current task
// runner, or with callbacks unbound, it runs before Finish returns, so callers make Finish their
// last step.
void Dav1dBasedVideoDecoder::Finish(DecoderDoneCallback done, MediaStatus status) {
  std::shared_ptr<base::SequencedTaskRunner> runner =
      bind_callbacks_ ? base::GetCurrentSequencedTaskRunner() : nullptr;
  if (!runner) {
    std::move(done).Run(std::move(status));
    return;
  }
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(std::move(done), std::move(status)));
}

void Dav1dBasedVideoDecoder::Initialize(const VideoStreamConfig& config, bool low_delay,
                                        DecryptionModuleContext* /*context*/,
                                        DecoderDoneCallback done, OutputCallback output,
                                        DecoderWaitingCallback /*waiting*/) {
  // Both rejections come before CloseDecoder, so a configuration refused here leaves an earlier
  // decoder, its state and its output callback in place.
  if (config.is_encrypted()) {
    Finish(std::move(done), MakeDecoderStatus(203, "the AV1 decoder takes no encrypted content"));
    return;
  }
  if (config.codec() != VideoCodec::kAv1) {
    MediaStatus status = MakeDecoderStatus(201, "the AV1 decoder takes only AV1");
    status.data()->data["codec"] = MediaValue(std::string(VideoCodecName(config.codec())));
    Finish(std::move(done), std::move(status));
    return;
  }
  CloseDecoder();
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = GetVideoDecoderThreadCount(Dav1dDesiredThreadCount(config.coded_size().height));
  // With a delay of one frame dav1d does not hold pictures back to work on several frames in
  // parallel, which trades throughput for latency.
  if (low_delay) settings.max_frame_delay = 1;
  // The limit is 268435456 pixels, as many as 16384 by 16384; dav1d refuses larger frames.
  settings.frame_size_limit = kDav1dFrameSizeLimit;
  settings.logger.cookie = nullptr;
  // Takes the place of dav1d's default logger, which writes to stderr.
  settings.logger.callback = DiscardDav1dLogMessage;
  if (dav1d_open(&decoder_, &settings) < 0) {
    decoder_ = nullptr;
    Finish(std::move(done), MakeDecoderStatus(205, "the AV1 decoder could not be opened"));
    return;
  }
  threads_ = settings.n_threads;
  max_frame_delay_ = settings.max_frame_delay;
  config_ = config;
  state_ = State::kNormal;
  output_callback_ = std::move(output);
  Finish(std::move(done), MediaStatus());
}

void Dav1dBasedVideoDecoder::Decode(EncodedBufferRef buffer, DecoderDoneCallback done) {
  CHECK(state_ != State::kUninitialized) << "decode before initialisation";
  if (state_ == State::kError) {
    Finish(std::move(done), MakeDecoderStatus(1, "the AV1 decoder failed earlier"));
    return;
  }
  if (state_ == State::kDecodeFinished) {
    Finish(std::move(done), MediaStatus());
    return;
  }
  if (!DecodeDav1dBuffer(buffer)) {
    state_ = State::kError;
    Finish(std::move(done), MakeDecoderStatus(1, "AV1 decoding failed"));
    return;
  }
  // The drain above has already delivered the last pictures, so the end-of-stream frame follows
  // all of them and still precedes the completion.
  if (buffer->end_of_stream()) {
    state_ = State::kDecodeFinished;
    if (output_callback_) output_callback_.Run(CreateEndOfStreamVideoFrame());
  }
  Finish(std::move(done), MediaStatus());
}

void Dav1dBasedVideoDecoder::Reset(base::OnceClosure done) {
  // The flush drops queued data and pictures not yet fetched, so nothing from before the reset
  // comes out later. A finished or failed decoder accepts buffers again; one that was never
  // initialised stays so.
  if (decoder_) dav1d_flush(decoder_);
  if (state_ != State::kUninitialized) state_ = State::kNormal;
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  if (!runner || !bind_callbacks_) {
    std::move(done).Run();
    return;
  }
  runner->PostTask(base::SourceLocation::Current(), std::move(done));
}

bool Dav1dBasedVideoDecoder::DecodeDav1dBuffer(const EncodedBufferRef& buffer) {
  Dav1dData data{};
  const bool has_data = !buffer->end_of_stream();
  if (has_data) {
    // dav1d reads the payload in place and may keep it after this call, so a heap copy of the
    // reference holds the buffer until ReleaseWrappedBuffer deletes it. When wrapping fails dav1d
    // has not taken the cookie, and it is deleted here.
    auto* cookie = new EncodedBufferRef(buffer);
    if (dav1d_data_wrap(&data, buffer->data(), buffer->size(), ReleaseWrappedBuffer,
                        cookie) < 0) {
      delete cookie;
      return false;
    }
    // dav1d carries this value over to the picture decoded from the data, and BindPictureToFrame
    // reads it back as the frame's timestamp.
    data.m.timestamp = buffer->timestamp().InMicroseconds();
  }

  // Each round offers the rest of the data, then fetches at most one picture. If dav1d is full,
  // the send returns try-again, the fetch makes room and the next round sends again. Once the data
  // is used up the call ends, and pictures still inside dav1d come out with later buffers or the
  // drain. For end of stream nothing is sent, and fetching goes on until dav1d has no more.
  while (true) {
    if (has_data) {
      if (data.sz == 0) {
        dav1d_data_unref(&data);
        return true;
      }
      const int sent = dav1d_send_data(decoder_, &data);
      if (sent < 0 && sent != kDav1dTryAgain) {
        MEDIA_LOG(kError, media_log_.get())
            << "Sending data to the AV1 decoder failed: " << buffer->Describe(false);
        // Gives back the unsent bytes, and with them the cookie's hold on the buffer; the later
        // failure paths do the same.
        dav1d_data_unref(&data);
        return false;
      }
    }

    auto picture = std::make_unique<Dav1dPicture>();
    std::memset(picture.get(), 0, sizeof(Dav1dPicture));
    const int got = dav1d_get_picture(decoder_, picture.get());
    if (got == kDav1dTryAgain) {
      if (has_data) continue;
      return true;  // drained
    }
    if (got < 0) {
      MEDIA_LOG(kError, media_log_.get())
          << "Getting a picture from the AV1 decoder failed: " << buffer->Describe(false);
      if (has_data) dav1d_data_unref(&data);
      return false;
    }

    // A picture that cannot become a frame fails the whole buffer, which puts the decoder into the
    // error state.
    VideoFrameRef frame = BindPictureToFrame(*picture, config_);
    if (!frame) {
      MEDIA_LOG(kDebug, media_log_.get()) << "No frame could be made from an AV1 picture";
      dav1d_picture_unref(picture.get());
      if (has_data) dav1d_data_unref(&data);
      return false;
    }
    const Dav1dSequenceHeader* header = picture->seq_hdr;
    VideoColorSpace color_space;
    if (header) {
      color_space = ColorDescriptionToColorSpace(MakeColorDescriptionFromCodes(
          header->pri, header->trc, header->mtrx, header->color_range ? 2 : 1));
    }
    // The colours in the sequence header win; the configuration's stand in when the header is
    // missing or gives no valid colour space.
    if (!color_space.IsValid()) color_space = ColorDescriptionToColorSpace(config_.color());
    frame->set_color_space(color_space);
    frame->set_hdr_metadata(config_.hdr_metadata());
    frame->metadata().key_frame = picture->frame_hdr && picture->frame_hdr->frame_type == DAV1D_FRAME_TYPE_KEY;
    // The picture lives as long as the frame that shows it.
    std::shared_ptr<Dav1dPicture> kept(picture.release(), [](Dav1dPicture* held) {
      dav1d_picture_unref(held);
      delete held;
    });
    // The callback does nothing when run; its bound argument is what keeps the picture. When the
    // callback goes, the last pointer goes with it and the deleter returns the picture to dav1d.
    // Releasing it sooner would leave the frame's planes pointing at memory that dav1d may reuse.
    AddVideoFrameDestructionObserver(*frame, base::BindOnce([](std::shared_ptr<Dav1dPicture>) {},
                                                            std::move(kept)));
    if (output_callback_) output_callback_.Run(std::move(frame));
  }
}

}  // namespace media
