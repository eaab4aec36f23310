// The records generated from the definitions: the URL request with its context sub-records, as
// golden bytes, through the validators and back through the readers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/thread.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/tests/full_request.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

using testing::FullRequest;
using testing::NewPipeEnd;
using testing::ReadWhenThere;

using testing::Follow;
using testing::U32;
using testing::U64;

// The request as a message's payload, checked by its validator.
Message Serialized(UrlRequestRecord& request, ValidationContext** unused = nullptr) {
  (void)unused;
  Message m(0x1234, 0);
  PayloadFragment f{&m};
  SerializeUrlRequestRecord(request, &f);
  EXPECT_EQ(f.offset, 32);
  return m;
}

int32_t Validate(const Message& m, int32_t* field = nullptr) {
  ValidationContext context(m.data(), m.size(), m.handle_count());
  context.claimed_end = context.data_begin() + 32;
  ValidateLoaderRequest(m.data() + 32, &context);
  if (field) *field = context.error_field();
  return context.error();
}

void CloseAll(const std::vector<IpcHandle>& handles) {
  for (IpcHandle h : handles) core::Close(h);
}

TEST(RecordsTest, FullRequestValidatesAndReadsBackEqual) {
  testing::EnsureTestSetUp();
  std::vector<IpcHandle> far;
  UrlRequestRecord request = FullRequest(&far);
  Message m = Serialized(request);
  EXPECT_EQ(Validate(m), 0);
  // The six trusted endpoints left with the message; the rest of the record is unchanged.
  for (const InterfaceEndpoint* e : {&request.trusted->e0, &request.trusted->e1,
                                     &request.trusted->e2, &request.trusted->e3,
                                     &request.trusted->e4, &request.trusted->e5}) {
    EXPECT_FALSE(e->valid());
  }
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(m.handle_count(), 7u);  // the body's cloned pipe and the six endpoints

  PayloadReader reader(&m);
  UrlRequestRecord read;
  ASSERT_TRUE(ReadUrlRequestRecord(reader, 32, &read));
  std::vector<IpcHandle> unused;
  UrlRequestRecord expected = FullRequest(&unused);
  CloseAll(unused);
  ASSERT_TRUE(read.body && read.trusted);
  EXPECT_TRUE(read.body->elements[1].received && read.body->elements[1].received->valid());
  EXPECT_EQ(*read.body, *expected.body);
  EXPECT_EQ(read.trusted->origin_context, expected.trusted->origin_context);
  EXPECT_EQ(read.site, expected.site);
  EXPECT_EQ(read.url_list, expected.url_list);
  EXPECT_EQ(read.headers, expected.headers);
  EXPECT_EQ(read.trusted, expected.trusted);
  EXPECT_EQ(read.origin_list, expected.origin_list);
  EXPECT_EQ(read.text_b, expected.text_b);
  EXPECT_EQ(read.token_d, expected.token_d);
  EXPECT_EQ(read, expected);
  CloseAll(far);
}

