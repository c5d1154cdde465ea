// SPDX-License-Identifier: MIT
// What the station's API does, apart from HTTP: one device, one operation on
// it at a time (a second is answered 409), card operations that /api/cancel
// interrupts, the device's state for the page, and a device that went away
// reported, and reopened by the device watch (device_watch.h) or on request.
// Every answer is an HTTP status and a JSON body; requests reach here only
// after the access checks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "event_hub.h"
#include "handle_encoder.h"
#include "request_fields.h"
#include "track_checks.h"

namespace tavex::station {

class StationBatch;

using Json = nlohmann::ordered_json;

// NOLINTNEXTLINE(bugprone-exception-escape): a JSON value moves without throwing.
struct ApiAnswer {
  int http_status = 200;
  Json body;
};

// What every card operation's request says besides its data.
struct CardRequest {
  int timeout_ms = 0;  // how long it waits for its swipe
  std::string label;   // words for the prompt that the page shows
};

// Reads the members every card operation takes: how long it waits for its
// swipe, and the label of its prompt.
CardRequest card_request_of(RequestFields& fields);

// How the station finds its port again after it is unplugged and plugged in:
// the tool's platform code knows the names (tools/stable_port_name.h).
struct PortNames {
  // The name under which the port at a path comes back after a replug (its
  // /dev/serial/by-id link), or empty when it has none but its path.
  std::function<std::string(const std::string& path)> stable_name;
  // Why the port at a path could not be opened at a rate, in words; called
  // at once after the failed open, while the system's error number holds.
  std::function<std::string(const std::string& path, int baud)> open_failure;
};

class StationService {
 public:
  // label is the port as the user named it ("virtual", "/dev/ttyUSB0"); path
  // is where it is (shown by device()), and opener opens it, now and at each
  // reconnect, until the port's stable name is known (names): from then on
  // it is reopened by that name, which follows the adapter to whatever node it
  // gets next. A device that cannot be opened is reported by device() until
  // the watch or a reconnect opens it. number is the encoder's among the
  // station's (1 to N, in the order of --port): its events carry it, with
  // the label as their "port".
  StationService(std::string label, std::string path, batch::DeviceOpener opener, int baud, EventHub& events,
                 PortNames names = {}, int number = 1);
  ~StationService();
  StationService(const StationService&) = delete;
  StationService& operator=(const StationService&) = delete;

  ApiAnswer device();
  // The encoder as GET /api/encoders lists it, from what is known, without
  // asking the device: number, port, path, stable_name, state ("ready",
  // "busy", "in the batch", "lost", "closed"), link, model and firmware once
  // the device said them, and what the batch keeps here (set_batch_status).
  Json summary() const;
  int number() const noexcept { return number_; }
  const std::string& label() const noexcept { return label_; }
  // For the batch: what it has this encoder on, as the station's list of
  // encoders shows it under "batch", or null when the batch has nothing
  // here. The page shows {"row": N (null between rows), "counts": {"verified":
  // 3, ...}} (page/encoders.js); other members are passed on as they are.
  void set_batch_status(Json status);
  // What one write may hold (characters or bytes, a track and the three
  // together) and a card operation's time-out in seconds (default, min, max).
  ApiAnswer limits() const;
  ApiAnswer read(const Json& body);
  ApiAnswer write(const Json& body);
  // What write() would refuse of the same body, with nothing sent: {"ok",
  // "problem" (null when it would be sent), "tracks": each character track's
  // problem by itself, or null}.
  ApiAnswer check_write(const Json& body) const;
  ApiAnswer erase(const Json& body);
  ApiAnswer settings(const Json& request);
  ApiAnswer led(const Json& request);
  ApiAnswer cancel();
  ApiAnswer reconnect();

  // The server-side batch (station_batch.h), which runs on this device.
  StationBatch& batch() noexcept { return *batch_; }
  // For the batch: holds the device from its start to its end, on a thread
  // of its own, so that single operations and the batch never overlap: every
  // other request meanwhile is refused 409, in words that name the batch.
  // Nothing, or the refusal when the device is busy, the station stopping or
  // the link not open.
  std::optional<ApiAnswer> hold_for_batch();
  void release_from_batch();
  // The device, while the batch holds it.
  batch::HandleEncoder& batch_encoder() noexcept { return encoder_; }
  // A batch row's operation found the link gone.
  // The badge says it in the station's words; the row's detail keeps the engine's.
  void batch_link_lost(const std::string& /*why*/) { set_link(Link::lost, lost_words()); }
  // The characters a write is checked against: the bits per character last
  // set through the station, else the device's power-on settings.
  batch::CharacterRules character_rules(bool force) const;

