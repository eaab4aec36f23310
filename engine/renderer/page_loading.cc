// The natives of the page's loads: fetches through the browser (their answers raised in the world
// that asked, through the platform's loadEvent hook), document.cookie, local storage through the
// browser, session storage kept by the page's main frame, and blobs made from bytes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/common/frame_messages.h"
#include "engine/common/streamed_body.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "ipc/core/core.h"
#include "ipc/core/transport/loop_reads.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

// How long the page's thread looks for the server's answer to a WebSocket message it just sent
// before it sleeps: about a round trip to a server on this machine through the browser, which
// costs less this way than a sleep and a wake of this thread (see PollLongerForTheNextAnswer).
constexpr int64_t kSocketAnswerPollNanoseconds = 150'000;

// An empty handle or undefined gives an empty string, and so does a value whose conversion throws.
// Null is converted like other values, so it arrives as the text "null". The length is passed on
// explicitly, so a text with a zero byte inside is not cut short there.
std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value.IsEmpty() || value->IsUndefined()) return std::string();
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

// The bytes of a buffer or view; false for anything else.
bool BytesOf(v8::Local<v8::Value> value, std::string* bytes) {
  // On a match the old contents of bytes are replaced; on false they are left untouched, so
  // callers start from an empty string and can send it as it is.
  if (value->IsArrayBuffer()) {
    v8::Local<v8::ArrayBuffer> buffer = value.As<v8::ArrayBuffer>();
    bytes->assign(static_cast<const char*>(buffer->Data()), buffer->ByteLength());
    return true;
  }
  if (value->IsArrayBufferView()) {
    v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
    // A view may cover just part of its buffer: a view of 4 bytes at offset 8 of a 100-byte buffer
    // gives those 4 bytes, not the 100.
    bytes->resize(view->ByteLength());
    view->CopyContents(bytes->data(), bytes->size());
    return true;
  }
  return false;
}

// Makes a new buffer holding a copy, so the page may write to it without touching the bytes it
// came from. The copy is skipped for no bytes, where Data() need not point anywhere.
v8::Local<v8::ArrayBuffer> Buffer(v8::Isolate* isolate, std::string_view bytes) {
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, bytes.size());
  if (!bytes.empty()) memcpy(buffer->Data(), bytes.data(), bytes.size());
  return buffer;
}

// Reads a number argument as a 32-bit integer, with -1 for one that is missing or not a number;
// callers cannot tell that from a -1 the script passed. Fractions are cut off and large numbers
// wrap as in script: 2.7 gives 2, and 4294967297 gives 1.
int32_t IntArg(const Info& info, int index) {
  if (index >= info.Length() || !info[index]->IsNumber()) return -1;
  return info[index]->Int32Value(info.GetIsolate()->GetCurrentContext()).FromMaybe(-1);
}

}  // namespace

// The natives that work on a frame look it up from the calling context first. When there is none
// they return without setting a value, so the script sees undefined.
struct PageLoadingNatives {
  // The world is filled in whether or not a frame is found; callers that do not raise events or
  // check the world pass null for it.
  static RenderFrame* Frame(const Info& info, int* world) {
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    if (world) *world = RenderFrame::WorldIdOf(context);
    return RenderFrame::ForContext(context);
  }

