#include "reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace {

constexpr size_t initial_buffer = size_t{1} << 16;

bool is_space(int c) {
  // The "C" locale's white space, which the stream's sentry skips.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

token_reader::token_reader(std::streambuf& source) : source_(source), buffer_(initial_buffer) {}

// Takes more characters from the source. The part of the buffer from the token's start on is
// kept (moved to the front), so a token can span any number of refills; the buffer grows only
// when one token fills it. Only characters the source already holds are asked for, after
// sgetc() has made sure there is at least one, so this waits for no more input than one read.
int token_reader::peek_slow() {
  if (mark_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + mark_, end_ - mark_);
    dropped_ += mark_;
    pos_ -= mark_;
    end_ -= mark_;
    mark_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  if (source_.sgetc() == std::streambuf::traits_type::eof()) return end;
  const std::streamsize room = static_cast<std::streamsize>(buffer_.size() - end_);
  const std::streamsize wanted = std::clamp<std::streamsize>(source_.in_avail(), 1, room);
  end_ += static_cast<size_t>(source_.sgetn(buffer_.data() + end_, wanted));
  return pos_ < end_ ? static_cast<unsigned char>(buffer_[pos_]) : end;
}

bool token_reader::skip_space() {
  for (;;) {
    mark_ = pos_;  // nothing before this needs keeping
    const int c = peek();
    if (c == end) return false;
    if (!is_space(c)) return true;
    ++pos_;
  }
}

size_t token_reader::skip_digits() {
  size_t n = 0;
  while (is_digit(peek())) {
    ++pos_;
    ++n;
  }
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
  if (!skip_space()) return {read_status::end_of_input, 0};
  const int sign = peek();
  const bool plus = sign == '+';
  if (plus || sign == '-') ++pos_;
  size_t mantissa_digits = skip_digits();
  if (peek() == '.') {
    ++pos_;
    mantissa_digits += skip_digits();
  }
  bool exponent_ok = true;
  if (mantissa_digits > 0 && (peek() == 'e' || peek() == 'E')) {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    exponent_ok = skip_digits() > 0;
  }
  if (mantissa_digits == 0 || !exponent_ok) return {read_status::invalid, 0};
  return convert(mark_, pos_, plus);
}

// Converts a well-formed token as strtod would. std::from_chars rounds correctly, as glibc's
// strtod does, so where it succeeds the two agree bit for bit. It takes no '+', which is
// skipped. Where it reports a value out of range it leaves the value unset; that covers both
// overflow and underflow, so strtod decides those rare cases the way extraction does: an
// underflow is accepted as the (signed) zero or subnormal it gives, an overflow fails.
number_result token_reader::convert(size_t first, size_t last, bool plus) const {
  const char* begin = buffer_.data() + first + (plus ? 1 : 0);
  const char* stop = buffer_.data() + last;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(begin, stop, value);
  if (ec == std::errc{} && ptr == stop) return {read_status::ok, value};

  const std::string text(begin, stop);
  char* parsed_end = nullptr;
  value = std::strtod(text.c_str(), &parsed_end);
  if (parsed_end != text.c_str() + text.size()) return {read_status::invalid, 0};
  if (std::isinf(value)) return {read_status::out_of_range, value};
  return {read_status::ok, value};
}
