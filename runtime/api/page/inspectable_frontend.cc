// The developer-tools host's messages: the front end's embedder messages and their operations,
// the host's calls of the front end's API object, the protocol messages both ways and the
// front end's resource loads, settings and extension scripts.
#include <cmath>
#include <cstdio>
#include <utility>

#include <json/writer.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/json_text.h"
#include "base/logging.h"
#include "base/random_token.h"
#include "base/strings/utf.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/process_security_policy.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/channel_message.h"
#include "engine/common/page_url.h"
#include "net/base/net_errors.h"
#include "runtime/api/page/frontend_resource_loader.h"
#include "runtime/api/page/frontend_workspace.h"
#include "runtime/api/page/inspectable_frontend_host.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/frontend_page.h"
#include "runtime/browser/inspectable_prefs.h"
#include "runtime/browser/net/archive_loader.h"
#include "runtime/browser/net/protocol_loader_factory.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/frontend_host_interface.h"
#include "runtime/startup/app_identity.h"

namespace runtime {
namespace {

// The extension pages' scheme, whose frames in the front end get their extension's script.
constexpr char kExtensionPagesScheme[] = "brontile-add-ons";
static_assert(sizeof(kExtensionPagesScheme) - 1 == 16);
// A protocol request of the front end that asks the inspected page to reload.
constexpr char kReloadRequestText[] = R"("method":"Page.reload")";
// The members of an extension entry and of the inactive status.
constexpr char kExtensionStartPageKey[] = "startPage";
constexpr char kExtensionNameKey[] = "name";
constexpr char kExtensionExperimentalKey[] = "exposeExperimentalAPIs";
constexpr char kExtensionFileAccessKey[] = "allowFileAccess";
constexpr char kInactiveStatusKey[] = "featureInUse";
static_assert(sizeof(kExtensionStartPageKey) - 1 == 9 && sizeof(kExtensionNameKey) - 1 == 4 &&
              sizeof(kExtensionExperimentalKey) - 1 == 22 && sizeof(kExtensionFileAccessKey) - 1 == 15 &&
              sizeof(kInactiveStatusKey) - 1 == 12);
// The extension's API permission behind kExtensionExperimentalKey, and its creation-flag bit
// behind kExtensionFileAccessKey.
constexpr char kExperimentalPermission[] = "experimental";
constexpr int kFileAccessCreationFlag = 4;
// The text stored scripts replace, and its replacement (the front end's API object of the frame).
constexpr char kExtensionScriptPlaceholder[] = "$FRONTEND$";
constexpr char kExtensionScriptReplacement[] = "window.parent.VeltracAPI";
static_assert(sizeof(kExtensionScriptPlaceholder) - 1 == 10);
constexpr char kMalformedMessageLog[] = "Malformed developer-tools message dropped: ";

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == 0xE2; }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRONTILE_ESCAPE_SCAN_AVX2 1
// NextEscapeCandidate's test 32 bytes at a time; stops before the last 32 bytes with none found.
__attribute__((target("avx2"))) size_t NextEscapeCandidateAvx2(std::string_view text, size_t at) {
  const __m256i control = _mm256_set1_epi8(0x1F);
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i separator = _mm256_set1_epi8(static_cast<char>(0xE2));
  for (; at + 32 <= text.size(); at += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at));
    const __m256i hits = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(bytes, control), control), _mm256_cmpeq_epi8(bytes, quote)),
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, backslash), _mm256_cmpeq_epi8(bytes, separator)));
    if (const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hits))) return at + __builtin_ctz(mask);
  }
  return at;
}

