// The browser's small pieces: the badge's text, the process records behind the metrics method
// (real child processes, one under a seccomp filter), the feature lists every process starts with
// and the experiments, the media dispatcher, and what the start-up stages set up around them.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "base/strings/utf.h"
#include "base/task/message_loop.h"
#include "engine/browser/download/download_item.h"
#include "engine/browser/download/download_manager.h"
#include "engine/browser/network_context.h"
#include "engine/common/engine_features.h"
#include "engine/main/resource_bundle.h"
#include "media/base/media_helpers.h"
#include "net/base/net_errors.h"
#include "runtime/browser/badge_service.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/browser/feature_setup.h"
#include "runtime/browser/media_dispatcher.h"
#include "runtime/browser/process_metrics_record.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/string_pair_helpers.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A data pack of the given resources, written to `path`.
void WritePack(const base::FilePath& path, const std::vector<std::pair<uint32_t, std::string>>& resources) {
  // The pack is a four-byte mark, the number of resources, a table of 12-byte entries (id, offset,
  // size), and then the resources' bytes.
  std::string data = "BRPK";
  auto u32 = [&](uint32_t value) {
    // Writes the lowest byte first: 400, which is 0x190, becomes 90 01 00 00.
    for (int i = 0; i < 4; ++i) data += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  u32(static_cast<uint32_t>(resources.size()));
  // Offsets count from the start of the file, past the 8-byte head and the table. With one
  // resource the first data byte is at 8 + 12 = 20, with two at 32.
  uint32_t offset = 8 + 12 * static_cast<uint32_t>(resources.size());
  for (const auto& [id, bytes] : resources) {
    u32(id);
    u32(offset);
    u32(static_cast<uint32_t>(bytes.size()));
    offset += static_cast<uint32_t>(bytes.size());
  }
  // Has to follow the order of the table above, since the offsets were added up in that order.
  for (const auto& [id, bytes] : resources) data += bytes;
  // ASSERT needs a function returning void, and it leaves only this helper. The caller carries on
  // and would fail when it adds the pack.
  ASSERT_TRUE(base::WriteFile(path, data));
}

// Gives each test its own directory and clears the shared resource bundle afterwards. The bundle
// belongs to the process, so texts loaded by one test would otherwise show up in the next.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  void TearDown() override { engine::ResourceBundle::CleanupSharedInstance(); }
  // Writes the same file name each time. A test that wants other resources first cleans up the
  // shared bundle and then calls this again.
  void UseBundle(const std::vector<std::pair<uint32_t, std::string>>& resources) {
    const base::FilePath pack = dir_.GetPath().Append("test.pak");
    WritePack(pack, resources);
    engine::ResourceBundle::InitSharedInstanceWithLocale("en-US");
    ASSERT_TRUE(engine::ResourceBundle::GetSharedInstance().AddDataPackFromPath(pack));
  }
  base::ScopedTempDir dir_;
};

TEST_F(BundleTest, BadgeTextIsABulletANumberOrTheBundlesTextAroundNinetyNine) {
  // Without the bundle's text, the built-in one.
  EXPECT_EQ(FormatBadgeText(100), "99+");
  UseBundle({{kBadgeOverflowMessageId, "more than $1!"}});
  // The $1 in the message is filled with 99, not with the count, so 100 and 5000 give the same
  // text. 99 is the last count shown as itself, and a missing count gives the bullet.
  const struct {
    std::optional<int32_t> count;
    const char* text;
  } kCases[] = {
      {std::nullopt, "\xE2\x80\xA2"}, {1, "1"}, {99, "99"}, {100, "more than 99!"}, {5000, "more than 99!"},
  };
  // A failure prints the count that caused it, with -1 for the missing one.
  for (const auto& c : kCases) EXPECT_EQ(FormatBadgeText(c.count), c.text) << c.count.value_or(-1);
}