  // Interrupts the card operation in progress (the device is cancelled) and
  // refuses new ones; for shutting down.
  void stop();

  // The device watch's step (device_watch.h). When nothing has used the
  // device for idle and nothing holds it: a link test while the link is open
  // (nothing else is sent), or an attempt to reopen the port while it is lost
  // or closed, said as a link event once it answers again. A request that
  // comes meanwhile waits for it instead of being refused. Returns when the
  // next step is due.
  std::chrono::steady_clock::time_point watch(std::chrono::milliseconds idle);

 private:
  class Busy;
  enum class Link { open, lost, closed };

  // What a card operation came to: the library's result, the tracks it
  // wrote, read (those with data) or erased, and whether the link test that
  // begins it went unanswered.
  struct CardResult {
    int result = 0;
    std::vector<int> tracks;
    bool unanswered = false;
  };
  // The tracks of a write's body, and what the write would refuse of them.
  struct WriteTracks {
    bool raw = false;
    bool force = false;
    batch::Tracks text;
    batch::RawTracks bytes;
    std::string problem;  // empty when they can be sent
  };
  // Reads the body's raw, force and tracks (after the caller's own members);
  // a 400 answer for a body that is not a write's.
  std::optional<ApiAnswer> read_write_tracks(RequestFields& fields, const Json& body, WriteTracks& tracks) const;
  ApiAnswer card_answer(const std::string& operation, const CardResult& outcome, const Json& body);
  // Settings the device took; kept only when each is one a track can have.
  void remember_bits_per_character(const batch::BitsPerCharacter& bits);
  ApiAnswer run_card_operation(const std::string& operation, const CardRequest& request,
                               const std::function<ApiAnswer(int timeout_ms)>& operate);
  // count commands with an immediate reply, in order, until one fails; each
  // step returns its name and the library's result.
  ApiAnswer run_device_commands(const std::string& what, std::size_t count,
                                const std::function<std::pair<std::string, int>(std::size_t, msr_device*)>& step);
  // Asks the device's model, firmware and settings; false when the link failed.
  bool refresh_info();
  // An event about this encoder: its number and port go with it.
  void publish(const char* type, Json event);
  // message: words for the page's log, such as that the device is back.
  void set_link(Link link, const std::string& why, const std::string& message = "");
  Json info_json() const;
  // Opens the port (by its stable name once that is known; the name is
  // looked up at the first open); MSR_SUCCESS or msr_open's code, with the
  // words for a failure in *problem when it is given.
  int open_port(std::string* problem);
  // The watch reopening a lost or closed port; kept only when it answers.
  void reopen_by_itself();
  // "the encoder on /dev/ttyUSB0 stopped answering: ..."
  std::string lost_words() const;

  std::string label_;
  int number_;
  std::string path_;
  batch::DeviceOpener opener_;
  int baud_;
  EventHub& events_;
  PortNames names_;
  batch::HandleEncoder encoder_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable watch_done_;
  bool watching_ = false;  // busy_ with the watch's step, which a request waits for
  std::chrono::steady_clock::time_point last_used_ = std::chrono::steady_clock::now();
  std::string stable_name_;  // empty until the port's stable name is known
  bool busy_ = false;
  bool card_operation_ = false;  // busy_ with a card operation that cancel interrupts
  std::string busy_with_;
  bool stopping_ = false;
  Link link_ = Link::closed;
  std::string link_problem_;
  Json info_ = Json::object();
  batch::BitsPerCharacter bits_per_character_ = batch::power_on_bits_per_character;
  bool batch_held_ = false;  // busy_ with a batch
  Json batch_status_;        // null while the batch has nothing here

  // Last, so that the batch's thread has ended before anything above goes.
  std::unique_ptr<StationBatch> batch_;
};

}  // namespace tavex::station