  // startFetch(method, url, [name, value, ...], body or null, mode, credentials, redirect,
  // referrer policy) -> the fetch's id; its answers come to loadEvent.
  static void StartFetch(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    int world = 0;
    RenderFrame* frame = Frame(info, &world);
    if (!frame || info.Length() < 8 || !info[2]->IsArray()) return;
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Array> headers = info[2].As<v8::Array>();
    // Names and values lie flat in one array, and a last name without a value is left out: 5
    // entries give a count of 2, and the loop below reads 4.
    const uint32_t count = headers->Length() / 2;
    if (count > kMaxFetchHeaders) {
      isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "Failed to fetch: too many headers")));
      return;
    }
    // Page fetches, client fetches and WebSockets draw their ids from this one counter, so an id
    // found in fetch_worlds_ is not also the id of a client fetch.
    const int32_t id = frame->next_fetch_id_++;
    PayloadWriter payload;
    payload.I32(id).String(Utf8(isolate, info[0])).String(Utf8(isolate, info[1])).U32(count);
    for (uint32_t i = 0; i < 2 * count; ++i) {
      v8::Local<v8::Value> item;
      // Reading an element can run script that throws. The exception is left pending for the
      // caller, and as nothing was registered or sent yet, just the id is used up.
      if (!headers->Get(context, i).ToLocal(&item)) return;
      payload.String(Utf8(isolate, item));
    }
    std::string body;
    // The flag and the bytes are both written even without a body, so the fields after them keep
    // their place. The flag is what tells an empty buffer from no body.
    const bool has_body = BytesOf(info[3], &body);
    payload.Bool(has_body).String(body);
    payload.I32(IntArg(info, 4)).I32(IntArg(info, 5)).I32(IntArg(info, 6)).I32(IntArg(info, 7));
    // The world is noted so that OnLoadingMessage knows where to raise the answers; it drops
    // answers whose id has no entry here.
    frame->fetch_worlds_[id] = world;
    frame->host_.Send(kStartFetchMethod, std::move(payload));
    info.GetReturnValue().Set(id);
  }
  // sendBeacon(url, content type, body or null) -> whether the browser took the beacon, which it
  // sends whatever becomes of the document.
  static void SendBeacon(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    RenderFrame* frame = Frame(info, nullptr);
    if (!frame || info.Length() < 3) return;
    std::string body;
    const bool has_body = BytesOf(info[2], &body);
    // Too large a body is refused here, before the blocking call, so its bytes do not travel to
    // the browser.
    if (body.size() > kMaxBeaconBytes) return info.GetReturnValue().Set(false);
    PayloadWriter payload;
    payload.String(Utf8(isolate, info[0])).String(Utf8(isolate, info[1])).Bool(has_body).String(body);
    const std::string reply = frame->host_.CallSync(kSendBeaconMethod, std::move(payload));
    PayloadReader reader(reply);
    bool taken = false;
    // A reply that cannot be read counts as a beacon that was not taken.
    if (!reader.Bool(&taken)) taken = false;
    info.GetReturnValue().Set(taken);
  }
  static void CancelFetch(const Info& info) {
    RenderFrame* frame = Frame(info, nullptr);
    const int32_t id = IntArg(info, 0);
    // The erase is both the check that the fetch is still open and the step that silences it:
    // chunks, the end and later answers look the id up in fetch_worlds_ and stop when it is gone.
    // A second cancel of the same id does nothing.
    if (!frame || !frame->fetch_worlds_.erase(id)) return;
    // A body under way ends when its ends close; before its head the browser drops the load.
    if (frame->fetch_bodies_.contains(id)) return frame->DropFetchBody(id);
    PayloadWriter payload;
    payload.I32(id);
    frame->host_.Send(kCancelFetchMethod, std::move(payload));
  }
  // bodyRead(id, bytes): the page took bytes off the body's stream; its pipe is read again once
  // little is left unread.
  static void BodyRead(const Info& info) {
    RenderFrame* frame = Frame(info, nullptr);
    const int32_t id = IntArg(info, 0);
    const int32_t bytes = IntArg(info, 1);
    // A missing count reads as -1; it has to stop here, since cast to unsigned below it would
    // become a huge number and empty the tally.
    if (!frame || bytes <= 0) return;
    auto found = frame->fetch_bodies_.find(id);
    if (found == frame->fetch_bodies_.end() || !found->second.reader) return;
    RenderFrame::FetchBody& body = found->second;
    // The subtraction is capped at what is unread: with 100 unread and 500 reported the tally goes
    // to 0. Uncapped it would wrap to a huge value, and the pipe would stay paused.
    body.unread -= std::min<uint64_t>(body.unread, static_cast<uint64_t>(bytes));
    // Reading stops at a full window and resumes below half of one, so the reader does not flip
    // between the two states on each small read. If the window were 64 KB, it would pause at 64 KB
    // unread and go on once less than 32 KB were left.
    if (body.reader->is_paused() && body.unread < kFetchWindowBytes / 2) body.reader->Resume();
  }
  // fetchSync(url) -> [net error, ArrayBuffer]: the whole body, while the page waits.
  static void FetchSync(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    RenderFrame* frame = Frame(info, nullptr);
    if (!frame) return;
    std::string body;
    // A net error is returned as a number rather than thrown, and the second item is a buffer in
    // that case too, made from whatever the body string holds.
    const int32_t error = frame->FetchScript(Utf8(isolate, info[0]), &body);
    v8::Local<v8::Value> items[] = {v8::Integer::New(isolate, error), Buffer(isolate, body)};
    info.GetReturnValue().Set(v8::Array::New(isolate, items, 2));
  }
  // decodeImage(element, url) -> [width, height], or null for an image that did not load, did
  // not decode or had no room left in the page's budget; undefined outside the main world (the
  // main world's elements load their images).
  static void DecodeImage(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    int world = 0;
    RenderFrame* frame = Frame(info, &world);
    if (!frame || world != kMainWorldId || info.Length() < 2) return;
    RenderFrame* owner = nullptr;
    const DomNode* element = RenderFrame::NodeOfWrapper(info[0], &owner);
    // The wrapper must stand for a node of the calling frame itself; for a node of another frame
    // the call returns undefined, not null.
    if (!element || owner != frame) return;
    uint32_t width = 0, height = 0;
    if (!frame->DecodePageImage(element, Utf8(isolate, info[1]), &width, &height)) {
      info.GetReturnValue().SetNull();
      return;
    }
    v8::Local<v8::Value> items[] = {v8::Integer::NewFromUnsigned(isolate, width),
                                    v8::Integer::NewFromUnsigned(isolate, height)};
    info.GetReturnValue().Set(v8::Array::New(isolate, items, 2));
  }
  static void Cookie(const Info& info) {
    RenderFrame* frame = Frame(info, nullptr);
    if (!frame) return;
    // The script waits for this answer, because document.cookie has to return its text at once.
    const std::string reply = frame->host_.CallSync(kGetCookiesMethod, PayloadWriter());
    PayloadReader reader(reply);
    std::string line;
    // A reply that cannot be read looks to the page like having no cookies.
    if (!reader.String(&line)) line.clear();
    info.GetReturnValue().Set(PageText(info.GetIsolate(), line));
  }
  static void SetCookie(const Info& info) {
    RenderFrame* frame = Frame(info, nullptr);
    if (!frame) return;
    PayloadWriter payload;
    // Sent without waiting: the script goes on at once and gets no result back.
    payload.String(Utf8(info.GetIsolate(), info[0]));
    frame->host_.Send(kSetCookieMethod, std::move(payload));
  }
  // storage(local, operation, key, value, index) -> [result, value, length].
  static void Storage(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    RenderFrame* frame = Frame(info, nullptr);
    const int32_t operation = IntArg(info, 1);
    // The range is checked before the number is cast to StorageOperation further down. A missing
    // operation reads as -1 and stops here too.
    if (!frame || operation < 0 || operation > static_cast<int32_t>(StorageOperation::kClear)) return;
    const std::string key = Utf8(isolate, info[2]);
    const std::string value = Utf8(isolate, info[3]);
    const int32_t index = IntArg(info, 4);
    int32_t result = 0;
    std::string answer;
    uint32_t length = 0;
    // The check comes before either store is touched. A refusal still returns the three-item
    // array, with an empty value and a length of 0, so the script has one shape to read.
    if (!frame->AllowsStorageAccess(info[0]->IsTrue() ? StorageKind::kLocalStorage : StorageKind::kSessionStorage)) {
      result = static_cast<int32_t>(StorageResult::kUnavailable);
    } else if (info[0]->IsTrue()) {
      PayloadWriter payload;
      // The index field is unsigned, so a negative or missing index goes out as the largest 32-bit
      // value.
      payload.I32(operation).String(key).String(value).U32(index < 0 ? UINT32_MAX : static_cast<uint32_t>(index));
      const std::string reply = frame->host_.CallSync(kLocalStorageMethod, std::move(payload));
      PayloadReader reader(reply);
      if (!reader.I32(&result) || !reader.String(&answer) || !reader.U32(&length))
        result = static_cast<int32_t>(StorageResult::kUnavailable);
    } else {
      // The store hangs off the top frame and is keyed by origin, so frames of one origin under
      // the same top frame see the same items. The first use by an origin creates its empty map.
      std::map<std::string, std::string>& items = frame->top()->session_storage_[frame->document_origin()];
      result = static_cast<int32_t>(
          RunSessionStorage(items, static_cast<StorageOperation>(operation), key, value, index, &answer));
      // The length is taken after the operation ran, so it already counts an item just set and
      // leaves out one just removed.
      length = static_cast<uint32_t>(items.size());
    }
    v8::Local<v8::Value> items[] = {v8::Integer::New(isolate, result), PageText(isolate, answer),
                                    v8::Integer::NewFromUnsigned(isolate, length)};
    info.GetReturnValue().Set(v8::Array::New(isolate, items, 3));
  }
  // Carries out one operation on the items in place. The answer is written just by a key or item
  // look-up that succeeds; for the others the caller's empty string stands.
  static StorageResult RunSessionStorage(std::map<std::string, std::string>& items, StorageOperation operation,
                                         const std::string& key, const std::string& value, int32_t index,
                                         std::string* answer) {
    switch (operation) {
      case StorageOperation::kLength:
        return StorageResult::kOk;
      case StorageOperation::kKey: {
        // With 2 items the indexes 0 and 1 are valid; 2, or the -1 of a missing argument, gives
        // kMissing.
        if (index < 0 || static_cast<size_t>(index) >= items.size()) return StorageResult::kMissing;
        auto it = items.begin();
        // The map is sorted by key, so index 0 is the smallest key and not the one set first.
        // Adding or removing an item can therefore shift the index of others.
        std::advance(it, index);
        *answer = it->first;
        return StorageResult::kOk;
      }
      case StorageOperation::kGetItem: {
        auto found = items.find(key);
        if (found == items.end()) return StorageResult::kMissing;
        *answer = found->second;
        return StorageResult::kOk;
      }
      case StorageOperation::kSetItem: {
        // The item being replaced is left out of the sum, so it counts with its new size alone.
        // With items of 10 and 20 bytes, setting the second to 5 is checked as 15, not 35. When
        // the quota is exceeded the old value stays.
        uint64_t used = 0;
        for (const auto& [k, v] : items)
          if (k != key) used += StorageItemBytes(k, v);
        if (used + StorageItemBytes(key, value) > kLocalStorageQuotaBytes) return StorageResult::kQuotaExceeded;
        items[key] = value;
        return StorageResult::kOk;
      }
      case StorageOperation::kRemoveItem:
        // Removing a key that is not there is no error; it also answers kOk.
        items.erase(key);
        return StorageResult::kOk;
      case StorageOperation::kClear:
        items.clear();
        return StorageResult::kOk;
    }
    // Reached for a value outside the enum's cases, which Storage's range check is there to keep
    // out.
    return StorageResult::kUnavailable;
  }
  // makeBlob(buffer, type) -> a Blob of those bytes.
  static void MakeBlob(const Info& info) {
    RenderFrame* frame = Frame(info, nullptr);
    if (!frame) return;
    auto data = std::make_shared<BlobData>();
    // BytesOf's result is not needed: an argument that is no buffer or view leaves the new data's
    // bytes empty, and the blob is made all the same.
    if (info.Length() > 0) BytesOf(info[0], &data->bytes);
    // A missing type is passed as an empty handle, which Utf8 turns into an empty string.
    data->type = Utf8(info.GetIsolate(), info.Length() > 1 ? info[1] : v8::Local<v8::Value>());
    info.GetReturnValue().Set(frame->MakeBlob(info.GetIsolate()->GetCurrentContext(), std::move(data)));
  }
  // blobBytes(blob) -> an ArrayBuffer of its bytes (null for what is no blob).
  static void BlobBytes(const Info& info) {
    const BlobData* data = info.Length() > 0 ? RenderFrame::BlobDataOf(info[0]) : nullptr;
    if (!data) return info.GetReturnValue().SetNull();
    // The script gets a copy, so writing to the buffer does not change the blob.
    info.GetReturnValue().Set(Buffer(info.GetIsolate(), data->bytes));
  }
  // wsConnect(url, protocols) -> the socket's id; its events come to socketEvent.
  static void WsConnect(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    int world = 0;
    RenderFrame* frame = Frame(info, &world);
    if (!frame) return;
    // A socket is registered like a fetch, with an id from the same counter and its world in
    // fetch_worlds_. The entry lasts until the closed message arrives, and the natives below take
    // its presence to mean that the socket may still be used.
    const int32_t id = frame->next_fetch_id_++;
    PayloadWriter payload;
    payload.I32(id).String(Utf8(isolate, info[0])).String(Utf8(isolate, info[1]));
    frame->fetch_worlds_[id] = world;
    frame->host_.Send(kWebSocketConnectMethod, std::move(payload));
    info.GetReturnValue().Set(id);
  }
  // wsSend(id, data): a text message for a string, a binary one for a buffer or view.
  static void WsSend(const Info& info) {
    RenderFrame* frame = Frame(info, nullptr);
    const int32_t id = IntArg(info, 0);
    // After the closed message the id has no entry, and a send is dropped without an exception.
    if (!frame || info.Length() < 2 || !frame->fetch_worlds_.contains(id)) return;
    std::string data;
    const bool binary = BytesOf(info[1], &data);
    if (!binary) data = Utf8(info.GetIsolate(), info[1]);
    frame->SendSocketMessage(id, kWebSocketSendMethod, [&](PayloadWriter& payload) { payload.Bool(binary).String(data); });
  }
  static void WsClose(const Info& info) {
    RenderFrame* frame = Frame(info, nullptr);
    const int32_t id = IntArg(info, 0);
    // The entry is kept here, because the page still has to hear the close event, which
    // OnLoadingMessage raises through it.
    if (!frame || !frame->fetch_worlds_.contains(id)) return;
    // A close without a code reads as -1 and is sent as 0, as is a negative code.
    const int32_t code = std::max(0, IntArg(info, 1));
    const std::string reason = Utf8(info.GetIsolate(), info[2]);
    frame->SendSocketMessage(id, kWebSocketCloseMethod, [&](PayloadWriter& payload) { payload.I32(code).String(reason); });
  }
  static void IsBlob(const Info& info) { info.GetReturnValue().Set(info.Length() > 0 && IsBlobWrapper(info[0])); }
};

