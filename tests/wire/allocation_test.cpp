// Allocations made by the codec: one buffer per MarshalBinary, none in MarshalLen and
// MarshalTo, one block per decoded list, none sized by a count that fails its limit.

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/wire/bytes.h"
#include "wire/QARTA/window_info.h"
#include "wire/TRVX/apps_list.h"
#include "wire/TRVX/session.h"

namespace {

std::size_t allocations = 0;
std::size_t largest = 0;

}  // namespace

// This file replaces the global allocation functions; GCC mistakes the pairing below for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  ++allocations;
  if (n > largest) largest = n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace wire_test;

struct Counting {
  Counting() { allocations = largest = 0; }
  std::size_t count() const { return allocations; }
};

QARTA::Window_info typical_window() {
  return {.Timestamp = 1718000000,
          .Duration = 42,
          .Title = "Quarterly report - final draft (3).docx - Word - long title",
          .Curated_title = "Quarterly report - final draft (3).docx",
          .Doc = "Quarterly report - final draft (3).docx",
          .Owner = QARTA::App_info{.Name = "Word", .Path = "/Device/HarddiskVolume3/Program Files/Office/WINWORD.EXE", .Pid = 4312},
          .App_cat_nb = 8,
          .Is_monitored = true};
}

TRVX::Session session_with_entries(int n) {
  TRVX::Session s{.Id = 77, .Server = "server.example:443", .Lang = "en"};
  for (int i = 0; i < n; ++i)
    s.Ap_list.push_back(TRVX::Ap_list_entry{.Name = "app", .Name_plural = "apps", .Cat_idx = static_cast<std::uint16_t>(i)});
  return s;
}

TEST(Allocation, EncodingAllocatesOnlyTheOutputBuffer) {
  const auto window = typical_window();
  const auto session = session_with_entries(20);
  std::vector<std::uint8_t> buf(4096);
  {
    Counting c;
    auto bytes = window.MarshalBinary();
    EXPECT_EQ(c.count(), 1u);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(largest, bytes->size());
  }
  {
    Counting c;
    auto bytes = session.MarshalBinary();
    EXPECT_EQ(c.count(), 1u);
    ASSERT_TRUE(bytes);
  }
  {
    Counting c;
    auto len = window.MarshalLen();
    ASSERT_TRUE(len);
    EXPECT_EQ(window.MarshalTo(buf), *len);
    auto slen = session.MarshalLen();
    ASSERT_TRUE(slen);
    EXPECT_EQ(session.MarshalTo(buf), *slen);
    EXPECT_EQ(c.count(), 0u);
  }
}

TEST(Allocation, AListIsDecodedIntoOneBlock) {
  auto bytes = session_with_entries(20).MarshalBinary();
  ASSERT_TRUE(bytes);
  TRVX::Session decoded;
  Counting c;
  ASSERT_TRUE(decoded.Unmarshal(*bytes));
  // Names this short live inside the strings; the server text is longer and takes one.
  EXPECT_EQ(c.count(), 2u);
  EXPECT_EQ(largest, 20 * sizeof(std::optional<TRVX::Ap_list_entry>));
}

TEST(Allocation, ACountOverTheLimitTakesNoStorage) {
  TRVX::Apps_list apps;
  Counting c;
  auto r = apps.Unmarshal(hex("00 FF FF FF FF 0F 7F"));
  ASSERT_FALSE(r);
  EXPECT_LT(largest, 256u);  // only the message text
}

TEST(Allocation, ACountBeyondTheDataTakesNoMoreStorageThanTheDataCouldFill) {
  TRVX::Apps_list apps{.Apps_info = {TRVX::App_info{.App_name = "kept"}}};
  const auto before = apps;
  Counting c;
  auto r = apps.Unmarshal(hex("00 80 80 04 7F 7F"));  // 65536 elements, two of them present
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_end_of_data());
  EXPECT_EQ(largest, 2 * sizeof(std::optional<TRVX::App_info>));
  EXPECT_EQ(apps, before);
}

}  // namespace
