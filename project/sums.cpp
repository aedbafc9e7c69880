// Exact sums of weights (sums.h).

#include "sums.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "digits.h"

#if HISTOGRAM_VECTOR_COUNTS
#include <immintrin.h>
#endif

namespace histogram {

namespace {

constexpr std::uint64_t digit_mask = 0xFFFFFFFF;
// The places a cell holds: its digit's bits.
constexpr std::int64_t cell_places = 32;
// Pieces added to a cell between normalisings: each below 2^32, to a cell within 2^32 after one.
constexpr std::uint64_t normalise_after = std::uint64_t{1} << 30;
// A normalised top cell stays within this, or the window grows a cell.
constexpr std::int64_t top_bound = std::int64_t{1} << 31;
// Places, in units of 2^-1074: a double's least significant bit is at 0 to 2045, and its
// significand ends 52 places above; a 64-bit integer's lies at 1074 to 1137. The window never
// needs to reach beyond the three cells from that of place 2045 and 128 bits of carries, which
// more weights than could ever be added do not fill: its end.
constexpr std::int64_t integer_place = 1074;
constexpr std::int64_t window_end = 2016 + 3 * 32 + 128;

// Up to this many bins, the quick way adds to four lanes of cells, and up to the fewer to
// eight.
constexpr size_t few_bins = 64;
constexpr size_t very_few_bins = 16;

constexpr std::uint8_t plus_infinity = 1;
constexpr std::uint8_t minus_infinity = 2;
constexpr std::uint8_t not_a_number = 4;

std::int64_t floor32(std::int64_t place) { return place - (place & 31); }

// The digit of a cell, 0 to 2^32 - 1, and what it carries: cell = carry * 2^32 + digit.
std::int64_t digit_of(std::int64_t cell) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(cell) & digit_mask);
}
std::int64_t carry_of(std::int64_t cell) {
  return (cell - digit_of(cell)) / (std::int64_t{1} << 32);
}

// Normalises the `count` cells at `cells`, carries from each to the next: every cell but the
// top then holds its digit. Returns the top.
std::int64_t normalise_cells(std::int64_t* cells, size_t count) {
  for (size_t j = 0; j + 1 < count; ++j) {
    const std::int64_t carry = carry_of(cells[j]);
    cells[j] -= carry * (std::int64_t{1} << 32);
    cells[j + 1] += carry;
  }
  return cells[count - 1];
}

int bit_length(std::uint32_t x) {
  int bits = 0;
  for (; x != 0; x >>= 1) ++bits;
  return bits;
}

// The double nearest to a whole number of 2^-1074 units, from `count` digits of 32 bits (lowest
// first, the last one not 0, or none at all) whose first is worth 2^base units, ties to even:
// exact below 2^53 units, an infinity beyond the largest double.
double nearest_double(const std::uint32_t* digits, size_t count, std::int64_t base) {
  if (count == 0) return 0;
  const auto digit = [&](size_t from_top) -> std::uint64_t {
    return from_top < count ? digits[count - 1 - from_top] : 0;
  };
  // The 64 bits from the highest bit set, and whether any bit below them is.
  const int top_bits = bit_length(digits[count - 1]);
  const int shift = 32 - top_bits;
  const std::uint64_t high = digit(0) << 32 | digit(1);
  const std::uint64_t low = digit(2);
  const std::uint64_t top64 = high << shift | (low << shift) >> 32;
  bool below = ((low << shift) & digit_mask) != 0;
  for (size_t j = 3; j < count && !below; ++j) below = digit(j) != 0;
  // Its place: 2^0 is place 1074.
  std::int64_t place = base + static_cast<std::int64_t>(count - 1) * 32 + top_bits - 1;
  std::uint64_t significand = top64 >> 11;  // 53 bits, the top one set
  const bool half = ((top64 >> 10) & 1) != 0;
  below = below || (top64 & 0x3FF) != 0;
  if (half && (below || (significand & 1) != 0)) {
    ++significand;
    if (significand == std::uint64_t{1} << 53) {
      significand >>= 1;
      ++place;
    }
  }
  // Below 2^53 units the number has at most 53 bits, none rounded, and is its own bits: a
  // subnormal, or a normal double of the least exponent, whose biased exponent 1 is bit 52.
  // Else the biased exponent is the top's place less 51.
  std::uint64_t bits = 0;
  if (place <= 52) {
    bits = significand >> (52 - place);
  } else {
    const std::int64_t biased = place - 51;
    if (biased >= 2047) return std::numeric_limits<double>::infinity();
    bits =
        static_cast<std::uint64_t>(biased) << 52 | (significand & ((std::uint64_t{1} << 52) - 1));
  }
  double x = 0;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

}  // namespace

