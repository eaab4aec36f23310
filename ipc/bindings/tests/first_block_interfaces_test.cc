// The first block's remaining small interfaces: every method id reaches its implementation slot
// with its arguments in the implementation's order, ids of other interfaces are refused unread,
// failed reads are reported with their ordinals, and the wire forms the senders write.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"

namespace ipc::bindings {
namespace {

using testing::Follow;
using testing::Put64;
using testing::U32;
using testing::U64;

// ---- what the implementations saw -------------------------------------------------------------

// Handles the test made, by name, and the calls the implementations logged.
class Calls {
 public:
  // Only the far ends are closed here, because the near ends pass on to the endpoints and messages
  // that a test builds. Keeping the far ends open until the log goes away means that no handle
  // under test loses its peer while it travels through a message.
  ~Calls() {
    for (IpcHandle h : far_ends_) core::Close(h);
  }
  // A fresh pipe end named `name` (the far end is closed with the log).
  IpcHandle Handle(const std::string& name) {
    // EXPECT is used because the function returns a value: the bare return inside ASSERT would not
    // compile here.
    IpcHandle a = 0, b = 0;
    EXPECT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
    far_ends_.push_back(b);
    // The handle's value is the key, so a value seen before simply takes the newest name. Several
    // handles may share one name; the rows below each make their own "R" or "V".
    names_[a] = name;
    return a;
  }
  // An endpoint over a new pipe. The version defaults to 0, which the log leaves out: End("A")
  // prints as A, while End("B", 2) prints as Bv2.
  InterfaceEndpoint End(const std::string& name, uint32_t version = 0) {
    return InterfaceEndpoint(Handle(name), version);
  }
  std::string Name(IpcHandle h) const {
    // Zero stands for no handle and prints as "-". A non-zero value that this log never handed out
    // prints as "?", so a wrong handle shows up as a text mismatch and not as a crash.
    if (h == 0) return "-";
    auto it = names_.find(h);
    return it == names_.end() ? "?" : it->second;
  }
  // Public because the tests clear it before a call and compare it whole afterwards; an extra or a
  // missing call then fails the comparison just as a wrong argument does.
  std::vector<std::string> log;

