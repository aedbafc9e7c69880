// The token reader against formatted stream extraction on the same bytes. The first byte
// chooses which reads are whole numbers and which real numbers; the rest is the text. Every
// read must end the same way, with the same value bit for bit, at the same position. The text
// is read as it is and again followed by blanks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "extraction_oracle.h"
#include "reader.h"

namespace {

void check(unsigned kinds, const std::string& text) {
  std::istringstream in(text);
  std::stringbuf source(text);
  token_reader reader(source);
  for (int i = 0; i < 64; ++i) {
    const read_kind kind = (kinds >> (i % 8)) & 1 ? read_kind::count : read_kind::number;
    const read_outcome expected = extract(in, kind);
    const read_outcome actual = read_with(reader, kind);
    if (!(actual == expected)) {
      std::fprintf(stderr, "read %d: reader %s, extraction %s\n", i, describe(actual).c_str(),
                   describe(expected).c_str());
      std::abort();
    }
    if (expected.status != read_status::ok) break;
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
