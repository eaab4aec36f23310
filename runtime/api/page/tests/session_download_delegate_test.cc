// The session download delegate over real session contexts and download managers: the paths it
// answers at once, the ids it issues across sessions, the default path it computes off the main
// thread and the filters a save dialog gets.
#include "runtime/api/page/session_download_delegate.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/page/display_media_choice.h"
#include "runtime/api/page/download_item_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/common/function_binding.h"
#include "runtime/api/page/tests/session_test_support.h"

namespace runtime {
namespace {

class SessionDownloadDelegateTest : public testing::SessionContextTest {
 protected:
  // An interrupted item of a context's manager (its file a path in the temporary folder).
  engine::DownloadItem* MakeItem(SessionContext* context) {
    engine::DownloadRecord record;
    record.path = dir_.GetPath().Append("restored.bin");
    record.url_chain = {"https://host/restored.bin"};
    return engine::DownloadManager::ForContext(context)->CreateDownloadItem(record);
  }
  // What the delegate answers at once; nothing when it answers later.
  static std::optional<engine::DownloadTargetInfo> ChooseNow(engine::DownloadManagerDelegate* delegate,
                                                             engine::DownloadItem* item) {
    auto answer = std::make_shared<std::optional<engine::DownloadTargetInfo>>();
    EXPECT_TRUE(delegate->ChooseDownloadTarget(
        item, base::BindOnce([](std::shared_ptr<std::optional<engine::DownloadTargetInfo>> out,
                                engine::DownloadTargetInfo info) { *out = std::move(info); },
                             answer)));
    return *answer;
  }
};

TEST_F(SessionDownloadDelegateTest, ForcedAndScriptPathsAreTakenAtOnceAndIdsCountAcrossSessions) {
  SessionContext* first = GetOrCreateSessionContext("first", true, base::VariantValue());
  SessionContext* second = GetOrCreateSessionContext("second", true, base::VariantValue());
  ASSERT_TRUE(SessionFromPartition(isolate(), "first").session);
  ASSERT_TRUE(SessionFromPartition(isolate(), "second").session);
  engine::DownloadManagerDelegate* delegate = first->GetOrCreateDownloadDelegate();
  ASSERT_TRUE(delegate);
  EXPECT_EQ(delegate, first->GetOrCreateDownloadDelegate());
  EXPECT_EQ(engine::DownloadManager::ForContext(first)->delegate(), delegate);
  ASSERT_NE(second->GetOrCreateDownloadDelegate(), delegate);

  // One counter for every session: ids go up by one whichever session asks.
  engine::DownloadItem* a = MakeItem(first);
  engine::DownloadItem* b = MakeItem(second);
  engine::DownloadItem* c = MakeItem(first);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(b->id(), a->id() + 1);
  EXPECT_EQ(c->id(), b->id() + 1);

  // The restored item's object carries its earlier path: taken as it is, overwriting.
  std::optional<engine::DownloadTargetInfo> target = ChooseNow(delegate, a);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->target_path, dir_.GetPath().Append("restored.bin"));
  EXPECT_EQ(target->intermediate_path, target->target_path);
  EXPECT_EQ(target->disposition, engine::kDownloadTargetOverwrite);
  EXPECT_EQ(target->interrupt_reason, engine::kDownloadInterruptNone);
  EXPECT_EQ(target->danger_type, 0);

  // A path the download was started with comes first.
  auto params = std::make_unique<engine::DownloadParams>("not a url", base::WeakReference<engine::FrameHost>(), 1);
  params->file_path = dir_.GetPath().Append("forced.bin");
  engine::DownloadItem* forced = engine::DownloadManager::ForContext(first)->DownloadUrl(std::move(params));
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->id(), c->id() + 1);
  SetDownloadSavePath(ScriptDownloadItemFromItem(forced), dir_.GetPath().Append("script.bin"));
  target = ChooseNow(delegate, forced);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->target_path, dir_.GetPath().Append("forced.bin"));
  EXPECT_EQ(target->disposition, engine::kDownloadTargetOverwrite);
  EXPECT_TRUE(delegate->AllowOpenDownload(forced, base::BindOnce([](bool) {})));
}

