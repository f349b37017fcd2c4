// Random records of every type survive encode and decode unchanged, and the length that
// MarshalLen gives is exactly what MarshalTo writes. Records are filled through their field
// declarations, so a new field is covered without touching this test.

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "wire/QARTA/window_info.h"
#include "wire/TRVX/apps_list.h"
#include "wire/TRVX/doc.h"
#include "wire/TRVX/event.h"
#include "wire/TRVX/favorite.h"
#include "wire/TRVX/notification.h"
#include "wire/TRVX/project.h"
#include "wire/TRVX/session.h"

namespace {

using Rng = std::mt19937_64;

// randomize uses this to choose the nested-record branch; it matches std::optional only.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
// Only a vector of optional elements counts as a list; a vector of anything else reaches the
// static_assert in randomize.
template <class T>
struct is_list : std::false_type {};
template <class T>
struct is_list<std::vector<std::optional<T>>> : std::true_type {};

// Values near the encoding's form boundaries come up often.
template <class T>
T random_integer(Rng& rng) {
  // Chosen in one draw of four. The negation in case 0 mirrors each edge in two's complement, so
  // signed types get negative values near the same edges; for example, 1 becomes all ones, which
  // is -1 as int32.
  static const std::uint64_t edges[] = {0, 1, 127, 128, 255, 256, 16383, 16384, (1ull << 49) - 1, 1ull << 49,
                                        (1ull << 56) - 1, 1ull << 56, 1ull << 63, ~0ull};
  std::uint64_t raw;
  // A quarter of draws come from the edges table, a quarter are below 300, and the rest are a
  // random word shifted right by 0 to 63 bits. The shift spreads values over every bit length
  // instead of crowding them near the top.
  switch (rng() % 4) {
    case 0:
      raw = edges[rng() % std::size(edges)];
      if (rng() % 2) raw = 0 - raw;
      break;
    case 1:
      raw = rng() % 300;
      break;
    default:
      raw = rng() >> (rng() % 64);
      break;
  }
  // Narrower types keep only the low bits; 1ull << 49 cast to uint32 becomes 0.
  return static_cast<T>(raw);
}

// Declared ahead of randomize because nested records make the two call each other.
template <class R>
R random_record(Rng& rng, int depth);

template <class T>
void randomize(T& v, Rng& rng, int depth) {
  if constexpr (std::is_same_v<T, bool>) {
    v = rng() % 2;
  } else if constexpr (std::is_same_v<T, float>) {
    // NaN compares unequal to itself; it has its own test.
    const float values[] = {0.0f, -0.0f, 0.5f, -1.25f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(), static_cast<float>(rng() % 100000) / 7};
    v = values[rng() % std::size(values)];
  } else if constexpr (std::is_integral_v<T>) {
    v = random_integer<T>(rng);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // About one string in eight is 100 to 299 bytes long and the rest are 0 to 19; the bytes are
    // arbitrary, zero included.
    const std::size_t n = rng() % 8 == 0 ? 100 + rng() % 200 : rng() % 20;
    v.resize(n);
    for (auto& c : v) c = static_cast<char>(rng());
  } else if constexpr (is_optional<T>::value) {
    // One optional in three is absent.
    if (rng() % 3 == 0)
      v.reset();
    else
      v = random_record<typename T::value_type>(rng, depth + 1);
  } else if constexpr (is_list<T>::value) {
    // Only lists are limited by depth: a list in a record at depth 2 or deeper is empty. A
    // top-level record gets up to four elements, each built at depth 1.
    v.resize(depth > 1 ? 0 : rng() % 5);
    for (auto& element : v) {
      // One element in four is absent, which exercises the rewrite in as_decoded.
      if (rng() % 4 == 0)
        element.reset();
      else
        element = random_record<typename T::value_type::value_type>(rng, depth + 1);
    }
  } else {
    // !sizeof(T) is only evaluated when this branch is instantiated, so the build fails only for a
    // field type that reaches here.
    static_assert(!sizeof(T), "field type not covered by the test");
  }
}

template <class R>
R random_record(Rng& rng, int depth) {
  R record;
  // The fold visits the fields in the order the schema lists them, so a fixed seed always yields
  // the same records.
  std::apply([&](const auto&... field) { (randomize(record.*field.member, rng, depth), ...); },
             wire::colfer::Schema<R>::fields);
  return record;
}

// An absent list element is written as an empty record and comes back present.
template <class R>
R as_decoded(R record) {
  // Rebuilds what decoding gives back: present nested records are normalized in place, and each
  // absent list element becomes a default record, itself normalized in turn.
  std::apply(
      [&](const auto&... field) {
        (
            [&](auto& v) {
              using T = std::remove_reference_t<decltype(v)>;
              if constexpr (is_optional<T>::value) {
                if (v) *v = as_decoded(*v);
              } else if constexpr (is_list<T>::value) {
                for (auto& element : v) element = as_decoded(element.value_or(typename T::value_type::value_type{}));
              }
            }(record.*field.member),
            ...);
      },
      wire::colfer::Schema<R>::fields);
  return record;
}

template <class R>
void check_round_trips(const char* name, int count) {
  SCOPED_TRACE(name);
  // Every type starts from the same seed, so a failure repeats on every run.
  Rng rng(20240611);
  for (int i = 0; i < count; ++i) {
    const R original = random_record<R>(rng, 0);
    auto len = original.MarshalLen();
    ASSERT_TRUE(len) << len.error().message();

    // The eight spare bytes let an over-long MarshalTo write without overrunning the buffer; its
    // return value must still equal len. Any byte within len that it never writes keeps 0xEE and
    // then differs from MarshalBinary's output.
    std::vector<std::uint8_t> buf(*len + 8, 0xEE);
    ASSERT_EQ(original.MarshalTo(buf), *len);
    buf.resize(*len);

    auto binary = original.MarshalBinary();
    ASSERT_TRUE(binary);
    ASSERT_EQ(*binary, buf);

    R decoded;
    // Unmarshal must consume exactly the bytes that were written, no fewer.
    auto n = decoded.Unmarshal(buf);
    ASSERT_TRUE(n) << n.error().message();
    ASSERT_EQ(*n, *len);
    // The original is normalized first because absent list elements come back present.
    ASSERT_EQ(decoded, as_decoded(original)) << "record " << i;
  }
}

TEST(RoundTrip, RandomRecordsOfEveryType) {
  // 300 records for each of the 13 types below.
  constexpr int n = 300;
  check_round_trips<QARTA::App_info>("QARTA::App_info", n);
  check_round_trips<QARTA::Window_info>("QARTA::Window_info", n);
  check_round_trips<TRVX::Reconnect_req>("TRVX::Reconnect_req", n);
  check_round_trips<TRVX::Session>("TRVX::Session", n);
  check_round_trips<TRVX::Ap_list_entry>("TRVX::Ap_list_entry", n);
  check_round_trips<TRVX::Event>("TRVX::Event", n);
  check_round_trips<TRVX::Project>("TRVX::Project", n);
  check_round_trips<TRVX::Doc>("TRVX::Doc", n);
  check_round_trips<TRVX::Doc_history>("TRVX::Doc_history", n);
  check_round_trips<TRVX::Favorite>("TRVX::Favorite", n);
  check_round_trips<TRVX::Notification>("TRVX::Notification", n);
  check_round_trips<TRVX::App_info>("TRVX::App_info", n);
  check_round_trips<TRVX::Apps_list>("TRVX::Apps_list", n);
}

}  // namespace
