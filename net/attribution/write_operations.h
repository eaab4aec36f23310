// Response-header write operations: a request that may let its response ask for write operations
// on behalf of the responding origin announces it with a request header (a structured true); the
// response may then list operations in its write header, a structured list of operation names
// with key, value and condition parameters. The handler strips that header from every response,
// reads the operations and hands them to an observer, and the request waits until the observer is
// done with them.
//
// Eligibility follows the browser's own state: only a request header the browser set itself
// counts, so a redirect cannot make a request eligible by carrying the header along.
#ifndef BRONTILE_NET_ATTRIBUTION_WRITE_OPERATIONS_H_
#define BRONTILE_NET_ATTRIBUTION_WRITE_OPERATIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "net/http/http_response_head.h"
#include "net/http/operation_headers.h"

namespace net {

enum class WriteOperationType : uint32_t { kSet = 0, kAppend = 1, kDelete = 2, kClear = 3 };
enum class WriteCondition : uint32_t { kAbsent = 0, kFalse = 1, kTrue = 2 };

struct WriteOperation {
  WriteOperationType type = WriteOperationType::kSet;
  std::optional<std::string> key;
  std::optional<std::string> value;
  WriteCondition condition = WriteCondition::kAbsent;
  bool operator==(const WriteOperation&) const = default;
};

// The operation names ("set", "append", "delete", "clear") and the parameter names ("key",
// "value", "ignore_if_present"); names are looked up in ASCII lower case.
std::optional<WriteOperationType> LookUpWriteOperation(std::string_view name);
enum class WriteParameterKind : uint32_t { kKey = 0, kValue = 1, kCondition = 2 };
std::optional<WriteParameterKind> LookUpWriteParameter(std::string_view name);

// The operations a write header's value lists; nothing when it does not parse as a list.
// Unknown operations and parameters are skipped one by one.
std::optional<std::vector<WriteOperation>> ParseWriteOperations(std::string_view header_value);

class WriteOperationObserver {
 public:
  virtual ~WriteOperationObserver() = default;
  // `origin`: the serialised origin of the responding URL. Run `done` once the operations are
  // taken.
  virtual void OnWriteOperations(const std::string& origin, std::vector<WriteOperation> operations,
                                 base::OnceClosure done) = 0;
};

class WriteHeaderHandler {
 public:
  WriteHeaderHandler(bool eligible, WriteOperationObserver* observer);
  ~WriteHeaderHandler();

  bool eligible() const { return eligible_; }

  // Sets the request header when eligible and observed; the header is then the browser's own.
  void AddRequestHeader(RequestHeaderList* headers);
  // Whether the header is there and parses as a structured true; anything else present is logged.
  static bool RequestHeaderIsTrue(const RequestHeaderList& headers);
  // After a redirect: the browser's own eligibility for the new request (the caller's state, not
  // what the redirected headers carry), and whether the redirect removed the header. Eligible only
  // when the browser still wants it and the header was not removed; the header is set again (or
  // dropped) to match.
  void UpdateEligibilityOnRedirect(bool browser_eligible, const std::vector<std::string>& removed_headers,
                                   RequestHeaderList* new_headers);

  // Removes the write header from `response`. True when the observer got operations and the
  // caller must wait for `resume`; false otherwise (`resume` is dropped). `url` is the request's
  // current URL (the last of its chain).
  bool ProcessResponse(HttpResponseHead* response, const std::string& url, base::OnceClosure resume);

 private:
  bool eligible_;
  WriteOperationObserver* observer_;
  base::WeakReferenceFactory<WriteHeaderHandler> weak_factory_{this};
};

}  // namespace net

#endif  // BRONTILE_NET_ATTRIBUTION_WRITE_OPERATIONS_H_
