// The token reader's buffer and words (reader.h): the buffer and its refills, which take what
// the source has and keep the current token's word whole across them (fill()); what the reader
// gives back of what it read ahead when it goes away; and what it tells of its position and of
// the words, for messages (token_text(), word_text(), skip_line(), remaining()). The scans of
// the tokens themselves are number_scan.cpp's.

#include "reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "number_scan.h"

namespace histogram {

namespace {

constexpr size_t careful_buffer = size_t{1} << 16;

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

token_reader::token_reader(const token_reader& from, std::streambuf& rest)
    : source_(rest),
      read_ahead_(false),
      asks_for_all_(true),
      dropped_(from.dropped_),
      lines_(from.lines_),
      taken_(from.taken_),
      last_taken_(from.last_taken_),
      at_end_(from.at_end_) {
  // As fill() keeps the buffer: from the start of the token's word on.
  const size_t keep = from.word_start_index();
  buffer_.assign(from.buffer_.begin() + static_cast<std::ptrdiff_t>(keep),
                 from.buffer_.begin() + static_cast<std::ptrdiff_t>(from.end_));
  buffer_.resize(std::max(buffer_.size(), careful_buffer) + 1);  // and the sentinel
  pos_ = from.pos_ - keep;
  end_ = from.end_ - keep;
  mark_ = from.mark_ - keep;
  word_seen_ = mark_;
  dropped_ += keep;
  buffer_[end_] = '\0';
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

}  // namespace histogram
