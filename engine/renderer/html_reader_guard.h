// One reading by the HTML reader with a way out of the reader's own internal checks. The reader
// keeps assertions that some rare markup breaks (a body end tag in a fragment after certain foreign
// and table content, say); the copy of the reader the engine links calls
// brontile_gumbo_assert_failed instead of the C library's handler, which ends this one reading:
// everything it allocated is freed and Read() answers null. Outside a reading the check ends the
// process as before.
#ifndef BRONTILE_ENGINE_RENDERER_HTML_READER_GUARD_H_
#define BRONTILE_ENGINE_RENDERER_HTML_READER_GUARD_H_

#include <gumbo.h>

#include <string>
#include <string_view>

namespace engine {

class GuardedHtmlReading {
 public:
  GuardedHtmlReading() = default;
  ~GuardedHtmlReading();
  GuardedHtmlReading(const GuardedHtmlReading&) = delete;
  GuardedHtmlReading& operator=(const GuardedHtmlReading&) = delete;

  // Reads `text` with `options` (its allocator is this reading's); null when the reader gave up on
  // a failed check of its own (failed_check() names it). One Read() per object.
  GumboOutput* Read(GumboOptions options, std::string_view text);
  // Frees what Read() gave.
  void Destroy(GumboOutput* output);
  const std::string& failed_check() const { return failed_check_; }

 private:
  struct Block;
  static void* Allocate(void* userdata, size_t size);
  static void Deallocate(void* userdata, void* pointer);
  void FreeAll();

  GumboOptions options_ = kGumboDefaultOptions;
  Block* blocks_ = nullptr;
  std::string failed_check_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_HTML_READER_GUARD_H_
