// The desktop's own picker of screens and windows to capture: the desktop portal's screen-cast
// interface (org.freedesktop.portal.ScreenCast on the session bus). The desktop asks the user,
// then answers with what was picked, or that the picker was dismissed. One pick per picker.
// Made and told on the main thread; the portal's requests run on a bus thread of their own.
//
//   std::unique_ptr<ScreenCastPicker> picker = ScreenCastPicker::Create();   // null: no portal
//   picker->Pick(/*screens=*/true, /*windows=*/true, std::move(picked), std::move(dismissed));
#ifndef BRONTILE_PLATFORM_DESKTOP_SCREENCAST_PICKER_H_
#define BRONTILE_PLATFORM_DESKTOP_SCREENCAST_PICKER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class BusThread;

// One stream the user picked.
struct PickedSource {
  enum class Kind { kScreen, kWindow };
  Kind kind = Kind::kScreen;
  // The stream's node in the desktop's media server.
  uint32_t node_id = 0;
  // The stream's own id (empty when the desktop gives none).
  std::string id;
  int32_t width = 0;
  int32_t height = 0;
};

inline constexpr char kScreenCastPortalName[] = "org.freedesktop.portal.Desktop";

class ScreenCastPicker {
 public:
  // Null when the session bus has no portal.
  static std::unique_ptr<ScreenCastPicker> Create();
  ~ScreenCastPicker();
  ScreenCastPicker(const ScreenCastPicker&) = delete;
  ScreenCastPicker& operator=(const ScreenCastPicker&) = delete;

  // Asks the desktop for a screen or a window (those of the kinds asked for). `picked` runs with
  // the picked streams, or `dismissed` when the user dismissed the picker or the portal failed
  // (one of them, once, on the main thread; neither once the picker went). A second Pick does
  // nothing.
  void Pick(bool screens, bool windows, std::function<void(std::vector<PickedSource>)> picked,
            std::function<void()> dismissed);

 private:
  struct Session;
  explicit ScreenCastPicker(std::unique_ptr<BusThread> bus);

  std::unique_ptr<BusThread> bus_;
  std::shared_ptr<Session> session_;
  bool started_ = false;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_DESKTOP_SCREENCAST_PICKER_H_
