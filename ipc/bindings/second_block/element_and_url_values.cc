#include "ipc/bindings/second_block/element_and_url_values.h"

#include <cstring>

#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/struct_readers.h"

namespace ipc::bindings {

using second_block::LinkOptionalText;
using second_block::LinkText;
using second_block::NullableStruct;
using second_block::Store;

// --- the element union ----------------------------------------------------------------------------

bool ReadElementRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ElementRecord>* owner) {
  auto record = std::make_unique<ElementRecord>();
  bool ok = r.Struct(at, 32);
  if (ok) {
    record->value = r.Get<uint64_t>(at + 8);
    ok = ReadOptionalByteArray(r, at + 16, &record->bytes) &&
         ReadRemoteWithVersion(r, at + 24, &record->remote, false);
  }
  *owner = std::move(record);
  return ok;
}

bool ReadTextElementRecord(const PayloadReader& r, uint64_t at, TextElementRecord* out) {
  *out = TextElementRecord();
  return r.Struct(at, 24) && DeserializeString(r, at + 8, &out->text) &&
         r.OptionalString(at + 16, &out->label);
}

bool ReadElementUnion(const PayloadReader& r, uint64_t at, std::unique_ptr<ElementVariant>* owner) {
  if (!r.Has(at, 16)) return false;
  auto variant = std::make_unique<ElementVariant>();
  variant->tag = r.Get<uint32_t>(at + 4);
  uint64_t target = 0;
  if (variant->tag > 2 || !r.Target(at + 8, &target)) return false;
  bool ok = true;
  if (variant->tag == 0) {
    if (target != 0) ok = ReadElementRecord(r, target, &variant->record);
  } else if (variant->tag == 1) {
    variant->text = std::make_unique<TextElementRecord>();
    ok = target != 0 && ReadTextElementRecord(r, target, variant->text.get());
  } else {
    variant->remote = std::make_unique<RemoteElementRecord>();
    ok = target != 0 && r.Struct(target, 16) && ReadRemoteWithVersion(r, target + 8, &variant->remote->remote, false);
  }
  *owner = std::move(variant);
  return ok;
}

bool ReadElementListField(const PayloadReader& r, uint64_t field, ElementList* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  if (!r.Array(array, 16, &count)) return false;
  if (out->size() != count) *out = ElementList(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = array + 8 + uint64_t{i} * 16;
    if (r.Get<uint32_t>(at) == 0) {
      (*out)[i].reset();
      continue;
    }
    if (!ReadElementUnion(r, at, &(*out)[i])) return false;
  }
  return true;
}

void SerializeElementList(ElementList& list, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t array = AllocateElementArray(m, list.size(), 16);
  fragment->offset = array;
  for (size_t i = 0; i < list.size(); ++i) {
    ElementVariant* variant = list[i].get();
    if (!variant) continue;
    const uint32_t at = static_cast<uint32_t>(array + 8 + i * 16);
    const uint32_t size = 16;
    std::memcpy(m->data() + at, &size, 4);
    std::memcpy(m->data() + at + 4, &variant->tag, 4);
    if (variant->tag == 0 && variant->record) {
      ElementRecord& record = *variant->record;
      const uint32_t s = AllocateBlock(m, 32);
      std::memcpy(m->data() + s + 8, &record.value, 8);
      if (record.bytes) {
        PayloadFragment bytes{m};
        SerializeByteArray(*record.bytes, &bytes);
        LinkPointer(m, s + 16, bytes);
      }
      SerializeRemoteWithVersion(&record.remote, m, s + 24);
      LinkPointer(m, at + 8, PayloadFragment{m, s});
    } else if (variant->tag == 1 && variant->text) {
      const uint32_t s = AllocateBlock(m, 24);
      LinkText(m, s + 8, variant->text->text);
      LinkOptionalText(m, s + 16, variant->text->label);
      LinkPointer(m, at + 8, PayloadFragment{m, s});
    } else if (variant->tag == 2 && variant->remote) {
      const uint32_t s = AllocateBlock(m, 16);
      SerializeRemoteWithVersion(&variant->remote->remote, m, s + 8);
      LinkPointer(m, at + 8, PayloadFragment{m, s});
    }
  }
}

