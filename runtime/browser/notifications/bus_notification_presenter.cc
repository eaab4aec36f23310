// The desktop's presenter: each notification is one Notify call to the session bus's notification
// service, made from its toast document (toast_content.h); the service's action, close and reply
// signals come back as the notification's reports.
#include <map>
#include <optional>
#include <string_view>
#include <memory>
#include <string>
#include <utility>

#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "base/strings/utf.h"
#include "graphics/core/color_type.h"
#include "graphics/core/pixel_format.h"
#include "platform/notifications/notification_service.h"
#include "runtime/browser/notifications/notification_presenter.h"
#include "runtime/browser/notifications/toast_content.h"
#include "runtime/startup/app_identity.h"

namespace runtime {
namespace {

class BusNotificationPresenter;

// Straight 8-bit RGBA of a bitmap of any known colour type; none for an empty bitmap.
std::optional<platform::NotificationImage> BitmapToImage(const graphics::Bitmap& bitmap) {
  if (bitmap.width() <= 0 || bitmap.height() <= 0 || !bitmap.pixels() ||
      bitmap.color_type() == graphics::kUnknownColorType)
    return std::nullopt;
  platform::NotificationImage image;
  image.width = bitmap.width();
  image.height = bitmap.height();
  image.rgba.reserve(static_cast<size_t>(image.width) * image.height * 4);
  const int32_t pixel_bytes = graphics::BytesPerPixelForColorType(bitmap.color_type());
  const bool premultiplied = bitmap.alpha_type() == graphics::kPremulAlphaType;
  for (int32_t y = 0; y < image.height; ++y) {
    const auto* row = static_cast<const uint8_t*>(bitmap.pixels()) + static_cast<uint64_t>(y) * bitmap.row_bytes();
    for (int32_t x = 0; x < image.width; ++x) {
      graphics::FloatColor color = graphics::LoadPixel(bitmap.color_type(), row + static_cast<int64_t>(x) * pixel_bytes);
      if (premultiplied && color.a > 0) {
        color.r /= color.a;
        color.g /= color.a;
        color.b /= color.a;
      }
      for (float channel : {color.r, color.g, color.b, color.a}) {
        const float clamped = channel < 0 ? 0 : channel > 1 ? 1 : channel;
        image.rgba.push_back(static_cast<uint8_t>(clamped * 255.0f + 0.5f));
      }
    }
  }
  return image;
}

std::optional<uint8_t> UrgencyLevel(const std::u16string& urgency) {
  if (urgency == u"low") return 0;
  if (urgency == u"normal") return 1;
  if (urgency == u"critical") return 2;
  return std::nullopt;
}

// The toast's texts, actions, silence and reminder, with what the options give beyond the toast:
// the subtitle before the body, the numbered actions, the reply field, the urgency, the sound,
// the icon's pixels.
platform::NotificationRequest BuildRequest(const NotificationOptions& options, const ToastDocument& toast) {
  const ToastReading reading = ReadToast(toast);
  platform::NotificationRequest request;
  // The desktop names the application that notifies: its own name, not the framework's.
  GetApplicationName(&request.app_name);
  constexpr std::string_view kFileScheme = "file://";
  if (options.iconUrl.starts_with(kFileScheme)) request.app_icon = options.iconUrl.substr(kFileScheme.size());
  request.summary = reading.summary;
  std::string body = base::Utf16ToUtf8(options.subtitle);
  if (!body.empty() && !reading.body.empty()) body += "\n";
  body += reading.body;
  request.body = body;
  request.actions.emplace_back(platform::kNotificationDefaultAction, "");
  for (size_t i = 0; i < options.actions.size(); ++i)
    request.actions.emplace_back(std::to_string(i), base::Utf16ToUtf8(options.actions[i].text));
  if (options.hasReply) request.actions.emplace_back(platform::kNotificationReplyAction, "Reply");
  for (const auto& action : reading.actions) request.actions.push_back(action);
  request.urgency = UrgencyLevel(options.urgency);
  if (reading.reminder) {
    if (!request.urgency) request.urgency = 2;
    request.expire_timeout = 0;
  }
  request.suppress_sound = reading.silent;
  request.sound_name = base::Utf16ToUtf8(options.sound);
  request.image = BitmapToImage(options.icon);
  if (!request.image) request.image_path = reading.image_path;
  return request;
}

class BusNotification final : public Notification {
 public:
  BusNotification(NotificationDelegate* delegate, BusNotificationPresenter* presenter);
  ~BusNotification() override;

