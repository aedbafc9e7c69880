// The built tool, run as a separate process on real standard streams.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "chart_text.h"
#include "count_limits.h"
#include "literal_histogram.h"
#include "process_state.h"
#include "reader.h"
#include "run_tool.h"
#include "svg.h"

namespace {

const std::string prompts = "Enter number count Enter bin count ";
const std::string first_prompt = "Enter number count ";

const std::string& head = chart_head;
const auto row = chart_row;

const std::string two_and_two =
    head + row("0", "20", "0", "2", "350") + row("30", "50", "0", "2", "350") + "</svg>\n";

TEST(EndToEnd, Runs) {
  struct run_case {
    const char* label;
    std::string input;
    std::string expected_out;
  };
  const std::string two_and_one =
      head + row("0", "20", "0", "2", "350") + row("30", "50", "175", "1", "175") + "</svg>\n";
  const run_case cases[] = {
      {"typical run", "4\n1 2 3 4\n2\n", two_and_two},
      {"all on one line", "4 1 2 3 4 2", two_and_two},
      {"one value per line", "4\n1\n2\n3\n4\n2\n", two_and_two},
      {"tabs and blank lines", "\t4\n\n1\t2\r\n3 4\n\n 2", two_and_two},
      {"count written 3.5", "3.5 1 2 2\n", two_and_one},
      {"a word read as two numbers", "3 1.2.3 1 2\n",
       head + row("0", "20", "175", "1", "175") + row("30", "50", "0", "2", "350") + "</svg>\n"},
      {"tokens after the bin count are not read", "4 1 2 3 4 2 garbage 1e400 -1\n", two_and_two},
      {"exponents and signs", "4 +1 2e0 0.3e1 4 2", two_and_two},
      // 0.000...0001e5, with 100 zeros after the point, is 1e-96: the lower bound of bin 1
      // when the range is 0 to 2e-96.
      {"an exponent after many leading zeros", "3 0 0." + std::string(100, '0') + "1e5 2e-96 2",
       head + row("0", "20", "175", "1", "175") + row("30", "50", "0", "2", "350") + "</svg>\n"},
      {"one number", "1\n-7.5\n3\n",
       head + row("0", "20", "350", "0", "0") + row("30", "50", "350", "0", "0") +
           row("60", "80", "0", "1", "350") + "</svg>\n"},
  };
  for (const run_case& c : cases) {
    for (const input_from in : {input_from::pipe, input_from::file}) {
      const std::string label =
          std::string(c.label) + (in == input_from::file ? ", from a file" : "");
      const tool_result r = run_tool(c.input, output_to::pipe, in);
      EXPECT_EQ(r.out, c.expected_out) << label;
      EXPECT_EQ(r.err, prompts) << label;
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_TRUE(well_formed_xml(r.out)) << label;
    }
  }
}

TEST(EndToEnd, RefusesBadInput) {
  struct error_case {
    const char* label;
    std::string input;
    std::string expected_err;      // after the prompts shown
    bool needs_plain_run = false;  // a real std::bad_alloc, see plain_run()
    bool runs = true;              // false where the platform's size_t makes it no error
  };
  const std::string count_refused = first_prompt + "\nhistogram: line 1: number count: ";
  const std::string bins_refused = prompts + "\nhistogram: line 1: bin count: ";
  // `word`, after `before` and blanks, starting `back` characters before the end of the first
  // block that the reader takes of a file.
  const auto at_first_block_end = [](const std::string& before, size_t back,
                                     const std::string& word) {
    constexpr size_t block = histogram::token_reader::read_ahead_block;
    return before + std::string(block - back - before.size(), ' ') + word;
  };
  const error_case errors[] = {
      {"empty input", "",
       first_prompt + "\nhistogram: number count: unexpected end of input, "
                      "expected a whole number\n"},
      {"only white space", " \n\t ",
       first_prompt + "\nhistogram: number count: unexpected end "
                      "of input, expected a whole number\n"},
      {"count not a number", "abc 1 2", count_refused + "'abc' is not a whole number\n"},
      {"count is a word sign", "+ 1", count_refused + "'+' is not a whole number\n"},
      {"a tilde is printable", "~ 1", count_refused + "'~' is not a whole number\n"},
      {"count zero", "0 5", count_refused + "'0' must be at least 1\n"},
      {"count zero with a fraction", "0.5 5", count_refused + "'0.5' is not a whole number\n"},
      {"count negative", "-3 1 2 3 2", count_refused + "'-3' must not be negative\n"},
      {"count minus one", "-1", count_refused + "'-1' must not be negative\n"},
      {"count too large", "99999999999999999999 1",
       count_refused + "'99999999999999999999' is out of range\n"},
      {"count on a later line", "\n\n  x7\n",
       first_prompt + "\nhistogram: line 3: number count: 'x7' is not a whole number\n"},
      {"input ends inside the numbers", "3 1 2",
       first_prompt + "\nhistogram: number 3 of 3: unexpected end of input, expected a real "
                      "number\n"},
      {"a number is a word", "3 1 x 2 2",
       first_prompt + "\nhistogram: line 1: number 2 of 3: 'x' is not a real number\n"},
      // A token refused inside a word that an earlier value began refuses the whole word, as
      // that value; so does a value refused for itself whose word goes on after its token.
      {"a word begun by a number", "3 1,5 2",
       first_prompt + "\nhistogram: line 1: number 1 of 3: '1,5' is not a real number\n"},
      {"a hexadecimal number", "3 1 0x10 2 2",
       first_prompt + "\nhistogram: line 1: number 2 of 3: '0x10' is not a real number\n"},
      {"a word of four numbers", "5 1 1.1.1.1x 2",
       first_prompt + "\nhistogram: line 1: number 2 of 5: '1.1.1.1x' is not a real number\n"},
      {"a word begun by the count", "3.5x 1 2", count_refused + "'3.5x' is not a whole number\n"},
      {"a hexadecimal count", "0x3 1 2 3 1", count_refused + "'0x3' is not a whole number\n"},
      {"a word begun by the last number", "3 1 2 3.5x 2",
       prompts + "\nhistogram: line 1: number 3 of 3: '3.5x' is not a real number\n"},
      {"a number out of range that goes on", "2 1 1e400x 2",
       first_prompt + "\nhistogram: line 1: number 2 of 2: '1e400x' is not a real number\n"},
      {"a bin count of 0 that goes on", "2 1 2 0x", bins_refused + "'0x' is not a whole number\n"},
      // Nothing follows the bin count, so its own word is refused whole, as the count's is.
      {"a bin count with an exponent", "2 1 2 1e1", bins_refused + "'1e1' is not a whole number\n"},
      {"a bin count with a fraction", "2 1 2 2.5\n",
       bins_refused + "'2.5' is not a whole number\n"},
      {"a bin count with a point", "2 1 2 10.", bins_refused + "'10.' is not a whole number\n"},
      {"a bin count that goes on", "2 1 2 2x 5", bins_refused + "'2x' is not a whole number\n"},
      // A later token of a number's word, refused for itself as negative or out of range, or
      // after a count, refuses the word as that number or the count.
      {"a word of a number and a negative", "1 5-1",
       prompts + "\nhistogram: line 1: number 1 of 1: '5-1' is not a real number\n"},
      {"a word of a number and one out of range", "3 1 2-1e400 5",
       first_prompt + "\nhistogram: line 1: number 2 of 3: '2-1e400' is not a real number\n"},
      {"a word of the count and a number out of range", "2.51e400 1 2",
       count_refused + "'2.51e400' is not a whole number\n"},
      {"a count of minus 0", "-0 1 1", count_refused + "'-0' must be at least 1\n"},
      {"a bin count of minus 0", "1 1 -0", bins_refused + "'-0' must be at least 1\n"},
      {"a count word after a blank", " 3.5x 1 2", count_refused + "'3.5x' is not a whole number\n"},
      {"a number on line 4", "3\n1\r\n\n2 3e+x\n",
       first_prompt + "\nhistogram: line 4: number 3 of 3: '3e+x' is not a real number\n"},
      // Followed by enough text for the reader's quickest path, which must refuse them too.
      {"a number ends at a byte just above the digits", "2 1.: 1" + std::string(100, ' ') + "2",
       first_prompt + "\nhistogram: line 1: number 1 of 2: '1.:' is not a real number\n"},
      {"a word on line 4 after a run of numbers", "3\n1\n2\nx" + std::string(100, ' ') + "2",
       first_prompt + "\nhistogram: line 4: number 3 of 3: 'x' is not a real number\n"},
      {"a number is nan", "2 nan 1 2",
       first_prompt + "\nhistogram: line 1: number 1 of 2: 'nan' is not a real number\n"},
      {"a number is inf", "2\n-inf\n1 2",
       first_prompt + "\nhistogram: line 2: number 1 of 2: '-inf' is not a real number\n"},
      {"a number ends in a bare exponent", "2 1 2e 2",
       first_prompt + "\nhistogram: line 1: number 2 of 2: '2e' is not a real number\n"},
      {"a number overflows", "2 1 1e400 2",
       first_prompt + "\nhistogram: line 1: number 2 of 2: '1e400' is out of range\n"},
      // More numbers than the room first reserved for them, from a file.
      {"input ends after the room grew",
       [] {
         std::string input = "5000";
         for (int i = 0; i < 2048; ++i) input += " 1";
         return input;
       }(),
       first_prompt + "\nhistogram: number 2049 of 5000: unexpected end of input, expected a "
                      "real number\n"},
      {"count far beyond the input", huge_count + " 1 2 3",
       first_prompt + "\nhistogram: number 4 of " + huge_count +
           ": unexpected end of input, expected a real number\n"},
      {"no bin count", "2 1 2",
       prompts + "\nhistogram: bin count: unexpected end of input, expected a whole number\n"},
      {"bin count zero", "2 1 2 0", bins_refused + "'0' must be at least 1\n"},
      {"bin count negative", "2 1 2 -2", bins_refused + "'-2' must not be negative\n"},
      {"bin count not a number", "2 1 2 x", bins_refused + "'x' is not a whole number\n"},
      {"bin count too large", "2 1 2 99999999999999999999",
       bins_refused + "'99999999999999999999' is out of range\n"},
      // Beyond the largest vector of counts, and (with a 64-bit size_t, where it exists) within it
      // but beyond any memory. A 32-bit process may well get what its largest vector holds.
      {"bins do not fit in memory",
       "2 1 2 " + std::string(sizeof(size_t) >= 8 ? "4000000000000000000" : "4000000000"),
       bins_refused + "'" +
           std::string(sizeof(size_t) >= 8 ? "4000000000000000000" : "4000000000") +
           "' is too large for memory\n"},
      {"bins do not fit in memory either", "2 1 2 400000000000000000",
       bins_refused + "'400000000000000000' is too large for memory\n", true, sizeof(size_t) >= 8},
      {"bins do not fit in memory, on a later line", "2 1 2\n\n+1000000000000000",
       prompts + "\nhistogram: line 3: bin count: '+1000000000000000' is too large for memory\n",
       true, sizeof(size_t) >= 8},
      // Refused tokens that cross the end of the first block of a file are quoted whole, and
      // so is a word whose first token ends the block.
      {"a count across the first block", at_first_block_end("", 2, "abcdef 1 5 1"),
       count_refused + "'abcdef' is not a whole number\n"},
      {"a number across the first block", at_first_block_end("1 ", 2, "abcdef 1"),
       first_prompt + "\nhistogram: line 1: number 1 of 1: 'abcdef' is not a real number\n"},
      {"a bin count across the first block", at_first_block_end("1 5 ", 2, "abcdef"),
       bins_refused + "'abcdef' is not a whole number\n"},
      {"a word across the first block", at_first_block_end("1 ", 1, "5xyz"),
       prompts + "\nhistogram: line 1: number 1 of 1: '5xyz' is not a real number\n"},
      {"a word whose second token crosses the first block", at_first_block_end("1 ", 2, "5xyz"),
       prompts + "\nhistogram: line 1: number 1 of 1: '5xyz' is not a real number\n"},
      // The shown text: bytes other than printable ASCII in hex, a backslash doubled, and no
      // more than 40 characters.
      {"bytes that are not printable", "\x01\x02\xfe\\'\x7f\x80 3",
       count_refused + "'\\x01\\x02\\xFE\\\\'\\x7F\\x80' is not a whole number\n"},
      {"a NUL byte", std::string("2 1\0002 1", 8),
       first_prompt + "\nhistogram: line 1: number 1 of 2: '1\\x002' is not a real number\n"},
      {"40 characters are shown whole", "1 " + std::string(39, 'x') + "y 1",
       first_prompt + "\nhistogram: line 1: number 1 of 1: '" + std::string(39, 'x') +
           "y' is not a real number\n"},
      {"41 characters are cut", "1 " + std::string(40, 'x') + "y 1",
       first_prompt + "\nhistogram: line 1: number 1 of 1: '" + std::string(40, 'x') +
           "...' is not a real number\n"},
  };
  for (const error_case& c : errors) {
    if ((c.needs_plain_run && !plain_run()) || !c.runs) continue;
    for (const input_from in : {input_from::pipe, input_from::file}) {
      const std::string label =
          std::string(c.label) + (in == input_from::file ? ", from a file" : "");
      const tool_result r = run_tool(c.input, output_to::pipe, in);
      EXPECT_EQ(r.err, c.expected_err) << label;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_EQ(r.status, 1) << label;
    }
  }
}

// Runs `script` with sh, with $TOOL the tool's command line, in a fresh folder that holds the
// file "input" with `input`; returns the folder.
std::string run_script(const std::string& input, const std::string& script) {
  char folder[] = "/tmp/histogram-script-XXXXXX";
  if (mkdtemp(folder) == nullptr) return "";
  std::ofstream(std::string(folder) + "/input", std::ios::binary) << input;
  std::string tool;
  if (const char* wrapper = std::getenv("HISTOGRAM_TEST_WRAPPER"))
    tool = wrapper + std::string(" ");
  tool += HISTOGRAM_EXE;
  const std::string command =
      "cd '" + std::string(folder) + "' && TOOL='" + tool + "' sh -c '" + script + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << script;
  return folder;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// From a file, the tool leaves standard input just after the bin count, as `head` and the
// shell's `read` do, so the next command reads on from there.
TEST(EndToEnd, LeavesAFileJustAfterTheBinCount) {
  const std::string one_bin_of_three = head + row("0", "20", "0", "3", "350") + "</svg>\n";
  // A second data set on the next lines, then text that is not for the tool.
  const std::string input = "4 1 2 3 4 2\n3\n5 6 7\n1 tail text\nlast line\n";
  const std::string folder =
      run_script(input, "{ $TOOL > a.svg 2> a.err; $TOOL > b.svg 2> b.err; cat > rest; } < input");
  EXPECT_EQ(file_text(folder + "/a.svg"), two_and_two);
  EXPECT_EQ(file_text(folder + "/b.svg"), one_bin_of_three);
  EXPECT_EQ(file_text(folder + "/b.err"), prompts);
  EXPECT_EQ(file_text(folder + "/rest"), " tail text\nlast line\n");

  // Long enough for the tool to read ahead in large blocks, with the rest far behind.
  std::string big = "200000\n";
  for (int i = 0; i < 200000; ++i) big += std::to_string(i % 97) + ".25\n";
  big += "2";
  const std::string tail = "\n" + std::string(3 << 20, 'z') + "\n";
  const std::string after =
      run_script(big + tail, "{ $TOOL > a.svg 2> /dev/null; cat > rest; } < input");
  EXPECT_TRUE(file_text(after + "/rest") == tail) << "the rest was not left for cat";
  std::system(("rm -rf '" + folder + "' '" + after + "'").c_str());
}

// A run that refuses its input leaves a file where the reading stopped, at the refused token, so
// that a second run on it begins there.
TEST(EndToEnd, AFailedRunLeavesAFileAtTheRefusedToken) {
  struct left_case {
    const char* input;
    const char* second_message;  // after the first prompt of the second run
  };
  const left_case cases[] = {
      {"2 1 xyz 3 4 2\n", "line 1: number count: 'xyz' is not a whole number"},
      {"2 1 2 1e1 3 1 2 3 1", "line 1: number count: 'e1' is not a whole number"},
      {"2 1 1,5 3 1 2 1", "line 1: number count: ',5' is not a whole number"},
      {"3 1 2", "number count: unexpected end of input, expected a whole number"},
  };
  for (const left_case& c : cases) {
    const std::string folder =
        run_script(c.input,
                   "{ $TOOL > /dev/null 2> a.err; $TOOL > /dev/null 2> b.err; } < input; "
                   "true");
    EXPECT_EQ(file_text(folder + "/b.err"),
              first_prompt + "\nhistogram: " + c.second_message + "\n")
        << c.input;
    std::system(("rm -rf '" + folder + "'").c_str());
  }
}

TEST(EndToEnd, ReportsReadErrors) {
  const tool_result directory = run_tool("", output_to::pipe, input_from::directory);
  EXPECT_EQ(directory.err, first_prompt + "\nhistogram: read error: Is a directory\n");
  EXPECT_EQ(directory.out, "");
  EXPECT_EQ(directory.status, 1);

  const tool_result closed = run_tool("", output_to::pipe, input_from::closed);
  EXPECT_EQ(closed.err, first_prompt + "\nhistogram: read error: Bad file descriptor\n");
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.status, 1);
}

TEST(EndToEnd, ReportsWriteErrors) {
  const tool_result full = run_tool("4 1 2 3 4 2", output_to::dev_full);
  EXPECT_EQ(full.err, prompts + "\nhistogram: write error: No space left on device\n");
  EXPECT_EQ(full.status, 1);

  const tool_result closed = run_tool("4 1 2 3 4 2", output_to::closed);
  EXPECT_EQ(closed.err, prompts + "\nhistogram: write error: Bad file descriptor\n");
  EXPECT_EQ(closed.status, 1);

  const tool_result sealed = run_tool("4 1 2 3 4 2", output_to::sealed);
  EXPECT_EQ(sealed.err, prompts + "\nhistogram: write error: Operation not permitted\n");
  EXPECT_EQ(sealed.status, 1);
}

// A chart beyond the file size limit: SIGXFSZ ends the tool, as it ends any filter, or where it
// is ignored the write fails. Either way what was written up to the limit stays, the chart's
// first bytes.
TEST(EndToEnd, AFileSizeLimitLeavesTheChartUpToIt) {
  if (!plain_run()) GTEST_SKIP() << "a wrapper handles signals and writes files of its own";
  std::string input = "20000\n";
  for (int i = 0; i < 20000; ++i) input += std::to_string(i) + "\n";
  input += "20000\n";
  const std::string chart = run_tool(input).out;
  const std::string folder = run_script(
      input,
      "ulimit -f 100; $TOOL < input > ended.svg 2> ended.err; echo $? > ended.status; "
      "trap \"\" XFSZ; $TOOL < input > failed.svg 2> failed.err; echo $? > failed.status");
  EXPECT_EQ(file_text(folder + "/ended.status"), "153\n");
  const std::string ended_err = file_text(folder + "/ended.err");  // and the shell's own report
  EXPECT_EQ(ended_err.substr(0, prompts.size()), prompts);
  EXPECT_EQ(ended_err.find("histogram:"), std::string::npos) << ended_err;
  EXPECT_EQ(file_text(folder + "/failed.status"), "1\n");
  EXPECT_EQ(file_text(folder + "/failed.err"),
            prompts + "\nhistogram: write error: File too large\n");
  for (const char* name : {"ended.svg", "failed.svg"}) {
    const std::string written = file_text(folder + "/" + name);
    EXPECT_GT(written.size(), 0u) << name;
    EXPECT_LT(written.size(), chart.size()) << name;
    EXPECT_TRUE(chart.compare(0, written.size(), written) == 0)
        << name << ": not the chart's start";
  }
  std::system(("rm -rf '" + folder + "'").c_str());
}

// A count far beyond the input from a pipe, under a memory limit that refuses the room the
// tool would reserve for it (2^27 numbers, 1 GiB): the room grows as the numbers arrive, and
// the run ends with the end of the input.
TEST(EndToEnd, ACountBeyondAMemoryLimit) {
  if (!plain_run()) GTEST_SKIP() << "sanitizers, valgrind and emulators need more address space";
  const std::string folder =
      run_script("1000000000 1 2 3",
                 "cat input | timeout 120 sh -c \"ulimit -v 30000; exec $TOOL\" > out 2> err; "
                 "echo $? > status");
  EXPECT_EQ(file_text(folder + "/status"), "1\n");
  EXPECT_EQ(file_text(folder + "/err"),
            first_prompt +
                "\nhistogram: number 4 of 1000000000: unexpected end of input, "
                "expected a real number\n");
  EXPECT_EQ(file_text(folder + "/out"), "");
  std::system(("rm -rf '" + folder + "'").c_str());
}

// A bin count whose counts the memory limit does not hold, though its count of bytes' worth
// would fit: 2 * 10^8 counts take 1.6 GB of a limit of 1 GB, and the bin count is refused as it
// is read, by its line and word, rather than the binning running out of memory after it.
TEST(EndToEnd, ABinCountBeyondAMemoryLimit) {
  if (!plain_run()) GTEST_SKIP() << "sanitizers, valgrind and emulators need more address space";
  if (sizeof(size_t) < 8) GTEST_SKIP() << "a 32-bit process cannot ask for 1.6 GB";
  const std::string folder =
      run_script("1 1 200000000",
                 "cat input | timeout 120 sh -c \"ulimit -v 1000000; exec $TOOL\" > out 2> err; "
                 "echo $? > status");
  EXPECT_EQ(file_text(folder + "/status"), "1\n");
  EXPECT_EQ(file_text(folder + "/err"),
            prompts + "\nhistogram: line 1: bin count: '200000000' is too large for memory\n");
  EXPECT_EQ(file_text(folder + "/out"), "");
  std::system(("rm -rf '" + folder + "'").c_str());
}

// Whatever the input, the tool either draws the exact chart or refuses with one message; it
// never crashes, hangs, writes part of a chart, or takes memory beyond what the input holds.
TEST(EndToEnd, HostileInput) {
  // Inputs are made one at a time, when their case runs, so that the test process stays small:
  // the tool starts as a copy of it, which counts towards the tool's peak memory.
  struct hostile_case {
    const char* label;
    std::function<std::string()> input;
    std::string expected_out;  // empty when refused
    std::string expected_err;
  };
  const auto text = [](std::string t) { return [t] { return t; }; };
  const auto ten_mb = [] { return std::string(10 << 20, '9'); };
  const auto spaces = [] {
    std::string s;
    while (s.size() < (10 << 20)) s += " \n\t\r  ";
    return s;
  };
  const std::string refused_count = first_prompt + "\nhistogram: line 1: number count: ";
  const std::string one_full_row = head + row("0", "20", "0", "1", "350") + "</svg>\n";
  const std::string none_and_three =
      head + row("0", "20", "350", "0", "0") + row("30", "50", "0", "3", "350") + "</svg>\n";
  const std::string none_and_two =
      head + row("0", "20", "350", "0", "0") + row("30", "50", "0", "2", "350") + "</svg>\n";

  const hostile_case cases[] = {
      {"binary garbage", text("\x01\x02\xfe\xff\x80 3"), "",
       refused_count + "'\\x01\\x02\\xFE\\xFF\\x80' is not a whole number\n"},
      {"NUL after the count", text(std::string("3\0 1 2 1", 9)), "",
       refused_count + "'3\\x00' is not a whole number\n"},
      {"NUL inside a number", text(std::string("2 1\0002 1", 8)), "",
       first_prompt + "\nhistogram: line 1: number 1 of 2: '1\\x002' is not a real number\n"},
      {"10 MB number", [&] { return "1 " + ten_mb() + " 1"; }, "",
       first_prompt + "\nhistogram: line 1: number 1 of 1: '" + std::string(40, '9') +
           "...' is out of range\n"},
      {"10 MB count", [&] { return ten_mb() + " 1 1"; }, "",
       refused_count + "'" + std::string(40, '9') + "...' is out of range\n"},
      {"10 MB of zeros", [] { return "1 " + std::string(10 << 20, '0') + " 1"; }, one_full_row,
       prompts},
      {"mantissa of 100000 digits", [] { return "2 0." + std::string(100000, '3') + " 1 2"; },
       head + row("0", "20", "0", "1", "350") + row("30", "50", "0", "1", "350") + "</svg>\n",
       prompts},
      {"10 MB of white space", [&] { return spaces() + "1" + spaces() + "5" + spaces() + "1"; },
       one_full_row, prompts},
      {"count far beyond what follows",
       [] {
         std::string input = huge_count + "\n";
         for (int i = 0; i < 50; ++i) input += std::to_string(i) + ".5\n";
         return input;
       },
       "",
       first_prompt + "\nhistogram: number 51 of " + huge_count +
           ": unexpected end of input, expected a real number\n"},
      // 2^64 - 1, 2^64 and -(2^64 - 1), which wraps to 1, with a 64-bit size_t.
      {"the largest count", text(largest_count + " 1 2"), "",
       first_prompt + "\nhistogram: number 3 of " + largest_count +
           ": unexpected end of input, expected a real number\n"},
      {"one more than the largest count", text(beyond_largest_count + " 1 2"), "",
       refused_count + "'" + beyond_largest_count + "' is out of range\n"},
      {"minus the largest count, which wraps to 1", text("-" + largest_count + " 5 1"), "",
       refused_count + "'-" + largest_count + "' must not be negative\n"},
      {"bin count of half the largest count and one",
       text("1 5 " + std::to_string(std::numeric_limits<size_t>::max() / 2 + 1)), "",
       prompts + "\nhistogram: line 1: bin count: '" +
           std::to_string(std::numeric_limits<size_t>::max() / 2 + 1) +
           "' is too large for memory\n"},
      {"largest doubles", text("3 1.7976931348623157e308 -1.7976931348623157e308 0 2"),
       none_and_three, prompts},
      {"smallest subnormal", text("2 4.9406564584124654e-324 0 2"), none_and_two, prompts},
      {"underflow to signed zeros", text("2 1e-400 -1e-400 2"), none_and_two, prompts},
      {"overflow", text("2 1 1e309 1"), "",
       first_prompt + "\nhistogram: line 1: number 2 of 2: '1e309' is out of range\n"},
      {"ends inside an exponent", text("3 1 2 1e"), "",
       first_prompt + "\nhistogram: line 1: number 3 of 3: '1e' is not a real number\n"},
      {"ends inside the bin count", text("2 1 2 -"), "",
       prompts + "\nhistogram: line 1: bin count: '-' is not a whole number\n"},
      {"ends after a point", text("2 1 2."), "",
       prompts + "\nhistogram: bin count: unexpected end of input, expected a whole number\n"},
  };
  // Sanitizers and valgrind change how much memory a process takes.
  const bool measured = plain_run();
  for (const hostile_case& c : cases) {
    const std::string input = c.input();
    const tool_result r = run_tool(input);
    EXPECT_EQ(r.status, c.expected_out.empty() ? 1 : 0) << c.label;
    EXPECT_TRUE(r.out == c.expected_out)
        << c.label << ": unexpected chart of " << r.out.size() << " bytes";
    EXPECT_EQ(r.err, c.expected_err) << c.label;
    if (r.status == 0) {
      EXPECT_TRUE(well_formed_xml(r.out)) << c.label;
    }
    if (measured) {
      const long bound_kb = 64 * 1024 + 3 * static_cast<long>(input.size() / 1024);
      EXPECT_LE(r.peak_kb, bound_kb) << c.label;
    }
  }
}

// The reader drops what it has consumed: however long the input, it holds no more than its
// block, so 64 MB of white space take no more memory than a line of input does.
TEST(EndToEnd, MemoryStaysAtTheBlockSize) {
  if (!plain_run())
    GTEST_SKIP()
        << "memory is measured only in plain runs, not under a sanitizer, valgrind or an emulator";
  constexpr long slack_kb = 16 * 1024;
  const std::string blanks(1 << 20, ' ');
  const std::string one_row = head + row("0", "20", "0", "1", "350") + "</svg>\n";
  // The file is written a block at a time, so that the test process stays small: the tool
  // starts as a copy of it.
  char path[] = "/tmp/histogram-blanks-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream file(path, std::ios::binary);
    file << "1 5 1";
  }
  const long small_kb = run_tool_on_file(path).peak_kb;
  struct layout_case {
    const char* label;
    const char* before;  // before the blanks
    const char* after;
  };
  const layout_case cases[] = {{"blanks before the input", "", "1 5 1"},
                               {"blanks between the numbers", "1 ", "5 1"},
                               {"blanks before the bin count", "1 5 ", "1"}};
  for (const layout_case& c : cases) {
    {
      std::ofstream file(path, std::ios::binary);
      file << c.before;
      for (int i = 0; i < 64; ++i) file << blanks;
      file << c.after;
    }
    const tool_result from_file = run_tool_on_file(path);
    EXPECT_EQ(from_file.out, one_row) << c.label;
    EXPECT_LE(from_file.peak_kb, small_kb + slack_kb) << c.label << ", from a file";

    // A block at a time, so that the test process stays small for the next case too.
    tool_process tool;
    tool.send(c.before);
    for (int i = 0; i < 64; ++i) {
      tool.send(blanks);
      ASSERT_TRUE(tool.pump_until([&] { return tool.all_sent(); }, 60000)) << c.label;
    }
    tool.send(c.after);
    EXPECT_EQ(tool.wait(60000), 0) << c.label;
    EXPECT_EQ(tool.out, one_row) << c.label;
    EXPECT_LE(tool.peak_kb, small_kb + slack_kb) << c.label << ", from a pipe";
  }
  std::remove(path);
}