// Calls the platform function of that name in one world, with arguments that make_args builds.
// They are built in here so that their handles belong to this handle scope and context, and not at
// all when the world has no such hook. The call runs script, which can cancel loads or take the
// frame away, so callers keep a weak reference and look their entries up again afterwards.
void RenderFrame::CallLoadingHook(int world_id, const char* name,
                                  const std::function<std::vector<v8::Local<v8::Value>>()>& make_args) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = ScriptContextOf(world_id);
  auto hooks = platform_hooks_.find(world_id);
  if (context.IsEmpty() || hooks == platform_hooks_.end()) return;
  v8::Context::Scope scope(context);
  v8::Local<v8::Object> object = hooks->second.Get(isolate_);
  v8::Local<v8::Value> hook;
  if (!object->Get(context, PageText(isolate_, name)).ToLocal(&hook) || !hook->IsFunction()) return;
  // An exception from the hook is caught and reported here, so the caller's remaining steps go on.
  v8::TryCatch try_catch(isolate_);
  std::vector<v8::Local<v8::Value>> argv = make_args();
  if (hook.As<v8::Function>()->Call(context, object, static_cast<int>(argv.size()), argv.data()).IsEmpty() &&
      try_catch.HasCaught())
    ReportException(context, try_catch);
}

// Sends one message of a socket by its own pipe if it has one, or else by the frame's channel. The
// two layouts differ: the channel names the method outside the payload and starts with the id,
// while the pipe already stands for the socket and starts with the method. The fields after that
// are the same, which is why one callback writes them for both.
void RenderFrame::SendSocketMessage(int32_t id, uint32_t method,
                                    const std::function<void(PayloadWriter&)>& fields) {
  PayloadWriter payload;
  auto pipe = socket_pipes_.find(id);
  if (pipe == socket_pipes_.end()) {
    payload.I32(id);
    fields(payload);
    // The longer poll is set just for a message the page sent, after which an answer may be near;
    // a close or a report of consumed messages does not set it.
    if (host_.Send(method, std::move(payload)) && method == kWebSocketSendMethod)
      ipc::core::PollLongerForTheNextAnswer(kSocketAnswerPollNanoseconds);
    return;
  }
  payload.U32(method);
  fields(payload);
  const std::string bytes = payload.TakeBytes();
  ipc::core::MessageHandle message = 0;
  if (ipc::core::CreateMessage(nullptr, &message) != ipc::core::kOk) return;
  // The message belongs to this function until it is written, so a failed append has to destroy
  // it.
  if (ipc::core::AppendMessageData(message, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0) !=
      ipc::core::kOk) {
    ipc::core::DestroyMessage(message);
    return;
  }
  const uint32_t written = ipc::core::WriteMessage(pipe->second.handle, message, nullptr);
  // Too large for a message: refused here, as the channel refuses one. A pipe the browser closed
  // means the socket ended; its closing event is on the channel.
  if (written == ipc::core::kInvalidArgument || written == ipc::core::kOutOfRange) {
    LOG(ERROR) << "a WebSocket message of " << bytes.size() << " bytes is more than a message may carry and was not sent";
    ipc::core::DestroyMessage(message);
    return;
  }
  if (written == ipc::core::kOk && method == kWebSocketSendMethod)
    ipc::core::PollLongerForTheNextAnswer(kSocketAnswerPollNanoseconds);
}

