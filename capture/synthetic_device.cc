#include "capture/synthetic_device.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/functional/callback.h"
#include "base/logging.h"
#include "base/time/time.h"
#include "capture/jpeg_encoder.h"

namespace capture {

namespace {

std::atomic<bool> g_nv12_enabled{false};

struct FrameSize {
  int32_t width, height;
};
constexpr FrameSize kStandardSizes[6] = {{96, 96}, {320, 240}, {640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Tokens separated by commas and spaces; double quotes keep their text together.
std::vector<std::string> Tokenize(const std::string& text) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ',' || c == ' ')) {
      if (any) tokens.push_back(current);
      current.clear();
      any = false;
    } else {
      current.push_back(c);
      any = true;
    }
  }
  if (any) tokens.push_back(current);
  return tokens;
}

bool ParseInt(std::string_view text, int64_t* out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

bool ParseDouble(std::string_view text, double* out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

int32_t PixelFormatForDevice(int index) {
  if (index == 1) return kCapturePixelY16;
  if (index == 2) return kCapturePixelMJPEG;
  // NV12 also needs a capable platform; every Linux build here can take it.
  return g_nv12_enabled.load() ? kCapturePixelNV12 : kCapturePixelI420;
}

SyntheticDeviceSettings MakeSettings(int index, FrameDeliveryMode mode, const ControlSupport& controls,
                                     int32_t category, const std::vector<float>& rates) {
  SyntheticDeviceSettings settings;
  settings.device_id = SyntheticDeviceId(index);
  settings.delivery_mode = mode;
  settings.photo_config.control_support = controls;
  settings.category = category;
  const int32_t pixel_format = PixelFormatForDevice(index);
  for (const FrameSize& size : kStandardSizes) {
    for (float rate : rates) settings.supported_formats.push_back({size.width, size.height, rate, pixel_format});
  }
  return settings;
}

}  // namespace

void SetSyntheticNv12Enabled(bool enabled) { g_nv12_enabled = enabled; }
std::string SyntheticDeviceId(int index) { return "/synthetic/video" + std::to_string(index); }
std::string SyntheticDisplayName(int index) { return "synthetic video device " + std::to_string(index); }

void ParseSyntheticDeviceOptions(const std::string& options, std::vector<SyntheticDeviceSettings>* settings) {
  int64_t count = 1;
  std::vector<float> rates = {20.0f};
  FrameDeliveryMode mode = FrameDeliveryMode::OwnBuffers;
  ControlSupport controls{true, true, true};
  int32_t category = 0;
  for (const std::string& token : Tokenize(options)) {
    const size_t equals = token.find('=');
    if (equals == std::string::npos || token.find('=', equals + 1) != std::string::npos) {
      LOG(WARNING) << "Malformed synthetic capture option: " << token;
      return;
    }
    const std::string_view key = std::string_view(token).substr(0, equals);
    const std::string_view value = std::string_view(token).substr(equals + 1);
    if (EqualsIgnoringCase(key, "device-count")) {
      int64_t parsed = 0;
      if (ParseInt(value, &parsed)) count = std::clamp<int64_t>(parsed, 0, kMaxSyntheticDeviceCount);
    } else if (EqualsIgnoringCase(key, "fps")) {
      double parsed = 0;
      if (ParseDouble(value, &parsed)) {
        rates = {static_cast<float>(std::clamp<double>(parsed, kMinSyntheticFrameRate, kMaxSyntheticFrameRate))};
      }
    } else if (EqualsIgnoringCase(key, "ownership")) {
      if (value == "client") mode = FrameDeliveryMode::ClientBuffers;
    } else if (EqualsIgnoringCase(key, "controls-support")) {
      if (value == "none") {
        controls = {false, false, false};
      } else {
        controls = {false, false, false};
        size_t start = 0;
        while (start <= value.size()) {
          size_t bar = value.find('|', start);
          if (bar == std::string_view::npos) bar = value.size();
          const std::string_view name = value.substr(start, bar - start);
          if (name == "pan") {
            controls.pan = true;
          } else if (name == "tilt") {
            controls.tilt = true;
          } else if (name == "zoom") {
            controls.zoom = true;
          } else {
            LOG(WARNING) << "Unknown synthetic capture control: " << name;
          }
          start = bar + 1;
        }
      }
    } else if (EqualsIgnoringCase(key, "display-media-type")) {
      static constexpr const char* kCategories[] = {"tab", "browser", "window", "monitor"};
      for (int32_t i = 0; i < 4; ++i) {
        if (value == kCategories[i]) category = i;
      }
    } else if (EqualsIgnoringCase(key, "errors")) {
      SyntheticDeviceSettings device = MakeSettings(0, mode, controls, category, rates);
      if (value == "GetPhotoStateFails") {
        device.photo_config.get_photo_state_fails = true;
      } else if (value == "TakePhotoFails") {
        device.photo_config.take_photo_fails = true;
      } else if (value == "SetPhotoOptionsFails") {
        device.photo_config.set_photo_options_fails = true;
      } else {
        LOG(WARNING) << "Unknown synthetic capture failure: " << value;
        return;
      }
      settings->push_back(std::move(device));
      return;
    }
  }
  for (int i = 0; i < count; ++i) settings->push_back(MakeSettings(i, mode, controls, category, rates));
}

size_t FrameDeliverer::FrameBytes() const {
  return size_t(VideoFrameAllocationSize(format_.pixel_format, format_.width, format_.height));
}

void FrameDeliverer::PaintPlanarFrame(int64_t elapsed_us, uint8_t* frame) const {
  const size_t bytes = FrameBytes();
  if (format_.pixel_format == kCapturePixelY16) {
    std::memset(frame, 0, bytes);
    painter_->PaintFrame(elapsed_us, frame, format_.width * 2);
    return;
  }
  // Luma painted, chroma grey.
  const size_t luma = size_t(format_.width) * size_t(format_.height);
  std::memset(frame, 0, luma);
  painter_->PaintFrame(elapsed_us, frame, format_.width);
  if (bytes > luma) std::memset(frame + luma, 128, bytes - luma);
}

namespace {

class OwnBufferDeliverer final : public FrameDeliverer {
 public:
  using FrameDeliverer::FrameDeliverer;
  DelivererKind kind() const override { return DelivererKind::OwnBuffer; }
  void PaintAndDeliverNextFrame(int64_t elapsed_us) override {
    buffer_.resize(FrameBytes());
    PaintPlanarFrame(elapsed_us, buffer_.data());
    client_->OnIncomingCapturedData(buffer_.data(), buffer_.size(), format_, elapsed_us);
  }

 private:
  std::vector<uint8_t> buffer_;
};

class ClientBufferDeliverer final : public FrameDeliverer {
 public:
  using FrameDeliverer::FrameDeliverer;
  DelivererKind kind() const override { return DelivererKind::ClientBuffer; }
  void PaintAndDeliverNextFrame(int64_t elapsed_us) override {
    std::optional<ClientBuffer> buffer = client_->ReserveOutputBuffer(format_, FrameBytes());
    if (!buffer || buffer->size < FrameBytes()) return;  // the client has no buffer free: drop the frame
    PaintPlanarFrame(elapsed_us, buffer->data);
    client_->OnIncomingCapturedBuffer(*buffer, format_, elapsed_us);
  }
};

class JpegDeliverer final : public FrameDeliverer {
 public:
  using FrameDeliverer::FrameDeliverer;
  DelivererKind kind() const override { return DelivererKind::JpegEncoding; }
  void PaintAndDeliverNextFrame(int64_t elapsed_us) override {
    const int32_t stride = format_.width * 4;
    picture_.assign(size_t(stride) * size_t(format_.height), 0);
    painter_->PaintFrame(elapsed_us, picture_.data(), stride);
    std::vector<uint8_t> jpeg;
    if (!EncodeBgraToJpeg(picture_.data(), format_.width, format_.height, stride, kJpegQuality, &jpeg)) {
      LOG(ERROR) << "JPEG encoding of a synthetic frame failed";
      return;
    }
    client_->OnIncomingCapturedData(jpeg.data(), jpeg.size(), format_, elapsed_us);
  }

 private:
  static constexpr int kJpegQuality = 80;
  std::vector<uint8_t> picture_;
};

class GpuBufferDeliverer final : public FrameDeliverer {
 public:
  GpuBufferDeliverer(std::unique_ptr<SyntheticFramePainter> painter, std::shared_ptr<GpuMemoryBufferSupport> support)
      : FrameDeliverer(std::move(painter)), support_(std::move(support)) {}
  DelivererKind kind() const override { return DelivererKind::GpuMemoryBuffer; }
  void PaintAndDeliverNextFrame(int64_t elapsed_us) override {
    buffer_.resize(FrameBytes());
    PaintPlanarFrame(elapsed_us, buffer_.data());
    const int fd = support_->CreateBuffer(buffer_.data(), buffer_.size());
    if (fd < 0) return;
    client_->OnIncomingCapturedGpuBuffer(fd, buffer_.size(), format_, elapsed_us);
  }

 private:
  std::shared_ptr<GpuMemoryBufferSupport> support_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<FrameDeliverer> FrameDelivererFactory::CreateFrameDeliverer(const CaptureFormat& format,
                                                                            bool use_gpu_memory_buffers) const {
  int32_t painter_format = kPainterI420;
  switch (format.pixel_format) {
    case kCapturePixelI420: painter_format = kPainterI420; break;
    case kCapturePixelNV12: painter_format = kPainterNV12; break;
    case kCapturePixelMJPEG: painter_format = kPainterSkia32; break;
    case kCapturePixelY16: painter_format = kPainterY16; break;
    default: LOG(ERROR) << "Unexpected synthetic capture pixel format " << format.pixel_format; break;
  }
  auto painter = std::make_unique<SyntheticFramePainter>(painter_format, state_);
  FrameDeliveryMode mode = mode_;
  if (use_gpu_memory_buffers) {
    mode = FrameDeliveryMode::GpuMemoryBuffers;
  } else if (mode == FrameDeliveryMode::ClientBuffers && format.pixel_format == kCapturePixelMJPEG) {
    mode = FrameDeliveryMode::OwnBuffers;
  }
  switch (mode) {
    case FrameDeliveryMode::GpuMemoryBuffers:
      return std::make_unique<GpuBufferDeliverer>(
          std::move(painter), gmb_support_ ? gmb_support_ : std::make_shared<GpuMemoryBufferSupport>());
    case FrameDeliveryMode::ClientBuffers:
      return std::make_unique<ClientBufferDeliverer>(std::move(painter));
    case FrameDeliveryMode::OwnBuffers:
      break;
  }
  if (format.pixel_format == kCapturePixelMJPEG) return std::make_unique<JpegDeliverer>(std::move(painter));
  return std::make_unique<OwnBufferDeliverer>(std::move(painter));
}

SyntheticCaptureDevice::SyntheticCaptureDevice(std::vector<CaptureFormat> supported_formats,
                                               std::unique_ptr<FrameDelivererFactory> deliverer_factory,
                                               std::unique_ptr<SyntheticPhotoDevice> photo_device,
                                               std::shared_ptr<SyntheticDeviceState> state)
    : supported_formats_(std::move(supported_formats)),
      deliverer_factory_(std::move(deliverer_factory)),
      photo_device_(std::move(photo_device)),
      state_(std::move(state)) {}

SyntheticCaptureDevice::~SyntheticCaptureDevice() {
  {
    std::lock_guard hold(lock_);
    ++generation_;
  }
  thread_.Stop();
  deliverer_.reset();
  client_.reset();
}

void SyntheticCaptureDevice::AllocateAndStart(const CaptureParams& params, std::unique_ptr<CaptureClient> client) {
  std::lock_guard hold(lock_);
  ++generation_;
  client_ = std::move(client);
  // The supported format nearest the requested size (the first on a tie).
  const CaptureFormat& wanted = params.requested_format;
  const CaptureFormat* chosen = &supported_formats_.front();
  int64_t best = INT64_MAX;
  for (const CaptureFormat& format : supported_formats_) {
    const int64_t distance = std::abs(int64_t{format.width} - wanted.width) + std::abs(int64_t{format.height} - wanted.height);
    if (distance < best) {
      best = distance;
      chosen = &format;
    }
  }
  state_->format = *chosen;
  deliverer_ = deliverer_factory_->CreateFrameDeliverer(*chosen, params.buffer_kind == kBufferKindGpuMemory);
  deliverer_->Initialize(client_.get(), *chosen);
  client_->OnStarted();
  if (!thread_.IsRunning()) thread_.Start();
  start_us_ = NowMicros();
  frames_ = 0;
  thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce(&SyntheticCaptureDevice::CaptureTask, this, generation_));
}

void SyntheticCaptureDevice::StopAndDeAllocate() {
  std::lock_guard hold(lock_);
  ++generation_;
  deliverer_.reset();
  client_.reset();
}

void SyntheticCaptureDevice::CaptureTask(uint64_t generation) {
  std::lock_guard hold(lock_);
  if (generation != generation_ || !deliverer_) return;
  deliverer_->PaintAndDeliverNextFrame(NowMicros() - start_us_);
  ++frames_;
  const double rate = state_->format.frame_rate > 0 ? state_->format.frame_rate : 20.0;
  const int64_t due = start_us_ + static_cast<int64_t>(double(frames_) * 1e6 / rate);
  thread_.task_runner()->PostDelayedTask(base::SourceLocation::Current(),
                                         base::BindOnce(&SyntheticCaptureDevice::CaptureTask, this, generation),
                                         base::TimeDelta::FromMicroseconds(std::max<int64_t>(due - NowMicros(), 0)));
}

void FailingCaptureDevice::AllocateAndStart(const CaptureParams& params, std::unique_ptr<CaptureClient> client) {
  client->OnError(kCaptureErrorDeviceCreationFailed, base::SourceLocation::Current(), kNoFormatsMessage);
  client.reset();
}

void SyntheticDeviceFactory::GetDevicesInfo(DevicesInfoCallback callback) {
  std::vector<CaptureDeviceInfo> devices;
  for (size_t i = 0; i < settings_.size(); ++i) {
    CaptureDeviceInfo info;
    info.descriptor.display_name = SyntheticDisplayName(int(i));
    info.descriptor.device_id = settings_[i].device_id;
    info.descriptor.capture_api = kCaptureApiSoftware;
    info.descriptor.control_support = settings_[i].photo_config.control_support;
    info.descriptor.transport = kTransportOther;
    for (const SyntheticDeviceSettings& entry : settings_) {
      if (entry.device_id == settings_[i].device_id) {
        info.supported_formats.insert(info.supported_formats.end(), entry.supported_formats.begin(),
                                      entry.supported_formats.end());
      }
    }
    devices.push_back(std::move(info));
  }
  callback(std::move(devices));
}

CreateDeviceResult SyntheticDeviceFactory::CreateDevice(const CaptureDeviceDescriptor& descriptor) {
  CreateDeviceResult result;
  for (const SyntheticDeviceSettings& entry : settings_) {
    if (entry.device_id != descriptor.device_id) continue;
    result.device = CreateDeviceWithSettings(entry, nullptr);
    break;
  }
  if (!result.device) result.error = kCaptureErrorDeviceCreationFailed;
  return result;
}

std::unique_ptr<CaptureDevice> SyntheticDeviceFactory::CreateDeviceWithSettings(
    const SyntheticDeviceSettings& settings, std::shared_ptr<GpuMemoryBufferSupport> gmb_support) {
  if (settings.supported_formats.empty()) return std::make_unique<FailingCaptureDevice>();
  for (const CaptureFormat& format : settings.supported_formats) {
    const int32_t p = format.pixel_format;
    if (p != kCapturePixelI420 && p != kCapturePixelNV12 && p != kCapturePixelMJPEG && p != kCapturePixelY16) {
      return nullptr;
    }
  }
  auto state = std::make_shared<SyntheticDeviceState>();
  state->format.frame_rate = settings.supported_formats.front().frame_rate;
  state->format.pixel_format = settings.supported_formats.front().pixel_format;
  auto photo_painter = std::make_unique<SyntheticFramePainter>(kPainterSkia32, state);
  auto photo_device = std::make_unique<SyntheticPhotoDevice>(std::move(photo_painter), state, settings.photo_config);
  auto deliverers = std::make_unique<FrameDelivererFactory>(settings.delivery_mode, state, std::move(gmb_support));
  return std::make_unique<SyntheticCaptureDevice>(settings.supported_formats, std::move(deliverers),
                                                  std::move(photo_device), state);
}

}  // namespace capture