// Each prompt and each message goes out in one write, a message that starts a new line too, and
// a small chart in one write at the end: the writes are as many as the pieces on the screen.
TEST(EndToEnd, EachPromptAndMessageInOneWrite) {
  if (!plain_run() || !process_state_supported()) {
    GTEST_SKIP() << "the tool's writes are counted only in plain runs, where /proc shows them";
  }
  struct write_case {
    const char* label;
    std::string input;
    long long writes;
  };
  const write_case cases[] = {
      {"a refused number", "2 1 x", 2},              // the prompt, the message
      {"nothing at all", "", 2},                     // the prompt, the message
      {"a refused bin count", "2 1 2 x", 3},         // two prompts, the message
      {"a chart", "2 1 2 2", 3},                     // two prompts, the chart
      {"a word begun by a number", "3 1,5 2 2", 2},  // the prompt, the message
  };
  for (const write_case& c : cases) {
    const tool_result r = run_tool(c.input);
    EXPECT_EQ(r.writes, c.writes) << c.label << ": " << r.err;
  }
}

// A count far beyond the input costs no more memory than the numbers that come: the room
// reserved for the numbers becomes real only as they fill it. Each input takes as much memory,
// within 10 %, as the same input with the right count: a count of 10^9 before five numbers in a
// sparse file of 500 MB (which reads as NULs), or before five numbers and 100 MB of white space,
// and a count of 10^12 before 10^7 numbers, which the right count then bins and charts.
TEST(EndToEnd, MemoryInProportionToWhatComes) {
  if (!plain_run())
    GTEST_SKIP()
        << "memory is measured only in plain runs, not under a sanitizer, valgrind or an emulator";
  struct proportion_case {
    const char* label;
    std::string wrong_count;
    std::string right_count;
    std::function<void(std::ostream&)> rest;  // after the count
    off_t sparse_size;                        // the file made this long with a hole, or 0
  };
  const proportion_case cases[] = {
      {"a sparse file", "1000000000", "5", [](std::ostream& out) { out << " 1 2 3 4 5"; },
       off_t{500} << 20},
      {"white space after the numbers", "1000000000", "5",
       [](std::ostream& out) {
         out << " 1 2 3 4 5";
         const std::string spaces(1 << 20, ' ');
         for (int i = 0; i < 100; ++i) out << spaces;
       },
       0},
      {"10^7 numbers", "1000000000000", "10000000",
       [](std::ostream& out) {
         std::string block;
         for (int i = 0; i < 10000000; ++i) {
           block += std::to_string(i % 9973) + ".25\n";
           if (block.size() > (1 << 20)) {
             out << block;
             block.clear();
           }
         }
         out << block << "1000\n";
       },
       0},
  };
  char path[] = "/tmp/histogram-memory-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const auto peak_kb = [&](const proportion_case& c, const std::string& count) {
    {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file << count;
      c.rest(file);
    }
    if (c.sparse_size > 0) {
      EXPECT_EQ(truncate(path, c.sparse_size), 0);
    }
    return run_tool_on_file(path).peak_kb;
  };
  for (const proportion_case& c : cases) {
    const long wrong = peak_kb(c, c.wrong_count);
    const long right = peak_kb(c, c.right_count);
    EXPECT_LE(wrong, right + right / 10)
        << c.label << ": " << wrong << " KB, where the right count takes " << right << " KB";
  }
  std::remove(path);
}

