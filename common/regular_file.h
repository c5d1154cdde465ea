// SPDX-License-Identifier: MIT
// Files at paths that a user names (the batch's card list and results, the
// virtual card): only regular files are read or replaced. A FIFO, a device
// node or a socket is refused without being opened, so that nothing blocks
// and no device sees an open; a file is replaced in one step through a
// temporary file of a fresh, unpredictable name that this program created
// itself, so that a link planted beside the target leads nowhere. How the
// system is asked lives in posix/ and windows/, one file each.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavex::common {

// Why a path cannot be read or replaced, in words that follow the path:
// "does not exist", "is a folder, not a file", "cannot be opened: Permission
// denied".
class FileError : public std::runtime_error {
 public:
  enum class Kind { missing, not_regular, failed };
  FileError(Kind kind, const std::string& words) : std::runtime_error(words), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// What a path that is not a regular file names.
enum class NotRegular { folder, fifo, device, socket, other };

// "is a folder, not a file", "is a FIFO (a named pipe), not a regular file", ...
std::string not_regular_words(NotRegular what);

// Which file a path names: equal for two paths of one file (a hard link, a
// symbolic link to it). POSIX: the device and inode numbers; Windows: the
// volume's serial number and the file index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.file == b.file;
  }
};

struct FileContents {
  std::string text;
  FileIdentity identity;
};

// The whole of the regular file at path (symbolic links followed). Throws
// FileError: missing when nothing is there, not_regular for anything else
// that is there, failed when it cannot be read.
FileContents read_regular_file(const std::string& path);

// The regular file at path, if one is there; std::nullopt when nothing is.
// Throws FileError (not_regular, failed) otherwise.
std::optional<FileIdentity> existing_regular_file(const std::string& path);

// Writes text to a new temporary file in path's folder, flushes it to the
// disk and renames it over path, so that a reader sees the old file or the
// new one, never half of one. An existing file keeps its permission bits
// (POSIX; on Windows the folder's permissions apply). Throws
// FileError (not_regular when path is there and is not a regular file,
// failed otherwise) and leaves no temporary file behind.
void replace_regular_file(const std::string& path, std::string_view text);

// A name for a temporary file beside path, fresh and unpredictable:
// ".NAME.1f2e3d4c5b6a7988.tmp" in path's folder.
std::string temporary_name_beside(const std::string& path);

}  // namespace tavex::common
