// kvmsgtable: builds the installation's message table ("orbel_msg.atg")
// from a readable source, and dumps a table back as one (uKvMsgTable.h).
//
//   kvmsgtable build SOURCE TABLE    SOURCE is .csv or .ini (UTF-8)
//   kvmsgtable dump TABLE [csv|ini]  the source on standard output (csv)
//
// Exit codes: 0 done, 1 failed (the reason on standard error), 2 bad
// arguments.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "errors/uKvMsgTable.h"
#include "platform/fileutils.h"
#include "platform/text.h"

namespace {

const char* const kUsage =
    "Uso:\n"
    "  kvmsgtable build ORIGEN TABLA     crea la tabla de mensajes TABLA (orbel_msg.atg)\n"
    "                                    desde ORIGEN, un archivo .csv o .ini en UTF-8\n"
    "  kvmsgtable dump TABLA [csv|ini]   escribe el origen de TABLA en la salida estándar\n";

int Usage() {
  std::cerr << kUsage;
  return 2;
}

bool FormatOf(const std::string& name, kv::TMsgTableFormat& format) {
  const std::string lower = kv::LowerCase(name);
  if (lower == "csv" || lower == ".csv")
    format = kv::mfCsv;
  else if (lower == "ini" || lower == ".ini")
    format = kv::mfIni;
  else
    return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  try {
    if (args.size() == 3 && args[0] == "build") {
      kv::TMsgTableFormat format;
      if (!FormatOf(kv::ExtractFileExt(args[1]), format)) return Usage();
      const kv::_RecordsetPtr table =
          kv::ReadMessageTableSource(kv::ReadFileBytes(args[1]), format);
      kv::WriteFileBytes(args[2], table->SaveToBytes());
      std::cout << args[2] << ": " << table->RecordCount() << " mensajes\n";
      return 0;
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == "dump") {
      kv::TMsgTableFormat format = kv::mfCsv;
      if (args.size() == 3 && !FormatOf(args[2], format)) return Usage();
      bool missing = false;
      const auto file = kv::ReadRegularFile(args[1], &missing);
      if (!file)
        throw kv::EInOutError(args[1] + (missing ? ": no existe" : ": no es un archivo común"));
      auto table = kv::TRecordset::Create();
      table->OpenFromBytes(file->Bytes, args[1]);
      std::cout << kv::WriteMessageTableSource(*table, format);
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "kvmsgtable: " << e.what() << "\n";
    return 1;
  }
  return Usage();
}
