#include "render_common/history/history_structured.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/runtime/values.h"

namespace render_common {
namespace {

using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

constexpr uint32_t kPageSize = 24;
constexpr uint32_t kFrameSize = 144;
constexpr uint32_t kFrameVersion = 6;
constexpr uint32_t kViewSize = 56;
constexpr uint32_t kViewVersion = 1;
constexpr uint32_t kPointSize = 16;
constexpr uint32_t kWrapperSize = 32;
constexpr uint32_t kBodySize = 32;
constexpr uint32_t kFileSize = 40;
constexpr uint32_t kUnionSize = 16;
constexpr uint32_t kTagBytes = 1;
constexpr uint32_t kTagFile = 2;

template <typename T>
void Put(Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

uint32_t Block(Message* m, uint32_t size, uint32_t version) {
  const uint32_t at = m->Allocate(size);
  Put<uint32_t>(m, at, size);
  Put<uint32_t>(m, at + 4, version);
  return at;
}

void Link(Message* m, uint32_t field, uint32_t target) {
  ipc::bindings::LinkPointer(m, field, PayloadFragment{m, target});
}

void WriteText(Message* m, uint32_t field, const OptionalText16& text) {
  if (!text) return;
  PayloadFragment f{m};
  ipc::bindings::SerializeString16(*text, &f);
  ipc::bindings::LinkPointer(m, field, f);
}

// An array of pointers to texts, 0 for an absent entry. More entries than an array header can
// describe end the process (in AllocateElementArray).
void WriteTextArray(Message* m, uint32_t field, const std::vector<OptionalText16>& texts) {
  const uint32_t array = ipc::bindings::AllocateElementArray(m, texts.size(), 8);
  Link(m, field, array);
  for (size_t i = 0; i < texts.size(); ++i) WriteText(m, array + 8 + 8 * static_cast<uint32_t>(i), texts[i]);
}

uint32_t WritePoint(Message* m, float x, float y) {
  const uint32_t at = Block(m, kPointSize, 0);
  Put(m, at + 8, x);
  Put(m, at + 12, y);
  return at;
}

void WriteView(Message* m, uint32_t field, const StructuredViewRecord& view) {
  const uint32_t at = Block(m, kViewSize, kViewVersion);
  Link(m, field, at);
  Put(m, at + 24, view.factor);
  Put(m, at + 48, view.hash);
  Link(m, at + 8, WritePoint(m, view.point_f_x, view.point_f_y));
  const uint32_t point_i = Block(m, kPointSize, 0);
  Put(m, point_i + 8, view.point_i_x);
  Put(m, point_i + 12, view.point_i_y);
  Link(m, at + 16, point_i);
  WriteText(m, at + 32, view.text);
  if (view.text_point) Link(m, at + 40, WritePoint(m, view.text_point->first, view.text_point->second));
}

void WriteBody(Message* m, uint32_t field, const StructuredBody& body) {
  const uint32_t at = Block(m, kBodySize, 0);
  Link(m, field, at);
  Put(m, at + 16, body.identifier);
  Put<uint8_t>(m, at + 24, body.flag ? 1 : 0);
  const uint32_t array = ipc::bindings::AllocateElementArray(m, body.elements.size(), kUnionSize);
  Link(m, at + 8, array);
  for (size_t i = 0; i < body.elements.size(); ++i) {
    const uint32_t slot = array + 8 + kUnionSize * static_cast<uint32_t>(i);
    Put<uint32_t>(m, slot, kUnionSize);
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&body.elements[i].value)) {
      Put<uint32_t>(m, slot + 4, kTagBytes);
      PayloadFragment f{m};
      ipc::bindings::SerializeByteArray(*bytes, &f);
      ipc::bindings::LinkPointer(m, slot + 8, f);
    } else {
      const auto& file = std::get<StructuredBodyElement::File>(body.elements[i].value);
      Put<uint32_t>(m, slot + 4, kTagFile);
      const uint32_t record = Block(m, kFileSize, 0);
      Link(m, slot + 8, record);
      Put(m, record + 16, file.offset);
      Put(m, record + 24, file.length);
      Put(m, record + 32, file.modification_time);
      WriteText(m, record + 8, file.path);
    }
  }
}

void WriteWrapper(Message* m, uint32_t field, const StructuredBodyWrapper& wrapper) {
  const uint32_t at = Block(m, kWrapperSize, 0);
  Link(m, field, at);
  Put<uint8_t>(m, at + 24, wrapper.flag ? 1 : 0);
  WriteText(m, at + 8, wrapper.text);
  if (wrapper.body) WriteBody(m, at + 16, *wrapper.body);
}

void WriteFrame(Message* m, uint32_t field, const StructuredFrameRecord& frame) {
  const uint32_t at = Block(m, kFrameSize, kFrameVersion);
  Link(m, field, at);
  Put(m, at + 48, frame.mode_code);
  Put(m, at + 52, frame.policy_code);
  Put(m, at + 64, frame.sequence_a);
  Put(m, at + 72, frame.sequence_b);
  Put<uint8_t>(m, at + 128, frame.aux_flag ? 1 : 0);
  WriteText(m, at + 8, frame.t0);
  WriteText(m, at + 16, frame.t1);
  WriteText(m, at + 24, frame.t2);
  WriteText(m, at + 32, frame.t3);
  WriteTextArray(m, at + 40, frame.document_state);
  if (frame.view) WriteView(m, at + 56, *frame.view);
  if (frame.body_wrapper) WriteWrapper(m, at + 80, *frame.body_wrapper);
  const uint32_t children = ipc::bindings::AllocateElementArray(m, frame.children.size(), 8);
  Link(m, at + 88, children);
  for (size_t i = 0; i < frame.children.size(); ++i)
    if (frame.children[i]) WriteFrame(m, children + 8 + 8 * static_cast<uint32_t>(i), *frame.children[i]);
  if (frame.origin_text) {
    PayloadFragment f{m};
    ipc::bindings::SerializeStringAsByteArray(*frame.origin_text, &f);
    ipc::bindings::LinkPointer(m, at + 96, f);
  }
  WriteText(m, at + 104, frame.t4);
  WriteText(m, at + 112, frame.t5);
  WriteText(m, at + 120, frame.t6);
  WriteText(m, at + 136, frame.t7);
}

// --- reading -----------------------------------------------------------------------------------

bool ReadText(const PayloadReader& r, uint64_t field, OptionalText16* out) {
  uint64_t target = 0;
  if (!r.Target(field, &target)) return false;
  if (target == 0) {
    out->reset();
    return true;
  }
  std::u16string text;
  if (!r.String16(field, &text)) return false;
  *out = std::move(text);
  return true;
}

// A required array of pointers; its element fields in order.
bool ReadPointerArray(const PayloadReader& r, uint64_t field, std::vector<uint64_t>* fields) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Target(field, &array) || array == 0 || !r.Array(array, 8, &count)) return false;
  fields->clear();
  fields->reserve(count);
  for (uint32_t i = 0; i < count; ++i) fields->push_back(array + 8 + 8 * uint64_t{i});
  return true;
}

