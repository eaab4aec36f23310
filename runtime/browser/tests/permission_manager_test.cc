/*
 * Drives a permission manager with requests and checks made for the frames of a loaded page. The
 * fixture keeps the answer callbacks that the request handler receives, so a test decides when and
 * in what order each type is answered, and collects every completed request's statuses in one
 * list. In these lists 0 stands for granted and 1 for denied, in the order the types were asked.
 * The cases cover the rules without handlers, late and repeated answers, clearing the handler, a
 * page going away, and the details passed to handlers.
 */
#include "runtime/browser/permission_manager.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/browser/process_security_policy.h"
#include "engine/renderer/testing/page_harness.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

// Requests from the frames of a real page (the engine's in-process harness).
class PermissionManagerTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is written and closed before the page loads it. The
  // iframe gives the main frame the one child that the subframe test asks from. Waiting for the
  // log line makes sure both frames exist before a test body runs.
  PermissionManagerTest() {
    std::ofstream(file_) << "<iframe src=\"about:blank\"></iframe>";
    harness_.LoadUrl(url_);
    EXPECT_TRUE(harness_.RunUntilLogged("loaded:" + url_));
  }
  ~PermissionManagerTest() override { std::filesystem::remove(file_); }

  // Keeps each request's answer callback, with its type and details.
  PermissionManager::RequestHandler KeepingHandler() {
    // Answers are copied into the list and can thus be run more than once, or after the request is
    // over. Types and answers share an index, while details_ holds just those of the latest call.
    return base::BindRepeating(
        [](PermissionManagerTest* test, engine::PageContents* page, int32_t type,
           PermissionManager::AnswerCallback answer, const base::VariantValue& details) {
          test->asked_.push_back(type);
          test->answers_.push_back(answer);
          test->details_ = details;
        },
        this);
  }
  PermissionManager::StatusesCallback Record() {
    // Each completion appends one vector, so the size of completed_ counts completions and shows a
    // request that completed twice or not at all.
    return base::BindOnce([](std::vector<std::vector<int32_t>>* out, std::vector<int32_t> statuses) {
      out->push_back(std::move(statuses));
    }, &completed_);
  }

  // The process id keeps test processes running side by side from sharing a file. Members are
  // initialised in the order declared, so file_ must stand before url_, which is built from it.
  std::filesystem::path file_ =
      std::filesystem::temp_directory_path() / ("permissions-" + std::to_string(::getpid()) + ".html");
  std::string url_ = "file://" + file_.string();
  engine::testing::PageHarness harness_;
  PermissionManager manager_;
  std::vector<int32_t> asked_;
  std::vector<PermissionManager::AnswerCallback> answers_;
  base::VariantValue details_;
  std::vector<std::vector<int32_t>> completed_;
};

TEST_F(PermissionManagerTest, WithoutHandlersTheRiskyTypesAreDenied) {
  harness_.OnBrowser([&] {
    int reported = 0;
    // The callback is set for the whole process and points at a local counter, so it is taken back
    // at the end of this body.
    SetReportedGrantCallback(base::BindRepeating([](int* n) { ++*n; }, &reported));
    engine::FrameHost* frame = harness_.page()->main_frame();
    const int32_t process = harness_.page()->renderer()->id();
    manager_.AskPermissionsForFrame(frame, {1, 3, 4, 8, 9, 37, 20}, false, Record());
    ASSERT_EQ(completed_.size(), 1u);
    // Types 1, 8, 9 and 37 are refused; 3, 4 and 20 are granted. The statuses are there as soon as
    // the call returns, as no handler has to be waited for.
    EXPECT_THAT(completed_[0], ElementsAre(1, 0, 0, 1, 1, 1, 0));
    // A denied type has no side effect; the reported grant ran once.
    EXPECT_FALSE(engine::ProcessSecurityPolicy::GetInstance()->HasProcessCapability(process));
    EXPECT_EQ(reported, 1);
    // An empty request still completes, at once and with an empty list, so a caller waiting for
    // its callback is not left hanging.
    manager_.AskPermissionsForFrame(frame, {}, false, Record());
    EXPECT_TRUE(completed_[1].empty());
    // Checks without a check handler follow the same rule.
    EXPECT_EQ(manager_.QueryPermissionStatus(3, "https://a.example/", "https://a.example/"), engine::kPermissionGranted);
    for (int32_t type : {1, 8, 9, 37})
      EXPECT_EQ(manager_.QueryStatusForDocument(type, frame), engine::kPermissionDenied) << type;
    // Nothing is watched.
    EXPECT_EQ(manager_.WatchPermissionStatus(3, frame, "https://a.example", base::BindRepeating([](engine::PermissionStatus) {
                FAIL() << "a watch never reports";
              })),
              0);
    SetReportedGrantCallback({});
  });
}