// Hands the caller the pipe of the last entry, or 0 if there is none. The entry's handle is set to
// 0 before the erase, so the pipe is no longer tied to the entry that goes away. Later sends of
// that socket find no entry and use the channel.
ipc::core::IpcHandle RenderFrame::TakeLastSocketPipeForTesting() {
  if (socket_pipes_.empty()) return 0;
  auto last = std::prev(socket_pipes_.end());
  const ipc::core::IpcHandle pipe = std::exchange(last->second.handle, 0);
  socket_pipes_.erase(last);
  return pipe;
}

// Gives an opened socket its own pipe: one end is kept and the other goes to the browser in a
// message. A socket that already has one keeps it.
void RenderFrame::OpenSocketPipe(int32_t id) {
  if (socket_pipes_.contains(id)) return;
  ipc::core::IpcHandle ours = 0, theirs = 0;
  // Without one the socket's messages stay on the channel.
  if (ipc::core::CreateMessagePipe(nullptr, &ours, &theirs) != ipc::core::kOk) return;
  PayloadWriter payload;
  payload.I32(id).Handle(theirs);
  // If the message cannot be sent, nobody will read from the pipe, so this end is closed and no
  // entry is made. SendSocketMessage then stays with the channel.
  if (!host_.Send(kWebSocketPipeMethod, std::move(payload))) {
    ipc::core::Close(ours);
    return;
  }
  socket_pipes_.emplace(id, SocketPipeEnd(ours));
}

