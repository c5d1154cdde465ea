// SPDX-License-Identifier: MIT
#include "station_service.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "decoded_json.h"
#include "device_limits.h"
#include "json_tracks.h"
#include "outcome_words.h"
#include "request_fields.h"
#include "station_batch.h"
#include "tavexmsr_device.h"
#include "track_checks.h"

namespace tavex::station {

namespace {

// The most of a label (words for the prompt, such as "row 3 of 20: write") a
// request may carry; every page watching is sent it.
constexpr std::size_t max_label_bytes = 200;

ApiAnswer error_answer(int http_status, const std::string& words) { return {http_status, Json{{"error", words}}}; }

ApiAnswer bad_request(const std::string& words) { return error_answer(400, words + "; nothing was sent"); }

ApiAnswer refused(const RequestFields& fields) { return {400, fields.refusal()}; }

}  // namespace

CardRequest card_request_of(RequestFields& fields) {
  CardRequest request;
  const std::optional<double> timeout =
      fields.number("timeout", batch::min_card_timeout_s, batch::max_card_timeout_s, "seconds");
  request.timeout_ms = batch::card_timeout_ms(timeout.value_or(batch::default_card_timeout_s));
  request.label = fields.text("label", max_label_bytes).value_or("");
  return request;
}

// Holds the device for one request; a second request while it is held is
// 409. The watch's step holds it too, briefly: a request waits for that.
class StationService::Busy {
 public:
  Busy(StationService& service, const std::string& what, bool card_operation) : service_(service) {
    std::unique_lock<std::mutex> lock(service.mutex_);
    service.watch_done_.wait(lock, [&service] { return !service.watching_; });
    if (service.busy_ || service.stopping_) return;
    hold(what, card_operation);
  }
  // The watch's: held only when nothing has used the device for idle.
  Busy(StationService& service, std::chrono::milliseconds idle) : service_(service) {
    std::lock_guard<std::mutex> lock(service.mutex_);
    if (service.busy_ || service.stopping_ || std::chrono::steady_clock::now() - service.last_used_ < idle) return;
    hold("link check", false);
    service.watching_ = true;
  }
  ~Busy() {
    if (!held_) return;
    {
      std::lock_guard<std::mutex> lock(service_.mutex_);
      service_.busy_ = false;
      service_.card_operation_ = false;
      service_.watching_ = false;
      service_.busy_with_.clear();
      service_.last_used_ = std::chrono::steady_clock::now();
    }
    service_.watch_done_.notify_all();
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  bool held() const noexcept { return held_; }
  ApiAnswer refusal() const {
    std::lock_guard<std::mutex> lock(service_.mutex_);
    if (service_.stopping_) return error_answer(503, "the station is shutting down");
    if (service_.batch_held_) {
      return error_answer(409,
                          "the device is busy with a batch; pause or stop it first (POST /api/batch/pause, "
                          "/api/batch/stop), or wait for it to finish");
    }
    return error_answer(409, "the device is busy with a " + service_.busy_with_ +
                                 "; wait for it to finish or cancel it (POST /api/cancel)");
  }

 private:
  void hold(const std::string& what, bool card_operation) {
    service_.busy_ = true;
    service_.card_operation_ = card_operation;
    service_.busy_with_ = what;
    held_ = true;
  }

  StationService& service_;
  bool held_ = false;
};

StationService::StationService(std::string label, std::string path, batch::DeviceOpener opener, int baud,
                               EventHub& events, PortNames names, int number)
    : label_(std::move(label)),
      number_(number),
      path_(std::move(path)),
      opener_(std::move(opener)),
      baud_(baud),
      events_(events),
      names_(std::move(names)),
      batch_(std::make_unique<StationBatch>(*this, events)) {
  reconnect();
}

StationService::~StationService() {
  stop();
  batch_.reset();  // its thread ends before the device closes
}

void StationService::stop() {
  // Outside the lock: the batch's thread takes it as it ends.
  batch_->stop_for_shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  if (card_operation_) encoder_.interrupt();
}

void StationService::set_link(Link link, const std::string& why, const std::string& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The same state for another cause (a port that was never there, now
    // with the words of why) is told too.
    if (link_ == link && link_problem_ == why) return;
    link_ = link;
    link_problem_ = why;
  }
  // The device's state goes with it, so that a page shows the change without asking.
  const char* word = link == Link::open ? "open" : link == Link::lost ? "lost" : "closed";
  Json event{{"state", word}, {"problem", why}};
  if (!message.empty()) event["message"] = message;
  event["device"] = info_json();
  publish("link", std::move(event));
}

bool StationService::refresh_info() {
  msr_device* device = encoder_.handle();
  Json info = Json::object();
  char model = 0;
  std::array<char, MSR_FIRMWARE_BUFFER_SIZE> firmware{};
  unsigned char coercivity = 0;
  int zeros_1_3 = 0;
  int zeros_2 = 0;
  std::array<char, MSR_VERSION_BUFFER_SIZE> version{};
  MSR_GetDLL_Ver(version.data());
  info["library_version"] = version.data();
  if (msr_get_device_model(device, &model) == MSR_CMD_OK) info["model"] = std::string(1, model);
  if (msr_get_firmware_version(device, firmware.data()) == MSR_CMD_OK) info["firmware"] = firmware.data();
  const int co = msr_get_co_status(device, &coercivity);
  if (co == MSR_CMD_OK) info["coercivity"] = coercivity == 'H' ? "high" : coercivity == 'L' ? "low" : "unknown";
  const int zeros = msr_check_leading_zero(device, &zeros_1_3, &zeros_2);
  if (zeros == MSR_CMD_OK) info["leading_zero"] = {{"tracks_1_3", zeros_1_3}, {"track_2", zeros_2}};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    info_ = std::move(info);
  }
  return co != MSR_LINK_ERROR && zeros != MSR_LINK_ERROR;
}

Json StationService::info_json() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Json json{{"encoder", number_}, {"port", label_}, {"path", path_}};
  if (!stable_name_.empty()) json["stable_name"] = stable_name_;
  json["link"] = link_ == Link::open ? "open" : link_ == Link::lost ? "lost" : "closed";
  if (link_ != Link::open) json["link_problem"] = link_problem_;
  // Without a link, what the device said last is kept, marked as not current.
  json["info_current"] = link_ == Link::open;
  // The watch's moment with the device is no operation: a request waits for it.
  json["busy"] = busy_ && !watching_;
  if (busy_ && !watching_) json["busy_with"] = busy_with_;
  json.insert(info_.cbegin(), info_.cend());  // keys of its own, after these
  return json;
}