// A session's display-media handler gets the request and a one-time answer; without one the
// request is not taken (the page delegate then fails it with 8).
TEST_F(SessionDownloadDelegateTest, DisplayCapturesAreOfferedToTheSessionsHandler) {
  SessionContext* context = GetOrCreateSessionContext("capture", true, base::VariantValue());
  engine::MediaStreamRequest request;
  request.security_origin = "https://app.test";
  request.video_type = engine::kDisplayVideoCapture;
  request.audio_type = engine::kDisplayAudioCapture;
  auto result = std::make_shared<int32_t>(-1);
  auto reply = [&] {
    return base::BindOnce([](std::shared_ptr<int32_t> out, engine::StreamDevicesSet, int32_t code) { *out = code; },
                          result);
  };
  EXPECT_FALSE(OfferDisplayMediaRequest(context, request, reply()));
  EXPECT_EQ(*result, -1);
  EXPECT_FALSE(OfferDisplayMediaRequest(nullptr, request, reply()));

  engine::MediaRequestRecord offered;
  SessionContext::DisplayCaptureReply answer;
  context->InstallDisplayMediaHandler(base::BindRepeating(
      [](engine::MediaRequestRecord* offered, SessionContext::DisplayCaptureReply* answer,
         const engine::MediaRequestRecord& request, SessionContext::DisplayCaptureReply reply) {
        *offered = request;
        *answer = std::move(reply);
      },
      &offered, &answer));
  EXPECT_TRUE(OfferDisplayMediaRequest(context, request, reply()));
  EXPECT_EQ(offered.security_origin.spec(), "https://app.test/");
  EXPECT_EQ(offered.video_type, engine::kDisplayVideoCapture);
  EXPECT_EQ(offered.audio_type, engine::kDisplayAudioCapture);
  EXPECT_EQ(*result, -1) << "answered only when the application answers";
  SetGlobal("answer", WrapOnceCallbackAsFunction(isolate(), std::move(answer)));
  EXPECT_EQ(RunAs<std::string>("answer({ video: { id: 'screen:0:0', name: 'Screen' } }); 'ok'"), "ok");
  EXPECT_EQ(*result, engine::kMediaRequestOk);
}

TEST(SessionDownloadDefaultsTest, TheDefaultPathAndTheDialogsFilters) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath last = dir.GetPath().Append("last");
  const base::FilePath defaults = dir.GetPath().Append("defaults").Append("nested");
  // Nothing names the file: "download", in the default folder, which is made.
  EXPECT_EQ(SessionDownloadDelegate::ComputeDefaultDownloadPath("https://host/", "", "", "", last, defaults),
            defaults.Append("download"));
  EXPECT_TRUE(base::DirectoryExists(defaults));
  ASSERT_TRUE(base::CreateDirectory(last));
  const struct {
    const char* url;
    const char* disposition;
    const char* suggested;
    const char* name;
  } kCases[] = {
      {"https://host/files/a.txt", "", "", "a.txt"},
      {"https://host/files/a.txt", "attachment; filename=\"b.pdf\"", "c.doc", "b.pdf"},
      {"https://host/files/a.txt", "attachment", "c.doc", "c.doc"},
      {"https://host/", "attachment; filename=\"../up.txt\"", "", "___up.txt"},
  };
  for (const auto& c : kCases) {
    const base::FilePath path =
        SessionDownloadDelegate::ComputeDefaultDownloadPath(c.url, c.disposition, c.suggested, "", last, defaults);
    EXPECT_EQ(path.DirName(), last) << c.url << " " << c.disposition;
    EXPECT_EQ(path.BaseName().value(), c.name) << c.url << " " << c.disposition;
  }
  // No extension, no filters; "*" is offered after the type.
  EXPECT_TRUE(SessionDownloadDelegate::DefaultSaveFilters(base::FilePath("/d/README")).empty());
  const std::vector<FileFilter> filters =
      SessionDownloadDelegate::DefaultSaveFilters(base::FilePath("/d/archive.weirdtype"));
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0], (FileFilter{"WEIRDTYPE File", {"weirdtype"}}));
  EXPECT_EQ(filters[1], (FileFilter{kAllFilesFilterName, {"*"}}));
}

}  // namespace
}  // namespace runtime
