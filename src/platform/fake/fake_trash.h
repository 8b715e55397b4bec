// A trash for tests: records every item it is handed and answers moved, or a set failure for
// one item, without touching the disk.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/trash.h"

namespace diver::platform {

class FakeTrash final : public Trash {
 public:
  std::vector<TrashOutcome> move_to_trash(std::span<const std::filesystem::path> items) override;

  // Handing `item` over fails with `error` from now on.
  void fail_for(const std::filesystem::path& item, std::string error);
  std::vector<std::filesystem::path> handed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> handed_;
  std::map<std::filesystem::path, std::string> failures_;
};

}  // namespace diver::platform