// A NUL byte is a character like any other, also where it comes first in what a pipe brings.
TEST(EndToEnd, NulStartingAPieceOfInputIsACharacter) {
  if (!process_state_supported()) GTEST_SKIP() << no_process_state;
  tool_process tool;
  ASSERT_TRUE(tool.send_and_wait_for_reader("3 ", 60000));
  tool.send(std::string("\0 1 2 1", 7));
  tool.close_input();
  EXPECT_EQ(tool.wait(60000), 1);
  EXPECT_EQ(tool.err,
            first_prompt + "\nhistogram: line 1: number 1 of 3: '\\x00' is not a real number\n");
  EXPECT_EQ(tool.out, "");
}

// A refused token, or word, that comes in two writes of a pipe is quoted whole: the message
// waits for the rest of it.
TEST(EndToEnd, ATokenInTwoWritesIsQuotedWhole) {
  if (!process_state_supported()) GTEST_SKIP() << no_process_state;
  struct split_case {
    const char* label;
    std::string first;  // written, then the tool waits for more
    std::string second;
    std::string expected_err;
  };
  const split_case cases[] = {
      {"the count", "ab", "cd 1 5 1",
       first_prompt + "\nhistogram: line 1: number count: 'abcd' is not a whole number\n"},
      {"a number", "2 1 ab", "cd 1",
       first_prompt + "\nhistogram: line 1: number 2 of 2: 'abcd' is not a real number\n"},
      {"the bin count", "1 5 ab", "cd",
       prompts + "\nhistogram: line 1: bin count: 'abcd' is not a whole number\n"},
      {"a word", "1 5", "xy",
       prompts + "\nhistogram: line 1: number 1 of 1: '5xy' is not a real number\n"},
      {"a word whose second token is in both", "1 5x", "yz",
       prompts + "\nhistogram: line 1: number 1 of 1: '5xyz' is not a real number\n"},
      {"a later token of the count's word", " 1", "x 5 1",
       first_prompt + "\nhistogram: line 1: number count: '1x' is not a whole number\n"},
      // The count refused for itself, whose word goes on in the second write.
      {"a negative count", "-5x", "yz 1 2 3",
       first_prompt + "\nhistogram: line 1: number count: '-5xyz' is not a whole number\n"},
      {"a count of 0", "0x", "yz 1 2 3",
       first_prompt + "\nhistogram: line 1: number count: '0xyz' is not a whole number\n"},
      {"a count out of range", "123456789012345678901x", "yz 1 2 3",
       first_prompt +
           "\nhistogram: line 1: number count: '123456789012345678901xyz' is not a whole "
           "number\n"},
      {"the bin count's word", "1 5 1", "e1",
       prompts + "\nhistogram: line 1: bin count: '1e1' is not a whole number\n"},
  };
  for (const split_case& c : cases) {
    tool_process tool;
    ASSERT_TRUE(tool.send_and_wait_for_reader(c.first, 60000)) << c.label;
    tool.send(c.second);
    tool.close_input();
    EXPECT_EQ(tool.wait(60000), 1) << c.label;
    EXPECT_EQ(tool.err, c.expected_err) << c.label;
    EXPECT_EQ(tool.out, "") << c.label;
  }
}

