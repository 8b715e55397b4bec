// A small xorshift generator: the benches' generated trees are the same from run to run.
#pragma once

#include <cstdint>

namespace diver::bench {

struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

}  // namespace diver::bench
