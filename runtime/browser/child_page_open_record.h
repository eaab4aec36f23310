// What the opener of a page asked for, kept on the opened page: the target URL, frame name,
// referrer, features text and request body of the window request. The page object fills it when
// the engine reports the new page and reads it back when the page is handed over.
#ifndef BRONTILE_RUNTIME_BROWSER_CHILD_PAGE_OPEN_RECORD_H_
#define BRONTILE_RUNTIME_BROWSER_CHILD_PAGE_OPEN_RECORD_H_

#include <cstdint>
#include <string>

#include "base/memory/ref_counted.h"
#include "base/supports_user_data.h"
#include "engine/browser/page_contents.h"
#include "engine/common/url_request.h"

namespace runtime {

class ChildPageOpenRecord : public base::SupportsUserData::Data {
 public:
  // The record on `page`, made when absent.
  static ChildPageOpenRecord* GetOrCreateForPage(engine::PageContents* page);
  // Null when the page has none.
  static ChildPageOpenRecord* FromPage(const engine::PageContents* page);

  explicit ChildPageOpenRecord(engine::PageContents* page) : page_(page) {}

  // Replaces every field with the request's (the body reference taken anew).
  void Fill(const engine::OpenWindowParams& params);

  engine::PageContents* page() const { return page_; }
  std::string target_url;
  std::string frame_name;
  std::string referrer_url;
  // The referrer policy as the engine numbers it; 1 until a request fills it.
  int32_t referrer_policy = 1;
  std::string raw_features;
  base::RefPtr<engine::UploadBody> body;

 private:
  engine::PageContents* const page_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_CHILD_PAGE_OPEN_RECORD_H_