const bool kEscapeScanAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The index of the first byte at or after `at` that may need an escape (`size` when none): 32 or
// 16 bytes at a time where the processor allows.
size_t NextEscapeCandidate(std::string_view text, size_t at) {
#if defined(BRONTILE_ESCAPE_SCAN_AVX2)
  if (kEscapeScanAvx2 && at + 32 <= text.size()) {
    at = NextEscapeCandidateAvx2(text, at);
    if (at + 32 <= text.size()) return at;
  }
#endif
#if defined(__SSE2__)
  const __m128i control = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i separator = _mm_set1_epi8(static_cast<char>(0xE2));
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control), _mm_cmpeq_epi8(bytes, quote)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpeq_epi8(bytes, separator)));
    if (const int mask = _mm_movemask_epi8(hits)) return at + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (at < text.size() && !NeedsEscape(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

void AppendJsonString(std::string_view text, std::string* out) {
  out->reserve(out->size() + text.size() + 2);
  out->push_back('"');
  size_t run = 0;  // the start of the characters not written yet
  for (size_t i = NextEscapeCandidate(text, 0); i < text.size(); i = NextEscapeCandidate(text, i + 1)) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    char escaped[8];
    size_t skip = 0;
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      case 0xE2:
        // U+2028 and U+2029 end lines in older script grammars.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
          escape = static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          skip = 2;
        }
        break;
      default:
        std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
        escape = escaped;
    }
    if (!escape) continue;
    out->append(text.data() + run, i - run);
    out->append(escape);
    i += skip;
    run = i + 1;
  }
  out->append(text.data() + run, text.size() - run);
  out->push_back('"');
}

}  // namespace

// The script text of a value (JSON; binary as Base64 text, numbers that JSON cannot write as null).
void AppendScriptValue(const base::VariantValue& value, std::string* out) {
  switch (value.type()) {
    case base::VariantValue::Type::kNone: out->append("null"); return;
    case base::VariantValue::Type::kBoolean: out->append(value.GetBool() ? "true" : "false"); return;
    case base::VariantValue::Type::kInteger: out->append(std::to_string(value.GetInt())); return;
    case base::VariantValue::Type::kDouble: {
      const double number = value.GetDouble();
      if (!std::isfinite(number)) return out->append("null"), void();
      char text[32];
      std::snprintf(text, sizeof(text), "%.17g", number);
      out->append(text);
      return;
    }
    case base::VariantValue::Type::kString: AppendJsonString(value.GetString(), out); return;
    case base::VariantValue::Type::kBinary: {
      const auto& blob = value.GetBlob();
      AppendJsonString(EncodeBase64(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size())), out);
      return;
    }
    case base::VariantValue::Type::kDictionary: {
      out->push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.GetDict()) {
        if (!first) out->push_back(',');
        first = false;
        AppendJsonString(key, out);
        out->push_back(':');
        AppendScriptValue(member, out);
      }
      out->push_back('}');
      return;
    }
    case base::VariantValue::Type::kList: {
      out->push_back('[');
      bool first = true;
      for (const base::VariantValue& item : value.GetList()) {
        if (!first) out->push_back(',');
        first = false;
        AppendScriptValue(item, out);
      }
      out->push_back(']');
      return;
    }
  }
}

void AppendFrontendCallScript(const std::string& object, const std::string& method,
                              const base::VariantValue::List& arguments, std::string* out) {
  // Strings take their length and quotes at least; other values a few characters.
  size_t room = object.size() + method.size() + 2 + arguments.size();
  for (const base::VariantValue& argument : arguments) room += argument.is_string() ? argument.GetString().size() + 2 : 16;
  out->reserve(out->size() + room);
  out->append(object).push_back('.');
  out->append(method).push_back('(');
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) out->push_back(',');
    AppendScriptValue(arguments[i], out);
  }
  out->push_back(')');
}

base::VariantValue JsonToVariantValue(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return base::VariantValue();
    case Json::booleanValue: return base::VariantValue(value.asBool());
    case Json::intValue:
    case Json::uintValue:
      if (value.isInt()) return base::VariantValue(value.asInt());
      return base::VariantValue(value.asDouble());
    case Json::realValue: return base::VariantValue(value.asDouble());
    case Json::stringValue: return base::VariantValue(value.asString());
    case Json::arrayValue: {
      base::VariantValue::List list;
      for (const Json::Value& item : value) list.push_back(JsonToVariantValue(item));
      return base::VariantValue(std::move(list));
    }
    case Json::objectValue: {
      base::VariantValue::Dict dict;
      for (const std::string& name : value.getMemberNames()) dict[name] = JsonToVariantValue(value[name]);
      return base::VariantValue(std::move(dict));
    }
  }
  return base::VariantValue();
}

