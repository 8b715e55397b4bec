#include "zuvevu/mod.h"

namespace diver::zuvevu {

bool dispatch_zuvevu_command(diver::shell::Invocation&) { return false; }

}  // namespace diver::zuvevu
