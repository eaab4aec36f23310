#include "runtime/browser/extensions/extension_host_receiver.h"

#include "base/logging.h"
#include "base/task/thread_pool.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/dynamic_scripts.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/extension_function.h"
#include "engine/browser/extensions/extension_system.h"
#include "engine/browser/extensions/features.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/channel_message.h"
#include "runtime/renderer/extension_renderer_hooks.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

// The permission that lets an extension ship its messages compressed.
constexpr char kCompressedMessagesPermission[] = "compressedMessages";
constexpr char kNotHostedText[] = "The renderer does not host this extension.";
constexpr char kNoMessagingText[] = "Extension messaging is not available.";
constexpr char kNoReceivingEndText[] = "Could not establish connection: the receiving end does not exist.";
// The most names one reply may carry.
constexpr uint32_t kMaxMessages = 1u << 20;

std::string ApplicationLocale() {
  ext::ExtensionsBrowserClient* client = ext::GetExtensionsBrowserClient();
  return client ? client->GetApplicationLocale() : std::string();
}

class ExtensionHostReceiver : public engine::ChannelReceiver {
 public:
  explicit ExtensionHostReceiver(int32_t process_id) : process_id_(process_id) {}

  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override {
    switch (method) {
      case kExtensionRequestMethod:
        return OnRequest(payload, std::move(responder));
      case kGetMessageBundleMethod:
        return OnGetMessageBundle(payload, std::move(responder));
      case kSendTabMessageMethod:
        return OnSendTabMessage(payload, std::move(responder));
      case kGetContentScriptsMethod:
        return OnGetContentScripts(payload, std::move(responder));
      case kGetExtensionApisMethod:
        return OnGetExtensionApis(payload, std::move(responder));
      default:
        return false;
    }
  }

 private:
  engine::BrowserContext* Context() const {
    engine::RendererHost* host = engine::RendererHost::FromId(process_id_);
    return host ? host->browser_context() : nullptr;
  }

  bool OnRequest(engine::PayloadReader& payload, engine::ChannelResponder responder) {
    ext::ExtensionFunctionRequest request;
    std::string arguments;
    if (!payload.String(&request.extension_id) || !payload.String(&request.name) || !payload.U64(&request.request_id) ||
        !payload.Bool(&request.has_callback) || !payload.String(&arguments) || !payload.AtEnd())
      return false;
    std::optional<base::VariantValue> args = ext::ParseJsonToValue(arguments, nullptr);
    if (!args || !args->is_list()) return false;
    request.args = std::move(args->GetList());
    const uint64_t request_id = request.request_id;
    auto reply = base::BindOnce(
        [](engine::ChannelResponder responder, uint64_t request_id, ext::ResponseType type,
           base::VariantValue::List values, std::string error) {
          responder.Reply(engine::PayloadWriter()
                              .U64(request_id)
                              .U32(static_cast<uint32_t>(type))
                              .String(ext::ValueToJson(base::VariantValue(std::move(values))))
                              .String(error)
                              .TakeBytes());
        },
        std::move(responder), request_id);
    engine::BrowserContext* context = Context();
    ext::ExtensionFunctionDispatcher* dispatcher = ext::ExtensionFunctionDispatcher::ForContext(context);
    if (!dispatcher) {
      std::move(reply).Run(ext::ResponseType::kFailed, {}, "The renderer serves no session.");
      return true;
    }
    // A call whose arguments fail their check was made by a renderer that does not follow the
    // interface: once it has its answer, its channel closes.
    auto bad = std::make_shared<bool>(false);
    const int32_t process_id = process_id_;
    const std::string name = request.name;
    dispatcher->Dispatch(request, process_id_, std::move(reply), base::BindOnce([bad, process_id, name] {
                           *bad = true;
                           LOG(ERROR) << "Bad message from renderer " << process_id << ": the arguments of " << name
                                      << " do not validate";
                         }));
    return !*bad;
  }

  bool OnGetExtensionApis(engine::PayloadReader& payload, engine::ChannelResponder responder) {
    std::string extension_id;
    if (!payload.String(&extension_id) || !payload.AtEnd()) return false;
    engine::BrowserContext* context = Context();
    engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(context);
    engine::ExtensionProcessMap* processes = context ? engine::ExtensionProcessMap::Get(context) : nullptr;
    std::shared_ptr<const ext::Extension> extension =
        registry && processes && processes->Contains(extension_id, process_id_)
            ? registry->GetEnabledExtension(extension_id)
            : nullptr;
    responder.Reply(extension ? WriteExtensionApis(*extension) : engine::PayloadWriter().U32(0).TakeBytes());
    return true;
  }

  bool OnGetMessageBundle(engine::PayloadReader& payload, engine::ChannelResponder responder) {
    std::string extension_id;
    if (!payload.String(&extension_id) || !payload.AtEnd()) {
      LOG(ERROR) << "Renderer " << process_id_ << " sent an unreadable message request";
      return false;
    }
    auto filter = base::MakeRefCounted<LocaleMessagesFilter>(process_id_, Context());
    filter->GetExtMessages(extension_id, base::BindOnce(
                                             [](engine::ChannelResponder responder, ext::MessageSubstitutionMap map) {
                                               responder.Reply(WriteMessageBundle(map));
                                             },
                                             std::move(responder)));
    return true;
  }

