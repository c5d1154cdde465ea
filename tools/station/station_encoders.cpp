// SPDX-License-Identifier: MIT
// The encoder list and the choice of an encoder, and the service's side of
// them: its summary, the batch's status kept with it, and its events, which
// carry its number and port.
#include "station_encoders.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

namespace tavex::station {

namespace {

// No encoder has this number, and every one a client may send fits it.
constexpr long long max_number = std::numeric_limits<long long>::max();

ApiAnswer encoder_refusal(int http_status, const std::string& words) {
  return {http_status, Json{{"error", words + "; nothing was sent"}, {"member", "encoder"}}};
}

}  // namespace

StationEncoders::StationEncoders(std::vector<StationService*> services) : services_(std::move(services)) {}

std::string StationEncoders::named() const {
  std::string words;
  for (std::size_t index = 0; index < services_.size(); ++index) {
    if (index > 0) words += index + 1 == services_.size() ? " and " : ", ";
    words += std::to_string(services_[index]->number()) + " (" + services_[index]->label() + ")";
  }
  return words;
}

EncoderChoice StationEncoders::numbered(std::optional<long long> number, const std::string& how) const {
  if (!number) {
    if (services_.size() == 1) return {services_.front(), {}};
    return {nullptr, encoder_refusal(400, "this station has " + std::to_string(services_.size()) + " encoders, " +
                                              named() + ": name the one to use with " + how)};
  }
  for (StationService* service : services_) {
    if (service->number() == *number) return {service, {}};
  }
  return {nullptr, encoder_refusal(404, "there is no encoder " + std::to_string(*number) + " here: this station has " +
                                            (services_.size() == 1 ? "one, " : "encoders ") + named())};
}

EncoderChoice StationEncoders::from_body(Json& body) const {
  const std::string how = "\"encoder\": N in the request's body";
  if (!body.contains("encoder")) return numbered(std::nullopt, how);
  const Json member = body.at("encoder");
  body.erase("encoder");
  if (!member.is_number_integer()) {
    return {nullptr, encoder_refusal(400, "\"encoder\" is the number of an encoder (1 to " +
                                              std::to_string(services_.size()) + "), not " + member.dump())};
  }
  // Past what a long long holds is past any encoder's number: not here.
  if (member.is_number_unsigned() && member.get<std::uint64_t>() > static_cast<std::uint64_t>(max_number)) {
    return numbered(max_number, how);
  }
  return numbered(member.get<long long>(), how);
}

EncoderChoice StationEncoders::from_query(std::string_view query) const {
  const std::string how = "?encoder=N";
  std::optional<long long> number;
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view parameter = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    if (parameter.empty()) continue;
    constexpr std::string_view key = "encoder=";
    if (parameter.substr(0, key.size()) != key) {
      return {nullptr, encoder_refusal(400, "unknown parameter \"" + std::string(parameter.substr(0, 40)) +
                                                "\": this request takes only encoder=N")};
    }
    const std::string_view digits = parameter.substr(key.size());
    long long value = 0;
    const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (number || digits.empty() || error != std::errc() || rest != digits.data() + digits.size()) {
      return {nullptr, encoder_refusal(400, "encoder= takes the number of one encoder (1 to " +
                                                std::to_string(services_.size()) + "), given once")};
    }
    number = value;
  }
  return numbered(number, how);
}

ApiAnswer StationEncoders::list() const {
  Json encoders = Json::array();
  for (const StationService* service : services_) encoders.push_back(service->summary());
  return {200, Json{{"encoders", std::move(encoders)}}};
}

Json StationService::summary() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Json json{{"encoder", number_}, {"port", label_}, {"path", path_}};
  json["stable_name"] = stable_name_.empty() ? Json(nullptr) : Json(stable_name_);
  const bool busy = busy_ && !watching_;
  const char* state = link_ == Link::lost     ? "lost"
                      : link_ == Link::closed ? "closed"
                      : batch_held_           ? "in the batch"
                      : busy                  ? "busy"
                                              : "ready";
  json["state"] = state;
  json["link"] = link_ == Link::open ? "open" : link_ == Link::lost ? "lost" : "closed";
  if (link_ != Link::open) json["link_problem"] = link_problem_;
  if (busy) json["busy_with"] = busy_with_;
  for (const char* key : {"model", "firmware"}) {
    const auto said = info_.find(key);
    json[key] = said == info_.end() ? Json(nullptr) : *said;
  }
  json["batch"] = batch_status_;
  return json;
}

void StationService::set_batch_status(Json status) {
  std::lock_guard<std::mutex> lock(mutex_);
  batch_status_ = std::move(status);
}

void StationService::publish(const char* type, Json event) {
  event["encoder"] = number_;
  event["port"] = label_;
  events_.publish(type, event.dump());
}

}  // namespace tavex::station