// FrontendHostEndpoint.

namespace {

class FrontendHostReceiver : public engine::ChannelReceiver {
 public:
  explicit FrontendHostReceiver(base::WeakReference<FrontendHostEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder) override {
    std::string_view text;
    if (method != kFrontendHostMessageMethod || !payload.StringView(&text) || !payload.AtEnd()) return false;
    if (FrontendHostEndpoint* endpoint = endpoint_.get()) endpoint->OnMessage(text);
    return true;
  }

 private:
  base::WeakReference<FrontendHostEndpoint> endpoint_;
};

}  // namespace

FrontendHostEndpoint::FrontendHostEndpoint(InspectableContents* owner, engine::FrameHost* frame)
    : owner_(owner), frame_(frame->GetWeakReference()) {
  frame->interface_registry()->AddInterface(
      kFrontendHostInterface, base::BindRepeating(
                                  [](base::WeakReference<FrontendHostEndpoint> endpoint) {
                                    return std::unique_ptr<engine::ChannelReceiver>(
                                        new FrontendHostReceiver(endpoint));
                                  },
                                  weak_factory_.GetWeakReference()));
}

FrontendHostEndpoint::~FrontendHostEndpoint() { weak_factory_.InvalidateWeakReferences(); }

void FrontendHostEndpoint::OnMessage(std::string_view text) { owner_->HandleEmbedderMessageText(text); }

void InspectableContents::CreateFrontendHost(engine::FrameHost* frame) {
  if (!frame) return;
  frontend_host_ = std::make_unique<FrontendHostEndpoint>(this, frame);
}

void InspectableContents::RenderFrameHostChanged(engine::FrameHost*, engine::FrameHost* new_host) {
  if (new_host && !new_host->parent()) CreateFrontendHost(new_host);
}

void InspectableContents::ReadyToCommitNavigation(const engine::NavigationInfo& navigation) {
  engine::PageContents* frontend = GetFrontendContents();
  if (!frontend || !navigation.is_main_frame) return;
  engine::FrameHost* main = frontend->main_frame();
  if (!frontend_host_ || frontend_host_->frame() != main) CreateFrontendHost(main);
}

void InspectableContents::DidFinishNavigation(const engine::NavigationInfo& navigation) {
  if (navigation.is_main_frame || !navigation.has_committed || !navigation.frame) return;
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(navigation.url);
  if (!url || url->scheme() != kExtensionPagesScheme) return;
  auto found = extension_scripts_.find(url->Origin() + "/");
  if (found == extension_scripts_.end()) return;
  std::string& script = found->second;
  for (size_t at = script.find(kExtensionScriptPlaceholder); at != std::string::npos;
       at = script.find(kExtensionScriptPlaceholder, at + sizeof(kExtensionScriptReplacement) - 1)) {
    script.replace(at, sizeof(kExtensionScriptPlaceholder) - 1, kExtensionScriptReplacement);
  }
  const base::RandomToken token = base::RandomToken::Create();
  char id[40];
  std::snprintf(id, sizeof(id), "%016llx%016llx", static_cast<unsigned long long>(token.high),
                static_cast<unsigned long long>(token.low));
  std::string code = "(function (extensionId) {\n" + script + "\n})(";
  AppendJsonString(id, &code);
  code += ");";
  navigation.frame->ExecuteScript(code, false, false, 0, {});
}

// Calls of the front end.

void InspectableContents::CallFrontendFunction(const std::string& object, const std::string& method,
                                               base::VariantValue first, base::VariantValue second,
                                               base::VariantValue third, FrontendReply reply) {
  base::VariantValue::List arguments;
  if (!first.is_none()) {
    arguments.push_back(std::move(first));
    if (!second.is_none()) {
      arguments.push_back(std::move(second));
      if (!third.is_none()) arguments.push_back(std::move(third));
    }
  }
  CallFrontendWithArguments(object, method, arguments, std::move(reply));
}

void InspectableContents::CallFrontendWithArguments(const std::string& object, const std::string& method,
                                                    const base::VariantValue::List& arguments,
                                                    FrontendReply reply) {
  if (call_sink_) {
    call_sink_(method, arguments);
    return;
  }
  engine::FrameHost* frame = FrontendFrame();
  if (!frame && !script_sink_) return;
  std::string code;
  AppendFrontendCallScript(object, method, arguments, &code);
  RunFrontendScript(frame, code, std::move(reply));
}