// The tool runs on one thread: while it waits in the middle of its numbers for the rest of a
// pipe, the process has no other.
TEST(EndToEnd, ReadsAPipeOnOneThread) {
  if (!process_state_supported()) GTEST_SKIP() << no_process_state;
  tool_process tool;
  const bool waits = tool.send_and_wait_for_reader("4\n1 2", 60000);
  EXPECT_EQ(thread_count(tool.pid()), 1);
  ASSERT_TRUE(waits) << "the tool did not wait in a read of standard input";
  tool.send(" 3 4\n2\n");
  EXPECT_EQ(tool.wait(60000), 0);
  EXPECT_EQ(tool.out, two_and_two);
}

// Megabytes of numbers in the forms that files hold, from a file and from a pipe: both give the
// chart that the literal bin rule and the SVG writer give for the values the text stands for.
TEST(EndToEnd, AFileAndAPipeGiveTheLiteralChart) {
  std::mt19937_64 random(20);
  std::normal_distribution<double> value(50, 15);
  const char* const forms[] = {"%.17g", "%.3f", "%.6e", "%g", "%+.10g"};
  const char* const spaces[] = {" ", "\n", "\t", "\r\n", "  "};
  constexpr size_t count = 300000;
  constexpr size_t bins = 97;
  std::string input = std::to_string(count) + "\n";
  std::vector<double> numbers;
  numbers.reserve(count);
  char text[64];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, forms[random() % std::size(forms)], value(random));
    numbers.push_back(std::strtod(text, nullptr));  // the value the text stands for
    input += text;
    input += spaces[random() % std::size(spaces)];
  }
  input += std::to_string(bins) + "\n";
  std::string expected;
  {
    cout_capture chart;
    show_histogram_svg(literal_histogram(numbers, bins));
    expected = chart.str();
  }
  for (const input_from in : {input_from::file, input_from::pipe}) {
    const char* const label = in == input_from::file ? "from a file" : "from a pipe";
    const tool_result r = run_tool(input, output_to::pipe, in);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.err, prompts) << label;
    EXPECT_TRUE(r.out == expected)
        << label << ": a chart of " << r.out.size() << " bytes, not " << expected.size();
  }
}

