// Parses the input as one WebM list (Info, Tracks, Cluster or ContentEncodings, chosen by the
// first byte) with a client that accepts every event, and reads it as an encrypted-block header.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/parsers/webm/webm_content_encodings.h"
#include "media/parsers/webm/webm_list_parser.h"

using namespace media;

namespace {

class AcceptingClient : public WebmParserClient {
 public:
  WebmParserClient* OnListStart(int32_t id) override { return this; }
  bool OnListEnd(int32_t id) override { return true; }
  bool OnUInt(int32_t id, uint64_t value) override { return true; }
  bool OnFloat(int32_t id, double value) override { return true; }
  bool OnBinary(int32_t id, const uint8_t* data, int size) override { return true; }
  bool OnString(int32_t id, const std::string& text) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const uint8_t choice = data[0];
  ++data;
  --size;
  const int length = static_cast<int>(size);
  std::unique_ptr<SampleDecryptConfig> config;
  int offset = 0;
  CreateWebmDecryptConfig(data, length, data, length > 16 ? 16 : length, &config, &offset);

  AcceptingClient accepting;
  WebmContentEncodingsClient encodings(nullptr);
  static constexpr int32_t kRoots[] = {webm::kInfo, webm::kTracks, webm::kCluster,
                                       webm::kContentEncodings};
  const int32_t root = kRoots[choice % 4];
  WebmParserClient* client = root == webm::kContentEncodings
                                 ? static_cast<WebmParserClient*>(&encodings)
                                 : &accepting;
  WebmListParser parser(root, client);
  // Pieces of the size the choice byte gives, unconsumed bytes passed again.
  const int step = 1 + (choice >> 2);
  int done = 0;
  for (int end = step; done < length; end += step) {
    const int available = (end < length ? end : length) - done;
    const int r = parser.Parse(data + done, available);
    if (r < 0 || parser.IsParsingComplete()) break;
    done += r;
    if (end >= length && r == 0) break;
  }
  return 0;
}
