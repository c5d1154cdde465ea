// SPDX-License-Identifier: MIT
// Regular files on Windows: a device name (NUL, CON, COM1, a pipe under
// \\.\pipe\) is refused by its name, unopened; a folder by its attributes;
// anything else opened is checked to be a file on a disk (GetFileType), which
// also catches the FIFOs and device nodes of the file system Wine shows. The
// temporary file is created with CREATE_NEW (never an existing name, nor a
// link left there), flushed and moved over the target.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "regular_file.h"

namespace tavex::common {

namespace {

constexpr const char* no_temporary = "cannot be written: no temporary file can be made beside it: ";

std::string error_words(DWORD code) {
  char buffer[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  // Windows ends its messages with a full stop and a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  const std::string number = "error " + std::to_string(code);
  return text.empty() ? number : text + " (" + number + ")";
}

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

[[noreturn]] void fail_last_error(const std::string& doing) {
  throw FileError(FileError::Kind::failed, doing + error_words(GetLastError()));
}

[[noreturn]] void refuse(NotRegular what) { throw FileError(FileError::Kind::not_regular, not_regular_words(what)); }

// Windows reads a device's name (NUL, COM1, CON, a pipe) as \\.\NAME.
bool names_a_device(const std::string& path) {
  char full[4096];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return length > 0 && length < sizeof full && std::string_view(full, length).substr(0, 4) == "\\\\.\\";
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const noexcept { return handle_; }
  HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes it now, for the answer: a write that failed late shows here.
  bool close() noexcept {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    return CloseHandle(release()) != 0;
  }

 private:
  HANDLE handle_;
};

// Opens what is at path after the checks that need no open;
// INVALID_HANDLE_VALUE when nothing is there.
HANDLE open_existing(const std::string& path, DWORD access) {
  if (names_a_device(path)) refuse(NotRegular::device);
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes)) {
    const DWORD code = GetLastError();
    if (is_missing(code)) return INVALID_HANDLE_VALUE;
    // What has no file attributes is no file (Wine answers so for a FIFO
    // or a device node of its Unix file system).
    if (code == ERROR_INVALID_PARAMETER) refuse(NotRegular::other);
    fail_last_error("cannot be examined: ");
  }
  if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) refuse(NotRegular::folder);
  const HANDLE opened = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    if (is_missing(GetLastError())) return INVALID_HANDLE_VALUE;
    fail_last_error("cannot be opened: ");
  }
  Handle owned(opened);
  switch (GetFileType(opened)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      refuse(NotRegular::device);
    case FILE_TYPE_PIPE:
      refuse(NotRegular::fifo);
    default:
      refuse(NotRegular::other);
  }
  return owned.release();
}

FileIdentity identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) fail_last_error("cannot be examined: ");
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) refuse(NotRegular::folder);
  return {information.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

HANDLE create_temporary(const std::string& path, std::string& temporary) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = temporary_name_beside(path);
    const HANDLE handle =
        CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      throw FileError(FileError::Kind::failed, no_temporary + error_words(code));
    }
  }
  throw FileError(FileError::Kind::failed, std::string(no_temporary) + "every name tried was taken");
}

void write_all(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) fail_last_error("cannot be written: ");
    text.remove_prefix(written);
  }
}

}  // namespace

FileContents read_regular_file(const std::string& path) {
  const Handle handle(open_existing(path, GENERIC_READ));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    throw FileError(FileError::Kind::missing, "does not exist");
  }
  FileContents contents;
  contents.identity = identity_of(handle.get());
  char buffer[65536];
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(handle.get(), buffer, sizeof buffer, &count, nullptr)) fail_last_error("cannot be read: ");
    if (count == 0) break;
    contents.text.append(buffer, count);
  }
  return contents;
}

std::optional<FileIdentity> existing_regular_file(const std::string& path) {
  const Handle handle(open_existing(path, FILE_READ_ATTRIBUTES));
  if (handle.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  return identity_of(handle.get());
}

void replace_regular_file(const std::string& path, std::string_view text) {
  existing_regular_file(path);
  std::string temporary;
  Handle handle(create_temporary(path, temporary));
  try {
    write_all(handle.get(), text);
    if (!FlushFileBuffers(handle.get())) fail_last_error("cannot be flushed to the disk: ");
    if (!handle.close()) fail_last_error("cannot be written: ");
    if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      fail_last_error("cannot be replaced: ");
    }
  } catch (...) {
    handle.close();
    DeleteFileA(temporary.c_str());
    throw;
  }
}

}  // namespace tavex::common
