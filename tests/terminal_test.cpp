// The built tool at a terminal: Ctrl-D ends the input at once, and a refused value is asked for
// again, keeping everything typed before it. The screens are what a person sees, the typing
// included: each prompt and message starts a line of its own, and none leaves a blank line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chart_text.h"
#include "process_state.h"
#include "run_tool.h"
#include "terminal_session.h"

namespace {

const std::string& head = chart_head;
const auto row = chart_row;

const std::string count_prompt = "Enter number count ";
const std::string bin_prompt = "Enter bin count ";
const std::string unexpected_end = ": unexpected end of input, expected a ";

#define SKIP_WITHOUT_PROC()             \
  if (!terminal_session::supported()) { \
    GTEST_SKIP() << no_process_state;   \
  }

TEST(Terminal, CtrlDEndsTheInputAtOnce) {
  SKIP_WITHOUT_PROC();
  struct eof_case {
    const char* label;
    std::string typed;  // before the first Ctrl-D
    int presses;        // Ctrl-D presses until the tool ends
    std::string screen;
    int status;
    std::string out;
  };
  // A message after a prompt, or after typing that ended mid-line, starts a new line; after
  // Enter it starts where the cursor stands.
  const eof_case cases[] = {
      {"before the count", "", 1,
       count_prompt + "\nhistogram: number count" + unexpected_end + "whole number\n", 1, ""},
      {"on an empty line before the count", "\n", 1,
       count_prompt + "\nhistogram: number count" + unexpected_end + "whole number\n", 1, ""},
      {"inside the count", "3", 2,
       count_prompt + "3\nhistogram: number 1 of 3" + unexpected_end + "real number\n", 1, ""},
      {"inside the numbers", "3\n1 2", 2,
       count_prompt + "3\n1 2\nhistogram: number 3 of 3" + unexpected_end + "real number\n", 1, ""},
      {"on an empty line inside the numbers", "3\n1 2\n", 1,
       count_prompt + "3\n1 2\nhistogram: number 3 of 3" + unexpected_end + "real number\n", 1, ""},
      // The numbers end mid-line, so the prompt starts a new line.
      {"after the last number, on its line", "3\n1 2 3", 2,
       count_prompt + "3\n1 2 3\n" + bin_prompt + "\nhistogram: bin count" + unexpected_end +
           "whole number\n",
       1, ""},
      {"after the last number, on an empty line", "3\n1 2 3\n", 1,
       count_prompt + "3\n1 2 3\n" + bin_prompt + "\nhistogram: bin count" + unexpected_end +
           "whole number\n",
       1, ""},
      // The refused token's line has no line feed: skipping it ends at the end of the input.
      {"after a refusal on a last line without a line feed", "2\n1 x", 2,
       count_prompt + "2\n1 x\nhistogram: line 2: number 2 of 2: 'x' is not a real number\n" +
           "Enter numbers from 2 of 2 \nhistogram: number 2 of 2" + unexpected_end +
           "real number\n",
       1, ""},
      // Typed all at once, the bin count is shown before the prompt for it.
      {"inside the bin count", "3\n1 2 3\n2", 2, count_prompt + "3\n1 2 3\n2" + bin_prompt, 0,
       head + row("0", "20", "175", "1", "175") + row("30", "50", "0", "2", "350") + "</svg>\n"},
  };
  for (const eof_case& c : cases) {
    terminal_session tool;
    ASSERT_TRUE(tool.type(c.typed)) << c.label << ": ended before Ctrl-D";
    int presses = 0;
    while (presses < 8 && tool.end_of_input()) ++presses;
    EXPECT_EQ(presses + 1, c.presses) << c.label;
    EXPECT_EQ(tool.wait(), c.status) << c.label;
    EXPECT_EQ(tool.screen, c.screen) << c.label;
    EXPECT_EQ(tool.out, c.out) << c.label;
  }
}

// Dialogues that go on to the chart: refused values asked for again, and numbers ended with
// Ctrl-D in the middle of a line.
TEST(Terminal, Dialogues) {
  SKIP_WITHOUT_PROC();
  struct dialogue_case {
    const char* label;
    std::vector<std::string> lines;  // typed one after the other, each once the tool waits
    std::string screen;
    std::string out;
    bool pasted = false;  // the first line is pasted, and shown whole before the tool reads it
    int status = 0;
    const char* output = nullptr;  // standard output, if not a pipe
    long long writes = -1;         // the tool's writes once it waits after the first line
  };
  const std::string one_to_five = head + row("0", "20", "116.667", "2", "233.333") +
                                  row("30", "50", "0", "3", "350") + "</svg>\n";
  const std::string one_and_two =
      head + row("0", "20", "0", "1", "350") + row("30", "50", "0", "1", "350") + "</svg>\n";
  // One number, in the second of two bins.
  const std::string one_in_the_second =
      head + row("0", "20", "350", "0", "0") + row("30", "50", "0", "1", "350") + "</svg>\n";
  const std::string two_in_one = head + row("0", "20", "0", "2", "350") + "</svg>\n";
  // 300 numbers pasted, ten to a line, the fourth a word: 0 1 2 x 4 ... 9, then 10 to 299.
  const std::string long_paste = [] {
    std::string text = "300\n";
    for (int line = 0; line < 30; ++line) {
      for (int i = 0; i < 10; ++i) {
        const int n = line * 10 + i;
        text += (n == 3 ? std::string("x") : std::to_string(n)) + (i < 9 ? " " : "\n");
      }
    }
    return text;
  }();
  const dialogue_case cases[] = {
      // The refused line ended with Enter: the message starts where the cursor stands.
      {"a word among the numbers",
       {"5\n", "1 2 x 9\n", "3 4 5\n", "2\n"},
       count_prompt + "5\n1 2 x 9\nhistogram: line 2: number 3 of 5: 'x' is not a real number\n" +
           "Enter numbers from 3 of 5 3 4 5\n" + bin_prompt + "2\n",
       one_to_five},
      // The refused line ended with Ctrl-D: the message starts a new line.
      {"a word at the end of a line ended with Ctrl-D",
       {"5\n", "1 2 x\x04", "3 4 5\n", "2\n"},
       count_prompt + "5\n1 2 x\nhistogram: line 2: number 3 of 5: 'x' is not a real number\n" +
           "Enter numbers from 3 of 5 3 4 5\n" + bin_prompt + "2\n",
       one_to_five},
      // The numbers ended with Ctrl-D mid-line: the prompt starts a new line.
      {"numbers ended with Ctrl-D in the middle of a line",
       {"5\n", "1 2 3 4 5 \x04", "2\n"},
       count_prompt + "5\n1 2 3 4 5 \n" + bin_prompt + "2\n",
       one_to_five},
      {"a number out of range",
       {"2 1\n", "1e400 7\n", "2\n", "2\n"},
       count_prompt + "2 1\n1e400 7\nhistogram: line 2: number 2 of 2: '1e400' is out of range\n" +
           "Enter numbers from 2 of 2 2\n" + bin_prompt + "2\n",
       one_and_two},
      {"a count of 0",
       {"0 1 2\n", "2\n", "1 2\n", "1\n"},
       count_prompt + "0 1 2\nhistogram: line 1: number count: '0' must be at least 1\n" +
           count_prompt + "2\n1 2\n" + bin_prompt + "1\n",
       two_in_one},
      // The bin count was typed ahead of its prompt, which is the last thing written: the run
      // ends at the start of a line.
      {"a word as the count",
       {"two\n", "-2\n", "2\n", "1 2 2\n"},
       count_prompt + "two\nhistogram: line 1: number count: 'two' is not a whole number\n" +
           count_prompt + "-2\nhistogram: line 2: number count: '-2' must not be negative\n" +
           count_prompt + "2\n1 2 2\n" + bin_prompt + "\n",
       one_and_two},
      // A word that a number began is refused whole, as that number, and asked for again from
      // there; the numbers before it are kept.
      {"a word begun by a number",
       {"3\n", "1 0x10 2\n", "1 2\n", "2\n"},
       count_prompt +
           "3\n1 0x10 2\nhistogram: line 2: number 2 of 3: '0x10' is not a real number\n" +
           "Enter numbers from 2 of 3 1 2\n" + bin_prompt + "2\n",
       head + row("0", "20", "0", "2", "350") + row("30", "50", "175", "1", "175") + "</svg>\n"},
      {"a word begun by the count",
       {"3x\n", "2 1 2\n", "1\n"},
       count_prompt + "3x\nhistogram: line 1: number count: '3x' is not a whole number\n" +
           count_prompt + "2 1 2\n" + bin_prompt + "1\n",
       two_in_one},
      // Tokens ended with Ctrl-D are refused at once, quoted as typed.
      {"a count ended with Ctrl-D",
       {"ab\x04", "2\n", "1 2\n", "1\n"},
       count_prompt + "ab\nhistogram: line 1: number count: 'ab' is not a whole number\n" +
           count_prompt + "2\n1 2\n" + bin_prompt + "1\n",
       two_in_one},
      {"a number ended with Ctrl-D",
       {"2\n", "1 ab\x04", "2\n", "1\n"},
       count_prompt + "2\n1 ab\nhistogram: line 2: number 2 of 2: 'ab' is not a real number\n" +
           "Enter numbers from 2 of 2 2\n" + bin_prompt + "1\n",
       two_in_one},
      {"a bin count ended with Ctrl-D",
       {"2 1 2\n", "ab\x04", "1\n"},
       count_prompt + "2 1 2\n" + bin_prompt +
           "ab\nhistogram: line 2: bin count: 'ab' is not a whole number\n" + bin_prompt + "1\n",
       two_in_one},
      // Pasted at once: the lines after the refused one were shown before the message and are
      // read on; the prompts after it each start a line, and so does the end of the run.
      {"a session pasted at once",
       {"5\n1 2 x 9\n3 4 5\n2\n"},
       count_prompt + "5\n1 2 x 9\n3 4 5\n2\n" +
           "histogram: line 2: number 3 of 5: 'x' is not a real number\n" +
           "Enter numbers from 3 of 5 \n" + bin_prompt + "\n",
       one_to_five},
      // With nothing refused the two prompts stand as they always do, one after the other,
      // however much was typed ahead of them.
      // Pasted at once and ended with Ctrl-D: the message and the prompts after it start a line
      // of their own after the last pasted line, though it has no line feed, as after Enter.
      {"a session pasted at once and ended with Ctrl-D",
       {"5\n1 2 x 9\n3 4 5\n2\x04", "\x04"},
       count_prompt + "5\n1 2 x 9\n3 4 5\n2\n" +
           "histogram: line 2: number 3 of 5: 'x' is not a real number\n" +
           "Enter numbers from 3 of 5 \n" + bin_prompt + "\n",
       one_to_five,
       true},
      {"a session pasted at once and ended with Ctrl-D twice",
       {"3\n1 2 3\n2\x04\x04"},
       count_prompt + "3\n1 2 3\n2\n" + bin_prompt,
       head + row("0", "20", "175", "1", "175") + row("30", "50", "0", "2", "350") + "</svg>\n",
       true},
      {"a session typed ahead of the second prompt",
       {"3\n1 2 3\n2\n"},
       count_prompt + "3\n1 2 3\n2\n" + bin_prompt,
       head + row("0", "20", "175", "1", "175") + row("30", "50", "0", "2", "350") + "</svg>\n"},
      // Typed ahead: the lines after the refused one are read on, and counted. They were shown
      // before the prompt that follows the first message, so the second message starts a new
      // line.
      {"lines typed ahead of a refusal",
       {"2\n1 x\n\n\ny" + std::string(70, ' ') + "\n", "3\n", "1\n"},
       count_prompt + "2\n1 x\n\n\ny" + std::string(70, ' ') +
           "\nhistogram: line 2: number 2 of 2: 'x' is not a real number\n" +
           "Enter numbers from 2 of 2 \nhistogram: line 5: number 2 of 2: 'y' is not a real "
           "number\nEnter numbers from 2 of 2 3\n" +
           bin_prompt + "1\n",
       two_in_one},
      // A second refusal on the line after one ended with Ctrl-D quotes its own word.
      {"a refusal after a line ended with Ctrl-D",
       {"2\n", "1 ab\x04", "cd\n", "3\n", "1\n"},
       count_prompt + "2\n1 ab\nhistogram: line 2: number 2 of 2: 'ab' is not a real number\n" +
           "Enter numbers from 2 of 2 cd\nhistogram: line 2: number 2 of 2: 'cd' is not a real " +
           "number\nEnter numbers from 2 of 2 3\n" + bin_prompt + "1\n",
       two_in_one},
      // The bin count's word is refused whole, and the bin count asked for again.
      {"a bin count written with an exponent",
       {"2 1 2\n", "1e1\n", "1\n"},
       count_prompt + "2 1 2\n" + bin_prompt +
           "1e1\nhistogram: line 2: bin count: '1e1' is not a whole number\n" + bin_prompt + "1\n",
       two_in_one},
      // Pasted faster than the tool reads. A message is one write, so the echo of a long paste
      // cannot split it; the lines waiting to be read were shown, and ended with Enter, so a
      // message or prompt after a line ended with Ctrl-D leaves no blank line.
      {"a long paste with a refusal",
       {long_paste, "1 2 3 4 5 6 7\n", "2\n"},
       count_prompt + long_paste +
           "histogram: line 2: number 4 of 300: 'x' is not a real number\n" +
           "Enter numbers from 4 of 300 1 2 3 4 5 6 7\n" + bin_prompt + "2\n",
       head + row("0", "20", "0", "150", "350") + row("30", "50", "0", "150", "350") + "</svg>\n",
       true,
       0,
       nullptr,
       3},
      {"a pasted word ended with Ctrl-D, then Enter",
       {"x\x04\n", "1 5 2\n"},
       count_prompt + "x\nhistogram: line 1: number count: 'x' is not a whole number\n" +
           count_prompt + "1 5 2\n" + bin_prompt + "\n",
       one_in_the_second,
       true},
      {"pasted numbers ended with Ctrl-D, then the bin count",
       {"1\n5 \x04\n2\n"},
       count_prompt + "1\n5 \n2\n" + bin_prompt,
       one_in_the_second,
       true},
      // A pasted last line without its end is shown, but the terminal tells the tool nothing of
      // it until it ends, so the message follows it on its line.
      {"a pasted line without its end",
       {"x\n3", "\n1 2 3 2\n"},
       count_prompt + "x\n3histogram: line 1: number count: 'x' is not a whole number\n" +
           count_prompt + "\n1 2 3 2\n" + bin_prompt + "\n",
       head + row("0", "20", "175", "1", "175") + row("30", "50", "0", "2", "350") + "</svg>\n",
       true},
      // A write error after the bin count and Enter starts where the cursor stands.
      {"a full disk",
       {"2 1 2\n", "2\n"},
       count_prompt + "2 1 2\n" + bin_prompt +
           "2\nhistogram: write error: No space left on device\n",
       "",
       false,
       1,
       "/dev/full"},
      // Beyond the largest vector of counts, so that no allocation is tried, which a sanitizer
      // would end the run for.
      {"a bin count too large for memory",
       {"2 1 2\n", std::string(sizeof(size_t) >= 8 ? "2305843009213693952" : "2000000000") + "\n",
        "1\n"},
       count_prompt + "2 1 2\n" + bin_prompt +
           (sizeof(size_t) >= 8 ? "2305843009213693952" : "2000000000") +
           "\nhistogram: line 2: bin count: '" +
           (sizeof(size_t) >= 8 ? "2305843009213693952" : "2000000000") +
           "' is too large for memory\n" + bin_prompt + "1\n",
       two_in_one},
      {"a bin count of 0, then one too large",
       {"2 1 2\n", "0\n", "99999999999999999999\n", "1\n"},
       count_prompt + "2 1 2\n" + bin_prompt +
           "0\nhistogram: line 2: bin count: '0' must be at least 1\n" + bin_prompt +
           "99999999999999999999\nhistogram: line 3: bin count: '99999999999999999999' is out of "
           "range\n" +
           bin_prompt + "1\n",
       two_in_one},
  };
  for (const dialogue_case& c : cases) {
    terminal_setup setup;
    setup.output = c.output;
    terminal_session tool(setup);
    bool running = true;
    for (size_t i = 0; i < c.lines.size() && running; ++i) {
      running = i == 0 && c.pasted ? tool.paste(c.lines[i]) : tool.type(c.lines[i]);
      if (i == 0 && c.writes >= 0 && plain_run()) {
        EXPECT_EQ(tool.writes, c.writes) << c.label;
      }
    }
    // Everything is typed, and the tool has taken it: it has ended, or it waits for more.
    EXPECT_FALSE(running) << c.label << ": the tool waits for more typing; the screen:\n"
                          << tool.screen;
    if (running) continue;
    EXPECT_EQ(tool.wait(), c.status) << c.label;
    EXPECT_EQ(tool.screen, c.screen) << c.label;
    EXPECT_EQ(tool.out, c.out) << c.label;
  }
}

// With standard error sent to a file, the terminal shows the typing and the file the prompts
// and messages, which the typing does not move: each prompt and message stands where the last
// one left the file's line, as when the input is not a terminal.
TEST(Terminal, StandardErrorToAFile) {
  SKIP_WITHOUT_PROC();
  struct file_case {
    const char* label;
    std::vector<std::string> lines;
    std::string file;
  };
  const file_case cases[] = {
      {"a refusal on a line ended with Ctrl-D",
       {"1 x\x04", "5 1\n"},
       count_prompt + "\nhistogram: line 1: number 1 of 1: 'x' is not a real number\n" +
           "Enter numbers from 1 of 1 \n" + bin_prompt + "\n"},
      {"a refusal on a line ended with Enter",
       {"1 x\n", "5 1\n"},
       count_prompt + "\nhistogram: line 1: number 1 of 1: 'x' is not a real number\n" +
           "Enter numbers from 1 of 1 \n" + bin_prompt + "\n"},
      {"pasted ahead",
       {"1 x\n5 1\n"},
       count_prompt + "\nhistogram: line 1: number 1 of 1: 'x' is not a real number\n" +
           "Enter numbers from 1 of 1 \n" + bin_prompt + "\n"},
      {"nothing refused", {"2\n", "1 2\n", "1\n"}, count_prompt + bin_prompt},
  };
  char path[] = "/tmp/histogram-error-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const file_case& c : cases) {
    {
      terminal_setup setup;
      setup.error = path;
      terminal_session tool(setup);
      for (size_t i = 0; i < c.lines.size(); ++i) {
        if (!(i == 0 && c.lines.size() == 1 ? tool.paste(c.lines[i]) : tool.type(c.lines[i]))) {
          break;
        }
      }
      EXPECT_EQ(tool.wait(), 0) << c.label;
    }
    std::ifstream file(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(written, c.file) << c.label;
  }
  std::remove(path);
}

// Where reading fails after typed lines, here for lack of memory as the room for the numbers
// grows, the message stands where the typing left the cursor: after Enter, at the start of the
// line, with no blank line before it.
TEST(Terminal, AMessageAfterReadingFailed) {
  SKIP_WITHOUT_PROC();
  if (!plain_run()) GTEST_SKIP() << "sanitizers, valgrind and emulators need more address space";
  std::string line;
  for (int i = 0; i < 1000; ++i) line += "1 ";
  line.back() = '\n';
  terminal_setup setup;
  setup.address_space_kb = 12000;
  terminal_session tool(setup);
  ASSERT_TRUE(tool.type("1000000000\n"));
  int lines = 0;
  while (lines < 3000 && tool.type(line)) ++lines;
  EXPECT_EQ(tool.wait(), 1);
  EXPECT_LT(lines, 3000) << "the room for a thousand lines of numbers fitted";
  std::string typed = count_prompt + "1000000000\n";
  for (int i = 0; i <= lines; ++i) typed += line;
  EXPECT_EQ(tool.screen.substr(0, typed.size()), typed);
  EXPECT_EQ(tool.screen.substr(typed.size()), "histogram: out of memory\n");
}

// Nothing past the line on which the input ends is read: what was pasted or typed after it stays
// in the terminal for the program that reads next, with values refused and asked for again too.
// The message or prompt before such lines starts where they leave the cursor, which is the start
// of a line unless the last of them ended with Ctrl-D: that the tool cannot see without reading
// them, and then it follows them on their line.
TEST(Terminal, WhatFollowsTheInputStaysForTheNextProgram) {
  SKIP_WITHOUT_PROC();
  struct after_case {
    const char* label;
    std::vector<std::string> lines;  // the first pasted, the rest typed once the tool waits
    std::string screen;
    int status;
    std::string out;
    std::string left;  // what the terminal holds afterwards
  };
  const std::string one_to_three =
      head + row("0", "20", "175", "1", "175") + row("30", "50", "0", "2", "350") + "</svg>\n";
  const std::string one_and_two = head + row("0", "20", "0", "2", "350") + "</svg>\n";
  const std::string one_to_five = head + row("0", "20", "116.667", "2", "233.333") +
                                  row("30", "50", "0", "3", "350") + "</svg>\n";
  const after_case cases[] = {
      {"a command after the data",
       {"3\n1 2 3\n2\necho HELLO\n"},
       count_prompt + "3\n1 2 3\n2\necho HELLO\n" + bin_prompt,
       0,
       one_to_three,
       "echo HELLO\n"},
      {"a second data set",
       {"3\n1 2 3\n2\n7\n1 1 2 3 5 8 13\n3\n"},
       count_prompt + "3\n1 2 3\n2\n7\n1 1 2 3 5 8 13\n3\n" + bin_prompt,
       0,
       one_to_three,
       "7\n1 1 2 3 5 8 13\n3\n"},
      {"the bin count on the line of the numbers",
       {"3\n1 2 3 2\nnext\n"},
       count_prompt + "3\n1 2 3 2\nnext\n" + bin_prompt,
       0,
       one_to_three,
       "next\n"},
      {"a refused number",
       {"3\n1 x 3\n2 3\n2\nnext\n"},
       count_prompt + "3\n1 x 3\n2 3\n2\nnext\n" +
           "histogram: line 2: number 2 of 3: 'x' is not a real number\n" +
           "Enter numbers from 2 of 3 \n" + bin_prompt + "\n",
       0,
       one_to_three,
       "next\n"},
      // The count is known from the line after the refused one: four values.
      {"a refused count",
       {"x\n2 1 2\n1\nnext\n"},
       count_prompt + "x\n2 1 2\n1\nnext\n" +
           "histogram: line 1: number count: 'x' is not a whole number\n" + count_prompt + "\n" +
           bin_prompt + "\n",
       0,
       one_and_two,
       "next\n"},
      {"a refused bin count",
       {"2 1 2\nx\n1\nnext\n"},
       count_prompt + "2 1 2\nx\n1\nnext\n" + bin_prompt +
           "\nhistogram: line 2: bin count: 'x' is not a whole number\n" + bin_prompt + "\n",
       0,
       one_and_two,
       "next\n"},
      // The bin count's word ends on the empty line after the Ctrl-D.
      {"a bin count ended with Ctrl-D, then Enter",
       {"2 1 2\n1\x04\nnext\n"},
       count_prompt + "2 1 2\n1\nnext\n" + bin_prompt,
       0,
       one_and_two,
       "next\n"},
      {"lines after the input ended with Ctrl-D",
       {"2 1 2\n1\nls\x04"},
       count_prompt + "2 1 2\n1\nls" + bin_prompt,
       0,
       one_and_two,
       "ls\x04"},
      // Ctrl-D on a line of its own ends the input: what follows it is not read.
      {"an end of input after a refusal",
       {"x\n\x04"
        "5\n"},
       count_prompt + "x\n5\nhistogram: line 1: number count: 'x' is not a whole number\n" +
           count_prompt + "\nhistogram: number count" + unexpected_end + "whole number\n",
       1,
       "",
       "5\n"},
      // The end of the input, typed with the lines after it, ends the run: they are not read.
      {"an end of input typed with the lines after it",
       {"3\n", "1 2 3\x04",
        "\x04"
        "2\necho HELLO\n"},
       count_prompt + "3\n1 2 32\necho HELLO\n" + bin_prompt + "\nhistogram: bin count" +
           unexpected_end + "whole number\n",
       1,
       "",
       "2\necho HELLO\n"},
      // Each read is handed over as it came: the word refused is the one typed before Ctrl-D.
      {"a word ended with Ctrl-D after a refusal",
       {"x\ny\x04"
        "5\n1 2 3 4 5\n2\n"},
       count_prompt + "x\ny5\n1 2 3 4 5\n2\n" +
           "histogram: line 1: number count: 'x' is not a whole number\n" + count_prompt +
           "\nhistogram: line 2: number count: 'y' is not a whole number\n" + count_prompt + "\n" +
           bin_prompt + "\n",
       0,
       one_to_five,
       ""},
  };
  for (const after_case& c : cases) {
    terminal_session tool;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      if (!(i == 0 ? tool.paste(c.lines[i]) : tool.type(c.lines[i]))) break;
    }
    EXPECT_EQ(tool.wait(), c.status) << c.label;
    EXPECT_EQ(tool.screen, c.screen) << c.label;
    EXPECT_EQ(tool.out, c.out) << c.label;
    EXPECT_EQ(tool.left_for_next(), c.left) << c.label;
  }
}

