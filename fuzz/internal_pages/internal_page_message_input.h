// Messages of an internal page as its renderer sends them: the input is the message's name, a NUL,
// then its arguments' text. Handled by the accessibility page's handler (no page, no windows):
// whatever the bytes, the only script calls made are the page's own answer functions, each with
// whole JSON arguments. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_INTERNAL_PAGES_INTERNAL_PAGE_MESSAGE_INPUT_H_
#define BRONTILE_FUZZ_INTERNAL_PAGES_INTERNAL_PAGE_MESSAGE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/browser/accessibility_state.h"
#include "fuzz/fuzz_assert.h"
#include "runtime/browser/accessibility_page.h"

namespace fuzz {

inline void FeedInternalPageMessage(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view name = input.substr(0, split);
  const std::string_view arguments = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  runtime::AccessibilityPageMessageHandler handler(nullptr);
  handler.SetScriptCallSinkForTesting([](const std::string& code) {
    const bool known = code.starts_with("accessibilityPage.showTargets({") ||
                       code.starts_with("accessibilityPage.copyTree({") ||
                       code.starts_with("accessibilityPage.displayNativeTree({");
    FUZZ_ASSERT(known);
    FUZZ_ASSERT(code.back() == ')');
  });
  handler.HandleMessage(name, arguments);
  engine::AccessibilityState::GetInstance()->DisableAccessibility();
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_INTERNAL_PAGES_INTERNAL_PAGE_MESSAGE_INPUT_H_
