// The applications registered with the stand-in ("RegApp"), kept in a file
// of their own beside the configuration, and the databases each one had
// set up ("SetupDB"), which leave the server with its registration
// ("UnRegApp"). Every "UnRegApp" call is also recorded, one line with the
// code it named, in a file of its own, so that tests can see which
// servers a program unregistered from.
//
// Registrations file: an INI text, one section per application code, with
// the keys "Description", "Root Directory", "Backup Directory", "System
// Data Directory", "Sample Data Directory" and "Database 1", "Database 2"...
// Each change rewrites the file whole (a reader never sees half of it).
//
// Threads: the server's connection threads call at once; one lock orders
// them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace posserver {

struct TAppRegistration {
  std::string Code;
  std::string Description;
  std::string RootDirectory;
  std::string BackupDirectory;
  std::string SystemDataDirectory;
  std::string SampleDataDirectory;
  std::vector<std::string> Databases;
};

// What Register did, as "RegApp" answers it.
enum class TRegisterResult { Failed = 0, Registered = 1, CannotStore = 2, AlreadyRegistered = 3 };

class TAppRegistry {
 public:
  // Registrations in File; the "UnRegApp" calls recorded in CallsFile.
  TAppRegistry(std::string File, std::string CallsFile);

  // Failed when the code is empty or holds a character a section name
  // cannot ("[", "]", a control character), or a text holds a control
  // character; AlreadyRegistered when the code (in any case) is there,
  // which leaves it as it was; CannotStore when the file cannot be
  // written.
  TRegisterResult Register(const TAppRegistration& Registration);
  // The registration of Code (in any case); False when there is none.
  bool Find(const std::string& Code, TAppRegistration& Registration);
  // Adds Database to what Code set up; raises std::runtime_error when the
  // file cannot be written.
  void AddDatabase(const std::string& Code, const std::string& Database);
  // Records the call, then removes Code's registration; False, with
  // nothing removed, when there is none. Raises std::runtime_error when a
  // file cannot be written.
  bool Unregister(const std::string& Code, TAppRegistration& Removed);

  // The codes "UnRegApp" was called with, in order.
  std::vector<std::string> UnregisterCalls();

 private:
  bool FindLocked(const std::string& Code, TAppRegistration& Registration);

  std::mutex FLock;
  std::string FFile;
  std::string FCallsFile;
};

}  // namespace posserver