  void Show(const NotificationOptions& options) override;
  void Dismiss() override;

  void OnAction(const std::string& key);
  // The service closed it: `by_user` keeps it (closed, until its owner closes or the presenter
  // removes it); any other close removes it.
  void OnClosed(bool by_user);
  void OnReply(const std::string& text) {
    if (delegate()) delegate()->NotificationReplied(base::Utf8ToUtf16(text));
  }

 private:
  void OnShown(uint32_t id, const std::string& error);

  BusNotificationPresenter* bus_presenter_;
  uint32_t service_id_ = 0;
  size_t action_count_ = 0;
  bool dismissed_ = false;
};

class BusNotificationPresenter final : public NotificationPresenter, public platform::NotificationServiceObserver {
 public:
  bool Connect() {
    service_ = platform::NotificationService::Connect(this);
    if (service_ && !icons_.CreateUniqueTempDir()) LOG(WARNING) << "no folder for notification icons";
    return service_ != nullptr;
  }
  // Where the toasts' icon files go; deleted with the presenter.
  const base::FilePath& icon_folder() const { return icons_.GetPath(); }
  ~BusNotificationPresenter() override { DeleteAllNotifications(); }

  platform::NotificationService* service() const { return service_.get(); }
  void Track(uint32_t id, BusNotification* notification) { shown_[id] = notification; }
  void Untrack(uint32_t id) { shown_.erase(id); }

 protected:
  std::unique_ptr<Notification> CreateNotificationObject(NotificationDelegate* delegate) override {
    return std::make_unique<BusNotification>(delegate, this);
  }

 private:
  BusNotification* Find(uint32_t id) const {
    auto found = shown_.find(id);
    return found == shown_.end() ? nullptr : found->second;
  }

  // platform::NotificationServiceObserver:
  void OnActionInvoked(uint32_t id, const std::string& key) override {
    if (BusNotification* notification = Find(id)) notification->OnAction(key);
  }
  void OnNotificationClosed(uint32_t id, uint32_t reason) override {
    if (BusNotification* notification = Find(id)) notification->OnClosed(reason == kClosedByUser);
  }
  // The close reason of a notification the user dismissed.
  static constexpr uint32_t kClosedByUser = 2;
  void OnNotificationReplied(uint32_t id, const std::string& text) override {
    if (BusNotification* notification = Find(id)) notification->OnReply(text);
  }

