#include "runtime/browser/permission_manager.h"

#include <utility>

#include "base/logging.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/process_security_policy.h"
#include "net/base/url_host.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/menu_converters.h"

namespace runtime {
namespace {

base::RepeatingClosure& ReportedGrantCallback() {
  static auto* callback = new base::RepeatingClosure();
  return *callback;
}

// The protected device classes and their names.
struct DeviceClassName {
  uint8_t code;
  const char* name;
};
constexpr DeviceClassName kProtectedDeviceClasses[] = {
    {0x01, "audio"},      {0x03, "hid"},         {0x08, "mass-storage"}, {0x0B, "smart-card"},
    {0x0E, "video"},      {0x10, "audio-video"}, {0xE0, "wireless-controller"},
};

// "scheme://host[:port]" of a URL; the URL itself when it has no host.
std::string OriginOf(const std::string& url) {
  std::optional<net::ParsedUrl> parsed = net::ParseUrl(url);
  if (!parsed) return url;
  // Files share one origin.
  if (parsed->scheme == "file") return "file://";
  std::string origin = parsed->scheme + "://" + parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

base::VariantValue::Dict DetailsDict(base::VariantValue details) {
  return details.is_dict() ? std::move(details.GetDict()) : base::VariantValue::Dict();
}

engine::PermissionStatus StatusOf(bool granted) {
  return granted ? engine::kPermissionGranted : engine::kPermissionDenied;
}

}  // namespace

void SetReportedGrantCallback(base::RepeatingClosure callback) { ReportedGrantCallback() = std::move(callback); }

bool IsDeniedWithoutHandler(int32_t type) {
  return type == kPermissionProcessCapability || type == kPermissionAudioCapture || type == kPermissionVideoCapture ||
         type == kPermissionOpenExternal;
}

PermissionManager::PermissionManager() = default;

PermissionManager::~PermissionManager() = default;

void PermissionManager::ApplyGrant(int32_t type, int32_t process_id) {
  if (type == kPermissionReportedGrant && ReportedGrantCallback()) ReportedGrantCallback().Run();
  if (type == kPermissionProcessCapability) engine::ProcessSecurityPolicy::GetInstance()->GrantProcessCapability(process_id);
}

void PermissionManager::InstallRequestHandler(RequestHandler handler) {
  if (!handler && !pending_.empty()) {
    // The map is taken whole first: a completion may ask again.
    std::map<int32_t, std::unique_ptr<PendingPermissionRequest>> pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, request] : pending) {
      engine::FrameHost* frame = engine::FrameHost::FromId(request->process_id, request->routing_id);
      engine::PageContents* page = frame ? frame->page() : nullptr;
      if (!page || page->IsBeingDestroyed()) continue;
      std::move(request->completion).Run(request->statuses);
    }
  }
  request_handler_ = std::move(handler);
}

void PermissionManager::AskPermissions(const std::vector<int32_t>& types, engine::FrameHost* frame,
                                       base::VariantValue details, StatusesCallback completion) {
  if (types.empty()) return std::move(completion).Run({});
  const int32_t process_id = frame && frame->renderer() ? frame->renderer()->id() : 0;
  if (!request_handler_) {
    std::vector<int32_t> statuses;
    for (int32_t type : types) {
      if (IsDeniedWithoutHandler(type)) {
        statuses.push_back(engine::kPermissionDenied);
        continue;
      }
      ApplyGrant(type, process_id);
      statuses.push_back(engine::kPermissionGranted);
    }
    return std::move(completion).Run(std::move(statuses));
  }
  const int32_t id = next_request_id_++;
  auto request = std::make_unique<PendingPermissionRequest>();
  request->process_id = process_id;
  request->routing_id = frame ? frame->routing_id() : 0;
  request->completion = std::move(completion);
  request->types = types;
  request->statuses.assign(types.size(), engine::kPermissionDenied);
  request->answered.assign(types.size(), false);
  request->remaining = types.size();
  pending_[id] = std::move(request);

  base::VariantValue::Dict dict = DetailsDict(std::move(details));
  if (frame) {
    dict[kRequestingUrlKey] = base::VariantValue(frame->last_committed_url());
    dict[kIsMainFrameKey] = base::VariantValue(frame->parent() == nullptr);
  }
  const base::VariantValue value(std::move(dict));
  engine::PageContents* page = frame ? frame->page() : nullptr;
  base::WeakReference<PermissionManager> weak = weak_factory_.GetWeakReference();
  // The handler is copied: an answer given at once may remove it.
  RequestHandler handler = request_handler_;
  for (size_t i = 0; i < types.size(); ++i) {
    AnswerCallback answer = base::BindRepeating(
        [](base::WeakReference<PermissionManager> manager, int32_t request_id, size_t index, int32_t status) {
          if (PermissionManager* live = manager.get()) live->RecordPermissionAnswer(request_id, index, status);
        },
        weak, id, i);
    handler.Run(page, types[i], std::move(answer), value);
  }
}