// Takes the browser's storage, WebSocket and fetch messages. False means a message that is
// malformed or of an unknown method; one that is well formed but whose target is gone returns true
// and is ignored. The weak reference is taken first because each hook runs script after which this
// frame may no longer exist, so it is tested before members are used again.
bool RenderFrame::OnLoadingMessage(uint32_t method, PayloadReader& payload) {
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  // Keeps a text that is absent, raised as null, apart from one that is empty, raised as "".
  auto text_or_null = [this](bool has, const std::string& text) -> v8::Local<v8::Value> {
    return has ? v8::Local<v8::Value>(PageText(isolate_, text)) : v8::Local<v8::Value>(v8::Null(isolate_));
  };
  if (method == kStorageChangedMethod) {
    std::string origin, key, old_value, new_value, url;
    bool has_key = false, has_old = false, has_new = false;
    // The fields are read in the order they were written, and bytes left over after the last one
    // make the message malformed as well.
    if (!payload.String(&origin) || !payload.Bool(&has_key) || !payload.String(&key) || !payload.Bool(&has_old) ||
        !payload.String(&old_value) || !payload.Bool(&has_new) || !payload.String(&new_value) ||
        !payload.String(&url) || !payload.AtEnd())
      return false;
    // Meant for the document before this one: nothing to raise.
    if (origin != origin_) return true;
    // The ids are copied because a hook may change platform_hooks_ while it runs, which could
    // break a loop over the map itself. A world gone by its turn is skipped inside
    // CallLoadingHook.
    std::vector<int> world_ids;
    for (const auto& [id, hooks] : platform_hooks_) world_ids.push_back(id);
    for (int world_id : world_ids) {
      if (!weak) return true;
      CallLoadingHook(world_id, "storageChanged", [&] {
        return std::vector<v8::Local<v8::Value>>{text_or_null(has_key, key), text_or_null(has_old, old_value),
                                                 text_or_null(has_new, new_value), PageText(isolate_, url)};
      });
      // Run after each world's hook, so promise reactions from one world are done before the next
      // world hears of the change.
      if (weak) isolate_->PerformMicrotaskCheckpoint();
    }
    return true;
  }
  // The messages from here on start with the id of a fetch or socket.
  int32_t id = 0;
  if (!payload.I32(&id)) return false;
  if (method == kWebSocketSentMethod) {
    uint64_t bytes = 0;
    if (!payload.U64(&bytes) || !payload.AtEnd()) return false;
    auto found = fetch_worlds_.find(id);
    // The socket has closed or is not known here; the count has nobody to go to.
    if (found == fetch_worlds_.end()) return true;
    CallLoadingHook(found->second, "socketEvent", [&] {
      return std::vector<v8::Local<v8::Value>>{PageText(isolate_, "sent"), v8::Integer::New(isolate_, id),
                                               v8::Number::New(isolate_, static_cast<double>(bytes))};
    });
    return true;
  }
  // The test goes by number: a method from kWebSocketOpenedMethod up that was not handled above is
  // read as a socket event, and one that is neither open nor message is read with the fields of a
  // close. A new method numbered in this range needs its own branch before this point.
  if (method >= kWebSocketOpenedMethod) {
    std::string data, reason;
    bool flag = false;
    int32_t code = 0;
    uint64_t sent = 0;
    const bool ok = method == kWebSocketOpenedMethod ? payload.String(&data)
                    : method == kWebSocketMessageMethod
                        ? payload.U64(&sent) && payload.Bool(&flag) && payload.String(&data)
                                                        : payload.Bool(&flag) && payload.I32(&code) &&
                                                              payload.String(&reason);
    if (!ok || !payload.AtEnd()) return false;
    auto found = fetch_worlds_.find(id);
    if (found == fetch_worlds_.end()) return true;
    // Copied out because the erase below invalidates the iterator, and the hooks still need the
    // world.
    const int world_id = found->second;
    if (method == kWebSocketClosedMethod) {
      // The socket's state goes before the close event is raised, so a send or close from the
      // page's handler finds no socket and does nothing.
      fetch_worlds_.erase(found);
      socket_taken_.erase(id);
      socket_pipes_.erase(id);
    }
    // Its sends go on a pipe of its own from the open on (before the page can send).
    if (method == kWebSocketOpenedMethod) OpenSocketPipe(id);
    // What left for the server before the message comes off first.
    if (sent) {
      // Just a message carries this count, and 0 raises nothing. With 12 bytes sent before it, the
      // page hears "sent" with 12 and then "message".
      CallLoadingHook(world_id, "socketEvent", [&] {
        return std::vector<v8::Local<v8::Value>>{PageText(isolate_, "sent"), v8::Integer::New(isolate_, id),
                                                 v8::Number::New(isolate_, static_cast<double>(sent))};
      });
      if (!weak) return true;
    }
    CallLoadingHook(world_id, "socketEvent", [&] {
      std::vector<v8::Local<v8::Value>> args = {
          PageText(isolate_, method == kWebSocketOpenedMethod ? "open" : method == kWebSocketMessageMethod ? "message" : "close"),
          v8::Integer::New(isolate_, id)};
      if (method == kWebSocketOpenedMethod) {
        args.push_back(PageText(isolate_, data));
      } else if (method == kWebSocketMessageMethod) {
        // The flag marks a binary message, which arrives as an ArrayBuffer; a text message arrives
        // as a string.
        args.push_back(flag ? v8::Local<v8::Value>(Buffer(isolate_, data)) : v8::Local<v8::Value>(PageText(isolate_, data)));
      } else {
        args.push_back(v8::Boolean::New(isolate_, flag));
        args.push_back(v8::Integer::New(isolate_, code));
        args.push_back(PageText(isolate_, reason));
      }
      return args;
    });
    if (weak) isolate_->PerformMicrotaskCheckpoint();
    // The page took the message: the browser reads on once enough was taken.
    if (weak && method == kWebSocketMessageMethod && fetch_worlds_.contains(id)) {
      // The first message after a report makes a new entry that starts from zero. Messages of 100
      // and 50 bytes bring it to 2 messages and 150 bytes; reaching either limit sends the report.
      auto& [messages, bytes] = socket_taken_[id];
      ++messages;
      bytes += data.size();
      if (messages >= kWebSocketConsumedReportMessages || bytes >= kWebSocketConsumedReportBytes) {
        // The two names refer into the map's entry, so their values are copied before the erase
        // destroys it. Erasing also starts the next count from zero.
        const uint32_t taken_messages = messages;
        const uint64_t taken_bytes = bytes;
        socket_taken_.erase(id);
        SendSocketMessage(id, kWebSocketConsumedMethod,
                          [&](PayloadWriter& taken) { taken.U32(taken_messages).U64(taken_bytes); });
      }
    }
    return true;
  }
  int32_t status = 0, type = 0, error = 0;
  std::string status_text, url;
  bool redirected = false, has_body = false, has_whole = false;
  std::vector<std::string> headers;
  StreamedBody body;
  std::string whole;
  if (method == kFetchResponseMethod) {
    uint32_t count = 0;
    // The count is checked before the list is sized by it, so a wrong number in the message cannot
    // ask for a huge allocation.
    if (!payload.I32(&status) || !payload.String(&status_text) || !payload.String(&url) ||
        !payload.Bool(&redirected) || !payload.I32(&type) || !payload.U32(&count) || count > kMaxFetchHeaders)
      return false;
    // Names and values alternate as in startFetch's array: 3 headers are 6 texts.
    headers.resize(2 * count);
    for (std::string& text : headers)
      if (!payload.String(&text)) return false;
    // A body comes in one of three ways: as a pipe to read, whole inside this message, or not at
    // all. The whole-body flag is present in the message just when there is no pipe.
    if (!payload.Bool(&has_body) || (has_body && !body.Read(&payload))) return false;
    // Without a pipe, the body may have come whole in the message.
    if (!has_body && (!payload.Bool(&has_whole) || (has_whole && !payload.String(&whole)))) return false;
    if (!payload.AtEnd()) return false;
  } else if (method == kFetchCompleteMethod) {
    if (!payload.I32(&error) || !payload.AtEnd()) return false;
  } else {
    return false;
  }
  // Fetches started by the renderer itself go to their client object and raise no event in the
  // page.
  if (client_fetches_.contains(id)) {
    OnClientFetchMessage(method, id, status, headers, std::move(body), has_body, has_whole ? &whole : nullptr, error);
    return true;
  }
  auto found = fetch_worlds_.find(id);
  // A fetch the page cancelled, or of the document before this one (its body's ends close here).
  if (found == fetch_worlds_.end()) return true;
  const int world_id = found->second;
  // A fetch that is over loses its entry before the hook runs. One with a body keeps it, so that
  // the page can cancel from its response handler and the steps below can notice.
  if (method == kFetchCompleteMethod || (!has_body && !has_whole)) fetch_worlds_.erase(found);
  CallLoadingHook(world_id, "loadEvent", [&] {
    std::vector<v8::Local<v8::Value>> args = {
        PageText(isolate_, method == kFetchResponseMethod ? "response" : "complete"), v8::Integer::New(isolate_, id)};
    if (method == kFetchResponseMethod) {
      // The header texts go to the script as one flat array of names and values, not as pairs.
      std::vector<v8::Local<v8::Value>> texts;
      for (const std::string& text : headers) texts.push_back(PageText(isolate_, text));
      args.push_back(v8::Integer::New(isolate_, status));
      args.push_back(PageText(isolate_, status_text));
      args.push_back(PageText(isolate_, url));
      args.push_back(v8::Boolean::New(isolate_, redirected));
      args.push_back(v8::Integer::New(isolate_, type));
      args.push_back(v8::Array::New(isolate_, texts.data(), texts.size()));
    } else {
      args.push_back(v8::Integer::New(isolate_, error));
    }
    return args;
  });
  if (weak) isolate_->PerformMicrotaskCheckpoint();
  if (!weak) return true;
  if (method == kFetchResponseMethod && has_whole) {
    // The whole body came with the head: the page hears it as it would from a pipe, unless it
    // cancelled in its response's handlers.
    if (!whole.empty() && fetch_worlds_.contains(id)) {
      // An empty whole body raises no "body" event; the page goes straight from "response" to
      // "complete".
      CallLoadingHook(world_id, "loadEvent", [&] {
        return std::vector<v8::Local<v8::Value>>{PageText(isolate_, "body"), v8::Integer::New(isolate_, id),
                                                 Buffer(isolate_, whole)};
      });
      if (weak) isolate_->PerformMicrotaskCheckpoint();
      if (!weak) return true;
    }
    // The entry is gone if the page cancelled in its response or body handlers, and then it hears
    // no "complete". Otherwise it is removed before that last event is raised.
    if (!fetch_worlds_.erase(id)) return true;
    CallLoadingHook(world_id, "loadEvent", [&] {
      return std::vector<v8::Local<v8::Value>>{PageText(isolate_, "complete"), v8::Integer::New(isolate_, id),
                                               v8::Integer::New(isolate_, 0)};
    });
    if (weak) isolate_->PerformMicrotaskCheckpoint();
    return true;
  }
  if (method == kFetchResponseMethod && !has_body) {
    // No body (an opaque answer): the response's stream ends at once.
    CallLoadingHook(world_id, "loadEvent", [&] {
      // The entry was erased before the response event, so the saved world id is used and a 0,
      // meaning no error, ends the fetch.
      return std::vector<v8::Local<v8::Value>>{PageText(isolate_, "complete"), v8::Integer::New(isolate_, id),
                                               v8::Integer::New(isolate_, 0)};
    });
    if (weak) isolate_->PerformMicrotaskCheckpoint();
    return true;
  }
  // The page may have cancelled in its response's handlers.
  if (method == kFetchResponseMethod && fetch_worlds_.contains(id)) StartFetchBody(id, std::move(body));
  return true;
}

