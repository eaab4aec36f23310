// The browser's end of the front end's `FrontendHost`: the interface kFrontendHostInterface of the
// front-end page's main frame, whose texts go to the InspectableContents that made it. Replaced
// with each new main frame; its messages are dropped once it is gone.
#ifndef BRONTILE_RUNTIME_API_PAGE_INSPECTABLE_FRONTEND_HOST_H_
#define BRONTILE_RUNTIME_API_PAGE_INSPECTABLE_FRONTEND_HOST_H_

#include <json/value.h>

#include <string>

#include "base/memory/weak_reference.h"
#include "base/values/variant_value.h"
#include "engine/browser/page_contents.h"

namespace runtime {

class InspectableContents;

// The script text of a value as the front end's calls pass it (JSON; binary as Base64 text,
// numbers JSON cannot write as null; U+2028 and U+2029 escaped).
void AppendScriptValue(const base::VariantValue& value, std::string* out);
// The script text of the front end's call `object.method(arguments...)`, appended to `out` with
// room made for it at once (a long string argument is not copied again as the text grows).
void AppendFrontendCallScript(const std::string& object, const std::string& method,
                              const base::VariantValue::List& arguments, std::string* out);
base::VariantValue JsonToVariantValue(const Json::Value& value);

class FrontendHostEndpoint {
 public:
  FrontendHostEndpoint(InspectableContents* owner, engine::FrameHost* frame);
  FrontendHostEndpoint(const FrontendHostEndpoint&) = delete;
  FrontendHostEndpoint& operator=(const FrontendHostEndpoint&) = delete;
  ~FrontendHostEndpoint();

  engine::FrameHost* frame() const { return frame_.get(); }
  void OnMessage(std::string_view text);

 private:
  InspectableContents* owner_;
  base::WeakReference<engine::FrameHost> frame_;
  base::WeakReferenceFactory<FrontendHostEndpoint> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_INSPECTABLE_FRONTEND_HOST_H_