  // The notifications the service has ids for. Declared before the service, so that the service
  // (and its reports) goes first.
  std::map<uint32_t, BusNotification*> shown_;
  base::ScopedTempDir icons_;
  std::unique_ptr<platform::NotificationService> service_;
};

BusNotification::BusNotification(NotificationDelegate* delegate, BusNotificationPresenter* presenter)
    : Notification(delegate, presenter), bus_presenter_(presenter) {}

BusNotification::~BusNotification() {
  if (service_id_ != 0) bus_presenter_->Untrack(service_id_);
}

void BusNotification::Show(const NotificationOptions& options) {
  action_count_ = options.actions.size();
  std::unique_ptr<ToastDocument> toast;
  if (!options.toastXml.empty()) {
    // The application's own toast, as it stands.
    std::string error;
    const int32_t code = LoadToastXml(options.toastXml, &toast, &error);
    if (code < 0) {
      const std::string message = ToastStepMessage("Loading the toast XML", code) + ": " + error;
      ToastDebugLog(message);
      return NotificationFailedAndRemove(message);
    }
  } else {
    std::string icon_path;
    if (options.icon.width() > 0 && !bus_presenter_->icon_folder().empty())
      icon_path = SaveToastIconFile(bus_presenter_->icon_folder(), options.icon, options.iconUrl);
    // A failure has been reported, and this notification is gone.
    if (BuildToastContent(this, options.title, options.body, icon_path, options.timeoutType, options.silent, &toast) < 0)
      return;
  }
  base::WeakReference<Notification> self = GetWeakReference();
  bus_presenter_->service()->Notify(
      BuildRequest(options, *toast), base::BindOnce(
                                 [](base::WeakReference<Notification> self, uint32_t id, const std::string& error) {
                                   if (Notification* notification = self.get())
                                     static_cast<BusNotification*>(notification)->OnShown(id, error);
                                 },
                                 self));
}

void BusNotification::OnClosed(bool by_user) {
  ToastDebugLog(by_user ? "dismissed by the user" : "closed");
  if (!by_user) return NotifyDelegateClosed(true);
  // Its id is done with: nothing more comes for it, and nothing is sent for it.
  bus_presenter_->Untrack(service_id_);
  service_id_ = 0;
  NotifyDelegateClosed(false);
}

void BusNotification::OnShown(uint32_t id, const std::string& error) {
  if (!error.empty()) {
    ToastDebugLog("showing failed: " + error);
    return NotificationFailedAndRemove(error);
  }
  ToastDebugLog("shown as " + std::to_string(id));
  service_id_ = id;
  bus_presenter_->Track(id, this);
  // Dismissed while the service had not answered yet: closed now.
  if (dismissed_) return bus_presenter_->service()->CloseNotification(id);
  if (delegate()) delegate()->NotificationDisplayed();
}

void BusNotification::Dismiss() {
  // Closed by the user already: nothing is on screen; it goes.
  if (isClosed()) return DiscardNotification();
  dismissed_ = true;
  // The service's close report removes the notification.
  if (service_id_ != 0) bus_presenter_->service()->CloseNotification(service_id_);
}

void BusNotification::OnAction(const std::string& key) {
  // The reminder's button: closed, as the service's close will report.
  if (key == kToastDismissArgument) return Dismiss();
  if (key == platform::kNotificationDefaultAction) {
    // Clicked: the delegate hears of it, then the notification goes (off the screen too, in case
    // the service keeps it).
    ToastDebugLog("activated");
    base::WeakReference<Notification> self = GetWeakReference();
    if (delegate()) delegate()->NotificationClick();
    if (!self.get()) return;
    if (service_id_ != 0) {
      bus_presenter_->service()->CloseNotification(service_id_);
      bus_presenter_->Untrack(service_id_);
      service_id_ = 0;
    }
    return Destroy();
  }
  if (!delegate()) return;
  // Actions are sent with their index as the key.
  size_t index = 0;
  for (char c : key) {
    if (c < '0' || c > '9' || index > action_count_) return;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  if (key.empty() || index >= action_count_) return;
  // A button ends the notification as a click does: the delegate hears which, then it goes (the
  // service takes it off the screen; its close report is no dismissal by the user).
  ToastDebugLog("action " + key);
  base::WeakReference<Notification> self = GetWeakReference();
  delegate()->NotificationActionSelected(static_cast<int32_t>(index));
  if (!self.get()) return;
  if (service_id_ != 0) {
    bus_presenter_->service()->CloseNotification(service_id_);
    bus_presenter_->Untrack(service_id_);
    service_id_ = 0;
  }
  Destroy();
}

}  // namespace

std::unique_ptr<NotificationPresenter> CreatePlatformNotificationPresenter() {
  auto presenter = std::make_unique<BusNotificationPresenter>();
  if (!presenter->Connect()) return nullptr;
  return presenter;
}

}  // namespace runtime
