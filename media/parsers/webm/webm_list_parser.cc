/*
 * Walks EBML elements in caller-supplied pieces and hands their values to WebmParserClient
 * objects. Static tables say which children each list may hold and how their payloads are read.
 * Parse reads one header at a time; ParseListElement either delivers a value or opens a nested
 * list, and a stack of ListState entries tracks the bytes used at each depth. When a list's count
 * reaches its size, OnListEnd pops it and any parents that end at the same point. The caller must
 * offer unconsumed bytes again, and must call Reset before parsing another list or after an error.
 */
#include "media/parsers/webm/webm_list_parser.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/logging.h"

namespace media {

namespace {

using T = WebmElementType;

// Each table lists the ids accepted inside one list and how to read them. An id missing from its
// table is not skipped: it fails the parse, unless it is Void or CRC-32 or properly ends a list of
// unknown size.
constexpr WebmElementInfo kBlockMoreIds[] = {{0xEE, T::kUInt}, {0xA5, T::kBinary}};
constexpr WebmElementInfo kBlockAdditionsIds[] = {{0xA6, T::kList}};
constexpr WebmElementInfo kTimeSliceIds[] = {
    {0xCC, T::kUInt}, {0xCD, T::kUInt}, {0xCB, T::kUInt}, {0xCE, T::kUInt}, {0xCF, T::kUInt}};
constexpr WebmElementInfo kSlicesIds[] = {{0xE8, T::kList}};
constexpr WebmElementInfo kBlockGroupIds[] = {
    {0xA1, T::kBinary}, {0xA2, T::kBinary}, {0x75A1, T::kList},  {0x9B, T::kUInt},
    {0xFA, T::kUInt},   {0xFB, T::kBinary}, {0xFD, T::kBinary},  {0xA4, T::kBinary},
    {0x75A2, T::kBinary}, {0x8E, T::kList}};
constexpr WebmElementInfo kSilentTracksIds[] = {{0x58D7, T::kUInt}};
constexpr WebmElementInfo kClusterIds[] = {{0xE7, T::kUInt},   {0x5854, T::kList},
                                           {0xA7, T::kUInt},   {0xAB, T::kUInt},
                                           {0xA3, T::kBinary}, {0xA0, T::kList},
                                           {0xAF, T::kBinary}};
constexpr WebmElementInfo kInfoIds[] = {
    {0x73A4, T::kBinary}, {0x7384, T::kString}, {0x3CB923, T::kBinary}, {0x3C83AB, T::kString},
    {0x3EB923, T::kBinary}, {0x3E83BB, T::kString}, {0x4444, T::kBinary}, {0x2AD7B1, T::kUInt},
    {0x4489, T::kFloat},  {0x4461, T::kBinary}, {0x7BA9, T::kString}, {0x4D80, T::kString},
    {0x5741, T::kString}, {0x6924, T::kList}};
constexpr WebmElementInfo kChapterTranslateIds[] = {
    {0x69FC, T::kUInt}, {0x69BF, T::kUInt}, {0x69A5, T::kBinary}};
constexpr WebmElementInfo kTracksIds[] = {{0xAE, T::kList}};
// TrackUID is a random 64-bit number that no client reads: it is taken as bytes, so that a UID with
// the top bit set (half of them) is not refused as an integer out of range.
constexpr WebmElementInfo kTrackEntryIds[] = {
    {0xD7, T::kUInt},      {0x73C5, T::kBinary},     {0x83, T::kUInt},      {0xB9, T::kUInt},
    {0x88, T::kUInt},      {0x55AA, T::kUInt},     {0x55AB, T::kUInt},    {0x55AC, T::kUInt},
    {0x55AD, T::kUInt},    {0x55AE, T::kUInt},     {0x9C, T::kUInt},      {0x6DE7, T::kUInt},
    {0x6DF8, T::kUInt},    {0x23E383, T::kUInt},   {0x234E7A, T::kUInt},  {0x23314F, T::kFloat},
    {0x55EE, T::kUInt},    {0x536E, T::kString},   {0x22B59C, T::kString}, {0x22B59D, T::kString},
    {0x86, T::kString},    {0x63A2, T::kBinary},   {0x258688, T::kString}, {0x7446, T::kUInt},
    {0xAA, T::kUInt},      {0x6FAB, T::kUInt},     {0x56AA, T::kUInt},    {0x56BB, T::kUInt},
    {0xE0, T::kList},      {0xE1, T::kList},       {0x6D80, T::kList},    {0x41E4, T::kList},
    {0x6624, T::kList},    {0xE2, T::kList}};
constexpr WebmElementInfo kBlockAdditionMappingIds[] = {
    {0x41F0, T::kUInt}, {0x41A4, T::kString}, {0x41E7, T::kUInt}, {0x41ED, T::kBinary}};
constexpr WebmElementInfo kTrackTranslateIds[] = {
    {0x66A5, T::kBinary}, {0x66BF, T::kUInt}, {0x66FC, T::kUInt}};
constexpr WebmElementInfo kTrackOperationIds[] = {{0xE3, T::kList}, {0xE9, T::kList}};
constexpr WebmElementInfo kTrackCombinePlanesIds[] = {{0xE4, T::kList}};
constexpr WebmElementInfo kTrackPlaneIds[] = {{0xE5, T::kUInt}, {0xE6, T::kUInt}};
constexpr WebmElementInfo kJoinBlocksIds[] = {{0xED, T::kUInt}};
constexpr WebmElementInfo kVideoIds[] = {
    {0x9A, T::kUInt},     {0x9D, T::kUInt},     {0x53B8, T::kUInt},   {0x53C0, T::kUInt},
    {0x53B9, T::kUInt},   {0xB0, T::kUInt},     {0xBA, T::kUInt},     {0x54AA, T::kUInt},
    {0x54BB, T::kUInt},   {0x54CC, T::kUInt},   {0x54DD, T::kUInt},   {0x54B0, T::kUInt},
    {0x54BA, T::kUInt},   {0x54B2, T::kUInt},   {0x54B3, T::kUInt},   {0x2EB524, T::kBinary},
    {0x2FB523, T::kFloat}, {0x2383E3, T::kFloat}, {0x55B0, T::kList}, {0x7670, T::kList}};
constexpr WebmElementInfo kColourIds[] = {
    {0x55B1, T::kUInt}, {0x55B2, T::kUInt}, {0x55B3, T::kUInt}, {0x55B4, T::kUInt},
    {0x55B5, T::kUInt}, {0x55B6, T::kUInt}, {0x55B7, T::kUInt}, {0x55B8, T::kUInt},
    {0x55B9, T::kUInt}, {0x55BA, T::kUInt}, {0x55BB, T::kUInt}, {0x55BC, T::kUInt},
    {0x55BD, T::kUInt}, {0x55D0, T::kList}};
constexpr WebmElementInfo kMasteringMetadataIds[] = {
    {0x55D1, T::kFloat}, {0x55D2, T::kFloat}, {0x55D3, T::kFloat}, {0x55D4, T::kFloat},
    {0x55D5, T::kFloat}, {0x55D6, T::kFloat}, {0x55D7, T::kFloat}, {0x55D8, T::kFloat},
    {0x55D9, T::kFloat}, {0x55DA, T::kFloat}};
constexpr WebmElementInfo kProjectionIds[] = {{0x7671, T::kUInt},
                                              {0x7672, T::kBinary},
                                              {0x7673, T::kFloat},
                                              {0x7674, T::kFloat},
                                              {0x7675, T::kFloat}};
constexpr WebmElementInfo kAudioIds[] = {{0xB5, T::kFloat},
                                         {0x78B5, T::kFloat},
                                         {0x9F, T::kUInt},
                                         {0x7D7B, T::kBinary},
                                         {0x6264, T::kUInt},
                                         {0x52F1, T::kUInt}};
// These five tables cover the nesting that WebmContentEncodingsClient reads. Ids that it merely
// accepts, such as 0x4254, must be listed too, or the parse would fail before the client is asked.
constexpr WebmElementInfo kContentEncodingsIds[] = {{0x6240, T::kList}};
constexpr WebmElementInfo kContentEncodingIds[] = {{0x5031, T::kUInt},
                                                   {0x5032, T::kUInt},
                                                   {0x5033, T::kUInt},
                                                   {0x5034, T::kList},
                                                   {0x5035, T::kList}};
constexpr WebmElementInfo kContentCompressionIds[] = {{0x4254, T::kUInt}, {0x4255, T::kBinary}};
constexpr WebmElementInfo kContentEncryptionIds[] = {
    {0x47E1, T::kUInt},   {0x47E2, T::kBinary}, {0x47E7, T::kList}, {0x47E3, T::kBinary},
    {0x47E4, T::kBinary}, {0x47E5, T::kUInt},   {0x47E6, T::kUInt}};
constexpr WebmElementInfo kContentEncAesSettingsIds[] = {{0x47E8, T::kUInt}};

// Takes the child count from the array itself, so a table can grow without a second edit.
// `children` must therefore be an array, not a pointer.
#define LIST_ENTRY(id, level, children) \
  { id, level, children, static_cast<int32_t>(std::size(children)) }

// The lists that the info, tracks, content-encoding and cluster clients descend into, with the
// children the Matroska element hierarchy gives them.
constexpr WebmListElementInfo kListElements[] = {
    LIST_ENTRY(webm::kCluster, 1, kClusterIds),
    LIST_ENTRY(0x5854, 2, kSilentTracksIds),
    LIST_ENTRY(0xA0, 2, kBlockGroupIds),
    LIST_ENTRY(0x75A1, 3, kBlockAdditionsIds),
    LIST_ENTRY(0xA6, 4, kBlockMoreIds),
    LIST_ENTRY(0x8E, 3, kSlicesIds),
    LIST_ENTRY(0xE8, 4, kTimeSliceIds),
    LIST_ENTRY(webm::kInfo, 1, kInfoIds),
    LIST_ENTRY(0x6924, 2, kChapterTranslateIds),
    LIST_ENTRY(webm::kTracks, 1, kTracksIds),
    LIST_ENTRY(0xAE, 2, kTrackEntryIds),
    LIST_ENTRY(0x41E4, 3, kBlockAdditionMappingIds),
    LIST_ENTRY(0x6624, 3, kTrackTranslateIds),
    LIST_ENTRY(0xE2, 3, kTrackOperationIds),
    LIST_ENTRY(0xE3, 4, kTrackCombinePlanesIds),
    LIST_ENTRY(0xE4, 5, kTrackPlaneIds),
    LIST_ENTRY(0xE9, 4, kJoinBlocksIds),
    LIST_ENTRY(0xE0, 3, kVideoIds),
    LIST_ENTRY(0x55B0, 4, kColourIds),
    LIST_ENTRY(0x55D0, 5, kMasteringMetadataIds),
    LIST_ENTRY(0x7670, 4, kProjectionIds),
    LIST_ENTRY(0xE1, 3, kAudioIds),
    LIST_ENTRY(0x6D80, 3, kContentEncodingsIds),
    LIST_ENTRY(0x6240, 4, kContentEncodingIds),
    LIST_ENTRY(0x5034, 5, kContentCompressionIds),
    LIST_ENTRY(0x5035, 5, kContentEncryptionIds),
    LIST_ENTRY(0x47E7, 6, kContentEncAesSettingsIds),
};

#undef LIST_ENTRY

// Void and CRC-32 are accepted in every list, so they are tested ahead of the table and need no
// entry in it.
WebmElementType FindIdType(int32_t id, const WebmListElementInfo* info) {
  if (id == webm::kVoid || id == webm::kCrc32) return T::kSkip;
  for (int i = 0; i < info->child_count; ++i) {
    if (info->children[i].id == id) return info->children[i].type;
  }
  return T::kUnknown;
}

// Ids that may follow a Segment or a Cluster of unknown size, ending it.
bool MayFollowUnknownSizeList(int32_t list_id, int32_t id) {
  if (list_id == webm::kSegment) return id == webm::kEbmlHeader || id == webm::kSegment;
  if (list_id != webm::kCluster) return false;
  switch (id) {
    case webm::kSegment:
    case webm::kAttachments:
    case webm::kEbmlHeader:
    case webm::kCues:
    case webm::kCluster:
    case webm::kChapters:
    case webm::kSeekHead:
    case webm::kTags:
    case webm::kInfo:
    case webm::kTracks:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Returns the header's length, 0 when more bytes are needed, or -1 when it is malformed. The
// outputs count only with a positive result, since `id` may already be written when 0 is returned.
// Bytes A3 40 64 give id 0xA3, size 100 and a result of 3.
int ParseWebmElementHeader(const uint8_t* data, int size, int32_t* id, int64_t* element_size) {
  if (size < 0) return -1;
  if (size == 0) return 0;
  // The position of the first set bit gives the id's length, at most four bytes; a first byte
  // below 0x10 is malformed.
  const uint8_t first = data[0];
  int id_length = 0;
  if (first & 0x80) {
    id_length = 1;
  } else if (first & 0x40) {
    id_length = 2;
  } else if (first & 0x20) {
    id_length = 3;
  } else if (first & 0x10) {
    id_length = 4;
  } else {
    return -1;
  }
  if (size < id_length) return 0;
  uint32_t value = 0;
  const uint8_t first_value_bits = static_cast<uint8_t>(0xFF >> id_length);
  // An id whose value bits are all ones is reserved, so these bits are tracked apart from `value`,
  // which keeps the length marker: the ids in the tables include it. The single byte 0xFF thus
  // becomes kReservedId.
  bool all_ones = (first & first_value_bits) == first_value_bits;
  for (int i = 0; i < id_length; ++i) {
    value = (value << 8) | data[i];
    if (i > 0 && data[i] != 0xFF) all_ones = false;
  }
  *id = all_ones ? webm::kReservedId : static_cast<int32_t>(value);

  if (size == id_length) return 0;
  const uint8_t size_byte = data[id_length];
  // A zero byte has no length marker, and the loop below would never find a set bit to stop at.
  if (size_byte == 0) return -1;
  int size_length = 1;
  while (!(size_byte & (0x80 >> (size_length - 1)))) ++size_length;
  if (size < id_length + size_length) return 0;
  // Unlike the id, the size drops its marker bit. For 0x40 the length is 2 and the mask 0x3F,
  // leaving 0 as the high part. With a length of 8 the mask is 0 and the first byte adds nothing
  // to the value.
  const uint8_t marker_mask = static_cast<uint8_t>(0xFF >> size_length);
  uint64_t length_value = size_byte & marker_mask;
  // A size with all value bits set means unknown, whatever its length: 0xFF alone is unknown, not
  // 127.
  bool size_all_ones = length_value == marker_mask;
  for (int i = 1; i < size_length; ++i) {
    const uint8_t byte = data[id_length + i];
    length_value = (length_value << 8) | byte;
    if (byte != 0xFF) size_all_ones = false;
  }
  *element_size = size_all_ones ? kWebmUnknownSize : static_cast<int64_t>(length_value);
  return id_length + size_length;
}

// Returns a pointer into the static table, valid for the life of the program, or null for an id
// that is not a known list.
const WebmListElementInfo* FindWebmListElement(int32_t id) {
  for (const WebmListElementInfo& entry : kListElements) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

WebmParserClient::~WebmParserClient() = default;
// The defaults refuse everything, so a client must override the callback for each kind of element
// its lists can deliver; otherwise the parse fails there.
WebmParserClient* WebmParserClient::OnListStart(int32_t id) { return nullptr; }
bool WebmParserClient::OnListEnd(int32_t id) { return false; }
bool WebmParserClient::OnUInt(int32_t id, uint64_t value) { return false; }
bool WebmParserClient::OnFloat(int32_t id, double value) { return false; }
bool WebmParserClient::OnBinary(int32_t id, const uint8_t* data, int size) { return false; }
bool WebmParserClient::OnString(int32_t id, const std::string& text) { return false; }

WebmListParser::WebmListParser(int32_t root_id, WebmParserClient* root_client)
    : root_id_(root_id), root_client_(root_client) {
  const WebmListElementInfo* info = FindWebmListElement(root_id);
  // A root that is not in the table gets level -1; the parse then fails when OnListStart finds no
  // entry for it.
  root_level_ = info ? info->level : -1;
  CHECK(root_client_);
}

WebmListParser::~WebmListParser() = default;

// Forgets the open lists without calling OnListEnd on their clients, so clients with state of
// their own must be reset separately.
void WebmListParser::Reset() {
  state_ = kNeedListHeader;
  list_state_stack_.clear();
}

// Returns the bytes consumed, which may be fewer than `size` when an element is incomplete, or -1
// on error. Errors are sticky, and a finished list also answers -1 until Reset.
int WebmListParser::Parse(const uint8_t* data, int size) {
  if (size < 0 || state_ == kDoneParsingList || state_ == kParseError) return -1;
  if (size == 0) return 0;
  int consumed = 0;
  while (consumed < size && state_ != kDoneParsingList) {
    const uint8_t* at = data + consumed;
    const int left = size - consumed;
    int32_t id = 0;
    int64_t element_size = 0;
    const int header_size = ParseWebmElementHeader(at, left, &id, &element_size);
    if (header_size < 0) {
      state_ = kParseError;
      return -1;
    }
    // The header is cut off. What came before it is consumed, and the caller offers the header
    // again with more data.
    if (header_size == 0) return consumed;
    if (state_ == kNeedListHeader) {
      // The first element must be the root. An unknown size is accepted here only for a Cluster or
      // a Segment, whose end can be told from the id that follows.
      if (id != root_id_ ||
          (element_size == kWebmUnknownSize && id != webm::kCluster && id != webm::kSegment)) {
        state_ = kParseError;
        return -1;
      }
      // Set before OnListStart, because a root of size 0 ends inside that call and sets
      // kDoneParsingList, which a later assignment would overwrite.
      state_ = kInsideList;
      if (!OnListStart(id, element_size)) {
        state_ = kParseError;
        return -1;
      }
      consumed += header_size;
      continue;
    }
    // The payload may reach past this buffer, so only the part at hand is offered;
    // ParseListElement decides whether that is enough.
    const int64_t payload_available = std::min<int64_t>(element_size, left - header_size);
    const int result = ParseListElement(header_size, id, element_size, at + header_size,
                                        payload_available);
    if (result < 0) {
      state_ = kParseError;
      return -1;
    }
    // Zero means either an incomplete payload or that this element ended a list of unknown size.
    // In both cases its header stays unconsumed.
    if (result == 0) return consumed;
    consumed += result;
  }
  return state_ == kParseError ? -1 : consumed;
}

// Returns the bytes used, 0 when nothing was consumed, or -1. Lists use only their header here,
// and their children come through later calls; other elements are used whole or not at all.
int WebmListParser::ParseListElement(int header_size, int32_t id, int64_t element_size,
                                     const uint8_t* data, int64_t size) {
  ListState& list = list_state_stack_.back();
  const WebmElementType type = FindIdType(id, list.info);
  if (type == T::kUnknown) {
    // In a list of known size, a foreign id is an error. With unknown size it may be the next
    // element after the list.
    if (list.size != kWebmUnknownSize || !MayFollowUnknownSizeList(list.id, id)) return -1;
    // The element ends the list of unknown size; the caller reads it.
    list.size = list.bytes_parsed;
    // With the size now set to the bytes parsed, OnListEnd sees a complete list and closes it.
    if (!OnListEnd()) return -1;
    return 0;
  }
  if (list.size != kWebmUnknownSize && list.bytes_parsed + header_size + element_size > list.size)
    return -1;

  if (type == T::kList) {
    // The header must be counted before OnListStart: a nested list of size 0 ends at once and may
    // complete this one too. The push in that call can also invalidate `list`.
    list.bytes_parsed += header_size;
    if (!OnListStart(id, element_size)) return -1;
    return header_size;
  }
  if (element_size == kWebmUnknownSize) return -1;
  // Values are delivered only when complete, so clients never see part of a block. Skipped
  // elements wait for their full payload as well.
  if (size < element_size) return 0;

  WebmParserClient* client = list.client;
  const int length = static_cast<int>(element_size);
  bool ok = true;
  switch (type) {
    case T::kUInt: {
      // Integers are big-endian and one to eight bytes long; the bytes 01 00 give 256.
      if (length < 1 || length > 8) return -1;
      uint64_t value = 0;
      for (int i = 0; i < length; ++i) value = (value << 8) | data[i];
      if (value >> 63) return -1;
      ok = client->OnUInt(id, value);
      break;
    }
    case T::kFloat: {
      double value = 0;
      if (length == 4) {
        // The bytes are gathered into an integer first, which puts them in host order, and its
        // bits are then copied as an IEEE float: 3F 80 00 00 becomes 1.0. Lengths other than 4 and
        // 8 are refused.
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = (bits << 8) | data[i];
        float f = 0;
        std::memcpy(&f, &bits, 4);
        value = f;
      } else if (length == 8) {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | data[i];
        std::memcpy(&value, &bits, 8);
      } else {
        return -1;
      }
      ok = client->OnFloat(id, value);
      break;
    }
    case T::kBinary:
      ok = client->OnBinary(id, data, length);
      break;
    case T::kString: {
      const char* text = reinterpret_cast<const char*>(data);
      // Text ends at the first zero byte, so padding does not reach the client; without one, the
      // full length is used.
      ok = client->OnString(id, std::string(text, strnlen(text, static_cast<size_t>(length))));
      break;
    }
    default:
      break;
  }
  if (!ok) return -1;
  list.bytes_parsed += header_size + element_size;
  // This value may fill the list exactly, in which case the list closes now rather than waiting
  // for another header.
  if (list.bytes_parsed == list.size && !OnListEnd()) return -1;
  return header_size + length;
}

// Opens a list. The parent's client is asked for the client that will receive the children, and
// null from it stops the parse.
bool WebmListParser::OnListStart(int32_t id, int64_t size) {
  const WebmListElementInfo* info = FindWebmListElement(id);
  // The level must match the depth: under a Cluster root of level 1, a list opened with one entry
  // on the stack must have level 2.
  if (!info || info->level != root_level_ + static_cast<int32_t>(list_state_stack_.size()))
    return false;
  WebmParserClient* parent = root_client_;
  if (!list_state_stack_.empty()) {
    const ListState& current = list_state_stack_.back();
    if (current.size != kWebmUnknownSize && current.bytes_parsed + size > current.size)
      return false;
    parent = current.client;
  }
  WebmParserClient* client = parent->OnListStart(id);
  if (!client) return false;
  list_state_stack_.push_back({id, size, 0, info, client});
  // An empty list has no child to trigger its end, so it is closed here.
  if (size == 0) return OnListEnd();
  return true;
}

// Closes the innermost list if it is full, then each parent that this fills. The parent gains only
// the payload, as the header was counted at the start: a Cluster of size 30 holding one BlockGroup
// with a 2-byte header and 28 bytes of payload goes from 2 to 30 and closes too.
bool WebmListParser::OnListEnd() {
  while (!list_state_stack_.empty()) {
    const ListState& current = list_state_stack_.back();
    if (current.bytes_parsed != current.size) return true;
    const int32_t id = current.id;
    const int64_t parsed = current.bytes_parsed;
    list_state_stack_.pop_back();
    // The end is reported to the client that was asked at the start, which is the parent's and not
    // the one that received the children.
    WebmParserClient* client = root_client_;
    if (!list_state_stack_.empty()) {
      list_state_stack_.back().bytes_parsed += parsed;
      client = list_state_stack_.back().client;
    }
    if (!client->OnListEnd(id)) return false;
  }
  // Reached only when the root itself has been popped and its client accepted the end.
  state_ = kDoneParsingList;
  return true;
}

}  // namespace media
