// The session history of a page without the page: a delegate that records what it is asked to
// load and commits on request.
#include "engine/browser/navigation_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine {
namespace {

class RecordingDelegate : public NavigationController::Delegate {
 public:
  void NavigateToEntry(const NavigationEntry& entry, ReloadType reload) override {
    asked.push_back(entry.url + (reload == ReloadType::kNone ? "" : reload == ReloadType::kNormal ? " reload" : " bypass"));
  }
  void NavigateToSameDocumentEntry(const NavigationEntry& entry) override {
    asked.push_back(entry.url + " in document" + (entry.state.empty() ? "" : " " + entry.state));
  }
  std::vector<std::string> asked;
};

class NavigationControllerTest : public ::testing::Test {
 protected:
  void Load(const std::string& url, ReloadType reload = ReloadType::kNone, bool with_body = false) {
    LoadUrlParams params;
    params.url = *PageUrl::Parse(url);
    params.reload_type = reload;
    if (with_body) {
      params.post_data = base::MakeRefCounted<UploadBody>();
      params.load_type = LoadType::kHttpPost;
    }
    controller_.LoadUrlWithParams(params);
  }
  void Commit() {
    const NavigationEntry* pending = controller_.GetPendingEntry();
    ASSERT_TRUE(pending);
    controller_.DidCommitMainFrame(pending->url);
  }
  std::string Urls() const {
    std::string text;
    for (int32_t i = 0; i < controller_.GetEntryCount(); ++i) {
      const std::string& url = controller_.GetEntryAtIndex(i)->url;
      text += (i == controller_.GetLastCommittedEntryIndex() ? "*" : "") + url.substr(url.rfind('/') + 1) + " ";
    }
    return text;
  }

  RecordingDelegate delegate_;
  NavigationController controller_{&delegate_};
};

TEST_F(NavigationControllerTest, PendingEntriesCommitReplaceAndPrune) {
  EXPECT_FALSE(controller_.CanPruneAllButLastCommitted());
  Load("file:///a");
  // Not committed yet: no entry, nothing to go back to.
  EXPECT_EQ(controller_.GetEntryCount(), 0);
  EXPECT_EQ(controller_.GetVisibleEntry()->url, "file:///a");
  Commit();
  Load("file:///b");
  Commit();
  EXPECT_EQ(Urls(), "a *b ");
  // A load given up leaves the history as it was.
  Load("file:///never");
  EXPECT_FALSE(controller_.CanPruneAllButLastCommitted());
  controller_.DiscardNonCommittedEntries();
  EXPECT_EQ(controller_.GetVisibleEntry()->url, "file:///b");
  // A forced reload of the committed URL replaces its entry in place.
  Load("file:///b", ReloadType::kBypassingCache);
  Commit();
  EXPECT_EQ(Urls(), "a *b ");
  // A redirect commits another URL than asked for.
  Load("file:///c");
  controller_.DidCommitMainFrame("file:///c2");
  EXPECT_EQ(Urls(), "a b *c2 ");
  controller_.GoToIndex(0);
  controller_.DidCommitMainFrame("file:///a");
  controller_.PruneAllButLastCommitted();
  EXPECT_EQ(Urls(), "*a ");
  EXPECT_EQ(delegate_.asked, (std::vector<std::string>{"file:///a", "file:///b", "file:///never",
                                                        "file:///b bypass", "file:///c", "file:///a"}));
}

TEST_F(NavigationControllerTest, ReloadsAndTheOldestEntriesGoing) {
  controller_.Reload(ReloadType::kNormal, true);
  EXPECT_TRUE(delegate_.asked.empty());  // nothing committed to reload
  Load("file:///form", ReloadType::kNone, /*with_body=*/true);
  Commit();
  // A body is not sent again behind the user's back.
  controller_.Reload(ReloadType::kNormal, /*check_for_repost=*/true);
  EXPECT_EQ(delegate_.asked.size(), 1u);
  controller_.Reload(ReloadType::kNormal, /*check_for_repost=*/false);
  ASSERT_EQ(delegate_.asked.size(), 2u);
  EXPECT_EQ(delegate_.asked.back(), "file:///form reload");
  Commit();
  EXPECT_EQ(controller_.GetEntryCount(), 1);

  for (int i = 0; i < NavigationController::kMaxEntryCount + 5; ++i) {
    Load("file:///p" + std::to_string(i));
    Commit();
  }
  EXPECT_EQ(controller_.GetEntryCount(), NavigationController::kMaxEntryCount);
  EXPECT_EQ(controller_.GetEntryAtIndex(0)->url, "file:///p5");
  EXPECT_EQ(controller_.GetLastCommittedEntryIndex(), NavigationController::kMaxEntryCount - 1);
  EXPECT_FALSE(controller_.CanGoToOffset(1));
  EXPECT_FALSE(controller_.CanGoToOffset(-NavigationController::kMaxEntryCount));
  EXPECT_TRUE(controller_.CanGoToOffset(-(NavigationController::kMaxEntryCount - 1)));
  EXPECT_FALSE(controller_.CanGoToOffset(INT32_MIN));
}

}  // namespace
}  // namespace engine
