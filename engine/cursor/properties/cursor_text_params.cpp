// The full-text index parameters of a cursor's table: read once per cursor
// object from the chain of raw data pages that the index header's data
// root 31 names (the engine's defaults when there is none), written back
// when they changed and the cursor closes.
#include <utility>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/properties/text_index_params.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/index_page_format.h"

namespace diridi {
namespace {

// Pages of the chain, each given back to the cache when the next is taken
// and at the end.
class TTextPageChain {
 public:
  TTextPageChain(TDIRIDITableManager& Table, TDIRIDICursor& Cursor) : FTable(Table), FCursor(Cursor) {}
  ~TTextPageChain() { Release(); }
  TTextPageChain(const TTextPageChain&) = delete;
  TTextPageChain& operator=(const TTextPageChain&) = delete;

  TDIRIDIPage* Page() const { return FPage; }

  // Page Number of the chain; a fetch that finds the table changed by
  // another process is made again once the cache has caught up.
  void Fetch(Integer Number) {
    Release();
    if (Number < 1 || Number > FTable.PhysicalPagesUsed()) FCursor.RaiseCursorError(DIRIDI_INDEXCORRUPT);
    TDIRIDIPage* Page = nullptr;
    if (!FTable.GetPage(&FCursor, TextIndexPos, Number, Page)) FTable.GetPage(nullptr, TextIndexPos, Number, Page);
    FPage = Page;
    if (FPage == nullptr || FPage->PageType() != DIRIDI_RAW_DATA_PAGE) FCursor.RaiseCursorError(DIRIDI_INDEXCORRUPT);
    if (FPage->Size() < FTable.IndexPageBufferSize()) FPage->AllocateBuffer();
  }

  // A new raw data page from the head of the free page chain (or the end
  // of the file).
  void Allocate() {
    Release();
    TDIRIDIIndexFile& File = FTable.IndexFile();
    const Integer Number = FTable.GetNextFreePageNumber();
    const bool FromChain = File.Header().NextFreePage != 0;
    TDIRIDIBuffer* Buffer = nullptr;
    File.GetBuffer(nullptr, TextIndexPos, Number, false, DIRIDI_DIRECTION_NONE, Buffer);
    FPage = static_cast<TDIRIDIPage*>(Buffer);
    if (FromChain) {
      const Integer Next = FPage->RightNumber();
      if (FPage->NumberOfKeys() != 0 || Next < 0 || Next > FTable.PhysicalPagesUsed() || Next == Number) {
        FCursor.RaiseCursorError(DIRIDI_INDEXCORRUPT);
      }
      FTable.SetNextFreePageNumber(Next);
    }
    FPage->BeforeChange();
    FPage->Initialize(TextIndexPos);
    FPage->SetPageType(DIRIDI_RAW_DATA_PAGE);
    FPage->AllocateBuffer();
    FPage->SetIsDirty(true);
  }

  void Release() {
    if (FPage != nullptr) FTable.PutPage(std::exchange(FPage, nullptr));
  }