bool ReadOwnedTextElement(const PayloadReader& r, uint64_t field, OwnedTextElement* out) {
  out->reset();
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) return true;
  *out = std::make_unique<TextElementRecord>();
  return ReadTextElementRecord(r, at, out->get());
}

void WriteOwnedTextElement(OwnedTextElement& element, Message* m, uint64_t field) {
  if (!element) return;
  const uint32_t s = AllocateBlock(m, 24);
  LinkText(m, s + 8, element->text);
  LinkOptionalText(m, s + 16, element->label);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

// --- labelled text triples ------------------------------------------------------------------------

bool ReadLabeledTextTripleList(const PayloadReader& r, uint64_t field, LabeledTextTripleList* out) {
  return ReadPointerArrayInto(
      r, field, out,
      [](const PayloadReader& reader, uint64_t at, LabeledTextTriple* triple) {
        *triple = LabeledTextTriple();
        if (!reader.Struct(at, 48) || !DeserializeString(reader, at + 8, &triple->text)) return false;
        if (!reader.OptionalString(at + 16, &triple->first) ||
            !reader.OptionalString(at + 24, &triple->second) ||
            !reader.OptionalString(at + 32, &triple->third)) {
          return false;
        }
        triple->value = reader.Get<int32_t>(at + 40);
        return true;
      },
      [](LabeledTextTriple* triple) { *triple = LabeledTextTriple(); });
}

void WriteLabeledTextTripleList(LabeledTextTripleList& list, Message* m, uint64_t field) {
  PayloadFragment array{m};
  SerializeRecordPointerArray(list, &array, [](const LabeledTextTriple& triple, PayloadFragment* f) {
    Message* message = f->message;
    const uint32_t s = AllocateBlock(message, 48);
    f->offset = s;
    LinkText(message, s + 8, triple.text);
    LinkOptionalText(message, s + 16, triple.first);
    LinkOptionalText(message, s + 24, triple.second);
    LinkOptionalText(message, s + 32, triple.third);
    std::memcpy(message->data() + s + 40, &triple.value, 4);
  });
  LinkPointer(m, static_cast<uint32_t>(field), array);
}

// --- URL-scoped values ----------------------------------------------------------------------------

bool ReadUrlScopeToken(const PayloadReader& r, uint64_t field, UrlScopeToken* out) {
  *out = Token();
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  return at == 0 || ReadTokenStruct(r, at, out);
}

void WriteUrlScopeToken(UrlScopeToken& token, Message* m, uint64_t field) {
  if (token == Token()) return;
  PayloadFragment fragment{m};
  SerializeToken(token, &fragment);
  LinkPointer(m, static_cast<uint32_t>(field), fragment);
}

bool ReadOptionalOrigin(const PayloadReader& r, uint64_t field, OptionalOrigin* out) {
  out->reset();
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) return true;
  out->emplace();
  return ReadOriginStruct(r, at, &**out);
}

void WriteOptionalOrigin(OptionalOrigin& origin, Message* m, uint64_t field) {
  if (!origin) return;
  PayloadFragment fragment{m};
  WriteOriginStruct(*origin, &fragment);
  LinkPointer(m, static_cast<uint32_t>(field), fragment);
}

bool ReadHeldOrigin(const PayloadReader& r, uint64_t field, HeldOrigin* out) {
  out->reset();
  uint64_t holder = 0;
  if (!NullableStruct(r, field, 16, &holder)) return false;
  if (holder == 0) return true;
  return ReadOptionalOrigin(r, holder + 8, out) && (out->has_value() || (out->emplace(), true));
}

void WriteHeldOrigin(HeldOrigin& origin, Message* m, uint64_t field) {
  if (!origin) return;
  const uint32_t s = AllocateBlock(m, 16);
  PayloadFragment fragment{m};
  WriteOriginStruct(*origin, &fragment);
  LinkPointer(m, s + 8, fragment);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

}  // namespace ipc::bindings