ApiAnswer StationService::limits() const {
  // The library's own limits, so that the page, which checks tracks as the
  // operator types, restates none of them.
  constexpr int track_most = MSR_TRACK_BUFFER_SIZE - 1;
  const Json timeout{{"default", batch::default_card_timeout_s},
                     {"min", batch::min_card_timeout_s},
                     {"max", batch::max_card_timeout_s}};
  return {200, Json{{"track_characters", track_most},
                    {"track_bytes", track_most},
                    {"write_characters", int{MSR_MAX_WRITE_CHARACTERS}},
                    {"write_bytes", int{MSR_MAX_RAW_WRITE_BYTES}},
                    {"timeout_s", timeout}}};
}

ApiAnswer StationService::device() {
  {
    // While busy, or without a link, the device is not asked: what it said last is shown.
    Busy busy(*this, "device query", false);
    bool open = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open = link_ == Link::open;
    }
    if (busy.held() && open && !refresh_info()) set_link(Link::lost, lost_words());
  }
  return {200, info_json()};
}

std::chrono::steady_clock::time_point StationService::watch(std::chrono::milliseconds idle) {
  {
    const Busy busy(*this, idle);
    if (busy.held()) {
      Link link = Link::closed;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        link = link_;
      }
      if (link != Link::open) {
        reopen_by_itself();
      } else if (msr_comm_test(encoder_.handle()) == MSR_LINK_ERROR) {
        set_link(Link::lost, lost_words());
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // While an operation runs, last_used_ is when the one before it ended.
  return std::max(last_used_ + idle, std::chrono::steady_clock::now() + (busy_ ? idle : idle / 4));
}

ApiAnswer StationService::reconnect() {
  Busy busy(*this, "reconnect", false);
  if (!busy.held()) return busy.refusal();
  std::string problem;
  if (open_port(&problem) != MSR_SUCCESS) {
    set_link(Link::closed, problem);
    return {503, Json{{"error", problem}, {"device", info_json()}}};
  }
  if (refresh_info()) {
    set_link(Link::open, "");
  } else {
    set_link(Link::lost, lost_words());
  }
  return {200, info_json()};
}

std::optional<ApiAnswer> StationService::hold_for_batch() {
  std::unique_lock<std::mutex> lock(mutex_);
  watch_done_.wait(lock, [this] { return !watching_; });  // the watch's link test is a moment, not a refusal
  if (stopping_) return error_answer(503, "the station is shutting down");
  if (batch_held_) return error_answer(409, "a batch is running already; stop it first (POST /api/batch/stop)");
  if (busy_) {
    return error_answer(409, "the device is busy with a " + busy_with_ +
                                 "; wait for it to finish or cancel it (POST /api/cancel), then start the batch");
  }
  if (link_ != Link::open) {
    return error_answer(503, "nothing was sent: " + link_problem_ + " (or reconnect: POST /api/reconnect)");
  }
  busy_ = true;
  batch_held_ = true;
  busy_with_ = "batch";
  return std::nullopt;
}

void StationService::release_from_batch() {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = false;
  batch_held_ = false;
  busy_with_.clear();
  last_used_ = std::chrono::steady_clock::now();  // the watch leaves the device idle a while from here
}

namespace {

batch::CardAction action_of(const std::string& operation) {
  if (operation == "read") return batch::CardAction::read;
  if (operation == "write") return batch::CardAction::write;
  return batch::CardAction::erase;
}

// Tracks 1 to 3 whose entry is not empty.
template <typename Tracks>
std::vector<int> tracks_with_data(const Tracks& tracks) {
  std::vector<int> numbers;
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    if (!tracks[index].empty()) numbers.push_back(static_cast<int>(index) + batch::first_track);
  }
  return numbers;
}

}  // namespace

batch::CharacterRules StationService::character_rules(bool force) const {
  if (force) return batch::framing_only();
  batch::CharacterRules rules;
  std::lock_guard<std::mutex> lock(mutex_);
  rules.bits_per_character = bits_per_character_;
  rules.force_hint =
      "set the device's bits per character in Settings, or send it anyway (the page's \"send anyway\" box, "
      "\"force\": true in the API)";
  return rules;
}

void StationService::remember_bits_per_character(const batch::BitsPerCharacter& bits) {
  for (const int value : bits) {
    if (value < 5 || value > 8) return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  bits_per_character_ = bits;
}

ApiAnswer StationService::card_answer(const std::string& operation, const CardResult& outcome, const Json& body) {
  const int result = outcome.result;
  Json event{{"operation", operation}, {"ok", result == MSR_STATUS_OK}};
  ApiAnswer answer;
  if (result > 0) {
    // Success in words with the tracks; a refusal says what to try.
    const std::string summary = result == MSR_STATUS_OK ? batch::success_words(action_of(operation), outcome.tracks)
                                                        : batch::refusal_words(action_of(operation), result);
    Json status{{"status", result},
                {"ok", result == MSR_STATUS_OK},
                {"status_text", msr_result_text(result)},
                {"summary", summary}};
    status.update(body);
    answer = {200, status};
    event["status"] = result;
    event["summary"] = summary;
  } else if (outcome.unanswered) {
    const bool lost = result == MSR_LINK_ERROR;
    if (lost) set_link(Link::lost, lost_words());
    answer = error_answer(502, "before the " + operation + ": " +
                                   (lost ? lost_words() : batch::card_failure_words(result)) + "; nothing was armed");
  } else if (result == MSR_NO_DATA) {
    answer = error_answer(504, "no card was swiped in time; the " + operation + " was cancelled on the device");
  } else if (result == MSR_INTERRUPTED) {
    answer = {409, Json{{"error", "the " + operation + " was cancelled"}, {"cancelled", true}}};
  } else if (result == MSR_PARAM_ERROR) {
    answer = bad_request(std::string("the library refused the data: ") + msr_result_text(result));
  } else {
    if (result == MSR_LINK_ERROR) set_link(Link::lost, lost_words());
    answer = error_answer(
        502, std::string("the ") + operation + " failed: " + batch::failure_words(result, batch::CallKind::poll));
  }
  if (answer.http_status != 200) event["error"] = answer.body["error"];
  publish("result", std::move(event));
  return answer;
}

ApiAnswer StationService::run_card_operation(const std::string& operation, const CardRequest& request,
                                             const std::function<ApiAnswer(int timeout_ms)>& operate) {
  Busy busy(*this, operation, true);
  if (!busy.held()) return busy.refusal();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (link_ != Link::open) {
      return error_answer(503, "nothing was sent: " + link_problem_ + " (or reconnect: POST /api/reconnect)");
    }
  }
  publish("prompt", Json{{"operation", operation}, {"timeout", request.timeout_ms / 1000.0}, {"label", request.label}});
  return operate(request.timeout_ms);
}

ApiAnswer StationService::run_device_commands(
    const std::string& what, std::size_t count,
    const std::function<std::pair<std::string, int>(std::size_t, msr_device*)>& step) {
  Busy busy(*this, what, false);
  if (!busy.held()) return busy.refusal();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (link_ != Link::open) {
      return error_answer(503, "nothing was sent: " + link_problem_ + " (or reconnect: POST /api/reconnect)");
    }
  }
  Json steps = Json::array();
  bool ok = true;
  for (std::size_t index = 0; index < count && ok; ++index) {
    const auto [name, result] = step(index, encoder_.handle());
    ok = result == MSR_CMD_OK;
    steps.push_back({{"name", name}, {"ok", ok}, {"result", result}, {"result_text", msr_result_text(result)}});
    if (result == MSR_LINK_ERROR) {
      set_link(Link::lost, lost_words());
      return {502, Json{{"error", what + " failed: " + lost_words()}, {"steps", steps}}};
    }
  }
  if (!refresh_info()) set_link(Link::lost, lost_words());
  return {200, Json{{"ok", ok}, {"steps", steps}, {"device", info_json()}}};
}