// The overlay is the circle filling its 16-pixel square: solid inside, anti-aliased at its rim,
// clear in the corners, with the label's white in its middle (and none without a label).
TEST(BadgeOverlayTest, TheOverlayIsTheCircleInItsSquare) {
  const graphics::Bitmap overlay = MakeBadgeOverlay("5");
  ASSERT_EQ(overlay.width(), kBadgeOverlaySize);
  ASSERT_EQ(overlay.height(), kBadgeOverlaySize);
  auto at = [&](int32_t x, int32_t y) {
    // Rows are stepped by row_bytes rather than by width, since a row may be longer than its
    // visible pixels. Dividing by 4 turns bytes into 32-bit pixels.
    return static_cast<const uint32_t*>(overlay.pixels())[size_t(y) * (overlay.row_bytes() / 4) + size_t(x)];
  };
  // Pixels of the middle much lighter than the circle: the label's.
  auto white_pixels = [](const graphics::Bitmap& bitmap) {
    // Looks at the 8 by 8 square from 4 to 11, 64 pixels in all, and counts those whose byte in
    // bits 16 to 23 is above 0xA0.
    int32_t count = 0;
    for (int32_t y = 4; y < 12; ++y)
      for (int32_t x = 4; x < 12; ++x)
        count += ((static_cast<const uint32_t*>(bitmap.pixels())[size_t(y) * (bitmap.row_bytes() / 4) + size_t(x)] >>
                   16) & 0xFF) > 0xA0;
    return count;
  };
  // A low bound keeps the check free of the exact shape of the glyph, which depends on the font.
  EXPECT_GT(white_pixels(overlay), 3);
  EXPECT_EQ(white_pixels(MakeBadgeOverlay("")), 0);
  EXPECT_EQ(at(1, 8), kBadgeCircleColor);
  // The circle has its centre at (8, 8) and a radius of 8. The nearest point of this corner pixel,
  // (1, 1), is about 9.9 away, so the circle does not touch it.
  EXPECT_EQ(at(0, 0), 0u);
  EXPECT_EQ(at(15, 15), 0u);
  // This pixel straddles the edge: its inner corner (1, 5) is about 7.6 from the centre and its
  // outer corner (0, 4) about 8.9. It is partly covered, so its alpha lies strictly between 0 and
  // 255.
  const uint32_t rim = at(0, 4) >> 24;
  EXPECT_GT(rim, 0u);
  EXPECT_LT(rim, 0xFFu);
}

TEST_F(BundleTest, TheToolkitsIntegerIsResource400AsTheParserReadsIt) {
  // With no bundle loaded the answer is 0, the same as for a text without a leading number.
  EXPECT_EQ(ReadLocalizedInteger(), 0);
  UseBundle({{kLocalizedIntegerResourceId, "42"}});
  EXPECT_EQ(ReadLocalizedInteger(), 42);
  // Drops the bundle that still answers 42 before the next text is loaded.
  engine::ResourceBundle::CleanupSharedInstance();
  // The parser takes the leading digits and stops at the first other character, so "7 wide" gives
  // 7, while "wide" has none and gives 0.
  UseBundle({{kLocalizedIntegerResourceId, "7 wide"}});
  EXPECT_EQ(ReadLocalizedInteger(), 7);
  engine::ResourceBundle::CleanupSharedInstance();
  UseBundle({{kLocalizedIntegerResourceId, "wide"}});
  EXPECT_EQ(ReadLocalizedInteger(), 0);
}

TEST(StringHelpersTest, ConcatenationAndTheClearedPair) {
  EXPECT_EQ(ConcatWideStrings(u"page", u"_files"), u"page_files");
  EXPECT_EQ(ConcatWideStrings(u"", u""), u"");
  // Both fields start at 1, so the zeros can only come from the reset.
  const FlagPair cleared = ResetFlagPair({1, 1});
  EXPECT_EQ(cleared.value, 0);
  EXPECT_EQ(cleared.present, 0);
}