bool ReadTextArray(const PayloadReader& r, uint64_t field, std::vector<OptionalText16>* out) {
  std::vector<uint64_t> fields;
  if (!ReadPointerArray(r, field, &fields)) return false;
  out->assign(fields.size(), std::nullopt);
  for (size_t i = 0; i < fields.size(); ++i)
    if (!ReadText(r, fields[i], &(*out)[i])) return false;
  return true;
}

// The struct a pointer field names: false when it is null and required, or malformed.
bool StructAt(const PayloadReader& r, uint64_t field, uint32_t size, bool nullable, uint64_t* at) {
  if (!r.Target(field, at)) return false;
  if (*at == 0) return nullable;
  return r.Struct(*at, size);
}

bool ReadPoint(const PayloadReader& r, uint64_t field, float* x, float* y) {
  uint64_t at = 0;
  if (!StructAt(r, field, kPointSize, false, &at)) return false;
  *x = r.Get<float>(at + 8);
  *y = r.Get<float>(at + 12);
  return true;
}

bool ReadView(const PayloadReader& r, uint64_t at, StructuredViewRecord* view) {
  uint64_t point_i = 0;
  if (!ReadPoint(r, at + 8, &view->point_f_x, &view->point_f_y)) return false;
  if (!StructAt(r, at + 16, kPointSize, false, &point_i)) return false;
  view->point_i_x = r.Get<int32_t>(point_i + 8);
  view->point_i_y = r.Get<int32_t>(point_i + 12);
  view->factor = r.Get<double>(at + 24);
  if (!ReadText(r, at + 32, &view->text)) return false;
  uint64_t text_point = 0;
  if (!r.Target(at + 40, &text_point)) return false;
  if (text_point != 0) {
    float x = 0, y = 0;
    if (!ReadPoint(r, at + 40, &x, &y)) return false;
    view->text_point = std::make_pair(x, y);
  }
  view->hash = r.Get<uint64_t>(at + 48);
  return true;
}

