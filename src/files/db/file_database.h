// The managed state that says the file index is open: the handle of its connection pool.
// Copies of the handle share the one pool.
#pragma once

#include <memory>
#include <string_view>

#include "files/db/connection_pool.h"

namespace diver::files {

struct FileDatabase {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::files::db::FileDatabase";
  std::shared_ptr<db::ConnectionPool> pool;
};

}  // namespace diver::files