exact_sums::exact_sums(size_t bin_count, std::uint64_t normalise_every)
    : bin_count_(bin_count),
      lanes_(bin_count <= very_few_bins ? 8
             : bin_count <= few_bins    ? 4
                                        : 1),
      specials_(bin_count, 0),
      normalise_after_(std::clamp<std::uint64_t>(normalise_every, 1, normalise_after)) {}

exact_sums::exact_sums(const state& saved)
    : bin_count_(saved.specials.size()), base_(saved.base), cells_(saved.cells) {
  const size_t n = saved.specials.size();
  if ((cells_ == 0 ? !saved.digits.empty()
                   : saved.digits.size() / cells_ != n || saved.digits.size() % cells_ != 0) ||
      base_ < 0 || base_ % 32 != 0 || cells_ > static_cast<size_t>(window_end / 32) ||
      base_ + 32 * static_cast<std::int64_t>(cells_) > window_end) {
    throw std::invalid_argument("a state of sums whose sizes or window do not agree");
  }
  for (size_t i = 0; i < saved.digits.size(); ++i) {
    const std::int64_t cell = saved.digits[i];
    const bool top = i % cells_ == cells_ - 1;
    if (top ? cell <= -top_bound || cell >= top_bound
            : cell < 0 || cell > std::int64_t{0xFFFFFFFF}) {
      throw std::invalid_argument("a state of sums with a cell beyond its digit");
    }
  }
  for (const std::uint8_t s : saved.specials) {
    if (s > 7) throw std::invalid_argument("a state of sums with a bin's specials beyond 7");
  }
  digits_ = saved.digits;
  specials_ = saved.specials;
}

void exact_sums::widen(std::int64_t low, std::int64_t high) {
  // Wanted: the cell of `low` in the window, and the three cells from that of `high`, with a cell
  // above them for carries where the window is new; beyond that, half the window again, so that
  // weights of growing magnitudes widen it a few times, not every time.
  const std::int64_t slack = static_cast<std::int64_t>(cells_ / 2) * 32;
  std::int64_t base = cells_ == 0 ? floor32(low) : base_;
  std::int64_t end = cells_ == 0 ? floor32(high) + 4 * cell_places
                                 : base_ + static_cast<std::int64_t>(cells_) * 32;
  if (floor32(low) < base) base = std::max<std::int64_t>(floor32(low) - slack, 0);
  if (floor32(high) + 3 * cell_places > end) end = floor32(high) + 3 * cell_places + slack;
  end = std::min(end, window_end);
  const auto cells = static_cast<size_t>((end - base) / 32);
  if (base == base_ && cells == cells_) return;
  const size_t rows = lanes_ * bin_count_;
  std::vector<std::int64_t> digits(rows * cells, 0);
  if (cells_ > 0) {
    const auto shift = static_cast<size_t>((base_ - base) / 32);
    for (size_t row = 0; row < rows; ++row) {
      std::copy_n(digits_.begin() + static_cast<std::ptrdiff_t>(row * cells_), cells_,
                  digits.begin() + static_cast<std::ptrdiff_t>(row * cells + shift));
    }
  }
  digits_.swap(digits);
  base_ = base;
  cells_ = cells;
}

void exact_sums::normalise() {
  since_normal_ = 0;
  if (cells_ == 0) return;
  for (;;) {
    bool grow = false;
    for (size_t row = 0; row < lanes_ * bin_count_; ++row) {
      const std::int64_t top = normalise_cells(&digits_[row * cells_], cells_);
      grow = grow || top <= -top_bound || top >= top_bound;
    }
    const std::int64_t end = base_ + static_cast<std::int64_t>(cells_) * 32;
    if (!grow || end == window_end) return;
    // A sum whose carries reach beyond the top: a cell more above it for every bin.
    widen(base_, end - 2 * cell_places);
  }
}

void exact_sums::before_adding(std::uint64_t adds) {
  if (since_normal_ + adds > normalise_after_) normalise();
  since_normal_ += adds;
}

