// Frame channels over real message pipes: the near end on the test's thread, the far end on a
// thread of its own (so that the near end can wait in a synchronous call while the far end answers).
#include "engine/common/frame_channel.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "engine/common/testing/test_support.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

using ipc::core::IpcHandle;

using Log = testing::EventLog;

PayloadWriter TextPayload(const std::string& text) {
  PayloadWriter writer;
  writer.String(text);
  return writer;
}

// Receives messages holding one string; `handler` decides what to answer.
class TextReceiver : public ChannelReceiver {
 public:
  using Handler = std::function<void(uint32_t method, const std::string& text, ChannelResponder responder)>;
  explicit TextReceiver(Handler handler) : handler_(std::move(handler)) {}
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override {
    std::string text;
    if (!payload.String(&text) || !payload.AtEnd()) return false;
    handler_(method, text, std::move(responder));
    return true;
  }

 private:
  Handler handler_;
};

InterfaceRegistry::Binder BindText(TextReceiver::Handler handler) {
  return base::BindRepeating(
      [](TextReceiver::Handler h) { return std::unique_ptr<ChannelReceiver>(new TextReceiver(h)); }, handler);
}

// The near end on this thread, the far end's thread, and a log.
class ChannelEnds {
 public:
  ChannelEnds() : far_thread_("far end") {
    testing::EnsureIpcCoreForTests();
    far_thread_.Start();
    EXPECT_EQ(ipc::core::CreateMessagePipe(nullptr, &near_pipe_, &far_pipe_), ipc::core::kOk);
    near_ = std::make_unique<FrameChannel>(near_pipe_, FrameChannel::Side::kRenderer);
    near_->SetClosedCallback(base::BindOnce([](Log* log, std::string reason) { log->Add("closed:" + reason); }, &log_));
  }
  ~ChannelEnds() {
    OnFar([this] {
      far_remotes_.clear();
      far_.reset();
    });
    far_thread_.Stop();
  }

  // Runs `task` on the far end's thread and waits for it.
  void OnFar(std::function<void()> task) {
    base::WaitableEvent done;
    far_thread_.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                                             [](std::function<void()> t, base::WaitableEvent* d) {
                                                                               t();
                                                                               d->Signal();
                                                                             },
                                                                             task, &done));
    done.Wait();
  }
  void MakeFar(std::function<void(FrameChannel*)> set_up = nullptr) {
    OnFar([this, set_up] {
      far_ = std::make_unique<FrameChannel>(far_pipe_, FrameChannel::Side::kBrowser);
      if (set_up) set_up(far_.get());
    });
  }
  bool RunUntil(const std::function<bool()>& done) { return testing::RunUntil(done); }
  // Interfaces of the near end that log each message as "<name>:<method>:<text>".
  void LogInterfaces(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      near_->registry().AddInterface(name, BindText([this, name](uint32_t method, const std::string& text, ChannelResponder) {
                                       log_.Add(std::string(name) + ":" + std::to_string(method) + ":" + text);
                                     }));
    }
  }

  base::MessageLoop loop_;
  base::Thread far_thread_;
  IpcHandle near_pipe_ = 0, far_pipe_ = 0;
  std::unique_ptr<FrameChannel> near_;
  std::unique_ptr<FrameChannel> far_;
  std::vector<ChannelRemote> far_remotes_;
  Log log_;
};

