/*
 * Converts a page's saved history state to bytes and back. Encoding writes a pickle with the
 * current version number and one structured block. Decoding reads the version and picks one of
 * three forms: a lone URL, the structured block (26 and up), or the legacy stream. Legacy fields
 * follow one another without tags and are read by a recursive walk over the frame tree, so the
 * reads must keep their exact order, dropped values included. A failed read makes the whole decode
 * return -1.
 */
#include "render_common/history/history_encoding.h"

#include <cstring>
#include <limits>

#include "absl/strings/numbers.h"
#include "base/logging.h"
#include "base/pickle.h"
#include "base/strings/utf.h"
#include "net/base/url.h"
#include "render_common/epoch_time.h"
#include "render_common/history/history_structured.h"
#include "render_common/storage/frame_unique_name.h"

namespace render_common {
namespace {

// Reads the legacy stream. The error flag is sticky: a failed item reads as zero, false or
// absent and reading goes on; loops over counts stop once it is set (nothing they could read
// afterwards would be kept). It tracks what it consumed to bound element counts by what is left.
class LegacyReader {
 public:
  LegacyReader(const base::Pickle& pickle, int32_t version)
      : it_(pickle), remaining_(pickle.payload_size()), version_(version) {}

  int32_t version() const { return version_; }
  bool failed() const { return failed_; }
  void Fail() { failed_ = true; }
  FrameNameReplacements* replacements() { return &replacements_; }

  int32_t Int() {
    int32_t v = 0;
    Take(it_.ReadInt32(&v), 4);
    return v;
  }
  int64_t Int64() {
    int64_t v = 0;
    Take(it_.ReadInt64(&v), 8);
    return v;
  }
  double Real() {
    double v = 0;
    Take(it_.ReadDouble(&v), 8);
    return v;
  }
  bool Bool() {
    bool v = false;
    Take(it_.ReadBool(&v), 4);
    return v;
  }
  std::string String() {
    std::string v;
    if (Take(it_.ReadString(&v), RunSize(v.size()))) return v;
    return std::string();
  }
  std::vector<uint8_t> Data() {
    std::vector<uint8_t> v;
    if (Take(it_.ReadData(&v), RunSize(v.size()))) return v;
    return {};
  }
  // An absent text reads as nullopt, a present one of zero bytes as an empty string. The stored
  // length counts bytes, so an odd one cannot be UTF-16 and fails the stream; 6 bytes make 3
  // units.
  OptionalText16 Text() {
    if (!Bool()) return std::nullopt;
    std::vector<uint8_t> units = Data();
    if (failed_) return std::nullopt;
    if (units.size() % 2 != 0) {
      failed_ = true;
      return std::nullopt;
    }
    std::u16string text(units.size() / 2, u'\0');
    if (!units.empty()) std::memcpy(text.data(), units.data(), units.size());
    return text;
  }
  // An element count: refused when negative, when `element_size` elements would not fit in memory
  // terms, or when the data left could not hold that many items (each takes at least 4 bytes).
  size_t Count(size_t element_size) {
    const int32_t n = Int();
    if (failed_) return 0;
    // Widening to 64 bits keeps n * 4 from wrapping. With 20 bytes left, 5 items pass and 6 (24
    // bytes) are refused.
    if (n < 0 || static_cast<uint64_t>(n) > std::numeric_limits<int32_t>::max() / element_size ||
        static_cast<uint64_t>(n) * 4 > remaining_) {
      failed_ = true;
      return 0;
    }
    return static_cast<size_t>(n);
  }

 private:
  // The size of a length-prefixed run: 4 bytes of length, then the data padded to a multiple of 4.
  // Five bytes take 4 + 8 = 12.
  static size_t RunSize(size_t length) { return 4 + ((length + 3) & ~size_t{3}); }
  bool Take(bool ok, size_t size) {
    if (!ok) {
      failed_ = true;
      return false;
    }
    remaining_ -= size;
    return true;
  }

