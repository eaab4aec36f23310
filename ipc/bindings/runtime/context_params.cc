/*
 * Writes site contexts, header pairs, UTF-16 strings, handle boxes and proxy servers into a
 * message, and reads the header pairs and proxy servers back. The union and array writers shown in
 * full reserve the outer block first, record its offset in the fragment, then write each child and
 * link it to its pointer field. The two site-context writers share helpers that lay out a 16-byte
 * union with its body behind a pointer.
 */
#include "ipc/bindings/runtime/context_params.h"

#include <utility>

#include "base/logging.h"

namespace ipc::bindings {

namespace {

// The union's 16 bytes: reserved unless inlined; its offset.
uint32_t UnionAt(PayloadFragment* fragment, bool inlined) {
  // An inlined union uses 16 bytes that the caller has already reserved, so the fragment must
  // arrive with its offset set.
  if (inlined) return static_cast<uint32_t>(fragment->offset);
  const uint32_t at = fragment->message->Allocate(16);
  fragment->offset = at;
  return at;
}

// Fills the first 8 bytes only, with the size 16 and the kind; UnionBody links the body in the
// other 8.
void SetUnion(Message* m, uint32_t at, int32_t kind) {
  const uint32_t header[2] = {16, static_cast<uint32_t>(kind)};
  std::memcpy(m->data() + at, header, 8);
}

void LinkSite(Message* m, uint32_t field, const std::string& origin) {
  PayloadFragment site{m};
  SerializeSiteStruct(origin, &site);
  LinkPointer(m, field, site);
}

void LinkToken(Message* m, uint32_t field, const std::optional<Token>& token) {
  if (!token) return;
  PayloadFragment t{m};
  SerializeToken(*token, &t);
  LinkPointer(m, field, t);
}

// Kind 0: the empty struct behind the union; otherwise the 32-byte struct, which is returned.
uint32_t UnionBody(Message* m, uint32_t at, int32_t kind) {
  CHECK(kind == 0 || kind == 1) << "a site context of kind " << kind;
  SetUnion(m, at, kind);
  // The 32 bytes are an 8-byte header and three 8-byte fields at +8, +16 and +24; kind 0 needs the
  // header alone.
  const uint32_t body = AllocateBlock(m, kind == 0 ? 8 : 32);
  LinkPointer(m, at + 8, PayloadFragment{m, body});
  return body;
}

}  // namespace

void SerializeSiteContextUnion(const SiteContext& context, PayloadFragment* fragment,
                               bool inlined) {
  Message* m = fragment->message;
  const uint32_t at = UnionAt(fragment, inlined);
  const uint32_t body = UnionBody(m, at, context.kind);
  // Kind 0 ends here, so its sites and token are neither checked nor written.
  if (context.kind == 0) return;
  CHECK(context.site_a && context.site_b) << "a site context without its two sites";
  // The second site only has to be present and may be an empty string; the first must also have
  // text.
  CHECK(!context.site_a->empty()) << "a site context whose first site is empty";
  LinkSite(m, body + 8, *context.site_a);
  LinkSite(m, body + 16, *context.site_b);
  LinkToken(m, body + 24, context.token);
}

void SerializeSiteContextUnion(const SiteFlagContext& context, PayloadFragment* fragment,
                               bool inlined) {
  Message* m = fragment->message;
  const uint32_t at = UnionAt(fragment, inlined);
  const uint32_t body = UnionBody(m, at, context.kind);
  if (context.kind == 0) return;
  CHECK(context.site && !context.site->empty()) << "a site context without its site";
  LinkSite(m, body + 8, *context.site);
  // The flag takes bit 0 of the field where the other overload links its second site, so the token
  // stays at +24 in both.
  SetBit(m, body + 16, 0, context.flag);
  LinkToken(m, body + 24, context.token);
}

void SerializeHeaderNameValueLists(const std::vector<HeaderPair>& pairs,
                                   PayloadFragment* fragment) {
  HeaderNameValueLists lists;
  for (const HeaderPair& pair : pairs) {
    lists.names.push_back(pair.name);
    lists.values.push_back(pair.value);
  }
  SerializeHeaderNameValueLists(lists, fragment);
}

bool ReadHeaderNameValueLists(const PayloadReader& r, uint64_t at, std::vector<HeaderPair>* out) {
  HeaderNameValueLists lists;
  // Pairs are made by index, so lists of different lengths are refused. The output is cleared only
  // after that, and a failed read leaves it as it was.
  if (!ReadHeaderNameValueLists(r, at, &lists) || lists.names.size() != lists.values.size()) {
    return false;
  }
  out->clear();
  for (size_t i = 0; i < lists.names.size(); ++i) {
    out->push_back(HeaderPair{std::move(lists.names[i]), std::move(lists.values[i])});
  }
  return true;
}

void SerializeString16Array(const std::vector<std::u16string>& strings,
                            PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t array = AllocateElementArray(m, strings.size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < strings.size(); ++i) {
    PayloadFragment element{m};
    SerializeString16(strings[i], &element);
    // The pointers start after the 8-byte array header, so element 2 is linked at array + 24.
    LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), element);
  }
}

// Uses the layout of SerializeString16Array, one pointer per box, but needs the boxes mutable
// because SerializeHandleBoxWithFlag is given the address of each.
void SerializeHandleBoxArray(std::vector<HandleBox>* boxes, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t array = AllocateElementArray(m, boxes->size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < boxes->size(); ++i) {
    PayloadFragment element{m};
    SerializeHandleBoxWithFlag(&(*boxes)[i], &element);
    LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), element);
  }
}

void SerializeProxyServerList(std::vector<ProxyServerEntry>& entries, PayloadFragment* fragment) {
  SerializeRecordPointerArray(entries, fragment, SerializeProxyServerEntry);
}

bool ReadProxyServerList(const PayloadReader& r, uint64_t field,
                         std::vector<ProxyServerEntry>* out) {
  return ReadRecordPointerArray<NullElement::kReset>(r, field, out, ReadProxyServerEntry);
}

}  // namespace ipc::bindings
