// SPDX-License-Identifier: MIT
// Regular files on POSIX: stat() before open(), so that a FIFO or a device
// node is refused unopened; open() with O_NONBLOCK, so that a FIFO put in the
// file's place between the two returns at once (and fstat() refuses it); the
// temporary file created with O_EXCL | O_NOFOLLOW, then fsync()ed and
// renamed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "regular_file.h"

namespace tavex::common {

namespace {

constexpr const char* no_temporary = "cannot be written: no temporary file can be made beside it: ";

[[noreturn]] void fail_errno(int code, FileError::Kind kind, const std::string& doing) {
  throw FileError(kind, doing + std::generic_category().message(code));
}

NotRegular what_is(mode_t mode) {
  if (S_ISDIR(mode)) return NotRegular::folder;
  if (S_ISFIFO(mode)) return NotRegular::fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return NotRegular::device;
  if (S_ISSOCK(mode)) return NotRegular::socket;
  return NotRegular::other;
}

void require_regular(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) {
    throw FileError(FileError::Kind::not_regular, not_regular_words(what_is(status.st_mode)));
  }
}

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// The status of what is at path (links followed); false when nothing is.
bool status_of(const std::string& path, struct stat& status) {
  if (::stat(path.c_str(), &status) == 0) return true;
  if (errno == ENOENT) return false;
  fail_errno(errno, FileError::Kind::failed, "cannot be examined: ");
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  // Closes it now, for close()'s answer: a write that failed late shows here.
  int close() noexcept {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// The temporary file, removed unless it was renamed into place.
class Temporary {
 public:
  explicit Temporary(std::string path) : path_(std::move(path)) {}
  ~Temporary() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  const std::string& path() const noexcept { return path_; }
  void renamed() noexcept { path_.clear(); }

 private:
  std::string path_;
};

// Creates the temporary file: a fresh name each try, never an existing name
// nor a link that someone left there.
int create_temporary(const std::string& path, std::string& temporary) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = temporary_name_beside(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) fail_errno(errno, FileError::Kind::failed, no_temporary);
  }
  throw FileError(FileError::Kind::failed, std::string(no_temporary) + "every name tried was taken");
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail_errno(errno, FileError::Kind::failed, "cannot be written: ");
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// So that the rename itself survives a power cut; a folder that cannot be
// synced (some file systems) leaves the file written all the same.
void sync_folder_of(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

FileContents read_regular_file(const std::string& path) {
  struct stat before {};
  if (!status_of(path, before)) throw FileError(FileError::Kind::missing, "does not exist");
  require_regular(before);
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT) throw FileError(FileError::Kind::missing, "does not exist");
  if (fd.get() < 0) fail_errno(errno, FileError::Kind::failed, "cannot be opened: ");
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) fail_errno(errno, FileError::Kind::failed, "cannot be examined: ");
  require_regular(opened);
  FileContents contents;
  contents.identity = identity_of(opened);
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail_errno(errno, FileError::Kind::failed, "cannot be read: ");
    if (count == 0) break;
    contents.text.append(buffer, static_cast<std::size_t>(count));
  }
  return contents;
}

std::optional<FileIdentity> existing_regular_file(const std::string& path) {
  struct stat status {};
  if (!status_of(path, status)) return std::nullopt;
  require_regular(status);
  return identity_of(status);
}

void replace_regular_file(const std::string& path, std::string_view text) {
  struct stat existing {};
  const bool exists = status_of(path, existing);
  if (exists) require_regular(existing);
  std::string name;
  Descriptor fd(create_temporary(path, name));
  Temporary temporary(name);
  // The file as it was: no wider permissions for its new content than its
  // owner gave the old one.
  if (exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
    fail_errno(errno, FileError::Kind::failed, "cannot give the new file the old one's permissions: ");
  }
  write_all(fd.get(), text);
  if (::fsync(fd.get()) != 0) fail_errno(errno, FileError::Kind::failed, "cannot be flushed to the disk: ");
  if (fd.close() != 0) fail_errno(errno, FileError::Kind::failed, "cannot be written: ");
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
    fail_errno(errno, FileError::Kind::failed, "cannot be replaced: ");
  }
  temporary.renamed();
  sync_folder_of(path);
}

}  // namespace tavex::common
