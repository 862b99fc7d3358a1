/*
 * Keeps the server's configuration in memory, answers the server's questions about addresses,
 * logins and rights from it, and saves the lasting changes. Methods that answer or edit take FLock
 * first and then work on FContents through helpers that take no lock themselves. An edit looks up
 * its entry, returns false without a save when the name is missing or already taken, and otherwise
 * changes FContents and calls SaveChanges with the lock still held. Connection counts and the
 * progress of events belong to the same entries but change without a save.
 */
#include "engine/server/config/server_configuration.h"

#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/text/patterns.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/config/config_paths.h"
#include "engine/server/manager/server_clock.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

bool SameText(const AnsiString& A, const AnsiString& B) { return CompareTextA(A, B) == 0; }

bool Matches(const AnsiString& Text, const AnsiString& Pattern) {
  return MatchesWildcard(Text, Pattern, false, '\0', false);
}

// Equal texts, compared without stopping at the first difference, so the
// time taken tells nothing of how much of a password was right.
bool ConstantTimeEqual(const AnsiString& A, const AnsiString& B) {
  // The loop runs to the longer length and reads 0 past the end of the shorter text, so neither
  // text is indexed out of range.
  const std::size_t Length = std::max(A.size(), B.size());
  // Unequal lengths must count by themselves: "ab" and "ab" followed by a zero byte give no
  // differing byte in the loop, because the missing byte also reads as 0.
  unsigned Difference = A.size() == B.size() ? 0u : 1u;
  for (std::size_t I = 0; I < Length; ++I) {
    const unsigned char X = I < A.size() ? static_cast<unsigned char>(A[I]) : 0;
    const unsigned char Y = I < B.size() ? static_cast<unsigned char>(B[I]) : 0;
    // Bits are only added, so one difference lasts to the end: 'a' (0x61) against 'c' (0x63)
    // leaves 2, whatever bytes follow.
    Difference |= static_cast<unsigned>(X ^ Y);
  }
  return Difference == 0;
}

// Appends to List and does not clear it, so names the caller already has there stay in front.
template <typename TEntry>
void AddNames(const TConfigList<TEntry>& Entries, std::vector<AnsiString>& List) {
  for (const auto& Entry : Entries) List.push_back(Entry.first);
}

// The entry stays owned by the list. The pointer is good only until that entry is erased, so
// callers use it while they hold FLock and do not keep it.
template <typename TEntry>
TEntry* Find(TConfigList<TEntry>& Entries, const AnsiString& Name) {
  auto It = Entries.find(Name);
  return It == Entries.end() ? nullptr : It->second.get();
}

}  // namespace

TDIRIDIServerConfiguration::TDIRIDIServerConfiguration(TDIRIDIServerClock& Clock) : FClock(Clock) {
  FPassword = DIRIDI_DEFAULT_ENCRYPTION_PASSWORD;
  // The order matters: the digest is the key of the cipher, so it must be computed before
  // CryptoInit. 16 is the length of an MD5 digest in bytes.
  MD5OfString(FPassword, FPasswordDigest);
  GetEngineManager().CryptoInit(FPasswordDigest.data(), 16, FCipher);
  // The object starts with usable default contents, before any file has been read.
  ClearContents(FContents);
  ContentsChanged();
}

TDIRIDIServerConfiguration::~TDIRIDIServerConfiguration() { ReleaseFile(); }

Currency TDIRIDIServerConfiguration::EngineVersion() const { return DIRIDI_CONFIG_VERSION; }

void TDIRIDIServerConfiguration::ClearContents(TContents& Contents) {
  // The reset comes first, because it replaces the whole structure and would wipe a directory set
  // before it.
  Contents = TContents{};
  Contents.TemporaryDirectory = EngineTempDirectory();
}

// Password, digest and cipher change together under the lock, so no other holder of FLock meets a
// new password with the old cipher. Nothing is written here; a file already on disk stays as it is
// until a later save.
void TDIRIDIServerConfiguration::SetPassword(const AnsiString& Value) {
  TCriticalSectionGuard Guard(FLock);
  if (SameText(Value, FPassword)) return;
  FPassword = Value;
  MD5OfString(FPassword, FPasswordDigest);
  // The old cipher is released before CryptoInit sets up the new one in the same object.
  FCipher.Free();
  GetEngineManager().CryptoInit(FPasswordDigest.data(), 16, FCipher);
}