// Starts reading a page fetch's body from its pipe. The reader is stored before Start because
// OnFetchBodyChunk ignores a body that has no entry or no reader. The callbacks hold a weak
// reference, so one that runs after the frame is gone does nothing.
void RenderFrame::StartFetchBody(int32_t id, StreamedBody body) {
  FetchBody& entry = fetch_bodies_[id];
  entry.reader = std::make_unique<BodyPipeReader>(std::move(body));
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  entry.reader->Start(base::BindRepeating(
                          [](base::WeakReference<RenderFrame> frame, int32_t id, std::string_view chunk) {
                            if (frame) frame->OnFetchBodyChunk(id, chunk);
                          },
                          weak, id),
                      base::BindOnce(
                          [](base::WeakReference<RenderFrame> frame, int32_t id, int32_t error) {
                            if (frame) frame->OnFetchBodyDone(id, error);
                          },
                          weak, id));
}

// Passes one piece of a body to the page and counts it as unread until the page reports it through
// bodyRead.
void RenderFrame::OnFetchBodyChunk(int32_t id, std::string_view chunk) {
  auto world = fetch_worlds_.find(id);
  auto found = fetch_bodies_.find(id);
  if (world == fetch_worlds_.end() || found == fetch_bodies_.end() || !found->second.reader) return;
  // Counted before the hook runs, because the page may call bodyRead from inside it. Were the
  // chunk added afterwards, that report would be taken from too small a tally and the chunk would
  // stay counted as unread.
  found->second.unread += chunk.size();
  // The page's stream holds a window's worth: the pipe is left to fill, which holds the load.
  if (found->second.unread >= kFetchWindowBytes) found->second.reader->Pause();
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  CallLoadingHook(world->second, "loadEvent", [&] {
    return std::vector<v8::Local<v8::Value>>{PageText(isolate_, "body"), v8::Integer::New(isolate_, id),
                                             Buffer(isolate_, chunk)};
  });
  if (weak) isolate_->PerformMicrotaskCheckpoint();
}

