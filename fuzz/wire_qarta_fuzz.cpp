// Arbitrary bytes into every QARTA record.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/round_trip.h"
#include "wire/QARTA/window_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  wire_fuzz::decode_and_reencode<QARTA::App_info>(input);
  wire_fuzz::decode_and_reencode<QARTA::Window_info>(input);

  QARTA::Window_info whole;
  auto result = whole.UnmarshalBinary(input);
  if (!result) wire_fuzz::require(!result.error().message().empty(), "an error without a message");
  return 0;
}
