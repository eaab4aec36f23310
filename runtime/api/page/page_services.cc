#include "runtime/api/page/page_services.h"

namespace runtime {
namespace {

const char kZoomHelperKey = 0;

}  // namespace

ZoomHelper* ZoomHelper::FromPage(engine::PageContents* page) {
  return static_cast<ZoomHelper*>(page->GetUserData(&kZoomHelperKey));
}

ZoomHelper* ZoomHelper::CreateForPage(engine::PageContents* page) {
  auto helper = std::make_unique<ZoomHelper>();
  ZoomHelper* raw = helper.get();
  page->SetUserData(&kZoomHelperKey, std::move(helper));
  return raw;
}

}  // namespace runtime