// Ends a page fetch whose body has run out or failed. The reader is let go first, by way of
// DropFetchBody, since this call comes from the reader's own callback.
void RenderFrame::OnFetchBodyDone(int32_t id, int32_t error) {
  DropFetchBody(id);
  auto world = fetch_worlds_.find(id);
  // The page cancelled before the end, so it hears no "complete".
  if (world == fetch_worlds_.end()) return;
  const int world_id = world->second;
  // Erased before the hook, so a cancelFetch from the page's handler finds nothing left to cancel.
  fetch_worlds_.erase(world);
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  CallLoadingHook(world_id, "loadEvent", [&] {
    return std::vector<v8::Local<v8::Value>>{PageText(isolate_, "complete"), v8::Integer::New(isolate_, id),
                                             v8::Integer::New(isolate_, error)};
  });
  if (weak) isolate_->PerformMicrotaskCheckpoint();
}

// Ends the reading of a page fetch's body and does nothing if there is none. The reader may be
// further up the call stack, as when the page cancels while handling a chunk, so it is paused now
// and destroyed in a later task; destroying it here would pull it out from under its own callback.
void RenderFrame::DropFetchBody(int32_t id) {
  auto found = fetch_bodies_.find(id);
  if (found == fetch_bodies_.end()) return;
  // Moved out first so that erasing the entry does not destroy the reader.
  std::unique_ptr<BodyPipeReader> reader = std::move(found->second.reader);
  fetch_bodies_.erase(found);
  if (reader) reader->Pause();
  if (reader)
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(), base::BindOnce([](std::unique_ptr<BodyPipeReader>) {}, std::move(reader)));
}

// Starts a GET for code in the renderer and returns its id, or 0 if the request could not be sent,
// in which case the client is not called. The client is kept as a plain pointer, so it has to live
// until its OnFetchDone or until CancelClientFetch.
int32_t RenderFrame::StartClientFetch(const std::string& url,
                                      const std::vector<std::pair<std::string, std::string>>& headers, FetchMode mode,
                                      FetchClient* client) {
  const int32_t id = next_fetch_id_++;
  PayloadWriter payload;
  // The fields must keep the order StartFetch writes, since both send kStartFetchMethod: id,
  // method, url, header count and texts, body flag and body, then four numbers.
  payload.I32(id).String("GET").String(url).U32(static_cast<uint32_t>(headers.size()));
  for (const auto& [name, value] : headers) payload.String(name).String(value);
  payload.Bool(false).String(std::string());
  payload.I32(static_cast<int32_t>(mode))
      .I32(static_cast<int32_t>(FetchCredentials::kSameOrigin))
      .I32(static_cast<int32_t>(FetchRedirect::kFollow))
      .I32(0);
  client_fetches_[id].client = client;
  if (!host_.Send(kStartFetchMethod, std::move(payload))) {
    client_fetches_.erase(id);
    return 0;
  }
  return id;
}

