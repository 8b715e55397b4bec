// The freedesktop trash: moving items (a folder with everything in it) into the trash of their
// volume, so that nothing is deleted for good. One layer for every caller that deletes, so the
// single-item delete and the batch commands report the same way: per item, moved or why not.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace diver::platform {

struct TrashOutcome {
  std::filesystem::path path;
  // Moved into the trash, or the system's text for why not.
  std::expected<void, std::string> moved;
};

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves each item, in order; one outcome per item. A failure of one does not stop the rest.
  virtual std::vector<TrashOutcome> move_to_trash(std::span<const std::filesystem::path> items) = 0;
};

// The desktop's trash (GIO on this machine).
std::shared_ptr<Trash> make_system_trash();

// One item through `trash`.
[[nodiscard]] std::expected<void, std::string> move_one_to_trash(Trash& trash,
                                                                 const std::filesystem::path& item);

}  // namespace diver::platform
