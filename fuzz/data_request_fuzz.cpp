// Fuzz target: any bytes as the text of a GetData request to kvappserver's
// data components. The statement built for a component without free
// sentences must hold no text of the request but the checked field names: no
// quote at all (the component's own text has none), and as many "?" markers
// as bound values. Only the framework's own errors may escape; anything else
// aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "peers/appserver/uDataServer.h"

namespace {

kv::peers::TDataComponent Component(bool freeSql) {
  kv::peers::TDataComponent c;
  c.Name = "CONCEPTOS";
  c.Select = "SELECT * FROM CONCEPTO";
  c.OrderBy = {"NRO_CONCEPTO", "ID_CONCEPTO DESC"};
  c.KeyFields = {"ID_CONCEPTO"};
  c.FreeSql = freeSql;
  c.Finders["REMUNERATIVOS"] = "TIPO_CONCEPTO = 1";
  return c;
}

kv::peers::TDataColumns Columns(const std::string&) {
  return {{"ID_CONCEPTO", kv::adInteger},    {"NRO_CONCEPTO", kv::adInteger},
          {"DESC_CONCEPTO", kv::adVarChar},  {"IMP_CONCEPTO", kv::adNumeric},
          {"FECHA", kv::adDBTimeStamp},      {"ACTIVO", kv::adBoolean},
          {"PORCENTAJE", kv::adDouble}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const bool freeSql : {false, true}) {
    try {
      const auto st = kv::peers::GetDataStatement(Component(freeSql), text, Columns);
      if (freeSql) continue;
      size_t markers = 0;
      for (const char ch : st.Sql) markers += ch == '?' ? 1 : 0;
      if (st.Sql.find('\'') != std::string::npos || markers != st.Params.size()) {
        std::fprintf(stderr, "request text in the statement: %s\n", st.Sql.c_str());
        std::abort();
      }
    } catch (const kv::Exception&) {
    }
  }
  return 0;
}
