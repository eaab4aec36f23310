// A page's notifications between its frame and the browser.
//
// "engine.NotificationService", bound by the renderer on the frame's channel:
//   Show: u32 token (the frame's own number for the notification, never 0), string title, string
//     body, string tag, string icon URL, bool silent, bool require interaction (all UTF-8).
//   Close: u32 token.
//   RequestPermission: nothing -> reply: bool granted.
// "engine.NotificationListener", bound by the browser on the frame's channel:
//   Event: u32 token, i32 kind (NotificationEventKind). After kClose or kError the token is done.
#ifndef BRONTILE_ENGINE_COMMON_NOTIFICATION_MESSAGES_H_
#define BRONTILE_ENGINE_COMMON_NOTIFICATION_MESSAGES_H_

#include <cstddef>
#include <cstdint>

namespace engine {

inline constexpr char kNotificationServiceInterface[] = "engine.NotificationService";
inline constexpr uint32_t kShowNotificationMethod = 1;
inline constexpr uint32_t kCloseNotificationMethod = 2;
inline constexpr uint32_t kRequestNotificationPermissionMethod = 3;

inline constexpr char kNotificationListenerInterface[] = "engine.NotificationListener";
inline constexpr uint32_t kNotificationEventMethod = 1;

enum class NotificationEventKind : int32_t { kShow = 0, kClick = 1, kClose = 2, kError = 3 };
inline constexpr int32_t kMaxNotificationEventKind = 3;

// The longest title or body, tag and icon URL a Show may carry.
inline constexpr size_t kMaxNotificationText = 64 * 1024;
inline constexpr size_t kMaxNotificationTag = 1024;
inline constexpr size_t kMaxNotificationIconUrl = 2 * 1024 * 1024;

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_NOTIFICATION_MESSAGES_H_
