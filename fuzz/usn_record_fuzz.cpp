// libFuzzer target of the change-journal record parser: any bytes as one read answer, walked
// record by record. The parser must neither read past the bytes (the sanitizers watch) nor
// claim more than is there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/journal/usn_record.h"

using diver::files::journal::RecordStep;
using diver::files::journal::UsnAnswer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  UsnAnswer answer(bytes);
  std::size_t consumed = answer.complete() ? 8 : size;
  while (answer.has_more()) {
    const RecordStep step = answer.next();
    if (step.outcome == RecordStep::Outcome::Unusable) break;
    // Every record is at least its common header long and lies inside the answer.
    if (step.length < 8 || step.length > size - consumed) std::abort();
    consumed += step.length;
    if (step.outcome == RecordStep::Outcome::Record && step.record.usn < 0) std::abort();
  }
  if (answer.has_more()) std::abort();
  (void)diver::files::journal::parse_usn_record(bytes);
  return 0;
}
