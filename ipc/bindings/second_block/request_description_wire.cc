#include "ipc/bindings/second_block/request_description_wire.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {

using second_block::LinkOptionalText;
using second_block::LinkText;
using second_block::NullableStruct;
using second_block::Store;
namespace {

void WriteOptionalToken(const std::optional<Token>& token, Message* m, uint32_t field) {
  if (!token) return;
  PayloadFragment fragment{m};
  SerializeToken(*token, &fragment);
  LinkPointer(m, field, fragment);
}

void WriteUrl(const net::Url& url, Message* m, uint32_t field) {
  PayloadFragment fragment{m};
  SerializeUrlStruct(url, &fragment);
  LinkPointer(m, field, fragment);
}

}  // namespace

// --- request descriptions -------------------------------------------------------------------------

bool ReadRequestDescriptionStruct(const PayloadReader& r, uint64_t at, RequestDescription* out) {
  InitRequestDescription(out);
  if (!r.Struct(at, 152)) return false;
  out->kind = r.Get<uint32_t>(at + 8);
  const uint8_t bits = r.Get<uint8_t>(at + 12);
  out->flag = bits & 1;
  out->flags[0] = bits & 2;
  out->flags[1] = bits & 4;
  out->flags[2] = bits & 8;
  out->mode = r.Get<uint32_t>(at + 16);
  out->priority = r.Get<uint32_t>(at + 20);
  for (int i = 0; i < 3; ++i) out->values[i] = r.Get<uint32_t>(at + 88 + 4 * i);
  out->destination = r.Get<uint32_t>(at + 100);
  out->redirect_mode = r.Get<uint32_t>(at + 136);
  out->credentials_mode = r.Get<uint32_t>(at + 140);
  if (!ReadUrlField(r, at + 24, &out->url) || !DeserializeString(r, at + 32, &out->method) ||
      !ReadCaseInsensitiveTextMap(r, at + 40, &out->headers)) {
    return false;
  }
  uint64_t target = 0;
  if (!NullableStruct(r, at + 48, 24, &target)) return false;
  if (target != 0) {
    out->credentials = std::make_unique<std::pair<std::string, std::string>>();
    if (!DeserializeString(r, target + 8, &out->credentials->first) ||
        !DeserializeString(r, target + 16, &out->credentials->second)) {
      return false;
    }
  }
  if (!r.Target(at + 56, &target)) return false;
  if (target != 0) {
    out->body = new SharedRequestBody();
    if (!DeserializeByteArray(r, at + 56, &out->body->bytes)) return false;
  }
  if (!r.Target(at + 64, &target)) return false;
  if (target != 0) {
    out->initiator.emplace();
    if (!ReadOriginStruct(r, target, &*out->initiator)) return false;
  }
  const bool redirects = ReadPointerArrayInto(
      r, at + 72, &out->redirects,
      [](const PayloadReader& reader, uint64_t url_at, net::Url* url) { return ReadUrlStruct(reader, url_at, url); },
      [](net::Url* url) { *url = net::Url(); });
  if (!redirects || !r.Target(at + 80, &target)) return false;
  if (target != 0) {
    out->referrer = std::make_unique<net::Url>();
    if (!ReadUrlStruct(r, target, out->referrer.get())) return false;
  }
  if (!r.OptionalString(at + 104, &out->integrity) || !ReadOptionalToken(r, at + 112, &out->first_token) ||
      !r.OptionalString(at + 120, &out->devtools_id) || !NullableStruct(r, at + 128, 32, &target)) {
    return false;
  }
  if (target != 0) {
    out->options = std::make_unique<ValueWithOptionals>();
    if (!r.OptionalString(target + 8, &out->options->text) ||
        !DeserializeStringArrayOrClear(r, target + 16, &out->options->list) ||
        !r.OptionalString(target + 24, &out->options->last)) {
      return false;
    }
  }
  return ReadOptionalToken(r, at + 144, &out->second_token);
}

