// "posserver seed": writes what a test (or a person preparing a demo)
// gives into a running stand-in, through a remote session as the programs
// use it: program options (the "ProgramOptions" rows, made when missing),
// the store code (the "Store Code" of the single "Company" row, made when
// there is none) and rows of any table.
//
// A row is given as "TABLE;FIELD=VALUE;FIELD=VALUE..."; "\;" stands for a
// ";" inside a name or value, and any other "\" for itself (so Windows
// paths need nothing). A value is read as its field's type wants it:
// numbers with a "." for decimals, dates "YYYY-MM-DD" (with " HH:MM[:SS]"
// for a date and time), Booleans T/F, True/False, Y/N or 1/0; an empty
// value leaves the field empty (null). Options go first, then the store
// code, then the rows, in the order given; each is posted on its own.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "apps/posserver/command_line.h"

namespace posserver {

struct TSeedRow {
  std::string Table;
  std::vector<std::pair<std::string, std::string>> Values;
};

struct TSeedRequest {
  std::string Address = "127.0.0.1";
  int Port = 0;
  std::string User;
  std::string Password;
  std::string Database = "POS Data";
  std::vector<std::pair<std::string, std::string>> Options;
  bool SetStoreCode = false;
  std::string StoreCode;
  std::vector<TSeedRow> Rows;
};

// The row a "--row" text gives; False when it names no table, or a part
// has no "=" or no field name.
bool ParseSeedRow(const std::string& Text, TSeedRow& Row);

// Writes the request, printing one line per change on Out; raises the
// engine's error (or std::runtime_error for a value its field cannot take).
void Seed(const TSeedRequest& Request, std::ostream& Out);

int RunSeedCommand(const TCommandLine& Command, std::ostream& Out, std::ostream& Err);

}  // namespace posserver
