#include "engine/renderer/html_reader_guard.h"

#include <setjmp.h>

#include <cstdio>
#include <cstdlib>

namespace engine {
namespace {

// Where a failed check of the reader on this thread goes, while a reading runs.
thread_local jmp_buf* t_escape = nullptr;
thread_local std::string* t_failed_check = nullptr;

}  // namespace

// Each allocation of a reading carries a link, so that a reading left half way frees them all.
struct alignas(16) GuardedHtmlReading::Block {
  Block* previous;
  Block* next;
};

GuardedHtmlReading::~GuardedHtmlReading() { FreeAll(); }

void* GuardedHtmlReading::Allocate(void* userdata, size_t size) {
  auto* self = static_cast<GuardedHtmlReading*>(userdata);
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  // The reader does not check its allocations: running out of memory ends the process here.
  if (!block) std::abort();
  block->previous = nullptr;
  block->next = self->blocks_;
  if (self->blocks_) self->blocks_->previous = block;
  self->blocks_ = block;
  return block + 1;
}

void GuardedHtmlReading::Deallocate(void* userdata, void* pointer) {
  if (!pointer) return;
  auto* self = static_cast<GuardedHtmlReading*>(userdata);
  Block* block = static_cast<Block*>(pointer) - 1;
  if (block->previous) block->previous->next = block->next;
  else self->blocks_ = block->next;
  if (block->next) block->next->previous = block->previous;
  std::free(block);
}

void GuardedHtmlReading::FreeAll() {
  while (Block* block = blocks_) {
    blocks_ = block->next;
    std::free(block);
  }
}

GumboOutput* GuardedHtmlReading::Read(GumboOptions options, std::string_view text) {
  options.allocator = &Allocate;
  options.deallocator = &Deallocate;
  options.userdata = this;
  options_ = options;
  jmp_buf escape;
  jmp_buf* const outer_escape = t_escape;
  std::string* const outer_check = t_failed_check;
  t_escape = &escape;
  t_failed_check = &failed_check_;
  // Only C frames of the reader lie between here and the jump back: nothing is skipped that
  // would need to be undone but its allocations, which are all this reading's.
  if (setjmp(escape) != 0) {
    t_escape = outer_escape;
    t_failed_check = outer_check;
    FreeAll();
    return nullptr;
  }
  GumboOutput* output = gumbo_parse_with_options(&options_, text.data(), text.size());
  t_escape = outer_escape;
  t_failed_check = outer_check;
  return output;
}

void GuardedHtmlReading::Destroy(GumboOutput* output) {
  if (output) gumbo_destroy_output(&options_, output);
}

}  // namespace engine

// The reader's assertions land here (the linked copy of the reader names this in place of the C
// library's handler).
extern "C" [[noreturn]] void brontile_gumbo_assert_failed(const char* assertion, const char* file, unsigned int line,
                                                          const char* function) {
  if (jmp_buf* escape = engine::t_escape) {
    if (engine::t_failed_check) *engine::t_failed_check = assertion ? assertion : "";
    longjmp(*escape, 1);
  }
  // Outside a reading the check ends the process, as the C library's handler would.
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file ? file : "?", line, function ? function : "?",
               assertion ? assertion : "?");
  std::abort();
}
