// Reads a batch mail the SMTP sink received: its subject and priority, then
// each "NVDataFile.zip" entry's name and compression method, then the text
// body; the ZIP itself ("zip") and its entries are written to Out.
#pragma once

#include <filesystem>
#include <string>

#include "platform/testing/scratch.h"

namespace backoffice::testing {

inline std::string UnpackBatchMail(const std::string& Message, const std::string& Out) {
  std::filesystem::create_directories(Out);
  return diridi::CommandOutput(
      "/usr/bin/python3 -c \"import email,sys,zipfile,io\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
      "print(m['Subject'], m['X-Priority'])\n"
      "for p in m.walk():\n"
      "  if p.get_filename()=='NVDataFile.zip':\n"
      "    b=p.get_payload(decode=True); open(sys.argv[2]+'/zip','wb').write(b)\n"
      "    z=zipfile.ZipFile(io.BytesIO(b))\n"
      "    for i in z.infolist():\n"
      "      print(i.filename, i.compress_type); open(sys.argv[2]+'/'+i.filename,'wb').write(z.read(i))\n"
      "  elif p.get_content_type()=='text/plain': print(p.get_payload(decode=True).decode())\" '" +
      Message + "' '" + Out + "'");
}

}  // namespace backoffice::testing
