/*
 * Holds a page's session history as a vector of entries plus a committed index, with at most one
 * navigation pending beside them. Loads, reloads and history moves first drop what was pending,
 * then record the new target and hand it to the delegate through NavigateToPendingEntry; the
 * committed index stays put until DidCommitMainFrame. Moves between entries sharing a document
 * sequence skip that path and commit at once. A pending target is either an entry held outside the
 * vector or an index into it, so code that removes entries must not leave a stale index behind.
 */
#include "engine/browser/navigation_controller.h"

#include <utility>

namespace engine {

void NavigationController::LoadUrlWithParams(const LoadUrlParams& params) {
  DiscardNonCommittedEntries();
  auto entry = std::make_unique<NavigationEntry>();
  entry->unique_id = next_unique_id_++;
  entry->url = params.url.SpecWithFragment();
  entry->referrer = params.referrer;
  entry->extra_headers = params.extra_headers;
  entry->load_type = params.load_type;
  // The body is kept for POST loads alone, so a non-null post_data is what Reload can test to
  // recognise a repost.
  if (params.load_type == LoadType::kHttpPost) entry->post_data = params.post_data;
  if (params.load_type == LoadType::kDataWithBaseUrl) entry->base_url_for_data_url = params.base_url_for_data_url;
  entry->transition_type = params.transition_type;
  entry->override_user_agent = params.override_user_agent;
  pending_new_ = std::move(entry);
  pending_index_ = -1;
  NavigateToPendingEntry(params.reload_type);
}

void NavigationController::Reload(ReloadType type, bool check_for_repost) {
  if (last_committed_index_ < 0) return;
  const NavigationEntry& entry = *entries_[last_committed_index_];
  // Sending a form again needs the user's word, which nobody here can give.
  if (check_for_repost && entry.post_data) return;
  // Discarding resets pending_index_ to -1, so it has to come before the assignment below.
  DiscardNonCommittedEntries();
  pending_index_ = last_committed_index_;
  NavigateToPendingEntry(type == ReloadType::kNone ? ReloadType::kNormal : type);
}

bool NavigationController::CanGoToOffset(int32_t offset) const {
  // Widened to 64 bits so that a huge offset cannot overflow the sum. With three entries and index
  // 2 committed, -2 gives 0 and passes, while 1 gives 3 and fails.
  const int64_t index = static_cast<int64_t>(last_committed_index_) + offset;
  return last_committed_index_ >= 0 && index >= 0 && index < GetEntryCount();
}

void NavigationController::GoToOffset(int32_t offset) {
  if (!CanGoToOffset(offset)) return;
  GoToIndex(last_committed_index_ + offset);
}

void NavigationController::GoToIndex(int32_t index) {
  if (index < 0 || index >= GetEntryCount()) return;
  DiscardNonCommittedEntries();
  const NavigationEntry* current = GetLastCommittedEntry();
  // The committed index itself is excluded, so going to offset 0 loads the entry again instead of
  // counting as a move within the document.
  if (current && index != last_committed_index_ && entries_[index]->document_sequence == current->document_sequence) {
    // Within the committed document: nothing loads.
    last_committed_index_ = index;
    if (delegate_) delegate_->NavigateToSameDocumentEntry(*entries_[index]);
    return;
  }
  pending_index_ = index;
  NavigateToPendingEntry(ReloadType::kNone);
}

const NavigationEntry* NavigationController::GetLastCommittedEntry() const {
  return GetEntryAtIndex(last_committed_index_);
}

const NavigationEntry* NavigationController::GetPendingEntry() const {
  if (pending_new_) return pending_new_.get();
  return GetEntryAtIndex(pending_index_);
}

const NavigationEntry* NavigationController::GetEntryAtIndex(int32_t index) const {
  // Index -1 yields null here, which is how the committed and pending getters report that there is
  // no such entry.
  if (index < 0 || index >= GetEntryCount()) return nullptr;
  return entries_[index].get();
}

const NavigationEntry* NavigationController::GetVisibleEntry() const {
  const NavigationEntry* pending = GetPendingEntry();
  return pending ? pending : GetLastCommittedEntry();
}

bool NavigationController::CanPruneAllButLastCommitted() const {
  return last_committed_index_ >= 0 && !GetPendingEntry();
}

void NavigationController::PruneAllButLastCommitted() {
  if (!CanPruneAllButLastCommitted()) return;
  // Taken out before clear(), which would otherwise destroy the entry being kept.
  std::unique_ptr<NavigationEntry> kept = std::move(entries_[last_committed_index_]);
  entries_.clear();
  entries_.push_back(std::move(kept));
  last_committed_index_ = 0;
}

void NavigationController::DiscardNonCommittedEntries() {
  pending_new_.reset();
  pending_index_ = -1;
  pending_reload_ = ReloadType::kNone;
}

void NavigationController::NavigateToPendingEntry(ReloadType reload) {
  // Set after the callers' discard, which clears it, and before the delegate runs, because the
  // commit reads it to tell a reload from a plain move.
  pending_reload_ = reload;
  const NavigationEntry* entry = GetPendingEntry();
  // A delegate that navigates again from inside is refused by the caller's busy test.
  in_navigate_to_pending_entry_ = true;
  if (delegate_ && entry) delegate_->NavigateToEntry(*entry, reload);
  in_navigate_to_pending_entry_ = false;
}

// With five entries and index 2 committed, entries 3 and 4 are dropped and the new one lands at
// index 3.
void NavigationController::AppendCommittedEntry(std::unique_ptr<NavigationEntry> entry) {
  // A new entry ends the forward history.
  entries_.resize(static_cast<size_t>(last_committed_index_ + 1));
  entries_.push_back(std::move(entry));
  // At the limit, a 51st entry pushes out the first: every remaining index shifts down by one and
  // the committed index is 49 again. Callers clear pending_index_, since it could now name another
  // entry or none.
  if (GetEntryCount() > kMaxEntryCount) entries_.erase(entries_.begin());
  last_committed_index_ = GetEntryCount() - 1;
}

bool NavigationController::DidCommitMainFrame(const std::string& url, bool replace_current) {
  bool replaced = false;
  if (pending_new_) {
    std::unique_ptr<NavigationEntry> entry = std::move(pending_new_);
    entry->url = url;
    // A fresh sequence marks a newly loaded document, so a later move to an entry of the previous
    // document loads instead of being handled in place.
    entry->document_sequence = next_document_sequence_++;
    // A forced reload of the same document replaces the committed entry in place.
    if (pending_reload_ != ReloadType::kNone && last_committed_index_ >= 0 &&
        entries_[last_committed_index_]->url == url) {
      entries_[last_committed_index_] = std::move(entry);
      replaced = true;
    } else {
      AppendCommittedEntry(std::move(entry));
    }
  } else if (pending_index_ >= 0 && pending_index_ < GetEntryCount()) {
    // Nothing is truncated here, so the forward entries survive a move back or a reload.
    last_committed_index_ = pending_index_;
    NavigationEntry& entry = *entries_[last_committed_index_];
    entry.url = url;
    // A document loaded again for an entry: the other entries of that document are its own again
    // only when they were (the sequence stays), and a reload keeps the entry's state.
    if (entry.document_sequence == 0) entry.document_sequence = next_document_sequence_++;
    // A reload starts the document's controls afresh.
    if (pending_reload_ != ReloadType::kNone) entry.form_state.clear();
  } else {
    // A navigation the page started itself.
    auto entry = std::make_unique<NavigationEntry>();
    entry->unique_id = next_unique_id_++;
    entry->url = url;
    entry->document_sequence = next_document_sequence_++;
    if (replace_current && last_committed_index_ >= 0) {
      entries_[last_committed_index_] = std::move(entry);
      replaced = true;
    } else {
      AppendCommittedEntry(std::move(entry));
    }
  }
  pending_index_ = -1;
  pending_reload_ = ReloadType::kNone;
  return replaced;
}

void NavigationController::SetFormStateOfDocument(int32_t unique_id, std::string state) {
  const NavigationEntry* committed = GetLastCommittedEntry();
  // Sequences are handed out from 1, so -1 can stand for an id that is not found.
  int64_t sequence = -1;
  for (const std::unique_ptr<NavigationEntry>& entry : entries_)
    if (entry->unique_id == unique_id) sequence = entry->document_sequence;
  if (sequence < 0 || (committed && committed->document_sequence == sequence)) return;
  // Searched from the newest end: with sequences 4, 4, 5 and the last committed, state reported
  // for the first entry is stored in the second.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if ((*it)->document_sequence != sequence) continue;
    (*it)->form_state = std::move(state);
    return;
  }
}

void NavigationController::SetTitleOfCommittedEntry(const std::string& title) {
  if (last_committed_index_ >= 0) entries_[last_committed_index_]->title = title;
}

void NavigationController::DidCommitSameDocument(const std::string& url, bool replace, std::string state) {
  if (last_committed_index_ < 0) return;
  NavigationEntry& current = *entries_[last_committed_index_];
  // Replacing leaves a pending navigation alone, as no index changes; adding an entry must discard
  // it, since a pending forward index may be cut off.
  if (replace) {
    current.url = url;
    current.state = std::move(state);
    return;
  }
  DiscardNonCommittedEntries();
  auto entry = std::make_unique<NavigationEntry>();
  entry->unique_id = next_unique_id_++;
  entry->url = url;
  entry->title = current.title;
  // The shared sequence is what lets GoToIndex move between these entries without a load.
  entry->document_sequence = current.document_sequence;
  entry->state = std::move(state);
  AppendCommittedEntry(std::move(entry));
}

}  // namespace engine