TEST_F(PermissionManagerTest, AnswersCompleteARequestOnceEachTypeAnswered) {
  harness_.OnBrowser([&] {
    engine::FrameHost* child = harness_.page()->main_frame()->children()[0].get();
    manager_.InstallRequestHandler(KeepingHandler());
    // The handler is called once for each type, in the order asked, and answers_[0] therefore
    // belongs to type 8 and answers_[1] to type 1.
    manager_.AskPermissionsForFrame(child, {8, 1}, true, Record());
    EXPECT_THAT(asked_, ElementsAre(8, 1));
    EXPECT_EQ(details_.Find(kRequestingUrlKey)->GetString(), "about:blank");
    EXPECT_FALSE(details_.Find(kIsMainFrameKey)->GetBool());
    // A second answer for one type replaces its status; it does not stand for the other type.
    answers_[0].Run(1);
    answers_[0].Run(0);
    EXPECT_TRUE(completed_.empty());
    // This is the first answer for type 1 and so the last one missing. The result is 0, 0 because
    // type 8 was changed from 1 to 0 before completion.
    answers_[1].Run(0);
    ASSERT_EQ(completed_.size(), 1u);
    EXPECT_THAT(completed_[0], ElementsAre(0, 0));
    // The granted request gave the page's process a capability, which the same types leave unset
    // when they are denied.
    EXPECT_TRUE(engine::ProcessSecurityPolicy::GetInstance()->HasProcessCapability(harness_.page()->renderer()->id()));
    // Late answers are ignored.
    answers_[1].Run(1);
    EXPECT_EQ(completed_.size(), 1u);
    EXPECT_EQ(manager_.pending_count(), 0u);
  });
}

TEST_F(PermissionManagerTest, ClearingTheHandlerEndsRequestsWithWhatTheyHave) {
  harness_.OnBrowser([&] {
    manager_.InstallRequestHandler(KeepingHandler());
    manager_.AskPermissionsForFrame(harness_.page()->main_frame(), {3, 20}, false, Record());
    answers_[0].Run(0);
    manager_.InstallRequestHandler({});
    ASSERT_EQ(completed_.size(), 1u);
    // Type 3 keeps its answer 0, while type 20, still unanswered, ends as denied. The rule for
    // having no handler, under which 20 is granted, is not applied to a request already begun.
    EXPECT_THAT(completed_[0], ElementsAre(0, 1));
    answers_[1].Run(0);
    EXPECT_EQ(completed_.size(), 1u);
  });
}

// A page going away drops its request when the handler is cleared then.
TEST_F(PermissionManagerTest, RequestsOfAPageBeingTornDownAreDiscarded) {
  struct ClearOnDestroy : engine::PageContentsObserver {
    void OnPageDestroyed(engine::PageContents* page) override {
      // Noted inside the callback, since the page can no longer be asked once DestroyPage has
      // returned.
      being_destroyed = page->IsBeingDestroyed();
      manager->InstallRequestHandler({});
    }
    PermissionManager* manager = nullptr;
    bool being_destroyed = false;
  } observer;
  // The observer lives outside the OnBrowser bodies because the page calls it between them, during
  // DestroyPage. By then one request is pending with type 3 unanswered.
  observer.manager = &manager_;
  harness_.OnBrowser([&] {
    manager_.InstallRequestHandler(KeepingHandler());
    manager_.AskPermissionsForFrame(harness_.page()->main_frame(), {3}, false, Record());
    harness_.page()->AddObserver(&observer);
  });
  harness_.DestroyPage();
  harness_.OnBrowser([&] {
    EXPECT_TRUE(observer.being_destroyed);
    EXPECT_TRUE(completed_.empty());
    EXPECT_EQ(manager_.pending_count(), 0u);
  });
}

