// The size and list limits at their boundaries. Each case holds at most a few texts of about
// 16 MiB; nothing here allocates more than that per record.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/wire/bytes.h"
#include "wire/QARTA/window_info.h"
#include "wire/TRVX/apps_list.h"
#include "wire/TRVX/doc.h"
#include "wire/TRVX/notification.h"
#include "wire/TRVX/project.h"
#include "wire/TRVX/session.h"

namespace {

using namespace wire_test;
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t size_max = 16777216;

template <class R>
std::string marshal_len_error(const R& record) {
  auto len = record.MarshalLen();
  if (len) return "no error";
  EXPECT_EQ(len.error().kind(), wire::ErrorKind::ColferMax);
  return len.error().message();
}

// A record with one text field at index 3 that fills the data to exactly `total` bytes,
// without its end byte: header, four length bytes, then the text.
Bytes text_filling(std::size_t total, std::uint8_t header) {
  const std::size_t n = total - 5;
  Bytes data(total, 'x');
  data[0] = header;
  data[1] = static_cast<std::uint8_t>(n | 0x80);
  data[2] = static_cast<std::uint8_t>((n >> 7) | 0x80);
  data[3] = static_cast<std::uint8_t>((n >> 14) | 0x80);
  data[4] = static_cast<std::uint8_t>(n >> 21);
  return data;
}

TEST(Limits, TextLongerThanTheLimitFailsToMeasure) {
  std::string big(size_max + 1, 'x');

  QARTA::Window_info w;
  w.Title = std::move(big);
  EXPECT_EQ(marshal_len_error(w), "colfer: field QARTA.Window_info.title exceeds 16777216 bytes");
  EXPECT_FALSE(w.MarshalBinary());
  big = std::move(w.Title);

  QARTA::Window_info owned{.Owner = QARTA::App_info{}};
  owned.Owner->Name = std::move(big);
  EXPECT_EQ(marshal_len_error(owned), "colfer: field QARTA.App_info.name exceeds 16777216 bytes");
  big = std::move(owned.Owner->Name);

  TRVX::Project p{.Ref = "first checked"};
  p.Name = std::move(big);
  EXPECT_EQ(marshal_len_error(p), "colfer: field TRVX.Project.Name exceeds 16777216 bytes");
  big = std::move(p.Name);

  TRVX::Reconnect_req req;
  req.Hardware_id = std::move(big);
  EXPECT_EQ(marshal_len_error(req), "colfer: field TRVX.Reconnect_req.hardware_id exceeds 16777216 bytes");
}

TEST(Limits, RecordOfExactlyTheLimitMeasuresButDoesNotDecode) {
  QARTA::Window_info w;
  w.Title.assign(size_max - 6, 'x');  // header, four length bytes, text, end byte
  auto len = w.MarshalLen();
  ASSERT_TRUE(len) << len.error().message();
  EXPECT_EQ(*len, size_max);

  auto bytes = w.MarshalBinary();
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), size_max);
  w.Title.clear();
  w.Title.shrink_to_fit();

  QARTA::Window_info back;
  auto r = back.Unmarshal(*bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "colfer: struct QARTA.Window_info size exceeds 16777216 bytes");
}

TEST(Limits, RecordOverTheLimitFailsToMeasure) {
  QARTA::Window_info w{.Doc = "d"};
  w.Title.assign(size_max - 6, 'x');
  EXPECT_EQ(marshal_len_error(w), "colfer: struct QARTA.Window_info exceeds 16777216 bytes");

  TRVX::Notification n{.Subject = "s"};
  n.Message.assign(size_max - 6, 'x');
  EXPECT_EQ(marshal_len_error(n), "colfer: struct TRVX.Notification exceeds 16777216 bytes");
}

TEST(Limits, ListLimits) {
  TRVX::Apps_list apps;
  apps.Apps_info.resize(65536);
  auto len = apps.MarshalLen();
  ASSERT_TRUE(len);
  EXPECT_EQ(*len, 1 + 3 + 65536 + 1u);

  apps.Apps_info.resize(65537);
  EXPECT_EQ(marshal_len_error(apps), "colfer: field TRVX.Apps_list.apps_info exceeds 65536 elements");

  TRVX::Session s;
  s.Ap_list.resize(65537);
  EXPECT_EQ(marshal_len_error(s), "colfer: field TRVX.Session.Ap_list exceeds 65536 elements");

  // The list ends past the limit: reported right after the list, before the later fields.
  TRVX::Doc doc{.History = {TRVX::Doc_history{}, TRVX::Doc_history{}}};
  doc.History[0]->Version.assign(size_max / 2, 'a');
  doc.History[1]->Version.assign(size_max / 2, 'b');
  EXPECT_EQ(marshal_len_error(doc), "colfer: struct TRVX.Doc size exceeds 16777216 bytes");
}

TEST(Limits, DataRunningOutPastTheLimit) {
  // The record's own text runs to the end of 16 MiB of data: it wanted the byte at the limit.
  {
    QARTA::Window_info w;
    auto r = w.Unmarshal(text_filling(size_max, 0x03));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "colfer: struct QARTA.Window_info size exceeds 16777216 bytes");
    EXPECT_TRUE(w.Title.empty());
  }
  // The Owner runs out of data inside 16 MiB of data.
  {
    Bytes data = hex("08") + text_filling(size_max - 1, 0x00);
    QARTA::Window_info w;
    auto r = w.Unmarshal(data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "colfer: QARTA.Window_info size exceeds 16777216 bytes");
  }
  // A list element runs out of data inside 16 MiB of data.
  {
    Bytes data = hex("00 01") + text_filling(size_max - 2, 0x00);
    TRVX::Apps_list apps;
    auto r = apps.Unmarshal(data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "colfer: TRVX.Apps_list size exceeds 16777216 bytes");
  }
  // The same shortage in smaller data is plain end of data.
  {
    Bytes data = hex("00 01") + text_filling(1000, 0x00);
    TRVX::Apps_list apps;
    auto r = apps.Unmarshal(data);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_end_of_data());
  }
}

}  // namespace
