// SPDX-License-Identifier: MIT
// A real HTTP client for the station's tests (cpp-httplib's), with the
// station's token and JSON bodies.
#pragma once

#include "httplib_quiet.h"

#include <nlohmann/json.hpp>
#include <string>

namespace tavex::test {

struct HttpAnswer {
  int status = 0;  // 0 when no answer came
  nlohmann::json body;
  httplib::Headers headers;
};

class StationClient {
 public:
  StationClient(int port, std::string token) : client_("127.0.0.1", port), token_(std::move(token)) {
    client_.set_read_timeout(30, 0);
  }

  // headers replace the defaults (Authorization with the token) when given.
  HttpAnswer get(const std::string& path, const httplib::Headers* headers = nullptr) {
    return answer(client_.Get(path.c_str(), headers ? *headers : auth()));
  }
  HttpAnswer post(const std::string& path, const nlohmann::json& body, const httplib::Headers* headers = nullptr) {
    return post_text(path, body.dump(), headers);
  }
  HttpAnswer post_text(const std::string& path, const std::string& body, const httplib::Headers* headers = nullptr) {
    return answer(client_.Post(path.c_str(), headers ? *headers : auth(), body, "application/json"));
  }
  // A card list, as the batch takes one (text/csv), with the token.
  HttpAnswer post_csv(const std::string& path, const std::string& csv) {
    return answer(client_.Post(path.c_str(), auth(), csv, "text/csv"));
  }
  httplib::Headers auth() const { return {{"Authorization", "Bearer " + token_}}; }
  httplib::Client& raw() { return client_; }

 private:
  static HttpAnswer answer(const httplib::Result& result) {
    HttpAnswer answer;
    if (!result) return answer;
    answer.status = result->status;
    answer.headers = result->headers;
    answer.body = nlohmann::json::parse(result->body, nullptr, false);
    return answer;
  }
  httplib::Client client_;
  std::string token_;
};

}  // namespace tavex::test