  bool OnSendTabMessage(engine::PayloadReader& payload, engine::ChannelResponder responder) {
    ext::TabMessageRequest request;
    if (!ext::ReadTabMessageRequest(payload, &request)) return false;
    const std::string& extension_id = request.extension_id;
    auto answer = [](engine::ChannelResponder responder, uint32_t delivery, std::string response, std::string error) {
      responder.Reply(engine::PayloadWriter().U32(delivery).String(response).String(error).TakeBytes());
    };
    engine::BrowserContext* context = Context();
    engine::ExtensionProcessMap* processes = engine::ExtensionProcessMap::Get(context);
    // Only a renderer that hosts the extension speaks for it.
    if (!context || !processes || !processes->Contains(extension_id, process_id_)) {
      answer(std::move(responder), kTabMessageRefused, std::string(), kNotHostedText);
      return true;
    }
    ext::ExtensionsApiClient* client = ext::ExtensionsApiClient::Get();
    ext::MessagingDelegate* messaging = client ? client->GetMessagingDelegate() : nullptr;
    if (!messaging) {
      answer(std::move(responder), kTabMessageRefused, std::string(), kNoMessagingText);
      return true;
    }
    // The calling extension's own session only.
    engine::PageContents* page = messaging->GetPageForTabId(context, request.tab_id);
    std::unique_ptr<ext::ExtensionMessagePort> port =
        page ? messaging->CreateReceiverForTab(base::WeakReference<ext::MessageChannelDelegate>(), extension_id,
                                               next_port_id_++, page, request.frame_id, request.document_id)
             : nullptr;
    if (!port) {
      answer(std::move(responder), static_cast<uint32_t>(ext::MessageDelivery::kNoReceiver), std::string(),
             kNoReceivingEndText);
      return true;
    }
    base::VariantValue::Dict sender;
    sender["id"] = base::VariantValue(extension_id);
    if (engine::FrameHost* frame = engine::FrameHost::FromId(process_id_, request.sender_routing_id)) {
      sender["url"] = base::VariantValue(frame->last_committed_url());
      sender["frameId"] = base::VariantValue(ext::FrameIdOf(frame));
      sender["documentId"] = base::VariantValue(ext::DocumentIdRegistry::Get()->GetDocumentId(frame));
      if (std::optional<base::VariantValue::Dict> tab = messaging->MaybeGetTabInfo(frame->page()))
        sender["tab"] = base::VariantValue(std::move(*tab));
    }
    port->DispatchMessage(request.message, ext::ValueToJson(base::VariantValue(std::move(sender))),
                          base::BindOnce(
                              [](engine::ChannelResponder responder, ext::MessageDelivery delivery, std::string response) {
                                const std::string error =
                                    delivery == ext::MessageDelivery::kNoReceiver ? kNoReceivingEndText : "";
                                responder.Reply(engine::PayloadWriter()
                                                    .U32(static_cast<uint32_t>(delivery))
                                                    .String(response)
                                                    .String(error)
                                                    .TakeBytes());
                              },
                              std::move(responder)));
    return true;
  }

  bool OnGetContentScripts(engine::PayloadReader& payload, engine::ChannelResponder responder) {
    bool main_frame = false;
    std::string url, creator_url;
    if (!payload.Bool(&main_frame) || !payload.String(&url) || !payload.String(&creator_url) || !payload.AtEnd())
      return false;
    responder.Reply(WriteContentScriptsFor(Context(), main_frame, url, creator_url));
    return true;
  }

  const int32_t process_id_;
  uint64_t next_port_id_ = 1;
};

}  // namespace

void LocaleMessagesFilter::GetExtMessages(const std::string& extension_id, Reply reply) {
  engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(context_);
  std::shared_ptr<const ext::Extension> extension = registry ? registry->GetEnabledExtension(extension_id) : nullptr;
  // Only a renderer that hosts the extension may read its messages.
  engine::ExtensionProcessMap* processes = engine::ExtensionProcessMap::Get(context_);
  if (!extension || !processes || !processes->Contains(extension_id, render_process_id_)) {
    std::move(reply).Run(ext::MessageSubstitutionMap());
    return;
  }
  const std::string default_locale = extension->default_locale();
  if (default_locale.empty()) {
    std::move(reply).Run(ext::LoadNonLocalizedMessages(extension_id));
    return;
  }
  std::vector<base::FilePath> directories{extension->path()};
  const std::vector<std::string>& imports = extension->imports();
  for (auto it = imports.rbegin(); it != imports.rend(); ++it) {
    std::shared_ptr<const ext::Extension> module = registry->GetEnabledExtension(*it);
    if (!module) {
      LOG(ERROR) << "Extension " << extension_id << " imports " << *it << ", which is not enabled";
      continue;
    }
    directories.push_back(module->path());
  }
  const bool gzip_permission = extension->HasPermission(kCompressedMessagesPermission);
  // The reply keeps the filter, so that it goes on this thread; the worker reads files only.
  base::RefPtr<LocaleMessagesFilter> self(this);
  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::vector<base::FilePath> directories, std::string id, std::string default_locale,
             std::string ui_locale, bool gzip_permission) {
            return ext::LoadMessageSubstitutionMap(directories, id, default_locale, ui_locale, gzip_permission);
          },
          std::move(directories), extension_id, default_locale, ApplicationLocale(), gzip_permission),
      base::BindOnce([](base::RefPtr<LocaleMessagesFilter> filter, Reply reply,
                        ext::MessageSubstitutionMap map) { std::move(reply).Run(std::move(map)); },
                     self, std::move(reply)));
}

