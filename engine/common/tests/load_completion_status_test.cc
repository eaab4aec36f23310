// The engine's completion status through the completion record and a real message, and back.
#include <gtest/gtest.h>

#include "engine/common/load_completion_status.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

namespace engine {
namespace {

using ipc::bindings::LoadCompletionStatus;
using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

TEST(LoadCompletionStatusTest, FailureAndLengthsCrossAMessage) {
  UrlLoaderCompletionStatus status;
  // The four values all differ, so a field swapped with another or dropped on the way would show
  // at the end.
  status.error_code = -105;
  status.encoded_data_length = 1234;
  status.encoded_body_length = 1000;
  status.decoded_body_length = 4000;
  LoadCompletionStatus record = ToLoadCompletionStatus(status);
  Message m(0, 0);
  PayloadFragment f{&m};
  SerializeLoadCompletionStatus(record, &f);
  ipc::bindings::ValidationContext context(m.data(), m.size(), 0);
  // The same 32 is passed to ReadLoadCompletionStatus below, so the two have to change together.
  context.claimed_end = context.data_begin() + 32;
  // The record is validated before it is read, and ASSERT ends the test here if that fails, so the
  // reader never runs on a refused message.
  ASSERT_TRUE(ipc::bindings::ValidateCompletionStatus(m.payload(), &context));
  PayloadReader reader(&m);
  LoadCompletionStatus read;
  ASSERT_TRUE(ReadLoadCompletionStatus(reader, 32, &read));
  // Only what was read from the message is converted back, not the record made above.
  const UrlLoaderCompletionStatus back = FromLoadCompletionStatus(read);
  EXPECT_EQ(back.error_code, -105);
  EXPECT_EQ(back.encoded_data_length, 1234);
  EXPECT_EQ(back.encoded_body_length, 1000);
  EXPECT_EQ(back.decoded_body_length, 4000);
}

}  // namespace
}  // namespace engine
