#include "backoffice/discovery/find_server.h"

#include "engine/components/session/session.h"
#include "platform/dataset/dataset_text.h"
#include "platform/net/network_adapters.h"
#include "platform/os/program_info.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

bool ConnectToServer(const AnsiString& AppCode, bool SetupMode, AnsiString& ServerName, diridi::TDIRIDISession* Session,
                     bool& IsLocalServer, AnsiString& Message, bool DetectOnly, const TDiscoveryWaits& Waits) {
  IsLocalServer = false;
  if (Session == nullptr) {
    Message = "No session to connect";
    return false;
  }
  try {
    Session->SetActive(false);
  } catch (const std::exception&) {
    // The server went away: the close is complete on this side all the
    // same, and a new connection follows.
  }
  Message.clear();
  try {
    AnsiString ServerVersion;
    AnsiString Address;
    Integer MainPort = 0;
    Integer AdminPort = 0;
    AnsiString Failure;
    FindDatabaseServer(AppCode, SetupMode, ServerName, ServerVersion, MainPort, AdminPort, DetectOnly, Address, Waits,
                       &Failure);
    if (Address.empty()) {
      Message = Failure.empty() ? AnsiString("No Data Servers were selected.") : Failure;
      return false;
    }
    if (SetupMode) {
      // The data creator writes the server's files itself, so only the
      // address it is about to connect to tells whether that server is
      // this computer; what a reply calls itself proves nothing.
      IsLocalServer = diridi::IsThisComputersAddress(Address);
      if (!IsLocalServer) return false;
    } else {
      IsLocalServer = ServerName == diridi::GetWorkstationName() || ServerName.rfind("127", 0) == 0 ||
                      ServerName == "LocalHost";
    }
    Session->SetRemoteAddress(diridi::ToWide(Address));
    Session->SetRemoteEncryption(false);
    Session->SetRemoteEncryptionPassword(u"gandle7384");
    Session->SetRemoteUser(SetupMode ? diridi::WideString(u"SUser") : diridi::ToWide(AppCode + " User"));
    Session->SetRemotePassword(u"quibzar");
    Session->SetSessionType(diridi::stRemote);
    Session->SetRemotePing(true);
    Session->SetRemotePort(MainPort);
    if (Session->SessionName().empty()) Session->SetSessionName(u"AppSession");
    Session->SetKeepConnections(true);
    Session->SetActive(true);
    Message = "Connected to " + ServerName;
    return true;
  } catch (const std::exception& E) {
    Message = E.what();
    return false;
  }
}

}  // namespace backoffice