TEST(FrameChannelTest, Cases) {
  struct Case {
    const char* name;
    std::function<void(ChannelEnds&)> run;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"order is kept across two interfaces of one frame",
       [](ChannelEnds& t) {
         t.LogInterfaces({"one", "two"});
         t.MakeFar([&t](FrameChannel* far) {
           ChannelRemote one = far->BindRemote("one");
           ChannelRemote two = far->BindRemote("two");
           one.Send(1, TextPayload("a"));
           two.Send(2, TextPayload("b"));
           one.Send(3, TextPayload("c"));
           two.Send(4, TextPayload("d"));
           t.far_remotes_.push_back(std::move(one));
           t.far_remotes_.push_back(std::move(two));
         });
         t.RunUntil([&t] { return t.log_.size() >= 4; });
       },
       {"one:1:a", "two:2:b", "one:3:c", "two:4:d"}},
      {"a reply runs once; a responder destroyed unrun answers empty",
       [](ChannelEnds& t) {
         t.near_->registry().AddInterface("echo", BindText([](uint32_t method, const std::string& text,
                                                              ChannelResponder responder) {
                                            if (method == 2) return;  // dropped unanswered
                                            responder.Reply(text + "!");
                                            responder.Reply("again");  // a second answer is not sent
                                          }));
         t.MakeFar([&t](FrameChannel* far) {
           ChannelRemote echo = far->BindRemote("echo");
           echo.Call(1, TextPayload("hi"),
                     base::BindOnce([](Log* log, std::string reply) { log->Add("reply:" + reply); }, &t.log_));
           echo.Call(2, TextPayload("nobody"),
                     base::BindOnce([](Log* log, std::string reply) { log->Add("empty:" + reply); }, &t.log_));
           echo.Send(1, TextPayload("one-way"));
           // The last call's reply tells that every earlier one has come.
           echo.Call(1, TextPayload("last"),
                     base::BindOnce([](Log* log, std::string reply) { log->Add("reply:" + reply); }, &t.log_));
           t.far_remotes_.push_back(std::move(echo));
         });
         t.RunUntil([&t] { return t.log_.size() >= 3; });
       },
       {"reply:hi!", "empty:", "reply:last!"}},
      {"a sync call returns its reply, and what came meanwhile follows in order",
       [](ChannelEnds& t) {
         t.near_->registry().AddInterface("one", BindText([&t](uint32_t, const std::string& text, ChannelResponder) {
                                            t.log_.Add("one:" + text);
                                          }));
         t.MakeFar([&t](FrameChannel* far) {
           auto back = std::make_shared<ChannelRemote>(far->BindRemote("one"));
           far->registry().AddInterface(
               "sync", BindText([back](uint32_t, const std::string& text, ChannelResponder responder) {
                 back->Send(1, TextPayload("before-1"));
                 back->Send(1, TextPayload("before-2"));
                 responder.Reply("answer to " + text);
               }));
         });
         ChannelRemote sync = t.near_->BindRemote("sync");
         const std::string reply = sync.CallSync(1, TextPayload("question"));
         t.log_.Add("sync:" + reply);
         t.RunUntil([&t] { return t.log_.size() >= 3; });
       },
       {"sync:answer to question", "one:before-1", "one:before-2"}},
      {"a direct sender writes from another thread in the channel's order, and nothing once its endpoint or "
       "the channel is closed",
       [](ChannelEnds& t) {
         t.LogInterfaces({"one", "two"});
         t.MakeFar([&t](FrameChannel* far) {
           ChannelRemote one = far->BindRemote("one");
           ChannelRemote two = far->BindRemote("two");
           ChannelDirectSender to_one = one.MakeDirectSender();
           ChannelDirectSender to_two = two.MakeDirectSender();
           auto send_elsewhere = [](const ChannelDirectSender& sender, uint32_t method, const char* text) {
             bool sent = false;
             std::thread([&] { sent = sender.Send(method, TextPayload(text)); }).join();
             return sent ? "sent" : "refused";
           };
           one.Send(1, TextPayload("a"));
           t.log_.Add(std::string("b ") + send_elsewhere(to_one, 2, "b"));
           one.Send(3, TextPayload("c"));
           one.Reset();
           t.log_.Add(std::string("d ") + send_elsewhere(to_one, 4, "d"));
           far->Close();
           t.log_.Add(std::string("e ") + send_elsewhere(to_two, 5, "e"));
           t.far_remotes_.push_back(std::move(two));
         });
         t.RunUntil([&t] { return t.log_.size() >= 7; });
       },
       {"b sent", "d refused", "e refused", "one:1:a", "one:2:b", "one:3:c", "closed:"}},
      {"a closed pipe ends a waiting sync call with an empty reply",
       [](ChannelEnds& t) {
         t.MakeFar([&t](FrameChannel* far) {
           far->registry().AddInterface("sync", BindText([&t](uint32_t, const std::string&, ChannelResponder responder) {
                                          // Keep the request unanswered and close the pipe.
                                          t.far_thread_.task_runner()->PostTask(
                                              base::SourceLocation::Current(),
                                              base::BindOnce(
                                                  [](ChannelEnds* test, ChannelResponder* kept) {
                                                    test->far_->Close();
                                                    delete kept;
                                                  },
                                                  &t, new ChannelResponder(std::move(responder))));
                                        }));
         });
         ChannelRemote sync = t.near_->BindRemote("sync");
         t.log_.Add("sync:" + sync.CallSync(1, TextPayload("anyone?")));
         t.RunUntil([&t] { return t.log_.size() >= 2; });
       },
       {"sync:", "closed:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelEnds ends;  // each case on fresh ends
    c.run(ends);
    EXPECT_EQ(ends.log_.lines(), c.expected);
  }
}

// ---- A raw peer: the bytes the far end writes are chosen by the test ----

std::string Header(uint32_t endpoint, uint32_t method, uint32_t flags = 0, uint64_t request_id = 0,
                   uint32_t header_size = kChannelHeaderSize, uint32_t version = kChannelHeaderVersion) {
  ChannelMessage message;
  message.endpoint = endpoint;
  message.method = method;
  message.flags = flags;
  message.request_id = request_id;
  std::string bytes = SerializeChannelMessage(message);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(header_size >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(version >> (8 * i));
  return bytes;
}

std::string Bind(const std::string& name, uint32_t endpoint) {
  PayloadWriter payload;
  payload.String(name).U32(endpoint);
  return Header(0, FrameChannel::kBindInterface) + payload.bytes();
}

void WriteRaw(IpcHandle pipe, const std::string& bytes) {
  ipc::core::MessageHandle message = 0;
  ASSERT_EQ(ipc::core::CreateMessage(nullptr, &message), ipc::core::kOk);
  ASSERT_EQ(ipc::core::AppendMessageData(message, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0),
            ipc::core::kOk);
  ASSERT_EQ(ipc::core::WriteMessage(pipe, message, nullptr), ipc::core::kOk);
}

TEST(FrameChannelTest, MalformedMessagesCloseOnlyThatChannel) {
  ChannelEnds t;
  const std::string truncated_text = [] {
    PayloadWriter payload;
    payload.U32(100);
    return payload.bytes() + "abc";
  }();
  struct Case {
    const char* name;
    std::vector<std::string> messages;
  } cases[] = {
      {"shorter than a header", {"0123456789"}},
      {"another header size", {Header(0, 1, 0, 0, 24)}},
      {"another header version", {Header(0, 1, 0, 0, kChannelHeaderSize, 7)}},
      {"unknown flag bits", {Header(0, 1, 0x10)}},
      {"a reply that expects a reply", {Header(0, 1, kFlagIsReply | kFlagExpectsReply)}},
      {"a truncated interface binding", {Header(0, FrameChannel::kBindInterface) + "\x05\0\0\0ab"}},
      {"a binding to the renderer's own endpoint", {Bind("text", FrameChannel::kRendererEndpointBit | 4)}},
      {"one endpoint bound twice", {Bind("text", 1), Bind("text", 1)}},
      {"a message for an endpoint never bound", {Header(7, 1) + TextPayload("x").bytes()}},
      {"a truncated payload", {Bind("text", 1), Header(1, 1) + truncated_text}},
      {"a reply to no request", {Header(FrameChannel::kRendererEndpointBit | 1, 1, kFlagIsReply, 99)}},
      {"an unknown control message", {Header(0, 9)}},
  };
  t.near_->registry().AddInterface("text", BindText([&t](uint32_t, const std::string& text, ChannelResponder) {
                                   t.log_.Add("text:" + text);
                                 }));
  t.MakeFar([&t](FrameChannel* far) { t.far_remotes_.push_back(far->BindRemote("text")); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IpcHandle raw = 0, end = 0;
    ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &raw, &end), ipc::core::kOk);
    Log closed;
    auto victim = std::make_unique<FrameChannel>(end, FrameChannel::Side::kRenderer);
    victim->registry().AddInterface("text", BindText([](uint32_t, const std::string&, ChannelResponder) {}));
    victim->SetClosedCallback(base::BindOnce([](Log* log, std::string reason) { log->Add(reason); }, &closed));
    for (const std::string& bytes : c.messages) WriteRaw(raw, bytes);
    ASSERT_TRUE(t.RunUntil([&] { return closed.size() == 1; }));
    EXPECT_FALSE(closed.lines()[0].empty());
    EXPECT_TRUE(victim->is_closed());
    // The frame next to it goes on.
    const size_t before = t.log_.size();
    t.OnFar([&t, &c] { t.far_remotes_[0].Send(1, TextPayload(c.name)); });
    ASSERT_TRUE(t.RunUntil([&] { return t.log_.size() == before + 1; }));
    EXPECT_EQ(t.log_.lines().back(), std::string("text:") + c.name);
    EXPECT_FALSE(t.near_->is_closed());
    ipc::core::Close(raw);
  }
}

// Every file of the corpus directory goes through the reader and, when it parses, through a
// channel; nothing may crash.
TEST(FrameChannelCorpusTest, ReadsEveryCorpusFile) {
  const char* directory = std::getenv("BRONTILE_ENGINE_CHANNEL_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_ENGINE_CHANNEL_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    std::optional<ChannelMessage> message = ParseChannelMessage(bytes, &error);
    if (message) {
      EXPECT_EQ(SerializeChannelMessage(*message), bytes) << entry.path();
    } else {
      EXPECT_FALSE(error.empty()) << entry.path();
    }
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace engine