// A child that waits until it is killed, after the set-up it is given (run in the child, before it
// reports ready through the pipe). Only async-signal-safe calls happen in the child.
class WaitingChild {
 public:
  enum class Setup { kNone, kOtherUser, kSeccompFilter };
  // Returns once the child has finished its set-up or has failed. If the pipe cannot be made, no
  // child exists, the pid stays -1 and ready() is false.
  explicit WaitingChild(Setup setup) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      bool ok = true;
      // The group goes first: after setuid the child no longer has the right to change its group.
      if (setup == Setup::kOtherUser) ok = setgid(65534) == 0 && setuid(65534) == 0;
      if (setup == Setup::kSeccompFilter) {
        // Allows every call: only being under a filter matters.
        struct sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
        struct sock_fprog program = {1, allow};
        // The kernel lets a process without privileges install a filter only after it has given up
        // gaining new ones, so the order of the two calls matters.
        ok = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
      }
      char byte = ok ? 'y' : 'n';
      // Uses _exit so that the child does not run the exit handlers and buffer flushes it
      // inherited from the test process.
      if (write(fds[1], &byte, 1) != 1) _exit(2);
      // The child must never leave this constructor, or it would go on running the tests as a
      // second copy.
      for (;;) pause();
    }
    // With the parent's write end closed, the read below ends with 0 bytes if the child dies
    // early. Otherwise it would wait forever on a pipe the parent itself keeps open.
    close(fds[1]);
    char byte = 0;
    // Blocks until the child has written its byte, so the new user or the filter is in force
    // before a test looks at the process. A failed fork leaves the pid negative and skips the
    // read.
    ready_ = pid_ > 0 && read(fds[0], &byte, 1) == 1 && byte == 'y';
    close(fds[0]);
  }
  ~WaitingChild() { Reap(); }
  void Reap() {
    // Makes a second call harmless, such as the destructor's after an explicit Reap. It also keeps
    // -1 away from kill, where it would mean every process the caller may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Until it is waited for, a killed child remains as a zombie that still occupies its pid.
    // After this call the pid is free to be used again.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Reads one field of the kernel's status text, or gives -1 when it is absent. The newline in front
// makes the name match at the start of a line. For VmRSS the number starts after 5 + 2 characters,
// the name plus newline and colon; stod skips the blanks and stops at the unit.
double StatusKiB(pid_t pid, const char* field) {
  std::string status;
  base::ReadFileToString(base::FilePath("/proc/" + std::to_string(pid) + "/status"), &status);
  size_t at = status.find(std::string("\n") + field + ":");
  return at == std::string::npos ? -1.0 : std::stod(status.substr(at + std::strlen(field) + 2));
}

TEST(ProcessMetricsRecordTest, MemoryComesFromTheProcessesOwnCountersInBytes) {
  ProcessMetricsRecord self(2, getpid(), nullptr, "", "");
  ASSERT_TRUE(self.has_process());
  const ProcessMemoryCounters memory = GetProcessMemoryInfo(self);
  const double rss = StatusKiB(getpid(), "VmRSS") * 1024;
  const double peak = StatusKiB(getpid(), "VmHWM") * 1024;
  // The two readings are taken at different moments and the process goes on allocating between
  // them, hence a tolerance of a tenth instead of equality.
  EXPECT_NEAR(static_cast<double>(memory.working_set_size), rss, rss * 0.1);
  EXPECT_NEAR(static_cast<double>(memory.peak_working_set_size), peak, peak * 0.1);
  EXPECT_GT(memory.private_bytes, 0u);
  EXPECT_LE(memory.private_bytes, memory.peak_working_set_size);
}

TEST(ProcessMetricsRecordTest, IntegrityLevelsOfPlainConfinedAndVanishedProcesses) {
  ProcessMetricsRecord self(2, getpid(), nullptr, "", "");
  // The expected level depends on who runs the test: high for root, medium for an ordinary user.
  const int32_t own = geteuid() == 0 ? kIntegrityHigh : kIntegrityMedium;
  EXPECT_EQ(GetProcessIntegrityLevel(self), own);
  EXPECT_FALSE(IsSandboxedIntegrityLevel(own));

  WaitingChild confined(WaitingChild::Setup::kSeccompFilter);
  ASSERT_TRUE(confined.ready());
  ProcessMetricsRecord confined_record(3, confined.pid(), nullptr, "", "");
  EXPECT_EQ(GetProcessIntegrityLevel(confined_record), kIntegrityLow);
  EXPECT_TRUE(IsSandboxedIntegrityLevel(GetProcessIntegrityLevel(confined_record)));

  // Only root can switch the child to another user, so this part is left out for ordinary users.
  // Seen from root, the child without root rights is medium rather than high.
  if (geteuid() == 0) {
    WaitingChild other(WaitingChild::Setup::kOtherUser);
    ASSERT_TRUE(other.ready());
    ProcessMetricsRecord other_record(3, other.pid(), nullptr, "", "");
    EXPECT_EQ(GetProcessIntegrityLevel(other_record), kIntegrityMedium);
  }

  // Once the process has been reaped its pid may name another: the record reads nothing.
  WaitingChild gone(WaitingChild::Setup::kNone);
  ASSERT_TRUE(gone.ready());
  ProcessMetricsRecord gone_record(3, gone.pid(), nullptr, "", "");
  // Shows that the record did read the live process, so the zero after the reaping comes from the
  // process being gone.
  EXPECT_GT(GetProcessMemoryInfo(gone_record).working_set_size, 0u);
  gone.Reap();
  EXPECT_EQ(GetProcessIntegrityLevel(gone_record), kIntegrityUnknown);
  EXPECT_EQ(GetProcessMemoryInfo(gone_record).working_set_size, 0u);
  // A pid that names no process makes a record without one.
  ProcessMetricsRecord none(3, 0, nullptr, "", "");
  EXPECT_FALSE(none.has_process());
  EXPECT_EQ(GetProcessIntegrityLevel(none), kIntegrityUnknown);

  // Levels 1 and 2 count as sandboxed. 0 lies below them but does not, so the test is for a range
  // and not simply for a low number.
  for (int32_t level : {0, 3, 4}) EXPECT_FALSE(IsSandboxedIntegrityLevel(level));
  for (int32_t level : {1, 2}) EXPECT_TRUE(IsSandboxedIntegrityLevel(level));
}

TEST(FeatureSetupTest, TheForcedFeaturesFollowWhatTheCommandLineNames) {
  base::CommandLine plain(base::FilePath("/bin/app"));
  auto [enabled, disabled] = BuildFeatureLists(plain);
  // The leading comma is what remains when the command line names nothing: the forced names are
  // appended after an empty text. The feature list below accepts the empty first entry.
  EXPECT_EQ(enabled, ",InternalPageFolderIndex");
  EXPECT_EQ(disabled, ",InternalPageSymlinks,MediaCaptureLog,AccessibilityPageEnablesSupport");
  base::FeatureList list;
  list.InitializeFromStrings(enabled, disabled);
  EXPECT_TRUE(list.IsFeatureEnabled(engine::features::kInternalPageFolderIndex));
  EXPECT_FALSE(list.IsFeatureEnabled(engine::features::kInternalPageSymlinks));
  EXPECT_FALSE(list.IsFeatureEnabled(engine::features::kMediaCaptureLog));
  EXPECT_FALSE(list.IsFeatureEnabled(engine::features::kAccessibilityPageEnablesSupport));

  // The application's own come first; a forced-off feature it asks for stays off.
  base::CommandLine named(base::FilePath("/bin/app"));
  // MediaCaptureLog now ends up in both lists, and the disabling one decides when they are read.
  named.AppendSwitch(base::kEnableFeaturesSwitch, "A,MediaCaptureLog");
  named.AppendSwitch(base::kDisableFeaturesSwitch, "B");
  auto [named_enabled, named_disabled] = BuildFeatureLists(named);
  EXPECT_EQ(named_enabled, "A,MediaCaptureLog,InternalPageFolderIndex");
  EXPECT_EQ(named_disabled, "B,InternalPageSymlinks,MediaCaptureLog,AccessibilityPageEnablesSupport");
  base::FeatureList named_list;
  named_list.InitializeFromStrings(named_enabled, named_disabled);
  EXPECT_EQ(named_list.GetOverrideState("A"), base::FeatureList::OVERRIDE_ENABLE_FEATURE);
  EXPECT_EQ(named_list.GetOverrideState("B"), base::FeatureList::OVERRIDE_DISABLE_FEATURE);
  EXPECT_FALSE(named_list.IsFeatureEnabled(engine::features::kMediaCaptureLog));
}

TEST(FeatureSetupTest, ExperimentsComeFromTheirSwitch) {
  base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  // Trial and group names alternate between slashes, so this puts PaintTrial in group Fast and
  // CacheTrial in group Off.
  command_line->AppendSwitch(base::kForceFieldTrialsSwitch, "PaintTrial/Fast/CacheTrial/Off/");
  InitializeExperimentsFromSwitch();
  // The command line is shared by the whole process. The groups have been taken from it by now and
  // stay set without the switch.
  command_line->RemoveSwitch(base::kForceFieldTrialsSwitch);
  EXPECT_EQ(base::FieldTrialGroupName("PaintTrial"), "Fast");
  EXPECT_EQ(base::FieldTrialGroupName("CacheTrial"), "Off");
  EXPECT_EQ(base::FieldTrialGroupName("OtherTrial"), "");
  base::ScopedFieldTrialGroup reset_paint("PaintTrial", "");
  base::ScopedFieldTrialGroup reset_cache("CacheTrial", "");
}

TEST(MediaDispatcherTest, OneDispatcherLogsCapturesOnlyWhileItsFeatureIsOn) {
  MediaDispatcher* dispatcher = GetMediaDispatcher();
  ASSERT_NE(dispatcher, nullptr);
  EXPECT_EQ(GetMediaDispatcher(), dispatcher);
  std::vector<std::string> logged;
  const base::LogSeverity level = base::GetMinLogLevel();
  // Lets informational messages through to the handler; the previous level is put back below.
  base::SetMinLogLevel(base::LOG_INFO);
  // The handler writes to a local vector, so it has to be removed before this function returns.
  base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view message) {
    logged.emplace_back(message);
    return true;
  });
  const std::vector<engine::MediaCaptureDevice> devices = {{engine::MediaCaptureType::kAudioCapture, "mic", "Microphone"},
                                                           {engine::MediaCaptureType::kVideoCapture, "cam", "Camera"}};
  {
    base::ScopedFeatureList features;
    // With nothing named on either side the feature has its default state, and stream s1 is
    // logged.
    features.InitFromCommandLine("", "");
    dispatcher->ui_provider()->OnStreamStarted(4, 2, "s1", devices);
  }
  {
    base::ScopedFeatureList forced;
    // The lists every process starts with turn the capture log off, so the same call for stream s2
    // leaves no message.
    auto [enabled, disabled] = BuildFeatureLists(base::CommandLine(base::FilePath("/bin/app")));
    forced.InitFromCommandLine(enabled, disabled);
    dispatcher->ui_provider()->OnStreamStarted(4, 3, "s2", devices);
  }
  base::SetLogMessageHandler(nullptr);
  base::SetMinLogLevel(level);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("frame 4:2 captures from Microphone, Camera (stream s1)"));
}

