// Promises that record how they were settled, and fail the test when settled twice.
#ifndef BRONTILE_MEDIA_DECRYPTION_TESTS_PROMISE_RECORDER_H_
#define BRONTILE_MEDIA_DECRYPTION_TESTS_PROMISE_RECORDER_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "media/decryption/cdm_types.h"

namespace media::testing {

// Shared by a test and the promise it hands out, so the outcome can still be read once the promise
// is gone. The exception, code and message mean something after a rejection; until then they hold
// these defaults.
struct Settlement {
  int settled = 0;
  bool resolved = false;
  std::string session_id;
  std::optional<KeyStatusCode> key_status;
  PromiseException exception = PromiseException::kNotSupported;
  uint32_t system_code = 0;
  std::string message;
  bool destroyed = false;
};

template <typename Base>
class RecordingPromise : public Base {
 public:
  explicit RecordingPromise(std::shared_ptr<Settlement> out) : out_(std::move(out)) {}
  // Tells a promise that was dropped unanswered (settled 0, destroyed true) from one that is still
  // held somewhere (settled 0, destroyed false).
  ~RecordingPromise() override { out_->destroyed = true; }
  void Reject(PromiseException exception, uint32_t system_code,
              const std::string& message) override {
    Settle();
    out_->exception = exception;
    out_->system_code = system_code;
    out_->message = message;
  }

 protected:
  // EXPECT_EQ doesn't stop the test, so a second settlement is still written over the first:
  // Resolve followed by Reject leaves settled at 2 with both resolved and the exception filled in.
  void Settle() {
    EXPECT_EQ(out_->settled, 0) << "settled twice";
    ++out_->settled;
  }
  std::shared_ptr<Settlement> out_;
};

class SimplePromise : public RecordingPromise<SimpleResultPromise> {
 public:
  using RecordingPromise::RecordingPromise;
  void Resolve() override {
    Settle();
    out_->resolved = true;
  }
};
class SessionPromise : public RecordingPromise<SessionResultPromise> {
 public:
  using RecordingPromise::RecordingPromise;
  void Resolve(const std::string& session_id) override {
    Settle();
    out_->resolved = true;
    out_->session_id = session_id;
  }
};
class KeyStatusPromise : public RecordingPromise<KeyStatusResultPromise> {
 public:
  using RecordingPromise::RecordingPromise;
  void Resolve(KeyStatusCode status) override {
    Settle();
    out_->resolved = true;
    out_->key_status = status;
  }
};

// Replaces whatever record *out held with a fresh one, which the promise then shares.
template <typename Promise>
std::unique_ptr<Promise> Make(std::shared_ptr<Settlement>* out) {
  *out = std::make_shared<Settlement>();
  return std::make_unique<Promise>(*out);
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_DECRYPTION_TESTS_PROMISE_RECORDER_H_
