/*
 * Checks the one engine a process may hold: the instance registers itself and its engine manager
 * while it lives, and lookups fail again once it is gone. Settings are made on the instance while
 * it is inactive, many are read back through the manager, and activation initialises that manager.
 * Because a second instance throws, each test must let its engine die before another is made,
 * which is why some engines sit in inner blocks. A table of setter cases drives the rule about
 * active engines, while the remaining tests cover minimums, ignored values, the signature digest,
 * session numbers and word lists.
 */
#include "engine/components/engine/engine_instance.h"

#include <gtest/gtest.h>

#include "engine/components/engine/functions.h"
#include "engine/components/testing/components_test_support.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {
namespace {

using testing::ErrorOf;

TEST(EngineInstanceTest, OwnsAndInstallsTheEngineManager) {
  // With no instance alive the Get functions throw, whereas the Find functions at the end of this
  // test return null for the same state.
  EXPECT_THROW(GetEngineInstance(), EDIRIDIError);
  EXPECT_THROW(GetEngineManager(), EDIRIDIError);
  {
    // The inner block ends the instance's life before the last two checks, which need its
    // destructor to have run.
    TDIRIDIEngineInstance Instance;
    EXPECT_EQ(&GetEngineInstance(), &Instance);
    EXPECT_EQ(&GetEngineManager(), &Instance.Handle());
    EXPECT_FALSE(Instance.Active());
    EXPECT_EQ(Instance.EngineType(), etClient);
    EXPECT_EQ(Instance.EngineSignature(), Wide(DIRIDI_ENGINE_SIGNATURE));
    EXPECT_EQ(Instance.LockFileName(), u"diridi.lck");
    EXPECT_EQ(TDIRIDIEngineInstance::EngineVersion(), u"4.45 Build 5");
    EXPECT_TRUE(Instance.FilterRecordCounts());
    EXPECT_EQ(Instance.MaxTableDataBufferSize(), 32768);
    EXPECT_EQ(Instance.MaxTableDataBufferCount(), 8192);
    EXPECT_EQ(Instance.MaxTableIndexBufferSize(), 65536);
    EXPECT_EQ(Instance.MaxTableIndexBufferCount(), 8192);
    EXPECT_EQ(Instance.MaxTableBlobBufferSize(), 32768);
    EXPECT_EQ(Instance.MaxTableBlobBufferCount(), 8192);
    // The array is indexed by the enum value itself, so its order must follow TTableFileExtension
    // from tfeData to tfeBlobTemp. The last three entries repeat the first three.
    const char16_t* Extensions[] = {u".dat", u".idx", u".blb", u".dbk", u".ibk", u".bbk",
                                    u".dup", u".iup", u".bup", u".dat", u".idx", u".blb"};
    for (int I = tfeData; I <= tfeBlobTemp; ++I) {
      EXPECT_EQ(Instance.TableExtension(static_cast<TTableFileExtension>(I)), Extensions[I]);
    }
    EXPECT_FALSE(Instance.CreateTempTablesInDatabase());
    EXPECT_EQ(Instance.TableFilterIndexThreshhold(), 1);
    EXPECT_EQ(Instance.TableReadLockTimeout(), 90);
    EXPECT_EQ(Instance.TableWriteLockTimeout(), 90);
    EXPECT_EQ(Instance.TableTransLockTimeout(), 90);
    EXPECT_EQ(Instance.TableMaxReadLockCount(), 100);

    // Returned as one struct, so the defaults of both ports and both thread caches are checked
    // from a single call.
    const TDIRIDIServerSettings S = Instance.ServerSettings();
    EXPECT_EQ(S.ServerName, "DRSRVR");
    EXPECT_EQ(S.ServerDescription, "DIRIDI Database Server");
    EXPECT_EQ(S.ServerMainAddress, "");
    EXPECT_EQ(S.ServerMainPort, 12005);
    EXPECT_EQ(S.ServerMainThreadCacheSize, 10);
    EXPECT_EQ(S.ServerAdminAddress, "");
    EXPECT_EQ(S.ServerAdminPort, 12006);
    EXPECT_EQ(S.ServerAdminThreadCacheSize, 1);
    EXPECT_FALSE(S.ServerEncryptedOnly);
    EXPECT_EQ(S.ServerEncryptionPassword, "quarnitobel");
    EXPECT_EQ(S.ServerConfigFileName, "drsrvr.scf");
    EXPECT_EQ(S.ServerConfigPassword, "quarnitobel");

    // Only one engine per process.
    EXPECT_THROW(TDIRIDIEngineInstance Second, EDIRIDIError);
    // The failed second construction must leave the first instance's manager installed.
    EXPECT_EQ(&GetEngineManager(), &Instance.Handle());
  }
  EXPECT_EQ(FindEngineInstance(), nullptr);
  EXPECT_EQ(FindEngineManager(), nullptr);
}

TEST(EngineInstanceTest, ActivationInitialisesAndResetsTheManager) {
  // Outlives the instance, whose freeing deactivates it once more.
  std::vector<std::string> Seen;
  TDIRIDIEngineInstance Instance;
  // The handlers record whether the manager was initialised at the moment they ran. "startup
  // before" therefore means that OnStartup fired while the manager was still uninitialised.
  Instance.Events.OnStartup = [&](TDIRIDIEngineInstance*) {
    Seen.push_back(Instance.Handle().Initialized() ? "startup after" : "startup before");
  };
  Instance.Events.OnShutdown = [&](TDIRIDIEngineInstance*) {
    Seen.push_back(Instance.Handle().Initialized() ? "shutdown before" : "shutdown after");
  };
  // These settings are made before activation because an active engine refuses a change to them.
  Instance.SetLockFileName(u"store.lck");
  Instance.SetServerName(u"STORE");
  Instance.SetEngineType(etServer);
  // The engine type is already visible in the manager before activation.
  EXPECT_TRUE(Instance.Handle().IsServer());

  Instance.SetActive(true);
  // The reference is kept across deactivation and reactivation, so the manager object has to
  // outlive both; only its initialised state changes.
  TDIRIDIEngineManager& M = Instance.Handle();
  EXPECT_TRUE(M.Initialized());
  EXPECT_EQ(M.LockFileName(), "store.lck");
  EXPECT_EQ(M.ServerSettings().ServerName, "STORE");
  EXPECT_GT(M.LocaleList().Count(), 0);
  Instance.SetActive(true);  // no change
  Instance.SetActive(false);
  EXPECT_FALSE(M.Initialized());
  // Exactly two entries: the repeated SetActive(true) fired no second startup, and OnShutdown ran
  // once the manager was no longer initialised.
  EXPECT_EQ(Seen, (std::vector<std::string>{"startup before", "shutdown after"}));
  Instance.SetActive(true);
  EXPECT_TRUE(M.Initialized());
}

// Each setter of a setting: the value it stores, what the engine manager
// holds then, and whether it refuses a change of an active engine.
struct TSetterCase {
  const char* Name;
  std::function<void(TDIRIDIEngineInstance&)> Change;     // a real change
  std::function<void(TDIRIDIEngineInstance&)> Same;       // the current value again
  std::function<bool(TDIRIDIEngineInstance&)> Changed;    // the change is seen
};

// Each Same value must equal the default of a fresh instance, or the active engine would refuse
// it. Each Change value must differ from that default and also pass the setter's own rules: 16384
// works as a data buffer size because it lies above the minimum of 8192, and 50 is an accepted
// index threshold. The extension case passes "tab" and "dat" without a dot, so "dat" has to count
// as the stored ".dat".
std::vector<TSetterCase> SetterCases() {
  using I = TDIRIDIEngineInstance;
  return {
      {"EngineType", [](I& E) { E.SetEngineType(etServer); }, [](I& E) { E.SetEngineType(etClient); },
       [](I& E) { return E.Handle().IsServer(); }},
      {"EngineSignature", [](I& E) { E.SetEngineSignature(u"ANOTHERSIG"); },
       [](I& E) { E.SetEngineSignature(Wide(DIRIDI_ENGINE_SIGNATURE)); },
       [](I& E) { return E.Handle().Signature() == "ANOTHERSIG"; }},
      {"LockFileName", [](I& E) { E.SetLockFileName(u"other.lck"); },
       [](I& E) { E.SetLockFileName(u"diridi.lck"); }, [](I& E) { return E.LockFileName() == u"other.lck"; }},
      {"MaxTableDataBufferSize", [](I& E) { E.SetMaxTableDataBufferSize(16384); },
       [](I& E) { E.SetMaxTableDataBufferSize(32768); },
       [](I& E) { return E.Handle().MaxDataBufferSize() == 16384; }},
      {"TableDataExtension", [](I& E) { E.SetTableDataExtension(u"tab"); },
       [](I& E) { E.SetTableDataExtension(u"dat"); },
       [](I& E) { return E.Handle().DataExtension() == ".tab"; }},
      {"CreateTempTablesInDatabase", [](I& E) { E.SetCreateTempTablesInDatabase(true); },
       [](I& E) { E.SetCreateTempTablesInDatabase(false); },
       [](I& E) { return E.Handle().TempTablesInDatabase(); }},
      {"TableFilterIndexThreshhold", [](I& E) { E.SetTableFilterIndexThreshhold(50); },
       [](I& E) { E.SetTableFilterIndexThreshhold(1); },
       [](I& E) { return E.Handle().FilterIndexThreshhold() == 50; }},
      {"TableReadLockTimeout", [](I& E) { E.SetTableReadLockTimeout(5); },
       [](I& E) { E.SetTableReadLockTimeout(90); }, [](I& E) { return E.Handle().ReadLockTimeout() == 5; }},
      {"TableMaxReadLockCount", [](I& E) { E.SetTableMaxReadLockCount(7); },
       [](I& E) { E.SetTableMaxReadLockCount(100); },
       [](I& E) { return E.Handle().MaxReadLockCount() == 7; }},
      {"ServerMainPort", [](I& E) { E.SetServerMainPort(22007); }, [](I& E) { E.SetServerMainPort(12005); },
       [](I& E) { return E.ServerMainPort() == 22007; }},
      {"ServerEncryptionPassword", [](I& E) { E.SetServerEncryptionPassword(u"x"); },
       [](I& E) { E.SetServerEncryptionPassword(u"quarnitobel"); },
       [](I& E) { return E.ServerEncryptionPassword() == u"x"; }},
  };
}

TEST(EngineInstanceTest, ASettingChangesOnlyWhileTheEngineIsInactive) {
  for (const TSetterCase& Case : SetterCases()) {
    SCOPED_TRACE(Case.Name);
    {
      // This engine lives in its own block, since the active one below could not be constructed
      // beside it.
      TDIRIDIEngineInstance Inactive;
      Case.Change(Inactive);
      EXPECT_TRUE(Case.Changed(Inactive));
    }
    // A new instance for each case starts from the defaults again, which the Same values rely on.
    TDIRIDIEngineInstance Active;
    Active.SetActive(true);
    // The current value again raises nothing on an active engine.
    EXPECT_EQ(ErrorOf([&] { Case.Same(Active); }), "");
    // ErrorOf gives the message of the exception raised, or an empty string when there is none, as
    // the check above expects.
    EXPECT_EQ(ErrorOf([&] { Case.Change(Active); }),
              "Cannot perform this operation when the engine is active");
    // A refusal must also leave the old value in place, not merely raise after storing the new
    // one.
    EXPECT_FALSE(Case.Changed(Active));
  }
}

TEST(EngineInstanceTest, SetterRulesRaiseToMinimumsAndIgnoreWhatTheyMust) {
  TDIRIDIEngineInstance E;
  // 1000 is raised to the minimum of 32768; it neither falls back to the default of 65536 nor
  // raises an error.
  E.SetMaxTableIndexBufferSize(1000);
  EXPECT_EQ(E.MaxTableIndexBufferSize(), 32768);
  E.SetMaxTableDataBufferSize(1);
  EXPECT_EQ(E.MaxTableDataBufferSize(), 8192);
  // Counts have minimums of their own: 16 for data, 8 for index and 32 for BLOB buffers.
  E.SetMaxTableDataBufferCount(1);
  EXPECT_EQ(E.MaxTableDataBufferCount(), 16);
  E.SetMaxTableIndexBufferCount(1);
  EXPECT_EQ(E.MaxTableIndexBufferCount(), 8);
  E.SetMaxTableBlobBufferSize(1);
  EXPECT_EQ(E.MaxTableBlobBufferSize(), 8192);
  E.SetMaxTableBlobBufferCount(1);
  EXPECT_EQ(E.MaxTableBlobBufferCount(), 32);
  // 40 is above the minimum of 32, so it reaches the manager unchanged.
  E.SetMaxTableBlobBufferCount(40);
  EXPECT_EQ(E.Handle().MaxBlobBufferCount(), 40);

  // Unlike a small buffer size, an out-of-range threshold is ignored, not adjusted: 150 leaves the
  // default 1, while 100 is still accepted.
  E.SetTableFilterIndexThreshhold(150);
  EXPECT_EQ(E.TableFilterIndexThreshhold(), 1);
  E.SetTableFilterIndexThreshhold(100);
  EXPECT_EQ(E.TableFilterIndexThreshhold(), 100);
  // Zero is ignored as well, so the default of 100 stays.
  E.SetTableMaxReadLockCount(0);
  EXPECT_EQ(E.TableMaxReadLockCount(), 100);

  // A missing dot is added, so "ixb" becomes ".ixb" in both the instance and the manager. The next
  // case already has its dot and gets no second one.
  E.SetTableIndexBackupExtension(u"ixb");
  EXPECT_EQ(E.TableIndexBackupExtension(), u".ixb");
  EXPECT_EQ(E.Handle().IndexBackupExtension(), ".ixb");
  E.SetTableBlobExtension(u".bl2");
  EXPECT_EQ(E.Handle().BlobExtension(), ".bl2");
  // An empty extension is refused and the old one kept.
  EXPECT_EQ(ErrorOf([&] { E.SetTableBlobExtension(u""); }), "A table file extension cannot be empty");
  EXPECT_EQ(E.TableBlobExtension(), u".bl2");
  // A character the engine's code page lacks is refused, never stored as
  // "?".
  EXPECT_THROW(E.SetTableDataExtension(u".\u0416"), EDIRIDIConvertError);
  EXPECT_EQ(E.TableDataExtension(), u".dat");

  // FilterRecordCounts changes at any time.
  E.SetActive(true);
  E.SetFilterRecordCounts(false);
  EXPECT_FALSE(E.FilterRecordCounts());
}

TEST(EngineInstanceTest, SignatureGoesToTheManager) {
  TDIRIDIEngineInstance Instance;
  Instance.SetEngineSignature(u"ANOTHERSIG");
  EXPECT_EQ(Instance.Handle().Signature(), "ANOTHERSIG");
  TMD5Digest Expected;
  // The digest is taken over the narrow text of the signature, so it must be recomputed whenever
  // the signature is set; a stale digest would fail the comparison below.
  MD5OfString("ANOTHERSIG", Expected);
  EXPECT_EQ(Instance.Handle().SignatureDigest(), Expected);
}

TEST(EngineInstanceTest, SessionNumbersAreTheLowestFree) {
  TDIRIDIEngineInstance E;
  EXPECT_EQ(E.AllocateSessionNumber(), 0);
  EXPECT_EQ(E.AllocateSessionNumber(), 1);
  EXPECT_EQ(E.AllocateSessionNumber(), 2);
  // Only 1 is given back, with 0 and 2 still in use. The next allocation therefore fills the gap
  // with 1, and the one after it moves on to 3.
  E.ReleaseSessionNumber(1);
  // A negative number is accepted and has no effect on the allocations that follow.
  E.ReleaseSessionNumber(-1);
  EXPECT_EQ(E.AllocateSessionNumber(), 1);
  EXPECT_EQ(E.AllocateSessionNumber(), 3);
}

TEST(EngineInstanceTest, DefaultTextIndexParamsComeBackAsStrings) {
  TDIRIDIEngineInstance E;
  // The word list and both character sets are filled by the call; the two strings are then passed
  // on to BuildWordList.
  TStringList Words;
  WideString Space, Include;
  E.GetDefaultTextIndexParams(Words, Space, Include);
  EXPECT_EQ(Words.Count(), 22);
  EXPECT_EQ(Words[0], u"A");
  EXPECT_NE(Space.find(u' '), WideString::npos);
  // Members come in code order.
  EXPECT_TRUE(std::is_sorted(Space.begin(), Space.end()));

  E.SetActive(true);
  TDIRIDILocaleStringList List;
  E.BuildWordList(u"T", u"F", "the quick brown fox", List, Space, Include, false, false);
  // The text has four words and at least three must come out, which leaves room for one to be
  // dropped.
  EXPECT_GE(List.Count(), 3);
  EXPECT_GE(List.IndexOf("QUICK"), 0);
}

}  // namespace
}  // namespace diridi
