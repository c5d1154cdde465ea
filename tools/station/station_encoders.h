// SPDX-License-Identifier: MIT
// The station's encoders, numbered 1 to N in the order of --port, each a
// StationService of its own (its device, watch, busy state and reconnect):
// the list that GET /api/encoders gives, and the encoder that a single
// operation names, "encoder": N in its JSON body or ?encoder=N on a GET. A
// station with one encoder takes a request that names none as its own; one
// with several refuses it, in words that list them, before anything is sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "station_service.h"

namespace tavex::station {

// The encoder a request names, or the refusal when it names none or one
// that is not here.
// NOLINTNEXTLINE(bugprone-exception-escape): a JSON value moves without throwing.
struct EncoderChoice {
  StationService* service = nullptr;  // null when refused
  ApiAnswer refusal;
};

class StationEncoders {
 public:
  // At least one; numbered as the services say (1 to N, in this order).
  explicit StationEncoders(std::vector<StationService*> services);

  const std::vector<StationService*>& services() const noexcept { return services_; }
  StationService& first() const noexcept { return *services_.front(); }

  // The member "encoder" of a body, taken out of it, so that the operation
  // reads the rest as it always has.
  EncoderChoice from_body(Json& body) const;
  // The parameter encoder= of a GET's query; any other parameter is refused.
  EncoderChoice from_query(std::string_view query) const;
  // GET /api/encoders: {"encoders": [each summary, in order]}.
  ApiAnswer list() const;

 private:
  EncoderChoice numbered(std::optional<long long> number, const std::string& how) const;
  // "1 (/dev/ttyUSB0) and 2 (virtual#2)"
  std::string named() const;

  std::vector<StationService*> services_;
};

}  // namespace tavex::station
