#include "errors/uKvMsgTable.h"

#include <array>
#include <set>

#include "platform/exception.h"
#include "platform/inifile.h"
#include "platform/sysutils.h"
#include "platform/text.h"

namespace kv {

namespace {

enum TColumnKind { ckCode, ckText, ckNumber };

struct TColumn {
  const char* Name;
  TColumnKind Kind;
};

// DO NOT CHANGE THE NAMES: the message table's readers look columns up by
// them.
const std::array<TColumn, 8> kColumns = {{{"ErrorCode", ckCode},
                                          {"Title", ckText},
                                          {"Message", ckText},
                                          {"HelpName", ckText},
                                          {"HelpContext", ckNumber},
                                          {"Buttons", ckNumber},
                                          {"ErrorType", ckNumber},
                                          {"Evento", ckText}}};

int ColumnIndex(std::string_view name) {
  for (size_t i = 0; i < kColumns.size(); ++i)
    if (SameText(name, kColumns[i].Name)) return static_cast<int>(i);
  return -1;
}

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw EConvertError(where + ": " + what);
}

// One row of the table from the texts of its columns (absent: empty).
class TTableBuilder {
 public:
  TTableBuilder() : FTable(NewMessageTable()) {}

  void AddRow(const std::array<std::string, 8>& cells, const std::string& where) {
    std::vector<std::string> names;
    std::vector<Variant> values;
    int32_t code = 0;
    for (size_t i = 0; i < kColumns.size(); ++i) {
      const std::string& cell = cells[i];
      Variant value(cell);
      if (kColumns[i].Kind != ckText) {
        int32_t n = 0;
        const std::string trimmed = Trim(cell);
        if (trimmed.empty() && kColumns[i].Kind == ckNumber) {
          value = Variant::Null();
        } else if (!TryStrToInt(trimmed, n)) {
          Fail(where, std::string("el valor de ") + kColumns[i].Name + " no es un número: \"" +
                          cell + "\"");
        } else {
          value = Variant(n);
          if (kColumns[i].Kind == ckCode) code = n;
        }
      }
      names.emplace_back(kColumns[i].Name);
      values.push_back(std::move(value));
    }
    if (!FCodes.insert(code).second)
      Fail(where, "el código " + IntToStr(code) + " aparece más de una vez");
    try {
      FTable->AddNew(names, values);
    } catch (const Exception& e) {
      // Texts longer than their field (Title, HelpName, Evento: 255).
      Fail(where, "valores que la tabla no admite (" + e.Message() + ")");
    }
  }

  _RecordsetPtr Table() {
    FTable->UpdateBatch();
    FTable->MoveFirst();
    return FTable;
  }

 private:
  _RecordsetPtr FTable;
  std::set<int32_t> FCodes;
};

// RFC 4180 records: fields separated by ",", quoted fields may hold commas,
// quotes ("") and line breaks. `lines` gets the line each record starts on.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text, std::vector<int>& lines) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false, fieldStarted = false, wasQuoted = false;
  int line = 1, recordLine = 1;
  auto endField = [&] {
    record.push_back(std::move(field));
    field.clear();
    fieldStarted = wasQuoted = false;
  };
  auto endRecord = [&] {
    if (!(record.empty() && !fieldStarted)) {  // a blank line holds no record
      endField();
      records.push_back(std::move(record));
      lines.push_back(recordLine);
    }
    record.clear();
    recordLine = line;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line;
        field += c;
      }
    } else if (c == '"' && !fieldStarted) {
      quoted = fieldStarted = wasQuoted = true;
    } else if (c == '"') {
      Fail("línea " + IntToStr(line), "comilla dentro de un campo sin comillas");
    } else if (c == ',') {
      endField();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    } else if (c == '\n') {
      ++line;
      endRecord();
    } else {
      if (wasQuoted) Fail("línea " + IntToStr(line), "texto después de la comilla de cierre");
      field += c;
      fieldStarted = true;
    }
  }
  if (quoted) Fail("línea " + IntToStr(recordLine), "falta la comilla de cierre");
  endRecord();
  return records;
}

std::string CsvField(const std::string& text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string CellText(TRecordset& table, const TColumn& column) {
  const Variant v = table.Fields(column.Name).Value();
  return VarIsNull(v) ? std::string() : VarToStr(v);
}

}  // namespace

