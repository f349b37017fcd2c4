// Decoding: malformed and hostile data, the exact errors, and what stays in the record.

#include <cstdint>
#include <functional>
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
using wire::ErrorKind;

// One malformed input for one record type, with the error it must produce; the decode function is
// type-erased so cases for different record types fit in one vector.
struct Failure {
  std::string name;
  std::function<wire::Result<std::size_t>(const Bytes&)> decode;
  Bytes data;
  ErrorKind kind;
  std::string message;  // empty for EndOfData
  // Checked only when kind is ColferError, so the ColferMax and EndOfData cases leave it at 0.
  std::int64_t offset = 0;
};

// Each call decodes into a fresh default-constructed R, so no case sees field values left by an
// earlier one.
template <class R>
std::function<wire::Result<std::size_t>(const Bytes&)> into() {
  return [](const Bytes& data) {
    R record;
    return record.Unmarshal(data);
  };
}

// EndOfData cases all share one fixed message, checked in the test, so their message field stays
// empty; ColferMax messages give the limit that failed and the field or record it belongs to.
std::vector<Failure> failures() {
  using QARTA::App_info;
  using QARTA::Window_info;
  return {
      {"empty data", into<Window_info>(), {}, ErrorKind::EndOfData, ""},
      {"empty data, TRVX", into<TRVX::Event>(), {}, ErrorKind::EndOfData, ""},
      {"text cut short", into<App_info>(), hex("00 04 43 6F"), ErrorKind::EndOfData, ""},
      {"no end byte", into<App_info>(), hex("00 04 43 6F 64 65"), ErrorKind::EndOfData, ""},
      {"varint cut short", into<Window_info>(), hex("00 AC"), ErrorKind::EndOfData, ""},
      {"fixed uint64 cut short", into<Window_info>(), hex("87 00 02 00"), ErrorKind::EndOfData, ""},
      {"Owner cut short", into<Window_info>(), hex("08 00 07 55 6E"), ErrorKind::EndOfData, ""},
      {"Owner without its end byte", into<Window_info>(), hex("08 03 01"), ErrorKind::EndOfData, ""},
      {"list element cut short", into<TRVX::Apps_list>(), hex("00 02 7F 00 03 41"), ErrorKind::EndOfData, ""},
      {"list shorter than its count", into<TRVX::Apps_list>(), hex("00 03 7F 7F"), ErrorKind::EndOfData, ""},
      {"unknown index", into<Window_info>(), hex("00 01 20 7F"), ErrorKind::ColferError,
       "colfer: unknown header at byte 2", 2},
      {"field out of order", into<App_info>(), hex("03 01 02 01 61 7F"), ErrorKind::ColferError,
       "colfer: unknown header at byte 2", 2},
      {"field written twice", into<App_info>(), hex("00 01 61 00 01 62 7F"), ErrorKind::ColferError,
       "colfer: unknown header at byte 3", 3},
      {"flag on a bool", into<Window_info>(), hex("8B 7F"), ErrorKind::ColferError,
       "colfer: unknown header at byte 0", 0},
      {"flag on a text", into<TRVX::Event>(), hex("85 01 61 7F"), ErrorKind::ColferError,
       "colfer: unknown header at byte 0", 0},
      {"flag on a nested record", into<Window_info>(), hex("88 7F 7F"), ErrorKind::ColferError,
       "colfer: unknown header at byte 0", 0},
      {"unknown header inside Owner, counted from the Owner", into<Window_info>(),
       hex("01 02 08 00 01 41 05 7F 7F"), ErrorKind::ColferError, "colfer: unknown header at byte 3", 3},
      {"unknown header inside a list element, counted from the element", into<TRVX::Doc>(),
       hex("0A 02 7F 00 01 0F 7F 7F"), ErrorKind::ColferError, "colfer: unknown header at byte 2", 2},
      {"unknown header in an element of a list longer than the data", into<TRVX::Apps_list>(), hex("00 05 20 7F"),
       ErrorKind::ColferError, "colfer: unknown header at byte 0", 0},
      {"text length over the limit", into<Window_info>(), hex("03 81 80 80 08 61"), ErrorKind::ColferMax,
       "colfer: QARTA.Window_info.title size 16777217 exceeds 16777216 bytes"},
      {"text length over the limit in Owner", into<Window_info>(), hex("08 02 81 80 80 08"), ErrorKind::ColferMax,
       "colfer: QARTA.App_info.path size 16777217 exceeds 16777216 bytes"},
      {"text length over the limit, TRVX", into<TRVX::Session>(), hex("01 81 80 80 08"), ErrorKind::ColferMax,
       "colfer: TRVX.Session.server size 16777217 exceeds 16777216 bytes"},
      {"text length over the limit, name in its own case", into<TRVX::Notification>(),
       hex("06 FF FF FF FF FF FF FF FF FF 01"), ErrorKind::ColferMax,
       "colfer: TRVX.Notification.message size 18446744073709551615 exceeds 16777216 bytes"},
      {"text length over the limit in an element", into<TRVX::Session>(), hex("0A 01 01 81 80 80 08"),
       ErrorKind::ColferMax, "colfer: TRVX.Ap_list_entry.name_plural size 16777217 exceeds 16777216 bytes"},
      {"list count over the limit", into<TRVX::Session>(), hex("0A 81 80 04"), ErrorKind::ColferMax,
       "colfer: TRVX.Session.Ap_list length 65537 exceeds 65536 elements"},
      {"list count over the limit, Doc", into<TRVX::Doc>(), hex("0A 81 80 04"), ErrorKind::ColferMax,
       "colfer: TRVX.Doc.history length 65537 exceeds 65536 elements"},
      {"list count over the limit, Apps_list", into<TRVX::Apps_list>(), hex("00 FF FF FF FF 0F"),
       ErrorKind::ColferMax, "colfer: TRVX.Apps_list.apps_info length 4294967295 exceeds 65536 elements"},
      {"text running past the size limit in small data", into<Window_info>(), hex("03 FF FF FF 07 61 62"),
       ErrorKind::ColferMax, "colfer: struct QARTA.Window_info size exceeds 16777216 bytes"},
  };
}