  base::PickleIterator it_;
  size_t remaining_;
  int32_t version_;
  bool failed_ = false;
  FrameNameReplacements replacements_;
};

void ReadLegacyBody(LegacyReader* r, HistoryFrameState* frame) {
  auto body = std::make_shared<HistoryRequestBody>();
  frame->body = body;
  const int32_t n = r->Int();
  // Nothing is allocated from this count, so it is not bounded beforehand: a negative one skips
  // the loop and an excessive one stops at the first failed read.
  for (int32_t i = 0; i < n && !r->failed(); ++i) {
    // A kind that cannot be read reads as 0 (bytes), whose read then fails too.
    const int32_t kind = r->Int();
    if (kind == 0) {
      std::vector<uint8_t> bytes = r->Data();
      if (!r->failed()) body->AppendBytes(std::move(bytes));
    } else if (kind == 1) {
      OptionalText16 path = r->Text();
      const int64_t offset = r->Int64();
      const int64_t length = r->Int64();
      const double modified = r->Real();
      const int64_t time =
          modified == 0.0 ? 0 : UnixScaledToTime(modified, kMicrosecondsPerSecond);
      body->AppendFileRange(path.value_or(std::u16string()), static_cast<uint64_t>(offset),
                            static_cast<uint64_t>(length), time);
    } else if (kind == 2) {
      // A blob: an 8-bit id (a URL text before version 16). Saved state cannot keep it.
      r->String();
    }
  }
  body->identifier = r->Int64();
  if (r->version() >= 12) frame->body_flag = r->Bool();
}

void ReadLegacyFrame(LegacyReader* r, bool is_top, int depth, HistoryFrameState* frame) {
  // Saved state is outside input: a tree nested without end must not exhaust the stack.
  if (depth > kMaxHistoryFrameDepth) {
    r->Fail();
    return;
  }
  const int32_t v = r->version();
  // Up to version 13 a child frame starts with an extra int. Its value is dropped, but without the
  // read every later field would shift; the same holds for the other discarded reads below.
  if (v <= 13 && !is_top) r->Int();
  frame->url_text = r->Text();
  if (v <= 18) r->Text();
  frame->frame_name = r->Text();
  // Parents are read before their children and all migrations in one decode get the same
  // replacements object, so changing the tree order would change what each call receives.
  if (v <= 24 && frame->frame_name) {
    frame->frame_name = base::Utf8ToUtf16(
        MigrateLegacyFrameName(base::Utf16ToUtf8(*frame->frame_name), r->replacements()));
  }
  if (v <= 14) {
    r->Text();
    r->Text();
    r->Text();
    r->Real();
  }
  // Versions up to 23 have no flag and always carry the view fields. The value also governs the
  // factor and the floating-point position further down.
  frame->has_view_state = v <= 23 ? true : r->Bool();
  if (frame->has_view_state) {
    frame->view_point_i_x = r->Int();
    frame->view_point_i_y = r->Int();
  }
  if (v <= 14) {
    r->Bool();
    r->Int();
  }
  frame->aux_text_1 = r->Text();
  const size_t entries = r->Count(sizeof(OptionalText16));
  for (size_t i = 0; i < entries && !r->failed(); ++i) frame->document_state.push_back(r->Text());
  if (frame->has_view_state) frame->view_factor = r->Real();
  frame->sequence_a = r->Int64();
  frame->sequence_b = r->Int64();
  if (v == 21 || v == 22) r->Int64();
  if (v == 17 || v == 18) r->Int64();
  if (v >= 18) {
    const int32_t code = r->Int();
    // The unsigned cast lets one comparison refuse negatives too: 0 to 8 are kept, while -1 and 9
    // both become 1.
    frame->policy_code = static_cast<uint32_t>(code) <= 8 ? code : 1;
  }
  if (v >= 20 && frame->has_view_state) {
    frame->view_point_f_x = static_cast<float>(r->Real());
    frame->view_point_f_y = static_cast<float>(r->Real());
  } else {
    frame->view_point_f_x = -1.0f;
    frame->view_point_f_y = -1.0f;
  }
  if (v >= 22) frame->mode_code = r->Int();
  // This flag comes on top of the one inside Text(), so the text can still be absent when it is
  // true.
  if (r->Bool()) frame->state_text = r->Text();
  if (r->Bool()) ReadLegacyBody(r, frame);
  frame->body_text = r->Text();
  if (v <= 13) r->Text();
  // The count is bounded, and the failure flag tested, before resize allocates that many frames.
  const size_t children = r->Count(sizeof(HistoryFrameState));
  if (r->failed()) return;
  frame->children.resize(children);
  for (HistoryFrameState& child : frame->children) {
    if (r->failed()) break;
    ReadLegacyFrame(r, false, depth + 1, &child);
  }
}

// Fails when the index is past the end, the entry is absent, or its text is not a number that fits
// in size_t.
bool DecimalEntry(const std::vector<OptionalText16>& entries, size_t index, size_t* out) {
  if (index >= entries.size() || !entries[index]) return false;
  return absl::SimpleAtoi(base::Utf16ToUtf8(*entries[index]), out);
}

// The oldest forms listed no files: they are found again in the bodies and in the form controls
// of the document state. The result is not reported: a state whose files cannot be rebuilt still
// decodes.
bool RebuildReferencedFiles(const HistoryFrameState& frame, std::vector<OptionalText16>* files) {
  if (frame.body) {
    for (const HistoryRequestBody::Element& element : frame.body->elements) {
      switch (element.kind) {
        case HistoryRequestBody::Element::kFileRange:
          files->push_back(element.path);
          break;
        case HistoryRequestBody::Element::kBytes:
        case HistoryRequestBody::Element::kDataPipe:
        case HistoryRequestBody::Element::kChunkedDataPipe:
          break;
        default:
          base::ReportNotReached();
          break;
      }
    }
  }
  const std::vector<OptionalText16>& state = frame.document_state;
  if (!state.empty()) {
    size_t controls = 0;
    // Entry 2 holds the number of controls, and the first control starts at entry 3. Within a
    // control, offset 1 is the type, offset 2 the number of values, and the values start at offset
    // 3.
    if (state.size() < 3 || !DecimalEntry(state, 2, &controls)) return false;
    size_t index = 3;
    for (size_t c = 0; c < controls; ++c) {
      size_t values = 0;
      if (index + 2 >= state.size() || !DecimalEntry(state, index + 2, &values)) return false;
      // `values` is compared with the size first so that the sum after it cannot overflow.
      if (values > state.size() || index + 3 + values > state.size()) return false;
      if (state[index + 1] && *state[index + 1] == kFileControlType) {
        if (values != 2) return false;
        files->push_back(state[index + 3]);
        // Three leading entries plus two values: a file control at 3 has its path at 6, and the
        // next control starts at 8.
        index += 5;
      } else {
        index += 3 + values;
      }
    }
  }
  // The first malformed frame ends the walk, but files found before it stay in the list.
  for (const HistoryFrameState& child : frame.children)
    if (!RebuildReferencedFiles(child, files)) return false;
  return true;
}

// Only neighbours are compared, so the order is kept and a, a, b, a becomes a, b, a.
void RemoveNeighbourDuplicates(std::vector<OptionalText16>* files) {
  std::vector<OptionalText16> kept;
  for (OptionalText16& file : *files)
    if (kept.empty() || kept.back() != file) kept.push_back(std::move(file));
  *files = std::move(kept);
}

}  // namespace

std::vector<uint8_t> EncodeHistoryState(const HistoryPageState& state) {
  base::Pickle pickle;
  pickle.WriteInt32(kCurrentHistoryStateVersion);
  StructuredPageRecord record;
  for (const OptionalText16& file : state.referenced_files) {
    // Callers must make sure of this: an absent path stops the process rather than failing the
    // encode.
    CHECK(file.has_value()) << "a referenced file of a history state has no path";
    record.files.push_back(file);
  }
  record.top = std::make_unique<StructuredFrameRecord>();
  HistoryFrameToStructured(state.top_frame, record.top.get());
  const std::vector<uint8_t> block = WriteStructuredPageRecord(record);
  pickle.WriteData(block.data(), block.size());
  return std::vector<uint8_t>(pickle.data(), pickle.data() + pickle.size());
}

// Writes a full state at the current version, with defaults for all but the URL, and not the
// URL-only form that the decoder also accepts.
std::vector<uint8_t> EncodeHistoryStateForUrl(std::string_view url) {
  HistoryPageState state;
  state.top_frame.url_text = base::Utf8ToUtf16(url);
  return EncodeHistoryState(state);
}

// Returns the stored version, a special code for the URL-only form, or -1. After -1 `out` may be
// partly filled, so the result must be tested before it is used.
int32_t DecodeHistoryState(std::span<const uint8_t> bytes, HistoryPageState* out) {
  *out = HistoryPageState();
  // Empty input counts as success with a default state: the 1 makes DecodeHistoryStateOk return
  // true.
  if (bytes.empty()) return 1;
  const base::Pickle pickle = base::Pickle::FromBytes(bytes.data(), bytes.size());
  if (!pickle.valid()) return -1;
  base::PickleIterator it(pickle);
  int32_t version = 0;
  if (!it.ReadInt32(&version)) return -1;

  if (version == kUrlOnlyHistoryStateVersion) {
    std::string text;
    if (!it.ReadString(&text)) return -1;
    out->top_frame.url_text = base::Utf8ToUtf16(net::Url::Parse(text).text());
    return kDecodedUrlOnlyHistoryState;
  }
  if (version < kOldestHistoryStateVersion || version > kCurrentHistoryStateVersion) return -1;

  if (version >= 26) {
    std::vector<uint8_t> block;
    if (!it.ReadData(&block)) return -1;
    StructuredPageRecord record;
    if (!ReadStructuredPageRecord(block.data(), block.size(), &record)) return -1;
    out->referenced_files.insert(out->referenced_files.end(), record.files.begin(), record.files.end());
    StructuredToHistoryFrame(*record.top, &out->top_frame);
    RemoveNeighbourDuplicates(&out->referenced_files);
    return version;
  }

  // The reader has its own iterator, which starts at the head of the payload, so the version must
  // be consumed a second time before the fields line up.
  LegacyReader reader(pickle, version);
  reader.Int();  // the version, read above
  if (version >= 14) {
    const size_t files = reader.Count(sizeof(OptionalText16));
    for (size_t i = 0; i < files && !reader.failed(); ++i) out->referenced_files.push_back(reader.Text());
  }
  ReadLegacyFrame(&reader, true, 1, &out->top_frame);
  // This needs the finished frame tree. From version 14 on the files were already read from the
  // head of the stream.
  if (version <= 13) RebuildReferencedFiles(out->top_frame, &out->referenced_files);
  RemoveNeighbourDuplicates(&out->referenced_files);
  return reader.failed() ? -1 : version;
}

bool DecodeHistoryStateOk(std::span<const uint8_t> bytes, HistoryPageState* out) {
  return DecodeHistoryState(bytes, out) != -1;
}

// Undecodable bytes and a state without files both give an empty list. An entry with no path
// becomes an empty string, so the positions still match the decoded list.
std::vector<std::u16string> GetHistoryStateReferencedFiles(std::span<const uint8_t> bytes) {
  HistoryPageState state;
  std::vector<std::u16string> paths;
  if (!DecodeHistoryStateOk(bytes, &state)) return paths;
  for (const OptionalText16& file : state.referenced_files) paths.push_back(file.value_or(std::u16string()));
  return paths;
}

}  // namespace render_common
