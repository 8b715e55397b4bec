// Release packages for the tests: ELF headers of this machine or another, which is what the
// installer looks at to tell whether a package is a program that can run here.
#pragma once

#include <elf.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "updates/build_target.h"

namespace diver::updates_testing {

// An ELF header for `machine` in this build's byte order, followed by `rest`.
std::string elf_program(std::uint16_t machine, std::string_view rest, std::uint16_t type = ET_DYN,
                        unsigned char elf_class = updates::kBuildTarget.elf_class);

// A package the installer takes for a program of this machine.
inline std::string program_for_this_machine(std::string_view rest) {
  return elf_program(updates::kBuildTarget.elf_machine, rest);
}

inline constexpr std::uint16_t kOtherMachine =
    updates::kBuildTarget.elf_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;

}  // namespace diver::updates_testing