engine::FrameHost* InspectableContents::FrontendFrame() {
  engine::PageContents* frontend = GetFrontendContents();
  return frontend ? frontend->main_frame() : nullptr;
}

void InspectableContents::RunFrontendScript(engine::FrameHost* frame, const std::string& code, FrontendReply reply) {
  if (script_sink_) {
    script_sink_(code);
    return;
  }
  frame->ExecuteScript(code, false, false, 0,
                       base::BindOnce(
                           [](FrontendReply reply, bool, base::VariantValue result) {
                             if (reply) std::move(reply).Run(std::move(result));
                           },
                           std::move(reply)));
}

void InspectableContents::AcknowledgeFrontendMessage(int32_t id, std::optional<base::VariantValue> result) {
  CallFrontendFunction(kFrontendApiObject, kFrontendAckMethod, base::VariantValue(id),
                       result ? std::move(*result) : base::VariantValue());
}

void InspectableContents::OnProtocolMessage(engine::AgentHost*, std::string_view message) {
  if (!frontend_loaded_) return;
  if (message.size() < kProtocolChunkSize) {
    CallFrontendFunction(kFrontendApiObject, kFrontendDispatchMethod, base::VariantValue(message));
    return;
  }
  // Pieces end on whole characters (a piece may come out a few bytes short), so that each is text.
  // Each piece's call goes into the buffer the last long message left (the script text for the
  // front end's frame, or the arguments for a call sink), taken for the relay so that a call that
  // closes the front end (or relays again) cannot free it under us.
  base::VariantValue::List arguments;
  std::string script;
  if (call_sink_) {
    arguments = std::move(chunk_arguments_);
    if (arguments.size() != 2) arguments.assign(2, base::VariantValue(std::string()));
  } else {
    script = std::move(chunk_script_);
  }
  size_t at = 0;
  bool first = true;
  while (at < message.size()) {
    size_t end = std::min(message.size(), at + kProtocolChunkSize);
    if (end < message.size()) {
      size_t cut = end;
      while (cut > at && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
      if (cut > at) end = cut;
    }
    const std::string size = first ? std::to_string(message.size()) : std::string("0");
    if (call_sink_) {
      arguments[0].GetString().assign(message.data() + at, end - at);
      arguments[1].GetString() = size;
      CallFrontendWithArguments(kFrontendApiObject, kFrontendChunkMethod, arguments, {});
    } else if (engine::FrameHost* frame = FrontendFrame(); frame || script_sink_) {
      // The piece goes straight into the call's text: kFrontendApiObject.kFrontendChunkMethod("piece","size").
      script.clear();
      script.reserve(end - at + size.size() + 64);
      script.append(kFrontendApiObject).push_back('.');
      script.append(kFrontendChunkMethod).push_back('(');
      AppendJsonString(message.substr(at, end - at), &script);
      script.push_back(',');
      AppendJsonString(size, &script);
      script.push_back(')');
      RunFrontendScript(frame, script, {});
    }
    first = false;
    at = end;
  }
  if (frontend_loaded_) {
    chunk_arguments_ = std::move(arguments);
    chunk_script_ = std::move(script);
  }
}

void InspectableContents::OnAgentHostClosed(engine::AgentHost* host) {
  if (host == agent_host_.get()) agent_host_ = nullptr;
}

// Embedder messages.

void InspectableContents::HandleEmbedderMessageText(std::string_view text) {
  if (!dispatcher_open_) return;
  if (text == kFrontendActionMessage) {
    if (delegate_) delegate_->OnDeveloperToolsActionRequested();
    return;
  }
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  Json::Value message;
  std::string errors;
  if (!base::ParseJsonText(builder, text, &message, &errors) || !message.isObject()) {
    LOG(ERROR) << kMalformedMessageLog << text.substr(0, 200);
    return;
  }
  HandleEmbedderMessage(message);
}

namespace {

// The parameters as the operations take them; false for a missing or mismatched one.
struct Params {
  const Json::Value& list;
  bool String(Json::ArrayIndex at, std::string* out) const {
    if (at >= list.size() || !list[at].isString()) return false;
    *out = list[at].asString();
    return true;
  }
  bool Int(Json::ArrayIndex at, int32_t* out) const {
    if (at >= list.size() || !list[at].isInt()) return false;
    *out = list[at].asInt();
    return true;
  }
  bool Bool(Json::ArrayIndex at, bool* out) const {
    if (at >= list.size() || !list[at].isBool()) return false;
    *out = list[at].asBool();
    return true;
  }
  bool Rect(Json::ArrayIndex at, views::Rect* out) const {
    if (at >= list.size() || !list[at].isObject()) return false;
    const Json::Value& rect = list[at];
    for (const char* key : {"x", "y", "width", "height"}) {
      if (!rect[key].isInt()) return false;
    }
    *out = views::Rect(rect["x"].asInt(), rect["y"].asInt(), rect["width"].asInt(), rect["height"].asInt());
    return true;
  }
};

}  // namespace

void InspectableContents::HandleEmbedderMessage(const Json::Value& message) {
  if (!dispatcher_open_) return;
  if (!message.isObject()) {
    LOG(ERROR) << kMalformedMessageLog << "not a dictionary";
    return;
  }
  const Json::Value& method_value = message[kEmbedderMethodKey];
  const Json::Value* params_value = message.find(kEmbedderParamsKey, kEmbedderParamsKey + 6);
  if (!method_value.isString() || (params_value && !params_value->isArray())) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    LOG(ERROR) << kMalformedMessageLog << Json::writeString(writer, message);
    return;
  }
  static const Json::Value kEmptyList(Json::arrayValue);
  const Params params{params_value ? *params_value : kEmptyList};
  const Json::Value& id_value = message[kEmbedderIdKey];
  const int32_t id = id_value.isInt() ? id_value.asInt() : 0;
  const std::string method = method_value.asString();

  base::WeakReference<InspectableContents> weak = weak_factory_.GetWeakReference();
  // Answers through the acknowledgement (once), with or without a value.
  FrontendReply reply = base::BindOnce(
      [](base::WeakReference<InspectableContents> self, int32_t id, base::VariantValue result) {
        if (InspectableContents* host = self.get())
          host->AcknowledgeFrontendMessage(id, result.is_none() ? std::nullopt : std::optional(std::move(result)));
      },
      weak, id);
  auto mismatch = [&] { LOG(ERROR) << "Developer-tools message with wrong parameters: " << method; };

  std::string text, other;
  int32_t number = 0;
  bool flag = false;
  views::Rect rect;
  if (method == "reattachTarget") {
    ReattachInspectionTarget(std::move(reply));
  } else if (method == "applyStoredZoom") {
    ApplyStoredZoom();
  } else if (method == "requestClose") {
    RequestFrontendClose();
  } else if (method == "frontendLoaded") {
    OnFrontendLoaded();
  } else if (method == "setPageLayout") {
    if (!params.Rect(0, &rect)) return mismatch();
    SetInspectedPageLayout(rect);
  } else if (method == "inspectedAddressChanged") {
    if (!params.String(0, &text)) return mismatch();
    OnInspectedAddressChanged(text);
  } else if (method == "fetchResource") {
    if (!params.String(0, &text) || !params.String(1, &other) || !params.Int(2, &number)) return mismatch();
    FetchResourceForFrontend(std::move(reply), text, other, number);
  } else if (method == "setDocked") {
    if (!params.Bool(0, &flag)) return mismatch();
    SetFrontendDocked(std::move(reply), flag);
  } else if (method == "openAddress") {
    if (!params.String(0, &text)) return mismatch();
    OpenAddressFromFrontend(text);
  } else if (method == "toggleColorPicker") {
    if (!params.Bool(0, &flag)) return mismatch();
    if (delegate_) delegate_->OnDeveloperToolsColorPicker(flag);
  } else if (method == "stepZoomUp") {
    StepZoomUp();
  } else if (method == "stepZoomDown") {
    StepZoomDown();
  } else if (method == "resetZoom") {
    ResetFrontendZoom();
  } else if (method == "sendProtocolMessage") {
    if (!params.String(0, &text)) return mismatch();
    ForwardFrontendProtocolMessage(text);
  } else if (method == "answerNothing") {
    std::move(reply).Run(base::VariantValue());
  } else if (method == "getSettings") {
    std::move(reply).Run(JsonToVariantValue(GetFrontendSettings()));
  } else if (method == "getSetting") {
    if (!params.String(0, &text)) return mismatch();
    const Json::Value settings = GetFrontendSettings();
    const Json::Value* found = settings.find(text.data(), text.data() + text.size());
    std::move(reply).Run(found ? JsonToVariantValue(*found) : base::VariantValue());
  } else if (method == "setSetting") {
    if (!params.String(0, &text) || !params.String(1, &other)) return mismatch();
    SetFrontendSetting(text, other);
  } else if (method == "removeSetting") {
    if (!params.String(0, &text)) return mismatch();
    RemoveFrontendSetting(text);
  } else if (method == "clearSettings") {
    ClearFrontendSettings();
  } else if (method == "getInactiveStatus") {
    base::VariantValue::Dict status;
    status[kInactiveStatusKey] = base::VariantValue(false);
    std::move(reply).Run(base::VariantValue(std::move(status)));
  } else if (method == "saveText") {
    if (!params.String(0, &text) || !params.String(1, &other) || !params.Bool(2, &flag)) return mismatch();
    if (delegate_) delegate_->OnDeveloperToolsSaveToFile(text, other, flag);
  } else if (method == "appendText") {
    if (!params.String(0, &text) || !params.String(1, &other)) return mismatch();
    if (delegate_) delegate_->OnDeveloperToolsAppendToFile(text, other);
  } else if (method == "listFileSystems") {
    workspace()->ListFileSystems();
  } else if (method == "addFolderFileSystem") {
    // The user chooses the folder: the front end names none (a path it gives is not taken).
    if (!params.String(0, &text)) text.clear();
    workspace()->AddChosenFileSystem(text);
  } else if (method == "dropFileSystem") {
    if (!params.String(0, &text)) return mismatch();
    workspace()->RemoveFileSystem(text);
  } else if (method == "startFolderIndexing") {
    if (!params.Int(0, &number) || !params.String(1, &text) || !params.String(2, &other)) return mismatch();
    workspace()->IndexPath(number, text, other);
  } else if (method == "cancelFolderIndexing") {
    if (!params.Int(0, &number)) return mismatch();
    workspace()->StopIndexing(number);
  } else if (method == "searchFolder") {
    std::string query;
    if (!params.Int(0, &number) || !params.String(1, &text) || !params.String(2, &query)) return mismatch();
    workspace()->SearchInPath(number, text, query);
  } else if (method == "registerExtensionScript") {
    if (!params.String(0, &text) || !params.String(1, &other)) return mismatch();
    RegisterExtensionScript(text, other);
  } else {
    LOG(WARNING) << "Developer-tools message of an unknown method: " << method;
  }
  // The operations that take no callback are acknowledged as they return (without a value).
  if (reply && weak.get()) std::move(reply).Run(base::VariantValue());
}