 private:
  std::map<IpcHandle, std::string> names_;
  std::vector<IpcHandle> far_ends_;
};

// The implementations hold no state of their own and log through this pointer, so it has to be set
// before a stub is called or T is used on an endpoint. The fixture sets it in SetUp; the pipe
// test, which has another fixture, sets it by hand.
Calls* g_calls = nullptr;

// Every overload first, so the container forms below find them all.
std::string T(const HostAndPort& v);
// Declaring first is required, not a matter of style. Inside a template, a name is looked up where
// the template is written and then in the namespaces of its arguments; an unnamed namespace is not
// one of those. A record overload declared below the container forms would therefore not be found
// by them.
std::string T(const EngineValue16& v);
std::string T(const LookupOptionRecord& v);
std::string T(const EngineValue4& v);
std::string T(const NetEndpointRecord& v);
std::string T(const TextEndpointRecord& v);
std::string T(const TextPairRecord& v);
std::string T(const SharedTextValue& v);
std::string T(const RegistrationRecord& v);
std::string T(const SignedValueRecord& v);
std::string T(const Int32StringStateRecord& v);
std::string T(const TextsRecord56& v);
std::string T(const PickledNativeRecord& v);
std::string T(const ResponseHeadersRecord& v);
std::string T(const ProxyListRecord& v);
std::string T(const EngineRecordR1& v);
std::string T(const FlagsAndListsRecord& v);
std::string T(const ServicePartA& v);
std::string T(const ServicePartB& v);
std::string T(const ServiceRecord72& v);
std::string T(const ValidateStringUnionVariant& v);
std::string T(const KeyedVariant& v);
std::string T(const UrlVectorStringRecord& v);
std::string T(const UrlEndpointStringsRecord& v);
std::string T(const std::string& v);
template <typename V>
std::string T(const std::vector<V>& v);
// Both container forms are declared ahead because they nest. The list in FlagsAndListsRecord is a
// vector of optionals, so the vector form calls this one although its body comes later.
template <typename V>
std::string T(const std::optional<V>& v);

// A char pointer converts to bool more readily than to std::string, so a string literal passed
// here prints as true. Text given to Log has to be a std::string already, as the implementations'
// parameters are.
std::string T(bool v) { return v ? "true" : "false"; }
std::string T(int32_t v) { return std::to_string(v); }
std::string T(uint32_t v) { return std::to_string(v); }
std::string T(int64_t v) { return std::to_string(v); }
std::string T(uint64_t v) { return std::to_string(v); }
std::string T(uint16_t v) { return std::to_string(v); }
// std::to_string takes the promoted int, so a byte prints as a number: mode 200 appears as 200 and
// not as a character.
std::string T(uint8_t v) { return std::to_string(v); }
// Quotes make an empty text visible: SetText(false, 7, "") differs from a call whose text got
// lost. The record forms below mostly insert their texts without quotes, and their expected lines
// are written accordingly.
std::string T(const std::string& v) { return '"' + v + '"'; }
// Shows which pipe arrived by the name the test gave it, followed by the version when it is not 0.
// It only looks at the endpoint, so the implementation's argument still holds its handle after
// logging.
std::string T(const InterfaceEndpoint& v) {
  std::string name = g_calls->Name(v.handle());
  if (v.version() != 0) name += "v" + std::to_string(v.version());
  return name;
}
// A default record prints as ":0", which is how the rows recognise a host that was null on the
// wire.
std::string T(const HostAndPort& v) { return v.text + ":" + std::to_string(v.port); }
std::string T(const EngineValue16& v) { return "v16=" + std::to_string(v.value); }
std::string T(const LookupOptionRecord& v) { return "opt{" + T(v.first) + "," + T(v.second) + "}"; }
std::string T(const EngineValue4& v) { return "v4=" + std::to_string(v.value); }
std::string T(const NetEndpointRecord& v) {
  std::string s = "ep{";
  for (size_t i = 0; i < v.address.bytes.size(); ++i) s += (i ? "." : "") + std::to_string(v.address.bytes[i]);
  return s + ":" + std::to_string(v.port) + "}";
}
std::string T(const TextEndpointRecord& v) { return v.text + "@" + T(v.endpoint); }
std::string T(const TextPairRecord& v) { return "pair{" + v.first + "," + v.second + "," + T(v.value) + "}"; }
std::string T(const SharedTextValue& v) { return "shared{" + v.text + "}"; }
std::string T(const RegistrationRecord& v) { return "reg{" + v.text + "," + T(v.value) + "}"; }
std::string T(const SignedValueRecord& v) { return "signed{" + T(v.value) + "," + T(v.extra) + "}"; }
std::string T(const Int32StringStateRecord& v) {
  return "state{" + T(v.value) + "," + v.text + "," + T(v.state) + "}";
}
// Only text_a is printed, so the log says whether the record arrived and with which first text. A
// difference in its other fields does not change the line.
std::string T(const TextsRecord56& v) { return "texts{" + v.text_a + "}"; }
// The third member is left out, so the expected line pickled{4,k} does not compare it.
std::string T(const PickledNativeRecord& v) { return "pickled{" + T(v.kind) + "," + v.text + "}"; }
// The status line alone stands for the record; the rows pass an empty second member.
std::string T(const ResponseHeadersRecord& v) { return "headers{" + v.status_line + "}"; }
// Each entry ends with a semicolon and shows its host only when it has one. An entry of kind 2
// with host p and port 8080 gives proxies{2=p:8080;}, and an entry without a host would give just
// its kind.
std::string T(const ProxyListRecord& v) {
  std::string s = "proxies{";
  for (const ProxyServerEntry& e : v.servers)
    s += T(e.kind) + (e.host_port ? "=" + T(*e.host_port) : std::string()) + ";";
  return s + "}";
}
template <typename V>
std::string T(const std::vector<V>& v) {
  // The separator goes before each element but the first, so an empty vector is "[]" and can be
  // told apart from an absent one, which the optional form prints as "none".
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + T(v[i]);
  return s + "]";
}
template <typename V>
std::string T(const std::optional<V>& v) {
  // Unwraps and prints the value with its own overload. Nothing marks that it was optional: a
  // present record looks the same as one passed directly.
  return v ? T(*v) : "none";
}
// The value is a pointer and may be empty, so it is tested before use and prints as null. The
// second and third members go through T as optionals: "s" in quotes when present, none when
// absent, as in r1{v,f,3,"s",none}.
std::string T(const EngineRecordR1& v) {
  return "r1{" + (v.value ? v.value->text : std::string("null")) + "," + v.first + "," + T(v.number) + "," +
         T(v.second) + "," + T(v.third) + "}";
}
// The four flags come first, then the two lists, in declaration order. Setting f1 alone gives
// false,true,false,false, so a flag that landed in a neighbour's place would show.
std::string T(const FlagsAndListsRecord& v) {
  return "flags{" + T(v.f0) + "," + T(v.f1) + "," + T(v.f2) + "," + T(v.f3) + "," + T(v.l0) + "," + T(v.l1) + "}";
}
std::string T(const ServicePartA& v) { return "a{" + T(v.word) + "," + T(v.texts) + "}"; }
// The handle is a raw one inside the record, so its name is looked up directly.
std::string T(const ServicePartB& v) { return "b{" + v.text + "," + g_calls->Name(v.handle) + "}"; }
std::string T(const ServiceRecord72& v) { return "rec72{" + T(v.p1) + "," + T(v.p2) + "}"; }
// Chooses by the alternative's index, not its type. Index 0 prints its byte count, so two bytes
// give bytes2; index 2 prints its number, so 5 gives plain5; another index prints box without its
// content.
std::string T(const ValidateStringUnionVariant& v) {
  if (v.index() == 0) return "bytes" + std::to_string(std::get<0>(v).size());
  if (v.index() == 2) return "plain" + std::to_string(std::get<2>(v));
  return "box";
}
// Prints the key only; what the variant holds is not part of the comparison.
std::string T(const KeyedVariant& v) { return v.key; }
std::string T(const UrlVectorStringRecord& v) { return "res{" + v.url + "," + T(v.elements) + "," + v.text + "}"; }
// Seven members with a comma between each, so a default record still shows its shape:
// details{,,ep{:0},[],,,}.
std::string T(const UrlEndpointStringsRecord& v) {
  return "details{" + v.url + "," + v.name + "," + T(v.endpoint) + "," + T(v.elements) + "," + v.first + "," +
         v.second + "," + v.third + "}";
}

// Builds one line such as SetText(1, "t") and appends it to the shared log. The fold over the
// comma operator runs left to right, so arguments print in the order given, and `first` suppresses
// the comma before the first one. With no arguments the fold is empty and the line is just
// OnSignal().
template <typename... A>
void Log(const char* method, const A&... args) {
  std::string line = std::string(method) + "(";
  bool first = true;
  ((line += (first ? "" : ", ") + T(args), first = false), ...);
  g_calls->log.push_back(line + ")");
}

// One implementation per interface: each operation logs its slot's name and its arguments.
struct ThreeMethodServiceImpl : ThreeMethodServiceInterface {
  // Taking the endpoints by value gives the implementation the received handles, yet the log needs
  // only a look at them. Two remotes of the same type make their order the thing to check: the
  // expected line is OnTwoRemotes(A, Bv2).
  void OnTwoRemotes(InterfaceEndpoint a, InterfaceEndpoint b) override { Log("OnTwoRemotes", a, b); }
  void OnRecordPairWithRemote(EngineRecordR1 r1, TextPairRecord r2, InterfaceEndpoint c) override {
    Log("OnRecordPairWithRemote", r1, r2, c);
  }
  void OnFlagsAndLists(FlagsAndListsRecord record) override { Log("OnFlagsAndLists", record); }
};
struct RecordAndFlagImpl : RecordAndFlagReceiver {
  // The record is optional and reaches the implementation as none when the wire pointer was null;
  // one that is present but fails to read must not get here at all.
  void StoreServiceRecord72(std::optional<ServiceRecord72> record) override { Log("StoreServiceRecord72", record); }
  void SetServiceFlag(bool flag) override { Log("SetServiceFlag", flag); }
};
struct EnumWithTimesImpl : EnumWithTimesInterface {
  // Two 64-bit times and two 32-bit numbers could be swapped without a compile error, hence a
  // different value for each in the row: 3, 100, 200, 9.
  void OnEnumWithTimes(int32_t kind, int64_t first, int64_t second, uint32_t count) override {
    Log("OnEnumWithTimes", kind, first, second, count);
  }
};
struct RemoteHandoverImpl : RemoteHandoverInterface {
  void OnRemoteHandover(InterfaceEndpoint remote) override { Log("OnRemoteHandover", remote); }
};
struct ReceivingAImpl : ReceivingInterfaceA {
  void Open(HostAndPort host, int32_t value, InterfaceEndpoint receiver, InterfaceEndpoint remote,
            OpenCallback callback) override {
    Log("Open", host, value, receiver, remote);
    // Replies at once. Dispatch reads a reply after each accepted request that expects one, so an
    // implementation that kept the callback without running it would leave nothing there to read.
    std::move(callback).Run(0);
  }
};
struct ReceivingBImpl : ReceivingInterfaceB {
  void SetValue(EngineValue16 value, SetValueCallback callback) override {
    Log("SetValue", value);
    // This reply carries no values; running the callback is still what sends it.
    std::move(callback).Run();
  }
  void SetValueHostAndKind(EngineValue16 value, HostAndPort host, int32_t kind,
                           SetValueHostAndKindCallback callback) override {
    Log("SetValueHostAndKind", value, host, kind);
    std::move(callback).Run();
  }
};
struct ReceivingCImpl : ReceivingInterfaceC {
  // Receiver and remote have the same C++ type, so only their names in the log, V and then R, tell
  // whether the stub passed them in the right order.
  void Connect(HostAndPort host, LookupOptionRecord options, int32_t value, InterfaceEndpoint receiver,
               InterfaceEndpoint remote, ConnectCallback callback) override {
    Log("Connect", host, options, value, receiver, remote);
    std::move(callback).Run();
  }
  void SetFirst(uint32_t value, SetFirstCallback callback) override {
    Log("SetFirst", value);
    std::move(callback).Run();
  }
  void SetSecond(uint32_t value, SetSecondCallback callback) override {
    Log("SetSecond", value);
    std::move(callback).Run();
  }
  void SetFlag(bool flag, SetFlagCallback callback) override {
    Log("SetFlag", flag);
    std::move(callback).Run();
  }
  // SetFirst, SetSecond, SetFlag and this method take similar small arguments. The log carries the
  // method's name, so an id routed to the wrong slot fails even where the values would match.
  void SetFlagAndValue(bool flag, uint32_t value, SetFlagAndValueCallback callback) override {
    Log("SetFlagAndValue", flag, value);
    std::move(callback).Run();
  }
};
struct ReceivingDImpl : ReceivingInterfaceD {
  void TakeRemote(InterfaceEndpoint remote) override { Log("TakeRemote", remote); }
  void QueryText(std::string text, bool flag, QueryTextCallback callback) override {
    // The log line is written before the callback runs. The pipe test reads the log from another
    // thread once the reply has come, so the order matters there: with the reply first, it could
    // look before the line exists.
    Log("QueryText", text, flag);
    std::move(callback).Run();
  }
  void QueryTextValue(std::string text, uint32_t value, bool flag, QueryTextValueCallback callback) override {
    Log("QueryTextValue", text, value, flag);
    std::move(callback).Run();
  }
  // Remote before receiver, although the receiver sits earlier in the wire struct (+12 against
  // +48). The stub has to reorder them, and nothing but the names in the log would reveal a swap.
  void Attach(int32_t kind, NetEndpointRecord endpoint, EngineValue4 value, TextEndpointRecord named, int32_t extra,
              InterfaceEndpoint remote, InterfaceEndpoint receiver) override {
    Log("Attach", kind, endpoint, value, named, extra, remote, receiver);
  }
};
struct ProxyLookupClientImpl : ProxyLookupClient {
  // The result and the list are independent: a failed lookup comes with a negative result and may
  // have no list, which prints as none.
  void OnProxyLookupComplete(int32_t result, std::optional<ProxyListRecord> proxies) override {
    Log("OnProxyLookupComplete", result, proxies);
  }
};
struct Int32PairSignalImpl : Int32PairSignalInterface {
  // Two methods with the same signature: the logged name alone shows which slot was reached.
  void OnFirstSignal(int32_t value) override { Log("OnFirstSignal", value); }
  void OnSecondSignal(int32_t value) override { Log("OnSecondSignal", value); }
};
struct RemoteHandoffImpl : RemoteHandoffInterface {
  void OnRemoteHandoff(InterfaceEndpoint remote) override { Log("OnRemoteHandoff", remote); }
};
struct RecordWithReceiverImpl : RecordWithReceiverInterface {
  // The two methods of this interface take different kinds of argument, a record and a bare
  // endpoint, and neither expects a reply.
  void OnRecord(RegistrationRecord record) override { Log("OnRecord", record); }
  void OnReceiver(InterfaceEndpoint receiver) override { Log("OnReceiver", receiver); }
};
struct UnionWithReceiverImpl : UnionWithReceiverInterface {
  // None stands for a null union, which on the wire is a size word of 0 in place and not a null
  // pointer.
  void OnUnion(std::optional<ValidateStringUnionVariant> value) override { Log("OnUnion", value); }
  void OnReceiver(InterfaceEndpoint receiver) override { Log("OnReceiver", receiver); }
};
struct EmptySignalImpl : EmptySignalInterface {
  // Passes no arguments, so Log's fold is empty and the line ends in empty brackets.
  void OnSignal() override { Log("OnSignal"); }
};
struct NineMethodImpl : NineMethodInterface {
  // Methods with a callback (Prepare, Resolve, Describe, Submit and Collect) run it right after
  // logging; Attach, Update, Measure and Bind have none, and their rows set reply to false.
  void Prepare(std::string url, uint32_t value, std::optional<PickledNativeRecord> record, bool flag,
               PrepareCallback callback) override {
    Log("Prepare", url, value, record, flag);
    std::move(callback).Run();
  }
  void Attach(TextPairRecord record, SharedTextValue shared, InterfaceEndpoint remote) override {
    Log("Attach", record, shared, remote);
  }
  // Seven arguments of mixed kinds, with the remote last. The row gives each a recognisable value
  // so that one expected line checks the complete order.
  void Update(TextPairRecord record, uint32_t value, std::string url, std::optional<TextsRecord56> texts, bool flag,
              ResponseHeadersRecord headers, InterfaceEndpoint remote) override {
    Log("Update", record, value, url, texts, flag, headers, remote);
  }
  // Two optional texts of the same type stand next to each other; each is printed by itself as a
  // quoted text or as none.
  void Resolve(std::string url, NetEndpointRecord endpoint, std::optional<std::string> first,
               std::optional<std::string> second, ResolveCallback callback) override {
    Log("Resolve", url, endpoint, first, second);
    std::move(callback).Run();
  }
  void Describe(std::string url, std::string text, uint32_t value, std::optional<TextsRecord56> texts, bool flag,
                DescribeCallback callback) override {
    Log("Describe", url, text, value, texts, flag);
    std::move(callback).Run();
  }
  void Submit(TextPairRecord record, SubmitCallback callback) override {
    Log("Submit", record);
    std::move(callback).Run();
  }
  // Mixed widths and signs are logged as they come: the row passes 1, -2 and 3.
  void Measure(int32_t value, int64_t first, int64_t second) override { Log("Measure", value, first, second); }
  void Collect(std::optional<TextsRecord56> texts, std::vector<std::string> list, CollectCallback callback) override {
    Log("Collect", texts, list);
    std::move(callback).Run();
  }
  void Bind(InterfaceEndpoint receiver) override { Log("Bind", receiver); }
};
struct ThreeMethodRecordImpl : ThreeMethodRecordInterface {
  // The record list is a plain vector, not an optional one, so a null array on the wire has to
  // arrive here as an empty vector and print as [].
  void Publish(SharedTextValue value, std::string text, std::vector<EngineRecordR1> records,
               InterfaceEndpoint remote) override {
    Log("Publish", value, text, records, remote);
  }
  void Pause() override { Log("Pause"); }
  void Resume() override { Log("Resume"); }
};
struct DirectDispatchImpl : DirectDispatchInterface {
  // Position in this struct is not the reported ordinal. Failed reads of SetDeadline and
  // SetNamedValue are expected under ordinals 7 and 9, although there are just five methods.
  void SetLevel(int32_t value) override { Log("SetLevel", value); }
  void SetLevelAndMode(int32_t value, uint8_t mode) override { Log("SetLevelAndMode", value, mode); }
  void SetLimitAndMode(int32_t value, uint8_t mode) override { Log("SetLimitAndMode", value, mode); }
  void SetDeadline(int64_t time) override { Log("SetDeadline", time); }
  void SetNamedValue(Int32StringStateRecord record) override { Log("SetNamedValue", record); }
};
struct HeadersAndRemotesImpl : HeadersAndRemotesInterface {
  void Connect(InterfaceEndpoint remote, InterfaceEndpoint receiver, ResponseHeadersRecord headers) override {
    Log("Connect", remote, receiver, headers);
  }
  void SetValue(std::optional<SignedValueRecord> value) override { Log("SetValue", value); }
};
struct Int32StringImpl : Int32StringInterface {
  void SetText(int32_t value, std::string text) override { Log("SetText", value, text); }
  void Clear(int32_t value) override { Log("Clear", value); }
};
struct FourMethodStringImpl : FourMethodStringInterface {
  // The record is passed by value and cannot be absent. When the wire pointer is null, the
  // implementation gets the initial record, whose first value is -2.
  void Start(int32_t value, SignedValueRecord record) override { Log("Start", value, record); }
  void SetName(std::string text) override { Log("SetName", text); }
  void SetNamedValue(int32_t value, std::string text) override { Log("SetNamedValue", value, text); }
  void Open(std::string text, int32_t kind, std::optional<ValidateStringUnionVariant> choice,
            InterfaceEndpoint remote) override {
    Log("Open", text, kind, choice, remote);
  }
};
struct SiblingFourMethodImpl : SiblingFourMethodInterface {
  // Unlike the interface above, Start takes no record here. The other three methods share names
  // and signatures with it, so the stubs' separate ids and parameter structs are what keeps the
  // two apart.
  void Start(int32_t value) override { Log("Start", value); }
  void SetName(std::string text) override { Log("SetName", text); }
  void SetNamedValue(int32_t value, std::string text) override { Log("SetNamedValue", value, text); }
  void Open(std::string text, int32_t kind, std::optional<ValidateStringUnionVariant> choice,
            InterfaceEndpoint remote) override {
    Log("Open", text, kind, choice, remote);
  }
};
struct StringAndRemotesImpl : StringAndRemotesInterface {
  void Open(std::string text, InterfaceEndpoint receiver, InterfaceEndpoint remote) override {
    Log("Open", text, receiver, remote);
  }
};
struct TextRecordNoticeImpl : TextRecordNotice {
  void Notice(SharedTextValue record) override { Log("Notice", record); }
};
struct ThreeMethodResourceImpl : ThreeMethodResourceInterface {
  void Load(UrlVectorStringRecord record) override { Log("Load", record); }
  void Resize(std::string text, uint32_t width, uint32_t height) override { Log("Resize", text, width, height); }
  // Raw handles are integers with no owner, so this method has to close both when it is done. No T
  // overload looks up a raw handle's name, which is why the line is put together by hand and not
  // through Log.
  void Open(InterfaceEndpoint remote, InterfaceEndpoint receiver, UrlEndpointStringsRecord record, IpcHandle first,
            IpcHandle second) override {
    g_calls->log.push_back("Open(" + T(remote) + ", " + T(receiver) + ", " + T(record) + ", " + g_calls->Name(first) +
                           ", " + g_calls->Name(second) + ")");
    // Closed only after the line is built. A closed handle's value may be given out again, and its
    // name would then belong to another pipe.
    core::Close(first);
    core::Close(second);
  }
};
struct FlagValueImpl : FlagValueInterface {
  void SetValue(bool flag, uint32_t value, int64_t wide) override { Log("SetValue", flag, value, wide); }
  void SetText(bool flag, uint16_t small, std::string text) override { Log("SetText", flag, small, text); }
  void Reset() override { Log("Reset"); }
};
// Close to the interface above but with other parameters and another order: there is no flag,
// Reset comes second, and SetText comes third, which agrees with the ordinal 2 expected for its
// failed read.
struct SiblingFlagValueImpl : SiblingFlagValueInterface {
  void SetValue(uint32_t value, uint64_t wide) override { Log("SetValue", value, wide); }
  void Reset() override { Log("Reset"); }
  void SetText(uint16_t small, std::string text) override { Log("SetText", small, text); }
};

// Every stub of the block over its implementation.
struct Stubs {
  // The implementations stand before the stubs because each stub holds a pointer to one of them.
  // Members are destroyed in reverse order, so the stubs go first and never point at a destroyed
  // object.
  ThreeMethodServiceImpl three_method_service;
  RecordAndFlagImpl record_and_flag;
  EnumWithTimesImpl enum_with_times;
  RemoteHandoverImpl remote_handover;
  ReceivingAImpl receiving_a;
  ReceivingBImpl receiving_b;
  ReceivingCImpl receiving_c;
  ReceivingDImpl receiving_d;
  ProxyLookupClientImpl proxy_lookup_client;
  Int32PairSignalImpl int32_pair;
  RemoteHandoffImpl remote_handoff;
  RecordWithReceiverImpl record_with_receiver;
  UnionWithReceiverImpl union_with_receiver;
  EmptySignalImpl empty_signal;
  NineMethodImpl nine_method;
  ThreeMethodRecordImpl three_method_record;
  DirectDispatchImpl direct_dispatch;
  HeadersAndRemotesImpl headers_and_remotes;
  Int32StringImpl int32_string;
  FourMethodStringImpl four_method;
  SiblingFourMethodImpl sibling_four_method;
  StringAndRemotesImpl string_and_remotes;
  TextRecordNoticeImpl text_record_notice;
  ThreeMethodResourceImpl three_method_resource;
  FlagValueImpl flag_value;
  SiblingFlagValueImpl sibling_flag_value;