void TDIRIDIServerConfiguration::LogEvent(TLogCategory Category, TLogEventType EventType,
                                          const AnsiString& Text) {
  // Without a handler the event is dropped silently, so callers need no check of their own.
  if (FOnLogEvent) FOnLogEvent(Category, EventType, Text);
}

// The common end of every lasting edit. It takes no lock: the caller holds FLock, so that the
// contents cannot change between the edit and the write.
void TDIRIDIServerConfiguration::SaveChanges() {
  // Marked before the write starts, so the contents already count as changed if WriteToFile raises
  // an error at once.
  FIsDirty = true;
  WriteToFile();
}

bool TDIRIDIServerConfiguration::IsDirty() {
  TCriticalSectionGuard Guard(FLock);
  return FIsDirty;
}

// ---- Settings ----

bool TDIRIDIServerConfiguration::DenyLogins() {
  TCriticalSectionGuard Guard(FLock);
  return FContents.DenyLogins;
}
Word TDIRIDIServerConfiguration::MaxConnections() {
  TCriticalSectionGuard Guard(FLock);
  return FContents.MaxConnections;
}
Word TDIRIDIServerConfiguration::DeadSessionInterval() {
  TCriticalSectionGuard Guard(FLock);
  return FContents.DeadSessionInterval;
}
Word TDIRIDIServerConfiguration::DeadSessionExpires() {
  TCriticalSectionGuard Guard(FLock);
  return FContents.DeadSessionExpires;
}
Word TDIRIDIServerConfiguration::MaxDeadSessions() {
  TCriticalSectionGuard Guard(FLock);
  return FContents.MaxDeadSessions;
}
AnsiString TDIRIDIServerConfiguration::TemporaryDirectory() {
  TCriticalSectionGuard Guard(FLock);
  return FContents.TemporaryDirectory;
}

// Replaces a temporary directory that neither exists nor can be made. The replacement is made in
// memory only: this method does not call SaveChanges.
void TDIRIDIServerConfiguration::CheckTemporaryDirectory() {
  TCriticalSectionGuard Guard(FLock);
  bool Usable = false;
  try {
    // An exception leaves Usable false, so a path that cannot even be examined is treated like one
    // that cannot be made.
    Usable = EnsureEngineDirectory(FContents.TemporaryDirectory);
  } catch (...) {
  }
  if (!Usable) FContents.TemporaryDirectory = EngineTempDirectory();
}

// ---- Checks ----

bool TDIRIDIServerConfiguration::CheckIPAddress(const AnsiString& RemoteIPAddress) {
  TCriticalSectionGuard Guard(FLock);
  bool Authorized = false;
  for (const AnsiString& Pattern : FContents.AuthorizedAddresses) {
    if (Matches(RemoteIPAddress, Pattern)) {
      Authorized = true;
      break;
    }
  }
  // With no authorised patterns at all, every address is refused here.
  if (!Authorized) return false;
  // Blocking wins over authorising: an address that matches a pattern in both lists is refused. An
  // empty blocked list refuses nobody.
  for (const AnsiString& Pattern : FContents.BlockedAddresses) {
    if (Matches(RemoteIPAddress, Pattern)) return false;
  }
  return true;
}

// Takes no lock: the caller must hold FLock, both for the search and for as long as it uses the
// pointer.
TDIRIDIConfigUser* TDIRIDIServerConfiguration::FindUser(const AnsiString& UserName) {
  return Find(FContents.Users, UserName);
}

// The form without a lock, for methods that already hold FLock; CheckForAdministrator is the one
// that locks. An unknown user is no administrator.
bool TDIRIDIServerConfiguration::IsAdministrator(const AnsiString& UserName) {
  const TDIRIDIConfigUser* User = FindUser(UserName);
  return User != nullptr && User->Administrator;
}

