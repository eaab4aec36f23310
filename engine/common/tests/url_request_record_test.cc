// The engine's request through the create-loader record and a real message, and back.
#include <gtest/gtest.h>

#include "engine/common/url_request_record.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

using ipc::bindings::InterfaceEndpoint;
using ipc::core::IpcHandle;
using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;
using ipc::bindings::UrlRequestRecord;

// The static local runs the initialization once per process, however many tests call this.
void EnsureCore() {
  static const bool done = [] {
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    return ipc::core::InitializeIpcCore(configuration);
  }();
  (void)done;
}

TEST(UrlRequestRecordTest, RequestWithEveryBodyKindCrossesAMessageAndComesBack) {
  EnsureCore();
  ResourceRequest request;
  request.method = "PUT";
  // Dereferencing the parse result directly relies on these literals being valid URLs.
  request.url = *PageUrl::Parse("https://example.test/up?x=1");
  request.referrer = *PageUrl::Parse("https://example.test/");
  request.headers.SetHeader("Content-Type", "text/plain");
  request.body = base::MakeRefCounted<UploadBody>();
  request.body->AppendBytes({'h', 'i'});
  // Offset 4, length 100 and modification time 13 are all different, so a mix-up of fields on the
  // way shows in the checks below.
  request.body->AppendFile(base::FilePath("/tmp/upload.bin"), 4, 100, 13);
  request.body->AppendDataPipe("blob-1");
  std::vector<IpcHandle> far;
  int clones = 0;
  // Every call makes a new pipe. One end goes into the message; the other is kept in `far`, so
  // that it stays open until the end of the test and can be closed there.
  auto cloner = [&](const std::string& id) {
    EXPECT_EQ(id, "blob-1");
    ++clones;
    IpcHandle a = 0, b = 0;
    ipc::core::CreateMessagePipe(nullptr, &a, &b);
    far.push_back(b);
    return InterfaceEndpoint(a);
  };
  UrlRequestRecord record;
  // Conversion only stores the cloner in the record. It is serialization that calls it, as the
  // clone count of 1 after the first send shows.
  ASSERT_TRUE(ToUrlRequestRecord(request, cloner, &record));
  // Sent twice: each send clones the data pipe afresh.
  for (int send = 1; send <= 2; ++send) {
    Message m(1, 0);
    PayloadFragment f{&m};
    ipc::bindings::SerializeUrlRequestRecord(record, &f);
    EXPECT_EQ(clones, send);
    PayloadReader reader(&m);
    UrlRequestRecord read;
    // The record is read from the offset that serialization left in the fragment, not from a fixed
    // place in the message.
    ASSERT_TRUE(ipc::bindings::ReadUrlRequestRecord(reader, f.offset, &read));
    ResourceRequest back;
    std::vector<std::shared_ptr<InterfaceEndpoint>> pipes;
    ASSERT_TRUE(FromUrlRequestRecord(read, &back, &pipes));
    EXPECT_EQ(back.method, "PUT");
    EXPECT_EQ(back.url.spec(), request.url.spec());
    EXPECT_EQ(back.referrer.spec(), request.referrer.spec());
    // The header was set as "Content-Type"; looking it up in lower case checks that names are
    // compared without regard to case.
    ASSERT_NE(back.headers.GetHeader("content-type"), nullptr);
    EXPECT_EQ(*back.headers.GetHeader("content-type"), "text/plain");
    ASSERT_TRUE(back.body);
    const auto& elements = back.body->elements();
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].bytes, (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_EQ(elements[1].type, UploadElement::kFile);
    EXPECT_EQ(elements[1].path.value(), "/tmp/upload.bin");
    EXPECT_EQ(elements[1].offset, 4u);
    EXPECT_EQ(elements[1].length, 100u);
    EXPECT_EQ(elements[1].modification_time, 13);
    EXPECT_EQ(elements[2].type, UploadElement::kDataPipe);
    // Only the data pipe element yields an endpoint, so three elements give one pipe, handed back
    // beside the request rather than inside it.
    ASSERT_EQ(pipes.size(), 1u);
    EXPECT_TRUE(pipes[0] && pipes[0]->valid());
  }
  for (IpcHandle h : far) ipc::core::Close(h);
}

TEST(UrlRequestRecordTest, WhatCannotTravelIsRefusedAndLeavesTheTargetAlone) {
  ResourceRequest streamed;
  streamed.url = *PageUrl::Parse("https://example.test/");
  streamed.body = base::MakeRefCounted<UploadBody>();
  streamed.body->AppendDataPipe("p");
  UrlRequestRecord record;
  // "kept" marks the target: if the refused conversion wrote any method, the check after it would
  // fail.
  record.method = "kept";
  // A data pipe element needs a cloner to travel; with none given the whole request is refused,
  // not just that element.
  EXPECT_FALSE(ToUrlRequestRecord(streamed, nullptr, &record));  // no cloner
  EXPECT_EQ(record.method, "kept");

  UrlRequestRecord bad;
  bad.url = "not a url";
  ResourceRequest out;
  out.method = "kept";
  EXPECT_FALSE(FromUrlRequestRecord(bad, &out, nullptr));
  EXPECT_EQ(out.method, "kept");
  // The URL is made valid first, so that the next refusal can come only from the body.
  bad.url = "https://example.test/";
  bad.body = std::make_shared<ipc::bindings::RequestBody>();
  // An element of kind kRecordA has no counterpart in an upload body, so conversion refuses the
  // request that holds it.
  bad.body->elements.emplace_back().kind = ipc::bindings::BodyElement::kRecordA;
  EXPECT_FALSE(FromUrlRequestRecord(bad, &out, nullptr));
}

}  // namespace
}  // namespace engine
