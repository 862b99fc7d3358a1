// The two payment controls the card services talk to by XML texts: the
// magnetic-stripe control ("PDCX", TPaymentControl) and the chip control
// ("EMVX", TEMVControl).
//
// CreatePaymentControl and CreateEMVControl make the program's controls. A
// computer without them gets EDeviceNotAvailable, which the card services
// take as "the controls cannot be made". Tests install factories of
// scripted controls with SetPaymentControlFactories.
//
// TScriptedPaymentControl and TScriptedEMVControl answer every call from a
// shared TDeviceScript, in order, and record the calls. A step may wait
// for CancelRequest: the control then runs the Qt event loop inside the
// call (a QCoreApplication must exist), so a Cancel button or a timer can
// cancel the request while the call waits, as with a real device.
//
// All calls on the user-interface thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/devices/device_error.h"

namespace diridi {

class TPaymentControl {
 public:
  virtual ~TPaymentControl();
  virtual std::string ProcessTransaction(const std::string& Xml, Integer ProcessControl,
                                         const std::string& ClientServerPassword, const std::string& UserTraceData) = 0;
  virtual std::string GetDevicesInfo() = 0;
  virtual std::string GetIPAddressFromHostName(const std::string& HostList, Integer ProcessControl) = 0;
  virtual std::string PingStoredServerList(const std::string& IpPort, Integer ProcessControl) = 0;
  virtual std::string ServerIPConfig(const std::string& HostList, Integer ProcessControl) = 0;
  virtual void CancelRequest() = 0;
  virtual void SetResponseTimeout(Integer Seconds) = 0;
  virtual void SetConnectTimeout(Integer Seconds) = 0;
};

class TEMVControl {
 public:
  virtual ~TEMVControl();
  virtual std::string ProcessTransaction(const std::string& Xml) = 0;
  virtual std::string GetDevicesInfo() = 0;
};

using TPaymentControlFactory = std::function<std::unique_ptr<TPaymentControl>()>;
using TEMVControlFactory = std::function<std::unique_ptr<TEMVControl>()>;

std::unique_ptr<TPaymentControl> CreatePaymentControl();
std::unique_ptr<TEMVControl> CreateEMVControl();
// Empty factories put back the defaults ("not available").
void SetPaymentControlFactories(TPaymentControlFactory Payment, TEMVControlFactory EMV);

// What scripted controls answer, and what they were asked.
class TDeviceScript {
 public:
  struct TStep {
    std::string Reply;
    bool WaitForCancel = false;
    Integer TimeoutMs = 5000;        // a wait's longest time
    std::string ReplyOnTimeout;      // the reply when no cancel came
  };
  struct TCall {
    std::string Control;  // "PDCX" or "EMVX"
    std::string Method;
    std::vector<std::string> Arguments;
  };

  void Reply(std::string Text) {
    TStep Step;
    Step.Reply = std::move(Text);
    FSteps.push_back(std::move(Step));
  }
  void ReplyAfterCancel(std::string Text, Integer TimeoutMs = 5000, std::string OnTimeout = "") {
    FSteps.push_back(TStep{std::move(Text), true, TimeoutMs, std::move(OnTimeout)});
  }
  const std::vector<TCall>& Calls() const { return FCalls; }
  Integer CancelCount() const { return FCancels; }
  std::size_t StepsLeft() const { return FSteps.size(); }

  // The next step's reply for a call (empty when the script has ended).
  std::string Answer(TCall Call);
  void Cancel();

  // The Control's settings as the last calls left them.
  Integer ResponseTimeout = 0;
  Integer ConnectTimeout = 0;

 private:
  std::deque<TStep> FSteps;
  std::vector<TCall> FCalls;
  Integer FCancels = 0;
  bool FCancelled = false;
  bool FWaiting = false;
};

class TScriptedPaymentControl : public TPaymentControl {
 public:
  explicit TScriptedPaymentControl(std::shared_ptr<TDeviceScript> Script) : FScript(std::move(Script)) {}
  std::string ProcessTransaction(const std::string& Xml, Integer ProcessControl, const std::string& ClientServerPassword,
                                 const std::string& UserTraceData) override;
  std::string GetDevicesInfo() override;
  std::string GetIPAddressFromHostName(const std::string& HostList, Integer ProcessControl) override;
  std::string PingStoredServerList(const std::string& IpPort, Integer ProcessControl) override;
  std::string ServerIPConfig(const std::string& HostList, Integer ProcessControl) override;
  void CancelRequest() override;
  void SetResponseTimeout(Integer Seconds) override;
  void SetConnectTimeout(Integer Seconds) override;

 private:
  std::shared_ptr<TDeviceScript> FScript;
};

class TScriptedEMVControl : public TEMVControl {
 public:
  explicit TScriptedEMVControl(std::shared_ptr<TDeviceScript> Script) : FScript(std::move(Script)) {}
  std::string ProcessTransaction(const std::string& Xml) override;
  std::string GetDevicesInfo() override;

 private:
  std::shared_ptr<TDeviceScript> FScript;
};

}  // namespace diridi
