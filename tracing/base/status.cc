/*
 * Turns a message into a failed result record; the check comes first, so no error lacks its text.
 */
#include "tracing/base/status.h"

#include "tracing/base/fatal.h"

namespace tracing {

OperationStatus MakeErrorStatus(std::string message) {
  TRACING_CHECK(!message.empty()) << "an error status needs a message";
  OperationStatus status;
  status.ok = false;
  status.message = std::move(message);
  return status;
}

}  // namespace tracing
