/*
 * Attaches one record per page through the page's user data, so the opener's request can be stored
 * at one moment and found again later from the page alone.
 */
#include "runtime/browser/child_page_open_record.h"

#include <memory>

namespace runtime {
namespace {

// The address is the key; the value is never read.
const char kChildPageOpenRecordKey = 0;

}  // namespace

ChildPageOpenRecord* ChildPageOpenRecord::FromPage(const engine::PageContents* page) {
  return page ? static_cast<ChildPageOpenRecord*>(page->GetUserData(&kChildPageOpenRecordKey)) : nullptr;
}

ChildPageOpenRecord* ChildPageOpenRecord::GetOrCreateForPage(engine::PageContents* page) {
  if (!page) return nullptr;
  if (ChildPageOpenRecord* record = FromPage(page)) return record;
  auto record = std::make_unique<ChildPageOpenRecord>(page);
  // Taken before the move below empties `record`; the object itself stays where it is.
  ChildPageOpenRecord* made = record.get();
  page->SetUserData(&kChildPageOpenRecordKey, std::move(record));
  return made;
}

void ChildPageOpenRecord::Fill(const engine::OpenWindowParams& params) {
  target_url = params.target_url;
  frame_name = params.frame_name;
  referrer_url = params.referrer.url.spec();
  referrer_policy = params.referrer.policy;
  raw_features = params.raw_features;
  body = params.body;
}

}  // namespace runtime
