// The developer-tools front end's embedder messages as its renderer sends them: the input is the
// message text, handed to an open host without pages whose calls of the front end are recorded.
// Whatever the text, the host answers only through acknowledgements of an integer id, and a
// refused message answers nothing. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_DEVELOPER_TOOLS_EMBEDDER_MESSAGE_INPUT_H_
#define BRONTILE_FUZZ_DEVELOPER_TOOLS_EMBEDDER_MESSAGE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/browser/browser_context.h"
#include "engine/browser/prefs/pref_service.h"
#include "fuzz/fuzz_assert.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/inspectable_prefs.h"

namespace fuzz {

inline void FeedEmbedderMessage(const uint8_t* data, size_t size) {
  struct Host {
    engine::BrowserContext context;
    std::unique_ptr<engine::PrefService> prefs;
    std::unique_ptr<runtime::InspectableContents> contents;
    std::vector<std::string> methods;
    std::vector<base::VariantValue::List> arguments;
  };
  static Host* host = [] {
    auto* made = new Host();
    auto registry = base::MakeRefCounted<engine::PrefRegistry>();
    runtime::RegisterInspectablePreferences(registry.get());
    made->prefs = engine::PrefServiceFactory().Create(std::move(registry));
    made->contents = std::make_unique<runtime::InspectableContents>(&made->context, made->prefs.get(), false);
    made->contents->SetFrontendCallSinkForTesting(
        [made](const std::string& method, base::VariantValue::List arguments) {
          made->methods.push_back(method);
          made->arguments.push_back(std::move(arguments));
        });
    return made;
  }();
  host->methods.clear();
  host->arguments.clear();
  host->contents->ClearFrontendSettings();
  host->contents->OpenFrontendSessionForTesting();
  host->contents->HandleEmbedderMessageText(std::string_view(reinterpret_cast<const char*>(data), size));
  for (size_t i = 0; i < host->methods.size(); ++i) {
    // A loaded front end also hears its dock side and extensions; everything else is an answer.
    if (host->methods[i] != runtime::kFrontendAckMethod) {
      FUZZ_ASSERT(host->methods[i] == runtime::kFrontendDockMethod);
      continue;
    }
    FUZZ_ASSERT(!host->arguments[i].empty() && host->arguments[i].size() <= 2);
    FUZZ_ASSERT(host->arguments[i][0].is_int());
  }
  // One message is answered once at most.
  size_t answers = 0;
  for (const std::string& method : host->methods) answers += method == runtime::kFrontendAckMethod;
  FUZZ_ASSERT(answers <= 1);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_DEVELOPER_TOOLS_EMBEDDER_MESSAGE_INPUT_H_
