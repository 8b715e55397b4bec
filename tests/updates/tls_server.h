// A stand-in update server for the updater's tests: HTTPS on 127.0.0.1 at an ephemeral port,
// with a certificate authority and a server certificate made by openssl in a fresh folder at
// start. Each path answers from a scripted reply (status, headers, body pieces with or without a
// Content-Length, delays, a stall); a path with nothing scripted answers 404.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace diver::updates_testing {

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> pieces;  // the body, written piece by piece
  bool content_length = true;       // without: the body ends when the connection closes
  std::chrono::milliseconds head_delay{0};
  std::chrono::milliseconds piece_delay{0};
  bool stall_after_first_piece = false;  // then nothing more until the server stops
};

Answer json_answer(int status, const std::string& body);

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(const std::string& name) const;
};

class TlsServer {
 public:
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string origin() const;  // "https://127.0.0.1:<port>"
  const std::filesystem::path& ca_file() const { return ca_file_; }
  void answer(const std::string& path, Answer answer);  // every request of `path`
  std::vector<SeenRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);
  bool pause(std::chrono::milliseconds duration);

  testing::TempDir dir_;
  std::filesystem::path ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, Answer> answers_;
  std::vector<SeenRequest> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace diver::updates_testing
