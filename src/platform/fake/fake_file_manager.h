// A file manager for tests: owns org.freedesktop.FileManager1 on a given bus (a test's private
// session bus) and records every ShowItems request it receives. It answers as set: with success,
// with an error, or not at all (the request stays open until the fake ends).
//
// It runs its own main context on a thread of its own, so that a client's blocking call is
// answered while the test thread waits.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace diver::platform {

class FakeFileManager {
 public:
  struct Request {
    std::vector<std::string> uris;
    std::string startup_id;
  };
  enum class Answer { Success, Error, Silence };

  explicit FakeFileManager(const std::string& bus_address);
  ~FakeFileManager();
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  // Whether the fake owns the service name on the bus.
  bool ok() const { return ok_; }
  void set_answer(Answer answer);
  std::vector<Request> requests() const;
  // Waits until at least `count` requests came; false when `timeout` passed first.
  bool wait_for(std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void serve(const std::string& address);
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  bool ok_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Answer answer_ = Answer::Success;
  std::vector<Request> requests_;
  std::vector<GDBusMethodInvocation*> unanswered_;
};

}  // namespace diver::platform
