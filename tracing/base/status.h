// The result record of the tracing base layer and the trace processor.
#ifndef BRONTILE_TRACING_BASE_STATUS_H_
#define BRONTILE_TRACING_BASE_STATUS_H_

#include <string>
#include <utility>
#include <vector>

namespace tracing {

struct OperationStatus {
  struct Payload {
    std::string key;
    std::string value;
  };

  bool ok = true;
  std::string message;            // never empty in an error status
  std::vector<Payload> payloads;  // empty when made by MakeErrorStatus

  static OperationStatus Ok() { return OperationStatus{}; }
  explicit operator bool() const { return ok; }
};

// The trace processor's name for the same record.
using TraceStatus = OperationStatus;

// An error status with `message` (which must not be empty: an empty one ends the process).
OperationStatus MakeErrorStatus(std::string message);

}  // namespace tracing

#endif  // BRONTILE_TRACING_BASE_STATUS_H_
