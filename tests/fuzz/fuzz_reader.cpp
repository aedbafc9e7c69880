// The token reader against formatted stream extraction on the same bytes, read by single reads
// and with runs of numbers in one call. The first byte
// chooses which reads are whole numbers and which real numbers; the rest is the text. Every
// read must end the same way, with the same value bit for bit, at the same position. The text
// is read as it is and again followed by blanks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "extraction_oracle.h"
#include "reader.h"

using namespace histogram;  // the library's own parts

namespace {

void check(unsigned kinds, const std::string& text) {
  std::istringstream in(text);
  std::stringbuf source(text);
  token_reader reader(source);
  std::string kind_letters;
  std::vector<read_outcome> expected;
  for (int i = 0; i < 64; ++i) {
    const read_kind kind = (kinds >> (i % 8)) & 1 ? read_kind::count : read_kind::number;
    kind_letters += kind == read_kind::count ? 'c' : 'n';
    expected.push_back(extract(in, kind));
    const read_outcome actual = read_with(reader, kind);
    if (!(actual == expected.back())) {
      std::fprintf(stderr, "read %d: reader %s, extraction %s\n", i, describe(actual).c_str(),
                   describe(expected.back()).c_str());
      std::abort();
    }
    if (expected.back().status != read_status::ok) break;
  }
  // The same reads with every run of numbers in one call.
  std::stringbuf again(text);
  token_reader batch_reader(again);
  const std::vector<read_outcome> batched = read_batched(batch_reader, kind_letters);
  if (batched.size() != expected.size()) std::abort();
  for (size_t i = 0; i < batched.size(); ++i) {
    if (!agrees(batched[i], expected[i])) {
      std::fprintf(stderr, "read %zu in one call: reader %s, extraction %s\n", i,
                   describe(batched[i]).c_str(), describe(expected[i]).c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned kinds = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  check(kinds, text);
  // Again with text after it, as in the middle of a large file, where the reader reads the
  // common token in one pass.
  check(kinds, text + std::string(100, ' '));
  return 0;
}
