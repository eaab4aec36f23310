// The browser hooks' second slot: the delegate of device requests the engine answers with a
// discovery scan of its own. Its scan chooser turns what the scan reports into one page event,
// kScanDeviceSelectionEvent (event, deviceList, select), emitted again whenever the list or the
// scan's state changes; an application that does not take it gets the first device found (or,
// once the scan has finished, the device with the smallest id; none: the request is cancelled).
// Its request emitter asks the session's details-request handler to confirm a frame's request
// (handleDetailsRequests) and hands the engine a result and a trimmed text. UI thread.
#ifndef BRONTILE_RUNTIME_API_DEVICE_SCAN_CHOOSER_H_
#define BRONTILE_RUNTIME_API_DEVICE_SCAN_CHOOSER_H_

#include <v8.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/values/variant_value.h"
#include "engine/browser/device_access.h"

namespace runtime {

inline constexpr char kScanDeviceSelectionEvent[] = "choose-bluetooth-device";
inline constexpr char kScanDeviceNameKey[] = "deviceName";
// The request's details: its subject, its kind's text, the frame and the optional text; the
// answer: whether it was confirmed and the text (the same key as the request's).
inline constexpr char kRequestSubjectKey[] = "deviceId";
inline constexpr char kRequestKindKey[] = "pairingKind";
inline constexpr char kRequestFrameKey[] = "frame";
inline constexpr char kRequestTextKey[] = "pin";
inline constexpr char kRequestConfirmedKey[] = "confirmed";
inline constexpr const char* kRequestKindTexts[] = {"confirm", "confirmPin", "providePin", "unknown"};
// Kind 0 gives the first text, 1 the second, 4 the third, any other the fourth.
const char* RequestKindText(int32_t kind);

class ScanDeviceChooser : public engine::ScanChooser {
 public:
  // Answers the page's script object; empty when it has none (every emission then counts as not
  // prevented).
  using WrapperGetter = base::RepeatingCallback<v8::Local<v8::Object>()>;

  ScanDeviceChooser(WrapperGetter wrapper, engine::ScanChooserEventHandler handler);
  ScanDeviceChooser(const ScanDeviceChooser&) = delete;
  ScanDeviceChooser& operator=(const ScanDeviceChooser&) = delete;
  ~ScanDeviceChooser() override;

  // engine::ScanChooser:
  void SetAdapterPresence(int32_t presence) override;
  void ShowDiscoveryState(int32_t state) override;
  void AddOrUpdateDevice(const std::string& device_id, bool update_name, const std::u16string& name) override;

  bool refreshing() const { return refreshing_; }
  const std::map<std::string, std::u16string>& devices() const { return devices_; }

 private:
  // Whether a listener prevented the default.
  bool Emit();

  std::map<std::string, std::u16string> devices_;
  WrapperGetter wrapper_;
  engine::ScanChooserEventHandler handler_;
  bool refreshing_ = false;
  bool rescan_ = false;
};

class ScanChooserDelegate final : public engine::ScanChooserDelegate {
 public:
  ScanChooserDelegate() = default;
  ScanChooserDelegate(const ScanChooserDelegate&) = delete;
  ScanChooserDelegate& operator=(const ScanChooserDelegate&) = delete;

  // engine::ScanChooserDelegate:
  // Emits on the frame's page object; null when the frame has no page.
  std::unique_ptr<engine::ScanChooser> CreateScanDeviceChooser(engine::FrameHost* frame,
                                                               engine::ScanChooserEventHandler handler) override;
  void EmitRequest(engine::FrameHost* frame, const std::u16string& subject, engine::DeviceRequestCallback callback,
                   int32_t kind, const std::optional<std::string>& text) override;

  // The answer of a request: result 0 when confirmed is true (1 otherwise, also without the
  // key), and the text trimmed of white space (empty without it). Dropped, the callback unrun,
  // once the delegate is gone.
  static void OnRequestAnswered(base::WeakReference<ScanChooserDelegate> delegate,
                                engine::DeviceRequestCallback callback, base::VariantValue answer);

  base::WeakReference<ScanChooserDelegate> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  base::WeakReferenceFactory<ScanChooserDelegate> weak_factory_{this};
};

// UTF-8 text trimmed of Unicode white space at both ends.
std::string TrimRequestText(const std::string& text);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DEVICE_SCAN_CHOOSER_H_