  // Each stub is bound to its implementation by the default member initialiser, so creating a
  // Stubs object is enough; a new interface needs one member in each half and an entry in the
  // refusal list of the first test.
  ThreeMethodServiceInterfaceStub s_three_method_service{&three_method_service};
  RecordAndFlagReceiverStub s_record_and_flag{&record_and_flag};
  EnumWithTimesInterfaceStub s_enum_with_times{&enum_with_times};
  RemoteHandoverInterfaceStub s_remote_handover{&remote_handover};
  ReceivingInterfaceAStub s_receiving_a{&receiving_a};
  ReceivingInterfaceBStub s_receiving_b{&receiving_b};
  ReceivingInterfaceCStub s_receiving_c{&receiving_c};
  ReceivingInterfaceDStub s_receiving_d{&receiving_d};
  ProxyLookupClientStub s_proxy_lookup_client{&proxy_lookup_client};
  Int32PairSignalInterfaceStub s_int32_pair{&int32_pair};
  RemoteHandoffInterfaceStub s_remote_handoff{&remote_handoff};
  RecordWithReceiverInterfaceStub s_record_with_receiver{&record_with_receiver};
  UnionWithReceiverInterfaceStub s_union_with_receiver{&union_with_receiver};
  EmptySignalInterfaceStub s_empty_signal{&empty_signal};
  NineMethodInterfaceStub s_nine_method{&nine_method};
  ThreeMethodRecordInterfaceStub s_three_method_record{&three_method_record};
  DirectDispatchInterfaceStub s_direct_dispatch{&direct_dispatch};
  HeadersAndRemotesInterfaceStub s_headers_and_remotes{&headers_and_remotes};
  Int32StringInterfaceStub s_int32_string{&int32_string};
  FourMethodStringInterfaceStub s_four_method{&four_method};
  SiblingFourMethodInterfaceStub s_sibling_four_method{&sibling_four_method};
  StringAndRemotesInterfaceStub s_string_and_remotes{&string_and_remotes};
  TextRecordNoticePeerStub s_text_record_notice{&text_record_notice};
  ThreeMethodResourceInterfaceStub s_three_method_resource{&three_method_resource};
  FlagValueInterfaceStub s_flag_value{&flag_value};
  SiblingFlagValueInterfaceStub s_sibling_flag_value{&sibling_flag_value};
};

class FirstBlockInterfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureTestSetUp();
    // calls_ is a member and exists already, so its address can be shared here. Each test gets a
    // new fixture object and with it an empty log and no names.
    g_calls = &calls_;
  }
  // gtest runs TearDown before it destroys the fixture, so the pointer is cleared while calls_ is
  // still alive and never outlasts it.
  void TearDown() override { g_calls = nullptr; }

  // Dispatches `m` the way the endpoint would: with a responder when it expects a reply.
  bool Dispatch(MessageReceiver* stub, Message* m) {
    // One-way messages take the plain path; the stub gets no responder and nothing is read back.
    if (!m->expects_response()) return stub->Accept(m);
    IpcHandle a = 0, b = 0;
    EXPECT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
    // The same interface info serves for each stub: this endpoint only has to carry the reply to
    // `b`, where the test reads it as a plain message without any interface's checks.
    auto responder = Endpoint::Create(a, ProxyLookupClientInfo(), base::GetCurrentSequencedTaskRunner());
    // Started with no receiver, since no request is expected to come in through this endpoint.
    responder->Start(nullptr);
    const bool accepted = stub->AcceptWithResponder(m, responder);
    // Looked at only after acceptance: a refused request sends no reply, and waiting for one would
    // be pointless.
    if (accepted) {
      // The reply went out with the request's id.
      Message reply = testing::ReadWhenThere(b);
      EXPECT_TRUE(reply.has_header());
      EXPECT_EQ(reply.method_id(), m->method_id());
      EXPECT_TRUE(reply.is_response());
    }
    // Both ends are given up on the refused path as well, so each call leaves no pipe behind for
    // the next row.
    responder->Close();
    core::Close(b);
    return accepted;
  }

  NetEndpointRecord Loopback(uint16_t port) {
    NetEndpointRecord e;
    e.address.bytes = {127, 0, 0, 1};
    e.port = port;
    return e;
  }

  // Declared first, so it is created before and destroyed after the other members. Endpoints are
  // made on the current sequenced task runner, which this loop supplies for the test's thread.
  base::MessageLoop loop_;
  // Stands before stubs_ so that the log is still there while the stubs and implementations are
  // destroyed.
  Calls calls_;
  Stubs stubs_;
};

// Builds one request of a method: its id, its flags and its parameters.
struct Row {
  // Points into the fixture's stubs_, which outlives the table.
  MessageReceiver* stub;
  // Used for validation alone; the stub knows its own interface without it.
  const InterfaceInfo* info;
  uint32_t id;
  // Sets the flag that asks for a reply, and through it decides whether Dispatch goes through
  // Accept or AcceptWithResponder.
  bool reply;
  // Runs in the loop, not while the table is built, so pipes are made just before the message that
  // carries them. std::function copies its target, so the lambdas capture by reference and create
  // their endpoints inside.
  std::function<void(Message*)> fill;
  // The whole log line the call should leave. It also serves as the trace text that names the row
  // when a check fails.
  std::string expected;
};

