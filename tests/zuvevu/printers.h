// Readable failure output for the portal account's values.
#pragma once

#include <expected>
#include <ostream>

#include "zuvevu/api.h"
#include "zuvevu/error.h"

namespace diver::zuvevu {

inline void PrintTo(const ZuvevuError& error, std::ostream* os) {
  *os << code_text(error.code) << ": " << error.message;
}

inline void PrintTo(const PortalError& error, std::ostream* os) {
  *os << "PortalError kind " << static_cast<int>(error.kind) << " text '" << error.text
      << "' status " << error.status;
  // The wait is printed when the error has one, so its absence can be read from the output.
  if (error.retry_after) *os << " retry " << *error.retry_after;
}

// GoogleTest finds this through the namespace of the error type. The constraint keeps it to the
// two error types printed above.
template <class T, class E>
requires std::same_as<E, ZuvevuError> || std::same_as<E, PortalError>
void PrintTo(const std::expected<T, E>& value, std::ostream* os) {
  if (value) {
    // Decided at compile time, because a void result has no `*value` to print.
    if constexpr (std::is_void_v<T>) {
      *os << "(done)";
    } else {
      *os << ::testing::PrintToString(*value);
    }
  } else {
    PrintTo(value.error(), os);
  }
}

}  // namespace diver::zuvevu