ApiAnswer StationService::read(const Json& body) {
  RequestFields fields(body);
  const bool raw = fields.flag("raw").value_or(false);
  const CardRequest request = card_request_of(fields);
  if (!fields.complete()) return refused(fields);
  return run_card_operation("read", request, [&](int timeout_ms) {
    Json answer{{"raw", raw}};
    CardResult result;
    if (raw) {
      const batch::RawOutcome outcome = encoder_.read_raw(timeout_ms);
      result = {outcome.result, tracks_with_data(outcome.tracks), outcome.unanswered};
      answer["tracks"] = hex_tracks_json(outcome.tracks);
      answer["decoded"] = nullptr;
    } else {
      const batch::CardOutcome outcome = encoder_.read_tracks(timeout_ms);
      result = {outcome.result, tracks_with_data(outcome.tracks), outcome.unanswered};
      answer["tracks"] = text_tracks_json(outcome.tracks);
      answer["decoded"] = track_decode::decode_card_json(outcome.tracks[0], outcome.tracks[1]);
    }
    return card_answer("read", result, answer);
  });
}

ApiAnswer StationService::write(const Json& body) {
  RequestFields fields(body);
  const CardRequest request = card_request_of(fields);
  WriteTracks tracks;
  if (std::optional<ApiAnswer> malformed = read_write_tracks(fields, body, tracks)) return *malformed;
  if (!tracks.problem.empty()) {
    fields.refuse("tracks", tracks.problem);
    return refused(fields);
  }
  const bool raw = tracks.raw;
  const batch::Tracks& text = tracks.text;
  const batch::RawTracks& bytes = tracks.bytes;
  return run_card_operation("write", request, [&](int timeout_ms) {
    CardResult result;
    if (raw) {
      result.result = encoder_.write_raw(bytes, timeout_ms);
      result.tracks = tracks_with_data(bytes);
    } else {
      const batch::CardOutcome outcome = encoder_.write_tracks(text, timeout_ms);
      result = {outcome.result, tracks_with_data(text), outcome.unanswered};
    }
    Json answer = Json::object();
    Json unwritten = Json::array();
    for (std::size_t index = 0; index < 3; ++index) {
      if (raw ? bytes[index].empty() : text[index].empty()) unwritten.push_back(index + 1);
    }
    answer["left_as_it_was"] = unwritten;
    return card_answer("write", result, answer);
  });
}

