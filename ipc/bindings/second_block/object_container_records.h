// The records of the object container interfaces and the instance launch message: the container
// state, its link record, the remote object record and the three-flag change mask, with their
// writers and readers. Endpoints move out of a record into the message it is written to. Readers
// install a fresh record in the owner whether or not every member was read. Wire forms ({size, 0}
// first, pointers relative to their field):
//
//   container state     {80, 0; +8..+20 four u32, +24 byte array?, +32 link?, +40 interface,
//                        +48 byte array, +56 token {24, 0; +8 high, +16 low}?, +64 remote
//                        object?, +72 array of u32}
//   container link      {32, 0; +8 nested {16, 0; +8 byte array}, +16 u32, +20 handle,
//                        +24 interface}
//   remote object       {40, 0; +8 i64 id, +16 u32 state, +20 associated endpoint, +24 URL struct,
//                        +32 interface}
//   change mask         {16, 0; +8 bits 0-2}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_OBJECT_CONTAINER_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_OBJECT_CONTAINER_RECORDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"
#include "net/base/url.h"

namespace ipc::bindings {

struct ContainerLinkRecord {
  std::string nested;
  int32_t number = 0;
  UnboundReceiver receiver;
  UnboundRemote remote;
};

struct RemoteObjectRecord {
  int64_t id = -1;
  uint32_t state = 0;
  net::Url url;
  UnboundRemote remote;
  EndpointHandleValue associated;
};

struct ContainerStateRecord {
  uint32_t values[4] = {0, 0, 0, 0};
  std::optional<std::string> label;
  std::unique_ptr<ContainerLinkRecord> link;
  UnboundRemote remote;
  std::string name;
  std::optional<Token> token;
  std::unique_ptr<RemoteObjectRecord> object;
  std::vector<uint32_t> numbers;
};

struct ChangeMask {
  bool first = false;
  bool second = false;
  bool third = false;
  bool operator==(const ChangeMask&) const = default;
};

// Writers of an owner: nothing is written (offset -1) for an empty one.
void WriteContainerStateRecord(std::unique_ptr<ContainerStateRecord>& record, PayloadFragment* fragment);
void WriteContainerLinkRecord(std::unique_ptr<ContainerLinkRecord>& record, PayloadFragment* fragment);
void WriteRemoteObjectRecord(std::unique_ptr<RemoteObjectRecord>& record, PayloadFragment* fragment);
// Readers of the struct at `at`; the nullable forms take 0 as an empty owner and succeed.
bool ReadContainerStateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ContainerStateRecord>* owner);
bool ReadNullableContainerStateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ContainerStateRecord>* owner);
bool ReadContainerLinkRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ContainerLinkRecord>* owner);
bool ReadRemoteObjectRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<RemoteObjectRecord>* owner);
bool ReadNullableRemoteObjectRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<RemoteObjectRecord>* owner);

// The `hval?` forms over pointer fields.
using OwnedContainerState = std::unique_ptr<ContainerStateRecord>;
bool ReadOwnedContainerState(const PayloadReader& r, uint64_t field, OwnedContainerState* out);
void WriteOwnedContainerState(OwnedContainerState& record, Message* m, uint64_t field);
using OwnedRemoteObject = std::unique_ptr<RemoteObjectRecord>;
bool ReadOwnedRemoteObject(const PayloadReader& r, uint64_t field, OwnedRemoteObject* out);
void WriteOwnedRemoteObject(OwnedRemoteObject& record, Message* m, uint64_t field);
// A mask holder with no mask is written as null.
using OptionalChangeMask = std::optional<ChangeMask>;
bool ReadOptionalChangeMask(const PayloadReader& r, uint64_t field, OptionalChangeMask* out);
void WriteOptionalChangeMask(OptionalChangeMask& mask, Message* m, uint64_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_OBJECT_CONTAINER_RECORDS_H_