void PermissionManager::RecordPermissionAnswer(int32_t request_id, size_t index, int32_t status) {
  auto found = pending_.find(request_id);
  if (found == pending_.end()) return;
  PendingPermissionRequest& request = *found->second;
  CHECK_LT(index, request.types.size()) << "an answer for a type the request does not have";
  if (status == engine::kPermissionGranted) ApplyGrant(request.types[index], request.process_id);
  request.statuses[index] = status;
  // A repeated answer replaces the status; only the first one counts towards completion.
  if (request.answered[index]) return;
  request.answered[index] = true;
  if (--request.remaining > 0) return;
  std::unique_ptr<PendingPermissionRequest> done = std::move(found->second);
  pending_.erase(found);
  std::move(done->completion).Run(std::move(done->statuses));
}

void PermissionManager::AskPermissionsForFrame(engine::FrameHost* frame, const std::vector<int32_t>& types,
                                               bool user_gesture, StatusesCallback completion) {
  if (frame && frame->IsNestedInIsolatedFrameTree())
    return std::move(completion).Run(std::vector<int32_t>(types.size(), engine::kPermissionDenied));
  AskPermissions(types, frame, base::VariantValue(base::VariantValue::Dict()), std::move(completion));
}

void PermissionManager::AskPermission(int32_t type, engine::FrameHost* frame, const std::string& requesting_url,
                                      bool user_gesture, base::VariantValue details,
                                      base::BoundCallback<void(int32_t)> completion) {
  if (frame && frame->IsNestedInIsolatedFrameTree()) return std::move(completion).Run(engine::kPermissionDenied);
  AskPermissions({type}, frame, std::move(details),
                 base::BindOnce([](base::BoundCallback<void(int32_t)> done,
                                   std::vector<int32_t> statuses) { std::move(done).Run(statuses.front()); },
                                std::move(completion)));
}

bool PermissionManager::EvaluatePermissionCheck(int32_t type, engine::FrameHost* frame,
                                                const std::string& requesting_url, base::VariantValue details) {
  if (!check_handler_) return !IsDeniedWithoutHandler(type);
  base::VariantValue::Dict dict = DetailsDict(std::move(details));
  engine::PageContents* page = nullptr;
  if (frame) {
    page = frame->page();
    dict[kRequestingUrlKey] = base::VariantValue(frame->last_committed_url());
  }
  dict[kIsMainFrameKey] = base::VariantValue(frame != nullptr && frame->parent() == nullptr);
  if (type == kPermissionVideoCapture) dict[kMediaTypeKey] = base::VariantValue(kMediaTypeVideo);
  if (type == kPermissionAudioCapture) dict[kMediaTypeKey] = base::VariantValue(kMediaTypeAudio);
  return check_handler_.Run(page, type, requesting_url, base::VariantValue(std::move(dict)));
}

engine::PermissionStatus PermissionManager::QueryPermissionStatus(int32_t type, const std::string& requesting_url,
                                                                  const std::string& embedding_url) {
  base::VariantValue::Dict details;
  details[kEmbeddingOriginKey] = base::VariantValue(embedding_url);
  return StatusOf(EvaluatePermissionCheck(type, nullptr, requesting_url, base::VariantValue(std::move(details))));
}