// More than the terminal holds at once (4096 characters) arrives as the tool reads it; the line
// after the end stays all the same.
TEST(Terminal, ALongPasteLeavesTheLineAfterIt) {
  SKIP_WITHOUT_PROC();
  std::string numbers = "2000\n";
  for (int i = 0; i < 2000; ++i) numbers += std::to_string(i) + (i % 10 == 9 ? "\n" : " ");
  terminal_session tool;
  tool.type(numbers + "2\necho HELLO\n");
  EXPECT_EQ(tool.wait(), 0);
  EXPECT_EQ(tool.out, head + row("0", "20", "0", "1000", "350") +
                          row("30", "50", "0", "1000", "350") + "</svg>\n");
  EXPECT_EQ(tool.left_for_next(), "echo HELLO\n");
  // The bin prompt stands somewhere in the echo, which goes on while the tool reads.
  std::string typing = tool.screen;
  const size_t prompt = typing.find(bin_prompt);
  ASSERT_NE(prompt, std::string::npos);
  typing.erase(prompt, bin_prompt.size());
  EXPECT_EQ(typing, count_prompt + numbers + "2\necho HELLO\n");
}

// Typed during a `sleep 2;` before the tool starts, and shown before its first prompt, which
// starts a line of its own where the typing ended with Ctrl-D, in one write.
TEST(Terminal, TypedBeforeTheToolStarts) {
  SKIP_WITHOUT_PROC();
  struct ahead_case {
    const char* label;
    std::string typed;
    int presses;  // Ctrl-D presses then needed to end the bin count's word
    std::string screen;
    std::string left;
    long long writes;  // by the time the tool first waits or ends: the prompts, and the chart
  };
  const ahead_case cases[] = {
      {"ended with Ctrl-D", "3\n1 2 3\n2\x04", 1, "3\n1 2 3\n2\n" + count_prompt + bin_prompt, "",
       2},
      {"ended with Enter", "3\n1 2 3\n2\n", 0, "3\n1 2 3\n2\n" + count_prompt + bin_prompt, "", 3},
      {"ended with Enter, a command after it", "3\n1 2 3\n2\nls\n", 0,
       "3\n1 2 3\n2\nls\n" + count_prompt + bin_prompt, "ls\n", 3},
      // The line typed in part is shown, but the terminal tells nothing of it yet.
      {"in part", "3\n1 2", 0, "3\n1 2" + count_prompt + " 3 2\n" + bin_prompt, "", 1},
      // The count's word goes on after a Ctrl-D: 10, whose numbers and bin count are all
      // typed, so the prompt starts a line after the last of them.
      {"a count split by Ctrl-D",
       "1\x04"
       "0\n1 2 3 3 3 3 3 3 3 3\n2\x04",
       1, "10\n1 2 3 3 3 3 3 3 3 3\n2\n" + count_prompt + bin_prompt, "", 2},
  };
  for (const ahead_case& c : cases) {
    terminal_setup setup;
    setup.typed_before = c.typed;
    terminal_session tool(setup);
    // Both prompts, each in one write, have been written by the time the tool waits or ends.
    if (plain_run()) {
      EXPECT_EQ(tool.writes, c.writes) << c.label;
    }
    std::string input = c.typed;  // as a pipe would bring it
    input.erase(std::remove(input.begin(), input.end(), '\x04'), input.end());
    if (c.typed == "3\n1 2") {
      tool.type(" 3 2\n");
      input += " 3 2\n";
    }
    for (int i = 0; i < c.presses; ++i) tool.end_of_input();
    EXPECT_EQ(tool.wait(), 0) << c.label;
    EXPECT_EQ(tool.screen, c.screen) << c.label;
    EXPECT_EQ(tool.out, run_tool(input).out) << c.label;
    EXPECT_EQ(tool.left_for_next(), c.left) << c.label;
  }
}

