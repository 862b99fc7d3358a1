/*
 * Turns a requested state into the connect or disconnect steps with their events, and keeps a list
 * of attached clients without duplicates.
 */
#include "platform/dataset/custom_connection.h"

#include <algorithm>

namespace diridi {

void TCustomConnection::SetConnected(bool Value) {
  if (Loading()) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TCustomConnection::Loaded() {
  // Must come first: it clears the loading mark, without which SetConnected would just store the
  // value again.
  TComponent::Loaded();
  if (FStreamedConnected) SetConnected(true);
}

void TCustomConnection::RegisterClient(TConnectionClient* Client) {
  if (std::find(FClients.begin(), FClients.end(), Client) == FClients.end()) {
    FClients.push_back(Client);
  }
}

void TCustomConnection::UnRegisterClient(TConnectionClient* Client) {
  FClients.erase(std::remove(FClients.begin(), FClients.end(), Client), FClients.end());
}

void TCustomConnection::CloseClients() {
  while (!FClients.empty()) {
    // Read afresh on each turn, because CloseClient may shorten the list through UnRegisterClient.
    TConnectionClient* Last = FClients.back();
    Last->CloseClient();
    // A client that did not leave is taken off, so that this ends.
    if (!FClients.empty() && FClients.back() == Last) FClients.pop_back();
  }
}

}  // namespace diridi