TEST(RecordsTest, GoldenBytesOfTheRequest) {
  testing::EnsureTestSetUp();
  std::vector<IpcHandle> far;
  UrlRequestRecord request = FullRequest(&far);
  Message m = Serialized(request);
  const uint64_t s = 32;
  EXPECT_EQ(U32(m, s), 272u);
  EXPECT_EQ(U32(m, s + 4), 0u);
  // Flags A, C, H | K, P | Q, T, Z.
  EXPECT_EQ(m.data()[s + 32], 0x85);
  EXPECT_EQ(m.data()[s + 33], 0x84);
  EXPECT_EQ(m.data()[s + 34], 0x19);
  EXPECT_EQ(m.data()[s + 35], 0);
  EXPECT_EQ(U32(m, s + 36), 7u);
  EXPECT_EQ(U32(m, s + 252), 0u);
  // The method follows the request struct at once.
  EXPECT_EQ(Follow(m, s + 8), s + 272);
  EXPECT_EQ(U32(m, s + 272), 12u);
  EXPECT_EQ(U32(m, s + 276), 4u);
  // The body: {32, 0}, the id, flag two; its union array {56, 3} with tags 0, 2, 0.
  const uint64_t body = Follow(m, s + 128);
  ASSERT_NE(body, 0u);
  EXPECT_EQ(U32(m, body), 32u);
  EXPECT_EQ(static_cast<int64_t>(U64(m, body + 16)), -7);
  EXPECT_EQ(m.data()[body + 24], 2);
  const uint64_t unions = Follow(m, body + 8);
  EXPECT_EQ(U32(m, unions), 56u);
  EXPECT_EQ(U32(m, unions + 4), 3u);
  const uint32_t tags[] = {0, 2, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(U32(m, unions + 8 + i * 16), 16u);
    EXPECT_EQ(U32(m, unions + 12 + i * 16), tags[i]);
  }
  // Tag 0: {24, 0} whose +8 is the inline bytes union {16, 0, pointer to {11, 3}}.
  const uint64_t bytes = Follow(m, unions + 16);
  EXPECT_EQ(U32(m, bytes), 24u);
  EXPECT_EQ(U32(m, bytes + 8), 16u);
  EXPECT_EQ(U32(m, bytes + 12), 0u);
  EXPECT_EQ(U32(m, Follow(m, bytes + 16)), 11u);
  // Tag 2: {16, 0} with the cloned endpoint {index, version}.
  const uint64_t pipe = Follow(m, unions + 32);
  EXPECT_EQ(U32(m, pipe), 16u);
  EXPECT_EQ(U32(m, pipe + 8), 0u);
  EXPECT_EQ(U32(m, pipe + 12), 1u);
  // The body kept its element: sending it again clones once more.
  EXPECT_EQ(request.body->elements.size(), 3u);
  // The trusted parameters: {80, 0}, flags F1 and F3, six endpoints, the client state.
  const uint64_t trusted = Follow(m, s + 184);
  EXPECT_EQ(U32(m, trusted), 80u);
  EXPECT_EQ(m.data()[trusted + 16], 0x0a);
  for (uint64_t at : {20, 28, 36, 44, 64, 72}) EXPECT_NE(U32(m, trusted + at), kInvalidHandleIndex);
  EXPECT_NE(Follow(m, trusted + 56), 0u);
  // The origin context's site set in ascending order.
  const uint64_t context = Follow(m, trusted + 8);
  EXPECT_EQ(U32(m, context), 56u);
  const uint64_t sites = Follow(m, context + 48);
  ASSERT_EQ(U32(m, sites + 4), 3u);
  const char* expected_sites[] = {"https://a.test", "https://b.test", "https://c.test"};
  for (int i = 0; i < 3; ++i) {
    const uint64_t site = Follow(m, sites + 8 + i * 8);
    const uint64_t text = Follow(m, Follow(m, site + 8) + 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + text + 8), U32(m, text + 4)),
              expected_sites[i]);
  }
  // A token: {24, 0, high, low}.
  const uint64_t token = Follow(m, s + 264);
  EXPECT_EQ(U32(m, token), 24u);
  EXPECT_EQ(U64(m, token + 8), 7u);
  EXPECT_EQ(U64(m, token + 16), 8u);
  CloseAll(far);
}

