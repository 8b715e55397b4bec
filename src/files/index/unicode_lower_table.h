// The full Unicode default lower-case mapping as a sorted table, for the Windows path key.
#pragma once

#include <array>
#include <cstdint>

namespace diver::files::index {

struct LowerMapping {
  char32_t from;
  char32_t to;
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

extern const std::array<LowerMapping, 1431> kLowerMappings;
// Code points with the Cased and the Case_Ignorable property (for the final-sigma rule).
extern const std::array<CodeRange, 145> kCasedRanges;
extern const std::array<CodeRange, 425> kCaseIgnorableRanges;

}  // namespace diver::files::index