// In a shell at the terminal, as a person runs the tool: the command pasted after the data runs,
// and two runs each read their own pasted data set.
TEST(Terminal, TheShellRunsWhatFollows) {
  SKIP_WITHOUT_PROC();
  {
    terminal_setup setup;
    setup.shell_script = R"("$@" > /dev/null; echo "[rc=$?]"; read -r next; eval "$next")";
    terminal_session shell(setup);
    shell.paste("3\n1 2 3\n2\necho HELLO\n");
    EXPECT_EQ(shell.wait(), 0);
    EXPECT_EQ(shell.out, "[rc=0]\nHELLO\n");
    EXPECT_EQ(shell.screen, count_prompt + "3\n1 2 3\n2\necho HELLO\n" + bin_prompt);
  }
  {
    const std::string first =
        "20\n4.2 5.1 3.9 6.3 5.5 4.8 5.0 7.1 5.9 4.4\n"
        "5.2 6.0 3.5 5.7 4.9 6.6 5.3 4.1 5.8 5.4\n5\n";
    const std::string second = "7\n1 1 2 3 5 8 13\n3\n";
    terminal_setup setup;
    setup.shell_script = R"("$@"; "$@")";
    terminal_session shell(setup);
    shell.paste(first + second);
    EXPECT_EQ(shell.wait(), 0);
    EXPECT_EQ(shell.out, run_tool(first).out + run_tool(second).out);
    EXPECT_EQ(shell.screen, count_prompt + first + second + bin_prompt + count_prompt + bin_prompt);
  }
}