bool ReadBody(const PayloadReader& r, uint64_t at, StructuredBody* body) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Target(at + 8, &array) || array == 0 || !r.Array(array, kUnionSize, &count)) return false;
  body->elements.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t slot = array + 8 + uint64_t{kUnionSize} * i;
    if (r.Get<uint32_t>(slot) != kUnionSize) return false;
    const uint32_t tag = r.Get<uint32_t>(slot + 4);
    if (tag == kTagBytes) {
      std::vector<uint8_t> bytes;
      if (!ipc::bindings::DeserializeByteArray(r, slot + 8, &bytes)) return false;
      body->elements[i].value = std::move(bytes);
    } else if (tag == kTagFile) {
      uint64_t record = 0;
      if (!StructAt(r, slot + 8, kFileSize, false, &record)) return false;
      StructuredBodyElement::File file;
      OptionalText16 path;
      if (!ReadText(r, record + 8, &path) || !path) return false;
      file.path = std::move(*path);
      file.offset = r.Get<uint64_t>(record + 16);
      file.length = r.Get<uint64_t>(record + 24);
      file.modification_time = r.Get<int64_t>(record + 32);
      body->elements[i].value = std::move(file);
    } else {
      return false;
    }
  }
  body->identifier = r.Get<int64_t>(at + 16);
  body->flag = r.Get<uint8_t>(at + 24) & 1;
  return true;
}

bool ReadWrapper(const PayloadReader& r, uint64_t at, StructuredBodyWrapper* wrapper) {
  if (!ReadText(r, at + 8, &wrapper->text)) return false;
  uint64_t body = 0;
  if (!StructAt(r, at + 16, kBodySize, true, &body)) return false;
  if (body != 0) {
    wrapper->body = std::make_unique<StructuredBody>();
    if (!ReadBody(r, body, wrapper->body.get())) return false;
  }
  wrapper->flag = r.Get<uint8_t>(at + 24) & 1;
  return true;
}

