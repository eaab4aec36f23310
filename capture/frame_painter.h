// The moving test picture of the synthetic capture devices and the photo state they report. The
// picture is a wedge that sweeps like a clock hand, an optional translucent disc and a line with
// the elapsed time and the frame number, following the device's simulated pan, tilt and zoom.
#ifndef BRONTILE_CAPTURE_FRAME_PAINTER_H_
#define BRONTILE_CAPTURE_FRAME_PAINTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_types.h"

namespace capture {

// State shared by a synthetic device, its painters and its photo device.
struct SyntheticDeviceState {
  double pan = 100;
  double tilt = 100;
  double zoom = 100;
  double value_a = 50;
  int32_t mode_a = 1;
  double value_b = 50;
  int32_t mode_b = 1;
  CaptureFormat format;
  bool indicator = false;
};

// Painter formats.
inline constexpr int32_t kPainterI420 = 0;   // the luma plane, 8 bits
inline constexpr int32_t kPainterSkia32 = 1; // 32-bit colour (MJPEG and photos)
inline constexpr int32_t kPainterY16 = 2;    // painted as 8 bits, widened to 16
inline constexpr int32_t kPainterNV12 = 3;   // the luma plane, 8 bits

// Constants of the picture: zoom Z is the identity scale, pan and tilt P centre the picture,
// D divides the frame into pan steps; the wedge sweeps S degrees a second modulo M.
inline constexpr double kPainterZoomIdentity = 100.0;   // Z
inline constexpr double kPainterPanOffset = -100.0;     // P: pan + P is 0 at pan 100
inline constexpr double kPainterPanDivisor = 200.0;     // D
inline constexpr double kPainterSweepPerSecond = 36.0;  // S
inline constexpr double kPainterSweepModulus = 360.0;   // M
inline constexpr double kPainterFrameDivisor = 1000.0;  // frame number = ms x rate / 1000
inline constexpr float kPainterTextScale = 2.0f;

class SyntheticFramePainter {
 public:
  SyntheticFramePainter(int32_t painter_format, std::shared_ptr<SyntheticDeviceState> state)
      : painter_format_(painter_format), state_(std::move(state)) {}
  int32_t painter_format() const { return painter_format_; }
  const SyntheticDeviceState& state() const { return *state_; }

  // Paints the state's frame size into `pixels` with `stride` bytes a row (for Y16, bytes of the
  // 16-bit rows).
  void PaintFrame(int64_t elapsed_us, uint8_t* pixels, int32_t stride) const;

 private:
  int32_t painter_format_;
  std::shared_ptr<SyntheticDeviceState> state_;
};

// The text line of the picture: "h:mm:ss:mmm frame".
std::string SyntheticFrameText(int64_t elapsed_us, float frame_rate);

struct PhotoRange {
  double max = 0, min = 0, current = 0, step = 0;
  bool operator==(const PhotoRange&) const = default;
};

struct PhotoState {
  int32_t first_mode_value = 0;
  std::vector<int32_t> first_supported_modes;
  int32_t first_current_mode = 0;
  PhotoRange ranges[8];  // the first to the eighth range
  std::vector<int32_t> second_supported_modes;
  int32_t second_current_mode = 0;
  PhotoRange ninth_range;
  PhotoRange pan, tilt, zoom;
  uint8_t flag_a = 0, flag_b = 0;
  int32_t value = 0;
  PhotoRange height, width;
  std::vector<int32_t> supported_light_modes;
  bool indicator = false;
};

struct PhotoConfig {
  ControlSupport control_support{true, true, true};
  bool get_photo_state_fails = false;
  bool set_photo_options_fails = false;
  bool take_photo_fails = false;
};

// The settable photo options; an absent value leaves the state's as it is.
struct PhotoOptions {
  std::optional<double> pan, tilt, zoom;
  std::optional<bool> indicator;
};

class SyntheticPhotoDevice {
 public:
  using PhotoStateCallback = std::function<void(std::unique_ptr<PhotoState>)>;
  using SetOptionsCallback = std::function<void(bool)>;
  // A JPEG picture.
  using TakePhotoCallback = std::function<void(std::vector<uint8_t>)>;
  SyntheticPhotoDevice(std::unique_ptr<SyntheticFramePainter> painter, std::shared_ptr<SyntheticDeviceState> state,
                       PhotoConfig config)
      : painter_(std::move(painter)), state_(std::move(state)), config_(config) {}
  // Runs the callback once with the photo state, or drops it unrun when the query is set to fail.
  void GetPhotoState(PhotoStateCallback callback) const;
  // Sets pan, tilt and zoom (each clamped to 100..400, the ranges the photo state reports) and
  // the indicator, then runs the callback with true; dropped unrun when setting is set to fail.
  void SetPhotoOptions(const PhotoOptions& options, SetOptionsCallback callback);
  // Paints the picture at the state's frame size, `elapsed_us` into capture, and runs the callback
  // with its JPEG form; dropped unrun when taking photos is set to fail or encoding fails.
  void TakePhoto(int64_t elapsed_us, TakePhotoCallback callback) const;
  const PhotoConfig& config() const { return config_; }

 private:
  std::unique_ptr<SyntheticFramePainter> painter_;
  std::shared_ptr<SyntheticDeviceState> state_;
  PhotoConfig config_;
};

}  // namespace capture

#endif  // BRONTILE_CAPTURE_FRAME_PAINTER_H_