// The message operations.

void InspectableContents::ReattachInspectionTarget(FrontendReply reply) {
  if (agent_host_) {
    agent_host_->DetachClient(this);
    agent_host_->AttachClient(this);
  }
  std::move(reply).Run(base::VariantValue());
}

void InspectableContents::RequestFrontendClose() {
  if (engine::PageContents* frontend = GetFrontendContents()) frontend->DispatchBeforeUnload();
}

void InspectableContents::OnFrontendLoaded() {
  frontend_loaded_ = true;
  if (owned_frontend_ && GetInspectableView()) view_->ShowFrontend(activate_);
  if (can_dock_) {
    if (dock_state_.empty()) {
      // The front end keeps its setting as a JSON text; a text that is none is taken as it is.
      const Json::Value settings = GetFrontendSettings();
      const Json::Value& stored = settings[kFrontendDockSetting];
      if (stored.isString()) {
        Json::CharReaderBuilder builder;
        Json::Value decoded;
        dock_state_ = base::ParseJsonText(builder, stored.asString(), &decoded) && decoded.isString()
                          ? decoded.asString()
                          : stored.asString();
      }
    }
    // A window that draws its caption buttons over its content keeps that side of it free: the
    // right, and in a right-to-left locale the left too.
    if (const PageObject* object = FindPageObjectForContents(page_)) {
      const NativeWindow* owner = object->owner_window();
      if (owner && owner->title_bar_style() == 1 && owner->title_bar_overlay() &&
          (dock_state_ == kDockSideRight || (IsApplicationLocaleRightToLeft() && dock_state_ == kDockSideLeft)))
        dock_state_ = kUndockedDockState;
    }
    // Passed as a script value: whatever the setting holds stays text.
    CallFrontendFunction(kFrontendApiObject, kFrontendDockMethod, base::VariantValue(dock_state_));
  } else {
    SetFrontendDocked({}, false);
    if (!title_.empty() && view_) view_->SetFrontendTitle(title_);
  }
  AddExtensions();
  if (delegate_) delegate_->OnDeveloperToolsOpened();
}

