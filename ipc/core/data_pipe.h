// Data pipes: a byte stream through a ring in shared memory, with byte counts exchanged over a
// pair of control portals.
#ifndef BRONTILE_IPC_CORE_DATA_PIPE_H_
#define BRONTILE_IPC_CORE_DATA_PIPE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ipc/core/driver_object.h"
#include "ipc/core/shared_buffer.h"

namespace ipc::core {

struct DataPipeOptions {
  uint32_t struct_size;
  uint32_t flags;
  uint32_t element_num_bytes;
  uint32_t capacity_num_bytes;
};

// Options of the read and write calls: {struct_size, flags}.
struct DataPipeCallOptions {
  uint32_t struct_size;
  uint32_t flags;
};
inline constexpr uint32_t kDataPipeAllOrNone = 1;
inline constexpr uint32_t kReadDataDiscard = 2;
inline constexpr uint32_t kReadDataQuery = 4;
inline constexpr uint32_t kReadDataPeek = 8;

struct HandleSignalsState {
  uint32_t satisfied;
  uint32_t satisfiable;
};

inline constexpr uint32_t kSignalReadable = 1;
inline constexpr uint32_t kSignalWritable = 2;
inline constexpr uint32_t kSignalPeerClosed = 4;

// A shared holder of a control portal; the last reference closes the portal.
class ControlPortal : public routing::RefCounted {
 public:
  explicit ControlPortal(uint64_t portal) : portal_(portal) {}
  uint64_t portal() const { return portal_; }
  uint64_t Take() { return std::exchange(portal_, 0); }

 private:
  ~ControlPortal() override;
  uint64_t portal_;
};

class DataPipeEnd : public DriverObject {
 public:
  enum Mode : uint32_t { kProducer = 0, kConsumer = 1 };
  static constexpr uint32_t kHeaderSize = 24;

  DataPipeEnd(Mode mode, uint64_t element_size, Ref<SharedBuffer> buffer,
              Ref<SharedBufferMapping> mapping);

  Mode mode() const { return mode_; }
  bool AdoptControlPortal(uint64_t portal);
  // Takes the control portal out (to send it beside the end); 0 when there is none.
  uint64_t TakeControlPortal();
  bool has_control_portal();
  // The portal traps watch, or 0.
  uint64_t control_portal_handle();

  uint32_t Write(const void* elements, uint32_t* num_bytes, uint32_t flags);
  uint32_t BeginWrite(void** buffer, uint32_t* num_bytes);
  uint32_t EndWrite(uint32_t num_bytes);
  uint32_t Read(void* elements, uint32_t* num_bytes, uint32_t flags);
  uint32_t BeginRead(const void** buffer, uint32_t* num_bytes);
  uint32_t EndRead(uint32_t num_bytes);
  // Refreshes from the control portal first.
  uint32_t QuerySignals(HandleSignalsState* state);

  // Serialised form: the 24-byte header and the buffer's form after it.
  static constexpr size_t kSerializedSize = kHeaderSize + SharedBuffer::kHeaderSize;
  bool Serialize(uint8_t* data, size_t room, std::vector<ScopedFd>* fds);
  static Ref<DataPipeEnd> Deserialize(const uint8_t* data, size_t num_bytes,
                                      std::vector<ScopedFd>& fds);

  uint64_t ring_size_for_testing();

 private:
  ~DataPipeEnd() override = default;
  void Refresh();
  // Whether the control portal's flags say the peer end is gone for this end's purposes.
  bool PeerGone(uint32_t portal_flags) const;
  void Notify(Ref<ControlPortal> control, uint32_t num_bytes);
  uint64_t capacity() const { return mapping_ ? mapping_->size() : 0; }
  uint64_t WritePositionLocked() const;
  void CopyIn(uint64_t at, const uint8_t* from, uint64_t n);
  void CopyOut(uint64_t at, uint8_t* to, uint64_t n) const;

  const Mode mode_;
  const uint64_t element_size_;
  std::mutex lock_;
  Ref<ControlPortal> control_;
  Ref<SharedBuffer> buffer_;
  Ref<SharedBufferMapping> mapping_;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
  bool in_two_phase_write_ = false;
  uint64_t two_phase_write_size_ = 0;
  bool in_two_phase_read_ = false;
  uint64_t two_phase_read_size_ = 0;
  bool transferred_ = false;
  bool peer_closed_ = false;
  bool new_data_ = false;
};

uint32_t CreateDataPipe(const DataPipeOptions* options, IpcHandle* producer, IpcHandle* consumer);
uint32_t WriteData(IpcHandle producer, const void* elements, uint32_t* num_bytes,
                   const DataPipeCallOptions* options);
uint32_t BeginWriteData(IpcHandle producer, const DataPipeCallOptions* options, void** buffer,
                        uint32_t* buffer_num_bytes);
uint32_t EndWriteData(IpcHandle producer, uint32_t num_bytes_written,
                      const DataPipeCallOptions* options);
uint32_t ReadData(IpcHandle consumer, const DataPipeCallOptions* options, void* elements,
                  uint32_t* num_bytes);
uint32_t BeginReadData(IpcHandle consumer, const DataPipeCallOptions* options,
                       const void** buffer, uint32_t* buffer_num_bytes);
uint32_t EndReadData(IpcHandle consumer, uint32_t num_bytes_read,
                     const DataPipeCallOptions* options);

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_DATA_PIPE_H_