TEST_F(PermissionManagerTest, ChecksCarryTheirDetails) {
  harness_.OnBrowser([&] {
    std::vector<std::string> seen;
    manager_.InstallCheckHandler(base::BindRepeating(
        [](std::vector<std::string>* out, engine::PageContents* page, int32_t type, const std::string& url,
           const base::VariantValue& details) {
          const base::VariantValue* media = details.Find(kMediaTypeKey);
          const base::VariantValue* embedding = details.Find(kEmbeddingOriginKey);
          // The main-frame detail is read without a null test: every check has to carry it, even
          // one made without a page. The media type and embedding origin may be missing and then
          // show as a dash.
          out->push_back(std::to_string(type) + " " + url + " " + (page ? "page" : "none") + " " +
                         (media ? media->GetString() : "-") + " " + (embedding ? embedding->GetString() : "-") + " " +
                         (details.Find(kIsMainFrameKey)->GetBool() ? "main" : "sub"));
          return type != 9;
        },
        &seen));
    EXPECT_EQ(manager_.QueryPermissionStatus(8, "https://a.example/x", "https://b.example/"), engine::kPermissionGranted);
    EXPECT_EQ(manager_.QueryStatusForDocument(9, harness_.page()->main_frame()), engine::kPermissionDenied);
    EXPECT_EQ(manager_.QueryResultWithoutContext(1, "https://c.example", "https://c.example").status,
              engine::kPermissionGranted);
    // Type 8 brings the media type audio, type 9 video, and type 1 none. Only the check for a
    // document has a page and a main frame; the others count as a subframe's.
    EXPECT_THAT(seen, ElementsAre("8 https://a.example/x none audio https://b.example/ sub",
                                  "9 file:// page video file:// main",
                                  "1 https://c.example none - https://c.example sub"));
  });
}

TEST_F(PermissionManagerTest, DeviceClassesAndConfirmation) {
  harness_.OnBrowser([&] {
    const std::vector<uint8_t> codes = {3, 3, 0x42, 1};
    // With no handler the list comes back as it went in, with its duplicate and the code 0x42.
    EXPECT_EQ(manager_.FilterProtectedDeviceClasses(codes), codes);
    std::vector<std::string> names;
    manager_.InstallDeviceClassHandler(base::BindRepeating(
        [](std::vector<std::string>* out, const base::VariantValue& details) {
          for (const base::VariantValue& name : details.Find(kDeviceClassNamesKey)->GetList())
            out->push_back(name.GetString());
          return std::vector<uint8_t>{1};
        },
        &names));
    EXPECT_THAT(manager_.FilterProtectedDeviceClasses(codes), ElementsAre(1));
    // The codes 3, 3, 0x42, 1 reach the handler as hid, hid, audio: duplicates stay and 0x42,
    // which has no name, is left out. What the handler returns becomes the result.
    EXPECT_THAT(names, ElementsAre("hid", "hid", "audio"));

    // Starts as true, so that a false afterwards proves the reply callback ran and said no before
    // the call returned.
    bool confirmed = true;
    manager_.ConfirmDeviceRequest(base::VariantValue(base::VariantValue::Dict()),
                                  base::BindOnce([](bool* out, base::VariantValue reply) {
                                    *out = reply.Find(kConfirmedKey)->GetBool();
                                  }, &confirmed));
    EXPECT_FALSE(confirmed);
  });
}

}  // namespace
}  // namespace runtime