void InspectableContents::AddExtensions() {
  engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(browser_context());
  if (!registry) return;
  engine::PageContents* frontend = GetFrontendContents();
  const int32_t frontend_process =
      frontend && frontend->main_frame() && frontend->main_frame()->renderer() ? frontend->main_frame()->renderer()->id()
                                                                               : 0;
  base::VariantValue::List entries;
  for (const auto& [id, extension] : registry->enabled_extension_records()) {
    if (!extension || !registry->IsEnabled(id)) continue;
    const base::VariantValue* page = extension->manifest().find("devtools_page") != extension->manifest().end()
                                         ? &extension->manifest().find("devtools_page")->second
                                         : nullptr;
    if (!page || !page->is_string() || page->GetString().empty()) continue;
    // The front end's own process reaches the extension's pages, not the inspected page's.
    if (frontend_process) engine::ProcessSecurityPolicy::GetInstance()->GrantRequestOrigin(frontend_process, extension->origin());
    base::VariantValue::Dict entry;
    entry[kExtensionStartPageKey] = base::VariantValue(extension->base_url() + page->GetString());
    entry[kExtensionNameKey] = base::VariantValue(extension->name());
    entry[kExtensionExperimentalKey] = base::VariantValue(extension->HasPermission(kExperimentalPermission));
    entry[kExtensionFileAccessKey] = base::VariantValue((extension->creation_flags() & kFileAccessCreationFlag) != 0);
    entries.push_back(base::VariantValue(std::move(entry)));
  }
  CallFrontendFunction(kFrontendApiObject, kFrontendExtensionsMethod, base::VariantValue(std::move(entries)));
}

