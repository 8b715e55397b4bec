#include "updates/mod.h"

namespace diver {

bool updates_invoke_handler(shell::Invocation&) { return false; }

}  // namespace diver