TEST_F(FirstBlockInterfacesTest, EveryIdReachesItsSlotWithItsArgumentsInOrder) {
  Calls& c = calls_;
  Stubs& s = stubs_;
  const std::vector<Row> rows = {
      // The storage-backed service's interfaces.
      {&s.s_three_method_service, ThreeMethodServiceInterfaceInfo(), kThreeMethodServiceInterface_OnTwoRemotesId,
       false,
       [&](Message* m) {
         // One version is 0 and the other is 2, so the expected Bv2 shows that the version stays
         // with its own handle.
         auto a = c.End("A"), b = c.End("B", 2);
         SerializeThreeMethodServiceInterface_OnTwoRemotes_Params(m, a, b);
       },
       "OnTwoRemotes(A, Bv2)"},
      {&s.s_three_method_service, ThreeMethodServiceInterfaceInfo(),
       kThreeMethodServiceInterface_OnRecordPairWithRemoteId, false,
       [&](Message* m) {
         // The third member stays unset to show an absent optional beside a present one; the line
         // ends in "s",none.
         EngineRecordR1 r1;
         r1.value = std::make_shared<SharedTextValue>(SharedTextValue{"v"});
         r1.first = "f";
         r1.number = 3;
         r1.second = "s";
         TextPairRecord r2{"x", "y", 4};
         auto e = c.End("C");
         SerializeThreeMethodServiceInterface_OnRecordPairWithRemote_Params(m, r1, r2, e);
       },
       "OnRecordPairWithRemote(r1{v,f,3,\"s\",none}, pair{x,y,4}, C)"},
      {&s.s_three_method_service, ThreeMethodServiceInterfaceInfo(), kThreeMethodServiceInterface_OnFlagsAndListsId,
       false,
       [&](Message* m) {
         // One flag out of four and a list with an empty second element: a null entry has to keep
         // its place in the list and print as none.
         FlagsAndListsRecord r;
         r.f1 = true;
         r.l0 = {SharedTextValue{"a"}, std::nullopt};
         SerializeThreeMethodServiceInterface_OnFlagsAndLists_Params(m, r);
       },
       "OnFlagsAndLists(flags{false,true,false,false,[shared{a},none],[]})"},
      {&s.s_record_and_flag, RecordAndFlagReceiverInfo(), kRecordAndFlagReceiver_StoreServiceRecord72Id, false,
       [&](Message* m) {
         std::optional<ServiceRecord72> r = ServiceRecord72{};
         // Only the first part is set; the second one prints as none after it.
         r->p1 = ServicePartA{7, {"t"}};
         SerializeRecordAndFlagReceiver_StoreServiceRecord72_Params(m, r);
       },
       "StoreServiceRecord72(rec72{a{7,[\"t\"]},none})"},
      {&s.s_record_and_flag, RecordAndFlagReceiverInfo(), kRecordAndFlagReceiver_SetServiceFlagId, false,
       [&](Message* m) { SerializeRecordAndFlagReceiver_SetServiceFlag_Params(m, true); }, "SetServiceFlag(true)"},
      // The two single-method interfaces.
      {&s.s_enum_with_times, EnumWithTimesInterfaceInfo(), kEnumWithTimesInterface_OnEnumWithTimesId, false,
       [&](Message* m) { SerializeEnumWithTimesInterface_OnEnumWithTimes_Params(m, 3, 100, 200, 9); },
       "OnEnumWithTimes(3, 100, 200, 9)"},
      {&s.s_remote_handover, RemoteHandoverInterfaceInfo(), kRemoteHandoverInterface_OnRemoteHandoverId, false,
       [&](Message* m) {
         auto r = c.End("R", 5);
         SerializeRemoteHandoverInterface_OnRemoteHandover_Params(m, r);
       },
       "OnRemoteHandover(Rv5)"},
      // The four receiving interfaces.
      {&s.s_receiving_a, ReceivingInterfaceAInfo(), kReceivingInterfaceA_OpenId, true,
       [&](Message* m) {
         // Handles are written next to ordinary values here. 80 and 5 are distinct, so a port
         // taken for the value would show.
         HostAndPort h{"h", 80};
         auto v = c.End("V"), r = c.End("R");
         SerializeReceivingInterfaceA_Open_Params(m, h, 5, v, r);
       },
       "Open(h:80, 5, V, R)"},
      {&s.s_receiving_b, ReceivingInterfaceBInfo(), kReceivingInterfaceB_SetValueId, true,
       [&](Message* m) {
         EngineValue16 v{7};
         SerializeReceivingInterfaceB_SetValue_Params(m, v);
       },
       "SetValue(v16=7)"},
      {&s.s_receiving_b, ReceivingInterfaceBInfo(), kReceivingInterfaceB_SetValueHostAndKindId, true,
       [&](Message* m) {
         EngineValue16 v{7};
         HostAndPort h{"h", 1};
         // Real values go in first and are then overwritten with null pointers. The parameter
         // struct starts after the 32-byte header, and its fields start at +8, so 32 + 8 is the
         // value and 32 + 16 the host. 7 and h:1 must not appear in the log, while kind 2, which
         // was not touched, must.
         SerializeReceivingInterfaceB_SetValueHostAndKind_Params(m, v, h, 2);
         Put64(m, 32 + 8, 0);  // a null value and host keep their defaults
         Put64(m, 32 + 16, 0);
       },
       "SetValueHostAndKind(v16=0, :0, 2)"},
      {&s.s_receiving_c, ReceivingInterfaceCInfo(), kReceivingInterfaceC_ConnectId, true,
       [&](Message* m) {
         HostAndPort h{"h", 2};
         LookupOptionRecord o{1, 2};
         auto v = c.End("V"), r = c.End("R");
         // The negative value shows that the sign survives the trip through a 32-bit word.
         SerializeReceivingInterfaceC_Connect_Params(m, h, o, -1, v, r);
       },
       "Connect(h:2, opt{1,2}, -1, V, R)"},
      {&s.s_receiving_c, ReceivingInterfaceCInfo(), kReceivingInterfaceC_SetFirstId, true,
       [&](Message* m) { SerializeReceivingInterfaceC_SetFirst_Params(m, 1); }, "SetFirst(1)"},
      {&s.s_receiving_c, ReceivingInterfaceCInfo(), kReceivingInterfaceC_SetSecondId, true,
       [&](Message* m) { SerializeReceivingInterfaceC_SetSecond_Params(m, 2); }, "SetSecond(2)"},
      {&s.s_receiving_c, ReceivingInterfaceCInfo(), kReceivingInterfaceC_SetFlagId, true,
       [&](Message* m) { SerializeReceivingInterfaceC_SetFlag_Params(m, true); }, "SetFlag(true)"},
      {&s.s_receiving_c, ReceivingInterfaceCInfo(), kReceivingInterfaceC_SetFlagAndValueId, true,
       [&](Message* m) { SerializeReceivingInterfaceC_SetFlagAndValue_Params(m, true, 3); },
       "SetFlagAndValue(true, 3)"},
      {&s.s_receiving_d, ReceivingInterfaceDInfo(), kReceivingInterfaceD_TakeRemoteId, false,
       [&](Message* m) {
         auto r = c.End("R");
         SerializeReceivingInterfaceD_TakeRemote_Params(m, r);
       },
       "TakeRemote(R)"},
      {&s.s_receiving_d, ReceivingInterfaceDInfo(), kReceivingInterfaceD_QueryTextId, true,
       [&](Message* m) { SerializeReceivingInterfaceD_QueryText_Params(m, "q", true); }, "QueryText(\"q\", true)"},
      {&s.s_receiving_d, ReceivingInterfaceDInfo(), kReceivingInterfaceD_QueryTextValueId, true,
       [&](Message* m) { SerializeReceivingInterfaceD_QueryTextValue_Params(m, "q", 4, false); },
       "QueryTextValue(\"q\", 4, false)"},
      // The remote (+48) reaches the implementation before the receiver (+12).
      {&s.s_receiving_d, ReceivingInterfaceDInfo(), kReceivingInterfaceD_AttachId, false,
       [&](Message* m) {
         NetEndpointRecord e = Loopback(80);
         EngineValue4 v{5};
         TextEndpointRecord named{"n", Loopback(81)};
         auto r = c.End("R"), v2 = c.End("V");
         SerializeReceivingInterfaceD_Attach_Params(m, 1, e, v, named, 6, r, v2);
         // A handle field stores an index into the message's handle list, not a handle. The
         // remote's field at +48 is read first, then the receiver's at +12, and both are taken out
         // of the message.
         const IpcHandle remote = m->TakeHandle(U32(*m, 32 + 48));
         const IpcHandle receiver = m->TakeHandle(U32(*m, 32 + 12));
         EXPECT_EQ(c.Name(remote), "R");
         EXPECT_EQ(c.Name(receiver), "V");
         // Put back in the other order: the fields, not the list, say which is which.
         const uint32_t vi = m->AppendHandle(receiver), ri = m->AppendHandle(remote);
         // The receiver was appended first and so has the smaller index now. Both fields get their
         // new indexes; the stub then finds the right handle only if it follows the fields, and
         // the expected line still ends in R, V.
         testing::Put32(m, 32 + 12, vi);
         testing::Put32(m, 32 + 48, ri);
       },
       "Attach(1, ep{127.0.0.1:80}, v4=5, n@ep{127.0.0.1:81}, 6, R, V)"},
      // The proxy-lookup client.
      {&s.s_proxy_lookup_client, ProxyLookupClientInfo(), kProxyLookupClient_OnProxyLookupCompleteId, false,
       [&](Message* m) {
         // One entry with a host gives 2=p:8080; in the log, and the result of -2 shows that a
         // negative number arrives unchanged beside a present list.
         std::optional<ProxyListRecord> list = ProxyListRecord{};
         list->servers.push_back(ProxyServerEntry{2, HostAndPort{"p", 8080}});
         SerializeProxyLookupClient_OnProxyLookupComplete_Params(m, -2, list);
       },
       "OnProxyLookupComplete(-2, proxies{2=p:8080;})"},
      // The small value and endpoint interfaces.
      {&s.s_int32_pair, Int32PairSignalInterfaceInfo(), kInt32PairSignalInterface_OnFirstSignalId, false,
       [&](Message* m) { SerializeInt32PairSignalInterface_OnFirstSignal_Params(m, -1); }, "OnFirstSignal(-1)"},
      {&s.s_int32_pair, Int32PairSignalInterfaceInfo(), kInt32PairSignalInterface_OnSecondSignalId, false,
       [&](Message* m) { SerializeInt32PairSignalInterface_OnSecondSignal_Params(m, 2); }, "OnSecondSignal(2)"},
      {&s.s_remote_handoff, RemoteHandoffInterfaceInfo(), kRemoteHandoffInterface_OnRemoteHandoffId, false,
       [&](Message* m) {
         auto r = c.End("R");  // version 0 stays 0
         SerializeRemoteHandoffInterface_OnRemoteHandoff_Params(m, r);
       },
       "OnRemoteHandoff(R)"},
      {&s.s_record_with_receiver, RecordWithReceiverInterfaceInfo(), kRecordWithReceiverInterface_OnRecordId, false,
       [&](Message* m) {
         RegistrationRecord r{"t", 9};
         SerializeRecordWithReceiverInterface_OnRecord_Params(m, r);
       },
       "OnRecord(reg{t,9})"},
      {&s.s_record_with_receiver, RecordWithReceiverInterfaceInfo(), kRecordWithReceiverInterface_OnReceiverId, false,
       [&](Message* m) {
         auto v = c.End("V");
         SerializeRecordWithReceiverInterface_OnReceiver_Params(m, v);
       },
       "OnReceiver(V)"},
      // A union whose size word is 0 is a null value.
      {&s.s_union_with_receiver, UnionWithReceiverInterfaceInfo(), kUnionWithReceiverInterface_OnUnionId, false,
       [&](Message* m) {
         std::optional<ValidateStringUnionVariant> none;
         SerializeUnionWithReceiverInterface_OnUnion_Params(m, none);
       },
       "OnUnion(none)"},
      {&s.s_union_with_receiver, UnionWithReceiverInterfaceInfo(), kUnionWithReceiverInterface_OnUnionId, false,
       [&](Message* m) {
         // The alternative is picked by index, and the log prints by index too: index 2 with 5
         // gives plain5. The row before sends the same method with no value.
         std::optional<ValidateStringUnionVariant> plain = ValidateStringUnionVariant(std::in_place_index<2>, 5u);
         SerializeUnionWithReceiverInterface_OnUnion_Params(m, plain);
       },
       "OnUnion(plain5)"},
      {&s.s_union_with_receiver, UnionWithReceiverInterfaceInfo(), kUnionWithReceiverInterface_OnReceiverId, false,
       [&](Message* m) {
         auto v = c.End("V");
         SerializeUnionWithReceiverInterface_OnReceiver_Params(m, v);
       },
       "OnReceiver(V)"},
      {&s.s_empty_signal, EmptySignalInterfaceInfo(), kEmptySignalInterface_OnSignalId, false,
       [&](Message* m) { SerializeEmptySignalInterface_OnSignal_Params(m); }, "OnSignal()"},
      // The nine-method interface: absent optional values stay absent.
      {&s.s_nine_method, NineMethodInterfaceInfo(), kNineMethodInterface_PrepareId, true,
       [&](Message* m) { SerializeNineMethodInterface_Prepare_Params(m, "https://a/", 3, std::nullopt, true); },
       "Prepare(\"https://a/\", 3, none, true)"},
      {&s.s_nine_method, NineMethodInterfaceInfo(), kNineMethodInterface_PrepareId, true,
       [&](Message* m) {
         // The same method as in the row above, now with the record present and the flag reversed;
         // together they cover both states of the optional.
         SerializeNineMethodInterface_Prepare_Params(m, "https://a/", 3, PickledNativeRecord{4, "k", {}}, false);
       },
       "Prepare(\"https://a/\", 3, pickled{4,k}, false)"},
      {&s.s_nine_method, NineMethodInterfaceInfo(), kNineMethodInterface_AttachId, false,
       [&](Message* m) {
         TextPairRecord p{"a", "b", 1};
         SharedTextValue v{"s"};
         auto r = c.End("R");
         SerializeNineMethodInterface_Attach_Params(m, p, v, r);
       },
       "Attach(pair{a,b,1}, shared{s}, R)"},
      {&s.s_nine_method, NineMethodInterfaceInfo(), kNineMethodInterface_UpdateId, false,
       [&](Message* m) {
         TextPairRecord p{"a", "b", 1};
         std::optional<TextsRecord56> texts = TextsRecord56{};
         // The one field of this record that the log prints; its remaining members keep their
         // defaults.
         texts->text_a = "ta";
         auto r = c.End("R");
         SerializeNineMethodInterface_Update_Params(m, p, 4, "https://u/", texts, true,
                                                    ResponseHeadersRecord{"HTTP/1.1 200 OK", {}}, r);
       },
       "Update(pair{a,b,1}, 4, \"https://u/\", texts{ta}, true, headers{HTTP/1.1 200 OK}, R)"},
      {&s.s_nine_method, NineMethodInterfaceInfo(), kNineMethodInterface_ResolveId, true,
       [&](Message* m) {
         NetEndpointRecord e = Loopback(1);
         // Both optional texts are absent, so two null fields have to arrive as two none and not
         // as empty strings, which would print in quotes.
         SerializeNineMethodInterface_Resolve_Params(m, "https://r/", e, std::nullopt, std::nullopt);
       },
       "Resolve(\"https://r/\", ep{127.0.0.1:1}, none, none)"},
      {&s.s_nine_method, NineMethodInterfaceInfo(), kNineMethodInterface_DescribeId, true,
       [&](Message* m) {
         std::optional<TextsRecord56> none;
         SerializeNineMethodInterface_Describe_Params(m, "https://d/", "d", 5, none, true);
       },
       "Describe(\"https://d/\", \"d\", 5, none, true)"},
      {&s.s_nine_method, NineMethodInterfaceInfo(), kNineMethodInterface_SubmitId, true,
       [&](Message* m) {
         TextPairRecord p{"x", "y", 2};
         SerializeNineMethodInterface_Submit_Params(m, p);
       },
       "Submit(pair{x,y,2})"},
      {&s.s_nine_method, NineMethodInterfaceInfo(), kNineMethodInterface_MeasureId, false,
       [&](Message* m) { SerializeNineMethodInterface_Measure_Params(m, 1, -2, 3); }, "Measure(1, -2, 3)"},
      {&s.s_nine_method, NineMethodInterfaceInfo(), kNineMethodInterface_CollectId, true,
       [&](Message* m) {
         std::optional<TextsRecord56> none;
         SerializeNineMethodInterface_Collect_Params(m, none, {"a", "b"});
       },
       "Collect(none, [\"a\",\"b\"])"},
      {&s.s_nine_method, NineMethodInterfaceInfo(), kNineMethodInterface_BindId, false,
       [&](Message* m) {
         auto v = c.End("V");
         SerializeNineMethodInterface_Bind_Params(m, v);
       },
       "Bind(V)"},
      // The interfaces dispatched in this block.
      {&s.s_three_method_record, ThreeMethodRecordInterfaceInfo(), kThreeMethodRecordInterface_PublishId, false,
       [&](Message* m) {
         SharedTextValue v{"s"};
         std::vector<EngineRecordR1> records(1);
         // Only `first` is set, so the element prints as r1{null,one,0,none,none}: a missing
         // pointer, a text, a zero and two absent optionals.
         records[0].first = "one";
         auto r = c.End("R");
         SerializeThreeMethodRecordInterface_Publish_Params(m, v, "t", records, r);
       },
       "Publish(shared{s}, \"t\", [r1{null,one,0,none,none}], R)"},
      {&s.s_three_method_record, ThreeMethodRecordInterfaceInfo(), kThreeMethodRecordInterface_PublishId, false,
       [&](Message* m) {
         SharedTextValue v{"s"};
         std::vector<EngineRecordR1> records(1);
         auto r = c.End("R");
         // Written with one element before its pointer is cleared, so an empty list in the log can
         // only come from the null field and not from what the sender wrote.
         SerializeThreeMethodRecordInterface_Publish_Params(m, v, "t", records, r);
         Put64(m, 32 + 24, 0);  // a null record array is an empty one
       },
       "Publish(shared{s}, \"t\", [], R)"},
      {&s.s_three_method_record, ThreeMethodRecordInterfaceInfo(), kThreeMethodRecordInterface_PauseId, false,
       [&](Message* m) { SerializeThreeMethodRecordInterface_Pause_Params(m); }, "Pause()"},
      {&s.s_three_method_record, ThreeMethodRecordInterfaceInfo(), kThreeMethodRecordInterface_ResumeId, false,
       [&](Message* m) { SerializeThreeMethodRecordInterface_Resume_Params(m); }, "Resume()"},
      {&s.s_direct_dispatch, DirectDispatchInterfaceInfo(), kDirectDispatchInterface_SetLevelId, false,
       [&](Message* m) { SerializeDirectDispatchInterface_SetLevel_Params(m, 1); }, "SetLevel(1)"},
      {&s.s_direct_dispatch, DirectDispatchInterfaceInfo(), kDirectDispatchInterface_SetLevelAndModeId, false,
       [&](Message* m) { SerializeDirectDispatchInterface_SetLevelAndMode_Params(m, 1, 200); },
       "SetLevelAndMode(1, 200)"},
      {&s.s_direct_dispatch, DirectDispatchInterfaceInfo(), kDirectDispatchInterface_SetLimitAndModeId, false,
       [&](Message* m) { SerializeDirectDispatchInterface_SetLimitAndMode_Params(m, 2, 7); },
       "SetLimitAndMode(2, 7)"},
      {&s.s_direct_dispatch, DirectDispatchInterfaceInfo(), kDirectDispatchInterface_SetDeadlineId, false,
       [&](Message* m) {
         // 123 is written first so that the logged 0 can only come from the cleared pointer.
         SerializeDirectDispatchInterface_SetDeadline_Params(m, 123);
         Put64(m, 32 + 8, 0);  // a null time is time 0
       },
       "SetDeadline(0)"},
      {&s.s_direct_dispatch, DirectDispatchInterfaceInfo(), kDirectDispatchInterface_SetNamedValueId, false,
       [&](Message* m) {
         Int32StringStateRecord r{4, "n", 1};
         // The record is sent intact here; the next row sends the same one and clears its pointer,
         // so the pair shows both outcomes for one method.
         SerializeDirectDispatchInterface_SetNamedValue_Params(m, r);
       },
       "SetNamedValue(state{4,n,1})"},
      {&s.s_direct_dispatch, DirectDispatchInterfaceInfo(), kDirectDispatchInterface_SetNamedValueId, false,
       [&](Message* m) {
         Int32StringStateRecord r{4, "n", 1};
         SerializeDirectDispatchInterface_SetNamedValue_Params(m, r);
         Put64(m, 32 + 8, 0);  // a null record is the empty one
       },
       "SetNamedValue(state{0,,0})"},
      {&s.s_headers_and_remotes, HeadersAndRemotesInterfaceInfo(), kHeadersAndRemotesInterface_ConnectId, false,
       [&](Message* m) {
         auto r = c.End("R"), v = c.End("V");
         SerializeHeadersAndRemotesInterface_Connect_Params(m, r, v, ResponseHeadersRecord{"HTTP/1.1 204", {}});
       },
       "Connect(R, V, headers{HTTP/1.1 204})"},
      {&s.s_headers_and_remotes, HeadersAndRemotesInterfaceInfo(), kHeadersAndRemotesInterface_SetValueId, false,
       [&](Message* m) {
         std::optional<SignedValueRecord> v = SignedValueRecord{3, 4};
         SerializeHeadersAndRemotesInterface_SetValue_Params(m, v);
       },
       "SetValue(signed{3,4})"},
      {&s.s_int32_string, Int32StringInterfaceInfo(), kInt32StringInterface_SetTextId, false,
       [&](Message* m) { SerializeInt32StringInterface_SetText_Params(m, 1, "t"); }, "SetText(1, \"t\")"},
      {&s.s_int32_string, Int32StringInterfaceInfo(), kInt32StringInterface_ClearId, false,
       [&](Message* m) { SerializeInt32StringInterface_Clear_Params(m, 2); }, "Clear(2)"},
      {&s.s_four_method, FourMethodStringInterfaceInfo(), kFourMethodStringInterface_StartId, false,
       [&](Message* m) {
         // The first value is 5 before the pointer is cleared, and the log must show signed{-2,0}.
         // This record does not start at zero: a stub that filled in zeroes would print
         // signed{0,0} and fail.
         SignedValueRecord r{5, 0};
         SerializeFourMethodStringInterface_Start_Params(m, 1, r);
         Put64(m, 32 + 16, 0);  // a null record is the initial one
       },
       "Start(1, signed{-2,0})"},
      {&s.s_four_method, FourMethodStringInterfaceInfo(), kFourMethodStringInterface_SetNameId, false,
       [&](Message* m) { SerializeFourMethodStringInterface_SetName_Params(m, "n"); }, "SetName(\"n\")"},
      {&s.s_four_method, FourMethodStringInterfaceInfo(), kFourMethodStringInterface_SetNamedValueId, false,
       [&](Message* m) { SerializeFourMethodStringInterface_SetNamedValue_Params(m, 2, "m"); },
       "SetNamedValue(2, \"m\")"},
      {&s.s_four_method, FourMethodStringInterfaceInfo(), kFourMethodStringInterface_OpenId, false,
       [&](Message* m) {
         std::optional<ValidateStringUnionVariant> none;
         auto r = c.End("R");
         SerializeFourMethodStringInterface_Open_Params(m, "o", 1, none, r);
       },
       "Open(\"o\", 1, none, R)"},
      {&s.s_sibling_four_method, SiblingFourMethodInterfaceInfo(), kSiblingFourMethodInterface_StartId, false,
       [&](Message* m) { SerializeSiblingFourMethodInterface_Start_Params(m, 1); }, "Start(1)"},
      {&s.s_sibling_four_method, SiblingFourMethodInterfaceInfo(), kSiblingFourMethodInterface_SetNameId, false,
       [&](Message* m) { SerializeSiblingFourMethodInterface_SetName_Params(m, "n"); }, "SetName(\"n\")"},
      {&s.s_sibling_four_method, SiblingFourMethodInterfaceInfo(), kSiblingFourMethodInterface_SetNamedValueId,
       false, [&](Message* m) { SerializeSiblingFourMethodInterface_SetNamedValue_Params(m, 2, "m"); },
       "SetNamedValue(2, \"m\")"},
      {&s.s_sibling_four_method, SiblingFourMethodInterfaceInfo(), kSiblingFourMethodInterface_OpenId, false,
       [&](Message* m) {
         // Alternative 0 holds two bytes, which print as bytes2; the sibling interface is thereby
         // tested with a present union, while the one before it gets none.
         std::optional<ValidateStringUnionVariant> bytes =
             ValidateStringUnionVariant(std::in_place_index<0>, std::vector<uint8_t>{1, 2});
         auto r = c.End("R");
         SerializeSiblingFourMethodInterface_Open_Params(m, "o", 2, bytes, r);
       },
       "Open(\"o\", 2, bytes2, R)"},
      {&s.s_string_and_remotes, StringAndRemotesInterfaceInfo(), kStringAndRemotesInterface_OpenId, false,
       [&](Message* m) {
         // The receiver comes before the remote in this method, the reverse of
         // ReceivingInterfaceD's Attach.
         auto v = c.End("V"), r = c.End("R");
         SerializeStringAndRemotesInterface_Open_Params(m, "s", v, r);
       },
       "Open(\"s\", V, R)"},
      {&s.s_text_record_notice, TextRecordNoticeInfo(), kTextRecordNotice_NoticeId, false,
       [&](Message* m) {
         SharedTextValue v{"t"};
         SerializeTextRecordNotice_Notice_Params(m, v);
       },
       "Notice(shared{t})"},
      // The three three-method interfaces.
      {&s.s_three_method_resource, ThreeMethodResourceInterfaceInfo(), kThreeMethodResourceInterface_LoadId, false,
       [&](Message* m) {
         UrlVectorStringRecord r;
         r.url = "https://l/";
         // One element with only its key set; the log shows [k] between the URL and the text.
         r.elements.resize(1);
         r.elements[0].key = "k";
         r.text = "x";
         SerializeThreeMethodResourceInterface_Load_Params(m, r);
       },
       "Load(res{https://l/,[k],x})"},
      {&s.s_three_method_resource, ThreeMethodResourceInterfaceInfo(), kThreeMethodResourceInterface_ResizeId, false,
       [&](Message* m) { SerializeThreeMethodResourceInterface_Resize_Params(m, "r", 1, 2); },
       "Resize(\"r\", 1, 2)"},
      // Both handles arrive with an empty record.
      {&s.s_three_method_resource, ThreeMethodResourceInterfaceInfo(), kThreeMethodResourceInterface_OpenId, false,
       [&](Message* m) {
         auto r = c.End("R"), v = c.End("V");
         UrlEndpointStringsRecord empty;
         // The order in which the two handles are created is unspecified, which does no harm
         // because each gets its name when it is made. The message carries them, and the
         // implementation closes them.
         SerializeThreeMethodResourceInterface_Open_Params(m, r, v, empty, c.Handle("H1"), c.Handle("H2"));
       },
       "Open(R, V, details{,,ep{:0},[],,,}, H1, H2)"},
      {&s.s_flag_value, FlagValueInterfaceInfo(), kFlagValueInterface_SetValueId, false,
       [&](Message* m) { SerializeFlagValueInterface_SetValue_Params(m, true, 1, -5); }, "SetValue(true, 1, -5)"},
      // An empty byte array is an empty string.
      {&s.s_flag_value, FlagValueInterfaceInfo(), kFlagValueInterface_SetTextId, false,
       [&](Message* m) { SerializeFlagValueInterface_SetText_Params(m, false, 7, ""); },
       "SetText(false, 7, \"\")"},
      {&s.s_flag_value, FlagValueInterfaceInfo(), kFlagValueInterface_ResetId, false,
       [&](Message* m) { SerializeFlagValueInterface_Reset_Params(m); }, "Reset()"},
      {&s.s_sibling_flag_value, SiblingFlagValueInterfaceInfo(), kSiblingFlagValueInterface_SetValueId, false,
       [&](Message* m) { SerializeSiblingFlagValueInterface_SetValue_Params(m, 1, 2); }, "SetValue(1, 2)"},
      {&s.s_sibling_flag_value, SiblingFlagValueInterfaceInfo(), kSiblingFlagValueInterface_ResetId, false,
       [&](Message* m) { SerializeSiblingFlagValueInterface_Reset_Params(m); }, "Reset()"},
      {&s.s_sibling_flag_value, SiblingFlagValueInterfaceInfo(), kSiblingFlagValueInterface_SetTextId, false,
       [&](Message* m) { SerializeSiblingFlagValueInterface_SetText_Params(m, 3, "y"); }, "SetText(3, \"y\")"},
  };
  // Watches over the entire loop: no row may cause a report, including those whose pointers were
  // cleared or whose handles were rearranged.
  testing::ReportWatch watch;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    // A new message for each row, with the method's id and either the reply flag or no flag at
    // all.
    Message m(row.id, row.reply ? kMessageExpectsResponse : 0);
    // Filling also applies the row's changes, such as cleared pointers, so the check that follows
    // sees the message as the stub will.
    row.fill(&m);
    // What the senders write passes the interface's table.
    EXPECT_TRUE(ValidateMessageForInterface(&m, row.info));
    // Cleared for each row because the comparison below is with a list of exactly one line. A
    // second call of the implementation would fail as clearly as none.
    calls_.log.clear();
    EXPECT_TRUE(Dispatch(row.stub, &m));
    EXPECT_EQ(calls_.log, std::vector<std::string>{row.expected});
  }
  EXPECT_TRUE(watch.reports().empty());

  // Every stub refuses an id of another interface without reading its (empty) payload.
  const std::vector<MessageReceiver*> all = {
      &s.s_three_method_service, &s.s_record_and_flag, &s.s_enum_with_times, &s.s_remote_handover,
      &s.s_receiving_a, &s.s_receiving_b, &s.s_receiving_c, &s.s_receiving_d, &s.s_proxy_lookup_client,
      &s.s_int32_pair, &s.s_remote_handoff, &s.s_record_with_receiver, &s.s_union_with_receiver,
      &s.s_empty_signal, &s.s_nine_method, &s.s_three_method_record, &s.s_direct_dispatch,
      &s.s_headers_and_remotes, &s.s_int32_string, &s.s_four_method, &s.s_sibling_four_method,
      &s.s_string_and_remotes, &s.s_text_record_notice, &s.s_three_method_resource, &s.s_flag_value,
      &s.s_sibling_flag_value};
  // Starts the refusal part with an empty log, as the last row's line is still in it.
  calls_.log.clear();
  for (MessageReceiver* stub : all) {
    // The id of the empty signal is foreign to each stub except its own, which gets the id of
    // Int32StringInterface's Clear instead.
    const uint32_t foreign = stub == &s.s_empty_signal ? kInt32StringInterface_ClearId : kEmptySignalInterface_OnSignalId;
    // Tried with and without the reply flag, so that both Accept and AcceptWithResponder are shown
    // to refuse.
    for (uint32_t flags : {0u, kMessageExpectsResponse}) {
      Message m(foreign, flags);
      // Just eight bytes and no parameters. A stub that tried to read them for one of its methods
      // could call an implementation or report a failed read; the checks after the loop rule out
      // both.
      m.Allocate(8);
      EXPECT_FALSE(Dispatch(stub, &m));
    }
  }
  EXPECT_TRUE(calls_.log.empty());
  EXPECT_TRUE(watch.reports().empty());
}