bool ReadFrame(const PayloadReader& r, uint64_t field, int depth, StructuredFrameRecord* frame) {
  if (depth > kMaxHistoryFrameDepth) return false;
  uint64_t at = 0;
  if (!StructAt(r, field, kFrameSize, false, &at)) return false;
  if (!ReadText(r, at + 8, &frame->t0) || !ReadText(r, at + 16, &frame->t1) || !ReadText(r, at + 24, &frame->t2) ||
      !ReadText(r, at + 32, &frame->t3) || !ReadTextArray(r, at + 40, &frame->document_state))
    return false;
  frame->mode_code = r.Get<int32_t>(at + 48);
  frame->policy_code = r.Get<int32_t>(at + 52);
  uint64_t view = 0;
  if (!StructAt(r, at + 56, kViewSize, true, &view)) return false;
  if (view != 0) {
    frame->view = std::make_unique<StructuredViewRecord>();
    if (!ReadView(r, view, frame->view.get())) return false;
  }
  frame->sequence_a = r.Get<int64_t>(at + 64);
  frame->sequence_b = r.Get<int64_t>(at + 72);
  uint64_t wrapper = 0;
  if (!StructAt(r, at + 80, kWrapperSize, true, &wrapper)) return false;
  if (wrapper != 0) {
    frame->body_wrapper = std::make_unique<StructuredBodyWrapper>();
    if (!ReadWrapper(r, wrapper, frame->body_wrapper.get())) return false;
  }
  std::vector<uint64_t> children;
  if (!ReadPointerArray(r, at + 88, &children)) return false;
  frame->children.clear();
  for (uint64_t child : children) {
    frame->children.push_back(std::make_unique<StructuredFrameRecord>());
    if (!ReadFrame(r, child, depth + 1, frame->children.back().get())) return false;
  }
  if (!r.OptionalString(at + 96, &frame->origin_text)) return false;
  if (!ReadText(r, at + 104, &frame->t4) || !ReadText(r, at + 112, &frame->t5) ||
      !ReadText(r, at + 120, &frame->t6) || !ReadText(r, at + 136, &frame->t7))
    return false;
  frame->aux_flag = r.Get<uint8_t>(at + 128) & 1;
  return true;
}

}  // namespace

std::vector<uint8_t> WriteStructuredPageRecord(const StructuredPageRecord& record) {
  Message m;
  const uint32_t page = Block(&m, kPageSize, 0);
  WriteTextArray(&m, page + 8, record.files);
  if (record.top) WriteFrame(&m, page + 16, *record.top);
  return std::vector<uint8_t>(m.data(), m.data() + m.size());
}

bool ReadStructuredPageRecord(const uint8_t* bytes, size_t size, StructuredPageRecord* out) {
  if (size == 0 || size > 0xFFFFFFFFu) return false;
  // The message copies the bytes into an 8-aligned buffer.
  Message m(bytes, static_cast<uint32_t>(size), {});
  PayloadReader r(&m);
  if (!r.Struct(0, kPageSize)) return false;
  if (!ReadTextArray(r, 8, &out->files)) return false;
  out->top = std::make_unique<StructuredFrameRecord>();
  return ReadFrame(r, 16, 1, out->top.get());
}

