// The session history of one page: its entries (URL, title and the load parameters that made
// them), the index of the committed entry, the one pending entry of a navigation under way, and
// the moves through the history. The page commits into it; it asks its delegate to navigate.
// Browser UI thread only.
//
//   controller.LoadUrlWithParams(params);   // pending entry; the delegate navigates
//   controller.DidCommitMainFrame(url);     // the pending entry becomes the committed one
//   controller.GoBack();                    // when CanGoBack()
#ifndef BRONTILE_ENGINE_BROWSER_NAVIGATION_CONTROLLER_H_
#define BRONTILE_ENGINE_BROWSER_NAVIGATION_CONTROLLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "engine/common/page_url.h"
#include "engine/common/url_request.h"

namespace engine {

// The longest URL text a page loads.
inline constexpr size_t kMaxUrlChars = 2 * 1024 * 1024;

// How a reload treats the cache.
enum class ReloadType : int32_t { kNone = 0, kNormal = 1, kBypassingCache = 2 };

// What a load carries besides its URL: nothing, a request body, or a data URL with a base URL.
enum class LoadType : int32_t { kDefault = 0, kHttpPost = 1, kDataWithBaseUrl = 2 };

// Whether the request sends the page's user-agent override.
enum class UserAgentOverrideOption : int32_t { kInherit = 0, kFalse = 1, kTrue = 2 };

// Transition bits: the core kind in the low byte, qualifiers above.
inline constexpr uint32_t kTransitionLink = 0;
inline constexpr uint32_t kTransitionTyped = 1;
inline constexpr uint32_t kTransitionReload = 8;
inline constexpr uint32_t kTransitionForwardBack = 0x01000000;
inline constexpr uint32_t kTransitionFromAddressBar = 0x02000000;

// One navigation request of the page's embedder.
struct LoadUrlParams {
  PageUrl url;
  Referrer referrer;
  // Request header lines ("Name: value", separated by CR LF or LF), sent as given.
  std::string extra_headers;
  base::RefPtr<UploadBody> post_data;
  LoadType load_type = LoadType::kDefault;
  std::optional<PageUrl> base_url_for_data_url;
  ReloadType reload_type = ReloadType::kNone;
  uint32_t transition_type = kTransitionLink;
  UserAgentOverrideOption override_user_agent = UserAgentOverrideOption::kInherit;
};

struct NavigationEntry {
  int32_t unique_id = 0;
  std::string url;
  std::string title;
  Referrer referrer;
  std::string extra_headers;
  base::RefPtr<UploadBody> post_data;
  LoadType load_type = LoadType::kDefault;
  std::optional<PageUrl> base_url_for_data_url;
  uint32_t transition_type = kTransitionLink;
  UserAgentOverrideOption override_user_agent = UserAgentOverrideOption::kInherit;
  // Entries of one document share this (history.pushState() and fragment changes add them).
  int64_t document_sequence = 0;
  // The entry's state, as the document's history serialized it; empty for none.
  std::string state;
  // What the document's form controls held when it went (its renderer's serialised form), given
  // back to them by a history move to the entry; empty for none.
  std::string form_state;
};

class NavigationController {
 public:
  // The most entries kept; the oldest go first.
  static constexpr int kMaxEntryCount = 50;

  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Starts loading `entry` in the main frame. The commit comes back through DidCommitMainFrame.
    virtual void NavigateToEntry(const NavigationEntry& entry, ReloadType reload) = 0;
    // A history move between two entries of the committed document: `entry` is committed
    // already; the document hears of it (popstate), nothing loads.
    virtual void NavigateToSameDocumentEntry(const NavigationEntry& entry) = 0;
  };

  explicit NavigationController(Delegate* delegate) : delegate_(delegate) {}
  NavigationController(const NavigationController&) = delete;
  NavigationController& operator=(const NavigationController&) = delete;

  // A new entry for `params`, pending until its commit (a reload asked through the params reloads
  // the committed entry when it has the same URL).
  void LoadUrlWithParams(const LoadUrlParams& params);
  // Loads the committed entry again; nothing without one. `check_for_repost` refuses to send a
  // request body again.
  void Reload(ReloadType type, bool check_for_repost);

  bool CanGoBack() const { return CanGoToOffset(-1); }
  bool CanGoForward() const { return CanGoToOffset(1); }
  bool CanGoToOffset(int32_t offset) const;
  void GoBack() { GoToOffset(-1); }
  void GoForward() { GoToOffset(1); }
  void GoToOffset(int32_t offset);
  // Nothing for an index out of range.
  void GoToIndex(int32_t index);

  int32_t GetEntryCount() const { return static_cast<int32_t>(entries_.size()); }
  // The committed entry's index; -1 before the first commit.
  int32_t GetLastCommittedEntryIndex() const { return last_committed_index_; }
  // The index a history move is heading to; -1 for none or a new entry.
  int32_t GetPendingEntryIndex() const { return pending_index_; }
  const NavigationEntry* GetLastCommittedEntry() const;
  const NavigationEntry* GetPendingEntry() const;
  const NavigationEntry* GetEntryAtIndex(int32_t index) const;
  // The pending entry when there is one, else the committed one.
  const NavigationEntry* GetVisibleEntry() const;

  // Whether every entry but the committed one may go: there is a committed entry and no
  // navigation is pending.
  bool CanPruneAllButLastCommitted() const;
  void PruneAllButLastCommitted();
  // Drops the pending entry (a navigation given up, or about to be replaced).
  void DiscardNonCommittedEntries();
  // Whether the pending navigation is a move through the history (not a reload, not a new entry).
  bool IsPendingHistoryMove() const { return pending_index_ >= 0 && pending_reload_ == ReloadType::kNone; }
  // The form state of the document its renderer committed into the entry `unique_id`, as it went:
  // kept in the newest entry of that document; dropped for the committed document's (a reload's)
  // and for an entry no longer kept.
  void SetFormStateOfDocument(int32_t unique_id, std::string state);
  // True while the controller is starting a navigation: a load asked for then is refused.
  bool in_navigate_to_pending_entry() const { return in_navigate_to_pending_entry_; }

  // The main frame committed `url`: the pending entry (or, without one, a new entry) becomes the
  // committed one.
  // Whether the commit replaced the committed entry in place (a forced reload of the same URL).
  // `replace_current`: a navigation the page started itself that takes the committed entry's place
  // (location.replace()).
  bool DidCommitMainFrame(const std::string& url, bool replace_current = false);
  // The committed document's title.
  void SetTitleOfCommittedEntry(const std::string& title);
  // The committed document moved to `url` itself (history.pushState(), a fragment change): a new
  // entry of the same document, or the committed one changed in place with `replace`
  // (history.replaceState()).
  void DidCommitSameDocument(const std::string& url, bool replace, std::string state);

 private:
  void NavigateToPendingEntry(ReloadType reload);
  void AppendCommittedEntry(std::unique_ptr<NavigationEntry> entry);

  Delegate* const delegate_;
  std::vector<std::unique_ptr<NavigationEntry>> entries_;
  // A new entry, not yet in entries_; null for a history move (pending_index_ names its entry).
  std::unique_ptr<NavigationEntry> pending_new_;
  int32_t pending_index_ = -1;
  ReloadType pending_reload_ = ReloadType::kNone;
  int32_t last_committed_index_ = -1;
  int32_t next_unique_id_ = 1;
  int64_t next_document_sequence_ = 1;
  bool in_navigate_to_pending_entry_ = false;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_NAVIGATION_CONTROLLER_H_