void exact_sums::add_pieces(size_t bin, std::int64_t place, std::uint64_t significand,
                            bool negative) {
  if (cells_ == 0 || place < base_ ||
      (place - base_) / 32 + 3 > static_cast<std::int64_t>(cells_)) {
    widen(place, place);
  }
  const auto offset = static_cast<std::uint64_t>(place - base_);
  const unsigned shift = offset % 32;
  // The significand, of up to 64 bits, shifted to its place among three cells: bits 0 to 95.
  const std::uint64_t low = significand << shift;
  const std::uint64_t high = shift == 0 ? 0 : significand >> (64 - shift);
  std::int64_t* cells = &digits_[bin * cells_ + static_cast<size_t>(offset / 32)];
  const auto piece0 = static_cast<std::int64_t>(low & digit_mask);
  const auto piece1 = static_cast<std::int64_t>(low >> 32);
  const auto piece2 = static_cast<std::int64_t>(high);
  if (negative) {
    cells[0] -= piece0;
    cells[1] -= piece1;
    cells[2] -= piece2;
  } else {
    cells[0] += piece0;
    cells[1] += piece1;
    cells[2] += piece2;
  }
}

void exact_sums::add_double(size_t bin, std::uint64_t bits) {
  const bool negative = (bits >> 63) != 0;
  const std::uint64_t exponent = (bits >> 52) & 0x7FF;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0x7FF) {
    specials_[bin] |= fraction != 0 ? not_a_number : negative ? minus_infinity : plus_infinity;
    return;
  }
  if (exponent == 0 && fraction == 0) return;
  // A normal double is (2^52 + fraction) * 2^(exponent - 1075), its least significant bit at
  // place exponent - 1; a subnormal is fraction * 2^-1074, at place 0.
  const std::uint64_t significand = exponent == 0 ? fraction : fraction | std::uint64_t{1} << 52;
  const auto place = static_cast<std::int64_t>(exponent == 0 ? 0 : exponent - 1);
  add_pieces(bin, place, significand, negative);
}

// The quick way, for as long as it lasts: a normal weight within the window, and a bin that is
// not left out. Each of a few lanes, a weight each in turn, has cells of its own where bins are
// few, so that additions to the same cells need not wait for each other.
template <typename Bin>
size_t exact_sums::add_quickly(const Bin* bins, const double* weights, size_t from, size_t to) {
  if (cells_ < 3) return from;
  const size_t n = bin_count_;
  const size_t row = cells_;
  // The offsets from the window's base of the places that have three cells in it, and that are
  // those of normal doubles (not of infinities and NaNs, place 2046).
  const std::int64_t last =
      std::min<std::int64_t>(static_cast<std::int64_t>(cells_ - 3) * 32 + 31, 2045 - base_);
  if (last < 0) return from;
  const auto last_offset = static_cast<std::uint64_t>(last);
  const auto base = static_cast<std::uint64_t>(base_);
  const size_t lane_mask = lanes_ - 1;
  std::int64_t* const digits = digits_.data();
  for (size_t i = from; i < to; ++i) {
    const Bin bin = bins[i];
    std::uint64_t bits = 0;
    std::memcpy(&bits, &weights[i], sizeof bits);
    // exponent - 1 is the place of a normal double's least significant bit; a subnormal or zero
    // (exponent 0) wraps round to beyond any offset.
    const std::uint64_t offset = ((bits >> 52) & 0x7FF) - 1 - base;
    if (bin >= n || offset > last_offset) return i;
    const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1}
                                                                                    << 52;
    const unsigned shift = offset % 32;
    const std::uint64_t low = significand << shift;
    // The bits of significand << shift above the low 64, with no shift by 64 where shift is 0.
    const std::uint64_t high = (significand >> 1) >> (63 - shift);
    // All ones where the weight is negative: x ^ sign - sign is then -x, else x.
    const auto sign = static_cast<std::int64_t>(0 - (bits >> 63));
    std::int64_t* cells =
        digits + ((i & lane_mask) * n + static_cast<size_t>(bin)) * row + offset / 32;
    cells[0] += (static_cast<std::int64_t>(low & digit_mask) ^ sign) - sign;
    cells[1] += (static_cast<std::int64_t>(low >> 32) ^ sign) - sign;
    cells[2] += (static_cast<std::int64_t>(high) ^ sign) - sign;
  }
  return to;
}