// Reads that fail are reported with the interface's text and the method's ordinal, and reach no
// implementation; the responder of a reply method is let go.
TEST_F(FirstBlockInterfacesTest, FailedReadsReportTheirOrdinals) {
  Calls& c = calls_;
  Stubs& s = stubs_;
  struct Failure {
    MessageReceiver* stub;
    uint32_t id;
    bool reply;
    // Writes a message the sender could produce and then spoils a single field, so the failure has
    // one cause.
    std::function<void(Message*)> fill;
    const char* interface_name;
    // The number the report has to carry. It belongs to the interface's own numbering and may have
    // gaps: DirectDispatchInterface, with five methods, uses 7 and 9.
    uint32_t ordinal;
  };
  // A string pointer past the end of the message.
  const auto dangling = [](Message* m, uint32_t field) { Put64(m, 32 + field, 0x1000); };
  const std::vector<Failure> failures = {
      {&s.s_three_method_service, kThreeMethodServiceInterface_OnRecordPairWithRemoteId, false,
       [&](Message* m) {
         EngineRecordR1 r1;
         TextPairRecord r2;
         auto e = c.End("C");
         SerializeThreeMethodServiceInterface_OnRecordPairWithRemote_Params(m, r1, r2, e);
         dangling(m, 16);
       },
       kThreeMethodServiceInterfaceName, 1},
      {&s.s_three_method_service, kThreeMethodServiceInterface_OnFlagsAndListsId, false,
       [&](Message* m) {
         FlagsAndListsRecord r;
         SerializeThreeMethodServiceInterface_OnFlagsAndLists_Params(m, r);
         dangling(m, 8);
       },
       kThreeMethodServiceInterfaceName, 2},
      // An enumeration value outside its set.
      {&s.s_enum_with_times, kEnumWithTimesInterface_OnEnumWithTimesId, false,
       [&](Message* m) {
         SerializeEnumWithTimesInterface_OnEnumWithTimes_Params(m, 1, 0, 0, 0);
         // The sender is given the valid value 1, and 5 is then put over the kind at +8, so the
         // refusal has to come from the reading side. The value 4 is still accepted elsewhere in
         // these tests.
         testing::Put32(m, 32 + 8, 5);
       },
       kEnumWithTimesInterfaceName, 0},
      {&s.s_receiving_a, kReceivingInterfaceA_OpenId, true,
       [&](Message* m) {
         HostAndPort h{"h", 1};
         InterfaceEndpoint none;
         InterfaceEndpoint none2;
         // The endpoints are empty, so the request holds no handles to clean up and the broken
         // host pointer at +8 is its only flaw.
         SerializeReceivingInterfaceA_Open_Params(m, h, 1, none, none2);
         dangling(m, 8);
       },
       kReceivingInterfaceAName, 0},
      {&s.s_receiving_b, kReceivingInterfaceB_SetValueHostAndKindId, true,
       [&](Message* m) {
         EngineValue16 v;
         HostAndPort h;
         SerializeReceivingInterfaceB_SetValueHostAndKind_Params(m, v, h, 0);
         // Only the kind at +24 is changed. The value 4 is refused, while 3 is kept in the corpus
         // as an accepted one.
         testing::Put32(m, 32 + 24, 4);
       },
       kReceivingInterfaceBName, 2},
      {&s.s_receiving_c, kReceivingInterfaceC_ConnectId, true,
       [&](Message* m) {
         HostAndPort h;
         LookupOptionRecord o;
         InterfaceEndpoint none, none2;
         SerializeReceivingInterfaceC_Connect_Params(m, h, o, 1, none, none2);
         // Not every null pointer is tolerated: SetValueHostAndKind takes null for its value and
         // host and fills in defaults, but here the read fails.
         Put64(m, 32 + 16, 0);  // the option record may not be null
       },
       kReceivingInterfaceCName, 0},
      {&s.s_receiving_d, kReceivingInterfaceD_QueryTextValueId, true,
       [&](Message* m) {
         SerializeReceivingInterfaceD_QueryTextValue_Params(m, "q", 1, true);
         dangling(m, 8);
       },
       kReceivingInterfaceDName, 2},
      {&s.s_receiving_d, kReceivingInterfaceD_AttachId, false,
       [&](Message* m) {
         NetEndpointRecord e;
         EngineValue4 v;
         TextEndpointRecord named;
         InterfaceEndpoint r = c.End("R"), v2 = c.End("V");
         SerializeReceivingInterfaceD_Attach_Params(m, 0, e, v, named, -1, r, v2);
         // The kind at +8 is put outside its set while both endpoints are real, so the message is
         // refused with handles still in it.
         testing::Put32(m, 32 + 8, 6);
       },
       kReceivingInterfaceDName, 3},
      {&s.s_record_with_receiver, kRecordWithReceiverInterface_OnRecordId, false,
       [&](Message* m) {
         RegistrationRecord r;
         SerializeRecordWithReceiverInterface_OnRecord_Params(m, r);
         dangling(m, 8);
       },
       kRecordWithReceiverInterfaceName, 0},
      {&s.s_nine_method, kNineMethodInterface_UpdateId, false,
       [&](Message* m) {
         TextPairRecord p;
         std::optional<TextsRecord56> none;
         InterfaceEndpoint r;
         SerializeNineMethodInterface_Update_Params(m, p, 0, "", none, false, ResponseHeadersRecord{}, r);
         // The field at +40 is broken and the rest is left as written, which shows that a failure
         // in the middle of a long parameter list is enough to stop the call.
         dangling(m, 40);
       },
       kNineMethodInterfaceName, 2},
      {&s.s_nine_method, kNineMethodInterface_CollectId, true,
       [&](Message* m) {
         std::optional<TextsRecord56> none;
         SerializeNineMethodInterface_Collect_Params(m, none, {});
         dangling(m, 16);
       },
       kNineMethodInterfaceName, 7},
      {&s.s_direct_dispatch, kDirectDispatchInterface_SetDeadlineId, false,
       [&](Message* m) {
         SerializeDirectDispatchInterface_SetDeadline_Params(m, 1);
         // The same field may be null, which gives time 0, but a pointer that leads outside the
         // message is a failed read.
         dangling(m, 8);
       },
       kDirectDispatchInterfaceName, 7},
      {&s.s_direct_dispatch, kDirectDispatchInterface_SetNamedValueId, false,
       [&](Message* m) {
         Int32StringStateRecord r{1, "x", 1};
         SerializeDirectDispatchInterface_SetNamedValue_Params(m, r);
         // Null would give the empty record here; a pointer out of range must not be treated the
         // same way.
         dangling(m, 8);
       },
       kDirectDispatchInterfaceName, 9},
      {&s.s_four_method, kFourMethodStringInterface_OpenId, false,
       [&](Message* m) {
         std::optional<ValidateStringUnionVariant> none;
         InterfaceEndpoint r;
         SerializeFourMethodStringInterface_Open_Params(m, "o", 0, none, r);
         // Writes 3 over the kind at +16; the rows of the first test use 1 and 2 for this field.
         testing::Put32(m, 32 + 16, 3);
       },
       kFourMethodStringInterfaceName, 3},
      {&s.s_sibling_flag_value, kSiblingFlagValueInterface_SetTextId, false,
       [&](Message* m) {
         SerializeSiblingFlagValueInterface_SetText_Params(m, 1, "y");
         // The text sits at +16 in this struct; the small number before it remains valid.
         dangling(m, 16);
       },
       kSiblingFlagValueInterfaceName, 2},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(std::string(f.interface_name) + " " + std::to_string(f.ordinal));
    // Created anew in each round, so the count of one below refers to this failure alone.
    testing::ReportWatch watch;
    // No validator runs in this test. The message goes straight to the stub, so the report must
    // come from the stub's own reading.
    Message m(f.id, f.reply ? kMessageExpectsResponse : 0);
    f.fill(&m);
    calls_.log.clear();
    if (f.reply) {
      // Dispatch is not used here because the responder's reference count has to be checked while
      // the test still holds it.
      IpcHandle a = 0, b = 0;
      ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
      auto responder = Endpoint::Create(a, ProxyLookupClientInfo(), base::GetCurrentSequencedTaskRunner());
      responder->Start(nullptr);
      EXPECT_FALSE(f.stub->AcceptWithResponder(&m, responder));
      // One reference means that only the test's own is left: the stub may not keep the responder
      // in a callback for a request it refused.
      EXPECT_EQ(responder.use_count(), 1);
      responder->Close();
      core::Close(b);
    } else {
      EXPECT_FALSE(f.stub->Accept(&m));
    }
    EXPECT_TRUE(calls_.log.empty());
    const auto reports = watch.reports();
    // Asserted, because the next checks index the first report and would read past the end of an
    // empty list.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 17);
    EXPECT_EQ(reports[0].interface_name, f.interface_name);
    EXPECT_EQ(reports[0].ordinal, f.ordinal);
    // The failed read was of a request, also where the method expects a reply.
    EXPECT_FALSE(reports[0].is_response);
  }
}