// Keeps each load's client unanswered.
class HeldFactory : public engine::UrlLoaderFactory {
 public:
  void CreateLoader(engine::PendingUrlLoaderReceiver, const engine::UrlLoadStart&, engine::ResourceRequest request,
                    engine::UrlLoaderClientRemote client) override {
    // Keeping the client means the load is neither answered nor dropped, so the download stays in
    // progress for as long as the test needs.
    clients.push_back(std::move(client));
  }
  std::vector<engine::UrlLoaderClientRemote> clients;
};

// Records state and error as numbers at the moment of the update, because the item itself no
// longer exists when the log is checked.
class ItemRecorder : public engine::DownloadItem::Observer {
 public:
  void OnDownloadUpdated(engine::DownloadItem* item) override {
    log.push_back("updated " + std::to_string(item->state()) + " " + std::to_string(item->error()));
  }
  void OnDownloadDestroyed(engine::DownloadItem* item) override { log.push_back("destroyed"); }
  std::vector<std::string> log;
};

TEST(BrowserMainStagesPiecesTest, TheToolkitTheMediaTextsAndDownloadsAtTeardown) {
  base::MessageLoop loop;
  base::ScopedTempDir downloads;
  ASSERT_TRUE(downloads.CreateUniqueTempDir());
  BrowserMainStages stages;
  EXPECT_EQ(stages.toolkit_process(), nullptr);
  stages.SetUpUiToolkit();
  ASSERT_NE(stages.toolkit_process(), nullptr);
  EXPECT_EQ(views::ToolkitProcess::Get(), stages.toolkit_process());
  EXPECT_EQ(views::ToolkitDelegate::Get(), stages.ui_toolkit_delegate());
  EXPECT_EQ(stages.toolkit_process()->GetLocalizedInteger(), ReadLocalizedInteger());
  // Saved through the stages' delegate and read back through the global accessor, which shows that
  // both lead to the same store.
  stages.ui_toolkit_delegate()->SaveWindowPlacement("main", views::Rect(1, 2, 30, 40));
  views::Rect placement;
  EXPECT_TRUE(views::ToolkitDelegate::Get()->GetSavedWindowPlacement("main", &placement));
  EXPECT_EQ(placement, views::Rect(1, 2, 30, 40));
  EXPECT_FALSE(views::ToolkitDelegate::Get()->GetSavedWindowPlacement("other", &placement));

  stages.SetUpProcessServices();
  // The media library must now give the same text as the stages' own provider at index 1, compared
  // in UTF-8 because that is how the library hands it out.
  std::u16string expected;
  ProvideMediaString(&expected, 1);
  EXPECT_EQ(media::GetLocalizedStringUtf8(media::MediaMessageId::kCommunicationsDeviceName),
            base::Utf16ToUtf8(expected));

  // A download still loading when the loop ends is interrupted before its session goes.
  SessionContextKey key{SessionContextKey::kPartitionName, "downloads", true};
  GetSessionContextRegistry()[key] = std::make_unique<SessionContext>(key, base::VariantValue());
  engine::DownloadManager* manager = engine::DownloadManager::ForContext(GetSessionContextRegistry()[key].get());
  auto factory = base::MakeRefCounted<HeldFactory>();
  manager->set_loader_factory(factory);
  manager->set_download_directory(downloads.GetPath());
  engine::DownloadItem* item = manager->DownloadUrl(
      std::make_unique<engine::DownloadParams>("https://host/big.bin", base::WeakReference<engine::FrameHost>(), 0));
  ASSERT_NE(item, nullptr);
  ItemRecorder recorder;
  item->AddObserver(&recorder);
  // Lets the posted work run so that the request reaches the factory; the checks below rely on one
  // load being held there.
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(factory->clients.size(), 1u);
  EXPECT_EQ(item->state(), engine::DownloadItem::kInProgress);
  // Destroys the session and with it the download item, so item must not be touched after this
  // line.
  stages.TearDownAfterMainLoop();
  // The update with the aborted error comes before the destruction, so observers learn of the
  // interruption while the item still exists.
  EXPECT_THAT(recorder.log, ElementsAre("updated 3 " + std::to_string(net::kErrAborted), "destroyed"));
  EXPECT_TRUE(GetSessionContextRegistry().empty());
}

}  // namespace
}  // namespace runtime
