// An INI file held in memory, as the run-time library's TMemIniFile: section
// and key names match without regard to letter case, the first occurrence of
// a section or key wins on reading, and the lines keep their order.
//
// Loading (LoadFromLines): each line is trimmed; empty lines and lines that
// start with ";" are skipped; "[name]" opens a section (name trimmed); any
// other line belongs to the current section (lines before the first section
// are dropped), with blanks around its first "=" removed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

class TMemIniFile {
 public:
  struct TSection {
    std::string Name;
    std::vector<std::string> Lines;  // "key=value", or a line without "="
  };

  TMemIniFile() = default;
  explicit TMemIniFile(const std::vector<std::string>& lines) { LoadFromLines(lines); }

  void LoadFromLines(const std::vector<std::string>& lines);
  // The file's text: each section as "[name]" and its lines, CR LF after each.
  std::vector<std::string> ToLines() const;

  bool SectionExists(std::string_view section) const;
  // The lines of the section (key=value), empty when it does not exist.
  std::vector<std::string> ReadSectionValues(std::string_view section) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def = {}) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  const std::vector<TSection>& Sections() const { return FSections; }

 private:
  const TSection* Find(std::string_view section) const;
  std::vector<TSection> FSections;
};

}  // namespace kv
