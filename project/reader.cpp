// The token reader (reader.h). In this file, in order: the character tests and the eight-at-a-time
// digit arithmetic of the quick scan; the quick scan itself (scan_plain_number); the buffer, its
// refills and what the reader tells of its position (fill(), token_text(), skip_line(),
// remaining()); the full scan's white space and digits, and read_count(); read_number() and
// read_numbers(), which try the quick scan first; the full scan of a number
// (read_number_carefully()); and the conversion of a token's text where its digits alone do not
// settle its value (convert()).

#include "reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "c_locale.h"
#include "decimal.h"

namespace histogram {

namespace {

constexpr size_t careful_buffer = size_t{1} << 16;

// The characters a token must have in the buffer after its start to be read by the quick scan:
// more than the longest text that scan looks at.
constexpr size_t quick_window = 64;

bool is_space(int c) {
  // The "C" locale's white space, which the stream's sentry skips: ' ', and '\t' to '\r'.
  constexpr std::uint64_t spaces = std::uint64_t{1} << ' ' | std::uint64_t{1} << '\t' |
                                   std::uint64_t{1} << '\n' | std::uint64_t{1} << '\v' |
                                   std::uint64_t{1} << '\f' | std::uint64_t{1} << '\r';
  return static_cast<unsigned>(c) <= ' ' && (spaces >> c & 1) != 0;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The eight characters at p as a number, first character in the lowest byte.
std::uint64_t load_eight(const char* p) {
  const std::uint16_t one = 1;
  unsigned char low = 0;
  std::memcpy(&low, &one, 1);
  std::uint64_t v = 0;
  if (low == 1) {  // little-endian: the bytes are already in that order
    std::memcpy(&v, p, sizeof v);
  } else {
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  }
  return v;
}

// The first character at or after p that is not white space, with the line feeds passed over
// added to `lines`. The buffer's sentinel, a NUL, stops the scan at the end of the text.
const char* skip_white_space(const char* p, std::uint64_t& lines) {
  for (; is_space(static_cast<unsigned char>(*p)); ++p) {
    if (*p == '\n') ++lines;
  }
  return p;
}

// Whether all eight bytes are ASCII digits: each high nibble is 3, and adding 6 to a low
// nibble does not carry out of it.
bool eight_digits(std::uint64_t v) {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0;
  return ((v & high) | (((v + 0x0606060606060606) & high) >> 4)) == 0x3333333333333333;
}

// The value of eight digits of 0 to 9, one a byte, the first in the lowest byte: pairs, then
// quadruples, then the whole, combined by multiplications in parallel lanes.
std::uint64_t eight_digit_value_of_digits(std::uint64_t v) {
  v = v * 10 + (v >> 8);
  constexpr std::uint64_t lanes = 0x000000FF000000FF;
  v = ((v & lanes) * (100 + (std::uint64_t{1000000} << 32)) +
       ((v >> 16) & lanes) * (1 + (std::uint64_t{10000} << 32))) >>
      32;
  return v & 0xFFFFFFFF;
}

// The value of eight ASCII digits.
std::uint64_t eight_digit_value(std::uint64_t v) {
  return eight_digit_value_of_digits(v - 0x3030303030303030);
}

// How many of the eight characters in v, from the lowest byte up, are ASCII digits before the
// first that is not: 0 to 8. With '0' taken away by v ^ 0x30 in each byte, a byte is a digit
// when it is below 10; adding 0x76 sets the top bit of every byte from 10 to 0x7F, and a byte
// from 0x80 on has it set already. A byte above 0x89 carries into the next byte up, but only
// the lowest flagged byte counts, and the digits below it carry nothing.
int leading_digits(std::uint64_t v) {
  const std::uint64_t x = v ^ 0x3030303030303030;
  const std::uint64_t flagged = ((x + 0x7676767676767676) | x) & 0x8080808080808080;
  if (flagged == 0) return 8;
  // The lowest flagged bit, moved to the bottom of its byte, times 0x0001020304050607 puts
  // that byte's index in the top byte.
  const std::uint64_t lowest = (flagged & (0 - flagged)) >> 7;
  return static_cast<int>((lowest * 0x0001020304050607) >> 56);
}

// The value of the first n (1 to 8) ASCII digits in v: the bytes after them are shifted out,
// and zero digits, which are leading zeros of the value, shifted in before them.
std::uint64_t leading_digit_value(std::uint64_t v, int n) {
  return eight_digit_value_of_digits((v - 0x3030303030303030) << (8 * (8 - n)));
}

constexpr std::uint64_t powers_of_ten_below_9[] = {1,      10,      100,      1000,     10000,
                                                   100000, 1000000, 10000000, 100000000};

// What the quick scan found of a plain number: its mantissa, power of ten and sign, and where
// it ends; `end` is null when the token is not plain.
struct plain_number {
  const char* end;
  std::uint64_t mantissa;
  long long power;
  bool minus;
};

// The common token, read in one pass: a sign, at most 19 digits with or without a point, and an
// exponent of at most four digits. It looks at fewer characters than the quick window holds, so
// it needs no test for the end of the buffer. Anything else (more digits, no digits, an
// exponent without digits) it leaves to the full scan, which reads it by the same grammar.
// Inlined into both callers: clang would keep it out of line, a call for every number.
[[gnu::always_inline]] inline plain_number scan_plain_number(const char* p) {
  constexpr plain_number not_plain{nullptr, 0, 0, false};
  constexpr std::ptrdiff_t most_digits = 19;
  const bool minus = *p == '-';
  if (*p == '+' || minus) ++p;
  std::uint64_t mantissa = 0;
  const char* const whole = p;
  // At most 20 digits are looked at, well inside the window; 20 are too many.
  for (unsigned digit = static_cast<unsigned char>(*p) - '0';
       digit < 10 && p - whole <= most_digits; digit = static_cast<unsigned char>(*++p) - '0') {
    mantissa = mantissa * 10 + digit;
  }
  std::ptrdiff_t digits = p - whole;
  if (digits > most_digits) return not_plain;
  long long power = 0;
  if (*p == '.') {
    // The fraction eight characters at a time, with no test per digit: its length varies from
    // number to number, and a loop would guess its end wrong about once a number.
    const char* const fraction = ++p;
    for (int groups = 0; groups < 3; ++groups) {
      const std::uint64_t eight = load_eight(p);
      const int n = leading_digits(eight);
      if (n == 0) break;
      mantissa = mantissa * powers_of_ten_below_9[n] + leading_digit_value(eight, n);
      p += n;
      if (n < 8) break;
    }
    if (is_digit(*p)) return not_plain;  // more than 24 digits after the point
    power = -(p - fraction);
    digits += p - fraction;
  }
  if (digits == 0 || digits > most_digits) return not_plain;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    const bool negative_exponent = *e == '-';
    if (*e == '+' || negative_exponent) ++e;
    const char* const exponent_digits = e;
    long long exponent = 0;
    for (; is_digit(*e); ++e) {
      if (e - exponent_digits == 4) return not_plain;
      exponent = exponent * 10 + (*e - '0');
    }
    if (e == exponent_digits) return not_plain;
    power += negative_exponent ? -exponent : exponent;
    p = e;
  }
  return {p, mantissa, power, minus};
}

}  // namespace

bool can_seek(std::streambuf& source) {
  return source.pubseekoff(0, std::ios_base::cur, std::ios_base::in) != std::streampos(-1);
}

std::streamsize characters_waiting(std::streambuf& source) {
  const std::streamsize buffered = source.in_avail();
  if (buffered > 0) return buffered;
  if (source.sgetc() == std::streambuf::traits_type::eof()) return 0;
  return std::max<std::streamsize>(source.in_avail(), 1);
}

// What the scan of a real number has seen of its digits: the first 19 significant ones as a
// whole number, and the power of ten that the mantissa's point and the exponent give them.
struct token_reader::scan {
  std::uint64_t mantissa = 0;
  int significant = 0;  // significant digits seen, beyond 19 only counted
  long long scale = 0;  // the mantissa's digits count 10^scale, before the exponent
};

token_reader::token_reader(std::streambuf& source, source_reads reads)
    : source_(source),
      read_ahead_(can_seek(source)),
      asks_for_all_(read_ahead_ || reads == source_reads::what_is_there) {
  size_t size = careful_buffer;
  if (read_ahead_) {  // no larger than what is there to read
    const std::optional<std::uint64_t> left = remaining();
    size = left ? static_cast<size_t>(
                      std::clamp<std::uint64_t>(*left + 1, 64, token_reader::read_ahead_block))
                : token_reader::read_ahead_block;
  }
  buffer_.resize(size + 1);  // and the sentinel
}

std::optional<std::uint64_t> token_reader::remaining() {
  if (!read_ahead_) return std::nullopt;
  const std::streampos here = source_.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  const std::streampos last = source_.pubseekoff(0, std::ios_base::end, std::ios_base::in);
  if (here == std::streampos(-1) || last == std::streampos(-1) ||
      source_.pubseekpos(here, std::ios_base::in) != here) {
    return std::nullopt;
  }
  // A source moved past its end, as a file can be, has nothing left.
  const std::uint64_t unread = last > here ? static_cast<std::uint64_t>(last - here) : 0;
  return unread + (end_ - pos_);
}

token_reader::~token_reader() {
  // Give back what was read ahead, so that the source stands just after the last character
  // consumed, as it would after extraction. A source that cannot seek takes back what its own
  // buffer still holds (sputbackc); what it cannot take back, as a pipe cannot, is lost.
  if (end_ <= pos_) return;
  if (read_ahead_) {
    source_.pubseekoff(-static_cast<std::streamoff>(end_ - pos_), std::ios_base::cur,
                       std::ios_base::in);
    return;
  }
  for (size_t i = end_; i > pos_; --i) {
    if (source_.sputbackc(buffer_[i - 1]) == std::streambuf::traits_type::eof()) break;
  }
}

// The part of the buffer from the token's start on is kept (moved to the front), so a token can
// span any number of refills; the buffer grows only when one token fills it. From a source that
// can seek, or whose reads wait for no more than is there, it asks for as much as fits.
//
// Otherwise it asks only for the characters waiting in the source, so it waits for no more
// input than a single read brings. The buffer grows (up to the read-ahead size) when more is
// waiting than fits, so that a pipe is read in large pieces too.
bool token_reader::fill() {
  if (at_end_) return false;
  const size_t keep = word_start_index();
  if (keep > 0) {
    std::memmove(buffer_.data(), buffer_.data() + keep, end_ - keep);
    dropped_ += keep;
    pos_ -= keep;
    end_ -= keep;
    mark_ -= keep;
    buffer_[end_] = '\0';
  }
  word_begin_ = 0;  // where the word of mark_ starts, now known as far as mark_
  word_seen_ = mark_;
  const auto grow_to = [&](size_t size) {
    buffer_.resize(size + 1);
    buffer_[end_] = '\0';
  };
  if (end_ == capacity()) grow_to(capacity() * 2);
  std::streamsize got = 0;
  if (asks_for_all_) {
    got = source_.sgetn(buffer_.data() + end_, static_cast<std::streamsize>(capacity() - end_));
  } else {
    const std::streamsize waiting = characters_waiting(source_);
    if (waiting > 0) {
      const auto wanted = static_cast<size_t>(waiting);
      if (wanted > capacity() - end_ && capacity() < token_reader::read_ahead_block) {
        grow_to(std::min(token_reader::read_ahead_block, std::max(capacity() * 2, end_ + wanted)));
      }
      got = source_.sgetn(buffer_.data() + end_,
                          static_cast<std::streamsize>(std::min(wanted, capacity() - end_)));
    }
  }
  if (got <= 0) {
    at_end_ = true;
    return false;
  }
  end_ += static_cast<size_t>(got);
  taken_ += static_cast<std::uint64_t>(got);
  last_taken_ = static_cast<unsigned char>(buffer_[end_ - 1]);
  buffer_[end_] = '\0';
  return true;
}

int token_reader::peek_slow() {
  while (pos_ == end_) {
    if (!fill()) return end;
  }
  return static_cast<unsigned char>(buffer_[pos_]);
}

bool token_reader::is_space_byte(char c) { return is_space(static_cast<unsigned char>(c)); }

size_t token_reader::word_start_index() const {
  size_t w = mark_;
  while (w > word_seen_ && !is_space_byte(buffer_[w - 1])) --w;
  return w == word_seen_ ? word_begin_ : w;
}

std::string token_reader::text_before_mark(size_t back, size_t limit, bool take_more) {
  size_t n = 0;
  for (;;) {
    // fill() keeps the whole word, so the text stays `back` characters before mark_.
    const size_t first = mark_ - back;
    while (n < limit && first + n < end_ && !is_space_byte(buffer_[first + n])) ++n;
    if (n == limit || first + n < end_ || !take_more || !fill()) break;
  }
  return {buffer_.data() + (mark_ - back), n};
}

std::string token_reader::token_text(size_t limit, bool take_more) {
  return text_before_mark(0, limit, take_more);
}

std::string token_reader::word_text(size_t limit, bool take_more) {
  return text_before_mark(mark_ - word_start_index(), limit, take_more);
}

void token_reader::skip_line() {
  const char* const first = buffer_.data();
  const void* const feed = std::memchr(first + pos_, '\n', end_ - pos_);
  if (feed != nullptr) {
    pos_ = static_cast<size_t>(static_cast<const char*>(feed) - first) + 1;
    ++lines_;
  } else {
    pos_ = end_;
  }
  mark_ = pos_;  // nothing before this needs keeping, and a new word starts here
  word_begin_ = word_seen_ = pos_;
}

// Line feeds are only ever consumed here, by skip_line() and by the white space that
// read_number() and read_numbers() skip themselves, since no token holds one.
bool token_reader::skip_space() {
  for (;;) {
    const char* const first = buffer_.data();
    const char* p = first + pos_;
    const char* const stop = first + end_;
    std::uint64_t lines = lines_;
    p = skip_white_space(p, lines);
    lines_ = lines;
    pos_ = static_cast<size_t>(p - first);
    mark_ = pos_;  // the token starts here; fill() keeps its word
    if (p < stop) return true;
    if (peek_slow() == end) return false;
  }
}

// Takes the run of digits at the current position into `s`: the first 19 significant digits
// into the mantissa (those after a point scaling it down), the rest only counted. Once the
// first significant digit is in, eight digits at a time are checked and added up with a few
// multiplications while they fit in the 19 kept. The scan's state stays in locals meanwhile.
size_t token_reader::scan_digits(scan& s, bool fraction) {
  std::uint64_t mantissa = s.mantissa;
  int significant = s.significant;
  long long scale = s.scale;
  size_t n = 0;
  const auto one_digit = [&](char c) {
    if (significant < 19) {
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      if (mantissa != 0) ++significant;  // leading zeros are not significant
      if (fraction) --scale;
    } else {
      if (significant < (1 << 20)) ++significant;  // only "more than 19" matters
      if (!fraction) ++scale;
    }
  };
  for (;;) {
    const char* const first = buffer_.data();
    const char* const start = first + pos_;
    const char* p = start;
    const char* const stop = first + end_;
    while (significant == 0 && p < stop && is_digit(static_cast<unsigned char>(*p))) {
      one_digit(*p++);
    }
    while (significant <= 11 && stop - p >= 8) {
      const std::uint64_t eight = load_eight(p);
      if (!eight_digits(eight)) break;
      mantissa = mantissa * 100000000 + eight_digit_value(eight);
      significant += 8;
      if (fraction) scale -= 8;
      p += 8;
    }
    while (p < stop && is_digit(static_cast<unsigned char>(*p))) one_digit(*p++);
    n += static_cast<size_t>(p - start);
    pos_ = static_cast<size_t>(p - first);
    if (p < stop || peek_slow() == end) break;
  }
  s = {mantissa, significant, scale};
  return n;
}

// The grammar of extraction of an unsigned integer: an optional sign, then decimal digits, all
// of which are consumed even after the value has overflowed. A '-' negates the value modulo
// 2^64. No digits at all is a failure.
count_result token_reader::read_count() {
  if (!skip_space()) return {read_status::end_of_input, 0, false};
  const int sign = peek();
  const bool negative = sign == '-';
  if (sign == '+' || sign == '-') ++pos_;

  constexpr size_t largest = std::numeric_limits<size_t>::max();
  size_t value = 0;
  bool overflow = false;
  size_t digits = 0;
  for (int c = peek(); is_digit(c); c = peek()) {
    const auto digit = static_cast<size_t>(c - '0');
    if (value > largest / 10 || value * 10 > largest - digit) {
      overflow = true;
    } else {
      value = value * 10 + digit;
    }
    ++pos_;
    ++digits;
  }
  if (digits == 0) return {read_status::invalid, 0, negative};
  if (overflow) return {read_status::out_of_range, largest, negative};
  return {read_status::ok, negative ? 0 - value : value, negative};
}

// The grammar of extraction of a double, which collects the longest text of this form and then
// converts it whole with strtod:
//   [+-] digits* [. digits*] [(e|E) [+-] digits*]
// where the exponent part is taken only after at least one digit. The text fails unless the
// mantissa has a digit and an exponent, if present, has one too. Anything else ends the token:
// a second point, a point or an 'e' after the exponent, "inf", "nan", the 'x' of "0x".
number_result token_reader::read_number() {
  // The common case first: white space, then a plain number well inside the buffer, all read
  // with the position in a register and stored once, since the next token's start depends on
  // it. (The result comes back in registers; a result written through a reference made the
  // caller stall.)
  const char* const first = buffer_.data();
  const char* p = first + pos_;
  const char* const stop = first + end_;
  std::uint64_t lines = lines_;
  p = skip_white_space(p, lines);
  if (stop - p >= static_cast<std::ptrdiff_t>(quick_window)) {
    lines_ = lines;
    mark_ = static_cast<size_t>(p - first);
    const plain_number plain = scan_plain_number(p);
    if (plain.end == nullptr) {
      pos_ = mark_;
      return read_number_carefully();
    }
    const decimal_value d =
        decimal_by_clinger(plain.mantissa, plain.power, plain.minus, double_rounding{});
    if (!d.ok) {
      return read_plain_number(static_cast<size_t>(plain.end - first), plain.mantissa, plain.power,
                               plain.minus);
    }
    pos_ = static_cast<size_t>(plain.end - first);
    return {read_status::ok, d.value};
  }
  return read_number_carefully();
}

// The loop of read_numbers: the common token is read with the position in registers from one
// number to the next, and stored back only where a token needs the full scan or the batch
// ends, since each token's start depends on the previous one's end.
read_status token_reader::read_numbers(std::vector<double>& out, size_t n) {
  const double_rounding arithmetic{};  // for all of the numbers, which need it
  while (n > 0) {
    const char* const first = buffer_.data();
    const char* const stop = first + end_;
    const char* p = first + pos_;
    const char* last_token = first + mark_;
    std::uint64_t lines = lines_;
    for (; n > 0; --n) {
      std::uint64_t token_lines = lines;
      const char* const token = skip_white_space(p, token_lines);
      if (stop - token < static_cast<std::ptrdiff_t>(quick_window)) break;
      const plain_number plain = scan_plain_number(token);
      if (plain.end == nullptr) break;
      const decimal_value d =
          decimal_to_double(plain.mantissa, plain.power, plain.minus, arithmetic);
      if (!d.ok) break;
      out.push_back(d.value);
      p = plain.end;
      last_token = token;
      lines = token_lines;
    }
    pos_ = static_cast<size_t>(p - first);
    mark_ = static_cast<size_t>(last_token - first);
    lines_ = lines;
    if (n == 0) break;
    const number_result r = read_number_carefully();  // from the white space before the token
    if (r.status != read_status::ok) return r.status;
    out.push_back(r.value);
    --n;
  }
  return read_status::ok;
}

// Ends the read of a plain number at `stop`, whose value Clinger's path cannot give. Like the
// rest of the rare cases it is called last, so that read_number() keeps nothing across a call
// and needs no registers saved.
number_result token_reader::read_plain_number(size_t stop, std::uint64_t mantissa, long long power,
                                              bool minus) {
  const decimal_value d = decimal_by_product(mantissa, power, minus);
  if (d.ok) {
    pos_ = stop;
    return {read_status::ok, d.value};
  }
  pos_ = mark_;
  const number_result converted = convert(mark_, stop, buffer_[mark_] == '+');
  if (converted.status != read_status::invalid) pos_ = stop;
  return converted;
}

// The full scan, for every token that the quick scan does not take and for tokens near the end
// of the buffer, where it takes more characters from the source as it needs them. Kept out of
// read_number, so that the common case does not pay for the registers it needs.
number_result token_reader::read_number_carefully() {
  if (!skip_space()) return {read_status::end_of_input, 0};
  const int sign = peek();
  const bool plus = sign == '+';
  const bool minus = sign == '-';
  if (plus || minus) ++pos_;
  scan s;
  size_t mantissa_digits = scan_digits(s, false);
  if (peek() == '.') {
    ++pos_;
    mantissa_digits += scan_digits(s, true);
  }
  long long exponent = 0;
  bool exponent_ok = true;
  if (mantissa_digits > 0 && (peek() == 'e' || peek() == 'E')) {
    ++pos_;
    const int exponent_sign = peek();
    if (exponent_sign == '+' || exponent_sign == '-') ++pos_;
    size_t digits = 0;
    for (int c = peek(); is_digit(c); c = peek()) {
      if (exponent < 100000000) exponent = exponent * 10 + (c - '0');  // saturates
      ++pos_;
      ++digits;
    }
    if (exponent_sign == '-') exponent = -exponent;
    exponent_ok = digits > 0;
  }
  if (mantissa_digits == 0 || !exponent_ok) return {read_status::invalid, 0};

  if (s.significant <= 19) {
    const decimal_value d = decimal_to_double(s.mantissa, s.scale + exponent, minus);
    if (d.ok) return {read_status::ok, d.value};
  }
  return convert(mark_, pos_, plus);
}

// Converts a well-formed token as strtod would. std::from_chars rounds correctly, as glibc's
// strtod does, so where it succeeds the two agree bit for bit. It takes no '+', which is
// skipped. Where it reports a value out of range it leaves the value unset; that covers both
// overflow and underflow, so strtod decides those rare cases the way extraction does: an
// underflow is accepted as the (signed) zero or subnormal it gives, an overflow fails. Where the
// library has no from_chars for doubles, strtod decides every case.
number_result token_reader::convert(size_t first, size_t last, bool plus) const {
  const char* begin = buffer_.data() + first + (plus ? 1 : 0);
  const char* stop = buffer_.data() + last;
  double value = 0;
#if HISTOGRAM_FLOAT_CHARCONV
  const auto [ptr, ec] = std::from_chars(begin, stop, value);
  if (ec == std::errc{} && ptr == stop) return {read_status::ok, value};
#endif
  const std::string text(begin, stop);
  size_t parsed = 0;
  value = strtod_c(text, parsed);
  if (parsed != text.size()) return {read_status::invalid, 0};
  if (std::isinf(value)) return {read_status::out_of_range, value};
  return {read_status::ok, value};
}

}  // namespace histogram
