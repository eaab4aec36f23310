// The completion status of a URL load, between the engine's form and the record the loader
// client's completion message carries. The error code and the three lengths travel; the record's
// other members keep their defaults and are dropped on the way back.
#ifndef BRONTILE_ENGINE_COMMON_LOAD_COMPLETION_STATUS_H_
#define BRONTILE_ENGINE_COMMON_LOAD_COMPLETION_STATUS_H_

#include "engine/browser/url_loader_client.h"
#include "ipc/bindings/records.h"

namespace engine {

ipc::bindings::LoadCompletionStatus ToLoadCompletionStatus(const UrlLoaderCompletionStatus& status);
UrlLoaderCompletionStatus FromLoadCompletionStatus(const ipc::bindings::LoadCompletionStatus& record);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_LOAD_COMPLETION_STATUS_H_
