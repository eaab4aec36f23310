#include "runtime/api/page/page_services.h"

#include <functional>
#include <string_view>

#include "runtime/api/page/protocol_object.h"
#include "runtime/common/function_binding.h"

namespace runtime {
namespace {

const char kSessionKey = 0;
const char kZoomHelperKey = 0;

// The session of a context, kept on the context while both live.
class SessionLink : public base::SupportsUserData::Data {
 public:
  explicit SessionLink(Session* session) : session(session) {}
  // A context that goes first leaves its session without one.
  ~SessionLink() override { session->DetachFromContext(); }
  Session* session;
};

}  // namespace

const WrapperTypeInfo Session::kWrapperInfo = {"Session"};

Session::Session(SessionContext* context) : context_(context) {}

Session::~Session() {
  if (!context_) return;
  auto* link = static_cast<SessionLink*>(context_->GetUserData(&kSessionKey));
  if (link && link->session == this) context_->RemoveUserData(&kSessionKey);
}

const char* Session::GetTypeName() { return kWrapperInfo.type_name; }

WrappableTemplateBuilder Session::GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kWrapperInfo.type_name;
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetProperty("protocolHandlers",
                   CreateMethodTemplate(isolate, std::function([](Session* self, v8::Isolate* isolate) {
                                          return self->GetProtocolHandlers(isolate);
                                        }),
                                        options));
}

v8::Local<v8::Value> Session::GetProtocolHandlers(v8::Isolate* isolate) {
  if (protocol_handlers_.IsEmpty()) {
    ProtocolObjectHandle handle = CreateProtocolObject(isolate, context_);
    if (!handle.object) return v8::Null(isolate);
    protocol_handlers_.Reset(isolate, handle.wrapper);
  }
  return protocol_handlers_.Get(isolate);
}

SessionHandle GetOrCreateSession(v8::Isolate* isolate, engine::BrowserContext* context) {
  auto* session_context = dynamic_cast<SessionContext*>(context);
  if (!session_context) return {};
  Session* session = nullptr;
  if (auto* link = static_cast<SessionLink*>(session_context->GetUserData(&kSessionKey))) {
    session = link->session;
  } else {
    session = new Session(session_context);
    session_context->SetUserData(&kSessionKey, std::make_unique<SessionLink>(session));
  }
  v8::Local<v8::Object> wrapper;
  if (!session->GetWrapper(isolate).ToLocal(&wrapper)) return {};
  return {wrapper, session};
}

SessionHandle SessionFromPartition(v8::Isolate* isolate, const std::string& partition) {
  // The empty partition is the default (persistent) session; the prefix names a persistent one;
  // every other name lives in memory.
  SessionContext* context = nullptr;
  if (partition.empty())
    context = GetOrCreateSessionContext(std::string(), false, base::VariantValue());
  else if (std::string_view(partition).starts_with(kPersistentPartitionPrefix))
    context = GetOrCreateSessionContext(partition.substr(sizeof(kPersistentPartitionPrefix) - 1), false,
                                        base::VariantValue());
  else
    context = GetOrCreateSessionContext(partition, true, base::VariantValue());
  return GetOrCreateSession(isolate, context);
}

std::string GetSessionUserAgent(const Session* session) {
  // Without the session's own agent the page keeps the engine's.
  if (!session || !session->context()->user_agent_override()) return std::string();
  return *session->context()->user_agent_override();
}

ZoomHelper* ZoomHelper::FromPage(engine::PageContents* page) {
  return static_cast<ZoomHelper*>(page->GetUserData(&kZoomHelperKey));
}

ZoomHelper* ZoomHelper::CreateForPage(engine::PageContents* page) {
  auto helper = std::make_unique<ZoomHelper>();
  ZoomHelper* raw = helper.get();
  page->SetUserData(&kZoomHelperKey, std::move(helper));
  return raw;
}

const WrapperTypeInfo MessagePortObject::kWrapperInfo = {"MessagePort"};

const char* MessagePortObject::GetTypeName() { return kWrapperInfo.type_name; }

v8::Local<v8::Array> PortsToScript(v8::Isolate* isolate, std::vector<engine::MessagePortEndpoint> ports) {
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(ports.size()));
  for (size_t i = 0; i < ports.size(); ++i) {
    auto* port = new MessagePortObject(std::move(ports[i]));
    v8::Local<v8::Object> wrapper;
    if (!port->GetWrapper(isolate).ToLocal(&wrapper)) continue;  // deleted with its endpoint
    array->Set(context, static_cast<uint32_t>(i), wrapper).Check();
  }
  return handles.Escape(array);
}

}  // namespace runtime