// Like `histogram < big.txt | head -c 100`: the reader goes away, and the tool ends quietly
// by SIGPIPE, as Unix tools do.
TEST(EndToEnd, BrokenPipeEndsQuietly) {
  tool_process tool;
  tool.send("2 1 2 20000\n");
  tool.close_input();
  ASSERT_TRUE(tool.pump_until([&] { return tool.out.size() >= 100; }, 60000));
  tool.close_output();
  EXPECT_EQ(tool.wait(60000), 128 + SIGPIPE);
  EXPECT_EQ(tool.err, prompts);
}

// As at a terminal: each piece of input is written only after the tool has answered the
// previous one, and the input stays open until the chart has arrived.
TEST(EndToEnd, AnswersEachPieceOfInputAtOnce) {
  constexpr int patience_ms = 60000;
  tool_process tool;
  ASSERT_TRUE(tool.pump_until([&] { return tool.err == first_prompt; }, patience_ms))
      << "first prompt, got '" << tool.err << "'";

  tool.send("4\n1 2 3");
  // The last number has not been typed: no second prompt may appear. Give it a moment.
  tool.pump_until([&] { return tool.err != first_prompt; }, 300);
  EXPECT_EQ(tool.err, first_prompt);

  tool.send(" 4\n");
  ASSERT_TRUE(tool.pump_until([&] { return tool.err == prompts; }, patience_ms))
      << "second prompt, got '" << tool.err << "'";
  EXPECT_EQ(tool.out, "");

  tool.send("2\n");
  ASSERT_TRUE(tool.pump_until([&] { return tool.out == two_and_two; }, patience_ms))
      << "chart, got '" << tool.out << "'";
  EXPECT_EQ(tool.wait(patience_ms), 0);
  EXPECT_EQ(tool.err, prompts);
}