namespace {

#if HISTOGRAM_VECTOR_COUNTS
// What add_quads needs of the sums: where the cells are, and the window's bounds as add_quickly
// takes them.
struct quick_window {
  std::int64_t* digits;
  std::uint64_t bin_count;
  std::uint64_t row;          // cells a row
  std::uint64_t lane_stride;  // cells from a lane's row of a bin to the next lane's, or 0
  bool eight_lanes;           // the lanes of every other four weights 4 to 7, else 0 to 3
  std::uint64_t base;
  std::uint64_t last_offset;
};

// x, or -x where sign is all ones, in the lanes where counted is all ones; else 0.
__attribute__((target("avx2"))) inline __m256i signed_piece(__m256i x, __m256i sign,
                                                            __m256i counted) {
  return _mm256_and_si256(_mm256_sub_epi64(_mm256_xor_si256(x, sign), sign), counted);
}

// The quick way four weights at a time (AVX2), as add_quickly adds each, a lane each: the pieces
// and the cells of four weights in the registers, then each added to its three cells. A weight
// that is 0 or left out adds 0, to its lane's first cells. Returns where it stopped: at the four
// among which one needs the way one at a time, or where fewer than four are left.
template <typename Bin>
__attribute__((target("avx2"))) size_t add_quads(const quick_window& window, const Bin* bins,
                                                 const double* weights, size_t from, size_t to) {
  const __m256i exponent_mask = _mm256_set1_epi64x(0x7FF);
  const __m256i fraction_mask = _mm256_set1_epi64x((std::int64_t{1} << 52) - 1);
  const __m256i implicit_bit = _mm256_set1_epi64x(std::int64_t{1} << 52);
  const __m256i base_and_one = _mm256_set1_epi64x(static_cast<std::int64_t>(window.base + 1));
  // Unsigned comparisons as signed ones, each side's top bit flipped.
  const __m256i flip = _mm256_set1_epi64x(std::numeric_limits<std::int64_t>::min());
  const __m256i last_flipped =
      _mm256_xor_si256(_mm256_set1_epi64x(static_cast<std::int64_t>(window.last_offset)), flip);
  const __m256i bins_flipped =
      _mm256_xor_si256(_mm256_set1_epi64x(static_cast<std::int64_t>(window.bin_count)), flip);
  const __m256i digit = _mm256_set1_epi64x(static_cast<std::int64_t>(digit_mask));
  const __m256i thirty_one = _mm256_set1_epi64x(31);
  const __m256i sixty_four = _mm256_set1_epi64x(64);
  const __m256i row = _mm256_set1_epi64x(static_cast<std::int64_t>(window.row));
  const auto stride = static_cast<std::int64_t>(window.lane_stride);
  const __m256i first_lanes = _mm256_setr_epi64x(0, stride, 2 * stride, 3 * stride);
  const __m256i other_lanes = window.eight_lanes
                                  ? _mm256_add_epi64(first_lanes, _mm256_set1_epi64x(4 * stride))
                                  : first_lanes;
  const __m256i zero = _mm256_setzero_si256();
  alignas(32) std::int64_t at[4];
  alignas(32) std::int64_t piece0[4];
  alignas(32) std::int64_t piece1[4];
  alignas(32) std::int64_t piece2[4];
  size_t i = from;
  for (; i + 4 <= to; i += 4) {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + i));
    __m256i bin;
    if constexpr (sizeof(Bin) == 4) {
      bin = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bins + i)));
    } else {
      bin = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bins + i));
    }
    const __m256i offset = _mm256_sub_epi64(
        _mm256_and_si256(_mm256_srli_epi64(bits, 52), exponent_mask), base_and_one);
    const __m256i beyond = _mm256_cmpgt_epi64(_mm256_xor_si256(offset, flip), last_flipped);
    const __m256i counted =
        _mm256_andnot_si256(_mm256_cmpeq_epi64(_mm256_slli_epi64(bits, 1), zero),
                            _mm256_cmpgt_epi64(bins_flipped, _mm256_xor_si256(bin, flip)));
    const __m256i missed = _mm256_and_si256(counted, beyond);
    if (_mm256_testz_si256(missed, missed) == 0) break;
    const __m256i significand =
        _mm256_or_si256(_mm256_and_si256(bits, fraction_mask), implicit_bit);
    const __m256i shift = _mm256_and_si256(offset, thirty_one);
    const __m256i low = _mm256_sllv_epi64(significand, shift);
    const __m256i high = _mm256_srlv_epi64(significand, _mm256_sub_epi64(sixty_four, shift));
    const __m256i sign = _mm256_cmpgt_epi64(zero, bits);
    const __m256i cell = _mm256_add_epi64(
        ((i - from) & 4) == 0 ? first_lanes : other_lanes,
        _mm256_and_si256(_mm256_add_epi64(_mm256_mul_epu32(bin, row), _mm256_srli_epi64(offset, 5)),
                         counted));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), cell);
    _mm256_store_si256(reinterpret_cast<__m256i*>(piece0),
                       signed_piece(_mm256_and_si256(low, digit), sign, counted));
    _mm256_store_si256(reinterpret_cast<__m256i*>(piece1),
                       signed_piece(_mm256_srli_epi64(low, 32), sign, counted));
    _mm256_store_si256(reinterpret_cast<__m256i*>(piece2), signed_piece(high, sign, counted));
    for (size_t j = 0; j < 4; ++j) {
      std::int64_t* cells = window.digits + at[j];
      cells[0] += piece0[j];
      cells[1] += piece1[j];
      cells[2] += piece2[j];
    }
  }
  return i;
}
#endif

}  // namespace

