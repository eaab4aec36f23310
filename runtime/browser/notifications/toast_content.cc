/*
 * Builds, reads and serializes toast documents, held as trees of XmlNode, and stores icon files
 * for them. BuildToastContent takes a template with empty slots from GetTemplateContent, lets the
 * SetToast functions fill it, and stops at the first step that returns a negative code.
 * LoadToastXml turns an application's UTF-16 XML into the same kind of tree through
 * ToastXmlReader, a strict parser that refuses document types. ReadToast accepts a tree from
 * either source and picks its values out by element and attribute name. The tree holds unescaped
 * text: references are decoded on reading, and Serialize escapes again.
 */
#include "runtime/browser/notifications/toast_content.h"

#include <cstdio>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/strings/utf.h"
#include "engine/common/image/codecs.h"
#include "runtime/browser/notifications/notification_presenter.h"

namespace runtime {
namespace {

// Names of the toast schema.
constexpr char kTextElement[] = "text";
constexpr char kToastElement[] = "toast";
constexpr char kImageElement[] = "image";
constexpr char kSourceAttribute[] = "src";
constexpr char kAudioElement[] = "audio";
constexpr char kSilentAttribute[] = "silent";
constexpr char kTrueValue[] = "true";
constexpr char kScenarioAttribute[] = "scenario";
constexpr char kReminderValue[] = "reminder";
constexpr char kActionsElement[] = "actions";
constexpr char kActionElement[] = "action";
constexpr char kActivationTypeAttribute[] = "activationType";
constexpr char kSystemValue[] = "system";
constexpr char kArgumentsAttribute[] = "arguments";
constexpr char kContentAttribute[] = "content";
constexpr char kIconExtension[] = ".png";
// This pins the lengths, less the terminating zero, so an edit that adds or drops a letter breaks
// the build. It does not check the letters themselves.
static_assert(sizeof(kToastElement) - 1 == 5 && sizeof(kScenarioAttribute) - 1 == 8 &&
              sizeof(kActivationTypeAttribute) - 1 == 14 && sizeof(kArgumentsAttribute) - 1 == 9);

// Bounds the recursion of ReadElement and, for trees it has read, of Collect and SerializeNode
// too. The root has depth 0, so 64 nested levels pass and the 65th is refused.
constexpr size_t kMaxDepth = 64;

// The text takes 11 bytes with its terminator: "0x", eight digits and the zero. The cast prints a
// negative code as its bit pattern, so -1 would read 0xffffffff.
std::string CodeText(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<uint32_t>(code));
  return text;
}

// Visits a node before its children, so matches come out in document order, which FirstElement's
// index relies on. The starting node counts as well, and that is how the root itself is found by
// name.
void Collect(XmlNode* node, std::string_view name, std::vector<XmlNode*>* out) {
  if (node->is_text) return;
  if (node->name == name) out->push_back(node);
  for (auto& child : node->children) Collect(child.get(), name, out);
}

// Quotes need escaping only in attributes, which SerializeNode always wraps in double quotes. '>'
// is escaped everywhere, so "]]>" cannot appear in text: x]]>y becomes x]]&gt;y.
void Escape(std::string_view text, bool attribute, std::string* out) {
  for (char c : text) {
    switch (c) {
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '&': *out += "&amp;"; break;
      case '"':
        if (attribute) {
          *out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out->push_back(c);
    }
  }
}

void SerializeNode(const XmlNode& node, std::string* out) {
  if (node.is_text) return Escape(node.text, false, out);
  *out += '<';
  *out += node.name;
  // Attributes are written in the order they are stored, so the same tree gives the same bytes
  // each time.
  for (const auto& [name, value] : node.attributes) {
    *out += ' ';
    *out += name;
    *out += "=\"";
    Escape(value, true, out);
    *out += '"';
  }
  // An element without children takes the short form, so <a></a> is read and then written as <a/>.
  if (node.children.empty()) {
    *out += "/>";
    return;
  }
  *out += '>';
  for (const auto& child : node.children) SerializeNode(*child, out);
  *out += "</";
  *out += node.name;
  *out += '>';
}

// A strict reader of the toast XML (UTF-8).
class ToastXmlReader {
 public:
  // Only a view is kept, so the text must outlive the reader. The position and failure state are
  // never reset, so a reader serves for one Read.
  explicit ToastXmlReader(std::string_view text) : text_(text) {}

  // Accepts exactly one root element, with comments, processing instructions and space around it.
  // The error is written only on failure and the result is then null. "just text" gives "no root
  // element at offset 0", and <toast/><toast/> gives "text after the root element at offset 8".
  std::unique_ptr<XmlNode> Read(std::string* error) {
    SkipMisc(true);
    std::unique_ptr<XmlNode> root;
    if (ok_ && Peek('<')) root = ReadElement(0);
    else Fail("no root element");
    if (ok_) SkipMisc(false);
    if (ok_ && pos_ != text_.size()) Fail("text after the root element");
    // The offset counts bytes of the UTF-8 text, not units of the UTF-16 original.
    if (!ok_) {
      *error = error_ + " at offset " + std::to_string(pos_);
      return nullptr;
    }
    return root;
  }

 private:
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool StartsWith(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  // The first message wins, so methods further up may call Fail again while unwinding without
  // hiding the cause. Nothing is thrown; callers have to check ok_ before they go on.
  void Fail(std::string what) {
    if (ok_) error_ = std::move(what);
    ok_ = false;
  }
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool IsNameChar(char c, bool first) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are parts of multi-byte UTF-8 characters and are accepted in names
    // without decoding them.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80) return true;
    return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
  }
  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }
  // Returns an empty name after a failure, so the caller must look at ok_ before using it.
  std::string ReadName() {
    const size_t start = pos_;
    if (pos_ < text_.size() && IsNameChar(text_[pos_], true)) {
      ++pos_;
      while (pos_ < text_.size() && IsNameChar(text_[pos_], false)) ++pos_;
    }
    if (start == pos_) Fail("a name was expected");
    return std::string(text_.substr(start, pos_ - start));
  }
  // Moves to just after the end marker, or fails and leaves the position where it was.
  bool SkipPast(std::string_view end) {
    const size_t found = text_.find(end, pos_);
    if (found == std::string_view::npos) {
      Fail("unterminated markup");
      return false;
    }
    pos_ = found + end.size();
    return true;
  }
  // Comments, processing instructions and space around the root; the declaration only first.
  void SkipMisc(bool prolog) {
    // Ends at the first thing that is none of these, which is left for the caller, or at a failure
    // inside SkipPast.
    while (ok_) {
      SkipSpace();
      if (StartsWith("<!--")) {
        // Stepping over the opening first keeps its own dashes from being taken for the start of
        // "-->".
        pos_ += 4;
        SkipPast("-->");
      } else if (StartsWith("<?")) {
        SkipPast("?>");
      } else if (StartsWith("<!")) {
        // Refused both before and after the root; the flag only picks the message. With no
        // document type there are no entity declarations, so ReadReference needs only the five
        // predefined names.
        Fail(prolog ? "a document type is not taken" : "unexpected markup");
      } else {
        return;
      }
    }
  }
  // One reference after '&'; appends its UTF-8.
  void ReadReference(std::string* out) {
    const size_t end = text_.find(';', pos_);
    // The position is just after '&'. The limit stops a stray '&' from pairing with a distant ';',
    // and leaves room for the longest plain reference, "#x10FFFF", with its 8 characters.
    if (end == std::string_view::npos || end - pos_ > 12) return Fail("bad reference");
    const std::string_view name = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (name == "lt") return out->push_back('<');
    if (name == "gt") return out->push_back('>');
    if (name == "amp") return out->push_back('&');
    if (name == "quot") return out->push_back('"');
    if (name == "apos") return out->push_back('\'');
    // The size check comes first, so that name[1] below exists.
    if (name.size() < 2 || name[0] != '#') return Fail("unknown entity");
    // Only a lower-case x marks hexadecimal, as in XML. An upper-case one falls through to the
    // decimal digits and is refused there.
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return Fail("bad character reference");
    uint32_t code = 0;
    for (char c : digits) {
      int value = -1;
      if (c >= '0' && c <= '9') value = c - '0';
      else if (hex && c >= 'a' && c <= 'f') value = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') value = c - 'A' + 10;
      if (value < 0) return Fail("bad character reference");
      code = code * (hex ? 16 : 10) + static_cast<uint32_t>(value);
      // Checking after each digit also prevents overflow: before the next step the code is at most
      // 0x10FFFF, and times 16 plus 15 that is 0x10FFFFF, well within 32 bits.
      if (code > 0x10FFFF) return Fail("bad character reference");
    }
    // Surrogates are halves of UTF-16 pairs and have no UTF-8 form of their own.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return Fail("bad character reference");
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      // For U+263A, the shift by 12 leaves 2 and gives E2, the middle six bits 0x18 give 98, and
      // the low six bits 0x3A give BA.
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  // Expects the position at '<' and leaves it just after the element. A null result always comes
  // with ok_ false, so partly built nodes are dropped on the way out.
  std::unique_ptr<XmlNode> ReadElement(size_t depth) {
    if (depth >= kMaxDepth) {
      Fail("elements nested too deep");
      return nullptr;
    }
    ++pos_;  // '<'
    auto node = std::make_unique<XmlNode>();
    node->name = ReadName();
    while (ok_) {
      // Comparing positions shows whether any space was skipped. The test for '/' or '>' comes
      // first, so <a> needs none, while a='1'b='2' fails at b. Input that ends inside the tag also
      // fails here or in ReadName.
      const size_t before = pos_;
      SkipSpace();
      if (Peek('/') || Peek('>')) break;
      if (before == pos_) {
        Fail("space was expected between attributes");
        break;
      }
      std::string name = ReadName();
      SkipSpace();
      if (!Peek('=')) Fail("'=' was expected");
      if (!ok_) break;
      ++pos_;
      SkipSpace();
      if (!Peek('"') && !Peek('\'')) {
        Fail("a quoted value was expected");
        break;
      }
      // The value ends at the same kind of quote that opened it, so the other kind may appear
      // inside.
      const char quote = text_[pos_++];
      std::string value;
      while (ok_ && pos_ < text_.size() && text_[pos_] != quote) {
        const char c = text_[pos_++];
        if (c == '<') Fail("'<' in an attribute value");
        else if (c == '&') ReadReference(&value);
        else value.push_back(c);
      }
      if (ok_ && pos_ >= text_.size()) Fail("unterminated attribute value");
      if (!ok_) break;
      ++pos_;
      // Refusing duplicates keeps names unique within an element, which Attribute relies on when
      // it returns the first match.
      if (node->Attribute(name)) {
        Fail("attribute given twice");
        break;
      }
      node->attributes.emplace_back(std::move(name), std::move(value));
    }
    if (!ok_) return nullptr;
    if (Peek('/')) {
      ++pos_;
      if (!Peek('>')) Fail("'>' was expected");
      else ++pos_;
      return ok_ ? std::move(node) : nullptr;
    }
    ++pos_;  // '>'
    // Characters, references and CDATA gather here into a single text node. Comments and
    // processing instructions do not flush it, so the text on both sides of them is joined too.
    std::string text;
    auto flush = [&] {
      if (!text.empty()) node->AppendText(std::move(text));
      // A moved-from string has an unspecified value, so it has to be cleared before it collects
      // more text.
      text.clear();
    };
    while (ok_) {
      if (pos_ >= text_.size()) {
        Fail("unterminated element");
        break;
      }
      const char c = text_[pos_];
      // The order of these branches matters: comments and CDATA start with "<!" as well, so they
      // are tested before the general refusal, and whatever else starts with '<' is taken as a
      // child.
      if (c == '&') {
        ++pos_;
        ReadReference(&text);
      } else if (c != '<') {
        text.push_back(c);
        ++pos_;
      } else if (StartsWith("</")) {
        pos_ += 2;
        const std::string name = ReadName();
        SkipSpace();
        // End tags must match byte for byte, so letter case counts.
        if (ok_ && name != node->name) Fail("mismatched end tag");
        if (ok_ && !Peek('>')) Fail("'>' was expected");
        if (!ok_) break;
        ++pos_;
        flush();
        return node;
      } else if (StartsWith("<!--")) {
        pos_ += 4;
        SkipPast("-->");
      } else if (StartsWith("<![CDATA[")) {
        pos_ += 9;
        const size_t end = text_.find("]]>", pos_);
        if (end == std::string_view::npos) {
          Fail("unterminated CDATA section");
          break;
        }
        // CDATA is copied raw, with '&' and '<' as plain characters. The tree does not remember
        // the section, so Serialize writes its content escaped instead.
        text.append(text_.substr(pos_, end - pos_));
        pos_ = end + 3;
      } else if (StartsWith("<?")) {
        SkipPast("?>");
      } else if (StartsWith("<!")) {
        Fail("unexpected markup");
      } else {
        // Text gathered so far must go in before the child, or the children would be out of
        // document order.
        flush();
        std::unique_ptr<XmlNode> child = ReadElement(depth + 1);
        if (child) node->children.push_back(std::move(child));
      }
    }
    return nullptr;
  }

  std::string_view text_;
  // Never moves past the end of the text: each step follows a check that the characters are there.
  // StartsWith depends on this, since substr throws for a position beyond the size.
  size_t pos_ = 0;
  bool ok_ = true;
  std::string error_;
};

// A 64-bit FNV-1a digest, stable across runs and builds.
std::string Digest(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : text) {
    // The cast matters where char is signed: a byte from 0x80 up would be sign-extended and give a
    // different digest.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  char out[17];
  // Zero padding makes every digest 16 digits long, which fills the buffer together with the
  // terminator.
  std::snprintf(out, sizeof(out), "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

// Gives 32 hex digits, twice the length of a Digest, so a random name never equals the name
// derived from a URL.
std::string RandomName() {
  uint8_t bytes[16];
  base::RandomBytes(bytes);
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// Returns null when there are fewer matches than the index asks for. The document keeps ownership
// of the node.
XmlNode* FirstElement(const ToastDocument& document, std::string_view name, size_t index = 0) {
  std::vector<XmlNode*> found = document.GetElementsByTagName(name);
  return index < found.size() ? found[index] : nullptr;
}

// Treats an empty value as a failure and leaves the node unchanged. The node itself must not be
// null.
int32_t SetAttributeText(XmlNode* node, std::string_view name, std::string_view value) {
  if (value.empty()) return kToastFail;
  node->SetAttribute(name, std::string(value));
  return kToastOk;
}

}  // namespace

// Null means the attribute is absent, as opposed to present but empty. The pointer leads into the
// node's own list, so adding attributes may invalidate it.
const std::string* XmlNode::Attribute(std::string_view attribute) const {
  for (const auto& [name, value] : attributes) {
    if (name == attribute) return &value;
  }
  return nullptr;
}

std::string* XmlNode::MutableAttribute(std::string_view attribute) {
  for (auto& [name, value] : attributes) {
    if (name == attribute) return &value;
  }
  return nullptr;
}

// Replacing a value keeps the attribute's place and a new one goes last, so the order of calls
// decides the serialized order.
void XmlNode::SetAttribute(std::string_view attribute, std::string value) {
  if (std::string* existing = MutableAttribute(attribute)) *existing = std::move(value);
  else attributes.emplace_back(std::string(attribute), std::move(value));
}

// The returned pointer stays valid when more children are added, because each node has its own
// allocation and only the list of pointers moves.
XmlNode* XmlNode::AppendElement(std::string element) {
  auto child = std::make_unique<XmlNode>();
  child->name = std::move(element);
  children.push_back(std::move(child));
  return children.back().get();
}

void XmlNode::AppendText(std::string value) {
  auto child = std::make_unique<XmlNode>();
  child->is_text = true;
  child->text = std::move(value);
  children.push_back(std::move(child));
}

// Takes only the direct text children: <text>a<b>c</b>d</text> gives "ad".
std::string XmlNode::InnerText() const {
  std::string out;
  for (const auto& child : children) {
    if (child->is_text) out += child->text;
  }
  return out;
}

// The pointers are not owned and allow changes although the method is const; the SetToast
// functions edit the tree through them.
std::vector<XmlNode*> ToastDocument::GetElementsByTagName(std::string_view name) const {
  std::vector<XmlNode*> out;
  Collect(root_.get(), name, &out);
  return out;
}

std::string ToastDocument::Serialize() const {
  std::string out;
  SerializeNode(*root_, &out);
  return out;
}

// Makes toast, visual and binding, then the image if there is one, then one or two text elements.
// The texts have no content yet, so the SetToast functions must fill them.
std::unique_ptr<ToastDocument> GetTemplateContent(ToastTemplateType type) {
  auto toast = std::make_unique<XmlNode>();
  toast->name = kToastElement;
  XmlNode* binding = toast->AppendElement("visual")->AppendElement("binding");
  const bool image = type == ToastTemplateType::kImageAndText01 || type == ToastTemplateType::kImageAndText02;
  const bool two = type == ToastTemplateType::kImageAndText02 || type == ToastTemplateType::kText02;
  binding->SetAttribute("template", image ? (two ? "ToastImageAndText02" : "ToastImageAndText01")
                                          : (two ? "ToastText02" : "ToastText01"));
  if (image) {
    XmlNode* picture = binding->AppendElement(kImageElement);
    picture->SetAttribute("id", "1");
    // The empty src has to be there: SetToastImage fails when the attribute is missing.
    picture->SetAttribute(kSourceAttribute, "");
  }
  for (int i = 1; i <= (two ? 2 : 1); ++i) binding->AppendElement(kTextElement)->SetAttribute("id", std::to_string(i));
  return std::make_unique<ToastDocument>(std::move(toast));
}

// The output is set only on success, and the error only on failure. The length is checked before
// the conversion, so overlong input costs no parsing.
int32_t LoadToastXml(std::u16string_view xml, std::unique_ptr<ToastDocument>* out, std::string* error) {
  if (xml.size() > kMaxToastXmlUnits) {
    *error = "the toast XML is too long";
    return kToastXmlInvalid;
  }
  // The reader holds a view of this string, so it has to stay alive until Read returns.
  const std::string text = base::Utf16ToUtf8(xml);
  ToastXmlReader reader(text);
  std::unique_ptr<XmlNode> root = reader.Read(error);
  if (!root) return kToastXmlInvalid;
  if (root->name != kToastElement) {
    *error = "the root element is not <toast>";
    return kToastXmlInvalid;
  }
  *out = std::make_unique<ToastDocument>(std::move(root));
  return kToastOk;
}

// Empty text is a failure rather than an empty node, so callers have to choose a text beforehand.
int32_t AppendXmlTextNode(XmlNode* node, std::string_view text) {
  if (!node || text.empty()) return kToastFail;
  node->AppendText(std::string(text));
  return kToastOk;
}

int32_t SetToastSingleText(ToastDocument* document, std::string_view text) {
  return AppendXmlTextNode(FirstElement(*document, kTextElement), text);
}

// The title goes into the first text element and the body into the second. On a one-line template
// the second is missing, so the call fails with the title already in place.
int32_t SetToastTitleAndBody(ToastDocument* document, std::string_view title, std::string_view body) {
  int32_t code = AppendXmlTextNode(FirstElement(*document, kTextElement), title);
  if (code < 0) return code;
  return AppendXmlTextNode(FirstElement(*document, kTextElement, 1), body);
}

// Marks the root as a reminder and adds one system action that dismisses the toast. ReadToast
// recognizes the scenario and the action by the same constants.
int32_t SetToastReminderScenario(ToastDocument* document) {
  XmlNode* root = FirstElement(*document, kToastElement);
  if (!root) return kToastFail;
  int32_t code = SetAttributeText(root, kScenarioAttribute, kReminderValue);
  if (code < 0) return code;
  XmlNode* action = root->AppendElement(kActionsElement)->AppendElement(kActionElement);
  code = SetAttributeText(action, kActivationTypeAttribute, kSystemValue);
  if (code >= 0) code = SetAttributeText(action, kArgumentsAttribute, kToastDismissArgument);
  if (code >= 0) code = SetAttributeText(action, kContentAttribute, kToastDismissLabel);
  return code;
}

// Each call appends another audio element, so it is meant to run once per document.
int32_t SetToastSilentAudio(ToastDocument* document) {
  XmlNode* root = FirstElement(*document, kToastElement);
  if (!root) return kToastFail;
  return SetAttributeText(root->AppendElement(kAudioElement), kSilentAttribute, kTrueValue);
}

int32_t SetToastImage(ToastDocument* document, std::string_view image_path) {
  XmlNode* image = FirstElement(*document, kImageElement);
  if (!image || image_path.empty()) return kToastFail;
  std::string* source = image->MutableAttribute(kSourceAttribute);
  if (!source) return kToastFail;
  // This appends to the value already there, which is empty in a fresh template, so one call
  // leaves exactly the path.
  source->append(image_path);
  return kToastOk;
}

void ToastDebugLog(std::string_view text) {
  static_assert(sizeof(kNotificationDebugVariable) - 1 == 28);
  // The environment is asked on each call, and only the presence of the variable counts, not its
  // value.
  if (base::GetEnv(kNotificationDebugVariable)) LOG(INFO) << "notification: " << text;
}

std::string ToastStepMessage(std::string_view step, int32_t code) {
  static constexpr char kJoiner[] = ", code: ";
  static_assert(sizeof(kJoiner) - 1 == 8);
  return std::string(step) + " failed" + kJoiner + CodeText(code);
}

// On failure the output is reset, the error, if asked for, holds the step's message, and the
// negative code is returned. Both pointers, notification and error, may be null.
int32_t BuildToastContent(Notification* notification, std::u16string_view title, std::u16string_view body,
                          std::string_view icon_path, std::u16string_view timeout_type, bool silent,
                          std::unique_ptr<ToastDocument>* out, std::string* error) {
  auto fail = [&](std::string_view step, int32_t code) {
    const std::string message = ToastStepMessage(step, code);
    ToastDebugLog(message);
    if (error) *error = message;
    // This call deletes the notification, so a caller must not use its pointer after a failed
    // build.
    if (notification) notification->NotificationFailedAndRemove(message);
    out->reset();
    return code;
  };
  int32_t code;
  // With either text missing the one-line template is used, and the title is preferred over the
  // body. Only two non-empty texts get the two-line template.
  if (title.empty() || body.empty()) {
    *out = GetTemplateContent(icon_path.empty() ? ToastTemplateType::kText01 : ToastTemplateType::kImageAndText01);
    if (!*out) return fail("Getting the one-line toast template", kToastFail);
    std::string text = base::Utf16ToUtf8(!title.empty() ? title : body);
    // The setter refuses empty text, so a toast without title and body needs this default.
    if (text.empty()) text = kToastDefaultText;
    if ((code = SetToastSingleText(out->get(), text)) < 0) return fail("Setting the toast's text", code);
  } else {
    *out = GetTemplateContent(icon_path.empty() ? ToastTemplateType::kText02 : ToastTemplateType::kImageAndText02);
    if (!*out) return fail("Getting the two-line toast template", kToastFail);
    if ((code = SetToastTitleAndBody(out->get(), base::Utf16ToUtf8(title), base::Utf16ToUtf8(body))) < 0)
      return fail("Setting the toast's title and body", code);
  }
  // The match is exact: "default", "Never" and an empty string all leave the toast without a
  // scenario.
  if (timeout_type == u"never" && (code = SetToastReminderScenario(out->get())) < 0)
    return fail("Adding the reminder scenario", code);
  if (silent && (code = SetToastSilentAudio(out->get())) < 0) return fail("Adding silent audio", code);
  // The template was chosen by the same test on the icon path, so the image element exists here.
  if (!icon_path.empty() && (code = SetToastImage(out->get(), icon_path)) < 0) return fail("Adding the image", code);
  return kToastOk;
}

// A URL gives a stable name, so later runs find the file again; without one each call gets a new
// name. If the file exists, its path is returned without looking at the bitmap.
std::string SaveToastIconFile(const base::FilePath& folder, const graphics::Bitmap& icon, const std::string& icon_url) {
  const std::string name = (icon_url.empty() ? RandomName() : Digest(icon_url)) + kIconExtension;
  const base::FilePath path = folder.Append(name);
  // The same icon URL reuses its file.
  if (base::PathExists(path)) return path.value();
  std::vector<uint8_t> png;
  // The conditions run left to right: an empty bitmap is never encoded, and nothing is written
  // unless encoding worked. Any failure falls through to the URL; if that is empty,
  // BuildToastContent takes the result as no icon.
  if (icon.width() > 0 && icon.height() > 0 && engine::image::EncodePng(icon, false, &png) &&
      base::WriteFile(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())))
    return path.value();
  return icon_url;
}

ToastReading ReadToast(const ToastDocument& document) {
  ToastReading reading;
  std::vector<XmlNode*> texts = document.GetElementsByTagName(kTextElement);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string text = texts[i]->InnerText();
    // The first text is the summary even when it is empty. Later empty ones are skipped, so the
    // body gets no blank lines from them.
    if (i == 0) {
      reading.summary = text;
    } else if (!text.empty()) {
      if (!reading.body.empty()) reading.body += "\n";
      reading.body += text;
    }
  }
  for (XmlNode* action : document.GetElementsByTagName(kActionElement)) {
    const std::string* arguments = action->Attribute(kArgumentsAttribute);
    const std::string* content = action->Attribute(kContentAttribute);
    // An action without arguments is left out, while one without content is kept with an empty
    // label.
    if (arguments && !arguments->empty()) reading.actions.emplace_back(*arguments, content ? *content : "");
  }
  for (XmlNode* audio : document.GetElementsByTagName(kAudioElement)) {
    const std::string* value = audio->Attribute(kSilentAttribute);
    if (value && *value == kTrueValue) reading.silent = true;
  }
  const std::string* scenario = document.root()->Attribute(kScenarioAttribute);
  reading.reminder = scenario && *scenario == kReminderValue;
  if (XmlNode* image = FirstElement(document, kImageElement)) {
    if (const std::string* source = image->Attribute(kSourceAttribute)) {
      std::string_view path = *source;
      if (path.starts_with("file://")) path.remove_prefix(7);
      if (path.starts_with("/")) reading.image_path = std::string(path);
    }
  }
  return reading;
}

}  // namespace runtime
