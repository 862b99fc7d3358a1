/*
 * Opens the gift-card library at run time and calls it through three function pointers, beside a
 * scripted library that replays queued replies. Load must succeed before a request; CheckLoaded
 * raises otherwise. The handle and the pointers are set and cleared together, so after Load
 * returns, a non-null handle means that all three entry points were found.
 */
#include "platform/devices/gift_card_library.h"

#include <dlfcn.h>

#include "platform/os/program_info.h"

namespace diridi {

TGiftCardLibrary::~TGiftCardLibrary() = default;

TGiftHostLibrary::TGiftHostLibrary(std::string Folder) : FFolder(Folder.empty() ? ProgramFolder() : std::move(Folder)) {}

TGiftHostLibrary::~TGiftHostLibrary() { Unload(); }

std::string TGiftHostLibrary::FileName() const { return FFolder + "/GiftHostX.dll"; }

bool TGiftHostLibrary::Load(std::string& Error) {
  // A second dlopen would add a reference that the single dlclose in Unload does not release.
  if (FHandle != nullptr) return true;
  const std::string File = FileName();
  // A relative path would depend on the current directory of the process.
  if (File.empty() || File.front() != '/') {
    Error = File + " is not an absolute path";
    return false;
  }
  // RTLD_NOW resolves symbols here, so an unresolved function fails in Load and not in a later
  // call.
  FHandle = dlopen(File.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr) {
    const char* Why = dlerror();
    Error = Why != nullptr ? Why : File + " cannot be loaded";
    return false;
  }
  FStart = reinterpret_cast<TStart>(dlsym(FHandle, "StartGiftCard"));
  FSend = reinterpret_cast<TSend>(dlsym(FHandle, "SendRequest"));
  FStop = reinterpret_cast<TStart>(dlsym(FHandle, "StopGiftCard"));
  if (FStart == nullptr || FSend == nullptr || FStop == nullptr) {
    Error = File + " lacks an entry point";
    // Closing a partly usable library makes CheckLoaded raise, so no null pointer is called.
    Unload();
    return false;
  }
  return true;
}

void TGiftHostLibrary::Unload() {
  if (FHandle != nullptr) dlclose(FHandle);
  FHandle = nullptr;
  FStart = FStop = nullptr;
  FSend = nullptr;
}

void TGiftHostLibrary::CheckLoaded() const {
  if (FHandle == nullptr) throw EDeviceError("The gift-card library is not loaded");
}

bool TGiftHostLibrary::StartGiftCard() {
  CheckLoaded();
  return FStart() != 0;
}

std::u16string TGiftHostLibrary::SendRequest(const TGiftRequest& R) {
  CheckLoaded();
  const char16_t* Reply = FSend(R.Action, R.ForceDuplicate, R.TestMode, R.MerchantNumber.c_str(), R.CardNumber.c_str(),
                                R.PurchaseAmount.c_str(), R.GratuityAmount.c_str(), R.InvoiceNumber.c_str(),
                                R.Cashier.c_str(), R.ReferenceNumber.c_str());
  // A null reply becomes empty text, since a string cannot be built from a null pointer.
  return Reply != nullptr ? std::u16string(Reply) : std::u16string();
}

bool TGiftHostLibrary::StopGiftCard() {
  CheckLoaded();
  return FStop() != 0;
}

bool TScriptedGiftCardLibrary::Load(std::string& Error) {
  ++Loads;
  if (!Present) Error = "GiftHostX.dll is not present";
  return Present;
}

std::u16string TScriptedGiftCardLibrary::SendRequest(const TGiftRequest& Request) {
  // Recorded first, so a request that finds no reply left still shows in Requests.
  Requests.push_back(Request);
  if (Replies.empty()) return u"";
  std::u16string R = Replies.front();
  Replies.pop_front();
  return R;
}

}  // namespace diridi