void InspectableContents::SetInspectedPageLayout(const views::Rect& bounds) {
  if (!owned_frontend_ || !GetInspectableView()) return;
  ResizingStrategy strategy;
  strategy.bounds = bounds;
  view_->SetResizingStrategy(strategy);
}

void InspectableContents::OnInspectedAddressChanged(const std::string& url) {
  if (!owned_frontend_ || !title_.empty() || !GetInspectableView()) return;
  view_->SetFrontendTitle(u"Developer Tools - " + base::Utf8ToUtf16(url));
}

void InspectableContents::SetFrontendDocked(FrontendReply reply, bool docked) {
  if (owned_frontend_ && GetInspectableView()) view_->SetFrontendDocked(docked, activate_);
  if (reply) std::move(reply).Run(base::VariantValue());
}

void InspectableContents::OpenAddressFromFrontend(const std::string& url) {
  if (delegate_) delegate_->OnDeveloperToolsOpenAddress(url);
}

void InspectableContents::ForwardFrontendProtocolMessage(const std::string& message) {
  if (message.find(kReloadRequestText) != std::string::npos) {
    if (delegate_) delegate_->OnDeveloperToolsReloadRequested();
    return;
  }
  if (agent_host_) agent_host_->DispatchProtocolMessage(this, message);
}