// The storage-backed service's messages as its proxy writes them, and the stub's reading of a
// record whose first part fails.
TEST_F(FirstBlockInterfacesTest, ServiceMessagesAndARecordWhoseFirstPartFails) {
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  // This endpoint only sends, and the test reads the raw bytes at `b`, so the checks see what the
  // proxy wrote before any stub has touched it.
  auto endpoint = Endpoint::Create(a, ThreeMethodServiceInterfaceInfo(), base::GetCurrentSequencedTaskRunner());
  ThreeMethodServiceInterfaceProxy proxy(endpoint);
  FlagsAndListsRecord record;
  // The first and the last flag are set, which makes the packed byte checked below 1 + 8 = 0x09; a
  // shifted or reversed bit order would give another value.
  record.f0 = record.f3 = true;
  proxy.SendFlagsAndLists(record);
  Message sent = testing::ReadWhenThere(b);
  ASSERT_TRUE(sent.has_header());
  EXPECT_EQ(sent.method_id(), kThreeMethodServiceInterface_OnFlagsAndListsId);
  EXPECT_EQ(sent.flags(), 0u);
  // The first parameter is a pointer at +8 of the struct that follows the 32-byte header.
  const uint64_t s = Follow(sent, 32 + 8);
  ASSERT_NE(s, 0u);
  // 32 bytes in all: 8 of struct header, 8 that hold the flag byte and padding, and two list
  // pointers at +16 and +24.
  EXPECT_EQ(U32(sent, s), 32u);
  EXPECT_EQ(sent.data()[s + 8], 0x09);
  // Empty lists are not null on the wire. Each pointer leads to an array of 8 bytes with 0
  // elements, that is, a header and nothing after it.
  for (uint64_t list : {s + 16, s + 24}) {
    const uint64_t array = Follow(sent, list);
    ASSERT_NE(array, 0u);
    EXPECT_EQ(U32(sent, array), 8u);
    EXPECT_EQ(U32(sent, array + 4), 0u);
  }
  // The two remotes move into the message: handles 0 and 1 with their versions.
  InterfaceEndpoint first = calls_.End("A", 1), second = calls_.End("B", 2);
  proxy.SendTwoRemotes(std::move(first), std::move(second));
  Message remotes = testing::ReadWhenThere(b);
  EXPECT_EQ(remotes.method_id(), kThreeMethodServiceInterface_OnTwoRemotesId);
  // Each remote fills eight bytes, with its version in the second word: 1 at +12 for the first and
  // 2 at +20 for the second.
  EXPECT_EQ(U32(remotes, 32 + 12), 1u);
  EXPECT_EQ(U32(remotes, 32 + 20), 2u);
  EXPECT_EQ(remotes.handle_count(), 2u);
  endpoint->Close();
  core::Close(b);
  // The lookup needs only the id in the header, so a message without any payload will do.
  EXPECT_EQ(ThreeMethodServiceInterfaceMethodInfo(Message(kThreeMethodServiceInterface_OnTwoRemotesId, 0)), &ThreeMethodServiceInterface_OnTwoRemotes_StableHash);
  EXPECT_EQ(ThreeMethodServiceInterfaceMethodInfo(Message(kThreeMethodServiceInterface_OnFlagsAndListsId, 0)), &ThreeMethodServiceInterface_OnFlagsAndLists_StableHash);

  // A null R2 reaches slot 2 as an empty record; the test peer writes the message.
  IpcHandle c = 0, d = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &c, &d), core::kOk);
  auto peer_end = Endpoint::Create(c, ThreeMethodServiceInterfaceInfo(), base::GetCurrentSequencedTaskRunner());
  EngineRecordR1 r1;
  r1.first = "f";
  TextPairRecord r2{"x", "y", 1};
  // The proxy only writes here; the null in place of the second record is put in after the message
  // has been read back from the pipe.
  ThreeMethodServicePeerProxy(peer_end).SendRecordPairWithRemote(r1, r2, calls_.End("C"));
  Message pair = testing::ReadWhenThere(d);
  peer_end->Close();
  core::Close(d);
  // Clears the second record's pointer at +16; x, y and 1 must not reach the implementation, which
  // is to see pair{,,0}.
  Put64(&pair, 32 + 16, 0);
  // Null has to pass the validator too, or the stub would never meet this case behind an endpoint.
  EXPECT_TRUE(ThreeMethodServiceInterfaceMessageValidator(&pair));
  EXPECT_TRUE(stubs_.s_three_method_service.Accept(&pair));
  // None of the messages read earlier in this test went to a stub, so this is the first line in
  // the log. The name C is found only if the handle keeps its value across the pipe.
  EXPECT_EQ(calls_.log, std::vector<std::string>{"OnRecordPairWithRemote(r1{null,f,0,none,none}, pair{,,0}, C)"});

  // A record whose P1 does not read is not passed on, and P2 (with its handle) is not read.
  testing::ReportWatch watch;
  std::optional<ServiceRecord72> service = ServiceRecord72{};
  service->p1 = ServicePartA{1, {"t"}};
  // The second part carries a handle, which serves as a marker: reading that part would take the
  // handle out of the message.
  service->p2 = ServicePartB{"b", calls_.Handle("P2")};
  Message m(kRecordAndFlagReceiver_StoreServiceRecord72Id, 0);
  SerializeRecordAndFlagReceiver_StoreServiceRecord72_Params(&m, service);
  ASSERT_EQ(m.handle_count(), 1u);
  const uint64_t rec = Follow(m, 32 + 8);
  const uint64_t p1 = Follow(m, rec + 8);
  // The size word says 8, which is the struct header alone and leaves no room for the word and the
  // texts. The pointer itself is still good, so it is the struct's own check that has to fail.
  testing::Put32(&m, p1, 8);  // a P1 struct too short to hold its fields
  calls_.log.clear();
  EXPECT_FALSE(stubs_.s_record_and_flag.Accept(&m));
  EXPECT_TRUE(calls_.log.empty());
  ASSERT_EQ(watch.reports().size(), 1u);
  EXPECT_EQ(watch.reports()[0].ordinal, 0u);
  EXPECT_EQ(watch.reports()[0].interface_name, kRecordAndFlagReceiverName);
  // The handle is still at index 0 and still named P2, which proves that the second part was not
  // read. Taking it makes the test its owner, so it is closed by hand below.
  const IpcHandle still_there = m.TakeHandle(0);
  EXPECT_EQ(calls_.Name(still_there), "P2");
  core::Close(still_there);

  // A null record pointer is passed on as no record.
  Message null_record(kRecordAndFlagReceiver_StoreServiceRecord72Id, 0);
  std::optional<ServiceRecord72> none;
  SerializeRecordAndFlagReceiver_StoreServiceRecord72_Params(&null_record, none);
  EXPECT_EQ(U64(null_record, 32 + 8), 0u);
  // Accepted with none, in contrast to the spoiled record above: an absent record is a valid
  // argument, an unreadable one is not. The log was cleared before that refusal, so this is its
  // only line.
  EXPECT_TRUE(stubs_.s_record_and_flag.Accept(&null_record));
  EXPECT_EQ(calls_.log, std::vector<std::string>{"StoreServiceRecord72(none)"});
}

