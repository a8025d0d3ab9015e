#include "platform/fileutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/exception.h"

namespace kv {

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string p(path);
  if (p.empty() || p.back() != PathDelim) p += PathDelim;
  return p;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == PathDelim) p.pop_back();
  return p;
}

std::string ExtractFilePath(std::string_view path) {
  const size_t p = path.rfind(PathDelim);
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string ExtractFileName(std::string_view path) {
  const size_t p = path.rfind(PathDelim);
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFileExt(std::string_view path) {
  const size_t slash = path.rfind(PathDelim);
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  const std::string cur = ExtractFileExt(path);
  std::string out(path.substr(0, path.size() - cur.size()));
  out += ext;
  return out;
}

TFileHandle::~TFileHandle() {
  if (FFd >= 0) close(FFd);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  std::string p = ExcludeTrailingPathDelimiter(path);
  if (p.empty()) return false;
  if (DirectoryExists(p)) return true;
  const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(p));
  if (!parent.empty() && parent != p && !ForceDirectories(parent)) return false;
  if (mkdir(p.c_str(), 0777) == 0) return true;
  return errno == EEXIST && DirectoryExists(p);
}

bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::optional<TDateTime> FileAge(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  return UnixToLocalDateTime(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec));
}

namespace {

[[noreturn]] void RaiseFileError(const std::string& what, const std::string& path, int err) {
  throw EInOutError(what + " \"" + path + "\": " + std::strerror(err), IOErrorNumber(err));
}

// Opens `path` for reading without blocking (a FIFO or a device in its place
// would hang the read) and checks that it is a regular file; `st` describes
// the file opened. -1 with `problem` and `missing` set on failure.
int OpenRegularFile(const std::string& path, int extraFlags, struct stat& st, std::string& problem,
                    bool* missing) {
  if (missing) *missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags);
  if (fd < 0) {
    const int err = errno;
    if (missing) *missing = err == ENOENT || err == ENOTDIR;
    problem = err == ELOOP && (extraFlags & O_NOFOLLOW) ? std::string("is a symbolic link, not the file itself")
                                                         : std::string("cannot be opened (") + std::strerror(err) + ")";
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    problem = std::string("cannot be examined (") + std::strerror(errno) + ")";
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = "is not a regular file";
    close(fd);
    return -1;
  }
  return fd;
}

bool ReadAll(int fd, std::string& out, std::string& problem) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      problem = std::string("cannot be read (") + std::strerror(errno) + ")";
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<std::string> ReadPrivateFile(const std::string& path, std::string& problem, bool* missing) {
  struct stat st;
  TFileHandle f(OpenRegularFile(path, O_NOFOLLOW, st, problem, missing));
  if (f.Get() < 0) return std::nullopt;
  if (st.st_uid != geteuid()) {
    problem = "is owned by user " + std::to_string(st.st_uid) + ", not by the user running this program (" +
              std::to_string(geteuid()) + ")";
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0) {
    problem = "must not be readable or writable by group or others (chmod 600)";
    return std::nullopt;
  }
  std::string text;
  if (!ReadAll(f.Get(), text, problem)) return std::nullopt;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

std::optional<TRegularFile> ReadRegularFile(const std::string& path, bool* missing) {
  struct stat st;
  std::string problem;
  TFileHandle f(OpenRegularFile(path, O_NOFOLLOW, st, problem, missing));
  if (f.Get() < 0) return std::nullopt;
  TRegularFile file;
  file.Mode = st.st_mode & 07777;
  file.Owner = st.st_uid;
  file.Group = st.st_gid;
  if (!ReadAll(f.Get(), file.Bytes, problem)) return std::nullopt;
  return file;
}

std::string ReadFileBytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseFileError("Cannot open file", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      RaiseFileError("Cannot read file", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

namespace {

// Writes `bytes` to a new file beside `path`, lets `finish` (which returns 0
// or an errno value) settle its attributes, and renames it over `path`.
template <typename Finish>
void WriteBeside(const std::string& path, std::string_view bytes, Finish finish) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string tmp = path + ".tmp" + std::to_string(rng() % 1000000000);
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) RaiseFileError("Cannot create file", path, errno);
  auto fail = [&](int err) {
    close(fd);
    unlink(tmp.c_str());
    RaiseFileError("Cannot write file", path, err);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (const int err = finish(fd)) fail(err);
  if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    RaiseFileError("Cannot write file", path, err);
  }
}

}  // namespace

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  WriteBeside(path, bytes, [](int) { return 0; });
}

void ReplaceFileBytes(const std::string& path, std::string_view bytes, const TRegularFile& old) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    RaiseFileError("Cannot write file", path, errno);
  WriteBeside(path, bytes, [&](int fd) {
    // Owner first: a change of owner may clear the set-id bits of the mode.
    return fchown(fd, old.Owner, old.Group) == 0 && fchmod(fd, old.Mode) == 0 ? 0 : errno;
  });
}

}  // namespace kv
