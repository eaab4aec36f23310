/*
 * Follows log entries from MEDIA_LOG and the direct calls, through a log or its clones, to the
 * receiving log, and checks what becomes of them once that receiver is gone. RecordingLog is the
 * receiver: it overrides the two delivery hooks and appends what arrives to one vector, from which
 * the tests read content and order. Clones share the receiver's target, so they can log from other
 * threads and outlive it. Detaching ends delivery, and later entries are dropped. Name tables and
 * text truncation are tested alongside.
 */
#include "media/base/media_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace media {
namespace {

// A receiving log that keeps what it is given, in order, as "record" and "destroyed" entries.
class RecordingLog : public MediaEventLog {
 public:
  // Detaching has to happen in this destructor. Once it returns, the vector is destroyed and the
  // overrides below are out of reach, while a clone on another thread may still be logging.
  ~RecordingLog() override { Detach(); }

  struct Entry {
    bool destroyed_notification = false;
    // Null for a destroyed notification, so tests check the flag or know the position before they
    // dereference it.
    std::unique_ptr<MediaEventRecord> record;
  };

  // Read without a lock, which works because the tests look at it on the logging thread or after
  // joining that thread.
  std::vector<Entry> entries;
  // Cuts delivery while the object stays alive, so that a test can still inspect the entries.
  void StopReceiving() { Detach(); }

 protected:
  // Takes no lock of its own: clones on several threads end up here, and the vector relies on the
  // caller to serialise them.
  void AcceptRecordLocked(std::unique_ptr<MediaEventRecord> record) override {
    entries.push_back({false, std::move(record)});
  }
  void PlayerDestroyedLocked() override { entries.push_back({true, nullptr}); }
};

TEST(MediaLogTest, MessagesArriveUnderTheLevelName) {
  RecordingLog log;
  MEDIA_LOG(kInfo, &log) << "hello " << 42;
  MEDIA_LOG(kError, &log) << "broken";
  ASSERT_EQ(log.entries.size(), 2u);
  const MediaEventRecord& info = *log.entries[0].record;
  EXPECT_EQ(info.kind, MediaEventKind::kMessage);
  EXPECT_EQ(info.id, 0);
  ASSERT_EQ(info.params.size(), 1u);
  // The level name is the parameter's key, and the streamed pieces arrive joined as one string.
  EXPECT_EQ(info.params.at("info").GetString(), "hello 42");
  EXPECT_EQ(log.entries[1].record->params.at("error").GetString(), "broken");
}

TEST(MediaLogTest, NullLogFormatsNothing) {
  MediaEventLog* log = nullptr;
  int evaluated = 0;
  // The macro has to skip the whole streamed expression for a null log, so the increment must not
  // run. Operands with needed side effects therefore don't belong in a log statement.
  MEDIA_LOG(kInfo, log) << ++evaluated;
  EXPECT_EQ(evaluated, 0);
}

TEST(MediaLogTest, InvalidUtf8BecomesTheNotice) {
  RecordingLog log;
  // Each text is invalid for its own reason: a byte that never occurs in UTF-8, a sequence cut
  // short, a surrogate and an overlong form. The notice replaces the whole text, including the
  // valid "ok " in the second.
  for (const char* text : {"\xff", "ok \xc3", "\xed\xa0\x80" /* a surrogate */, "\xc0\xaf"}) {
    log.AddMessage(MediaLogLevel::kWarning, text);
  }
  log.AddMessage(MediaLogLevel::kWarning, "gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xb5");
  ASSERT_EQ(log.entries.size(), 5u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(log.entries[i].record->params.at("warning").GetString(), kInvalidUtf8Notice);
  EXPECT_EQ(log.entries[4].record->params.at("warning").GetString(),
            "gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xb5");
}

TEST(MediaLogTest, PropertiesAndEvents) {
  RecordingLog log;
  log.SetProperty(MediaLogProperty::kResolution, MediaValue("640x480"));
  log.AddEvent("kPlay", {{"duration", MediaValue(1.5)}});
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].record->kind, MediaEventKind::kPropertyChange);
  EXPECT_EQ(log.entries[0].record->params.at("kResolution").GetString(), "640x480");
  EXPECT_EQ(log.entries[1].record->kind, MediaEventKind::kEvent);
  // The event's name travels among the parameters under its own key, next to those the caller
  // passed.
  EXPECT_EQ(log.entries[1].record->params.at(kMediaEventKey).GetString(), "kPlay");
  EXPECT_EQ(log.entries[1].record->params.at("duration").GetDouble(), 1.5);
}

TEST(MediaLogTest, PropertyNames) {
  const MediaLogProperty listed[] = {
      MediaLogProperty::kResolution, MediaLogProperty::kBitrate,
      MediaLogProperty::kMaxDuration, MediaLogProperty::kStartTime,
      MediaLogProperty::kFrameUrl, MediaLogProperty::kFrameTitle,
      MediaLogProperty::kRendererName, MediaLogProperty::kAudioTracks,
      MediaLogProperty::kVideoTracks};
  const char* names[] = {"kResolution", "kBitrate",      "kMaxDuration",
                         "kStartTime",  "kFrameUrl",     "kFrameTitle",
                         "kRendererName", "kAudioTracks", "kVideoTracks"};
  // The two arrays are matched by position, so a new property goes into both at the same index.
  for (size_t i = 0; i < std::size(listed); ++i)
    EXPECT_EQ(MediaLogPropertyName(listed[i]), names[i]);
  for (int i = 0; i < kMediaLogPropertyCount; ++i) {
    std::string_view name = MediaLogPropertyName(static_cast<MediaLogProperty>(i));
    EXPECT_EQ(name[0], 'k');
    // "kBitrate", with 8 characters, sits exactly on the lower bound.
    EXPECT_GE(name.size(), 8u);
    EXPECT_LE(name.size(), 31u);
  }
}

