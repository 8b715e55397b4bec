// Showing items selected in their folder by the desktop's file manager: the
// org.freedesktop.FileManager1 service's ShowItems on the session bus.
//
// The caller learns whether the service took the request, whether nobody answers for it at all
// (no bus, no service, no such method: the caller then opens the folder itself), or whether the
// service was reached but gave no answer in time (it may still show the items, so opening the
// folder as well would show it twice).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diver::platform {

struct ShowItemsFailure {
  enum class Kind {
    Unavailable,  // no bus, or no file manager owns the service or has the method
    NoAnswer,     // the request went out and no answer came within the time
    Failed,       // the file manager answered with an error
  };
  Kind kind = Kind::Unavailable;
  std::string message;
};

class FileManager {
 public:
  virtual ~FileManager() = default;
  // Asks the file manager to show `uris` (file:// addresses) selected in their folders.
  [[nodiscard]] virtual std::expected<void, ShowItemsFailure> show_items(
      const std::vector<std::string>& uris, std::string_view startup_id) = 0;
};

inline constexpr std::chrono::milliseconds kShowItemsTimeout = std::chrono::seconds(10);

// The file manager on the session bus; with `bus_address`, on that bus instead (a test's own).
std::shared_ptr<FileManager> make_session_file_manager(
    std::optional<std::string> bus_address = std::nullopt,
    std::chrono::milliseconds timeout = kShowItemsTimeout);

}  // namespace diver::platform
