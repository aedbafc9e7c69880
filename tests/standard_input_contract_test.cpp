// standard_input as any reader of a stream buffer sees it, over a real pipe or file on file
// descriptor 0, on every system.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <istream>
#include <random>
#include <stdexcept>
#include <string>

#include "standard_input.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace histogram;  // the library's own parts

namespace {

#if defined(_WIN32)
// Binary mode keeps CR LF and Ctrl-Z as they are; text mode would translate the one and take the
// other for the end.
int make_pipe(int ends[2]) { return _pipe(ends, 65536, _O_BINARY); }
int open_for_reading(const char* path) { return _open(path, _O_RDONLY | _O_BINARY); }
// Makes a single write, so the result can be less than the text's size, or -1; the caller compares
// it.
int write_all(int fd, const std::string& text) {
  return _write(fd, text.data(), static_cast<unsigned>(text.size()));
}
int duplicate(int fd) { return _dup(fd); }
int duplicate_onto(int fd, int onto) { return _dup2(fd, onto); }
int close_descriptor(int fd) { return _close(fd); }
#else
int make_pipe(int ends[2]) { return pipe(ends); }
int open_for_reading(const char* path) { return open(path, O_RDONLY); }
int write_all(int fd, const std::string& text) {
  return static_cast<int>(write(fd, text.data(), text.size()));
}
int duplicate(int fd) { return dup(fd); }
int duplicate_onto(int fd, int onto) { return dup2(fd, onto); }
int close_descriptor(int fd) { return close(fd); }
#endif

// For the life of the object, file descriptor 0 reads `input`: from a pipe that holds all of it
// and whose writing end is closed, so that no read waits, or from a file. The process's own
// standard input comes back afterwards.
class input_on_descriptor_0 {
 public:
  // Saves the old descriptor 0 before replacing it. Reading starts only after construction, so the
  // source must already hold the whole input.
  input_on_descriptor_0(const std::string& input, bool from_file) {
    saved_ = duplicate(0);
    int source = -1;
    if (from_file) {
      path_ = (std::filesystem::temp_directory_path() /
               ("histogram-input-" + std::to_string(std::random_device()()) + ".txt"))
                  .string();
      // The temporary stream flushes and closes here, before the file is opened for reading.
      std::ofstream(path_, std::ios::binary) << input;
      source = open_for_reading(path_.c_str());
    } else {
      int ends[2];
      if (make_pipe(ends) != 0) throw std::runtime_error("no pipe");
      // Nothing reads yet, so an input larger than the pipe's buffer would wait here for ever; the
      // rows below use a few characters each.
      if (write_all(ends[1], input) != static_cast<int>(input.size())) {
        throw std::runtime_error("the pipe did not take the input");
      }
      // With the last writing end closed, a reader gets the end after the last character instead
      // of waiting.
      close_descriptor(ends[1]);
      source = ends[0];
    }
    if (source < 0 || duplicate_onto(source, 0) < 0) throw std::runtime_error("no input");
    close_descriptor(source);
  }
  ~input_on_descriptor_0() {
    // Putting the old input back also closes the file on descriptor 0, which has to come before
    // the removal, as Windows does not remove a file that is open this way.
    duplicate_onto(saved_, 0);
    close_descriptor(saved_);
    if (!path_.empty()) std::remove(path_.c_str());
  }
  input_on_descriptor_0(const input_on_descriptor_0&) = delete;
  input_on_descriptor_0& operator=(const input_on_descriptor_0&) = delete;