engine::PermissionStatus PermissionManager::QueryStatusForDocument(int32_t type, engine::FrameHost* frame) {
  if (!frame || frame->IsNestedInIsolatedFrameTree()) return engine::kPermissionDenied;
  engine::FrameHost* main = frame;
  while (main->parent()) main = main->parent();
  base::VariantValue::Dict details;
  details[kEmbeddingOriginKey] = base::VariantValue(OriginOf(main->last_committed_url()));
  return StatusOf(
      EvaluatePermissionCheck(type, frame, OriginOf(frame->last_committed_url()), base::VariantValue(std::move(details))));
}

engine::PermissionStatus PermissionManager::QueryStatusForWorker(int32_t type, int32_t process_id,
                                                                 const std::string& worker_origin) {
  return QueryPermissionStatus(type, worker_origin, worker_origin);
}

engine::PermissionStatus PermissionManager::QueryStatusForEmbedded(int32_t type, engine::FrameHost* frame,
                                                                   const std::string& requesting_origin) {
  if (!frame || frame->IsNestedInIsolatedFrameTree()) return engine::kPermissionDenied;
  engine::FrameHost* main = frame;
  while (main->parent()) main = main->parent();
  return QueryPermissionStatus(type, requesting_origin, OriginOf(main->last_committed_url()));
}

engine::PermissionResult PermissionManager::QueryResultWithoutContext(int32_t type,
                                                                      const std::string& requesting_origin,
                                                                      const std::string& embedding_origin) {
  return {QueryPermissionStatus(type, requesting_origin, embedding_origin), 0};
}

int32_t PermissionManager::WatchPermissionStatus(int32_t, engine::FrameHost*, const std::string&,
                                                 base::RepeatingCallback<void(engine::PermissionStatus)>) {
  return 0;
}

bool PermissionManager::CheckDevicePermission(int32_t type, const std::string& origin,
                                              const base::VariantValue& device, SessionContext* context) {
  if (!device_handler_) return context && context->HasDeviceGrant(origin, device, type);
  base::VariantValue::Dict details;
  details[kDevicePermissionKey] = base::VariantValue(std::string(PermissionTypeText(type)));
  details[kDeviceOriginKey] = base::VariantValue(origin);
  details[kDeviceKey] = device;
  return device_handler_.Run(base::VariantValue(std::move(details)));
}

void PermissionManager::GrantDevicePermission(int32_t type, const std::string& origin,
                                              const base::VariantValue& device, SessionContext* context) {
  // With a device handler installed, the handler alone decides: nothing is recorded.
  if (!device_handler_ && context) context->RecordDeviceGrant(origin, device, type);
}

void PermissionManager::RevokeDevicePermission(int32_t type, const std::string& origin,
                                               const base::VariantValue& device, SessionContext* context) {
  if (context) context->RemoveDeviceGrant(origin, device, type);
}

std::vector<uint8_t> PermissionManager::FilterProtectedDeviceClasses(const std::vector<uint8_t>& codes) {
  if (!device_class_handler_) return codes;
  base::VariantValue::List names;
  for (uint8_t code : codes)
    for (const DeviceClassName& entry : kProtectedDeviceClasses)
      if (entry.code == code) names.emplace_back(entry.name);
  base::VariantValue::Dict details;
  details[kDeviceClassNamesKey] = base::VariantValue(std::move(names));
  return device_class_handler_.Run(base::VariantValue(std::move(details)));
}

void PermissionManager::ConfirmDeviceRequest(const base::VariantValue& details,
                                             base::BoundCallback<void(base::VariantValue)> reply) {
  if (confirmation_handler_) return confirmation_handler_.Run(details, std::move(reply));
  base::VariantValue::Dict answer;
  answer[kConfirmedKey] = base::VariantValue(false);
  std::move(reply).Run(base::VariantValue(std::move(answer)));
}

bool DeviceClassCodeForName(std::string_view name, uint8_t* code) {
  for (const DeviceClassName& entry : kProtectedDeviceClasses) {
    if (name == entry.name) {
      *code = entry.code;
      return true;
    }
  }
  return false;
}

}  // namespace runtime
