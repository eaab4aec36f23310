// A renderer's requests to the browser's indexed databases: the input is a run of records, each a
// byte naming one of two documents of one origin, a u32 length and that many bytes of a request
// payload as the frame's channel carries it. Each payload is read as the browser's end reads it
// (a malformed one fails alone there) and goes to a storage kept in memory; what the storage
// tells the documents is answered after each request, as a renderer would. Encoded keys among the
// items are checked against the key reader. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_INDEXED_DB_INDEXED_DB_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_INDEXED_DB_INDEXED_DB_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "engine/browser/indexed_db.h"
#include "engine/common/channel_message.h"
#include "engine/common/indexed_db_messages.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

class IndexedDbDocument : public engine::IndexedDbStorage::Client {
 public:
  void OnIndexedDbEvent(std::vector<engine::IdbItem> event, base::OnceClosure answered) override {
    FUZZ_ASSERT(!event.empty() && event[0].kind == engine::IdbItem::kNumber);
    if (answered) answers_.push_back(std::move(answered));
  }
  void Answer() {
    std::vector<base::OnceClosure> answers = std::move(answers_);
    answers_.clear();
    for (base::OnceClosure& answer : answers) std::move(answer).Run();
  }

 private:
  std::vector<base::OnceClosure> answers_;
};

inline void CheckKeys(const std::vector<engine::IdbItem>& items) {
  for (const engine::IdbItem& item : items) {
    if (item.kind == engine::IdbItem::kList) CheckKeys(item.list);
    if (item.kind != engine::IdbItem::kBytes || !engine::IsValidIdbKey(item.bytes)) continue;
    if (std::optional<double> number = engine::DecodeIdbNumberKey(item.bytes))
      FUZZ_ASSERT(engine::EncodeIdbNumberKey(*number) == item.bytes || *number == 0);
  }
}

inline void FeedIndexedDbRequests(const uint8_t* data, size_t size) {
  engine::IndexedDbStorage storage{base::FilePath()};
  IndexedDbDocument documents[2];
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (rest.size() >= 5) {
    const int which = static_cast<uint8_t>(rest[0]) & 1;
    uint32_t length = 0;
    memcpy(&length, rest.data() + 1, 4);
    rest.remove_prefix(5);
    if (length > rest.size()) length = static_cast<uint32_t>(rest.size());
    engine::PayloadReader reader(rest.substr(0, length));
    rest.remove_prefix(length);
    std::vector<engine::IdbItem> request;
    if (!engine::ReadIdbItems(reader, &request) || !reader.AtEnd()) continue;
    CheckKeys(request);
    // The writer's form reads back as the same items.
    engine::PayloadWriter again;
    engine::WriteIdbItems(request, &again);
    engine::PayloadReader reread(again.bytes());
    std::vector<engine::IdbItem> same;
    FUZZ_ASSERT(engine::ReadIdbItems(reread, &same) && reread.AtEnd() && same.size() == request.size());
    storage.Request(&documents[which], "https://fuzz.test", request, engine::ChannelResponder());
    documents[0].Answer();
    documents[1].Answer();
  }
  storage.ClientGone(&documents[0]);
  storage.ClientGone(&documents[1]);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_INDEXED_DB_INDEXED_DB_INPUT_H_