 private:
  int saved_ = -1;
  // Empty for a pipe, when there is no file to remove.
  std::string path_;
};

// The end is a value apart from every character, so it is compared as int_type before any
// conversion to char.
std::string shown(std::streambuf::int_type c) {
  return c == std::streambuf::traits_type::eof()
             ? "end"
             : std::string(1, std::streambuf::traits_type::to_char_type(c));
}

// Runs the calls in order, joining what each gives. (The operands of + are not evaluated in
// order, so each call is a step of its own.)
std::string in_order(std::initializer_list<std::function<std::string()>> calls) {
  std::string out;
  for (const auto& call : calls) out += call();
  return out;
}

std::string got(std::streambuf& in, std::streamsize n) {
  std::string text(static_cast<size_t>(n), '\0');
  // sgetn may bring fewer than n characters, and the text is cut to what came: asking for 100 of
  // "hello" gives 5.
  text.resize(static_cast<size_t>(in.sgetn(text.data(), n)));
  return text;
}

// The stream buffer's contract, each row over a pipe and over a file unless it says otherwise:
// what a sequence of calls gives, written out.
TEST(StandardInput, IsAStreamBufferLikeAnyOther) {
  enum class over { both, pipe, file };
  // One row: `calls` gets a fresh buffer over `input`, and what it returns must equal `expected`.
  struct contract_case {
    const char* label;
    std::string input;
    over sources;
    std::function<std::string(std::streambuf&)> calls;
    std::string expected;
  };
  // A failed seek gives the position -1, which shows as "-1".
  const auto off = [](std::streambuf::pos_type p) { return std::to_string(std::streamoff(p)); };
  const contract_case cases[] = {
      {"an istream reads its words", "a bc def", over::both,
       [](std::streambuf& in) {
         std::istream words(&in);
         std::string out;
         for (std::string w; words >> w;) out += w + "|";
         return out + (words.eof() ? "end" : "no end");
       },
       "a|bc|def|end"},
      {"sgetc shows the next character and sbumpc takes it", "xy", over::both,
       [](std::streambuf& in) {
         const auto peek = [&] { return shown(in.sgetc()); };
         const auto take = [&] { return shown(in.sbumpc()); };
         // Two peeks give x twice and the take gives x again; then y is peeked and taken, and
         // after the space comes the end: "xxxyy end".
         return in_order({peek, peek, take, peek, take, [] { return std::string(" "); }, peek});
       },
       "xxxyy end"},
      {"a single character, then the end", "z", over::both,
       [](std::streambuf& in) {
         return in_order(
             {[&] { return shown(in.sbumpc()); }, [&] { return " " + shown(in.sgetc()); }});
       },
       "z end"},
      {"sgetn of nothing takes nothing", "abc", over::both,
       [](std::streambuf& in) {
         // The null pointer goes with a count of 0, and the "a" that follows shows that nothing
         // was taken.
         return in_order({[&] { return std::to_string(in.sgetn(nullptr, 0)); },
                          [&] { return shown(in.sgetc()); }});
       },
       "0a"},
      {"sgetn brings what is there, then nothing", "hello", over::both,
       [](std::streambuf& in) {
         // The second call is at the end and adds only its bar, hence "hello||".
         return in_order({[&] { return got(in, 100) + "|"; }, [&] { return got(in, 100) + "|"; }});
       },
       "hello||"},
      {"after sgetc, sgetn gives what is buffered first", "hello", over::both,
       [](std::streambuf& in) {
         // The peeked h is not taken, so it comes again at the head of "hel", and "lo" is left.
         return in_order({[&] { return shown(in.sgetc()); }, [&] { return got(in, 3) + "|"; },
                          [&] { return got(in, 100); }});
       },
       "hhel|lo"},
      {"CR LF and Ctrl-Z are characters", "1\r\n\x1a 2", over::both,
       [](std::streambuf& in) { return got(in, 100); }, "1\r\n\x1a 2"},
      {"no seeking for output", "abc", over::both,
       [&](std::streambuf& in) {
         return off(in.pubseekoff(0, std::ios_base::cur, std::ios_base::out));
       },
       "-1"},
      {"a pipe cannot seek", "abc", over::pipe,
       [&](std::streambuf& in) {
         // The failed seek must leave the input alone: the first character is still there to read.
         return in_order(
             {[&] { return off(in.pubseekoff(0, std::ios_base::cur, std::ios_base::in)); },
              [&] { return shown(in.sgetc()); }});
       },
       "-1a"},
      {"a file seeks, counting what is buffered", "hello world", over::file,
       [&](std::streambuf& in) {
         // The peek may have read the whole file into the buffer, yet the position is that of the
         // next character, 0. Offset 6 is the w of "world".
         const std::string first = shown(in.sgetc());
         const std::string here = off(in.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
         const std::string moved = off(in.pubseekpos(6, std::ios_base::in));
         return first + " " + here + " " + moved + " " + got(in, 100);
       },
       "h 0 6 world"},
      {"the end of a file", "ab", over::file,
       [&](std::streambuf& in) {
         // The end of "ab" is at offset 2, and a read from there finds no character.
         return in_order(
             {[&] { return off(in.pubseekoff(0, std::ios_base::end, std::ios_base::in)); },
              [&] { return shown(in.sgetc()); }});
       },
       "2end"},
  };
  for (const contract_case& c : cases) {
    for (const bool from_file : {false, true}) {
      if ((c.sources == over::pipe && from_file) || (c.sources == over::file && !from_file)) {
        continue;
      }
      const std::string label = std::string(c.label) + (from_file ? ", from a file" : "");
      // Declared before the standard_input, so descriptor 0 is in place when that is made and is
      // given back only after it is destroyed. Each run has a pair of its own, so no row sees what
      // another left buffered.
      input_on_descriptor_0 input(c.input, from_file);
      standard_input source;
      EXPECT_EQ(c.calls(source.buffer()), c.expected) << label;
    }
  }
}

}  // namespace
