// The browser's view of the machine's network connection: the tracker keeps the connection type
// the network layer reports and tells its observers of changes; the connection observer is the
// browser's one standing listener, which keeps the last type for whoever asks. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_NETWORK_CONNECTION_TRACKER_H_
#define BRONTILE_ENGINE_BROWSER_NETWORK_CONNECTION_TRACKER_H_

#include <vector>

#include "base/functional/callback.h"
#include "net/base/network_change_notifier.h"

namespace engine {

class NetworkService;

class NetworkConnectionTracker : public net::NetworkChangeNotifier::ConnectionTypeObserver {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnConnectionChanged(net::ConnectionType type) = 0;
  };

  // The tracker follows the network service `getter` gives (made by it when there is none).
  explicit NetworkConnectionTracker(base::RepeatingCallback<NetworkService*()> getter);
  NetworkConnectionTracker(const NetworkConnectionTracker&) = delete;
  NetworkConnectionTracker& operator=(const NetworkConnectionTracker&) = delete;
  ~NetworkConnectionTracker() override;

  net::ConnectionType connection_type() const { return type_; }
  void AddObserver(Observer* observer) { observers_.push_back(observer); }
  void RemoveObserver(Observer* observer) { std::erase(observers_, observer); }

  // net::NetworkChangeNotifier::ConnectionTypeObserver:
  void OnConnectionTypeChanged(net::ConnectionType type) override;

 private:
  base::RepeatingCallback<NetworkService*()> getter_;
  net::ConnectionType type_;
  std::vector<Observer*> observers_;
};

class NetworkConnectionObserver : public NetworkConnectionTracker::Observer {
 public:
  explicit NetworkConnectionObserver(NetworkConnectionTracker* tracker);
  NetworkConnectionObserver(const NetworkConnectionObserver&) = delete;
  NetworkConnectionObserver& operator=(const NetworkConnectionObserver&) = delete;
  ~NetworkConnectionObserver() override;

  net::ConnectionType last_type() const { return last_type_; }
  int change_count() const { return change_count_; }
  void OnConnectionChanged(net::ConnectionType type) override;

 private:
  NetworkConnectionTracker* tracker_;
  net::ConnectionType last_type_;
  int change_count_ = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_NETWORK_CONNECTION_TRACKER_H_