void HistoryFrameToStructured(const HistoryFrameState& frame, StructuredFrameRecord* out) {
  out->t0 = frame.url_text;
  out->t1 = frame.aux_text_1;
  out->t2 = frame.frame_name;
  out->t3 = frame.state_text;
  out->t7 = frame.aux_text_2;
  out->t4 = frame.aux_text_3;
  out->t5 = frame.aux_text_4;
  out->t6 = frame.aux_text_5;
  if (frame.origin) out->origin_text = frame.origin->Serialize();
  out->document_state.insert(out->document_state.end(), frame.document_state.begin(), frame.document_state.end());
  out->mode_code = frame.mode_code;
  out->sequence_a = frame.sequence_a;
  out->sequence_b = frame.sequence_b;
  out->policy_code = frame.policy_code;
  out->aux_flag = frame.aux_flag;

  if (frame.has_view_state) {
    out->view = std::make_unique<StructuredViewRecord>();
    out->view->point_f_x = frame.view_point_f_x;
    out->view->point_f_y = frame.view_point_f_y;
    out->view->point_i_x = frame.view_point_i_x;
    out->view->point_i_y = frame.view_point_i_y;
    out->view->factor = frame.view_factor;
    if (frame.view_text && frame.view_text->size() < kMaxStoredViewTextLength) {
      out->view->text = frame.view_text;
      out->view->text_point = std::make_pair(frame.view_text_point_x, frame.view_text_point_y);
      out->view->hash = frame.view_text_hash;
    }
  }

  out->body_wrapper = std::make_unique<StructuredBodyWrapper>();
  if (frame.body) {
    StructuredBodyWrapper& wrapper = *out->body_wrapper;
    wrapper.body = std::make_unique<StructuredBody>();
    wrapper.flag = frame.body_flag;
    wrapper.text = frame.body_text;
    for (const HistoryRequestBody::Element& element : frame.body->elements) {
      switch (element.kind) {
        case HistoryRequestBody::Element::kBytes:
          wrapper.body->elements.push_back({element.bytes});
          break;
        case HistoryRequestBody::Element::kFileRange:
          wrapper.body->elements.push_back(
              {StructuredBodyElement::File{element.path, element.offset, element.length, element.modification_time}});
          break;
        // A data pipe lives only as long as its page: saved state cannot hold it.
        case HistoryRequestBody::Element::kDataPipe:
        case HistoryRequestBody::Element::kChunkedDataPipe:
          break;
        default:
          base::ReportNotReached();
          LOG(ERROR) << "request body element of unknown kind " << static_cast<int>(element.kind)
                     << " left out of the history state";
          break;
      }
    }
    wrapper.body->identifier = frame.body->identifier;
  }

  for (const HistoryFrameState& child : frame.children) {
    out->children.push_back(std::make_unique<StructuredFrameRecord>());
    HistoryFrameToStructured(child, out->children.back().get());
  }
}

void StructuredToHistoryFrame(const StructuredFrameRecord& record, HistoryFrameState* frame) {
  frame->url_text = record.t0;
  frame->aux_text_1 = record.t1;
  frame->frame_name = record.t2;
  frame->state_text = record.t3;
  frame->aux_text_2 = record.t7;
  frame->aux_text_3 = record.t4;
  frame->aux_text_4 = record.t5;
  frame->aux_text_5 = record.t6;
  if (record.origin_text) frame->origin = net::Origin::Create(*record.origin_text);
  frame->mode_code = record.mode_code;
  frame->sequence_a = record.sequence_a;
  frame->sequence_b = record.sequence_b;
  frame->policy_code = record.policy_code;
  frame->aux_flag = record.aux_flag;

  if (record.view) {
    const StructuredViewRecord& view = *record.view;
    frame->has_view_state = true;
    frame->view_point_f_x = view.point_f_x;
    frame->view_point_f_y = view.point_f_y;
    frame->view_point_i_x = view.point_i_x;
    frame->view_point_i_y = view.point_i_y;
    frame->view_factor = view.factor;
    frame->view_text = view.text;
    frame->view_text_point_x = view.text_point ? view.text_point->first : 0;
    frame->view_text_point_y = view.text_point ? view.text_point->second : 0;
    frame->view_text_hash = view.hash;
  }

  if (record.body_wrapper) {
    frame->body_flag = record.body_wrapper->flag;
    frame->body_text = record.body_wrapper->text;
    if (const StructuredBody* body = record.body_wrapper->body.get()) {
      auto made = std::make_shared<HistoryRequestBody>();
      for (const StructuredBodyElement& element : body->elements) {
        if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&element.value)) {
          made->AppendBytes(*bytes);
        } else {
          const auto& file = std::get<StructuredBodyElement::File>(element.value);
          made->AppendFileRange(file.path, file.offset, file.length, file.modification_time);
        }
      }
      made->identifier = body->identifier;
      frame->body = std::move(made);
    }
  } else {
    frame->body.reset();
  }

  frame->document_state.insert(frame->document_state.end(), record.document_state.begin(),
                               record.document_state.end());
  frame->children.resize(record.children.size());
  for (size_t i = 0; i < record.children.size(); ++i)
    if (record.children[i]) StructuredToHistoryFrame(*record.children[i], &frame->children[i]);
}

}  // namespace render_common