// The image holds ten rows and labels of four digits. More bins lengthen it to 30 units a bin,
// a longer count widens it to 360 + 11 * digits rounded up to a multiple of 10, each rule
// changing only the svg element's height or width and its viewBox's; the rows keep every
// coordinate, as the chart of the literal bin rule's counts shows.
TEST(EndToEnd, TheImageGrowsToHoldEveryLabelAndRow) {
  struct size_case {
    const char* label;
    std::vector<double> numbers;
    size_t bins;
    std::string svg_element;
  };
  const auto repeated = [](size_t n, double x) { return std::vector<double>(n, x); };
  const auto from_zero_to = [](int last) {
    std::vector<double> numbers;
    for (int i = 0; i <= last; ++i) numbers.push_back(i);
    return numbers;
  };
  std::vector<double> long_label_and_rows = repeated(100000, 0);
  long_label_and_rows.push_back(12);
  const size_case cases[] = {
      {"four digits", repeated(9999, 2.5), 1, chart_svg_element("400", "300")},
      {"five digits", repeated(10000, 2.5), 1, chart_svg_element("420", "300")},
      {"seven digits", repeated(1234567, 2.5), 1, chart_svg_element("440", "300")},
      {"ten bins", from_zero_to(9), 10, chart_svg_element("400", "300")},
      {"eleven bins", from_zero_to(10), 11, chart_svg_element("400", "330")},
      {"twenty bins", from_zero_to(19), 20, chart_svg_element("400", "600")},
      {"a height of a million", {0, 1}, 33334, chart_svg_element("400", "1.00002e+06")},
      {"tops beyond six digits", {0, 1}, 400000, chart_svg_element("400", "1.20001e+07")},
      {"a long label and many rows", long_label_and_rows, 12, chart_svg_element("430", "360")},
  };
  const std::string declaration = "<?xml version='1.0' encoding='UTF-8'?>\n";
  for (const size_case& c : cases) {
    std::ostringstream input;
    input << c.numbers.size() << "\n";
    for (const double x : c.numbers) input << x << "\n";
    input << c.bins << "\n";
    const tool_result r = run_tool(input.str(), output_to::pipe, input_from::file);
    EXPECT_EQ(r.status, 0) << c.label;
    const std::string head_lines = declaration + c.svg_element + "\n";
    EXPECT_EQ(r.out.substr(0, head_lines.size()), head_lines) << c.label;
    cout_capture literal_chart;
    show_histogram_svg(literal_histogram(c.numbers, c.bins));
    EXPECT_TRUE(r.out == literal_chart.str()) << c.label << ": not the literal rule's chart";
  }
  // The largest count there is, which only a caller of the chart can make: twenty digits with a
  // 64-bit size_t.
  const size_t largest = std::numeric_limits<size_t>::max();
  cout_capture chart;
  show_histogram_svg({largest});
  EXPECT_EQ(chart.str(), declaration +
                             chart_svg_element(sizeof(size_t) == 8 ? "580" : "470", "300") + "\n" +
                             row("0", "20", "0", std::to_string(largest), "350") + "</svg>\n");
}

TEST(EndToEnd, ManyRowsStayWellFormed) {
  const tool_result r = run_tool("5 1 2 3 4 1e6 40000");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, prompts);
  EXPECT_TRUE(well_formed_xml(r.out));
}

}  // namespace
