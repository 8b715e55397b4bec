// g_file_trash finds the trash of the item's volume itself: the user's trash under
// $XDG_DATA_HOME for the home volume, "<mount>/.Trash-<uid>" elsewhere, and writes the
// ".trashinfo" record that lets the desktop restore the item.
#include <gio/gio.h>

#include "platform/trash.h"

namespace diver::platform {
namespace {

class GioTrash final : public Trash {
 public:
  std::vector<TrashOutcome> move_to_trash(std::span<const std::filesystem::path> items) override {
    std::vector<TrashOutcome> outcomes;
    outcomes.reserve(items.size());
    for (const auto& item : items) {
      std::filesystem::path absolute = item.is_absolute() ? item : std::filesystem::absolute(item);
      GFile* file = g_file_new_for_path(absolute.c_str());
      GError* error = nullptr;
      TrashOutcome outcome{item, {}};
      if (!g_file_trash(file, nullptr, &error)) {
        outcome.moved =
            std::unexpected(error != nullptr && error->message != nullptr
                                ? std::string(error->message)
                                : std::string("the item could not be moved to the trash"));
      }
      g_clear_error(&error);
      g_object_unref(file);
      outcomes.push_back(std::move(outcome));
    }
    return outcomes;
  }
};

}  // namespace

std::shared_ptr<Trash> make_system_trash() { return std::make_shared<GioTrash>(); }

std::expected<void, std::string> move_one_to_trash(Trash& trash,
                                                   const std::filesystem::path& item) {
  auto outcomes = trash.move_to_trash(std::span<const std::filesystem::path>(&item, 1));
  if (outcomes.empty()) return std::unexpected(std::string("the trash gave no answer"));
  return std::move(outcomes.front().moved);
}

}  // namespace diver::platform
