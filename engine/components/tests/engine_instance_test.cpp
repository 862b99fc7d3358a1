/*
 * Checks the life of the one engine instance a process may have and of the manager it owns.
 * Constructing an instance makes both reachable through the global lookups, and destroying it
 * removes them, active or not. Settings are made while it is inactive, reach the manager, and are
 * locked by activation until it is deactivated. Each test builds its instance on the stack, so it
 * must be gone before the next test can construct another.
 */
#include "engine/components/engine_instance.h"

#include <gtest/gtest.h>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {
namespace {

TEST(EngineInstanceTest, OwnsAndInstallsTheEngineManager) {
  // With no instance the Get functions raise, while the Find functions used at the end return
  // null.
  EXPECT_THROW(GetEngineInstance(), EDIRIDIError);
  EXPECT_THROW(GetEngineManager(), EDIRIDIError);
  {
    TDIRIDIEngineInstance Instance;
    EXPECT_EQ(&GetEngineInstance(), &Instance);
    EXPECT_EQ(&GetEngineManager(), &Instance.Handle());
    EXPECT_FALSE(Instance.Active());
    EXPECT_EQ(Instance.EngineType(), etClient);
    EXPECT_FALSE(Instance.Handle().IsServer());
    EXPECT_EQ(Instance.EngineSignature(), AnsiString(DIRIDI_ENGINE_SIGNATURE));
    EXPECT_EQ(Instance.LockFileName(), "diridi.lck");
    EXPECT_EQ(TDIRIDIEngineInstance::EngineVersion(), "4.45 Build 5");

    const TDIRIDIServerSettings& S = Instance.ServerSettings();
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
    // The failed second constructor must leave the first instance's manager installed.
    EXPECT_EQ(&GetEngineManager(), &Instance.Handle());
  }
  EXPECT_EQ(FindEngineInstance(), nullptr);
  EXPECT_EQ(FindEngineManager(), nullptr);
}

TEST(EngineInstanceTest, ActivationInitialisesAndResetsTheManager) {
  TDIRIDIEngineInstance Instance;
  Instance.SetLockFileName("store.lck");
  // Works on a copy: changing ServerName has no effect until the whole structure is set back.
  TDIRIDIServerSettings Server = Instance.ServerSettings();
  Server.ServerName = "STORE";
  Instance.SetServerSettings(Server);
  Instance.SetEngineType(etServer);
  // The engine type reaches the manager at once, before activation.
  EXPECT_TRUE(Instance.Handle().IsServer());

  Instance.SetActive(true);
  EXPECT_TRUE(Instance.Active());
  TDIRIDIEngineManager& M = Instance.Handle();
  EXPECT_TRUE(M.Initialized());
  EXPECT_EQ(M.LockFileName(), "store.lck");
  EXPECT_EQ(M.ServerSettings().ServerName, "STORE");
  EXPECT_GT(M.LocaleList().Count(), 0);
  Instance.SetActive(true);  // no change
  EXPECT_TRUE(M.Initialized());

  // Settings are fixed while active; setting the same value is fine.
  EXPECT_THROW(Instance.SetLockFileName("other.lck"), EDIRIDIError);
  EXPECT_THROW(Instance.SetEngineType(etClient), EDIRIDIError);
  EXPECT_THROW(Instance.SetEngineSignature("ANOTHERSIG"), EDIRIDIError);
  // Server still holds the values set earlier, yet it is refused: the allowance for an unchanged
  // value shown next is for the lock file name, not for this structure.
  EXPECT_THROW(Instance.SetServerSettings(Server), EDIRIDIError);
  Instance.SetLockFileName("store.lck");

  Instance.SetActive(false);
  EXPECT_FALSE(Instance.Active());
  // M is still valid here, because deactivating resets the manager without destroying it; the same
  // object is initialised again below.
  EXPECT_FALSE(M.Initialized());
  EXPECT_EQ(M.LocaleList().Count(), 0);

  Instance.SetActive(true);
  EXPECT_TRUE(M.Initialized());
  // Freeing an active instance deactivates it first (the leak checker sees
  // whatever Reset would have freed).
}

TEST(EngineInstanceTest, FreeingAnActiveInstanceUninstallsItsManager) {
  {
    TDIRIDIEngineInstance Instance;
    Instance.SetActive(true);
    EXPECT_EQ(FindEngineManager(), &Instance.Handle());
  }
  EXPECT_EQ(FindEngineInstance(), nullptr);
  EXPECT_EQ(FindEngineManager(), nullptr);
}

TEST(EngineInstanceTest, SignatureGoesToTheManager) {
  TDIRIDIEngineInstance Instance;
  Instance.SetEngineSignature("ANOTHERSIG");
  EXPECT_EQ(Instance.Handle().Signature(), "ANOTHERSIG");
  TMD5Digest Expected;
  MD5OfString("ANOTHERSIG", Expected);
  // The digest is the MD5 of the signature text and follows SetEngineSignature directly, with no
  // activation needed.
  EXPECT_EQ(Instance.Handle().SignatureDigest(), Expected);
}

}  // namespace
}  // namespace diridi