template <typename Bin>
void exact_sums::add_doubles(const Bin* bins, const double* weights, size_t size) {
  const size_t n = bin_count_;
#if HISTOGRAM_VECTOR_COUNTS
  const bool quads = path_built(count_path::quads);
#endif
  for (size_t done = 0; done < size;) {
    const size_t end =
        done + static_cast<size_t>(std::min<std::uint64_t>(size - done, normalise_after_));
    before_adding(end - done);
    size_t i = done;
    while (i < end) {
      size_t stop = end;
#if HISTOGRAM_VECTOR_COUNTS
      // Four at a time where the processor can, and the cells' indices have 32 bits; then one at
      // a time for the four where that stopped.
      if (quads) {
        const std::int64_t last =
            std::min<std::int64_t>(static_cast<std::int64_t>(cells_) * 32 - 65, 2045 - base_);
        if (cells_ >= 3 && last >= 0 && lanes_ * n * cells_ < (std::uint64_t{1} << 32)) {
          const quick_window window{digits_.data(),
                                    n,
                                    cells_,
                                    lanes_ > 1 ? n * cells_ : 0,
                                    lanes_ == 8,
                                    static_cast<std::uint64_t>(base_),
                                    static_cast<std::uint64_t>(last)};
          i = add_quads(window, bins, weights, i, end);
        }
        stop = std::min(end, i + 4);
      }
#endif
      while (i < stop) {
        i = add_quickly(bins, weights, i, stop);
        if (i == stop) break;
        // One the quick way leaves: left out, 0, subnormal, infinite or NaN, or beyond the window.
        if (bins[i] < n) {
          std::uint64_t bits = 0;
          std::memcpy(&bits, &weights[i], sizeof bits);
          add_double(static_cast<size_t>(bins[i]), bits);
        }
        ++i;
      }
    }
    done = end;
  }
}

template <typename Bin, typename W>
void exact_sums::add(const Bin* bins, const W* weights, size_t size) {
  const size_t n = bin_count_;
  if constexpr (std::is_same_v<W, double>) {
    add_doubles(bins, weights, size);
  } else if constexpr (std::is_same_v<W, std::int64_t> || std::is_same_v<W, std::uint64_t>) {
    for (size_t done = 0; done < size;) {
      const size_t end =
          done + static_cast<size_t>(std::min<std::uint64_t>(size - done, normalise_after_));
      before_adding(end - done);
      for (size_t i = done; i < end; ++i) {
        if (bins[i] >= n || weights[i] == 0) continue;
        const W w = weights[i];
        // The magnitude as unsigned, which holds that of the most negative too.
        const bool negative = w < 0;
        const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(w)
                                                 : static_cast<std::uint64_t>(w);
        add_pieces(static_cast<size_t>(bins[i]), integer_place, magnitude, negative);
      }
      done = end;
    }
  } else {
    // The other types convert to doubles exactly, a block at a time.
    constexpr size_t block = 1024;
    double converted[block];
    for (size_t done = 0; done < size;) {
      const size_t part = std::min(block, size - done);
      for (size_t i = 0; i < part; ++i) converted[i] = to_double(weights[done + i]);
      add_doubles(bins + done, converted, part);
      done += part;
    }
  }
}

