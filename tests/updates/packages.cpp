/*
 * Fills in the identification bytes and the type, machine and version fields of an ELF header,
 * leaves its other fields zero and appends the payload.
 */
#include "packages.h"

#include <cstring>

namespace diver::updates_testing {

std::string elf_program(std::uint16_t machine, std::string_view rest, std::uint16_t type,
                        unsigned char elf_class) {
  // The header size depends on the class, but the fields written below have the same offsets in
  // both.
  std::string out(elf_class == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr), '\0');
  std::memcpy(out.data(), ELFMAG, SELFMAG);
  out[EI_CLASS] = static_cast<char>(elf_class);
  out[EI_DATA] = static_cast<char>(updates::kBuildTarget.elf_data);
  out[EI_VERSION] = EV_CURRENT;
  auto put = [&](std::size_t at, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      const bool little = updates::kBuildTarget.elf_data == ELFDATA2LSB;
      // Machine 62 at offset 18 becomes 3e 00 in little-endian order and 00 3e in big-endian
      // order.
      out[little ? at + i : at + width - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
  };
  put(16, type, 2);
  put(18, machine, 2);
  put(20, EV_CURRENT, 4);
  return out + std::string(rest);
}

}  // namespace diver::updates_testing
