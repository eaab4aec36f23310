/*
 * Copies a completion status member by member in each direction, with no value checked or
 * translated on the way; a further member crosses only when it is assigned in both functions, as
 * one named in ToLoadCompletionStatus alone is lost on return.
 */
#include "engine/common/load_completion_status.h"

namespace engine {

ipc::bindings::LoadCompletionStatus ToLoadCompletionStatus(const UrlLoaderCompletionStatus& status) {
  ipc::bindings::LoadCompletionStatus record;
  record.error_code = status.error_code;
  record.encoded_data_length = status.encoded_data_length;
  record.encoded_body_length = status.encoded_body_length;
  record.decoded_body_length = status.decoded_body_length;
  return record;
}

UrlLoaderCompletionStatus FromLoadCompletionStatus(const ipc::bindings::LoadCompletionStatus& record) {
  UrlLoaderCompletionStatus status;
  status.error_code = record.error_code;
  status.encoded_data_length = record.encoded_data_length;
  status.encoded_body_length = record.encoded_body_length;
  status.decoded_body_length = record.decoded_body_length;
  return status;
}

}  // namespace engine
