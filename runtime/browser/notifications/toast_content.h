// A notification's toast document: the XML that describes what the desktop shows, either the
// application's own toast XML (loaded unchanged) or a stock template filled with the title and
// body, marked as a reminder, made silent and given an image. The bus presenter reads the
// document back into its Notify call (ToastToRequest). The icon file the image refers to is a
// PNG in the presenter's folder. Every step answers a result code (negative: failure).
//
// The stock templates, by number:
//   0 image, one text   <toast><visual><binding template="ToastImageAndText01"><image id="1" src=""/><text id="1"/>
//   1 image, two texts  ... template="ToastImageAndText02" ... <text id="1"/><text id="2"/>
//   4 one text          ... template="ToastText01"><text id="1"/>
//   5 two texts         ... template="ToastText02"><text id="1"/><text id="2"/>
#ifndef BRONTILE_RUNTIME_BROWSER_NOTIFICATIONS_TOAST_CONTENT_H_
#define BRONTILE_RUNTIME_BROWSER_NOTIFICATIONS_TOAST_CONTENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "graphics/core/bitmap.h"

namespace platform {
struct NotificationRequest;
}

namespace runtime {

class Notification;

inline constexpr int32_t kToastOk = 0;
inline constexpr int32_t kToastFail = static_cast<int32_t>(0x80004005u);
// Toast XML that is not well-formed, or is no toast.
inline constexpr int32_t kToastXmlInvalid = static_cast<int32_t>(0xC00CE502u);
// The longest toast XML taken, in UTF-16 units.
inline constexpr size_t kMaxToastXmlUnits = 1 << 20;
// The text of an empty one-line toast, and the reminder's dismiss button.
inline constexpr char kToastDefaultText[] = "New notification";
inline constexpr char kToastDismissLabel[] = "Dismiss";
inline constexpr char kToastDismissArgument[] = "dismiss";

enum class ToastTemplateType : int32_t { kImageAndText01 = 0, kImageAndText02 = 1, kText01 = 4, kText02 = 5 };

// One node of a toast document: an element (name, attributes in order, children) or a text.
struct XmlNode {
  bool is_text = false;
  std::string name;  // the element's
  std::string text;  // the text node's
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<XmlNode>> children;

  // The attribute's value; null when absent.
  const std::string* Attribute(std::string_view attribute) const;
  std::string* MutableAttribute(std::string_view attribute);
  void SetAttribute(std::string_view attribute, std::string value);
  XmlNode* AppendElement(std::string element);
  void AppendText(std::string value);
  // The texts of the node's text children, in order.
  std::string InnerText() const;
};

class ToastDocument {
 public:
  explicit ToastDocument(std::unique_ptr<XmlNode> root) : root_(std::move(root)) {}
  XmlNode* root() const { return root_.get(); }
  // The elements of that name, in document order (the root included).
  std::vector<XmlNode*> GetElementsByTagName(std::string_view name) const;
  // UTF-8 XML, without a declaration.
  std::string Serialize() const;

 private:
  std::unique_ptr<XmlNode> root_;
};

std::unique_ptr<ToastDocument> GetTemplateContent(ToastTemplateType type);

// Parses the application's toast XML (elements, attributes, text, character and the five named
// entity references, comments, CDATA, an XML declaration; no document type). kToastXmlInvalid and
// `error` for text that is not well-formed, too long or too deep, or whose root is not "toast".
int32_t LoadToastXml(std::u16string_view xml, std::unique_ptr<ToastDocument>* out, std::string* error);

// The steps; each answers kToastFail when the document lacks what it fills.
int32_t AppendXmlTextNode(XmlNode* node, std::string_view text);
int32_t SetToastSingleText(ToastDocument* document, std::string_view text);
int32_t SetToastTitleAndBody(ToastDocument* document, std::string_view title, std::string_view body);
int32_t SetToastReminderScenario(ToastDocument* document);
int32_t SetToastSilentAudio(ToastDocument* document);
int32_t SetToastImage(ToastDocument* document, std::string_view image_path);

// The template for the texts and icon, filled. A failing step is reported once, to the
// notification (NotificationFailedAndRemove, which deletes it) with "<step> failed, code:
// 0x<code>", and its code answered: the caller must not touch the notification afterwards.
// Without a notification the message goes to `error` only.
int32_t BuildToastContent(Notification* notification, std::u16string_view title, std::u16string_view body,
                          std::string_view icon_path, std::u16string_view timeout_type, bool silent,
                          std::unique_ptr<ToastDocument>* out, std::string* error = nullptr);
// "<step> failed, code: 0x80004005".
std::string ToastStepMessage(std::string_view step, int32_t code);

// Notification debugging is on while this variable is set (read again for every line).
inline constexpr char kNotificationDebugVariable[] = "BRONTILE_DEBUG_NOTIFICATIONS";
// Logs the text at the informational level while notification debugging is on.
void ToastDebugLog(std::string_view text);

// The icon as a PNG file in `folder`, named by a digest of the icon URL (an empty URL: a random
// name); a file of that name is reused as it is. The URL itself when the image cannot be encoded
// or written.
std::string SaveToastIconFile(const base::FilePath& folder, const graphics::Bitmap& icon, const std::string& icon_url);

// What the document gives the Notify call: its first text the summary and the others the body,
// its actions (arguments as the key, content as the label), silent audio, and a reminder (critical
// urgency when none was asked for, no timeout); an image source that is a file as "image-path".
struct ToastReading {
  std::string summary;
  std::string body;
  std::vector<std::pair<std::string, std::string>> actions;
  bool silent = false;
  bool reminder = false;
  std::string image_path;
};
ToastReading ReadToast(const ToastDocument& document);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NOTIFICATIONS_TOAST_CONTENT_H_
