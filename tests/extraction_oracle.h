#ifndef HISTOGRAM_TESTS_EXTRACTION_ORACLE_H
#define HISTOGRAM_TESTS_EXTRACTION_ORACLE_H

#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "reader.h"

using histogram::count_result;
using histogram::number_result;
using histogram::read_status;
using histogram::token_reader;

// What one read gave: how it ended, the value's bits when it succeeded, and how many
// characters of the input had been consumed afterwards.
struct read_outcome {
  read_status status;
  std::uint64_t bits;
  std::uint64_t position;

  bool operator==(const read_outcome& o) const {
    return status == o.status && (status != read_status::ok || bits == o.bits) &&
           position == o.position;
  }
};

enum class read_kind { count, number };

inline std::uint64_t bits_of(double x) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// One read of standard formatted extraction, the behaviour token_reader must reproduce.
inline read_outcome extract(std::istringstream& in, read_kind kind) {
  in.clear();
  // Extraction skips the white space first too, so this moves the position no further.
  in >> std::ws;
  const bool only_space = in.eof();
  read_outcome out{read_status::ok, 0, 0};
  bool range = false;
  if (kind == read_kind::count) {
    size_t v = 0;
    in >> v;
    out.bits = v;
    range = v == std::numeric_limits<size_t>::max();
  } else {
    double v = 0;
    in >> v;
    out.bits = bits_of(v);
    range = v == std::numeric_limits<double>::max() || v == -std::numeric_limits<double>::max();
  }
  if (in.fail()) {
    out.status = only_space ? read_status::end_of_input
                 : range    ? read_status::out_of_range
                            : read_status::invalid;
  }
  in.clear();
  out.position = static_cast<std::uint64_t>(in.tellg());
  return out;
}

inline read_outcome read_with(token_reader& reader, read_kind kind) {
  if (kind == read_kind::count) {
    const count_result r = reader.read_count();
    return {r.status, r.value, reader.consumed()};
  }
  const number_result r = reader.read_number();
  return {r.status, bits_of(r.value), reader.consumed()};
}

// Reads `kinds` ('c' a count, 'n' a number) from `reader`, each run of numbers with one call of
// read_numbers, and stops after the first failure. The outcomes are those of the single reads;
// a position is known only after the last read of a call, and is `unknown` before it.
inline constexpr std::uint64_t unknown = ~std::uint64_t{0};
inline std::vector<read_outcome> read_batched(token_reader& reader, const std::string& kinds) {
  std::vector<read_outcome> outcomes;
  for (size_t i = 0; i < kinds.size();) {
    if (kinds[i] == 'c') {
      outcomes.push_back(read_with(reader, read_kind::count));
      if (outcomes.back().status != read_status::ok) break;
      ++i;
      continue;
    }
    const size_t run = kinds.find_first_not_of('n', i) == std::string::npos
                           ? kinds.size() - i
                           : kinds.find_first_not_of('n', i) - i;
    std::vector<double> values;
    const read_status status = reader.read_numbers(values, run);
    for (const double x : values) outcomes.push_back({read_status::ok, bits_of(x), unknown});
    if (status != read_status::ok) outcomes.push_back({status, 0, unknown});
    outcomes.back().position = reader.consumed();
    if (status != read_status::ok) break;
    i += run;
  }
  return outcomes;
}

// Whether `actual` agrees with `expected` where its position is known.
inline bool agrees(const read_outcome& actual, const read_outcome& expected) {
  return actual.status == expected.status &&
         (actual.status != read_status::ok || actual.bits == expected.bits) &&
         (actual.position == unknown || actual.position == expected.position);
}

inline std::string describe(const read_outcome& o) {
  std::ostringstream s;
  s << "{status " << static_cast<int>(o.status) << ", bits 0x" << std::hex << o.bits << std::dec
    << ", position " << o.position << "}";
  return s.str();
}

#endif