// The enumeration's pickle payload fills +8 whole, null times arrive as 0, and the proxies of the
// single-method interfaces write their structs.
TEST_F(FirstBlockInterfacesTest, EnumerationPayloadsAndTimes) {
  // Over a dirty field the payload leaves nothing of what was there.
  Message dirty(0, 0);
  const uint32_t at = dirty.Allocate(16);
  // Filling the block with 0xff makes each byte that the writer leaves alone visible.
  std::memset(dirty.data() + at, 0xff, 16);
  WriteNativeEnumField(2, &dirty, at + 8);
  // All four bytes at +8 have to be replaced: writing only the low byte of 2 would leave
  // 0xffffff02.
  EXPECT_EQ(U32(dirty, at + 8), 2u);
  // The word after the field must survive. In the parameter struct checked below, that place at
  // +12 holds the count, which a wider write would destroy.
  EXPECT_EQ(U32(dirty, at + 12), 0xffffffffu);

  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  auto endpoint = Endpoint::Create(a, EnumWithTimesInterfaceInfo(), base::GetCurrentSequencedTaskRunner());
  EnumWithTimesInterfaceProxy(endpoint).SendEnumWithTimes(4, 11, 22, 7);
  Message sent = testing::ReadWhenThere(b);
  endpoint->Close();
  core::Close(b);
  EXPECT_EQ(sent.method_id(), kEnumWithTimesInterface_OnEnumWithTimesId);
  // 32 bytes: an 8-byte header, the kind and the count of 4 bytes each, and two 8-byte pointers to
  // the times.
  EXPECT_EQ(U32(sent, 32), 32u);
  EXPECT_EQ(U32(sent, 32 + 8), 4u);
  // The count is the last argument but lies directly after the kind, where it fills the space
  // before the first pointer.
  EXPECT_EQ(U32(sent, 32 + 12), 7u);
  // Each time is a small struct of its own, with its 64-bit value after the 8-byte header; this is
  // why a time can be null at all.
  EXPECT_EQ(testing::I64(sent, Follow(sent, 32 + 16) + 8), 11);
  EXPECT_EQ(testing::I64(sent, Follow(sent, 32 + 24) + 8), 22);
  // The pointers are cleared after the values were checked. 11 and 22 have to turn into 0 in the
  // log, while 4 and 7 stay as they are.
  Put64(&sent, 32 + 16, 0);
  Put64(&sent, 32 + 24, 0);
  EXPECT_TRUE(EnumWithTimesInterfaceMessageValidator(&sent));
  EXPECT_TRUE(stubs_.s_enum_with_times.Accept(&sent));
  EXPECT_EQ(calls_.log, std::vector<std::string>{"OnEnumWithTimes(4, 0, 0, 7)"});
  EXPECT_EQ(EnumWithTimesInterfaceMethodInfo(Message(kEnumWithTimesInterface_OnEnumWithTimesId, 0)), &EnumWithTimesInterface_OnEnumWithTimes_StableHash);
  EXPECT_EQ(RemoteHandoverInterfaceMethodInfo(Message(kRemoteHandoverInterface_OnRemoteHandoverId, 0)), &RemoteHandoverInterface_OnRemoteHandover_StableHash);
}

// The proxy-lookup client's message: an absent list is 0 at +16, an empty one a list struct whose
// array is {8, 0}; the result goes as given.
TEST_F(FirstBlockInterfacesTest, ProxyLookupAnswersAbsentAndEmptyLists) {
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
  auto endpoint = Endpoint::Create(a, ProxyLookupClientInfo(), base::GetCurrentSequencedTaskRunner());
  ProxyLookupClientProxy proxy(endpoint);
  // An absent list and a present one without servers are different values and have to stay so on
  // the wire.
  std::optional<ProxyListRecord> none, empty_list = ProxyListRecord{};
  proxy.SendProxyLookupComplete(-105, none);
  // Both messages are sent before either is read; the pipe keeps their order, and the different
  // results, -105 and -7, tell them apart.
  proxy.SendProxyLookupComplete(-7, empty_list);
  Message absent = testing::ReadWhenThere(b);
  Message empty = testing::ReadWhenThere(b);
  endpoint->Close();
  core::Close(b);
  EXPECT_EQ(absent.method_id(), kProxyLookupClient_OnProxyLookupCompleteId);
  EXPECT_EQ(absent.flags(), 0u);
  // 24 bytes: the header, the result at +8 with padding, and the list pointer at +16.
  EXPECT_EQ(U32(absent, 32), 24u);
  EXPECT_EQ(static_cast<int32_t>(U32(absent, 32 + 8)), -105);
  EXPECT_EQ(U64(absent, 32 + 16), 0u);
  // The message ends with the parameter struct, so nothing was written for the absent list.
  EXPECT_EQ(absent.size(), 32u + 24u);
  EXPECT_EQ(static_cast<int32_t>(U32(empty, 32 + 8)), -7);
  const uint64_t list = Follow(empty, 32 + 16);
  ASSERT_NE(list, 0u);
  // The list struct is 16 bytes, a header and one pointer, and that pointer leads to an array
  // without elements and not to null.
  EXPECT_EQ(U32(empty, list), 16u);
  const uint64_t array = Follow(empty, list + 8);
  ASSERT_NE(array, 0u);
  EXPECT_EQ(U32(empty, array), 8u);
  EXPECT_EQ(U32(empty, array + 4), 0u);
  // Both forms have to pass the client's validator, otherwise an answer without proxies could not
  // be delivered.
  for (Message* m : {&absent, &empty}) EXPECT_TRUE(ProxyLookupClientMessageValidator(m));
  EXPECT_EQ(ProxyLookupClientMethodInfo(Message(kProxyLookupClient_OnProxyLookupCompleteId, 0)), &ProxyLookupClient_OnProxyLookupComplete_StableHash);
  EXPECT_EQ(ProxyLookupClientMethodInfo(absent), &ProxyLookupClient_OnProxyLookupComplete_StableHash);
  Message other(kEmptySignalInterface_OnSignalId, 0);
  // An id of another interface has no method info here and gives null, so a caller can tell it
  // from a known one.
  EXPECT_EQ(ProxyLookupClientMethodInfo(other), nullptr);
}

