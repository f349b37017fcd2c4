// Arbitrary bytes into every TRVX record.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/round_trip.h"
#include "wire/TRVX/apps_list.h"
#include "wire/TRVX/doc.h"
#include "wire/TRVX/event.h"
#include "wire/TRVX/favorite.h"
#include "wire/TRVX/notification.h"
#include "wire/TRVX/project.h"
#include "wire/TRVX/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  wire_fuzz::decode_and_reencode<TRVX::Reconnect_req>(input);
  wire_fuzz::decode_and_reencode<TRVX::Session>(input);
  wire_fuzz::decode_and_reencode<TRVX::Ap_list_entry>(input);
  wire_fuzz::decode_and_reencode<TRVX::Event>(input);
  wire_fuzz::decode_and_reencode<TRVX::Project>(input);
  wire_fuzz::decode_and_reencode<TRVX::Doc>(input);
  wire_fuzz::decode_and_reencode<TRVX::Doc_history>(input);
  wire_fuzz::decode_and_reencode<TRVX::Favorite>(input);
  wire_fuzz::decode_and_reencode<TRVX::Notification>(input);
  wire_fuzz::decode_and_reencode<TRVX::App_info>(input);
  wire_fuzz::decode_and_reencode<TRVX::Apps_list>(input);
  return 0;
}
