// The body of a protocol handler's reply given as a readable stream of the script runtime: the
// loader sends the head, reads the stream's chunks as it signals them and sends each to the
// client, and completes when the stream ends (success), fails or the client goes away (-2).
// While the consumer has paused the body (its loader control, when it has one) no chunk is read:
// the stream holds what its source makes, so a consumer that reads slowly holds the source back
// rather than having the body pile up in the browser.
// Self-owned on the browser main thread: it deletes itself after its completion, taking its
// listeners off the stream (and destroying a stream it did not see end).
#ifndef BRONTILE_RUNTIME_BROWSER_NET_STREAM_BODY_LOADER_H_
#define BRONTILE_RUNTIME_BROWSER_NET_STREAM_BODY_LOADER_H_

#include <v8.h>

#include <cstdint>
#include <map>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"

namespace runtime {

class StreamBodyLoader : public engine::UrlLoaderControl {
 public:
  // Sends the head and starts listening; `stream` has functions under "on" and "removeListener".
  // `loader` (may be unbound) is the consumer's control of the load.
  static void Start(engine::UrlResponseHead head, engine::PendingUrlLoaderReceiver loader,
                    engine::UrlLoaderClientRemote client, v8::Isolate* isolate, v8::Local<v8::Object> stream);

  StreamBodyLoader(const StreamBodyLoader&) = delete;
  StreamBodyLoader& operator=(const StreamBodyLoader&) = delete;

  // engine::UrlLoaderControl.
  void PauseReadingBodyFromNet() override;
  void ResumeReadingBodyFromNet() override;

 private:
  StreamBodyLoader(engine::PendingUrlLoaderReceiver loader, engine::UrlLoaderClientRemote client, v8::Isolate* isolate,
                   v8::Local<v8::Object> stream);
  ~StreamBodyLoader() override;

  void StartStreamBody(const engine::UrlResponseHead& head);
  void ListenToStream(const char* event, base::RepeatingClosure callback);
  // Calls the stream's method `name`; an empty handle when it is missing or threw (then `threw`,
  // when given, is set).
  v8::Local<v8::Value> CallStreamMethod(const char* name, int argc, v8::Local<v8::Value>* argv,
                                        bool* threw = nullptr);
  void OnStreamReadable();
  void ReadStreamChunk();
  void OnChunkWritten(bool success);
  void CompleteStreamBody(int32_t error);

  engine::UrlLoaderReceiver receiver_{this};
  engine::UrlLoaderClientRemote client_;
  v8::Isolate* const isolate_;
  v8::Global<v8::Object> stream_;
  bool writing_ = false;
  bool reading_ = false;
  uint64_t bytes_written_ = 0;
  bool ended_ = false;
  int32_t result_ = 0;
  bool readable_ = false;
  bool read_again_ = false;
  // The consumer paused the body: reads wait for it to resume (or to let go of its control).
  bool paused_ = false;
  std::map<std::string, v8::Global<v8::Function>> listeners_;
  base::WeakReferenceFactory<StreamBodyLoader> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_STREAM_BODY_LOADER_H_