// Tells only whether name and password belong together. DenyLogins, the address lists and the
// connection limit are not looked at here; they have their own methods.
bool TDIRIDIServerConfiguration::LoginUser(const AnsiString& UserToLogin,
                                           const AnsiString& PasswordToUse) {
  TCriticalSectionGuard Guard(FLock);
  const TDIRIDIConfigUser* User = FindUser(UserToLogin);
  // An unknown user costs the same comparison as a known one.
  const bool Equal = ConstantTimeEqual(User != nullptr ? User->Password : AnsiString(), PasswordToUse);
  // The test for a found user is needed besides Equal: an unknown user is compared as if its
  // password were empty, so an empty PasswordToUse makes Equal true.
  return User != nullptr && Equal;
}

bool TDIRIDIServerConfiguration::CheckForAdministrator(const AnsiString& UserName) {
  TCriticalSectionGuard Guard(FLock);
  return IsAdministrator(UserName);
}

Integer TDIRIDIServerConfiguration::GetAdminRights() const { return DIRIDI_ADMIN_RIGHTS; }

// Checks the limit and takes a connection in one step under the lock, so two logins at once cannot
// both get the last place. Each true result needs one later DisconnectUser; a false result has
// counted nothing.
bool TDIRIDIServerConfiguration::CheckUserMaxConnections(const AnsiString& UserName) {
  TCriticalSectionGuard Guard(FLock);
  TDIRIDIConfigUser* User = FindUser(UserName);
  // With MaxConnections 2, the calls that find 0 and 1 connections pass, and the next finds 2 and
  // fails, as 2 + 1 > 2. A limit of 0 refuses every connection.
  if (User == nullptr || User->CurrentConnections + 1 > User->MaxConnections) return false;
  ++User->CurrentConnections;
  return true;
}

void TDIRIDIServerConfiguration::DisconnectUser(const AnsiString& UserName) {
  TCriticalSectionGuard Guard(FLock);
  TDIRIDIConfigUser* User = FindUser(UserName);
  // The count stops at 0, so a surplus call does no harm to it, and a user deleted while connected
  // is passed over.
  if (User != nullptr && User->CurrentConnections > 0) --User->CurrentConnections;
}

// The first matching pattern in the order of the list decides, and rights are not combined. If two
// patterns match with rights 1 and 3 and the one with 1 comes first, the result is 1. No match
// gives 0, which fails any test of a single right.
template <typename TUserEntry>
Integer TDIRIDIServerConfiguration::MatchRights(const TConfigList<TUserEntry>& Users,
                                                const AnsiString& UserName) {
  for (const auto& [Pattern, Entry] : Users) {
    if (Matches(UserName, Pattern)) return Entry->Rights;
  }
  return 0;
}

// An unknown database and a missing read right both give false, so the caller cannot tell them
// apart. DataPath is set only on success.
bool TDIRIDIServerConfiguration::CheckForDatabase(const AnsiString& UserName,
                                                  const AnsiString& DatabaseName,
                                                  AnsiString& DataPath) {
  TCriticalSectionGuard Guard(FLock);
  const TDIRIDIConfigDatabase* Database = Find(FContents.Databases, DatabaseName);
  if (Database == nullptr) return false;
  if (!IsAdministrator(UserName) && (MatchRights(Database->Users, UserName) & DIRIDI_RIGHT_READ) == 0) {
    return false;
  }
  // The stored path may be relative; it is made full at each call, from the directory that is
  // current then.
  DataPath = ExpandEnginePath(Database->Path);
  return true;
}

// Administrators are answered before the database is looked up, so they get full rights even for a
// name that does not exist. Others get 0 for an unknown database, the same as for no matching
// pattern.
Integer TDIRIDIServerConfiguration::GetDatabaseRights(const AnsiString& UserName,
                                                      const AnsiString& DatabaseName) {
  TCriticalSectionGuard Guard(FLock);
  if (IsAdministrator(UserName)) return DIRIDI_ADMIN_RIGHTS;
  const TDIRIDIConfigDatabase* Database = Find(FContents.Databases, DatabaseName);
  return Database == nullptr ? 0 : MatchRights(Database->Users, UserName);
}

