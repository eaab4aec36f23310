// A page value read from bytes another renderer sent (a window message, a history state): the
// script engine's stream with the engine's blob and file records in it. Whatever reads is written
// again, and what is written reads back and writes to the same bytes. Shared by the fuzzer and the
// corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_PAGE_VALUES_PAGE_VALUES_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_PAGE_VALUES_PAGE_VALUES_INPUT_H_

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/renderer/page_platform.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

// `context` is a frame's world with its page platform.
inline void FeedPageValues(v8::Local<v8::Context> context, const uint8_t* data, size_t size) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(context);
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> value;
  if (!engine::DeserializePageValue(context, std::string(reinterpret_cast<const char*>(data), size)).ToLocal(&value)) {
    FUZZ_ASSERT(try_catch.HasCaught());
    return;
  }
  std::string written;
  FUZZ_ASSERT(engine::SerializePageValue(context, value, &written));
  v8::Local<v8::Value> again;
  FUZZ_ASSERT(engine::DeserializePageValue(context, written).ToLocal(&again));
  std::string rewritten;
  FUZZ_ASSERT(engine::SerializePageValue(context, again, &rewritten));
  FUZZ_ASSERT(rewritten == written);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_PAGE_VALUES_PAGE_VALUES_INPUT_H_
