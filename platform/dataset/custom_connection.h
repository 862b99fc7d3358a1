// TCustomConnection: a component that connects to something (a database)
// and that datasets attach to as its clients.
//
// Connected := True fires BeforeConnect, runs DoConnect, then fires
// AfterConnect; Connected := False fires BeforeDisconnect, runs
// DoDisconnect, then AfterDisconnect. Nothing happens when the state does
// not change. While the component is loading, the value is only
// remembered; Loaded applies a remembered True.
//
// Clients (datasets) register themselves while they use the connection;
// CloseClients closes them, last first, until none is left (each leaves as
// it closes).
//
// Not thread-safe.
#pragma once

#include <functional>
#include <vector>

#include "platform/dataset/component.h"

namespace diridi {

using TNotifyEvent = std::function<void(TComponent* Sender)>;

// What a connection knows of a dataset attached to it.
class TConnectionClient {
 public:
  virtual ~TConnectionClient() = default;
  // Closes the client; a closed client unregisters itself.
  virtual void CloseClient() = 0;
};

class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* AOwner) : TComponent(AOwner) {}

  bool Connected() const { return GetConnected(); }
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  void RegisterClient(TConnectionClient* Client);
  void UnRegisterClient(TConnectionClient* Client);
  Integer ClientCount() const { return static_cast<Integer>(FClients.size()); }
  TConnectionClient* Client(Integer Index) const { return FClients.at(static_cast<std::size_t>(Index)); }
  // Closes every client, last first.
  void CloseClients();

  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;

 protected:
  virtual bool GetConnected() const = 0;
  virtual void DoConnect() = 0;
  virtual void DoDisconnect() = 0;
  void Loaded() override;
  // The value remembered while loading.
  bool StreamedConnected() const { return FStreamedConnected; }

 private:
  std::vector<TConnectionClient*> FClients;
  bool FStreamedConnected = false;
};

}  // namespace diridi
