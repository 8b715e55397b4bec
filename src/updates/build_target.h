// The machine this program was built for: the architecture name the update endpoint and the
// release document use, and the ELF identity an installed package must carry to run here.
#pragma once

#include <elf.h>

#include <cstdint>
#include <string_view>

namespace diver::updates {

struct BuildTarget {
  std::string_view arch;
  std::uint16_t elf_machine;
  unsigned char elf_class;
  unsigned char elf_data;
};

inline constexpr BuildTarget kBuildTarget {
#if defined(__x86_64__)
  "x86_64", EM_X86_64,
#elif defined(__aarch64__)
  "aarch64", EM_AARCH64,
#elif defined(__i386__)
  "i686", EM_386,
#elif defined(__arm__)
  "armv7", EM_ARM,
#elif defined(__riscv) && __riscv_xlen == 64
  "riscv64", EM_RISCV,
#else
#error "no update architecture is known for this processor"
#endif
      sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32,
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      ELFDATA2LSB,
#else
      ELFDATA2MSB,
#endif
};

}  // namespace diver::updates
