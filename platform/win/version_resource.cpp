#include "platform/win/version_resource.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/sysutils.h"
#include "platform/text.h"

namespace kv {

namespace {

constexpr const char* kSectionName = ".kv_version";
constexpr size_t kMaxBlock = 64 * 1024;
constexpr size_t kMaxNameTable = 1024 * 1024;
constexpr std::string_view kMagicLine = "KVVERSIONINFO 1";

// Reads `size` bytes at `offset`; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, size_t size, char* out)>;

template <typename Ehdr, typename Shdr>
std::optional<std::string> FindSection(const ReadAt& read, std::string_view section,
                                       size_t maxSize) {
  Ehdr eh;
  if (!read(0, sizeof eh, reinterpret_cast<char*>(&eh))) return std::nullopt;
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
    return std::nullopt;
  auto header = [&](uint32_t index, Shdr& sh) {
    return read(eh.e_shoff + static_cast<uint64_t>(index) * sizeof(Shdr), sizeof sh,
                reinterpret_cast<char*>(&sh));
  };
  Shdr names;
  if (!header(eh.e_shstrndx, names) || names.sh_size > kMaxNameTable) return std::nullopt;
  std::string table(names.sh_size, '\0');
  if (!read(names.sh_offset, table.size(), table.data())) return std::nullopt;
  for (uint32_t i = 0; i < eh.e_shnum; ++i) {
    Shdr sh;
    if (!header(i, sh)) return std::nullopt;
    if (sh.sh_name >= table.size()) continue;
    const char* name = table.data() + sh.sh_name;
    const size_t len = strnlen(name, table.size() - sh.sh_name);
    if (std::string_view(name, len) != section) continue;
    if (sh.sh_type == SHT_NOBITS || sh.sh_size > maxSize) return std::nullopt;
    std::string data(sh.sh_size, '\0');
    if (!read(sh.sh_offset, data.size(), data.data())) return std::nullopt;
    return data;
  }
  return std::nullopt;
}

std::optional<std::string> FindSectionAny(const ReadAt& read, std::string_view section,
                                          size_t maxSize) {
  unsigned char ident[EI_NIDENT];
  if (!read(0, sizeof ident, reinterpret_cast<char*>(ident))) return std::nullopt;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB)
    return std::nullopt;
  if (ident[EI_CLASS] == ELFCLASS64) return FindSection<Elf64_Ehdr, Elf64_Shdr>(read, section, maxSize);
  if (ident[EI_CLASS] == ELFCLASS32) return FindSection<Elf32_Ehdr, Elf32_Shdr>(read, section, maxSize);
  return std::nullopt;
}

// The block's lines after the magic line; nullopt when the block is not valid.
std::optional<std::vector<std::string>> BlockLines(std::string_view block) {
  const size_t nul = block.find('\0');
  if (nul != std::string_view::npos) block = block.substr(0, nul);
  std::vector<std::string> lines = SplitLines(block);
  if (lines.empty() || lines[0] != kMagicLine) return std::nullopt;
  lines.erase(lines.begin());
  return lines;
}

bool ParseVersion(const std::string& text, uint32_t& ms, uint32_t& ls) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int32_t v;
    if (part.empty() || !TryStrToInt(part, v) || v < 0 || v > 0xFFFF) return false;
    parts[i] = static_cast<uint32_t>(v);
    if (dot == std::string::npos) {
      if (i != 3) return false;
      break;
    }
    if (i == 3) return false;
    start = dot + 1;
  }
  ms = (parts[0] << 16) | parts[1];
  ls = (parts[2] << 16) | parts[3];
  return true;
}

}  // namespace

std::optional<std::string> ReadElfSection(const std::string& fileName, std::string_view section,
                                          size_t maxSize) {
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ReadAt read = [fd](uint64_t offset, size_t size, char* out) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  auto r = FindSectionAny(read, section, maxSize);
  close(fd);
  return r;
}

std::optional<std::string> ReadElfSectionFromBytes(std::string_view file, std::string_view section,
                                                   size_t maxSize) {
  const ReadAt read = [file](uint64_t offset, size_t size, char* out) {
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, size);
    return true;
  };
  return FindSectionAny(read, section, maxSize);
}

uint32_t GetFileVersionInfoSize(const std::string& fileName) {
  std::string block;
  return GetFileVersionInfo(fileName, block) ? static_cast<uint32_t>(block.size()) : 0;
}

bool GetFileVersionInfo(const std::string& fileName, std::string& block) {
  auto data = ReadElfSection(fileName, kSectionName, kMaxBlock);
  if (!data || !BlockLines(*data)) return false;
  block = std::move(*data);
  return true;
}

std::optional<std::string> VerQueryString(std::string_view block, std::string_view subBlock) {
  const auto lines = BlockLines(block);
  if (!lines) return std::nullopt;
  for (const auto& l : *lines) {
    const size_t eq = l.find('=');
    if (eq != std::string::npos && SameText(std::string_view(l).substr(0, eq), subBlock))
      return l.substr(eq + 1);
  }
  return std::nullopt;
}

std::optional<TVSFixedFileInfo> VerQueryFixedFileInfo(std::string_view block) {
  const auto file = VerQueryString(block, "\\FixedFileInfo\\FileVersion");
  const auto product = VerQueryString(block, "\\FixedFileInfo\\ProductVersion");
  TVSFixedFileInfo info;
  if (!file || !ParseVersion(*file, info.dwFileVersionMS, info.dwFileVersionLS)) return std::nullopt;
  if (product && !ParseVersion(*product, info.dwProductVersionMS, info.dwProductVersionLS))
    return std::nullopt;
  return info;
}

std::vector<uint32_t> VerQueryTranslations(std::string_view block) {
  std::vector<uint32_t> out;
  const auto text = VerQueryString(block, "\\VarFileInfo\\Translation");
  if (!text) return out;
  size_t start = 0;
  while (start <= text->size()) {
    const size_t semi = text->find(';', start);
    const std::string pair = Trim(text->substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    const size_t comma = pair.find(',');
    int32_t lang, cp;
    if (comma != std::string::npos && TryStrToInt("$" + Trim(pair.substr(0, comma)), lang) &&
        TryStrToInt("$" + Trim(pair.substr(comma + 1)), cp) && lang >= 0 && lang <= 0xFFFF &&
        cp >= 0 && cp <= 0xFFFF)
      out.push_back((static_cast<uint32_t>(cp) << 16) | static_cast<uint32_t>(lang));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

}  // namespace kv