void exact_sums::add(const exact_sums& other) {
  if (other.bin_count_ != bin_count_) {
    throw std::invalid_argument("sums of " + decimal_text(other.bin_count_) +
                                " bins added to sums of " + decimal_text(bin_count_));
  }
  add(other, nullptr);
}

void exact_sums::add(const exact_sums& other, const size_t* bin_of) {
  const auto to_bin = [&](size_t bin) { return bin_of == nullptr ? bin : bin_of[bin]; };
  for (size_t bin = 0; bin < other.bin_count_; ++bin)
    specials_[to_bin(bin)] |= other.specials_[bin];
  if (other.cells_ == 0) return;
  // The other's cells in one lane, normalised: each then within 2^32, one piece more a cell.
  exact_sums folded(other);
  folded.fold_lanes();
  const std::int64_t other_end = folded.base_ + static_cast<std::int64_t>(folded.cells_) * 32;
  if (cells_ == 0 || folded.base_ < base_ ||
      other_end > base_ + static_cast<std::int64_t>(cells_) * 32) {
    widen(folded.base_, other_end - 3 * cell_places);
  }
  before_adding(1);
  const auto shift = static_cast<size_t>((folded.base_ - base_) / 32);
  for (size_t bin = 0; bin < folded.bin_count_; ++bin) {
    const std::int64_t* from = &folded.digits_[bin * folded.cells_];
    std::int64_t* to = &digits_[to_bin(bin) * cells_ + shift];
    for (size_t j = 0; j < folded.cells_; ++j) to[j] += from[j];
  }
}

void exact_sums::fold_lanes() {
  normalise();
  if (lanes_ > 1) {
    const size_t row_cells = bin_count_ * cells_;
    for (size_t lane = 1; lane < lanes_; ++lane) {
      for (size_t j = 0; j < row_cells; ++j) digits_[j] += digits_[lane * row_cells + j];
    }
    digits_.resize(row_cells);
    lanes_ = 1;
    normalise();
  }
}

