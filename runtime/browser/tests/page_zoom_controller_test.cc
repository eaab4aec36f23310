// The zoom controller of a real page (the page harness's renderer, file pages), over the host zoom
// map of the page's browser context.
#include "runtime/browser/page_zoom_controller.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/browser/renderer_host.h"
#include "engine/renderer/testing/page_harness.h"
#include "render_common/zoom_level.h"

namespace runtime {
namespace {

class RecordingZoomObserver : public ZoomObserver {
 public:
  void ZoomChanged(const ZoomChangeRecord& change) override { changes.push_back(change); }
  void ZoomControllerDestroyed(PageZoomController* controller) override { destroyed.push_back(controller); }
  std::vector<ZoomChangeRecord> changes;
  std::vector<PageZoomController*> destroyed;
};

class PageZoomControllerTest : public ::testing::Test {
 protected:
  PageZoomControllerTest()
      : dir_(std::filesystem::temp_directory_path() / ("page-zoom-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    for (const char* name : {"one.html", "two.html"}) std::ofstream(dir_ / name) << "<p>" << name;
  }
  ~PageZoomControllerTest() override {
    harness_.OnBrowser([&] {
      if (controller_) controller_->RemoveZoomObserver(&observer_);
    });
    std::filesystem::remove_all(dir_);
  }

  std::string Url(const char* name) { return "file://" + (dir_ / name).string(); }
  void Load(const char* name) {
    harness_.LoadUrl(Url(name));
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + Url(name)));
  }
  // Loads the first page and makes the controller, then forgets the reports so far.
  void SetUpController() {
    Load("one.html");
    harness_.OnBrowser([&] {
      controller_ = PageZoomController::GetOrCreateForPage(harness_.page());
      controller_->AddZoomObserver(&observer_);
      map_ = engine::HostZoomMap::GetForBrowserContext(harness_.page()->browser_context());
    });
  }
  engine::GlobalFrameId MainFrame() {
    engine::FrameHost* frame = harness_.page()->main_frame();
    return {frame->renderer()->id(), static_cast<int32_t>(frame->routing_id())};
  }
  std::vector<ZoomChangeRecord> TakeChanges() { return std::move(observer_.changes); }

  std::filesystem::path dir_;
  engine::testing::PageHarness harness_;
  PageZoomController* controller_ = nullptr;
  engine::HostZoomMap* map_ = nullptr;
  RecordingZoomObserver observer_;
};

TEST_F(PageZoomControllerTest, ModesDecideWhereLevelsGoAndWhatIsReported) {
  SetUpController();
  harness_.OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    EXPECT_EQ(controller_->zoom_mode(), PageZoomController::kPerHost);
    EXPECT_EQ(PageZoomController::FromPage(page), controller_);

    // Mode 0: the level is the host's (a file page's, its path's), reported through the map.
    EXPECT_TRUE(controller_->SetZoomLevel(1));
    EXPECT_EQ(map_->GetZoomLevelForHost(Url("one.html")), 1);
    EXPECT_FALSE(map_->HasZoomLevelForHost(""));
    EXPECT_EQ(TakeChanges(), (std::vector<ZoomChangeRecord>{{page, 0, 1, false, 0}}));

    // The same mode again does nothing, not even a report.
    controller_->SetZoomMode(PageZoomController::kPerHost);
    EXPECT_TRUE(TakeChanges().empty());

    // Mode 3: no level can be set; the page shows the default level.
    controller_->SetZoomMode(PageZoomController::kDisabled);
    TakeChanges();
    EXPECT_FALSE(controller_->SetZoomLevel(2));
    EXPECT_EQ(controller_->GetZoomLevel(), 0);
    EXPECT_TRUE(TakeChanges().empty());

    // From 3 to 1 the change is reported at once, old level = new level.
    controller_->SetZoomMode(PageZoomController::kPerPage);
    EXPECT_EQ(TakeChanges(), (std::vector<ZoomChangeRecord>{{page, 0, 0, false, 1}}));

    // Mode 1: a temporary level of the page alone; the host keeps its own.
    EXPECT_TRUE(controller_->SetZoomLevel(1.5));
    EXPECT_TRUE(map_->UsesTemporaryZoomLevel(MainFrame()));
    EXPECT_EQ(controller_->GetZoomLevel(), 1.5);
    EXPECT_EQ(map_->GetZoomLevelForHost(Url("one.html")), 1);
    const std::vector<ZoomChangeRecord> changes = TakeChanges();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), (ZoomChangeRecord{page, 0, 1.5, true, 1}));

    // Mode 2: the controller's own level; the same level (within the tolerance) reports nothing.
    controller_->SetZoomMode(PageZoomController::kManual);
    EXPECT_EQ(controller_->GetZoomLevel(), 1.5);
    TakeChanges();
    EXPECT_TRUE(controller_->SetZoomLevel(1.5005));
    EXPECT_TRUE(TakeChanges().empty());
    EXPECT_TRUE(controller_->SetZoomLevel(3));
    EXPECT_EQ(TakeChanges(), (std::vector<ZoomChangeRecord>{{page, 1.5, 3, true, 2}}));
    EXPECT_EQ(controller_->GetZoomLevel(), 3);

    // A change for another host is not this page's.
    map_->SetZoomLevelForHost("other.example", 2);
    EXPECT_TRUE(TakeChanges().empty());
  });
}