std::string WriteExtensionApis(const ext::Extension& extension) {
  const std::vector<std::string> apis = ext::GetAvailableApis(extension);
  ext::ExtensionsClient* client = ext::GetExtensionsClient();
  engine::PayloadWriter writer;
  writer.U32(static_cast<uint32_t>(apis.size()));
  for (const std::string& api : apis) {
    // The schema's functions: {"namespace": ..., "functions": [names]}.
    std::vector<std::string> functions;
    std::optional<base::VariantValue> schema =
        client ? ext::ParseJsonToValue(client->GetApiSchema(api), nullptr) : std::nullopt;
    if (schema && schema->is_dict()) {
      auto found = schema->GetDict().find("functions");
      if (found != schema->GetDict().end() && found->second.is_list())
        for (const base::VariantValue& name : found->second.GetList())
          if (name.is_string()) functions.push_back(name.GetString());
    }
    writer.String(api).U32(static_cast<uint32_t>(functions.size()));
    for (const std::string& function : functions) writer.String(function);
  }
  return writer.TakeBytes();
}

std::unique_ptr<engine::ChannelReceiver> CreateExtensionHostReceiver(int32_t process_id) {
  return std::make_unique<ExtensionHostReceiver>(process_id);
}

std::string WriteContentScriptsFor(engine::BrowserContext* context, bool main_frame, const std::string& url,
                                   const std::string& creator_url) {
  struct Match {
    const ext::Extension* extension;
    const ext::DynamicScript* script;
  };
  std::vector<Match> matches;
  engine::ExtensionRegistry* registry = context ? engine::ExtensionRegistry::FromContext(context) : nullptr;
  ext::DynamicScriptStores* stores = registry ? ext::DynamicScriptStores::Get(context) : nullptr;
  if (stores) {
    for (const auto& [extension_id, store] : stores->stores()) {
      std::shared_ptr<const ext::Extension> extension = registry->GetEnabledExtension(extension_id);
      if (!extension) continue;
      for (const ext::DynamicScript& script : store->scripts()) {
        if (matches.size() == kMaxContentScripts) break;
        // Scripts whose files were not read yet have nothing to run.
        if (script.js_code.size() != script.js.size() || script.css_code.size() != script.css.size()) continue;
        if (!ext::ScriptMatchesDocument(script, url, main_frame, creator_url)) continue;
        const std::string& checked = ext::ScriptNeedsCreatorUrl(url) ? creator_url : url;
        if (!ext::HasHostAccess(*extension, checked)) continue;
        matches.push_back({extension.get(), &script});
      }
    }
  }
  engine::PayloadWriter writer;
  writer.U32(static_cast<uint32_t>(matches.size()));
  for (const Match& match : matches) {
    const ext::DynamicScript& script = *match.script;
    const int32_t world = script.world == ext::ScriptWorld::kMain ? 0 : ExtensionWorldId(match.extension->id());
    writer.I32(static_cast<int32_t>(script.run_location)).I32(world).String(match.extension->id() + ":" + script.id);
    writer.U32(static_cast<uint32_t>(script.js.size()));
    for (size_t i = 0; i < script.js.size(); ++i)
      writer.String(script.js_code[i]).String(match.extension->GetResourceUrl(script.js[i]));
    writer.U32(static_cast<uint32_t>(script.css.size()));
    for (const std::string& css : script.css_code) writer.String(css);
  }
  return writer.TakeBytes();
}

std::string WriteMessageBundle(const ext::MessageSubstitutionMap& messages) {
  engine::PayloadWriter writer;
  writer.U32(static_cast<uint32_t>(messages.size()));
  for (const auto& [name, text] : messages) writer.String(name).String(text);
  return writer.TakeBytes();
}

bool ReadMessageBundle(std::string_view payload, ext::MessageSubstitutionMap* messages) {
  engine::PayloadReader reader(payload);
  uint32_t count = 0;
  if (!reader.U32(&count) || count > kMaxMessages) return false;
  messages->clear();
  for (uint32_t i = 0; i < count; ++i) {
    std::string name, text;
    if (!reader.String(&name) || !reader.String(&text)) return false;
    (*messages)[std::move(name)] = std::move(text);
  }
  return reader.AtEnd();
}

}  // namespace runtime
