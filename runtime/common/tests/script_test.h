// A real Node environment per test: V8 and Node are initialised once per process (with the
// garbage-collection hook exposed), each test gets its own isolate, context and environment, with
// the isolate locked and its context entered for the test body. The test's thread is the browser's
// main thread, with a message loop whose due tasks RunMainThreadTasks() runs.
#ifndef BRONTILE_RUNTIME_COMMON_TESTS_SCRIPT_TEST_H_
#define BRONTILE_RUNTIME_COMMON_TESTS_SCRIPT_TEST_H_

#include <gtest/gtest.h>
#include <node.h>
#include <v8.h>

#include <memory>
#include <optional>
#include <string>

#include "base/task/message_loop.h"

namespace runtime::test {

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  v8::Isolate* isolate() const { return isolate_; }
  v8::Local<v8::Context> context() const { return setup_->context(); }

  // Runs the script in the test's context; an empty handle when it threw (the message is then
  // in last_error()).
  v8::Local<v8::Value> Run(const std::string& source);
  // Runs it and returns the text of what it threw ("" when it threw nothing).
  std::string RunExpectingError(const std::string& source);
  const std::string& last_error() const { return last_error_; }
  template <typename T>
  T RunAs(const std::string& source);

  // Stores a value as a global of the test's context.
  void SetGlobal(const std::string& name, v8::Local<v8::Value> value);

  // Full collections, weak callbacks of both passes included.
  void CollectGarbage();
  // Runs the engine's pending foreground tasks (second weak passes of ordinary collections).
  void DrainPlatformTasks();
  // Runs the main thread's due tasks.
  void RunMainThreadTasks();
  // Ends the main thread's loop: its pending tasks are destroyed, later posts refused.
  void EndMainLoop() { main_loop_.reset(); }

 private:
  std::unique_ptr<node::CommonEnvironmentSetup> setup_;
  v8::Isolate* isolate_ = nullptr;
  std::optional<v8::Locker> locker_;
  std::optional<v8::Isolate::Scope> isolate_scope_;
  std::optional<v8::HandleScope> handle_scope_;
  std::optional<v8::Context::Scope> context_scope_;
  std::unique_ptr<base::MessageLoop> main_loop_;
  std::string last_error_;
};

template <>
inline bool ScriptTest::RunAs<bool>(const std::string& source) {
  v8::Local<v8::Value> value = Run(source);
  EXPECT_FALSE(value.IsEmpty()) << last_error_;
  return !value.IsEmpty() && value->BooleanValue(isolate_);
}

template <>
inline std::string ScriptTest::RunAs<std::string>(const std::string& source) {
  v8::Local<v8::Value> value = Run(source);
  EXPECT_FALSE(value.IsEmpty()) << last_error_;
  if (value.IsEmpty()) return std::string();
  v8::String::Utf8Value text(isolate_, value);
  return *text ? *text : "";
}

template <>
inline double ScriptTest::RunAs<double>(const std::string& source) {
  v8::Local<v8::Value> value = Run(source);
  EXPECT_FALSE(value.IsEmpty()) << last_error_;
  return value.IsEmpty() ? 0 : value->NumberValue(context()).FromMaybe(0);
}

}  // namespace runtime::test

#endif  // BRONTILE_RUNTIME_COMMON_TESTS_SCRIPT_TEST_H_
