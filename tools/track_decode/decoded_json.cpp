// SPDX-License-Identifier: MIT
#include "decoded_json.h"

namespace tavex::track_decode {

namespace {

const char* layout_name(Layout layout) {
  switch (layout) {
    case Layout::blank:
      return "blank";
    case Layout::financial:
      return "financial";
    case Layout::other:
      return "other";
  }
  return "other";
}

std::string or_absent(const std::string& field) { return field.empty() ? "(not recorded)" : field; }

}  // namespace

nlohmann::ordered_json decoded_json(const DecodedTrack& decoded, bool with_name) {
  nlohmann::ordered_json json;
  json["layout"] = layout_name(decoded.layout);
  if (decoded.layout == Layout::other) json["reason"] = decoded.reason;
  if (decoded.layout != Layout::financial) return json;
  const FinancialFields& fields = decoded.fields;
  json["account_number"] = fields.account_number;
  json["account_number_masked"] = mask_account_number(fields.account_number);
  json["luhn_valid"] = fields.luhn_valid;
  if (with_name) json["name"] = fields.name;
  json["expiry"] = fields.expiry;
  json["service_code"] = fields.service_code;
  json["discretionary"] = fields.discretionary;
  return json;
}

nlohmann::ordered_json decode_card_json(const std::string& track1, const std::string& track2) {
  return {{"track1", decoded_json(decode_track1(track1), true)},
          {"track2", decoded_json(decode_track2(track2), false)}};
}

std::string decoded_text(const DecodedTrack& decoded, bool with_name, const std::string& indent) {
  if (decoded.layout == Layout::blank) return indent + "blank";
  if (decoded.layout == Layout::other) return indent + "not a financial card layout: " + decoded.reason;
  const FinancialFields& fields = decoded.fields;
  std::string text = indent + "account number: " + fields.account_number +
                     (fields.luhn_valid ? " (Luhn check passes)\n" : " (Luhn check FAILS)\n");
  if (with_name) text += indent + "name: " + fields.name + "\n";
  text += indent + "expiry (YYMM): " + or_absent(fields.expiry) + "\n";
  text += indent + "service code: " + or_absent(fields.service_code) + "\n";
  text += indent + "discretionary data: " + or_absent(fields.discretionary);
  return text;
}

}  // namespace tavex::track_decode