// The procedure must exist even for an administrator; only the test of the execute right is
// skipped for one.
bool TDIRIDIServerConfiguration::CheckForProcedure(const AnsiString& UserName,
                                                   const AnsiString& ProcedureName) {
  TCriticalSectionGuard Guard(FLock);
  const TDIRIDIConfigProcedure* Procedure = Find(FContents.Procedures, ProcedureName);
  if (Procedure == nullptr) return false;
  return IsAdministrator(UserName) ||
         (MatchRights(Procedure->Users, UserName) & DIRIDI_RIGHT_EXECUTE) != 0;
}

void TDIRIDIServerConfiguration::GetDatabaseList(const AnsiString& UserName, bool CheckForAdmin,
                                                 std::vector<AnsiString>& List) {
  TCriticalSectionGuard Guard(FLock);
  // With CheckForAdmin false the names are not filtered and UserName is not looked at. With it
  // true, a user who is no administrator sees only the databases that grant the read right.
  const bool All = !CheckForAdmin || IsAdministrator(UserName);
  for (const auto& [Name, Database] : FContents.Databases) {
    if (All || (MatchRights(Database->Users, UserName) & DIRIDI_RIGHT_READ) != 0) List.push_back(Name);
  }
}

void TDIRIDIServerConfiguration::GetProcedureList(const AnsiString& UserName, bool CheckForAdmin,
                                                  std::vector<AnsiString>& List) {
  TCriticalSectionGuard Guard(FLock);
  // The same choice as in GetDatabaseList, but the filter is the execute right.
  const bool All = !CheckForAdmin || IsAdministrator(UserName);
  for (const auto& [Name, Procedure] : FContents.Procedures) {
    if (All || (MatchRights(Procedure->Users, UserName) & DIRIDI_RIGHT_EXECUTE) != 0) {
      List.push_back(Name);
    }
  }
}

// ---- Events of the server ----

bool TDIRIDIServerConfiguration::ModifyEventInProgress(const AnsiString& EventName,
                                                       bool EventInProgress) {
  TCriticalSectionGuard Guard(FLock);
  TDIRIDIConfigEvent* Event = Find(FContents.Events, EventName);
  if (Event == nullptr) return false;
  Event->InProgress = EventInProgress;
  // Only a start sets the time. The end leaves StartRun alone, because ModifyEventLastRun still
  // needs it.
  if (EventInProgress) Event->StartRun = FClock.Now();
  return true;
}

bool TDIRIDIServerConfiguration::ModifyEventLastRun(const AnsiString& EventName) {
  TCriticalSectionGuard Guard(FLock);
  TDIRIDIConfigEvent* Event = Find(FContents.Events, EventName);
  if (Event == nullptr) return false;
  // The last run is the time the run began, not the time of this call: a run started at 02:00 and
  // reported at 02:40 is recorded as 02:00. So ModifyEventInProgress with true must come before.
  Event->Schedule.EventLastRun = Event->StartRun;
  SaveChanges();
  return true;
}

// ---- Lists ----

void TDIRIDIServerConfiguration::GetUserList(std::vector<AnsiString>& List) {
  TCriticalSectionGuard Guard(FLock);
  AddNames(FContents.Users, List);
}
void TDIRIDIServerConfiguration::GetAllDatabaseList(std::vector<AnsiString>& List) {
  TCriticalSectionGuard Guard(FLock);
  AddNames(FContents.Databases, List);
}
void TDIRIDIServerConfiguration::GetAllProcedureList(std::vector<AnsiString>& List) {
  TCriticalSectionGuard Guard(FLock);
  AddNames(FContents.Procedures, List);
}
void TDIRIDIServerConfiguration::GetEventList(std::vector<AnsiString>& List) {
  TCriticalSectionGuard Guard(FLock);
  AddNames(FContents.Events, List);
}

// ---- Users ----

bool TDIRIDIServerConfiguration::GetUser(const AnsiString& UserName, AnsiString& UserPassword,
                                         AnsiString& UserDescription, bool& IsAdministrator,
                                         Word& MaxConnect) {
  TCriticalSectionGuard Guard(FLock);
  const TDIRIDIConfigUser* User = FindUser(UserName);
  if (User == nullptr) return false;
  UserPassword = User->Password;
  UserDescription = User->Description;
  IsAdministrator = User->Administrator;
  MaxConnect = User->MaxConnections;
  return true;
}

