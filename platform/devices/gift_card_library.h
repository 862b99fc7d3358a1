// The outside gift-card library ("GiftHostX") and its three entry points:
//   int StartGiftCard()                       non-zero when started
//   const char16_t* SendRequest(int Action, int ForceDuplicate, int TestMode,
//       const char16_t* MerchantNumber, const char16_t* CardNumber,
//       const char16_t* PurchaseAmount, const char16_t* GratuityAmount,
//       const char16_t* InvoiceNumber, const char16_t* Cashier,
//       const char16_t* ReferenceNumber)      a JSON reply the library owns
//   int StopGiftCard()                        non-zero when stopped
// (C linkage; texts are zero-terminated UTF-16).
//
// TGiftHostLibrary loads the library file "GiftHostX.dll" from the program's
// own folder, by its absolute path: never by a bare name that the loader
// would look for along a search path, where another file of that name
// could be picked up. Load answers false, with the reason, when the file is
// missing or lacks an entry point; the other calls need a loaded library
// (EDeviceError otherwise). The reply is copied before the next call.
//
// TScriptedGiftCardLibrary answers from a list of replies and records the
// requests, for tests of the callers. Not thread-safe.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/devices/device_error.h"

namespace diridi {

struct TGiftRequest {
  Integer Action = 0;
  Integer ForceDuplicate = 0;
  Integer TestMode = 0;
  std::u16string MerchantNumber, CardNumber, PurchaseAmount, GratuityAmount, InvoiceNumber, Cashier, ReferenceNumber;
};

class TGiftCardLibrary {
 public:
  virtual ~TGiftCardLibrary();
  virtual bool Load(std::string& Error) = 0;
  virtual void Unload() = 0;
  virtual bool StartGiftCard() = 0;
  virtual std::u16string SendRequest(const TGiftRequest& Request) = 0;
  virtual bool StopGiftCard() = 0;
};

class TGiftHostLibrary : public TGiftCardLibrary {
 public:
  // Folder: an OS path; the program's folder when empty.
  explicit TGiftHostLibrary(std::string Folder = "");
  ~TGiftHostLibrary() override;
  std::string FileName() const;

  bool Load(std::string& Error) override;
  void Unload() override;
  bool StartGiftCard() override;
  std::u16string SendRequest(const TGiftRequest& Request) override;
  bool StopGiftCard() override;

 private:
  using TStart = int (*)();
  using TSend = const char16_t* (*)(int, int, int, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                    const char16_t*, const char16_t*, const char16_t*);
  void CheckLoaded() const;

  std::string FFolder;
  void* FHandle = nullptr;
  TStart FStart = nullptr;
  TSend FSend = nullptr;
  TStart FStop = nullptr;
};

class TScriptedGiftCardLibrary : public TGiftCardLibrary {
 public:
  bool Present = true;
  bool Starts = true;
  bool Stops = true;
  std::deque<std::u16string> Replies;
  std::vector<TGiftRequest> Requests;
  Integer Loads = 0;

  bool Load(std::string& Error) override;
  void Unload() override {}
  bool StartGiftCard() override { return Starts; }
  std::u16string SendRequest(const TGiftRequest& Request) override;
  bool StopGiftCard() override { return Stops; }
};

}  // namespace diridi
