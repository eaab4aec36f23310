// A script-visible encoder kind for tests of the encoders' shared part: `new TestEncoder({output,
// error})` with configure(), reset(), the state and the codec id, over media::ScriptEncoder. Its
// internal reset only records the exception it is given; the test closes it through a reclaim.
#ifndef BRONTILE_ENGINE_RENDERER_TESTING_TEST_SCRIPT_ENCODER_H_
#define BRONTILE_ENGINE_RENDERER_TESTING_TEST_SCRIPT_ENCODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include <v8.h>

namespace engine::testing {

inline constexpr char kTestEncoderClassName[] = "TestEncoder";

// Adds the TestEncoder global to the context.
void InstallTestScriptEncoder(v8::Local<v8::Context> context);
// Destroys the context's encoders; script is not called once the context is gone.
void ReleaseTestScriptEncoders(v8::Local<v8::Context> context);

// Hooks on an encoder object of script (nothing happens for anything else).
// The internal resets it saw, each as "name: message".
std::vector<std::string> TestEncoderResets(v8::Local<v8::Value> encoder);
// The resources are taken back, as the idle timer would after 90 s.
void ReclaimTestEncoder(v8::Local<v8::Value> encoder);
// The context the encoder was made in is no longer usable for script.
void MarkTestEncoderContextUnusable(v8::Local<v8::Value> encoder);

}  // namespace engine::testing

#endif  // BRONTILE_ENGINE_RENDERER_TESTING_TEST_SCRIPT_ENCODER_H_
