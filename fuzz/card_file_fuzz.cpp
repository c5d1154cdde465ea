// SPDX-License-Identifier: MIT
// The virtual reader/encoder's card file with any content. Loading either
// gives a card or throws std::runtime_error naming the file; a card that loads
// is written out as text and loads again unchanged. The content is handed over
// in an anonymous memory file, so no disk is touched.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "card_file.h"
#include "fuzz_input.h"

namespace {

using namespace tavex::emulator;

// One memory file for the whole run, rewritten for each input.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("card", MFD_CLOEXEC)), path_("/proc/self/fd/" + std::to_string(fd_)) {
    TAVEX_FUZZ_CHECK(fd_ >= 0);
  }

  const std::string& hold(const std::uint8_t* bytes, std::size_t size) {
    TAVEX_FUZZ_CHECK(ftruncate(fd_, 0) == 0);
    TAVEX_FUZZ_CHECK(pwrite(fd_, bytes, size, 0) == static_cast<ssize_t>(size));
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  const tavex::fuzz::ExactBytes content(data, size);
  Card card;
  try {
    card = load_card_file(file.hold(content.data(), content.size()));
  } catch (const std::runtime_error& error) {
    TAVEX_FUZZ_CHECK(std::string(error.what()).find("card file ") == 0);
    return 0;
  }
  for (const auto& record : card) {
    TAVEX_FUZZ_CHECK(record.size() <= max_record_bytes);
  }
  const std::string text = card_file_text(card);
  const Card again = load_card_file(file.hold(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  TAVEX_FUZZ_CHECK(again == card);
  return 0;
}