// After this the client hears nothing more, not even OnFetchDone: the entry is erased, and
// messages or chunks that still arrive do not find it. An unknown or finished id is ignored.
void RenderFrame::CancelClientFetch(int32_t id) {
  auto found = client_fetches_.find(id);
  if (found == client_fetches_.end()) return;
  std::unique_ptr<BodyPipeReader> reader = std::move(found->second.reader);
  client_fetches_.erase(found);
  if (reader) {
    // A body under way ends when its ends close (after the current task: this may be its callback).
    reader->Pause();
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(), base::BindOnce([](std::unique_ptr<BodyPipeReader>) {}, std::move(reader)));
    return;
  }
  // Without a reader the body is not being read yet, so the browser has to be told to drop the
  // load.
  PayloadWriter payload;
  payload.I32(id);
  host_.Send(kCancelFetchMethod, std::move(payload));
}

// Lets a client hold back its body and take it up again. It has no effect before the body's reader
// exists or after the fetch ended, and such a request is not kept for later.
void RenderFrame::PauseClientFetch(int32_t id, bool paused) {
  auto found = client_fetches_.find(id);
  if (found == client_fetches_.end() || !found->second.reader) return;
  if (paused)
    found->second.reader->Pause();
  else
    found->second.reader->Resume();
}

// Passes a browser message to the client that started the fetch. A client may cancel or take the
// frame away inside each of its calls, so its pointer is copied first and still() is asked again
// before the next step. The caller has checked that the id has an entry.
void RenderFrame::OnClientFetchMessage(uint32_t method, int32_t id, int32_t status,
                                       const std::vector<std::string>& headers, StreamedBody body, bool has_body,
                                       const std::string* whole, int32_t error) {
  FetchClient* client = client_fetches_[id].client;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  auto still = [&] { return weak && client_fetches_.contains(id); };
  // The entry goes before the client is told, and the client's call comes last, so nothing of the
  // frame is used after it.
  auto finish = [&](int32_t code) {
    client_fetches_.erase(id);
    client->OnFetchDone(code);
  };
  if (method == kFetchCompleteMethod) return finish(error);
  client->OnFetchHead(status, headers);
  if (!still()) return;
  if (!has_body) {
    // A body that came whole is handed over as a single chunk; an empty one gives no chunk, just
    // the end with 0.
    if (whole && !whole->empty()) client->OnFetchChunk(*whole);
    if (still()) finish(0);
    return;
  }
  ClientFetch& fetch = client_fetches_[id];
  fetch.reader = std::make_unique<BodyPipeReader>(std::move(body));
  // Unlike a page fetch, this body is not counted against a window; the client slows it through
  // PauseClientFetch.
  fetch.reader->Start(base::BindRepeating(
                          [](base::WeakReference<RenderFrame> frame, int32_t id, std::string_view chunk) {
                            if (!frame) return;
                            // Looked up for each chunk, because the client may have cancelled
                            // since the last one.
                            auto found = frame->client_fetches_.find(id);
                            if (found != frame->client_fetches_.end()) found->second.client->OnFetchChunk(chunk);
                          },
                          weak, id),
                      base::BindOnce(
                          [](base::WeakReference<RenderFrame> frame, int32_t id, int32_t error) {
                            if (!frame) return;
                            auto found = frame->client_fetches_.find(id);
                            if (found == frame->client_fetches_.end()) return;
                            FetchClient* client = found->second.client;
                            // The reader is running this very callback, so it is moved out of the
                            // entry and destroyed in a later task. The client is told last, when
                            // the frame's own state is already settled.
                            std::unique_ptr<BodyPipeReader> reader = std::move(found->second.reader);
                            frame->client_fetches_.erase(found);
                            if (reader)
                              base::GetCurrentSequencedTaskRunner()->PostTask(
                                  base::SourceLocation::Current(),
                                  base::BindOnce([](std::unique_ptr<BodyPipeReader>) {}, std::move(reader)));
                            client->OnFetchDone(error);
                          },
                          weak, id));
}

// Counts the page's bodies whose pipe is paused because the page has not taken enough yet. Client
// fetches are not included.
size_t RenderFrame::held_fetch_body_count() const {
  size_t held = 0;
  for (const auto& [id, body] : fetch_bodies_)
    if (body.reader && body.reader->is_paused()) ++held;
  return held;
}

// Puts the natives on the given object under the names that script calls them by. A new native has
// to be listed in this table to be installed here.
void AddPageLoadingNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"startFetch", PageLoadingNatives::StartFetch}, {"sendBeacon", PageLoadingNatives::SendBeacon}, {"cancelFetch", PageLoadingNatives::CancelFetch},
      {"bodyRead", PageLoadingNatives::BodyRead},     {"fetchSync", PageLoadingNatives::FetchSync},
      {"decodeImage", PageLoadingNatives::DecodeImage},
      {"cookie", PageLoadingNatives::Cookie},         {"setCookie", PageLoadingNatives::SetCookie},
      {"storage", PageLoadingNatives::Storage},       {"makeBlob", PageLoadingNatives::MakeBlob},
      {"blobBytes", PageLoadingNatives::BlobBytes},   {"isBlob", PageLoadingNatives::IsBlob},
      {"wsConnect", PageLoadingNatives::WsConnect},   {"wsSend", PageLoadingNatives::WsSend},
      {"wsClose", PageLoadingNatives::WsClose},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine
