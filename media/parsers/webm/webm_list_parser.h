// EBML element headers and the incremental parser of one WebM list element, which reports the
// lists and values it meets to client objects.
#ifndef BRONTILE_MEDIA_PARSERS_WEBM_WEBM_LIST_PARSER_H_
#define BRONTILE_MEDIA_PARSERS_WEBM_WEBM_LIST_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Element ids, with their length-marker bits as written in the stream.
namespace webm {
inline constexpr int32_t kReservedId = 0x1FFFFFFF;
inline constexpr int32_t kEbmlHeader = 0x1A45DFA3;
inline constexpr int32_t kSegment = 0x18538067;
inline constexpr int32_t kSeekHead = 0x114D9B74;
inline constexpr int32_t kInfo = 0x1549A966;
inline constexpr int32_t kTracks = 0x1654AE6B;
inline constexpr int32_t kCluster = 0x1F43B675;
inline constexpr int32_t kCues = 0x1C53BB6B;
inline constexpr int32_t kChapters = 0x1043A770;
inline constexpr int32_t kTags = 0x1254C367;
inline constexpr int32_t kAttachments = 0x1941A469;
inline constexpr int32_t kVoid = 0xEC;
inline constexpr int32_t kCrc32 = 0xBF;
}  // namespace webm

// The unknown element size, whatever the length of the size field.
inline constexpr int64_t kWebmUnknownSize = 0xFFFFFFFFFFFFFF;

enum class WebmElementType : int32_t {
  kUnknown = 0,
  kList = 1,
  kUInt = 2,
  kFloat = 3,
  kBinary = 4,
  kString = 5,
  kSkip = 6,
};

// Reads one element header: its length on success, 0 when more bytes are needed, -1 on error.
int ParseWebmElementHeader(const uint8_t* data, int size, int32_t* id, int64_t* element_size);

struct WebmElementInfo {
  int32_t id;
  WebmElementType type;
};

struct WebmListElementInfo {
  int32_t id;
  int32_t level;  // nesting depth below the Segment (which is level 0)
  const WebmElementInfo* children;
  int32_t child_count;
};

// The table entry of list `id`, or null.
const WebmListElementInfo* FindWebmListElement(int32_t id);

// Receives the events of a list parser. Every operation not overridden rejects.
class WebmParserClient {
 public:
  virtual ~WebmParserClient();
  // The client of the list `id` that starts, or null to refuse it.
  virtual WebmParserClient* OnListStart(int32_t id);
  virtual bool OnListEnd(int32_t id);
  virtual bool OnUInt(int32_t id, uint64_t value);
  virtual bool OnFloat(int32_t id, double value);
  virtual bool OnBinary(int32_t id, const uint8_t* data, int size);
  virtual bool OnString(int32_t id, const std::string& text);
};

class WebmListParser {
 public:
  enum State : int32_t { kNeedListHeader = 0, kInsideList = 1, kDoneParsingList = 2, kParseError = 3 };

  WebmListParser(int32_t root_id, WebmParserClient* root_client);
  WebmListParser(const WebmListParser&) = delete;
  WebmListParser& operator=(const WebmListParser&) = delete;
  ~WebmListParser();

  // Bytes consumed (0 when nothing could be consumed yet), or -1 on error. Bytes of an incomplete
  // element are not consumed: pass them again with more appended.
  int Parse(const uint8_t* data, int size);
  bool IsParsingComplete() const { return state_ == kDoneParsingList; }
  void Reset();
  State state() const { return state_; }

 private:
  struct ListState {
    int32_t id;
    int64_t size;
    int64_t bytes_parsed;
    const WebmListElementInfo* info;
    WebmParserClient* client;
  };

  int ParseListElement(int header_size, int32_t id, int64_t element_size, const uint8_t* data,
                       int64_t size);
  bool OnListStart(int32_t id, int64_t size);
  bool OnListEnd();

  State state_ = kNeedListHeader;
  const int32_t root_id_;
  int32_t root_level_;
  WebmParserClient* const root_client_;
  std::vector<ListState> list_state_stack_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PARSERS_WEBM_WEBM_LIST_PARSER_H_
