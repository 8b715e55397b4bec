// A generated tree shaped like a user's home: deep folders, long names, paths of about 134
// characters and names of about 21.5 on average. The same seed and count give the same entries
// in the same order, parents before their contents.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace diver::bench {

inline constexpr std::string_view kTreeWords[] = {
    "report",       "invoice",   "budget",    "holiday",    "contract",  "photo",      "scan",
    "minutes",      "draft",     "letter",    "summary",    "backup",    "offer",      "plan",
    "notes",        "archive",   "project",   "meeting",    "customer",  "quarter",    "review",
    "design",       "export",    "import",    "template",   "release",   "analysis",   "workshop",
    "presentation", "statement", "receipt",   "schedule",   "proposal",  "research",   "travel",
    "family",       "garden",    "kitchen",   "renovation", "insurance", "tax",        "salary",
    "training",     "handbook",  "manual",    "figures",    "sketch",    "screenshot", "recording",
    "interview",    "timeline",  "inventory", "campaign",   "portfolio", "estimate",   "delivery"};
// With German names beside the English ones, some of them with umlauts, as on a German user's
// disk: such texts take other ways through the ranking than ASCII ones.
inline constexpr std::string_view kGermanTreeWords[] = {
    "Rechnung",  "Quittung",   "Bewerbung", "Ferien",       "Protokoll", "Lieferung",  "Vertrag",
    "Angebot",   "Foto",       "Scan",      "Plan",         "Budget",    "Zürich",     "München",
    "Übersicht", "Prüfung",    "Gebühren",  "Steuer",       "Kündigung", "Bestellung", "Urlaub",
    "Mahnung",   "Gutschrift", "Entwurf",   "Präsentation", "Bericht",   "Lebenslauf", "Zeugnis"};
inline constexpr std::string_view kTreeExtensions[] = {
    ".pdf", ".docx", ".xlsx", ".jpg", ".txt",  ".png",  ".odt",  ".md",
    ".csv", ".pptx", ".mp4",  ".zip", ".json", ".html", ".jpeg", ".mov"};
inline constexpr std::string_view kTopFolders[] = {"Documents", "Pictures", "Downloads", "Projects",
                                                   "Music",     "Videos",   "Desktop",   "Archive"};

struct TreeEntry {
  std::string path;  // below the root, starting with "/"
  std::string_view name() const { return std::string_view(path).substr(path.rfind('/') + 1); }
  bool is_directory = false;
};

class TreeGenerator {
 public:
  // `german`: every second word of a name from the German words.
  explicit TreeGenerator(std::uint32_t seed = 7, bool german = false)
      : rng_(seed), german_(german) {}

  // Calls `emit` for `count` entries.
  void generate(std::size_t count, const std::function<void(const TreeEntry&)>& emit) {
    emitted_ = 0;
    count_ = count;
    // Round after round of the top folders, each round a fresh subtree below each of them,
    // until the count is reached.
    for (int round = 0; emitted_ < count_; ++round) {
      for (std::string_view top : kTopFolders) {
        if (emitted_ >= count_) break;
        std::string path = round == 0 ? fmt::format("/{}", top) : fmt::format("/{} {}", top, round);
        folder(path, 1, emit);
      }
    }
  }

 private:
  std::uint32_t below(std::uint32_t n) { return rng_() % n; }
  std::string_view word() {
    if (german_ && below(2) == 0) return kGermanTreeWords[below(std::size(kGermanTreeWords))];
    return kTreeWords[below(std::size(kTreeWords))];
  }

  std::string folder_name() {
    switch (below(6)) {
      case 0:
        return fmt::format("{}", word());
      case 1:
        return fmt::format("{}_{}", word(), word());
      case 2:
        return fmt::format("{} {}", word(), 2005 + below(20));
      case 3:
        return fmt::format("{}-{}-{:03}", word(), word(), below(1000));
      case 4:
        return fmt::format("{:04} {}", 2005 + below(20), word());
      default:
        return fmt::format("{} {}", word(), below(100));
    }
  }

  std::string file_name() {
    std::string_view ext = kTreeExtensions[below(std::size(kTreeExtensions))];
    switch (below(6)) {
      case 0:
        return fmt::format("{}_{}_{}{}", word(), word(), below(1000), ext);
      case 1:
        return fmt::format("IMG_{:08}_{:06}{}", 20050101 + below(200000), below(240000), ext);
      case 2:
        return fmt::format("{} {} {}{}", word(), word(), word(), ext);
      case 3:
        return fmt::format("{}-{}-{:02}-{:02}{}", word(), 2005 + below(20), 1 + below(12),
                           1 + below(28), ext);
      case 4:
        return fmt::format("{}{}", word(), ext);
      default:
        return fmt::format("{} ({}) v{}{}", word(), word(), below(10), ext);
    }
  }

  void add(const std::string& path, bool is_directory,
           const std::function<void(const TreeEntry&)>& emit) {
    TreeEntry entry{path, is_directory};
    emit(entry);
    ++emitted_;
  }

  // One folder at `depth` (1 for the top) with its files and subfolders; fewer subfolders and
  // more files the deeper it lies.
  void folder(const std::string& path, int depth,
              const std::function<void(const TreeEntry&)>& emit) {
    if (emitted_ >= count_) return;
    add(path, true, emit);
    // Names are unique within their folder, as on disk.
    std::unordered_set<std::string> names;
    auto unique = [&](std::string name) {
      while (!names.insert(name).second) name.insert(0, "copy of ");
      return name;
    };
    const std::uint32_t files = depth < 3 ? below(4) : 4 + below(depth * 5);
    for (std::uint32_t i = 0; i < files && emitted_ < count_; ++i)
      add(path + "/" + unique(file_name()), false, emit);
    const std::uint32_t folders = depth >= 8  ? 0
                                  : depth < 3 ? 3 + below(4)
                                              : below(depth < 6 ? 5 : 3);
    for (std::uint32_t i = 0; i < folders && emitted_ < count_; ++i)
      folder(path + "/" + unique(folder_name()), depth + 1, emit);
  }

  std::mt19937 rng_;
  bool german_ = false;
  std::size_t emitted_ = 0;
  std::size_t count_ = 0;
};

}  // namespace diver::bench
