// Exact bytes of the encoding: every record encodes to the expected bytes, measures their
// length exactly and decodes back to itself.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/wire/bytes.h"
#include "wire/QARTA/window_info.h"
#include "wire/TRVX/apps_list.h"
#include "wire/TRVX/doc.h"
#include "wire/TRVX/event.h"
#include "wire/TRVX/favorite.h"
#include "wire/TRVX/notification.h"
#include "wire/TRVX/project.h"
#include "wire/TRVX/session.h"

namespace {

using namespace wire_test;
using Bytes = std::vector<std::uint8_t>;

// Bundles type-erased calls on one record so that records of different types share one vector;
// bytes is the exact encoding they must all agree on.
struct Example {
  std::string name;
  std::function<wire::Result<std::size_t>()> measure;
  std::function<std::size_t(std::span<std::uint8_t>)> write;
  std::function<wire::Result<Bytes>()> encode;
  std::function<bool(const Bytes&)> decodes_back;
  Bytes bytes;
};

// The decoded record must equal the original, except that an absent list element comes back
// as an empty one; such examples pass the record they expect after decoding.
template <class R>
Example example(std::string name, R record, Bytes bytes, R expected) {
  // Each lambda captures its own copy of the record, so the Example stays valid after this
  // function returns.
  return {std::move(name),
          [record] { return record.MarshalLen(); },
          [record](std::span<std::uint8_t> buf) { return record.MarshalTo(buf); },
          [record] { return record.MarshalBinary(); },
          [expected](const Bytes& data) {
            // A fresh record is needed because Unmarshal keeps fields that are absent from the
            // data.
            R fresh;
            auto count = fresh.Unmarshal(data);
            // Decoding must succeed, consume exactly every byte and give back the expected record.
            return count && *count == data.size() && fresh == expected;
          },
          std::move(bytes)};
}

// For records that come back from decoding unchanged, the expected record is the original.
template <class R>
Example example(std::string name, R record, Bytes bytes) {
  R expected = record;
  return example(std::move(name), std::move(record), std::move(bytes), std::move(expected));
}

Bytes text_bytes(std::size_t n, std::uint8_t c) { return Bytes(n, c); }

std::vector<Example> examples() {
  using QARTA::App_info;
  using QARTA::Window_info;
  // 128 is the smallest length that needs a second varint byte.
  const std::string long_text(128, 'a');
  return {
      example("empty App_info", App_info{}, hex("7F")),
      example("empty Window_info", Window_info{}, hex("7F")),
      example("App_info Name and Pid", App_info{.Name = "Code", .Pid = 4312}, hex("00 04 43 6F 64 65 03 D8 21 7F")),
      example("Window_info with owner",
              Window_info{.Timestamp = 300,
                          .Duration = 65,
                          .Title = "abc",
                          .Owner = App_info{.Name = "Unknown", .Pid = 4312},
                          .App_cat_nb = 8,
                          .Is_monitored = true},
              hex("00 AC 02 01 41 03 03 61 62 63 08 00 07 55 6E 6B 6E 6F 77 6E 03 D8 21 7F 09 08 0B 7F")),
      example("Owner absent", Window_info{.Title = "x"}, hex("03 01 78 7F")),
      example("Owner present but empty", Window_info{.Owner = App_info{}}, hex("08 7F 7F")),
      example("int64 300", Window_info{.Timestamp = 300}, hex("00 AC 02 7F")),
      example("int64 -1", Window_info{.Duration = -1}, hex("81 01 7F")),
      example("negative App_cat_nb", Window_info{.App_cat_nb = -3}, hex("89 03 7F")),
      example("int64 minimum", Window_info{.Timestamp = std::numeric_limits<std::int64_t>::min()},
              hex("80 80 80 80 80 80 80 80 80 80 7F")),
      example("int64 maximum", Window_info{.Timestamp = std::numeric_limits<std::int64_t>::max()},
              hex("00 FF FF FF FF FF FF FF FF 7F 7F")),
      example("int64 2^56 takes the ninth byte whole", Window_info{.Timestamp = std::int64_t{1} << 56},
              hex("00 80 80 80 80 80 80 80 80 01 7F")),
      example("uint64 2^49 - 1 as varint", Window_info{.Id = 562949953421311},
              hex("07 FF FF FF FF FF FF 7F 7F")),
      example("uint64 2^49 in eight bytes", Window_info{.Id = 562949953421312},
              hex("87 00 02 00 00 00 00 00 00 7F")),
      example("uint64 maximum", Window_info{.MemoryUsage = std::numeric_limits<std::uint64_t>::max()},
              hex("8A FF FF FF FF FF FF FF FF 7F")),
      example("uint16 255 in one byte", TRVX::Project{.Cat_idx = 255}, hex("82 FF 7F")),
      example("uint16 256 in two bytes", TRVX::Project{.Cat_idx = 256}, hex("02 01 00 7F")),
      example("text of 128 bytes", Window_info{.Title = long_text}, hex("03 80 01") + text_bytes(128, 'a') + hex("7F")),
      example("Client_version 1.3.1.10",
              TRVX::Reconnect_req{.Client_type = "Windows", .Client_version = 0x000100030001000A},
              hex("01 07 57 69 6E 64 6F 77 73 02 8A 80 84 80 B0 80 40 7F")),
      example("Client_version 2.0.0.0 in eight bytes", TRVX::Reconnect_req{.Client_version = 0x0002000000000000},
              hex("82 00 02 00 00 00 00 00 00 7F")),
      example("Session versions in eight bytes",
              TRVX::Session{.Minimum_client_version = 0x0002000000000000, .Latest_client_version = 0x0003000000000001},
              hex("84 00 02 00 00 00 00 00 00 85 00 03 00 00 00 00 00 01 7F")),
      example("Session with Ap_list",
              TRVX::Session{.Id = 7, .Lang = "en", .Ap_list = {TRVX::Ap_list_entry{.Name = "a", .Min_quality = 0.5f}}},
              hex("00 07 09 02 65 6E 0A 01 00 01 61 05 3F 00 00 00 7F 7F")),
      example("Ap_list_entry with zero Min_quality", TRVX::Ap_list_entry{.Name = "a"}, hex("00 01 61 7F")),
      example("Event of an activity",
              TRVX::Event{.Timestamp_s = 300, .Duration_s = 65, .End_s = 365, .Object_type = 3, .App_cat_nb = 8},
              hex("00 AC 02 01 41 02 ED 02 03 03 84 08 7F")),
      example("App_cat_nb 70000 sent as 4464", TRVX::Event{.App_cat_nb = static_cast<std::uint16_t>(70000)},
              hex("04 11 70 7F")),
      example("negative State", TRVX::Event{.State = -2}, hex("8C 02 7F")),
      example("Event_type 1", TRVX::Notification{.Event_type = 1}, hex("80 01 7F")),
      example("Event_type 2", TRVX::Notification{.Event_type = 2}, hex("80 02 7F")),
      example("Notification of a manual start",
              TRVX::Notification{.Event_type = 2, .Event_id = 9, .Timestamp_s = 1, .Subject = "P", .Message = "Manual start"},
              hex("80 02 02 09 04 01 05 01 50 06 0C 4D 61 6E 75 61 6C 20 73 74 61 72 74 7F")),
      example("Score 0.5", TRVX::Favorite{.Score = 0.5f}, hex("01 3F 00 00 00 7F")),
      example("Score -0.0 is not written", TRVX::Favorite{.Score = -0.0f}, hex("7F")),
      example("empty Apps_list is one byte", TRVX::Apps_list{}, hex("7F")),
      example("Apps_list",
              TRVX::Apps_list{.Apps_info = {TRVX::App_info{.App_name = "*", .App_cat_nb = 3},
                                            TRVX::App_info{.App_name = "Word", .Cat_idx = 300}}},
              hex("00 02 00 01 2A 81 03 7F 00 04 57 6F 72 64 02 01 2C 7F 7F")),
      example("absent list element", TRVX::Doc{.History = {std::nullopt, TRVX::Doc_history{.Version = "v"}}},
              hex("0A 02 7F 02 01 76 7F 7F"),
              TRVX::Doc{.History = {TRVX::Doc_history{}, TRVX::Doc_history{.Version = "v"}}}),
      example("negative Created_from", TRVX::Doc{.Created_from = -1}, hex("88 01 7F")),
      example("int32 minimum takes five bytes", TRVX::Doc{.Created_from = std::numeric_limits<std::int32_t>::min()},
              hex("88 80 80 80 80 08 7F")),
      example("bools", TRVX::Project{.Reporting = true}, hex("09 7F")),
  };
}

// Each example is measured, encoded, written into a buffer of exactly its size and decoded, and
// every path must agree on the same bytes.
TEST(Encoding, ExamplesEncodeExactlyAndDecodeBack) {
  for (const auto& ex : examples()) {
    SCOPED_TRACE(ex.name);
    auto len = ex.measure();
    ASSERT_TRUE(len) << len.error().message();
    EXPECT_EQ(*len, ex.bytes.size());

    auto encoded = ex.encode();
    ASSERT_TRUE(encoded) << encoded.error().message();
    EXPECT_EQ(to_hex(*encoded), to_hex(ex.bytes));
    // Capacity equal to size shows that MarshalBinary allocates exactly the measured length with
    // no spare room.
    EXPECT_EQ(encoded->capacity(), ex.bytes.size());

    Bytes exact(ex.bytes.size());
    // A buffer with no byte to spare must still take the whole encoding, and MarshalTo returns the
    // count written.
    EXPECT_EQ(ex.write(exact), ex.bytes.size());
    EXPECT_EQ(exact, ex.bytes);

    EXPECT_TRUE(ex.decodes_back(ex.bytes));
  }
}

// Any buffer even one byte too small must make MarshalTo return 0 without writing beyond the span
// it was given.
TEST(Encoding, MarshalToNeverWritesPastAShortBuffer) {
  for (const auto& ex : examples()) {
    SCOPED_TRACE(ex.name);
    for (std::size_t short_by = 1; short_by <= ex.bytes.size(); ++short_by) {
      // For a 4-byte encoding the rooms tried are 3, 2, 1 and 0.
      const std::size_t room = ex.bytes.size() - short_by;
      // 16 guard bytes of 0xEE follow the span, so a write past room shows up as a changed guard.
      Bytes buf(room + 16, 0xEE);
      EXPECT_EQ(ex.write(std::span(buf).first(room)), 0u);
      EXPECT_EQ(Bytes(buf.begin() + static_cast<std::ptrdiff_t>(room), buf.end()), Bytes(16, 0xEE));
    }
  }
}

// NaN is not equal to itself, so it is checked with isnan rather than by comparing records.
TEST(Encoding, NanFloatIsWrittenAndKept) {
  TRVX::Ap_list_entry entry{.Min_quality = std::numeric_limits<float>::quiet_NaN()};
  auto bytes = entry.MarshalBinary();
  ASSERT_TRUE(bytes);
  // Unlike a zero, a NaN is not treated as a default and skipped: its header and four bytes appear
  // in the output.
  EXPECT_EQ(to_hex(*bytes), "05 7F C0 00 00 7F");

  TRVX::Ap_list_entry back;
  ASSERT_TRUE(back.Unmarshal(*bytes));
  EXPECT_TRUE(std::isnan(back.Min_quality));
}

}  // namespace