bool TDIRIDIServerConfiguration::AddUser(const AnsiString& UserName, const AnsiString& UserPassword,
                                         const AnsiString& UserDescription, bool IsAdministrator,
                                         Word MaxConnect) {
  TCriticalSectionGuard Guard(FLock);
  // The name is checked first, so adding a taken name changes nothing; an existing user is altered
  // through ModifyUser.
  if (FindUser(UserName) != nullptr) return false;
  auto User = std::make_unique<TDIRIDIConfigUser>();
  User->Password = UserPassword;
  User->Description = UserDescription;
  User->Administrator = IsAdministrator;
  User->MaxConnections = MaxConnect;
  FContents.Users.emplace(UserName, std::move(User));
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::ModifyUser(const AnsiString& UserName,
                                            const AnsiString& UserPassword,
                                            const AnsiString& UserDescription,
                                            bool IsAdministrator, Word MaxConnect) {
  TCriticalSectionGuard Guard(FLock);
  // The entry is changed in place and not replaced, so its CurrentConnections survives. A lower
  // MaxConnect closes no connection; it counts from the next CheckUserMaxConnections on.
  TDIRIDIConfigUser* User = FindUser(UserName);
  if (User == nullptr) return false;
  User->Password = UserPassword;
  User->Description = UserDescription;
  User->Administrator = IsAdministrator;
  User->MaxConnections = MaxConnect;
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::ModifyUserPassword(const AnsiString& UserName,
                                                    const AnsiString& UserPassword) {
  TCriticalSectionGuard Guard(FLock);
  TDIRIDIConfigUser* User = FindUser(UserName);
  if (User == nullptr) return false;
  User->Password = UserPassword;
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::DeleteUser(const AnsiString& UserName) {
  TCriticalSectionGuard Guard(FLock);
  // Erase returns the number of entries removed; 0 means the name was unknown, and the file is not
  // written.
  if (FContents.Users.erase(UserName) == 0) return false;
  SaveChanges();
  return true;
}

// ---- Databases ----

bool TDIRIDIServerConfiguration::UsableDirectory(const AnsiString& DataPath) {
  if (DataPath.empty()) return true;
  try {
    return EnsureEngineDirectory(DataPath);
  } catch (...) {
    return false;
  }
}

// Gives the path as it is stored, for editing; CheckForDatabase gives the full one.
bool TDIRIDIServerConfiguration::GetDatabase(const AnsiString& DatabaseName,
                                             AnsiString& DatabaseDescription,
                                             AnsiString& DataPath) {
  TCriticalSectionGuard Guard(FLock);
  const TDIRIDIConfigDatabase* Database = Find(FContents.Databases, DatabaseName);
  if (Database == nullptr) return false;
  DatabaseDescription = Database->Description;
  DataPath = Database->Path;
  return true;
}

// DirectoryError tells the two failures apart: false with it unset means the name is taken, false
// with it set means the directory is not usable.
bool TDIRIDIServerConfiguration::AddDatabase(const AnsiString& DatabaseName,
                                             const AnsiString& DatabaseDescription,
                                             const AnsiString& DataPath, bool& DirectoryError) {
  TCriticalSectionGuard Guard(FLock);
  DirectoryError = false;
  if (Find(FContents.Databases, DatabaseName) != nullptr) return false;
  // Tested after the name, so a refused duplicate creates no directory.
  if (!UsableDirectory(DataPath)) {
    DirectoryError = true;
    return false;
  }
  auto Database = std::make_unique<TDIRIDIConfigDatabase>();
  Database->Description = DatabaseDescription;
  // Only the delimiters are made uniform. A relative path stays relative and is resolved when
  // CheckForDatabase is called.
  Database->Path = NormalizePathDelimiters(DataPath);
  FContents.Databases.emplace(DatabaseName, std::move(Database));
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::ModifyDatabase(const AnsiString& DatabaseName,
                                                const AnsiString& DatabaseDescription,
                                                const AnsiString& DataPath, bool& DirectoryError) {
  TCriticalSectionGuard Guard(FLock);
  DirectoryError = false;
  TDIRIDIConfigDatabase* Database = Find(FContents.Databases, DatabaseName);
  if (Database == nullptr) return false;
  // Both checks come before the first assignment, so a failed call leaves description and path as
  // they were. The old directory is not moved or removed.
  if (!UsableDirectory(DataPath)) {
    DirectoryError = true;
    return false;
  }
  Database->Description = DatabaseDescription;
  Database->Path = NormalizePathDelimiters(DataPath);
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::DeleteDatabase(const AnsiString& DatabaseName) {
  TCriticalSectionGuard Guard(FLock);
  // Removes the configuration entry together with its user patterns; the directory on disk is not
  // touched.
  if (FContents.Databases.erase(DatabaseName) == 0) return false;
  SaveChanges();
  return true;
}

namespace {

// These templates serve databases and procedures alike, as both keep their patterns in Users.
// Owner may be null, which is how Find reports an unknown name, so callers pass its result
// straight in. They neither lock nor save; the calling method does both.
template <typename TOwner>
bool OwnerUserNames(TOwner* Owner, std::vector<AnsiString>& List) {
  if (Owner == nullptr) return false;
  AddNames(Owner->Users, List);
  return true;
}

template <typename TOwner>
bool GetOwnerUser(TOwner* Owner, const AnsiString& AuthorizedUser, Integer& UserRights) {
  if (Owner == nullptr) return false;
  // AuthorizedUser is looked up as the key of an entry, not matched as a wildcard: this finds the
  // pattern itself, whereas MatchRights finds the pattern that fits a user.
  auto* Entry = Find(Owner->Users, AuthorizedUser);
  if (Entry == nullptr) return false;
  UserRights = Entry->Rights;
  return true;
}

// TUserEntry comes first because it cannot be deduced from the arguments: callers name it and
// TOwner follows from the pointer. A missing owner and a pattern already present both give false.
template <typename TUserEntry, typename TOwner>
bool AddOwnerUser(TOwner* Owner, const AnsiString& AuthorizedUser, Integer RightsToAssign) {
  if (Owner == nullptr || Find(Owner->Users, AuthorizedUser) != nullptr) return false;
  auto Entry = std::make_unique<TUserEntry>();
  Entry->Rights = RightsToAssign;
  Owner->Users.emplace(AuthorizedUser, std::move(Entry));
  return true;
}

template <typename TOwner>
bool ModifyOwnerUser(TOwner* Owner, const AnsiString& AuthorizedUser, Integer RightsToAssign) {
  if (Owner == nullptr) return false;
  auto* Entry = Find(Owner->Users, AuthorizedUser);
  if (Entry == nullptr) return false;
  Entry->Rights = RightsToAssign;
  return true;
}

template <typename TOwner>
bool DeleteOwnerUser(TOwner* Owner, const AnsiString& AuthorizedUser) {
  // The null test must stand first, as it keeps the erase from running without an owner.
  return Owner != nullptr && Owner->Users.erase(AuthorizedUser) == 1;
}

}  // namespace

bool TDIRIDIServerConfiguration::GetDatabaseUserList(const AnsiString& DatabaseName,
                                                     std::vector<AnsiString>& List) {
  TCriticalSectionGuard Guard(FLock);
  return OwnerUserNames(Find(FContents.Databases, DatabaseName), List);
}

bool TDIRIDIServerConfiguration::GetDatabaseUser(const AnsiString& DatabaseName,
                                                 const AnsiString& AuthorizedUser,
                                                 Integer& UserRights) {
  TCriticalSectionGuard Guard(FLock);
  return GetOwnerUser(Find(FContents.Databases, DatabaseName), AuthorizedUser, UserRights);
}

bool TDIRIDIServerConfiguration::AddDatabaseUser(const AnsiString& DatabaseName,
                                                 const AnsiString& AuthorizedUser,
                                                 Integer RightsToAssign) {
  TCriticalSectionGuard Guard(FLock);
  // The save happens only after the entry was really added, so a refused call does not rewrite the
  // file.
  if (!AddOwnerUser<TDIRIDIConfigDatabaseUser>(Find(FContents.Databases, DatabaseName),
                                               AuthorizedUser, RightsToAssign)) {
    return false;
  }
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::ModifyDatabaseUser(const AnsiString& DatabaseName,
                                                    const AnsiString& AuthorizedUser,
                                                    Integer RightsToAssign) {
  TCriticalSectionGuard Guard(FLock);
  // Only an existing pattern gets new rights, and they replace the old value as a whole; rights to
  // be kept must be passed in again.
  if (!ModifyOwnerUser(Find(FContents.Databases, DatabaseName), AuthorizedUser, RightsToAssign)) {
    return false;
  }
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::DeleteDatabaseUser(const AnsiString& DatabaseName,
                                                    const AnsiString& AuthorizedUser) {
  TCriticalSectionGuard Guard(FLock);
  if (!DeleteOwnerUser(Find(FContents.Databases, DatabaseName), AuthorizedUser)) return false;
  SaveChanges();
  return true;
}

// ---- Procedures ----

bool TDIRIDIServerConfiguration::GetProcedure(const AnsiString& ProcedureName,
                                              AnsiString& ProcedureDescription) {
  TCriticalSectionGuard Guard(FLock);
  const TDIRIDIConfigProcedure* Procedure = Find(FContents.Procedures, ProcedureName);
  if (Procedure == nullptr) return false;
  ProcedureDescription = Procedure->Description;
  return true;
}

// A new procedure starts with no user patterns, so only administrators pass CheckForProcedure
// until AddProcedureUser grants the execute right.
bool TDIRIDIServerConfiguration::AddProcedure(const AnsiString& ProcedureName,
                                              const AnsiString& ProcedureDescription) {
  TCriticalSectionGuard Guard(FLock);
  if (Find(FContents.Procedures, ProcedureName) != nullptr) return false;
  auto Procedure = std::make_unique<TDIRIDIConfigProcedure>();
  Procedure->Description = ProcedureDescription;
  FContents.Procedures.emplace(ProcedureName, std::move(Procedure));
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::ModifyProcedure(const AnsiString& ProcedureName,
                                                 const AnsiString& ProcedureDescription) {
  TCriticalSectionGuard Guard(FLock);
  TDIRIDIConfigProcedure* Procedure = Find(FContents.Procedures, ProcedureName);
  if (Procedure == nullptr) return false;
  // Only the description changes; the user patterns and their rights stay.
  Procedure->Description = ProcedureDescription;
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::DeleteProcedure(const AnsiString& ProcedureName) {
  TCriticalSectionGuard Guard(FLock);
  // The entry owns its user patterns, so they go with it; adding the same name again starts with
  // none.
  if (FContents.Procedures.erase(ProcedureName) == 0) return false;
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::GetProcedureUserList(const AnsiString& ProcedureName,
                                                      std::vector<AnsiString>& List) {
  TCriticalSectionGuard Guard(FLock);
  return OwnerUserNames(Find(FContents.Procedures, ProcedureName), List);
}

bool TDIRIDIServerConfiguration::GetProcedureUser(const AnsiString& ProcedureName,
                                                  const AnsiString& AuthorizedUser,
                                                  Integer& UserRights) {
  TCriticalSectionGuard Guard(FLock);
  // UserRights is written only when both the procedure and the pattern exist.
  return GetOwnerUser(Find(FContents.Procedures, ProcedureName), AuthorizedUser, UserRights);
}

bool TDIRIDIServerConfiguration::AddProcedureUser(const AnsiString& ProcedureName,
                                                  const AnsiString& AuthorizedUser,
                                                  Integer RightsToAssign) {
  TCriticalSectionGuard Guard(FLock);
  if (!AddOwnerUser<TDIRIDIConfigProcedureUser>(Find(FContents.Procedures, ProcedureName),
                                                AuthorizedUser, RightsToAssign)) {
    return false;
  }
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::ModifyProcedureUser(const AnsiString& ProcedureName,
                                                     const AnsiString& AuthorizedUser,
                                                     Integer RightsToAssign) {
  TCriticalSectionGuard Guard(FLock);
  // False covers an unknown procedure as well as an unknown pattern.
  if (!ModifyOwnerUser(Find(FContents.Procedures, ProcedureName), AuthorizedUser, RightsToAssign)) {
    return false;
  }
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::DeleteProcedureUser(const AnsiString& ProcedureName,
                                                     const AnsiString& AuthorizedUser) {
  TCriticalSectionGuard Guard(FLock);
  if (!DeleteOwnerUser(Find(FContents.Procedures, ProcedureName), AuthorizedUser)) return false;
  SaveChanges();
  return true;
}

// ---- Events ----

bool TDIRIDIServerConfiguration::GetEvent(const AnsiString& EventName,
                                          TDIRIDIServerEventInfo& Event, bool& InProgress) {
  TCriticalSectionGuard Guard(FLock);
  const TDIRIDIConfigEvent* Entry = Find(FContents.Events, EventName);
  if (Entry == nullptr) return false;
  // The caller gets a copy of the schedule, so changing it has no effect until it is passed to
  // ModifyEvent.
  Event = Entry->Schedule;
  InProgress = Entry->InProgress;
  return true;
}

bool TDIRIDIServerConfiguration::AddEvent(const AnsiString& EventName,
                                          const TDIRIDIServerEventInfo& Event) {
  TCriticalSectionGuard Guard(FLock);
  if (Find(FContents.Events, EventName) != nullptr) return false;
  auto Entry = std::make_unique<TDIRIDIConfigEvent>();
  Entry->Schedule = Event;
  // A new event has never run, so any last run in the caller's structure is dropped.
  Entry->Schedule.EventLastRun = 0;
  FContents.Events.emplace(EventName, std::move(Entry));
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::ModifyEvent(const AnsiString& EventName,
                                             const TDIRIDIServerEventInfo& Event) {
  TCriticalSectionGuard Guard(FLock);
  TDIRIDIConfigEvent* Entry = Find(FContents.Events, EventName);
  if (Entry == nullptr) return false;
  // The last run is kept aside because the next line overwrites the whole schedule. Without this,
  // an edit made from an older copy would put back an outdated time. InProgress and StartRun lie
  // outside Schedule and are not affected, so an event can be edited during its run.
  const TDateTime LastRun = Entry->Schedule.EventLastRun;
  Entry->Schedule = Event;
  Entry->Schedule.EventLastRun = LastRun;
  SaveChanges();
  return true;
}

bool TDIRIDIServerConfiguration::DeleteEvent(const AnsiString& EventName) {
  TCriticalSectionGuard Guard(FLock);
  if (FContents.Events.erase(EventName) == 0) return false;
  SaveChanges();
  return true;
}

// ---- Server settings ----

void TDIRIDIServerConfiguration::GetServer(TDIRIDIServerConfig& Config) {
  TCriticalSectionGuard Guard(FLock);
  Config.DenyLogins = FContents.DenyLogins;
  Config.MaxConnections = FContents.MaxConnections;
  Config.ConnectTimeout = FContents.Timeout;
  Config.DeadSessionInterval = FContents.DeadSessionInterval;
  Config.DeadSessionExpires = FContents.DeadSessionExpires;
  Config.MaxDeadSessions = FContents.MaxDeadSessions;
  Config.TempDirectory = FContents.TemporaryDirectory;
  Config.AuthorizedAddresses = FContents.AuthorizedAddresses;
  Config.BlockedAddresses = FContents.BlockedAddresses;
}

// Replaces every setting and both address lists, so a caller that wants to change one value starts
// from the result of GetServer. A field left at its default would overwrite the present value.
void TDIRIDIServerConfiguration::ModifyServer(const TDIRIDIServerConfig& Config) {
  TCriticalSectionGuard Guard(FLock);
  FContents.DenyLogins = Config.DenyLogins;
  FContents.MaxConnections = Config.MaxConnections;
  FContents.Timeout = Config.ConnectTimeout;
  FContents.DeadSessionInterval = Config.DeadSessionInterval;
  FContents.DeadSessionExpires = Config.DeadSessionExpires;
  FContents.MaxDeadSessions = Config.MaxDeadSessions;
  // Taken as given: no directory is tested or made here, as that is the work of
  // CheckTemporaryDirectory.
  FContents.TemporaryDirectory = Config.TempDirectory;
  FContents.AuthorizedAddresses = Config.AuthorizedAddresses;
  FContents.BlockedAddresses = Config.BlockedAddresses;
  // Called once all fields are in place, so it meets the complete new settings, and before the
  // save.
  ContentsChanged();
  SaveChanges();
}

}  // namespace diridi
