// report-template: converts report templates between their text form and
// their binary form.
//
//   report-template to-binary TEXTFILE BINARYFILE
//   report-template to-text BINARYFILE TEXTFILE
//
// The files are named as the system names them. A text form that does not
// read as a report template (or a binary one that does not load) is refused
// with the loader's message, so only loadable templates are written.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/report/template/report_template.h"
#include "platform/report/template/template_loader.h"

namespace {

std::string ReadAll(const char* Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error(std::string("cannot open ") + Path);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteAll(const char* Path, const void* Data, std::size_t Size) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(static_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  if (!Out.flush()) throw std::runtime_error(std::string("cannot write ") + Path);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace diridi;
  if (argc != 4 || (std::string(argv[1]) != "to-binary" && std::string(argv[1]) != "to-text")) {
    std::fprintf(stderr, "usage: report-template to-binary TEXTFILE BINARYFILE\n"
                         "       report-template to-text BINARYFILE TEXTFILE\n");
    return 2;
  }
  try {
    const std::string In = ReadAll(argv[2]);
    if (std::string(argv[1]) == "to-binary") {
      const TStreamObject Root = ReadObjectText(In);
      TReportTemplate::FromObject(Root);
      const std::vector<Byte> Binary = WriteObjectStream(Root);
      WriteAll(argv[3], Binary.data(), Binary.size());
    } else {
      const auto* Bytes = reinterpret_cast<const Byte*>(In.data());
      LoadTemplateFromMemory(Bytes, In.size());
      const std::size_t Start = FindTemplateStream(Bytes, In.size(), 0);
      const std::string Text = WriteObjectText(ReadObjectStream(Bytes + Start, In.size() - Start));
      WriteAll(argv[3], Text.data(), Text.size());
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "report-template: %s\n", E.what());
    return 1;
  }
  return 0;
}
