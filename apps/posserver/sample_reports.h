// The stand-in's sample report templates: the text form of each (as the
// report layer reads it), its binary form as the report tables store it,
// and the ".rtm" file the data creator imports: one byte, the 416-byte
// header that describes the report, then the binary form.
//
// Header (offsets in the file, numbers little-endian, texts a length byte
// followed by their area): 1 folder name (50), 52 author (30), 83 version
// (10), 94 category (30), 125 factory-report number (Int32), 129
// description (250), 380 password (15), 396 five bytes not read, 401 date
// created and 409 date modified (doubles: days since 30 December 1899).
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_types.h"

namespace posserver {

struct TSampleReport {
  const char* Name;  // the report's name, and its file's name before ".rtm"
  const char* Folder;
  const char* Category;
  const char* Description;
  const char* Text;  // the template's text form
};

// The templates already in the report tables ("ReportItem").
const std::vector<TSampleReport>& StoredSampleReports();
// The templates that wait in the report-import folder as ".rtm" files.
const std::vector<TSampleReport>& ImportSampleReports();

// The binary form of the template (raises the report layer's error for a
// text that is no template).
std::vector<diridi::Byte> TemplateBinary(const TSampleReport& Report);
// The whole ".rtm" file, dated When.
std::vector<diridi::Byte> TemplateFile(const TSampleReport& Report, diridi::TDateTime When);

// Writes each import sample as Directory/<name>.rtm (an OS path, made when
// missing); the files written.
std::vector<std::string> WriteImportSamples(const std::string& Directory, diridi::TDateTime When);

}  // namespace posserver