void WriteRequestDescription(const RequestDescription& d, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t s = AllocateBlock(m, 152);
  fragment->offset = s;
  Store(m, s + 8, d.kind);
  const uint8_t bits = (d.flag ? 1 : 0) | (d.flags[0] ? 2 : 0) | (d.flags[1] ? 4 : 0) | (d.flags[2] ? 8 : 0);
  Store(m, s + 12, bits);
  Store(m, s + 16, d.mode);
  Store(m, s + 20, d.priority);
  if (d.url.is_valid()) WriteUrl(d.url, m, s + 24);
  LinkText(m, s + 32, d.method);
  if (!d.headers.empty()) {
    PayloadFragment headers{m};
    SerializeCaseInsensitiveTextMap(d.headers, &headers);
    LinkPointer(m, s + 40, headers);
  }
  if (d.credentials) {
    const uint32_t c = AllocateBlock(m, 24);
    LinkText(m, c + 8, d.credentials->first);
    LinkText(m, c + 16, d.credentials->second);
    LinkPointer(m, s + 48, PayloadFragment{m, c});
  }
  if (d.body) {
    PayloadFragment body{m};
    SerializeByteArray(d.body->bytes, &body);
    LinkPointer(m, s + 56, body);
  }
  if (d.initiator) {
    PayloadFragment origin{m};
    WriteOriginStruct(*d.initiator, &origin);
    LinkPointer(m, s + 64, origin);
  }
  if (!d.redirects.empty()) {
    const uint32_t array = AllocateElementArray(m, d.redirects.size(), 8);
    for (size_t i = 0; i < d.redirects.size(); ++i) WriteUrl(d.redirects[i], m, static_cast<uint32_t>(array + 8 + i * 8));
    LinkPointer(m, s + 72, PayloadFragment{m, array});
  }
  if (d.referrer) WriteUrl(*d.referrer, m, s + 80);
  for (int i = 0; i < 3; ++i) Store(m, s + 88 + 4 * i, d.values[i]);
  Store(m, s + 100, d.destination);
  LinkOptionalText(m, s + 104, d.integrity);
  WriteOptionalToken(d.first_token, m, s + 112);
  LinkOptionalText(m, s + 120, d.devtools_id);
  if (d.options) {
    const uint32_t o = AllocateBlock(m, 32);
    LinkOptionalText(m, o + 8, d.options->text);
    PayloadFragment list{m};
    SerializeStringArray(d.options->list, &list);
    LinkPointer(m, o + 16, list);
    LinkOptionalText(m, o + 24, d.options->last);
    LinkPointer(m, s + 128, PayloadFragment{m, o});
  }
  Store(m, s + 136, d.redirect_mode);
  Store(m, s + 140, d.credentials_mode);
  WriteOptionalToken(d.second_token, m, s + 144);
}

bool ReadOwnedRequestDescription(const PayloadReader& r, uint64_t field, OwnedRequestDescription* out) {
  out->reset();
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) return true;
  *out = std::make_unique<RequestDescription>();
  return ReadRequestDescriptionStruct(r, at, out->get());
}

void WriteOwnedRequestDescription(OwnedRequestDescription& description, Message* m, uint64_t field) {
  if (!description) return;
  PayloadFragment fragment{m};
  WriteRequestDescription(*description, &fragment);
  LinkPointer(m, static_cast<uint32_t>(field), fragment);
}

bool ReadRequestDescriptionList(const PayloadReader& r, uint64_t field, RequestDescriptionList* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Target(field, &array)) return false;
  if (array != 0 && r.Array(array, 8, &count) && out->size() != count) *out = RequestDescriptionList(count);
  return ReadOwnedRecordArray(r, field, out, [](const PayloadReader& reader, uint64_t at, RequestDescription* d) {
    return ReadRequestDescriptionStruct(reader, at, d);
  });
}

void WriteRequestDescriptionList(RequestDescriptionList& list, Message* m, uint64_t field) {
  PayloadFragment array{m};
  SerializeRecordPointerArray(
      list, &array, [](const std::unique_ptr<RequestDescription>& d) { return d != nullptr; },
      [](const std::unique_ptr<RequestDescription>& d, PayloadFragment* f) { WriteRequestDescription(*d, f); });
  LinkPointer(m, static_cast<uint32_t>(field), array);
}

// --- the request record host's values -------------------------------------------------------------

bool ReadOptionalFlagTriple(const PayloadReader& r, uint64_t field, OptionalFlagTriple* out) {
  *out = OptionalFlagTriple();
  uint64_t at = 0;
  if (!NullableStruct(r, field, 16, &at)) return false;
  if (at == 0) return true;
  const uint8_t bits = r.Get<uint8_t>(at + 8);
  *out = {static_cast<bool>(bits & 1), static_cast<bool>(bits & 2), static_cast<bool>(bits & 4), 1};
  return true;
}