// For every case the error kind must match. EndOfData errors must report is_end_of_data and carry
// the shared message, while all other kinds must not report it and must carry the exact message.
// The offset is compared only for ColferError.
TEST(Decoding, MalformedDataFailsWithTheExactError) {
  for (const auto& f : failures()) {
    SCOPED_TRACE(f.name);
    auto result = f.decode(f.data);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), f.kind);
    if (f.kind == ErrorKind::EndOfData) {
      EXPECT_TRUE(result.error().is_end_of_data());
      EXPECT_EQ(result.error().message(), "colfer: data ended before the record was complete");
    } else {
      EXPECT_FALSE(result.error().is_end_of_data());
      EXPECT_EQ(result.error().message(), f.message);
    }
    if (f.kind == ErrorKind::ColferError) {
      EXPECT_EQ(result.error().offset(), f.offset);
    }
  }
}

// The same data fails under both groups; the error records which group's record raised it.
TEST(Decoding, ErrorsNameTheirGroup) {
  QARTA::Window_info w;
  auto qarta = w.Unmarshal(hex("20 7F"));
  ASSERT_FALSE(qarta);
  EXPECT_EQ(qarta.error().group(), wire::Group::QARTA);

  TRVX::Event e;
  auto trvx = e.Unmarshal(hex("20 7F"));
  ASSERT_FALSE(trvx);
  EXPECT_EQ(trvx.error().group(), wire::Group::TRVX);
}

TEST(Decoding, UnmarshalBinaryRejectsTrailingBytes) {
  // These 28 bytes are one complete Window_info, so the appended byte sits at index 28 and the
  // tail error reports that offset.
  const Bytes window = hex("00 AC 02 01 41 03 03 61 62 63 08 00 07 55 6E 6B 6E 6F 77 6E 03 D8 21 7F 09 08 0B 7F");
  QARTA::Window_info w;
  auto tail = w.UnmarshalBinary(window + hex("00"));
  ASSERT_FALSE(tail);
  EXPECT_EQ(tail.error().kind(), ErrorKind::ColferTail);
  EXPECT_EQ(tail.error().offset(), 28);
  EXPECT_EQ(tail.error().message(), "colfer: data continuation at byte 28");

  QARTA::App_info a;
  // Data that ends exactly at the record's end byte is accepted.
  auto exact = a.UnmarshalBinary(hex("00 01 41 7F"));
  EXPECT_TRUE(exact);
  EXPECT_EQ(a.Name, "A");

  // A truncated record still fails as end of data, not as a tail error.
  auto bad = a.UnmarshalBinary(hex("00 01"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_end_of_data());
}

// Unmarshal returns the number of bytes it consumed, which lets a caller step through records
// placed back to back.
TEST(Decoding, ReadsConcatenatedRecordsOneAfterAnother) {
  const Bytes data = hex("00 01 41 7F 03 05 7F");
  QARTA::App_info first, second;
  auto n = first.Unmarshal(data);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  auto m = second.Unmarshal(std::span(data).subspan(*n));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, 3u);
  EXPECT_EQ(first, (QARTA::App_info{.Name = "A"}));
  EXPECT_EQ(second, (QARTA::App_info{.Pid = 5}));
  // The two records consume 4 + 3 = 7 bytes, all of the data, so decoding the remaining empty span
  // fails as end of data.
  EXPECT_TRUE(QARTA::App_info{}.Unmarshal(std::span(data).subspan(*n + *m)).error().is_end_of_data());
}

