// The stand-in's sample data: the store's tables as the programs read and
// write them, with a small store in them (staff, customers, products,
// orders of the last two weeks dated from the server's date, program
// options, the report tables with their templates, the programs' build
// numbers for the update check).
//
// Three kinds of database get it: a store database ("POS Data", "POS
// Sample"), the system database ("POS System Data": report folders,
// templates, lookups and the column dictionary) and the installation
// database ("Install": the installable programs and their builds). Each is
// written once, into an empty directory: a database that already has its
// tables keeps what it holds.
//
// Written through a local session of the server's own engine, before its
// ports open.
#pragma once

#include <string>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_manager.h"

namespace posserver {

enum class TSampleDatabase { Store, System, Install };

// Writes the tables of Kind and their rows into Directory (an OS path,
// made when missing), unless its first table is there already; True when
// it wrote them. Orders are dated from Today (a day number). Raises the
// engine's error when a statement fails.
bool WriteSampleDatabase(diridi::TDIRIDIEngineManager& Engine, TSampleDatabase Kind, const std::string& Directory,
                         diridi::TDateTime Today);

}  // namespace posserver