_RecordsetPtr NewMessageTable() {
  auto table = TRecordset::Create();
  for (const TColumn& c : kColumns) {
    if (c.Kind == ckText)
      table->Fields().Append(c.Name, SameText(c.Name, "Message") ? adLongVarWChar : adVarWChar,
                             SameText(c.Name, "Message") ? 0x7FFFFFFF : 255);
    else
      table->Fields().Append(c.Name, adInteger, 4,
                             c.Kind == ckCode ? adFldUpdatable : adFldUnspecified);
  }
  table->Open(adOpenStatic, adLockBatchOptimistic);
  return table;
}

_RecordsetPtr ReadMessageTableSource(std::string_view text, TMsgTableFormat format) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (Utf32ToUtf8(Utf8ToUtf32(text)) != text) throw EConvertError("El texto no está en UTF-8.");
  TTableBuilder builder;
  if (format == mfCsv) {
    std::vector<int> lines;
    const auto records = ParseCsv(text, lines);
    if (records.empty())
      throw EConvertError("Falta la línea de encabezado con los nombres de las columnas.");
    std::vector<int> columnOf;
    std::set<int> seen;
    for (const std::string& name : records[0]) {
      const int index = ColumnIndex(Trim(name));
      if (index < 0) Fail("línea 1", "columna desconocida \"" + name + "\"");
      if (!seen.insert(index).second) Fail("línea 1", "columna repetida \"" + name + "\"");
      columnOf.push_back(index);
    }
    if (!seen.count(0) || !seen.count(ColumnIndex("Message")))
      Fail("línea 1", "faltan las columnas ErrorCode y Message");
    for (size_t r = 1; r < records.size(); ++r) {
      const std::string where = "línea " + IntToStr(lines[r]);
      if (records[r].size() != columnOf.size())
        Fail(where, IntToStr(records[r].size()) + " campos, el encabezado tiene " +
                        IntToStr(columnOf.size()));
      std::array<std::string, 8> cells;
      for (size_t i = 0; i < columnOf.size(); ++i) cells[columnOf[i]] = records[r][i];
      builder.AddRow(cells, where);
    }
  } else {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
      lines.emplace_back(text.substr(start, nl - start));
    lines.emplace_back(text.substr(start));
    const TMemIniFile ini(lines);
    for (const auto& section : ini.Sections()) {
      const std::string where = "sección [" + section.Name + "]";
      std::array<std::string, 8> cells;
      cells[0] = section.Name;
      for (const std::string& line : section.Lines) {
        const size_t eq = line.find('=');
        const int index = eq == std::string::npos ? -1 : ColumnIndex(line.substr(0, eq));
        if (index <= 0) Fail(where, "clave desconocida \"" + line.substr(0, eq) + "\"");
        cells[index] = line.substr(eq + 1);
      }
      builder.AddRow(cells, where);
    }
  }
  return builder.Table();
}

std::string WriteMessageTableSource(TRecordset& table, TMsgTableFormat format) {
  std::string out;
  if (format == mfCsv) {
    for (size_t i = 0; i < kColumns.size(); ++i)
      out += (i ? "," : "") + std::string(kColumns[i].Name);
    out += "\n";
  }
  if (table.RecordCount() > 0) table.MoveFirst();
  while (!table.Eof()) {
    if (format == mfCsv) {
      for (size_t i = 0; i < kColumns.size(); ++i)
        out += (i ? "," : "") + CsvField(CellText(table, kColumns[i]));
      out += "\n";
    } else {
      const std::string code = CellText(table, kColumns[0]);
      out += "[" + code + "]\n";
      for (size_t i = 1; i < kColumns.size(); ++i) {
        const std::string value = CellText(table, kColumns[i]);
        if (value.find_first_of("\r\n") != std::string::npos)
          throw EConvertError("El código " + code + " tiene un salto de línea en " +
                              kColumns[i].Name + ": use el formato CSV.");
        out += std::string(kColumns[i].Name) + "=" + value + "\n";
      }
      out += "\n";
    }
    table.MoveNext();
  }
  return out;
}

}  // namespace kv
