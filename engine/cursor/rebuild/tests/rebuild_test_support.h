// Test helpers of table rebuilds: the files of a directory by name and
// digest, to see exactly what a rebuild left behind.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "engine/foundation/crypto/md5.h"

namespace diridi::testing {

// Every file of the directory but the database lock file: name, MD5 digest.
inline std::map<std::string, std::string> DirectorySnapshot(const std::string& Directory) {
  std::map<std::string, std::string> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(Directory)) {
    if (!Entry.is_regular_file()) continue;
    const std::string Name = Entry.path().filename().string();
    if (Name == "diridi.lck") continue;
    std::ifstream In(Entry.path(), std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    TMD5Digest Digest;
    MD5OfString(Bytes, Digest);
    Files[Name] = MD5DigestToHex(Digest);
  }
  return Files;
}

}  // namespace diridi::testing
