#include "platform/inifile.h"

#include "platform/text.h"

namespace kv {

void TMemIniFile::LoadFromLines(const std::vector<std::string>& lines) {
  FSections.clear();
  TSection* current = nullptr;
  for (const auto& raw : lines) {
    const std::string s = Trim(raw);
    if (s.empty() || s[0] == ';') continue;
    if (s.front() == '[' && s.back() == ']') {
      FSections.push_back({Trim(std::string_view(s).substr(1, s.size() - 2)), {}});
      current = &FSections.back();
      continue;
    }
    if (!current) continue;
    const size_t eq = s.find('=');
    if (eq == std::string::npos)
      current->Lines.push_back(s);
    else
      current->Lines.push_back(Trim(std::string_view(s).substr(0, eq)) + "=" +
                               Trim(std::string_view(s).substr(eq + 1)));
  }
}

std::vector<std::string> TMemIniFile::ToLines() const {
  std::vector<std::string> out;
  for (const auto& sec : FSections) {
    out.push_back("[" + sec.Name + "]");
    out.insert(out.end(), sec.Lines.begin(), sec.Lines.end());
  }
  return out;
}

const TMemIniFile::TSection* TMemIniFile::Find(std::string_view section) const {
  for (const auto& sec : FSections)
    if (SameText(sec.Name, section)) return &sec;
  return nullptr;
}

bool TMemIniFile::SectionExists(std::string_view section) const { return Find(section) != nullptr; }

std::vector<std::string> TMemIniFile::ReadSectionValues(std::string_view section) const {
  const TSection* sec = Find(section);
  return sec ? sec->Lines : std::vector<std::string>{};
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const TSection* sec = Find(section);
  if (!sec) return false;
  for (const auto& l : sec->Lines)
    if (l.find('=') != std::string::npos && SameText(NameOfLine(l), key)) return true;
  return false;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
  const TSection* sec = Find(section);
  if (!sec || !ValueExists(section, key)) return std::string(def);
  return ValueOf(sec->Lines, key);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  TSection* sec = const_cast<TSection*>(Find(section));
  if (!sec) {
    FSections.push_back({std::string(section), {}});
    sec = &FSections.back();
  }
  const std::string line = std::string(key) + "=" + std::string(value);
  for (auto& l : sec->Lines)
    if (l.find('=') != std::string::npos && SameText(NameOfLine(l), key)) {
      l = line;
      return;
    }
  sec->Lines.push_back(line);
}

}  // namespace kv