TEST(RecordsTest, EmptyRequestAndSingleFlags) {
  testing::EnsureTestSetUp();
  UrlRequestRecord request;
  EXPECT_EQ(ClientStateRecord().value_a, 3u);  // a client state built for reading
  Message m = Serialized(request);
  EXPECT_EQ(Validate(m), 0);
  const uint64_t s = 32;
  for (uint64_t at : {128, 184, 200, 208, 216, 224, 232}) EXPECT_EQ(U64(m, s + at), 0u) << at;
  // The flag-U struct is written all the same.
  const uint64_t u = Follow(m, s + 256);
  ASSERT_NE(u, 0u);
  EXPECT_EQ(U32(m, u), 16u);
  EXPECT_EQ(m.data()[u + 8], 0);
  // An empty URL list {8, 0}; an empty header list {16, 0} pointing to {8, 0}; an empty text.
  const uint64_t list = Follow(m, s + 48);
  EXPECT_EQ(U32(m, list), 8u);
  EXPECT_EQ(U32(m, list + 4), 0u);
  const uint64_t headers = Follow(m, s + 72);
  EXPECT_EQ(U32(m, headers), 16u);
  EXPECT_EQ(U32(m, Follow(m, headers + 8)), 8u);
  const uint64_t url = Follow(m, s + 16);
  EXPECT_EQ(U32(m, Follow(m, url + 8)), 8u);

  struct Case {
    bool UrlRequestRecord::*flag;
    int byte;
    int bit;
  };
  const Case cases[] = {{&UrlRequestRecord::flag_a, 32, 0}, {&UrlRequestRecord::flag_h, 32, 7},
                        {&UrlRequestRecord::flag_i, 33, 0}, {&UrlRequestRecord::flag_p, 33, 7},
                        {&UrlRequestRecord::flag_q, 34, 0}, {&UrlRequestRecord::flag_t, 34, 3},
                        {&UrlRequestRecord::flag_z, 34, 4}, {&UrlRequestRecord::flag_w, 34, 5}};
  for (const Case& c : cases) {
    UrlRequestRecord one;
    one.*c.flag = true;
    Message bits = Serialized(one);
    for (int byte = 32; byte <= 35; ++byte) {
      EXPECT_EQ(bits.data()[s + byte], byte == c.byte ? 1 << c.bit : 0) << c.byte << "." << c.bit;
    }
    PayloadReader reader(&bits);
    UrlRequestRecord read;
    ASSERT_TRUE(ReadUrlRequestRecord(reader, s, &read));
    EXPECT_EQ(read, one);
  }
}

// Single corruptions of a valid request: the validator's code and field, and the reader, which
// checks for itself, refuses each as well.
TEST(RecordsTest, CorruptedRequests) {
  testing::EnsureTestSetUp();
  struct Case {
    const char* what;
    uint64_t at;  // from the request struct
    std::vector<uint8_t> bytes;
    int32_t code;
    int32_t field;
  };
  const Case cases[] = {
      {"E1 out of range", 36, {8, 0, 0, 0}, 16, -1},
      {"V116 out of range", 116, {25, 0, 0, 0}, 16, -1},
      {"method pointer null", 8, {0, 0, 0, 0, 0, 0, 0, 0}, 8, 1},
      {"URL pointer past the end", 16, {0, 0, 0, 0, 1, 0, 0, 0}, 7, -1},
      {"flag-U struct null", 256, {0, 0, 0, 0, 0, 0, 0, 0}, 8, 59},
      {"URL text pointer null", 272 + 16 + 8, {0, 0, 0, 0, 0, 0, 0, 0}, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<IpcHandle> far;
    UrlRequestRecord request = FullRequest(&far);
    Message m = Serialized(request);
    std::memcpy(m.data() + 32 + c.at, c.bytes.data(), c.bytes.size());
    int32_t field = 0;
    EXPECT_EQ(Validate(m, &field), c.code);
    EXPECT_EQ(field, c.field);
    PayloadReader reader(&m);
    UrlRequestRecord read;
    EXPECT_FALSE(ReadUrlRequestRecord(reader, 32, &read));
    CloseAll(far);
  }
}

// The create-loader message as it reaches the far end of the factory pipe.
TEST(RecordsTest, SendCreateLoaderWritesTheTablesStructAndEmptiesItsArguments) {
  testing::EnsureTestSetUp();
  base::Thread thread("caller");
  ASSERT_TRUE(thread.Start());
  IpcHandle near = 0, far_pipe = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far_pipe), core::kOk);
  std::vector<IpcHandle> far;
  UrlRequestRecord request = FullRequest(&far);
  InterfaceEndpoint loader = NewPipeEnd(&far);
  InterfaceEndpoint client = NewPipeEnd(&far);
  LoaderRequestTag tag{-3};
  testing::RunOn(thread, [&] {
    auto endpoint = Endpoint::Create(near, LoaderFactoryInfo(), thread.task_runner());
    endpoint->Start(nullptr);
    LoaderFactoryProxy proxy(endpoint);
    proxy.SendCreateLoader(std::move(loader), 0, 0x40000001u, request, std::move(client), tag);
    proxy.SendCreateLoader(InterfaceEndpoint(), 5, 0, request, InterfaceEndpoint(), tag);
    endpoint->Close();
  });
  EXPECT_FALSE(loader.valid());
  EXPECT_FALSE(client.valid());
  EXPECT_FALSE(request.trusted->e0.valid() || request.trusted->e5.valid());
  EXPECT_EQ(tag.value, -3);
  EXPECT_EQ(LoaderFactoryMethodInfo(Message(kLoaderFactory_CreateLoaderId, 0)), &LoaderFactory_CreateLoader_StableHash);

  Message m = ReadWhenThere(far_pipe);
  ASSERT_TRUE(m.has_header());
  EXPECT_EQ(m.method_id(), kLoaderFactory_CreateLoaderId);
  EXPECT_EQ(m.flags(), 0u);
  const uint64_t s = 32;
  EXPECT_EQ(U32(m, s), 48u);
  EXPECT_EQ(U32(m, s + 4), 0u);
  EXPECT_EQ(U32(m, s + 8), 0u);  // the loader's handle came first
  EXPECT_EQ(U32(m, s + 12), 0u);
  EXPECT_EQ(U32(m, s + 16), 0x40000001u);
  EXPECT_EQ(U32(m, s + 20), 0u);
  const uint64_t req = Follow(m, s + 24);
  EXPECT_EQ(req, s + 48);
  EXPECT_EQ(U32(m, req), 272u);
  const uint64_t unions = Follow(m, Follow(m, req + 128) + 8);
  EXPECT_EQ(U32(m, unions), 56u);
  EXPECT_EQ(U32(m, unions + 4), 3u);
  EXPECT_EQ(U32(m, s + 36), 1u);  // the client's version
  const uint64_t t = Follow(m, s + 40);
  EXPECT_EQ(U32(m, t), 16u);
  EXPECT_EQ(static_cast<int32_t>(U32(m, t + 8)), -3);
  {
    ValidationContext context(m.data(), m.size(), m.handle_count());
    context.claimed_end = context.data_begin() + 32;
    EXPECT_TRUE(ValidateCreateLoaderParams(m.data() + 32, &context)) << context.error();
  }
  PayloadReader reader(&m);
  LoaderFactory_CreateLoader_Params params;
  ASSERT_TRUE(ReadLoaderFactory_CreateLoader_Params(reader, &params));
  EXPECT_TRUE(params.loader.valid() && params.client.valid());
  EXPECT_EQ(params.request.method, "POST");
  EXPECT_TRUE(params.request.trusted->e0.valid());

  // The second call: sent again, the record's trusted endpoints are empty now.
  Message second = ReadWhenThere(far_pipe);
  ASSERT_TRUE(second.has_header());
  EXPECT_EQ(U32(second, s + 12), 5u);
  EXPECT_EQ(U32(second, s + 8), kInvalidHandleIndex);
  const uint64_t trusted = Follow(second, Follow(second, s + 24) + 184);
  for (uint64_t at : {20, 28, 36, 44, 64, 72}) {
    EXPECT_EQ(U32(second, trusted + at), kInvalidHandleIndex);
  }
  core::Close(far_pipe);
  CloseAll(far);
}