// Unmarshal only overwrites fields present in the data; every other field keeps what the record
// already held.
TEST(Decoding, FillsTheGivenRecordWithoutClearingIt) {
  TRVX::Session held{.Id = 1,
                     .Server = "old:443",
                     .Last_act_update_tstp = 100,
                     .Lang = "fr",
                     .Ap_list = {TRVX::Ap_list_entry{.Name = "kept"}}};
  const TRVX::Session before = held;

  // A lone end byte consumes 1 byte and changes nothing.
  auto end_only = held.Unmarshal(hex("7F"));
  ASSERT_TRUE(end_only);
  EXPECT_EQ(*end_only, 1u);
  EXPECT_EQ(held, before);

  // A reply with a new id and server but no language and no list.
  ASSERT_TRUE(held.Unmarshal(hex("00 02 01 05 6E 65 77 3A 31 7F")));
  EXPECT_EQ(held.Id, 2u);
  EXPECT_EQ(held.Server, "new:1");
  // Last_act_update_tstp, Lang and Ap_list were absent from the reply, so they keep 100, "fr" and
  // the old list.
  EXPECT_EQ(held.Last_act_update_tstp, 100);
  EXPECT_EQ(held.Lang, "fr");
  EXPECT_EQ(held.Ap_list, before.Ap_list);
}

// A failure partway through leaves the fields decoded before it in place: Id is already 5 when the
// list count fails its limit.
TEST(Decoding, FieldsDecodedBeforeAnErrorKeepTheirNewValues) {
  TRVX::Session held{.Id = 1, .Lang = "en", .Ap_list = {TRVX::Ap_list_entry{.Name = "kept"}}};
  auto r = held.Unmarshal(hex("00 05 0A 81 80 04"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "colfer: TRVX.Session.Ap_list length 65537 exceeds 65536 elements");
  EXPECT_EQ(held.Id, 5u);
  EXPECT_EQ(held.Lang, "en");
  // The list whose count failed is left as it was, with its one old entry.
  ASSERT_EQ(held.Ap_list.size(), 1u);
}

// Each input fails inside or after the History list, and the test requires the old two entries,
// the absent one included, to survive unchanged.
TEST(Decoding, AListWhoseDecodeFailsLeavesTheOldList) {
  const TRVX::Doc before{.History = {TRVX::Doc_history{.Version = "v1"}, std::nullopt}};
  for (const char* data : {"0A 02 7F", "0A 02 7F 20 7F", "0A 02 7F 02 FF FF FF FF 0F"}) {
    SCOPED_TRACE(data);
    TRVX::Doc doc = before;
    EXPECT_FALSE(doc.Unmarshal(hex(data)));
    EXPECT_EQ(doc.History, before.History);
  }
}

// A nested record in the data replaces the whole old one: Name "old" and Pid 9 are gone, leaving
// only the decoded Path.
TEST(Decoding, ANestedRecordReplacesTheOldOne) {
  QARTA::Window_info w{.Owner = QARTA::App_info{.Name = "old", .Pid = 9}};
  ASSERT_TRUE(w.Unmarshal(hex("08 02 01 70 7F 7F")));
  EXPECT_EQ(w.Owner, (QARTA::App_info{.Path = "p"}));

  QARTA::Window_info absent;
  // With no Owner in the data a fresh record keeps Owner empty.
  ASSERT_TRUE(absent.Unmarshal(hex("03 01 78 7F")));
  EXPECT_FALSE(absent.Owner);
}

// The decoder accepts encodings that are valid but longer than needed; each must still consume all
// of its bytes and give the expected record.
TEST(Decoding, AcceptsFormsTheEncoderNeverWrites) {
  struct Case {
    const char* name;
    const char* data;
    QARTA::Window_info expected;
  };
  const Case cases[] = {
      {"zero written out", "00 00 07 00 7F", {}},
      {"superfluous continuation bytes", "00 81 80 80 00 7F", {.Timestamp = 1}},
      {"small uint64 in eight bytes", "87 00 00 00 00 00 00 00 05 7F", {.Id = 5}},
      {"text length with continuation bytes", "03 81 00 61 7F", {.Title = "a"}},
      {"negative zero", "81 00 7F", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QARTA::Window_info w;
    auto n = w.Unmarshal(hex(c.data));
    ASSERT_TRUE(n) << n.error().message();
    // Success alone is not enough: the whole input must be consumed.
    EXPECT_EQ(*n, hex(c.data).size());
    EXPECT_EQ(w, c.expected);
  }

  TRVX::Project p;
  ASSERT_TRUE(p.Unmarshal(hex("02 00 05 07 00 01 7F")));
  EXPECT_EQ(p.Cat_idx, 5);
  EXPECT_EQ(p.New_phase_idx, 1);

  // A list count of zero written out empties a list that held an element.
  TRVX::Apps_list apps{.Apps_info = {TRVX::App_info{.App_name = "x"}}};
  ASSERT_TRUE(apps.Unmarshal(hex("00 00 7F")));
  EXPECT_TRUE(apps.Apps_info.empty());

  TRVX::Favorite fav;
  ASSERT_TRUE(fav.Unmarshal(hex("01 80 00 00 00 7F")));
  // The comparison also holds for -0.0f, since -0.0 == 0.0, so it only shows that the score
  // decoded to a zero.
  EXPECT_EQ(fav.Score, 0.0f);
}

}  // namespace