 private:
  TDIRIDITableManager& FTable;
  TDIRIDICursor& FCursor;
  TDIRIDIPage* FPage = nullptr;
};

void CopyParamsToCursorList(const std::vector<AnsiString>& Words, TDIRIDILocaleStringList& List) {
  List.Clear();
  for (const AnsiString& Word : Words) List.Add(Word);
}

}  // namespace

void TDIRIDICursor::GetTextIndexParams() {
  if (FTextParamsRead) return;
  CheckOpen();
  if (IsRemote()) {
    RemoteGetTextIndexParams();
    FTextParamsRead = true;
    return;
  }
  ReadTextIndexParams();
}

void TDIRIDICursor::ReadTextIndexParams() {
  CheckOpen();
  FTextStopWords->SetLocaleID(FLocaleID);
  FTextStopWords->Clear();
  FTextSpaceChars.reset();
  FTextIncludeChars.reset();
  BeginTableRead();
  try {
    const Integer First = FTableManager->GetDataRootPageNumber(TextIndexPos);
    if (First == 0) {
      TDIRIDIEngineManager::GetDefaultTextIndexParams(*FTextStopWords, FTextSpaceChars, FTextIncludeChars);
    } else {
      TTextPageChain Chain(*FTableManager, *this);
      bool FirstPage = true;
      const auto NextPage = [&]() -> const Byte* {
        if (FirstPage) {
          FirstPage = false;
          Chain.Fetch(First);
        } else {
          const Integer Next = Chain.Page()->RightNumber();
          if (Next < 1) return nullptr;
          Chain.Fetch(Next);
        }
        return Chain.Page()->Buffer();
      };
      TDIRIDITextIndexParams Params;
      if (!ReadTextParamsStream(Params, FTableManager->IndexPageBufferSize(), NextPage)) {
        RaiseCursorError(DIRIDI_INDEXCORRUPT);
      }
      CopyParamsToCursorList(Params.StopWords, *FTextStopWords);
      FTextSpaceChars = Params.SpaceChars;
      FTextIncludeChars = Params.IncludeChars;
    }
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
  FTextParamsDirty = false;
  FTextParamsRead = true;
}

void TDIRIDICursor::WriteTextIndexParams() {
  if (!FTextParamsDirty || FTableManager == nullptr) return;
  TDIRIDITextIndexParams Params;
  for (Integer I = 0; I < FTextStopWords->Count(); ++I) Params.StopWords.push_back(FTextStopWords->GetString(I));
  Params.SpaceChars = FTextSpaceChars;
  Params.IncludeChars = FTextIncludeChars;
  const bool Locked = !FExclusive && FTableManager->TableLockManager() != nullptr;
  if (Locked) FTableManager->WriteLockTable();
  try {
    TTextPageChain Chain(*FTableManager, *this);
    bool FirstPage = true;
    const auto NextPage = [&]() -> Byte* {
      if (FirstPage) {
        FirstPage = false;
        const Integer First = FTableManager->GetDataRootPageNumber(TextIndexPos);
        if (First == 0) {
          Chain.Allocate();
          FTableManager->SetDataRootPageNumber(TextIndexPos, Chain.Page()->Number());
        } else {
          Chain.Fetch(First);
        }
      } else {
        TDIRIDIPage* Current = Chain.Page();
        const Integer Next = Current->RightNumber();
        if (Next >= 1) {
          Chain.Fetch(Next);
        } else {
          // The new page's number is only known once it is taken, and the
          // current page is given back only after it links to it.
          TTextPageChain Added(*FTableManager, *this);
          Added.Allocate();
          Current->SetRightNumber(Added.Page()->Number());
          Current->SetIsDirty(true);
          const Integer Number = Added.Page()->Number();
          Added.Release();
          Chain.Fetch(Number);
        }
      }
      Chain.Page()->BeforeChange();
      Chain.Page()->SetIsDirty(true);
      return Chain.Page()->Buffer();
    };
    WriteTextParamsStream(Params, FTableManager->IndexPageBufferSize(), NextPage);
    Chain.Release();
    FTableManager->FlushBuffers(false, false, true, false, false);
  } catch (...) {
    if (Locked) FTableManager->WriteUnlockTable();
    throw;
  }
  if (Locked) FTableManager->WriteUnlockTable();
  SynchLastUpdateStamps();
  FTextParamsDirty = false;
}

void TDIRIDICursor::SetTextIndexParams(const std::vector<AnsiString>* StopWords,
                                       const TDIRIDICharSet& SpaceChars,
                                       const TDIRIDICharSet& IncludeChars) {
  FTextStopWords->SetLocaleID(FLocaleID);
  if (StopWords != nullptr) {
    CopyParamsToCursorList(*StopWords, *FTextStopWords);
  } else {
    FTextStopWords->Clear();
  }
  FTextSpaceChars = SpaceChars;
  FTextIncludeChars = IncludeChars;
  FTextParamsDirty = true;
  FTextParamsRead = true;
}

const TDIRIDILocaleStringList& TDIRIDICursor::TextStopWords() {
  GetTextIndexParams();
  return *FTextStopWords;
}

TDIRIDICharSet TDIRIDICursor::TextSpaceChars() {
  GetTextIndexParams();
  return FTextSpaceChars;
}

TDIRIDICharSet TDIRIDICursor::TextIncludeChars() {
  GetTextIndexParams();
  return FTextIncludeChars;
}

}  // namespace diridi