// Writes the payloads of the corpus beside the tests (run with --gtest_also_run_disabled_tests
// and BRONTILE_WRITE_CORPUS=<dir>).
TEST(RecordsTest, DISABLED_WriteCorpus) {
  testing::EnsureTestSetUp();
  const auto write = testing::WriteCorpusFile;
  UrlRequestRecord empty;
  write("empty-request.ValidateLoaderRequest.e0", Serialized(empty));
  // Every member but the endpoints, which a corpus file cannot carry.
  std::vector<IpcHandle> far;
  UrlRequestRecord full = FullRequest(&far);
  full.body->elements.erase(full.body->elements.begin() + 1);
  for (InterfaceEndpoint* e : {&full.trusted->e0, &full.trusted->e1, &full.trusted->e2,
                               &full.trusted->e3, &full.trusted->e4, &full.trusted->e5}) {
    e->reset();
  }
  write("full-request.ValidateLoaderRequest.e0", Serialized(full));
  Message bad = Serialized(full);
  bad.data()[32 + 36] = 9;
  write("bad-e1.ValidateLoaderRequest.e16", bad);
  Message context(0, 0);
  PayloadFragment f{&context};
  SerializeRequestOriginContext(full.trusted->origin_context, &f);
  write("origin-context.ValidateStruct56JF.e0", context);
  CloseAll(far);
}

}  // namespace
}  // namespace ipc::bindings