// In a shell, what follows the input runs whatever its words hold (a word can hold several
// values, as "1.2.3" holds 1.2 and .3, and "1-2" holds 1 and -2) and however its lines arrived:
// typed ahead of the tool, pasted while it waits, or typed while the shell's line editor had the
// terminal in raw mode, which hands them over in one piece with their carriage returns
// untranslated. The tool reads no further than the line that ends its input.
TEST(Terminal, WhatFollowsRunsWhateverTheWordsHold) {
  SKIP_WITHOUT_PROC();
  struct shell_case {
    const char* label;
    std::string typed;  // before the tool starts, or, where `pasted`, once it waits
    bool pasted;
    bool raw;
    int runs;                        // of the tool, one after the other
    std::vector<std::string> input;  // what each run reads, from a pipe
  };
  const shell_case cases[] = {
      {"a word of two numbers, typed ahead",
       "2 1.2.3 2\necho HELLO\n",
       false,
       false,
       1,
       {"2 1.2.3 2\n"}},
      {"a word of two numbers on a line, typed ahead",
       "2\n1-2\n2\necho HELLO\n",
       false,
       false,
       1,
       {"2\n1-2\n2\n"}},
      {"a refusal, then a word of two numbers, pasted",
       "3 1 x\n2.5.5\n2\necho HELLO\n",
       true,
       false,
       1,
       {"3 1 2.5 .5 2\n"}},
      {"two sets with words of two numbers, typed ahead",
       "2 1.2.3 2\n2\n1-2\n2\necho HELLO\n",
       false,
       false,
       2,
       {"2 1.2.3 2\n", "2\n1-2\n2\n"}},
      {"lines that arrived raw", "4\r1 2 3 4\r2\recho HELLO\r", false, true, 1, {"4 1 2 3 4 2\n"}},
      {"two sets that arrived raw",
       "2 1.2.3 2\r2\r1-2\r2\recho HELLO\r",
       false,
       true,
       2,
       {"2 1.2.3 2\n", "2\n1-2\n2\n"}},
  };
  for (const shell_case& c : cases) {
    terminal_setup setup;
    // The shell's own read ends a line where the line editor would: at the carriage return of a
    // line that arrived raw.
    const std::string next = c.raw ? R"(read -r -d $'\r' next)" : "read -r next";
    setup.shell = "/bin/bash";
    setup.shell_script = std::string(c.runs == 2 ? R"("$@"; "$@";)" : R"("$@";)") +
                         R"( echo "[rc=$?]"; )" + next + R"(; eval "$next")";
    if (!c.pasted) setup.typed_before = c.typed;
    setup.typed_raw = c.raw;
    terminal_session shell(setup);
    if (c.pasted) shell.paste(c.typed);
    std::string out;
    for (const std::string& input : c.input) out += run_tool(input).out;
    EXPECT_EQ(shell.wait(), 0) << c.label;
    EXPECT_EQ(shell.out, out + "[rc=0]\nHELLO\n") << c.label;
  }
}

TEST(Terminal, EndOfInputAfterARefusalStillEndsTheRun) {
  SKIP_WITHOUT_PROC();
  terminal_session tool;
  ASSERT_TRUE(tool.type("3\n1 ,5\n"));
  EXPECT_FALSE(tool.end_of_input());
  EXPECT_EQ(tool.wait(), 1);
  EXPECT_EQ(tool.screen,
            count_prompt +
                "3\n1 ,5\nhistogram: line 2: number 2 of 3: ',5' is not a real number\n"
                "Enter numbers from 2 of 3 \nhistogram: number 2 of 3" +
                unexpected_end + "real number\n");
  EXPECT_EQ(tool.out, "");
}

}  // namespace
