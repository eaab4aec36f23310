// Associated interfaces: several interfaces on one pipe, routed by header word 8.
//
// Each side keeps a slot per interface id. A message whose list names associated endpoints is
// preceded on the pipe by an announcement of those ids, so the reading side knows them before the
// message that carries them; a message for an id never announced or made here is a bad message.
// Closing an associated end sends a close for its id and leaves the pipe and the other interfaces
// as they are. All interfaces of a pipe dispatch in arrival order on the pipe's sequence; while a
// synchronous call waits, the others are queued behind it.
#include <cstring>
#include <utility>

#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {

namespace {

constexpr uint32_t kFirstMakerId = 1;
constexpr uint32_t kFirstPeerId = 0x80000000u;

// {header {8 + 4 + 4n, 0}, u32 n, ids}.
Message ControlMessage(uint32_t method, const std::vector<uint32_t>& ids) {
  Message m(method, 0);
  m.set_interface_id(kControlInterfaceId);
  const uint32_t size = static_cast<uint32_t>(12 + 4 * ids.size());
  const uint32_t at = m.Allocate(size);
  InitStructHeader(m.data() + at, size);
  const uint32_t n = static_cast<uint32_t>(ids.size());
  std::memcpy(m.data() + at + 8, &n, 4);
  if (n) std::memcpy(m.data() + at + 12, ids.data(), 4 * ids.size());
  return m;
}

bool ControlIds(const Message& m, std::vector<uint32_t>* ids) {
  if (m.size() < kMessageHeaderSize + 12) return false;
  uint32_t size = 0, n = 0;
  std::memcpy(&size, m.payload(), 4);
  std::memcpy(&n, m.payload() + 8, 4);
  if (size < 12 || size > m.size() - kMessageHeaderSize || n > (size - 12) / 4) return false;
  ids->resize(n);
  if (n) std::memcpy(ids->data(), m.payload() + 12, 4 * uint64_t{n});
  return true;
}

}  // namespace

std::shared_ptr<Endpoint> PendingAssociated::Bind(const InterfaceInfo* info,
                                                  MessageReceiver* receiver) {
  std::shared_ptr<Endpoint> router = router_.lock();
  const uint32_t id = take_id();
  if (!router || id == 0) return nullptr;
  std::shared_ptr<Endpoint> end = router->BindAssociated(id, info, receiver);
  if (end) end->Start(receiver);
  return end;
}

std::shared_ptr<Endpoint> Endpoint::NewAssociated(const InterfaceInfo* info,
                                                  PendingAssociated* far) {
  if (router_) return router_->NewAssociated(info, far);
  if (next_associated_id_ == 0) {
    const bool maker = maker_ < 0 ? receiver_ == nullptr : maker_ == 1;
    next_associated_id_ = maker ? kFirstMakerId : kFirstPeerId;
  }
  const uint32_t id = next_associated_id_++;
  std::shared_ptr<Endpoint> end(new Endpoint(0, info, runner_));
  end->router_ = shared_from_this();
  end->interface_id_ = id;
  AssociatedSlot& slot = associated_[id];
  slot.endpoint = end;
  slot.bound = true;
  *far = PendingAssociated(weak_from_this(), id);
  return end;
}

std::shared_ptr<Endpoint> Endpoint::BindAssociated(uint32_t id, const InterfaceInfo* info,
                                                   MessageReceiver* receiver) {
  (void)receiver;
  auto slot = associated_.find(id);
  if (closed() || slot == associated_.end() || slot->second.bound) return nullptr;
  std::shared_ptr<Endpoint> end(new Endpoint(0, info, runner_));
  end->router_ = shared_from_this();
  end->interface_id_ = id;
  slot->second.endpoint = end;
  slot->second.bound = true;
  return end;
}

void Endpoint::StartAssociated(uint32_t id) {
  auto slot = associated_.find(id);
  if (slot == associated_.end()) return;
  auto pending = std::move(slot->second.pending);
  slot->second.pending.clear();
  for (auto& [message, raw] : pending) Dispatch(std::move(message), raw);
}

bool Endpoint::SendOnPipe(Message& message) {
  if (pipe_ == 0) return false;
  if (message.associated_count() != 0) {
    Message announce = ControlMessage(kControlAnnounce, message.associated());
    if (!announce.WriteTo(pipe_)) return false;
  }
  return message.WriteTo(pipe_);
}

uint32_t Endpoint::ReadFromPipe(Message* message, core::MessageHandle* raw) {
  for (;;) {
    const uint32_t result = Message::ReadFrom(pipe_, message, raw);
    if (result != core::kOk) return result;
    if (message->has_header() && message->interface_id() == kControlInterfaceId &&
        message->method_id() == kControlAnnounce) {
      std::vector<uint32_t> ids;
      if (ControlIds(*message, &ids)) {
        const bool maker = maker_ < 0 ? receiver_ == nullptr : maker_ == 1;
        for (uint32_t id : ids) {
          // Only ids of the peer's range that are new here are taken in.
          const bool peers = maker ? id >= kFirstPeerId : (id != 0 && id < kFirstPeerId);
          if (peers && id != kControlInterfaceId && !associated_.count(id)) associated_[id];
        }
        incoming_ids_ = std::move(ids);
      }
      if (*raw) core::DestroyMessage(*raw);
      *raw = 0;
      *message = Message();
      continue;
    }
    if (!incoming_ids_.empty()) {
      message->set_associated(std::move(incoming_ids_));
      incoming_ids_.clear();
    }
    return result;
  }
}

void Endpoint::HandleControl(const Message& message) {
  std::vector<uint32_t> ids;
  if (message.method_id() != kControlClose || !ControlIds(message, &ids)) return;
  for (uint32_t id : ids) CloseAssociated(id, false);
}

void Endpoint::CloseAssociated(uint32_t id, bool tell_peer) {
  auto slot = associated_.find(id);
  if (slot == associated_.end()) return;
  std::shared_ptr<Endpoint> end = slot->second.endpoint.lock();
  for (auto& [message, raw] : slot->second.pending) {
    if (raw) core::DestroyMessage(raw);
  }
  associated_.erase(slot);
  if (tell_peer && pipe_ != 0) {
    Message close = ControlMessage(kControlClose, {id});
    close.WriteTo(pipe_);
  }
  if (!tell_peer && end && !end->associated_closed_) {
    end->associated_closed_ = true;
    std::function<void()> handler = std::move(end->close_handler_);
    end->close_handler_ = nullptr;
    if (handler) handler();
  }
}

void Endpoint::CloseAllAssociated() {
  std::vector<std::function<void()>> handlers;
  for (auto& [id, slot] : associated_) {
    for (auto& [message, raw] : slot.pending) {
      if (raw) core::DestroyMessage(raw);
    }
    if (std::shared_ptr<Endpoint> end = slot.endpoint.lock()) {
      if (!end->associated_closed_) {
        end->associated_closed_ = true;
        if (end->close_handler_) handlers.push_back(std::move(end->close_handler_));
        end->close_handler_ = nullptr;
      }
    }
  }
  associated_.clear();
  incoming_ids_.clear();
  for (auto& handler : handlers) handler();
}

}  // namespace ipc::bindings
