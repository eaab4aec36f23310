/*
 * Carries a device list and its change notices over a message pipe, and keeps that list for back
 * ends. A list request enters through the host's receiver, is answered from the manager, and
 * returns through DeviceManagerRemote::Call to the caller's callback. If the request also sets a
 * client, the host starts observing the manager, and each notice then travels as one record
 * through Notify to ClientReceiver and on to the client. The pipe handlers hold weak references,
 * so a message or close that arrives after its owner is gone does nothing.
 */
#include "engine/browser/device/device_manager.h"

#include <algorithm>
#include <utility>

#include "engine/common/channel_message.h"

namespace engine {

// ---- the far end ----

class DeviceManagerHost::Receiver : public ChannelReceiver {
 public:
  explicit Receiver(base::WeakReference<DeviceManagerHost> host) : host_(std::move(host)) {}

  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override {
    DeviceManagerHost* host = host_.get();
    if (!host) return true;
    // Neither request carries arguments, so leftover payload bytes refuse the message just as an
    // unknown method does.
    if ((method != kGetDevicesMethod && method != kGetDevicesAndSetClientMethod) || !payload.AtEnd()) return false;
    // The list is read and sent before the host starts observing. A back end that rescans inside
    // GetDevices() would otherwise announce to a new client the same devices the reply is about to
    // list.
    responder.Reply(host->DevicesReply());
    if (method == kGetDevicesAndSetClientMethod) host->SetClient();
    return true;
  }

 private:
  base::WeakReference<DeviceManagerHost> host_;
};

DeviceManagerHost::DeviceManagerHost(DeviceManager* manager, ipc::core::IpcHandle pipe)
    : manager_(manager), channel_(std::make_unique<FrameChannel>(pipe, FrameChannel::Side::kBrowser)) {
  channel_->registry().AddInterface(
      kDeviceManagerInterface,
      base::BindRepeating(
          [](base::WeakReference<DeviceManagerHost> host) -> std::unique_ptr<ChannelReceiver> {
            return std::make_unique<Receiver>(std::move(host));
          },
          weak_factory_.GetWeakReference()));
  channel_->SetClosedCallback(base::BindOnce(
      [](base::WeakReference<DeviceManagerHost> host, std::string) {
        DeviceManagerHost* alive = host.get();
        if (!alive) return;
        // Observing stops before the owner hears of the close, so later changes are not sent into
        // a closed pipe.
        if (alive->observing_) alive->manager_->RemoveObserver(alive);
        alive->observing_ = false;
        if (alive->closed_callback_) std::move(alive->closed_callback_).Run();
      },
      weak_factory_.GetWeakReference()));
}

// The manager is given a plain pointer to this host, so the host takes itself off the list before
// it goes, and the manager must outlive it.
DeviceManagerHost::~DeviceManagerHost() {
  if (observing_) manager_->RemoveObserver(this);
}

std::string DeviceManagerHost::DevicesReply() {
  PayloadWriter reply;
  WriteDeviceRecords(manager_->GetDevices(), &reply);
  return reply.TakeBytes();
}

// A repeated request on the same pipe keeps the connected client and the one observer entry, so a
// change is still sent once.
void DeviceManagerHost::SetClient() {
  if (!client_.is_connected()) client_ = channel_->BindRemote(kDeviceManagerClientInterface);
  if (!observing_) manager_->AddObserver(this);
  observing_ = true;
}

void DeviceManagerHost::Notify(uint32_t method, const DeviceRecord& record) {
  PayloadWriter payload;
  WriteDeviceRecord(record, &payload);
  client_.Send(method, std::move(payload));
}

// ---- the near end ----

class DeviceManagerRemote::ClientReceiver : public ChannelReceiver {
 public:
  explicit ClientReceiver(base::WeakReference<DeviceManagerRemote> remote) : remote_(std::move(remote)) {}

  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder) override {
    auto record = std::make_unique<DeviceRecord>();
    // Methods 1 to 3 pass, and only with exactly one readable record; method 0 or 4, or bytes
    // after the record, return false before a client is looked up.
    if (method < kDeviceAddedMethod || method > kDeviceChangedMethod || !ReadDeviceRecord(&payload, record.get()) ||
        !payload.AtEnd())
      return false;
    DeviceManagerRemote* remote = remote_.get();
    DeviceManagerClient* client = remote ? remote->client_ : nullptr;
    // A well-formed notice with no client set is dropped but still counts as handled.
    if (!client) return true;
    if (method == kDeviceAddedMethod) client->OnDeviceAdded(std::move(record));
    if (method == kDeviceRemovedMethod) client->OnDeviceRemoved(std::move(record));
    if (method == kDeviceChangedMethod) client->OnDeviceChanged(std::move(record));
    return true;
  }

 private:
  base::WeakReference<DeviceManagerRemote> remote_;
};

DeviceManagerRemote::~DeviceManagerRemote() { Reset(); }