ApiAnswer StationService::erase(const Json& body) {
  RequestFields fields(body);
  const std::optional<std::vector<int>> tracks = fields.whole_numbers(
      "tracks", 1, batch::last_track, batch::first_track, batch::last_track, "the tracks to erase");
  const CardRequest request = card_request_of(fields);
  if (!fields.complete()) return refused(fields);
  // Every track unless the request names some: one bit per track, track 1 in bit 0.
  int selection = tracks ? 0 : (1 << batch::last_track) - 1;
  for (const int track : tracks.value_or(std::vector<int>{})) selection |= 1 << (track - batch::first_track);
  return run_card_operation("erase", request, [&](int timeout_ms) {
    CardResult result{encoder_.erase(selection, timeout_ms), {}, false};
    for (int track = batch::first_track; track <= batch::last_track; ++track) {
      if ((selection & (1 << (track - batch::first_track))) != 0) result.tracks.push_back(track);
    }
    return card_answer("erase", result, Json{{"selection", selection}});
  });
}

ApiAnswer StationService::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (card_operation_) {
      // The operation's own call sends the cancel command as it returns.
      encoder_.interrupt();
      return {200, Json{{"cancelled", true}, {"operation", busy_with_}}};
    }
  }
  // Nothing of ours is armed; the cancel command still goes out, so that a
  // device left armed by anything else stops waiting too.
  Busy busy(*this, "cancel", false);
  if (!busy.held()) return busy.refusal();
  const int sent = encoder_.is_open() ? msr_do_cancel(encoder_.handle()) : MSR_LINK_ERROR;
  if (sent == MSR_LINK_ERROR) set_link(Link::lost, lost_words());
  return {sent == MSR_CMD_OK ? 200 : 502, Json{{"cancelled", false}, {"sent", sent == MSR_CMD_OK}}};
}

}  // namespace tavex::station