Json::Value InspectableContents::GetFrontendSettings() const {
  if (!prefs_ || !prefs_->IsRegistered(kFrontendSettingsPref)) return Json::Value(Json::objectValue);
  return prefs_->GetDict(kFrontendSettingsPref);
}

void InspectableContents::SetFrontendSetting(const std::string& name, const std::string& value) {
  if (!prefs_ || !prefs_->IsRegistered(kFrontendSettingsPref)) return;
  Json::Value settings = prefs_->GetDict(kFrontendSettingsPref);
  settings[name] = value;
  prefs_->Set(kFrontendSettingsPref, std::move(settings));
}

void InspectableContents::RemoveFrontendSetting(const std::string& name) {
  if (!prefs_ || !prefs_->IsRegistered(kFrontendSettingsPref)) return;
  Json::Value settings = prefs_->GetDict(kFrontendSettingsPref);
  settings.removeMember(name);
  prefs_->Set(kFrontendSettingsPref, std::move(settings));
}

void InspectableContents::ClearFrontendSettings() {
  if (prefs_ && prefs_->IsRegistered(kFrontendSettingsPref))
    prefs_->Set(kFrontendSettingsPref, Json::Value(Json::objectValue));
}

void InspectableContents::RegisterExtensionScript(const std::string& origin, const std::string& script) {
  // Only the origins of enabled extensions get scripts.
  engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(browser_context());
  bool known = false;
  if (registry) {
    for (const auto& [id, extension] : registry->enabled_extension_records())
      known = known || (extension && registry->IsEnabled(id) && extension->origin() == origin);
  }
  if (!known) {
    LOG(WARNING) << "Developer-tools script refused for an origin that is no enabled extension's: " << origin;
    return;
  }
  extension_scripts_[origin + "/"] = script;
}

// Resource loads.

void InspectableContents::FetchResourceForFrontend(FrontendReply reply, const std::string& url,
                                                   const std::string& headers, int32_t stream_id) {
  auto answer_status = [&](int32_t status) {
    base::VariantValue::Dict answer;
    answer[kFrontendLoadStatusKey] = base::VariantValue(status);
    std::move(reply).Run(base::VariantValue(std::move(answer)));
  };
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  if (!parsed) return answer_status(404);
  // Local files are not the front end's to read.
  if (parsed->scheme() == kLocalFileScheme) return answer_status(net::kErrAccessDenied);
  engine::ResourceRequest request;
  request.url = *parsed;
  for (size_t at = 0; at < headers.size();) {
    size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    if (engine::IsValidHeaderName(name) && engine::IsValidHeaderValue(value)) request.headers.SetHeader(name, value);
  }
  engine::PageContents* frontend = GetFrontendContents();
  engine::BrowserContext* context = frontend ? frontend->browser_context() : browser_context();
  auto* session = dynamic_cast<SessionContext*>(context);
  base::RefPtr<engine::UrlLoaderFactory> factory;
  ProtocolRegistry* registry = session ? GetContextProtocolRegistry(session) : nullptr;
  if (registry && registry->IsProtocolRegistered(parsed->scheme())) {
    const ProtocolHandlerEntry& entry = registry->handlers().find(parsed->scheme())->second;
    factory = CreateProtocolLoaderFactory(entry.kind, entry.handler);
  } else if (session) {
    factory = session->GetOrCreateUrlLoaderFactory();
  }
  if (!factory) return answer_status(net::kErrFailed);
  AddFrontendLoader(std::make_unique<FrontendResourceLoader>(stream_id, this, std::move(request),
                                                             FrontendLoadAnnotationHash(), std::move(factory),
                                                             std::move(reply), 0));
}

void InspectableContents::AddFrontendLoader(std::unique_ptr<FrontendResourceLoader> loader) {
  loaders_.push_back(std::move(loader));
}

void InspectableContents::RemoveFrontendLoader(FrontendResourceLoader* loader) {
  for (auto it = loaders_.begin(); it != loaders_.end(); ++it) {
    if (it->get() == loader) {
      // Destroyed after it left the set: its destructor may not see the set half changed.
      std::unique_ptr<FrontendResourceLoader> gone = std::move(*it);
      loaders_.erase(it);
      return;
    }
  }
}

}  // namespace runtime