void DeviceManagerRemote::Bind(ipc::core::IpcHandle pipe) {
  // Binding again drops the old pipe together with its client and disconnect handler, so both must
  // be set after Bind(), not before.
  Reset();
  channel_ = std::make_unique<FrameChannel>(pipe, FrameChannel::Side::kRenderer);
  channel_->registry().AddInterface(
      kDeviceManagerClientInterface,
      base::BindRepeating(
          [](base::WeakReference<DeviceManagerRemote> remote) -> std::unique_ptr<ChannelReceiver> {
            return std::make_unique<ClientReceiver>(std::move(remote));
          },
          weak_factory_.GetWeakReference()));
  channel_->SetClosedCallback(base::BindOnce(
      [](base::WeakReference<DeviceManagerRemote> remote, std::string) {
        if (DeviceManagerRemote* alive = remote.get()) alive->OnClosed();
      },
      weak_factory_.GetWeakReference()));
  manager_ = channel_->BindRemote(kDeviceManagerInterface);
}

void DeviceManagerRemote::Reset() {
  // The handler is dropped first, so closing the channel below has nothing to run.
  disconnect_handler_ = base::OnceClosure();
  client_ = nullptr;
  manager_.Reset();
  channel_.reset();
}

void DeviceManagerRemote::OnClosed() {
  // Moving the handler out first makes it run at most once and lets it install a new handler or
  // call Reset(); no member is touched after it runs.
  base::OnceClosure handler = std::move(disconnect_handler_);
  if (handler) std::move(handler).Run();
}

// The callback gets an empty list when the pipe is unbound or closed, and in that case it runs
// before this method returns. A reply that fails to parse or has bytes left over also gives an
// empty list, not a partial one.
void DeviceManagerRemote::Call(uint32_t method, DevicesCallback callback) {
  auto answer = [](DevicesCallback callback, std::string reply) {
    DeviceRecordList devices;
    PayloadReader reader(reply);
    if (!ReadDeviceRecords(&reader, &devices) || !reader.AtEnd()) devices.clear();
    std::move(callback).Run(std::move(devices));
  };
  if (!channel_ || channel_->is_closed() || !manager_.is_connected())
    return std::move(callback).Run(DeviceRecordList());
  manager_.Call(method, PayloadWriter(), base::BindOnce(answer, std::move(callback)));
}

void DeviceManagerRemote::GetDevices(DevicesCallback callback) { Call(kGetDevicesMethod, std::move(callback)); }

void DeviceManagerRemote::GetDevicesAndSetClient(DeviceManagerClient* client, DevicesCallback callback) {
  // Stored before the request goes out, so the first notice after the reply already finds its
  // client.
  client_ = client;
  Call(kGetDevicesAndSetClientMethod, std::move(callback));
}

// ---- the shared list ----

DeviceRecordList DeviceListManager::GetDevices() {
  DeviceRecordList copies;
  for (const DeviceRecordPtr& record : devices_) copies.push_back(record->Clone());
  return copies;
}

void DeviceListManager::AddObserver(Observer* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void DeviceListManager::RemoveObserver(Observer* observer) { std::erase(observers_, observer); }

// The pointer is borrowed from the list: PutDevice overwrites the record behind it in place, and
// TakeDevice destroys it.
const DeviceRecord* DeviceListManager::Find(const std::string& device_id) const {
  for (const DeviceRecordPtr& record : devices_)
    if (record->id == device_id) return record.get();
  return nullptr;
}

void DeviceListManager::PutDevice(const DeviceRecord& record) {
  for (DeviceRecordPtr& known : devices_) {
    if (known->id != record.id) continue;
    *known = record;
    // The loop runs over a copy of the observer list, so an observer that adds or removes
    // observers during its notice does not invalidate the iteration. The list already holds the
    // new record by then.
    for (Observer* observer : std::vector<Observer*>(observers_)) observer->OnDeviceChanged(record);
    return;
  }
  devices_.push_back(record.Clone());
  for (Observer* observer : std::vector<Observer*>(observers_)) observer->OnDeviceAdded(record);
}

void DeviceListManager::Announce(int kind, const DeviceRecord& record) {
  for (Observer* observer : std::vector<Observer*>(observers_)) {
    if (kind == 0) observer->OnDeviceAdded(record);
    if (kind == 1) observer->OnDeviceRemoved(record);
    if (kind == 2) observer->OnDeviceChanged(record);
  }
}

void DeviceListManager::TakeDevice(const std::string& device_id) {
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const DeviceRecordPtr& record) { return record->id == device_id; });
  if (it == devices_.end()) return;
  // The record is kept alive past the erase because observers are still handed its contents, while
  // the list they can query no longer has it.
  DeviceRecordPtr gone = std::move(*it);
  devices_.erase(it);
  for (Observer* observer : std::vector<Observer*>(observers_)) observer->OnDeviceRemoved(*gone);
}

}  // namespace engine