TEST(MediaLogTest, ClonesDeliverToTheReceiver) {
  RecordingLog log;
  std::unique_ptr<MediaEventLog> clone = log.Clone();
  MEDIA_LOG(kDebug, clone) << "from the clone";
  // A clone of a clone is tied to the shared target and not to the clone it came from, so it still
  // works after that one is destroyed.
  std::unique_ptr<MediaEventLog> clone_of_clone = clone->Clone();
  clone.reset();  // destroying a clone leaves the receiver in place
  MEDIA_LOG(kDebug, clone_of_clone) << "still delivered";
  MEDIA_LOG(kDebug, &log) << "and directly";
  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[0].record->params.at("debug").GetString(), "from the clone");
  EXPECT_EQ(log.entries[1].record->params.at("debug").GetString(), "still delivered");
}

TEST(MediaLogTest, DetachedReceiverGetsNothing) {
  RecordingLog log;
  std::unique_ptr<MediaEventLog> clone = log.Clone();
  log.StopReceiving();
  MEDIA_LOG(kInfo, clone) << "dropped";
  // Adding through the receiver itself is cut off too: neither the event nor the notification
  // arrives.
  log.AddPlayerDestroyedEvent();
  EXPECT_TRUE(log.entries.empty());
}

TEST(MediaLogTest, CloneOnAnotherThreadOutlivesTheReceiver) {
  // Declared outside the block so that it outlives the log created inside.
  std::unique_ptr<MediaEventLog> clone;
  {
    RecordingLog log;
    clone = log.Clone();
    MEDIA_LOG(kInfo, clone) << "before";
    EXPECT_EQ(log.entries.size(), 1u);
  }
  // The receiver is gone; the clone keeps the shared target alive, and what it adds is freed
  // silently (leak checking under the sanitizers covers the freeing).
  testing::internal::CaptureStderr();
  std::thread worker([&clone] {
    for (int i = 0; i < 100; ++i) {
      MEDIA_LOG(kError, clone) << "after " << i;
      clone->SetProperty(MediaLogProperty::kBitrate, MediaValue(i));
      clone->AddPlayerDestroyedEvent();
    }
    clone.reset();  // the last reference goes on this thread
  });
  // The thread uses this function's pointer by reference, so it must finish before the pointer and
  // the captured output are read.
  worker.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(clone, nullptr);
}

TEST(MediaLogTest, ClonesOnManyThreadsWhileTheReceiverGoesAway) {
  auto log = std::make_unique<RecordingLog>();
  std::vector<std::unique_ptr<MediaEventLog>> clones;
  // The vector is filled before any thread starts, because the threads hold references to its
  // elements and growth would move them.
  for (int i = 0; i < 4; ++i) clones.push_back(log->Clone());
  std::vector<std::thread> threads;
  for (auto& clone : clones) {
    threads.emplace_back([&clone] {
      for (int i = 0; i < 2000; ++i) MEDIA_LOG(kInfo, clone) << i;
    });
  }
  // The receiver may go away while the threads are still logging. How many entries arrive before
  // that depends on timing, so no count is checked.
  log.reset();
  for (std::thread& thread : threads) thread.join();
}

TEST(MediaLogTest, PlayerDestroyedNotificationFollowsItsEvent) {
  RecordingLog log;
  std::unique_ptr<MediaEventLog> clone = log.Clone();
  std::thread([&clone] { clone->AddPlayerDestroyedEvent(); }).join();
  // One call gives two entries, the event record first and the notification second.
  ASSERT_EQ(log.entries.size(), 2u);
  ASSERT_FALSE(log.entries[0].destroyed_notification);
  EXPECT_EQ(log.entries[0].record->kind, MediaEventKind::kEvent);
  EXPECT_EQ(log.entries[0].record->params.at(kMediaEventKey).GetString(),
            kPlayerDestroyedEventName);
  EXPECT_TRUE(log.entries[1].destroyed_notification);
}

TEST(MediaLogTest, TruncateLogText) {
  struct Case {
    size_t length;
    size_t expected;
  } cases[] = {{0, 0}, {999, 999}, {1000, 1000}, {1001, 1000}, {5000, 1000}};
  for (const Case& c : cases) {
    const std::string text(c.length, 'x');
    const std::string result = TruncateLogText(text);
    EXPECT_EQ(result.size(), c.expected);
    if (c.length > 1000) {
      EXPECT_EQ(result.substr(0, 997), text.substr(0, 997));
      EXPECT_EQ(result.substr(997), kLogTextEllipsis);
    } else {
      EXPECT_EQ(result, text);
    }
  }
}

TEST(MediaLogDeathTest, LevelOutOfRange) {
  // An unnamed level aborts the process instead of giving a fallback name.
  EXPECT_DEATH(MediaLogLevelName(static_cast<MediaLogLevel>(4)), "level out of range");
}

}  // namespace
}  // namespace media
