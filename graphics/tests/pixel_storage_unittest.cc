/*
 * Checks the life of a pixel storage: its generation ID is made on the first request, listeners
 * can be attached once it exists, and its death runs the release callback, tells the listeners and
 * may post a purge message. Listeners write to a string log, so that the order of events can be
 * compared as a whole. The last test drives the purge bus directly, with two inboxes that exist
 * for different spans.
 */
#include "graphics/core/pixel_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "graphics/core/purge_message_bus.h"

namespace graphics {
namespace {

class RecordingListener : public GenerationIdListener {
 public:
  // The log is borrowed and is written to even from the destructor, so it must outlive the
  // listener. The tests declare it before the storage, which is then destroyed first.
  RecordingListener(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  ~RecordingListener() override { log_->push_back(name_ + " released"); }
  void OnGenerationIdGone() override { log_->push_back(name_ + " told"); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

uint32_t g_pixels[4];

TEST(PixelStorageTest, ConcurrentFirstRequestsAgreeOnOneEvenId) {
  for (int round = 0; round < 50; ++round) {
    // A new storage each round, because only the first request for an ID can race. The repeated
    // rounds give the two threads more chances to overlap.
    RefPtr<PixelStorage> storage = WrapPixelMemory(2, 2, 8, g_pixels, nullptr, nullptr);
    std::atomic<bool> go{false};
    uint32_t ids[2] = {};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      threads[i] = std::thread([&, i] {
        // Both threads spin until the flag is set, so that their requests start close together and
        // not one thread creation apart.
        while (!go.load()) {
        }
        ids[i] = storage->GenerationId();
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(ids[0], ids[1]);
    ASSERT_NE(ids[0], 0u);
    ASSERT_EQ(ids[0] % 2, 0u);
    ASSERT_EQ(storage->GenerationId(), ids[0]);
  }
}

TEST(PixelStorageTest, DistinctStoragesGetDistinctIds) {
  RefPtr<PixelStorage> a = WrapPixelMemory(1, 1, 4, g_pixels, nullptr, nullptr);
  RefPtr<PixelStorage> b = WrapPixelMemory(1, 1, 4, g_pixels, nullptr, nullptr);
  EXPECT_NE(a->GenerationId(), b->GenerationId());
}

TEST(PixelStorageTest, DeathTellsListenersAndPostsOnlyWhatWasHandedOutAndCached) {
  struct Case {
    const char* name;
    bool hand_out_id;
    bool mark_cached;
    bool expect_told;
    bool expect_purge;
  } cases[] = {
      {"id never asked for", false, true, false, false},
      {"id handed out, not cached", true, false, true, false},
      {"id handed out and cached", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The inbox has to exist before the storage dies, as a message reaches only the inboxes on the
    // bus when it is posted.
    PurgeMessageInbox inbox;
    std::vector<std::string> log;
    uint32_t id = 0;
    {
      RefPtr<PixelStorage> storage = WrapPixelMemory(1, 1, 4, g_pixels, nullptr, nullptr);
      if (c.hand_out_id) {
        // The ID is kept outside the block because the expected purge key is built from it after
        // the storage is gone. It is also requested before the listener is added; the other order
        // would release the listener at once.
        id = storage->GenerationId();
        storage->AddGenerationIdListener(new RecordingListener(&log, "listener"));
        EXPECT_EQ(storage->ListenerCountForTesting(), 1);
      }
      if (c.mark_cached) storage->MarkAddedToCache();
    }
    if (c.hand_out_id) {
      EXPECT_EQ(log, (std::vector<std::string>{"listener told", "listener released"}));
    }
    const std::vector<uint64_t> messages = inbox.TakeMessages();
    if (c.expect_purge) {
      // The key has a tag in its high 32 bits and the generation ID in its low 32 bits.
      EXPECT_EQ(messages, std::vector<uint64_t>{(uint64_t{0x626D6170} << 32) | id});
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

TEST(PixelStorageTest, ListenerBeforeTheIdIsReleasedAtOnce) {
  std::vector<std::string> log;
  RefPtr<PixelStorage> storage = WrapPixelMemory(1, 1, 4, g_pixels, nullptr, nullptr);
  // With no ID handed out there is nothing that could go away, so the listener is released without
  // being told.
  storage->AddGenerationIdListener(new RecordingListener(&log, "early"));
  EXPECT_EQ(log, std::vector<std::string>{"early released"});
  EXPECT_EQ(storage->ListenerCountForTesting(), 0);
  storage->AddGenerationIdListener(nullptr);  // does nothing
}

TEST(PixelStorageTest, ListenersMarkedForRemovalAreDroppedOnTheNextAdd) {
  std::vector<std::string> log;
  RefPtr<PixelStorage> storage = WrapPixelMemory(1, 1, 4, g_pixels, nullptr, nullptr);
  storage->GenerationId();
  auto* first = new RecordingListener(&log, "first");
  storage->AddGenerationIdListener(first);
  storage->AddGenerationIdListener(new RecordingListener(&log, "second"));
  // Marking frees nothing by itself. The next add sweeps out the first listener, released but not
  // told, and leaves the second and third, hence the count of 2.
  first->MarkShouldBeRemoved();
  storage->AddGenerationIdListener(new RecordingListener(&log, "third"));
  EXPECT_EQ(log, std::vector<std::string>{"first released"});
  EXPECT_EQ(storage->ListenerCountForTesting(), 2);
}

struct CallbackOrder {
  std::vector<std::string>* log;
  // The context pointer carries the test's log, and the pixel pointer is compared to make sure the
  // callback gets the memory that was wrapped.
  static void Release(void* pixels, void* context) {
    static_cast<CallbackOrder*>(context)->log->push_back(pixels == g_pixels ? "callback" : "wrong pixels");
  }
};

TEST(PixelStorageTest, ReleaseCallbackRunsOnceBeforeListenersAreTold) {
  std::vector<std::string> log;
  CallbackOrder order{&log};
  {
    RefPtr<PixelStorage> storage = WrapPixelMemory(2, 2, 8, g_pixels, &CallbackOrder::Release, &order);
    storage->GenerationId();
    storage->AddGenerationIdListener(new RecordingListener(&log, "listener"));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"callback", "listener told", "listener released"}));
}

TEST(PurgeMessageBusTest, EveryInboxReceivesEveryKeyInOrder) {
  PurgeMessageInbox a(1);
  std::vector<uint64_t> taken;
  {
    PurgeMessageInbox b(2);
    // Posted while both inboxes are on the bus, so each gets its own copy and taking from b does
    // not empty a.
    PostPurgeMessage(MakePurgeKey(kPicturePurgeTag, 5));
    PostBitmapPurgeMessage(8);
    EXPECT_EQ(b.TakeMessages().size(), 2u);
  }
  PostBitmapPurgeMessage(10);  // b has left the bus
  // In posting order: tag and 5, then 8, then 10 (0xA), the last one posted after b was gone.
  // Taking empties the inbox, so the next take finds nothing.
  EXPECT_EQ(a.TakeMessages(), (std::vector<uint64_t>{0x7069637400000005, 0x626D617000000008,
                                                     0x626D61700000000A}));
  EXPECT_TRUE(a.TakeMessages().empty());
}

}  // namespace
}  // namespace graphics
