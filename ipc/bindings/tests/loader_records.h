// Records of the URL-loader messages written into a PayloadBuilder in the order the validators
// visit them, for tests and benchmarks.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_LOADER_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_TESTS_LOADER_RECORDS_H_

#include <cstddef>
#include <functional>

#include "ipc/bindings/tests/payload_builder.h"

namespace ipc::bindings::testing {

// Writes records into a builder in visit order. Each returns the record's offset.
class Records {
 public:
  explicit Records(PayloadBuilder& p) : p_(p) {}

  size_t Time() { return p_.Struct(16); }
  size_t Plain16() { return p_.Struct(16); }
  size_t Url() {
    const size_t s = p_.Struct(16);
    p_.Link(s + 8, p_.String("https://example.test/"));
    return s;
  }
  void String(size_t field, const char* text = "x") { p_.Link(field, p_.String(text)); }
  void Struct(size_t field, size_t target) { p_.Link(field, target); }
  void EmptyArray(size_t field, uint32_t width) { p_.Link(field, p_.Array(0, width)); }
  // An array of `n` pointers; `element` writes each target after the array and returns it.
  void PointerArray(size_t field, uint32_t n, const std::function<size_t()>& element) {
    const size_t array = p_.Array(n, 8);
    p_.Link(field, array);
    for (uint32_t i = 0; i < n; ++i) p_.Link(array + 8 + i * 8, element());
  }
  void StringArray(size_t field, uint32_t n) {
    PointerArray(field, n, [&] { return p_.String("s"); });
  }

  // 24 bytes: two strings.
  size_t Struct24JL() {
    const size_t s = p_.Struct(24);
    String(s + 8);
    String(s + 16);
    return s;
  }
  // 152 bytes: 17 time pointers, the one at 48 to a struct of six.
  size_t Timing152() {
    const size_t s = p_.Struct(152);
    for (size_t at = 16; at <= 144; at += 8) {
      if (at == 48) {
        const size_t six = p_.Struct(56);
        p_.Link(s + 48, six);
        for (size_t t = 8; t <= 48; t += 8) p_.Link(six + t, Time());
      } else {
        p_.Link(s + at, Time());
      }
    }
    return s;
  }
  size_t Struct24JG() {
    const size_t s = p_.Struct(24);
    const size_t boxed = p_.Struct(16);
    p_.Link(s + 8, boxed);
    p_.Link(boxed + 8, p_.String("b"));
    return s;
  }
  size_t Struct24JH() {
    const size_t s = p_.Struct(24);
    p_.Put32(s + 8, 6);
    const size_t inner = p_.Struct(24);
    p_.Link(s + 16, inner);
    String(inner + 8);
    return s;
  }
  size_t Struct56JB() {
    const size_t s = p_.Struct(56);
    const size_t pair = p_.Struct(32);
    p_.Link(s + 16, pair);
    String(pair + 8);
    String(pair + 16);
    for (size_t at = 24; at <= 48; at += 8) String(s + at);
    return s;
  }
  // 152 bytes with every non-nullable field and the nullable ones left null.
  size_t Struct152JA() {
    const size_t s = p_.Struct(152);
    EmptyArray(s + 8, 8);
    const size_t ji = p_.Struct(32);
    p_.Link(s + 32, ji);
    const size_t jf = p_.Struct(40);
    p_.Link(s + 40, jf);
    EmptyArray(s + 80, 8);
    EmptyArray(s + 104, 4);
    return s;
  }

  // The whole head, every field set; `skip` leaves the field at that offset null.
  size_t Head(size_t skip = 0) {
    const size_t h = p_.Struct(264);
    auto set = [&](size_t at, const std::function<void()>& write) {
      if (at != skip) write();
    };
    set(8, [&] { Struct(h + 8, Time()); });
    set(16, [&] { Struct(h + 16, Time()); });
    set(24, [&] { Struct(h + 24, Plain16()); });
    set(32, [&] { PointerArray(h + 32, 2, [&] { return Struct24JL(); }); });
    set(40, [&] { String(h + 40); });
    set(48, [&] { String(h + 48); });
    set(80, [&] { Struct(h + 80, Plain16()); });
    set(88, [&] { Struct(h + 88, Timing152()); });
    p_.Put32(h + 100, 7);
    set(104, [&] { String(h + 104); });
    set(112, [&] { Struct(h + 112, Struct24JG()); });
    p_.Put32(h + 120, 3);
    p_.Put32(h + 124, 3);
    p_.Put32(h + 128, 1);
    set(136, [&] { Struct(h + 136, Struct24JH()); });
    p_.Put32(h + 132, 3);
    set(144, [&] { PointerArray(h + 144, 2, [&] { return Url(); }); });
    p_.Put32(h + 152, 5);
    set(168, [&] { String(h + 168); });
    set(176, [&] { Struct(h + 176, Plain16()); });
    set(184, [&] { StringArray(h + 184, 2); });
    set(192, [&] { Struct(h + 192, Struct56JB()); });
    set(200, [&] { Struct(h + 200, Time()); });
    set(208, [&] { Struct(h + 208, Time()); });
    set(216, [&] { Struct(h + 216, Struct152JA()); });
    set(224, [&] { Struct(h + 224, p_.Struct(24)); });
    set(232, [&] { StringArray(h + 232, 1); });
    set(240, [&] { Struct(h + 240, Url()); });
    set(248, [&] { PointerArray(h + 248, 2, [&] { return Plain16(); }); });
    p_.Put32(h + 256, 3);
    return h;
  }

 private:
  PayloadBuilder& p_;
};

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_LOADER_RECORDS_H_
