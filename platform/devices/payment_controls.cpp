/*
 * Makes the payment controls through replaceable factories and plays the scripted ones. The
 * scripted controls keep their state in a shared TDeviceScript: a request becomes a TCall for
 * Answer, which records it and uses up the next step. A waiting step runs a nested event loop
 * inside Answer; Cancel, called from an event which that loop handles, ends the wait and selects
 * the reply.
 */
#include "platform/devices/payment_controls.h"

#include <QEventLoop>
#include <QTimer>

namespace diridi {

namespace {

TPaymentControlFactory& PaymentFactory() {
  static TPaymentControlFactory F;
  return F;
}

TEMVControlFactory& EMVFactory() {
  static TEMVControlFactory F;
  return F;
}

// The loop a waiting step runs, so that Cancel can end it.
QEventLoop* gWaitLoop = nullptr;

}  // namespace

TPaymentControl::~TPaymentControl() = default;
TEMVControl::~TEMVControl() = default;

std::unique_ptr<TPaymentControl> CreatePaymentControl() {
  // Calling an empty std::function would raise std::bad_function_call, which callers that expect
  // EDeviceNotAvailable would miss.
  if (!PaymentFactory()) throw EDeviceNotAvailable("The payment control PDCX is not available");
  return PaymentFactory()();
}

std::unique_ptr<TEMVControl> CreateEMVControl() {
  if (!EMVFactory()) throw EDeviceNotAvailable("The payment control EMVX is not available");
  return EMVFactory()();
}

// Affects later Create calls only; controls already made stay with their owners.
void SetPaymentControlFactories(TPaymentControlFactory Payment, TEMVControlFactory EMV) {
  PaymentFactory() = std::move(Payment);
  EMVFactory() = std::move(EMV);
}

std::string TDeviceScript::Answer(TCall Call) {
  // Recorded before the script is looked at, so the call shows in Calls during a wait and after
  // the script has ended.
  FCalls.push_back(std::move(Call));
  if (FSteps.empty()) return "";
  // A copy, because pop_front destroys the element and the step is still needed after the wait.
  const TStep Step = FSteps.front();
  FSteps.pop_front();
  if (!Step.WaitForCancel) return Step.Reply;
  // Clears the mark of an earlier cancelled wait, which would otherwise make a timeout return the
  // cancel reply.
  FCancelled = false;
  QEventLoop Loop;
  // Loop is also the timer's context object, so a timer still pending when Loop is destroyed does
  // not fire.
  QTimer::singleShot(Step.TimeoutMs, &Loop, &QEventLoop::quit);
  gWaitLoop = &Loop;
  FWaiting = true;
  Loop.exec();
  FWaiting = false;
  // Loop is a local object, so the pointer must be cleared before Answer returns.
  gWaitLoop = nullptr;
  return FCancelled ? Step.Reply : Step.ReplyOnTimeout;
}

void TDeviceScript::Cancel() {
  ++FCancels;
  // A cancel with nothing waiting is counted but leaves no mark, so it does not cancel the next
  // request.
  if (!FWaiting) return;
  FCancelled = true;
  if (gWaitLoop != nullptr) gWaitLoop->quit();
}

std::string TScriptedPaymentControl::ProcessTransaction(const std::string& Xml, Integer ProcessControl,
                                                        const std::string& ClientServerPassword,
                                                        const std::string& UserTraceData) {
  return FScript->Answer(
      {"PDCX", "ProcessTransaction", {Xml, std::to_string(ProcessControl), ClientServerPassword, UserTraceData}});
}

std::string TScriptedPaymentControl::GetDevicesInfo() { return FScript->Answer({"PDCX", "GetDevicesInfo", {}}); }

std::string TScriptedPaymentControl::GetIPAddressFromHostName(const std::string& HostList, Integer ProcessControl) {
  return FScript->Answer({"PDCX", "GetIPAddressFromHostName", {HostList, std::to_string(ProcessControl)}});
}

std::string TScriptedPaymentControl::PingStoredServerList(const std::string& IpPort, Integer ProcessControl) {
  return FScript->Answer({"PDCX", "PingStoredServerList", {IpPort, std::to_string(ProcessControl)}});
}

std::string TScriptedPaymentControl::ServerIPConfig(const std::string& HostList, Integer ProcessControl) {
  return FScript->Answer({"PDCX", "ServerIPConfig", {HostList, std::to_string(ProcessControl)}});
}

void TScriptedPaymentControl::CancelRequest() { FScript->Cancel(); }
// Settings go straight into the script: they use up no step and are not recorded as calls.
void TScriptedPaymentControl::SetResponseTimeout(Integer Seconds) { FScript->ResponseTimeout = Seconds; }
void TScriptedPaymentControl::SetConnectTimeout(Integer Seconds) { FScript->ConnectTimeout = Seconds; }

std::string TScriptedEMVControl::ProcessTransaction(const std::string& Xml) {
  return FScript->Answer({"EMVX", "ProcessTransaction", {Xml}});
}

std::string TScriptedEMVControl::GetDevicesInfo() { return FScript->Answer({"EMVX", "GetDevicesInfo", {}}); }

}  // namespace diridi
