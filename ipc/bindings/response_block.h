// The entry points of the response block under the names its callers use, over the generated
// records and interfaces: the head's and detail record's initialisers, readers and optional readers,
// the detail record's copy, the redirect record's reader and the one-way dispatchers of the loader
// client and the loader.
#ifndef BRONTILE_IPC_BINDINGS_RESPONSE_BLOCK_H_
#define BRONTILE_IPC_BINDINGS_RESPONSE_BLOCK_H_

#include <cstdint>
#include <memory>

#include "ipc/bindings/records.h"

namespace ipc::bindings {

using LoaderClientImpl = LoaderClient;
using LoaderImpl = Loader;

// The defaults of the record (a default-constructed one).
inline void InitUrlResponseHead(UrlResponseHead* head) { *head = UrlResponseHead{}; }
inline void InitResponseHeadDetails(ResponseHeadDetails* details) { *details = ResponseHeadDetails{}; }

// A new owned copy of the detail record a response head owns.
inline void CloneResponseDetails(const ResponseHeadDetails& source, std::unique_ptr<ResponseHeadDetails>* out) {
  *out = std::make_unique<ResponseHeadDetails>(source);
}

// A new record from the 264-byte struct at `at`; `*out` receives it whether or not the read
// succeeded (the caller reports a failed read).
inline bool DeserializeUrlResponseHead(const PayloadReader& r, uint64_t at, std::unique_ptr<UrlResponseHead>* out) {
  auto head = std::make_unique<UrlResponseHead>();
  const bool read = ReadUrlResponseHead(r, at, head.get());
  *out = std::move(head);
  return read;
}

// The head behind the pointer field at `field`: null destroys the destination's head (true);
// otherwise a new head is read as DeserializeUrlResponseHead reads it.
inline bool ReadNullableUrlResponseHead(const PayloadReader& r, uint64_t field, std::unique_ptr<UrlResponseHead>* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  return DeserializeUrlResponseHead(r, at, out);
}

// The pointer field at `field`: null empties `*out` (true); otherwise the detail record is read.
inline bool ReadOptionalResponseHeadDetails(const PayloadReader& r, uint64_t field, Owned<ResponseHeadDetails>* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  out->reset();
  return at == 0 || ReadResponseHeadDetails(r, at, &out->emplace());
}

// The redirect parameter's pointer field at `field` (null fails), read as a pickle in place.
inline bool ReadNativeRedirectRecord(const PayloadReader& r, uint64_t field, RedirectRecord* out) {
  return ReadPickledRecordField(r, field, out);
}

// The one-way dispatchers: false for an unknown id (no report) or a payload that cannot be read
// (reported with code 17 and the method's ordinal).
inline bool DispatchLoaderClientMessage(LoaderClientImpl* impl, Message* message) {
  return LoaderClientStub(impl).Accept(message);
}
inline bool DispatchLoaderMessage(LoaderImpl* impl, Message* message) { return LoaderStub(impl).Accept(message); }

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RESPONSE_BLOCK_H_
