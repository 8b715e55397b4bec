// Early return for `std::expected` steps: binds the step's value to `name`, or returns its
// error from the enclosing function (whose result is a `std::expected` of any value type with
// the same error type). The one definition for every command body.
#pragma once

#include <expected>
#include <utility>

#define DIVER_TRY(name, expr) \
  auto name = (expr);         \
  if (!name) return std::unexpected(std::move(name.error()))