double exact_sums::rounded(size_t bin) const {
  const std::uint8_t special = specials_[bin];
  if ((special & not_a_number) != 0 || special == (plus_infinity | minus_infinity)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (special != 0) {
    return special == plus_infinity ? std::numeric_limits<double>::infinity()
                                    : -std::numeric_limits<double>::infinity();
  }
  if (cells_ == 0) return 0;
  // The bin's cells of every lane, each normalised with two cells above the top for its
  // carries, which leaves each cell within 2^32, and added.
  std::vector<std::int64_t> cells(cells_ + 2, 0);
  std::vector<std::int64_t> lane_cells(cells_ + 2);
  for (size_t lane = 0; lane < lanes_; ++lane) {
    const std::int64_t* from = &digits_[(lane * bin_count_ + bin) * cells_];
    std::copy_n(from, cells_, lane_cells.begin());
    lane_cells[cells_] = 0;
    lane_cells[cells_ + 1] = 0;
    normalise_cells(lane_cells.data(), lane_cells.size());
    for (size_t j = 0; j < cells.size(); ++j) cells[j] += lane_cells[j];
  }
  const bool negative = normalise_cells(cells.data(), cells.size()) < 0;
  if (negative) {
    for (std::int64_t& cell : cells) cell = -cell;
    normalise_cells(cells.data(), cells.size());
  }
  // Digits of 32 bits, the top cell's two: it is at least 0 and below 2^63 now.
  std::vector<std::uint32_t> digits(cells.size() + 1);
  for (size_t j = 0; j < cells.size(); ++j) {
    const auto cell = static_cast<std::uint64_t>(cells[j]);
    digits[j] = static_cast<std::uint32_t>(cell & digit_mask);
    if (j + 1 == cells.size()) digits[j + 1] = static_cast<std::uint32_t>(cell >> 32);
  }
  size_t count = digits.size();
  while (count > 0 && digits[count - 1] == 0) --count;
  const double magnitude = nearest_double(digits.data(), count, base_);
  return negative ? -magnitude : magnitude;
}

double exact_sums::sum(size_t bin) const { return rounded(bin); }

void exact_sums::write_sums(double* out) const {
  for (size_t bin = 0; bin < bin_count_; ++bin) out[bin] = rounded(bin);
}

exact_sums::state exact_sums::saved() const {
  exact_sums copy(*this);
  copy.fold_lanes();
  return state{copy.base_, copy.cells_, std::move(copy.digits_), std::move(copy.specials_)};
}

template <typename T, typename W>
void add_weights(const bin_plan& plan, const T* numbers, const W* weights, size_t size,
                 exact_sums& sums, std::uint64_t first_index) {
  constexpr size_t block = 1024;
  if (plan.bin_count() > std::numeric_limits<std::uint32_t>::max()) {
    // More bins than 32 bits count: each number's bin one at a time.
    size_t bins[block];
    for (size_t done = 0; done < size;) {
      const size_t part = std::min(block, size - done);
      for (size_t i = 0; i < part; ++i) {
        bins[i] = plan.bin_index(to_double(numbers[done + i]), first_index + done + i);
      }
      sums.add(bins, weights + done, part);
      done += part;
    }
    return;
  }
  // The bins of many numbers at a time where bins are many, which measured faster: the finding
  // of bins and the adding of weights each keep to their own data for longer.
  const size_t at_once = plan.bin_count() <= few_bins ? block : 16 * block;
  std::vector<std::uint32_t> bins(std::min(at_once, size));
  const bin_counter finder(plan, nullptr, 0);
  for (size_t done = 0; done < size;) {
    const size_t part = std::min(at_once, size - done);
    finder.find_bins(numbers + done, part, bins.data(), first_index + done);
    sums.add(bins.data(), weights + done, part);
    done += part;
  }
}

// Bins as size_t, and where size_t is 32 bits (which uint32_t has already), as 64-bit integers.
using wide_bin = std::conditional_t<sizeof(size_t) == sizeof(std::uint32_t), std::uint64_t, size_t>;

// The element types of the weights, and of the numbers with them: each of the one with each of
// the other.
#define HISTOGRAM_NUMBERS_WEIGHTS(T, W)                                                     \
  template void add_weights<T, W>(const bin_plan& plan, const T* numbers, const W* weights, \
                                  size_t size, exact_sums& sums, std::uint64_t first_index);
#define HISTOGRAM_WEIGHTS(W)                                                                       \
  template void exact_sums::add<std::uint32_t, W>(const std::uint32_t* bins, const W* weights,     \
                                                  size_t size);                                    \
  template void exact_sums::add<wide_bin, W>(const wide_bin* bins, const W* weights, size_t size); \
  HISTOGRAM_NUMBERS_WEIGHTS(double, W)                                                             \
  HISTOGRAM_NUMBERS_WEIGHTS(float, W)                                                              \
  HISTOGRAM_NUMBERS_WEIGHTS(half_bits, W)                                                          \
  HISTOGRAM_NUMBERS_WEIGHTS(std::int8_t, W)                                                        \
  HISTOGRAM_NUMBERS_WEIGHTS(std::uint8_t, W)                                                       \
  HISTOGRAM_NUMBERS_WEIGHTS(std::int16_t, W)                                                       \
  HISTOGRAM_NUMBERS_WEIGHTS(std::uint16_t, W)                                                      \
  HISTOGRAM_NUMBERS_WEIGHTS(std::int32_t, W)                                                       \
  HISTOGRAM_NUMBERS_WEIGHTS(std::uint32_t, W)                                                      \
  HISTOGRAM_NUMBERS_WEIGHTS(std::int64_t, W)                                                       \
  HISTOGRAM_NUMBERS_WEIGHTS(std::uint64_t, W)
HISTOGRAM_WEIGHTS(double)
HISTOGRAM_WEIGHTS(float)
HISTOGRAM_WEIGHTS(half_bits)
HISTOGRAM_WEIGHTS(std::int8_t)
HISTOGRAM_WEIGHTS(std::uint8_t)
HISTOGRAM_WEIGHTS(std::int16_t)
HISTOGRAM_WEIGHTS(std::uint16_t)
HISTOGRAM_WEIGHTS(std::int32_t)
HISTOGRAM_WEIGHTS(std::uint32_t)
HISTOGRAM_WEIGHTS(std::int64_t)
HISTOGRAM_WEIGHTS(std::uint64_t)
#undef HISTOGRAM_WEIGHTS
#undef HISTOGRAM_NUMBERS_WEIGHTS

}  // namespace histogram
