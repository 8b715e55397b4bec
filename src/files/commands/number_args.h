// Integer arguments of the files commands read as the command channel reads them: a 64-bit row
// id, and an optional count that must be a non-negative integer. The texts are the channel's
// argument errors ("invalid args `id` for command `open_file`: invalid type: …, expected i64").
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace diver::files {

[[nodiscard]] std::expected<std::int64_t, std::string> read_i64_arg(const nlohmann::json& args,
                                                                    std::string_view command,
                                                                    std::string_view key);
// Absent and null give none.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> read_optional_count_arg(
    const nlohmann::json& args, std::string_view command, std::string_view key);

}  // namespace diver::files
