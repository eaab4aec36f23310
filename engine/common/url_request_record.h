// The engine's request and the record the create-loader call carries, converted both ways.
//
// Method, URL, referrer, headers and body travel; the record's other members keep their
// defaults. Body elements: bytes as bytes, a file range as a file element, a data-pipe element as
// an endpoint made afresh for every send by the cloner. Streamed elements cannot travel yet.
#ifndef BRONTILE_ENGINE_COMMON_URL_REQUEST_RECORD_H_
#define BRONTILE_ENGINE_COMMON_URL_REQUEST_RECORD_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/url_request.h"
#include "ipc/bindings/records.h"

namespace engine {

// Makes the endpoint of the data-pipe element named `id`, once per send.
using DataPipeCloner = std::function<ipc::bindings::InterfaceEndpoint(const std::string& id)>;

// False, with `out` left as it was, for a body holding a stream element, or a data-pipe element
// when there is no cloner.
bool ToUrlRequestRecord(const ResourceRequest& request, DataPipeCloner cloner,
                        ipc::bindings::UrlRequestRecord* out);

// False, with `out` left as it was, for a URL or referrer that does not parse or a body element
// the engine cannot hold. The endpoints of data-pipe elements go to `data_pipes` in element order
// (their elements keep an empty id).
bool FromUrlRequestRecord(const ipc::bindings::UrlRequestRecord& record, ResourceRequest* out,
                          std::vector<std::shared_ptr<ipc::bindings::InterfaceEndpoint>>* data_pipes);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_URL_REQUEST_RECORD_H_
