#include "engine/common/url_request_record.h"

#include <utility>

namespace engine {

using ipc::bindings::BodyElement;
using ipc::bindings::HeaderPair;
using ipc::bindings::InterfaceEndpoint;
using ipc::bindings::RequestBody;
using ipc::bindings::UrlRequestRecord;

bool ToUrlRequestRecord(const ResourceRequest& request, DataPipeCloner cloner,
                        UrlRequestRecord* out) {
  UrlRequestRecord record;
  record.method = request.method;
  record.url = request.url.spec();
  record.url_list = {record.url};
  record.referrer = request.referrer.spec();
  for (const auto& [name, value] : request.headers.headers()) {
    record.headers.push_back(HeaderPair{name, value});
  }
  if (request.body) {
    auto body = std::make_shared<RequestBody>();
    for (const UploadElement& element : request.body->elements()) {
      BodyElement e;
      switch (element.type) {
        case UploadElement::kBytes:
          e.kind = BodyElement::kBytes;
          e.bytes = element.bytes;
          break;
        case UploadElement::kFile:
          e.kind = BodyElement::kFile;
          e.path = element.path.value();
          e.offset = element.offset;
          e.length = element.length;
          e.modification_time = element.modification_time;
          break;
        case UploadElement::kDataPipe: {
          if (!cloner) return false;
          e.kind = BodyElement::kEndpoint;
          e.clone = [cloner, id = element.data_pipe_id] { return cloner(id); };
          break;
        }
        case UploadElement::kStream:
          return false;
      }
      body->elements.push_back(std::move(e));
    }
    record.body = std::move(body);
  }
  *out = std::move(record);
  return true;
}

bool FromUrlRequestRecord(const UrlRequestRecord& record, ResourceRequest* out,
                          std::vector<std::shared_ptr<InterfaceEndpoint>>* data_pipes) {
  ResourceRequest request;
  request.method = record.method;
  std::optional<PageUrl> url = PageUrl::Parse(record.url);
  if (!url) return false;
  request.url = std::move(*url);
  if (!record.referrer.empty()) {
    std::optional<PageUrl> referrer = PageUrl::Parse(record.referrer);
    if (!referrer) return false;
    request.referrer = std::move(*referrer);
  }
  for (const HeaderPair& pair : record.headers) request.headers.SetHeader(pair.name, pair.value);
  std::vector<std::shared_ptr<InterfaceEndpoint>> pipes;
  if (record.body) {
    auto body = base::MakeRefCounted<UploadBody>();
    for (const BodyElement& e : record.body->elements) {
      switch (e.kind) {
        case BodyElement::kBytes:
          if (e.bytes.size() > UploadBody::kMaxBytesElementSize) return false;
          body->AppendBytes(e.bytes);
          break;
        case BodyElement::kFile:
          body->AppendFile(base::FilePath(e.path), e.offset, e.length, e.modification_time);
          break;
        case BodyElement::kEndpoint:
          body->AppendDataPipe(std::string());
          pipes.push_back(e.received);
          break;
        default:
          return false;
      }
    }
    request.body = std::move(body);
  }
  *out = std::move(request);
  if (data_pipes) *data_pipes = std::move(pipes);
  return true;
}

}  // namespace engine
