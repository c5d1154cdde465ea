// SPDX-License-Identifier: MIT
#include "character_options.h"

#include "tool_error.h"

namespace tavex::batch {

namespace {

constexpr const char* bpc_form = "three numbers of bits per character, tracks 1, 2 and 3, each 5 to 8 (such as 7,5,5)";

BitsPerCharacter bits_values(const std::string& text) {
  BitsPerCharacter bits{};
  std::size_t at = 0;
  for (std::size_t index = 0; index < bits.size(); ++index) {
    const bool last = index + 1 == bits.size();
    const bool digit = at < text.size() && text[at] >= '5' && text[at] <= '8';
    const bool ends = at + 1 == text.size() ? last : at + 1 < text.size() && text[at + 1] == ',' && !last;
    if (!digit || !ends) throw tool::ToolError(tool::ExitCode::usage, "--bpc " + text + ": not " + bpc_form);
    bits[index] = text[at] - '0';
    at += 2;
  }
  return bits;
}

}  // namespace

void add_character_options(CLI::App* command, CharacterOptions& options) {
  command
      ->add_option("--bpc", options.bpc,
                   "The bits per character the device records tracks 1, 2 and 3 with (set --bpc), which decide "
                   "the characters each takes; the power-on 7,5,5 unless given")
      ->type_name("B1,B2,B3");
  command->add_flag("--force", options.force,
                    "Send tracks that hold characters their bits per character do not record (the framing is "
                    "still checked)");
}

CharacterRules character_rules(const CharacterOptions& options) {
  if (options.force) return framing_only();
  CharacterRules rules;
  if (!options.bpc.empty()) rules.bits_per_character = bits_values(options.bpc);
  return rules;
}

}  // namespace tavex::batch
