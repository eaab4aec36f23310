// What the page object stands on: the holder that owns a page (InspectableContents), the script
// session of a page's browser context, the page's zoom helper and the script objects of
// transferred message ports.
#ifndef BRONTILE_RUNTIME_API_PAGE_PAGE_SERVICES_H_
#define BRONTILE_RUNTIME_API_PAGE_PAGE_SERVICES_H_

#include <v8.h>

#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/page_contents.h"
#include "engine/common/message_port_endpoint.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

// Owns the inspected page; the developer tools of the page hang off it when they come.
class InspectableContents {
 public:
  // Owns the page.
  InspectableContents(std::unique_ptr<engine::PageContents> page, bool is_guest)
      : owned_(std::move(page)), page_(owned_.get()), is_guest_(is_guest) {}
  // Inspects a page that somebody else owns.
  InspectableContents(engine::PageContents* page, bool is_guest) : page_(page), is_guest_(is_guest) {}
  InspectableContents(const InspectableContents&) = delete;
  InspectableContents& operator=(const InspectableContents&) = delete;
  ~InspectableContents() = default;

  engine::PageContents* inspected_page() const { return page_; }
  bool owns_page() const { return owned_ != nullptr; }
  bool is_guest() const { return is_guest_; }
  // Gives the page up without destroying it: the owned page, or null when it was never ours.
  std::unique_ptr<engine::PageContents> ReleaseInspectedPage() {
    page_ = nullptr;
    return std::move(owned_);
  }

 private:
  std::unique_ptr<engine::PageContents> owned_;
  engine::PageContents* page_ = nullptr;
  const bool is_guest_;
};

// The partitions whose name starts with this prefix keep their data on disk; every other named
// partition lives in memory. The empty partition is the default (persistent) one.
inline constexpr char kPersistentPartitionPrefix[] = "persist:";

// The script object of a session context.
class Session : public EngineWrappable<Session> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  explicit Session(SessionContext* context);
  ~Session() override;
  const char* GetTypeName() override;
  // `protocolHandlers`: the session's protocol object, made on first use.
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;

  // Null once the context has gone (at the end of the run, before the script engine).
  SessionContext* context() const { return context_; }
  v8::Local<v8::Value> GetProtocolHandlers(v8::Isolate* isolate);
  // The context is being destroyed.
  void DetachFromContext() { context_ = nullptr; }

 private:
  SessionContext* context_;
  v8::Global<v8::Object> protocol_handlers_;
};

struct SessionHandle {
  v8::Local<v8::Object> wrapper;
  Session* session = nullptr;
};

// The context's session and its wrapper, made when needed. Empty for a null context or a context
// that is not a session's.
SessionHandle GetOrCreateSession(v8::Isolate* isolate, engine::BrowserContext* context);
// The session of a partition: empty gives the default session, kPersistentPartitionPrefix a
// persistent one, anything else an in-memory one. The context is made on first use.
SessionHandle SessionFromPartition(v8::Isolate* isolate, const std::string& partition);
// The session's user agent when it has one, else the process-wide one.
std::string GetSessionUserAgent(const Session* session);

// The zoom level helper of a page (its user data), with the factor new frames start at.
class ZoomHelper : public base::SupportsUserData::Data {
 public:
  static constexpr double kInitialDefaultFactor = 0.001;
  static ZoomHelper* FromPage(engine::PageContents* page);
  static ZoomHelper* CreateForPage(engine::PageContents* page);

  double default_factor() const { return default_factor_; }
  void SetDefaultFactor(double factor) { default_factor_ = factor; }

 private:
  double default_factor_ = kInitialDefaultFactor;
};

// A message port handed to script: it holds its endpoint until the port methods take it.
class MessagePortObject : public EngineWrappable<MessagePortObject> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  explicit MessagePortObject(engine::MessagePortEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
  const char* GetTypeName() override;
  engine::MessagePortEndpoint* endpoint() { return &endpoint_; }

 private:
  engine::MessagePortEndpoint endpoint_;
};

// A script array of port objects, one per endpoint, in order.
v8::Local<v8::Array> PortsToScript(v8::Isolate* isolate, std::vector<engine::MessagePortEndpoint> ports);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PAGE_SERVICES_H_