void WriteOptionalFlagTriple(OptionalFlagTriple& flags, Message* m, uint64_t field) {
  if (flags.engaged == 0) return;
  const uint32_t s = AllocateBlock(m, 16);
  Store(m, s + 8, static_cast<uint8_t>((flags.first ? 1 : 0) | (flags.second ? 2 : 0) | (flags.third ? 4 : 0)));
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

bool ReadRequestRecordList(const PayloadReader& r, uint64_t field, RequestRecordList* out) {
  return ReadOwnedRecordArray(r, field, out, [](const PayloadReader& reader, uint64_t at, RequestRecord* record) {
    if (!reader.Struct(at, 24) || !DeserializeString(reader, at + 8, &record->name)) return false;
    record->value = reader.Get<int64_t>(at + 16);
    return true;
  });
}

void WriteRequestRecordList(RequestRecordList& list, Message* m, uint64_t field) {
  PayloadFragment array{m};
  SerializeRecordPointerArray(
      list, &array, [](const std::unique_ptr<RequestRecord>& e) { return e != nullptr; },
      [](const std::unique_ptr<RequestRecord>& e, PayloadFragment* f) {
        Message* message = f->message;
        const uint32_t s = AllocateBlock(message, 24);
        f->offset = s;
        LinkText(message, s + 8, e->name);
        Store(message, s + 16, e->value);
      });
  LinkPointer(m, static_cast<uint32_t>(field), array);
}

void MakeRecordListResult(CodeOrRecordList* out, RequestRecordList* records) {
  *out = std::make_unique<CodeOrRecordListVariant>();
  (*out)->tag = 1;
  (*out)->records = std::move(*records);
  records->clear();
}

bool ReadCodeOrRecordList(const PayloadReader& r, uint64_t at, CodeOrRecordList* out) {
  out->reset();
  if (!r.Has(at, 16)) return false;
  if (r.Get<uint32_t>(at) == 0) return true;
  auto variant = std::make_unique<CodeOrRecordListVariant>();
  variant->tag = r.Get<uint32_t>(at + 4);
  bool ok = true;
  if (variant->tag == 0) {
    variant->code = r.Get<uint32_t>(at + 8);
  } else if (variant->tag == 1) {
    ok = ReadRequestRecordList(r, at + 8, &variant->records);
  } else {
    ok = false;
  }
  *out = std::move(variant);
  return ok;
}

void WriteCodeOrRecordList(const CodeOrRecordList& value, Message* m, uint32_t at) {
  if (!value) return;
  Store(m, at, uint32_t{16});
  Store(m, at + 4, value->tag);
  if (value->tag == 0) {
    Store(m, at + 8, value->code);
  } else {
    CHECK_EQ(value->tag, 1u) << "code-or-record-list variant of tag " << value->tag;
    WriteRequestRecordList(value->records, m, at + 8);
  }
}

bool ReadStatusText(const PayloadReader& r, uint64_t field, StatusText* out) {
  *out = StatusText();
  uint64_t at = 0;
  if (!NullableStruct(r, field, 24, &at)) return false;
  if (at == 0) return true;
  out->code = r.Get<uint32_t>(at + 8);
  if (!r.OptionalString(at + 16, &out->text)) return false;
  out->state = 1;
  return true;
}

void WriteStatusText(StatusText& status, Message* m, uint64_t field) {
  const uint32_t s = AllocateBlock(m, 24);
  Store(m, s + 8, status.code);
  LinkOptionalText(m, s + 16, status.text);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

// --- the named request host's values --------------------------------------------------------------

bool ReadOwnedOptionalTextRecord(const PayloadReader& r, uint64_t field, OwnedOptionalTextRecord* out) {
  out->reset();
  uint64_t at = 0;
  if (!NullableStruct(r, field, 24, &at)) return false;
  if (at == 0) return true;
  *out = std::make_unique<OptionalTextRecord>();
  (*out)->value = r.Get<int32_t>(at + 16);
  return r.OptionalString(at + 8, &(*out)->text);
}

void WriteOwnedOptionalTextRecord(OwnedOptionalTextRecord& record, Message* m, uint64_t field) {
  if (!record) return;
  const uint32_t s = AllocateBlock(m, 24);
  LinkOptionalText(m, s + 8, record->text);
  Store(m, s + 16, record->value);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

void MakeRemoteResult(CodeOrRemote* out, EndpointHandleValue endpoint, uint32_t version) {
  *out = std::make_unique<CodeOrRemoteVariant>();
  (*out)->tag = 1;
  (*out)->remote = std::make_unique<AssociatedRemoteValue>();
  (*out)->remote->endpoint = std::move(endpoint);
  (*out)->remote->version = version;
}

bool ReadCodeOrRemote(const PayloadReader& r, uint64_t at, CodeOrRemote* out) {
  out->reset();
  if (!r.Has(at, 16)) return false;
  if (r.Get<uint32_t>(at) == 0) return true;
  auto variant = std::make_unique<CodeOrRemoteVariant>();
  variant->tag = r.Get<uint32_t>(at + 4);
  bool ok = true;
  if (variant->tag == 0) {
    variant->code = r.Get<uint32_t>(at + 8);
  } else if (variant->tag == 1) {
    variant->remote = std::make_unique<AssociatedRemoteValue>();
    ok = ReadAssociatedEndpoint(r, at + 8, &variant->remote->endpoint, true);
    variant->remote->version = r.Get<uint32_t>(at + 12);
  } else {
    ok = false;
  }
  *out = std::move(variant);
  return ok;
}

void WriteCodeOrRemote(const CodeOrRemote& value, Message* m, uint32_t at) {
  if (!value) return;
  CHECK((value->tag == 1) == (value->remote != nullptr) && value->tag <= 1)
      << "code-or-remote variant of tag " << value->tag << " holding " << (value->remote ? "a remote" : "no remote");
  Store(m, at, uint32_t{16});
  Store(m, at + 4, value->tag);
  if (value->tag == 0) {
    Store(m, at + 8, value->code);
    return;
  }
  SerializeAssociatedEndpoint(&value->remote->endpoint, m, at + 8);
  Store(m, at + 12, value->remote->version);
}

}  // namespace ipc::bindings
