// A page for tests of what page scripts see: `html` loaded from a file of its own into a page
// harness, and scripts run in its main world, each script's value as text ("<threw …>" with the
// exception when it throws). TempPageFile is a file beside it that a page may load.
#ifndef BRONTILE_ENGINE_RENDERER_TESTING_SCRIPT_PAGE_H_
#define BRONTILE_ENGINE_RENDERER_TESTING_SCRIPT_PAGE_H_

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine::testing {

class TempPageFile {
 public:
  TempPageFile(const std::string& name, const std::string& text)
      : path_(std::filesystem::temp_directory_path() /
              ("engine-page-" + std::to_string(::getpid()) + "-" + std::to_string(++count_) + "-" + name)) {
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempPageFile() { std::filesystem::remove(path_); }
  std::string url() const { return "file://" + path_.string(); }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

class ScriptPage {
 public:
  explicit ScriptPage(const std::string& html) : file_("page.html", html) {
    harness_.LoadUrl(file_.url());
    loaded_ = harness_.RunUntilLogged("loaded:" + file_.url());
  }
  bool loaded() const { return loaded_; }
  std::string Run(const std::string& script) {
    v8::HandleScope handles(harness_.isolate());
    v8::TryCatch try_catch(harness_.isolate());
    v8::Local<v8::Value> result;
    if (!harness_.main_frame()->RunScriptInWorld(0, "{" + script + "}").ToLocal(&result)) {
      if (!try_catch.HasCaught()) return "<threw>";
      return std::string("<threw ") + *v8::String::Utf8Value(harness_.isolate(), try_catch.Exception()) + ">";
    }
    // An object's text (an array's join, say) runs script, which needs the world's context.
    v8::Local<v8::Context> context = harness_.main_frame()->ScriptContextOf(0);
    if (context.IsEmpty()) return *v8::String::Utf8Value(harness_.isolate(), result);
    v8::Context::Scope scope(context);
    return *v8::String::Utf8Value(harness_.isolate(), result);
  }
  std::string Await(const std::string& body) { return harness_.AwaitScript(body); }
  RenderFrame* frame() { return harness_.main_frame(); }
  PageHarness& harness() { return harness_; }

 private:
  TempPageFile file_;
  PageHarness harness_;
  bool loaded_ = false;
};

// A script and the text its value must be.
struct ScriptCase {
  const char* script;
  const char* expected;
};

}  // namespace engine::testing

#endif  // BRONTILE_ENGINE_RENDERER_TESTING_SCRIPT_PAGE_H_