// Across a pipe: the test peers send what only a stub here serves, through the endpoint's
// validation; the remote and receiver of ReceivingInterfaceD's Attach arrive remote first.
class FirstBlockPipeTest : public testing::PipePairTest {};

TEST_F(FirstBlockPipeTest, PeersReachTheStubsThroughValidation) {
  // Declared before the implementation and the stub, which log into it, and so destroyed after
  // them. This fixture does not set g_calls, so the test does.
  Calls calls;
  g_calls = &calls;
  ReceivingDImpl impl;
  ReceivingInterfaceDStub stub(&impl);
  // The callee is started first, so that the stub is in place before the caller can send anything.
  StartCallee(ReceivingInterfaceDInfo(), &stub);
  StartCaller(ReceivingInterfaceDInfo());
  base::WaitableEvent answered;
  // The peer proxy is used on the thread of the caller's endpoint, while the stub runs on the
  // callee's.
  testing::RunOn(caller_thread_, [&] {
    ReceivingDPeerProxy peer(caller_);
    NetEndpointRecord e;
    e.address.bytes = {10, 0, 0, 1};
    e.port = 9;
    EngineValue4 v{1};
    TextEndpointRecord named{"n", e};
    // Both handles are named while the arguments are built, before the message leaves. Calls takes
    // no lock, so no name may be added while the callee's thread looks names up, and QueryText
    // adds none.
    peer.Attach(2, e, v, named, -1, InterfaceEndpoint(calls.Handle("R"), 3), InterfaceEndpoint(calls.Handle("V")));
    // Attach has no reply to wait for. This request follows it on the same pipe, so once its
    // answer has come, Attach has been handled as well.
    peer.QueryText("q", true, base::BindOnce([](base::WaitableEvent* done) { done->Signal(); }, &answered));
  });
  answered.Wait();
  // An empty task on the callee's thread takes its turn after the dispatch that sent the reply, so
  // that thread is done with the stub and the log before the test reads it.
  testing::RunOn(callee_thread_, [] {});
  ASSERT_EQ(calls.log.size(), 2u);
  // The version 3 belongs to the remote and the receiver has 0, so a swap would show in the suffix
  // as well as in the names.
  EXPECT_EQ(calls.log[0], "Attach(2, ep{10.0.0.1:9}, v4=1, n@ep{10.0.0.1:9}, -1, Rv3, V)");
  EXPECT_EQ(calls.log[1], "QueryText(\"q\", true)");
  // `calls` is a local, so the global pointer must not outlast this function.
  g_calls = nullptr;
}

// ---- corpus ---------------------------------------------------------------------------------

// The interfaces whose parameter structs the corpus holds payloads of.
bool IsFirstBlockParams(const std::string& validator) {
  // Each prefix ends in the underscore that closes the interface name and is compared at the very
  // start. ValidateFlagValueInterface_ therefore does not match a name that begins with
  // ValidateSiblingFlagValueInterface_. A new corpus interface has to be added here, or its files
  // are passed over.
  for (const char* prefix :
       {"ValidateThreeMethodServiceInterface_", "ValidateEnumWithTimesInterface_", "ValidateProxyLookupClient_",
        "ValidateReceivingInterfaceB_", "ValidateNineMethodInterface_", "ValidateDirectDispatchInterface_",
        "ValidateFlagValueInterface_", "ValidateThreeMethodResourceInterface_", "ValidateHeadersAndRemotesInterface_"})
    if (validator.rfind(prefix, 0) == 0) return true;
  return false;
}

// Writes the payloads kept in tests/corpus (BRONTILE_WRITE_CORPUS names the directory).
TEST(FirstBlockCorpus, DISABLED_WriteCorpus) {
  // gtest leaves out tests marked DISABLED_ unless it is told to run them, so the files are
  // rewritten only on request. A file name has three parts: a label, the validator's name, and e0
  // for accepted or e17 for refused; the reading test takes the name apart in the same way.
  testing::EnsureTestSetUp();
  {
    Message m(0, 0);
    FlagsAndListsRecord r;
    r.f0 = r.f3 = true;
    // A null element between two present ones, the last with an empty text: null and empty have to
    // stay different when the payload is written again.
    r.l0 = {SharedTextValue{"first"}, std::nullopt, SharedTextValue{""}};
    r.l1 = {SharedTextValue{"second"}};
    SerializeThreeMethodServiceInterface_OnFlagsAndLists_Params(&m, r);
    testing::WriteCorpusFile("flags.ValidateThreeMethodServiceInterface_OnFlagsAndLists_Params.e0", m);
  }
  {
    Message m(0, 0);
    // A negative time and one that needs more than 32 bits, so a value cut short would not give
    // the same bytes again.
    SerializeEnumWithTimesInterface_OnEnumWithTimes_Params(&m, 4, -1, 1700000000000000, 3);
    testing::WriteCorpusFile("times.ValidateEnumWithTimesInterface_OnEnumWithTimes_Params.e0", m);
    // The accepted file is written before the kind is spoiled, so the two files differ in this one
    // field.
    testing::Put32(&m, 32 + 8, 7);
    testing::WriteCorpusFile("enum7.ValidateEnumWithTimesInterface_OnEnumWithTimes_Params.e17", m);
  }
  {
    Message m(0, 0);
    std::optional<ProxyListRecord> list = ProxyListRecord{};
    list->servers.push_back(ProxyServerEntry{2, HostAndPort{"proxy.test", 3128}});
    // An entry without a host follows one with a host, so the list contains both a null and a set
    // pointer.
    list->servers.push_back(ProxyServerEntry{1, std::nullopt});
    SerializeProxyLookupClient_OnProxyLookupComplete_Params(&m, 0, list);
    testing::WriteCorpusFile("servers.ValidateProxyLookupClient_OnProxyLookupComplete_Params.e0", m);
    Message absent(0, 0);
    std::optional<ProxyListRecord> none;
    SerializeProxyLookupClient_OnProxyLookupComplete_Params(&absent, -105, none);
    testing::WriteCorpusFile("absent.ValidateProxyLookupClient_OnProxyLookupComplete_Params.e0", absent);
  }
  {
    Message m(0, 0);
    // Each byte of the value is different, so a wrong byte order or a lost half cannot go
    // unnoticed.
    EngineValue16 v{0x1122334455667788};
    HostAndPort h{"h.test", 443};
    SerializeReceivingInterfaceB_SetValueHostAndKind_Params(&m, v, h, 3);
    testing::WriteCorpusFile("kind.ValidateReceivingInterfaceB_SetValueHostAndKind_Params.e0", m);
    // 3 was the accepted kind in the file just written; 9 at +24 makes the refused one.
    testing::Put32(&m, 32 + 24, 9);
    testing::WriteCorpusFile("kind9.ValidateReceivingInterfaceB_SetValueHostAndKind_Params.e17", m);
  }
  {
    Message m(0, 0);
    NetEndpointRecord e;
    // Sixteen address bytes, where the other tests use four, so the array's length varies as well.
    e.address.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    e.port = 8443;
    SerializeNineMethodInterface_Resolve_Params(&m, "https://a.test/", e, std::nullopt, std::string("second"));
    testing::WriteCorpusFile("resolve.ValidateNineMethodInterface_Resolve_Params.e0", m);
    Message d(0, 0);
    std::optional<TextsRecord56> texts = TextsRecord56{};
    texts->value = 9;
    // A record nested in an optional record, which the log-based tests leave at its default.
    texts->pair = TextPairRecord{"a", "b", 1};
    texts->text_a = "ta";
    SerializeNineMethodInterface_Describe_Params(&d, "https://d.test/", "text", 5, texts, true);
    testing::WriteCorpusFile("describe.ValidateNineMethodInterface_Describe_Params.e0", d);
    Message p(0, 0);
    // Three payload bytes, a length that is not a multiple of eight, so the padding after the
    // array has to come out the same too.
    SerializeNineMethodInterface_Prepare_Params(&p, "https://p.test/", 2, PickledNativeRecord{3, "k", {1, 2, 3}}, true);
    testing::WriteCorpusFile("prepare.ValidateNineMethodInterface_Prepare_Params.e0", p);
  }
  {
    Message m(0, 0);
    Int32StringStateRecord r{-4, "named", 1};
    SerializeDirectDispatchInterface_SetNamedValue_Params(&m, r);
    testing::WriteCorpusFile("named.ValidateDirectDispatchInterface_SetNamedValue_Params.e0", m);
    Message t(0, 0);
    // 65535 is the largest value a 16-bit field can hold.
    SerializeFlagValueInterface_SetText_Params(&t, true, 65535, "text");
    testing::WriteCorpusFile("text.ValidateFlagValueInterface_SetText_Params.e0", t);
  }
  {
    Message m(0, 0);
    UrlVectorStringRecord r;
    r.url = "https://l.test/";
    r.elements.resize(2);
    r.elements[0].key = "k";
    // One element holds a string and the next a number, so two kinds of variant value pass through
    // the same list.
    r.elements[0].value = base::VariantValue(std::string("v"));
    r.elements[1].key = "n";
    r.elements[1].value = base::VariantValue(3);
    r.text = "x";
    SerializeThreeMethodResourceInterface_Load_Params(&m, r);
    testing::WriteCorpusFile("load.ValidateThreeMethodResourceInterface_Load_Params.e0", m);
    Message v(0, 0);
    std::optional<SignedValueRecord> value = SignedValueRecord{-2, 7};
    SerializeHeadersAndRemotesInterface_SetValue_Params(&v, value);
    testing::WriteCorpusFile("value.ValidateHeadersAndRemotesInterface_SetValue_Params.e0", v);
  }
}

// The corpus payloads of these parameter structs: accepted ones read and write again to the very
// same bytes; refused ones (e17) do not read.
TEST(FirstBlockCorpus, ParamsReSerialiseByteForByte) {
  testing::EnsureTestSetUp();
  const char* dir = std::getenv("BRONTILE_IPC_CORPUS");
  // An unset and an empty variable are treated alike: the test is skipped, so it does not fail
  // where no corpus is at hand.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_IPC_CORPUS is not set";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The text between the first and the last dot is the validator's name. For
    // flags.ValidateX_Params.e0 the first dot is at 5 and the last at 21, so 15 characters from
    // position 6 are taken: ValidateX_Params.
    const size_t last = name.rfind('.');
    const size_t first = name.find('.');
    // A name without a dot, or with a single one, has no middle part and is not a corpus payload.
    if (last == std::string::npos || first == last) continue;
    const std::string validator = name.substr(first + 1, last - first - 1);
    // The directory may hold payloads for other interfaces; they are neither read nor counted.
    if (!IsFirstBlockParams(validator)) continue;
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    // A default-made iterator marks the end of the stream, so this reads the file whole. Binary
    // mode keeps the bytes as they are on platforms that translate line ends.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    RecordRoundTrip round_trip = FindParamsRoundTrip(validator);
    // A name with a known prefix but no round trip has to stop the test here; calling an empty
    // entry is not an option.
    ASSERT_TRUE(round_trip);
    Message from(0, 0);
    // The file holds a payload without a message header, so it is copied into newly allocated
    // space behind the header of an otherwise empty message.
    const uint32_t at = from.Allocate(static_cast<uint32_t>(bytes.size()));
    std::memcpy(from.data() + at, bytes.data(), bytes.size());
    Message to(0, 0);
    // Reads the parameters out of `from` and writes them into `to`; the result says whether the
    // reading succeeded.
    const bool read = round_trip(&from, &to);
    // The suffix includes its dot. A name that ends otherwise is held to the stricter rule: it has
    // to read and give the same bytes.
    if (name.substr(last) == ".e17") {
      EXPECT_FALSE(read);
    } else {
      ASSERT_TRUE(read);
      // From the start of the payload to the end of the message, so bytes added or missing at the
      // end count as a difference too.
      EXPECT_EQ(std::vector<char>(reinterpret_cast<const char*>(to.payload()),
                                  reinterpret_cast<const char*>(to.data() + to.size())),
                bytes);
    }
    ++seen;
  }
  // Guards against a pass that checked nothing, for instance when the variable names an empty or a
  // wrong directory.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace ipc::bindings
