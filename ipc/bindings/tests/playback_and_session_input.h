// One arbitrary input for the playback event sink, the session and component interfaces, the
// small media sinks and their records: the first byte picks the target (low four bits, modulo the
// count) and whether validation is skipped (bit 7); for the stubs the next byte picks the method;
// the rest is the payload. Shared by the fuzzer and the corpus test.
//
// Targets: 0 the flag record, 1 the component record, 2 a call result holder, 3 the sorted id
// sets (each a top struct validated unless bit 7 where a row exists, then read); the stubs of 4
// the playback event sink, 5 the session host, 6 its client, 7 the host factory, 8 the component
// factory, 9 the value command sink, 10 the flag command sink and 11 the audio parameter sink.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_PLAYBACK_AND_SESSION_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_PLAYBACK_AND_SESSION_INPUT_H_

#include <cstdint>
#include <memory>

#include "fuzz/ipc/stub_feed.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/tests/media_input.h"
#include "media/ipc/media_block_readers.h"
#include "media/ipc/playback_event_records.h"
#include "media/ipc/session_records.h"

namespace ipc::bindings::testing {

class NullPlaybackEventSink : public PlaybackEventSink {
 public:
  void NotifyFlagAndValues(bool, int32_t, int32_t) override {}
  void NotifyStatusA(std::unique_ptr<media::MediaStatusData>) override {}
  void NotifyStatusB(std::unique_ptr<media::MediaStatusData>) override {}
  void NotifySignalA() override {}
  void NotifySignalB() override {}
  void NotifySignalC() override {}
  void NotifyDurationA(TimeDelta) override {}
  void NotifyDurationB(TimeDelta) override {}
  void NotifyDurationC(TimeDelta) override {}
  void NotifyStateCode(int32_t) override {}
  void NotifyText(std::string) override {}
  void NotifySignalD() override {}
  void NotifyPixelFormat(int32_t) override {}
  void BindWithFlagRecord(std::unique_ptr<media::SevenFlagRecord>, UnboundReceiver) override {}
  void BindReceiverA(UnboundReceiver) override {}
  void BindNamedReceiver(std::string, UnboundReceiver) override {}
  void BindReceiverB(UnboundReceiver) override {}
  void NotifyKind(int32_t) override {}
  void NotifyVideoCodec(int32_t) override {}
  void NotifyComponentRecordA(std::unique_ptr<media::WideComponentRecord>) override {}
  void NotifyComponentRecordB(std::unique_ptr<media::NarrowComponentRecord>) override {}
};

class NullSessionHost : public SessionHost {
 public:
  void ResetHost(ResetHostCallback callback) override { std::move(callback).Run(media::CallResult{}); }
  void SetBytes(std::vector<uint8_t>, SetBytesCallback callback) override { std::move(callback).Run(media::CallResult{}); }
  void QueryCode(int32_t code, QueryCodeCallback callback) override { std::move(callback).Run(media::CallResult{}, code); }
  void CreateSession(int32_t, int32_t, std::vector<uint8_t>, CreateSessionCallback callback) override {
    std::move(callback).Run(media::CallResult{}, "");
  }
  void OpenSession(int32_t, std::string text, OpenSessionCallback callback) override {
    std::move(callback).Run(media::CallResult{}, text);
  }
  void UpdateSession(std::string, std::vector<uint8_t>, UpdateSessionCallback callback) override {
    std::move(callback).Run(media::CallResult{});
  }
  void CloseSession(std::string, CloseSessionCallback callback) override { std::move(callback).Run(media::CallResult{}); }
  void RemoveSession(std::string, RemoveSessionCallback callback) override { std::move(callback).Run(media::CallResult{}); }
};

class NullSessionHostClient : public SessionHostClient {
 public:
  void OnSessionMessage(std::string, int32_t, std::vector<uint8_t>) override {}
  void OnSessionState(std::string, int32_t) override {}
  void OnSessionEntries(std::string, bool, media::SessionEntryList) override {}
  void OnSessionTime(std::string, double) override {}
};

class NullSessionHostFactory : public SessionHostFactory {
 public:
  void CreateHost(media::HostConfig, CreateHostCallback callback) override {
    std::move(callback).Run(UnboundRemote(), nullptr, "");
  }
};

class NullMediaComponentFactory : public MediaComponentFactory {
 public:
  void CreateComponentA(UnboundReceiver) override {}
  void CreateComponentWithRemote(UnboundReceiver, UnboundRemote) override {}
  void CreateComponentB(UnboundReceiver) override {}
  void CreateNamedComponent(std::string, UnboundReceiver) override {}
  void CreateLinkedComponents(UnboundRemote, UnboundReceiver, UnboundReceiver, UnboundRemote) override {}
  void CreateSessionHost(media::HostConfig, CreateSessionHostCallback callback) override {
    std::move(callback).Run(UnboundRemote(), nullptr, "");
  }
};

class NullValueCommandSink : public ValueCommandSink {
 public:
  void RunCommandA() override {}
  void SetCommandValue(double) override {}
  void RunCommandB() override {}
  void RunCommandC() override {}
};

class NullFlagCommandSink : public FlagCommandSink {
 public:
  void RunFlagCommandA() override {}
  void RunFlagCommandB() override {}
  void SetFlag(bool) override {}
};

class NullAudioParametersSink : public AudioParametersSink {
 public:
  void DeliverParametersAndRemote(media::AudioStreamParameters, UnboundRemote) override {}
};

// Readers over a top struct at `at` in the shapes ValidateAndRead takes.
inline bool ReadFlagRecordAt(const PayloadReader& r, uint64_t at, int*) {
  std::unique_ptr<media::SevenFlagRecord> out;
  return media::ReadSevenFlagRecord(r, at, &out);
}
inline bool ReadComponentRecordAt(const PayloadReader& r, uint64_t at, int*) {
  std::unique_ptr<media::WideComponentRecord> out;
  return media::ReadWideComponentRecord(r, at, &out);
}
// The top struct as a result reply {16, 0; +8 the call result or null}.
inline bool ReadCallResultHolderAt(const PayloadReader& r, uint64_t at, int*) {
  media::CallResult out;
  return r.Struct(at, 16) && media::ReadCallResult(r, at + 8, &out);
}
inline bool ReadSortedIdSetsAt(const PayloadReader& r, uint64_t at, int*) {
  media::SortedIdSets out;
  return media::ReadSortedIdSets(r, at, &out);
}
inline bool AcceptAnyStruct(const void*, ValidationContext*) { return true; }

inline void FeedPlaybackAndSessionInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t pick = data[0];
  const bool bit7 = (pick & 0x80) != 0;
  ++data;
  --size;
  const auto stub = [&](auto feed) {
    if (size != 0) feed(data[0], data + 1, size - 1);
  };
  switch ((pick & 0x0f) % 12) {
    case 0:
      ValidateAndRead<int>(&ValidatePlaybackFlagRecordPayload, &ReadFlagRecordAt, data, size, bit7);
      break;
    case 1:
      ValidateAndRead<int>(&ValidateComponentRecordPayload, &ReadComponentRecordAt, data, size, bit7);
      break;
    case 2:
      ValidateAndRead<int>(&ValidateSessionHost_SetBytes_ResponseParams, &ReadCallResultHolderAt, data, size, bit7);
      break;
    case 3:
      // No row describes the sorted sets: the reader bounds everything itself.
      ValidateAndRead<int>(&AcceptAnyStruct, &ReadSortedIdSetsAt, data, size, bit7);
      break;
    case 4:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<PlaybackEventSinkStub, NullPlaybackEventSink>(PlaybackEventSinkInfo(), m, bit7, p, n);
      });
      break;
    case 5:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<SessionHostStub, NullSessionHost>(SessionHostInfo(), m, bit7, p, n);
      });
      break;
    case 6:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<SessionHostClientStub, NullSessionHostClient>(SessionHostClientInfo(), m, bit7, p, n);
      });
      break;
    case 7:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<SessionHostFactoryStub, NullSessionHostFactory>(SessionHostFactoryInfo(), m, bit7, p, n);
      });
      break;
    case 8:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<MediaComponentFactoryStub, NullMediaComponentFactory>(MediaComponentFactoryInfo(), m, bit7,
                                                                                p, n);
      });
      break;
    case 9:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<ValueCommandSinkStub, NullValueCommandSink>(ValueCommandSinkInfo(), m, bit7, p, n);
      });
      break;
    case 10:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<FlagCommandSinkStub, NullFlagCommandSink>(FlagCommandSinkInfo(), m, bit7, p, n);
      });
      break;
    case 11:
      stub([&](uint8_t m, const uint8_t* p, size_t n) {
        fuzzing::FeedStub<AudioParametersSinkStub, NullAudioParametersSink>(AudioParametersSinkInfo(), m, bit7, p, n);
      });
      break;
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_PLAYBACK_AND_SESSION_INPUT_H_