TEST_F(PageZoomControllerTest, NavigationResetsThePerPageModeAndAppliesTheDefaultFactor) {
  SetUpController();
  harness_.OnBrowser([&] {
    controller_->SetZoomMode(PageZoomController::kPerPage);
    controller_->SetZoomLevel(2);
    TakeChanges();
  });
  // A navigation in mode 1 returns the page to mode 0 and its host's level.
  Load("two.html");
  harness_.OnBrowser([&] {
    EXPECT_EQ(controller_->zoom_mode(), PageZoomController::kPerHost);
    EXPECT_FALSE(map_->UsesTemporaryZoomLevel(MainFrame()));
    EXPECT_EQ(controller_->GetZoomLevel(), 0);
    TakeChanges();
  });
  // Without a default factor a navigation applies none but still reports once.
  Load("one.html");
  harness_.OnBrowser([&] {
    EXPECT_EQ(TakeChanges(), (std::vector<ZoomChangeRecord>{{harness_.page(), 0, 0, false, 0}}));
    controller_->SetDefaultZoomFactor(render_common::ZoomLevelToFactor(1));
  });
  // With one, the level of the factor becomes the host's.
  Load("two.html");
  harness_.OnBrowser([&] {
    EXPECT_NEAR(controller_->GetZoomLevel(), 1, 1e-9);
    EXPECT_NEAR(map_->GetZoomLevelForHost(Url("two.html")), 1, 1e-9);
  });
}

// File pages have no host to share: each path keeps its own level (whatever its query), which the
// page finds again when it comes back; a page of a host keeps the host's.
TEST_F(PageZoomControllerTest, FilePagesKeepTheirLevelsPerPath) {
  SetUpController();
  harness_.OnBrowser([&] { EXPECT_TRUE(controller_->SetZoomLevel(2)); });
  Load("two.html");
  harness_.OnBrowser([&] {
    EXPECT_EQ(controller_->GetZoomLevel(), 0);
    EXPECT_TRUE(controller_->SetZoomLevel(-1));
  });
  const std::string queried = Url("one.html") + "?page=2#end";
  harness_.LoadUrl(queried);
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + queried));
  harness_.OnBrowser([&] {
    EXPECT_EQ(controller_->GetZoomLevel(), 2);
    EXPECT_EQ(map_->GetZoomLevelForHost(Url("two.html")), -1);
    EXPECT_EQ(map_->host_levels().size(), 2u);
  });
}

TEST_F(PageZoomControllerTest, ObserversHearTheControllerGoWithItsPage) {
  SetUpController();
  harness_.OnBrowser([&] { EXPECT_TRUE(observer_.destroyed.empty()); });
  harness_.DestroyPage();
  harness_.OnBrowser([] {});
  EXPECT_EQ(observer_.destroyed, std::vector<PageZoomController*>{controller_});
  controller_ = nullptr;
}

}  // namespace
}  // namespace runtime
