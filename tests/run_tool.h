#ifndef HISTOGRAM_TESTS_RUN_TOOL_H
#define HISTOGRAM_TESTS_RUN_TOOL_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Where the tool's standard output goes: a pipe read by the test, /dev/full (every write fails
// with ENOSPC), a file sealed against writes (every write fails with EPERM), or nowhere.
enum class output_to { pipe, dev_full, sealed, closed };
// Where its standard input comes from: a pipe fed by the test, a file holding the input, a
// directory (which cannot be read), or nowhere (closed).
enum class input_from { pipe, file, directory, closed };

// The built tool running as a child process, its standard input fed from a pipe by the test (or
// a file, a directory or nothing, as `input_from` says) and its standard error (and normally
// its standard output) read through pipes. When the environment
// variable HISTOGRAM_TEST_WRAPPER is set, its words come before the tool's path on the
// command line (for example "valgrind -q --error-exitcode=1").
class tool_process {
 public:
  // Standard input is a pipe, or the file `input_file`, or closed.
  explicit tool_process(output_to where = output_to::pipe, input_from in = input_from::pipe,
                        const std::string& input_file = "");
  ~tool_process();
  tool_process(const tool_process&) = delete;
  tool_process& operator=(const tool_process&) = delete;

  // Queues text for standard input; it is written while the process is pumped.
  void send(const std::string& text) { pending_ += text; }
  // Writes `text` to standard input, then waits until the tool has read it and waits for more
  // (or has ended), as /proc tells; false if that takes longer than `timeout_ms`.
  bool send_and_wait_for_reader(const std::string& text, int timeout_ms);
  // Whether everything queued has been written.
  [[nodiscard]] bool all_sent() const { return pending_.empty(); }
  // Closes standard input once everything queued has been written.
  void close_input() { close_when_sent_ = true; }
  // Moves data until `done` holds, both outputs end, or `timeout_ms` passes; returns `done()`.
  bool pump_until(const std::function<bool()>& done, int timeout_ms);
  // Closes the read end of standard output, as `head` does when it has read enough.
  void close_output();
  // Waits for the process to end and returns its exit status, or 128 + the signal number.
  int wait(int timeout_ms);
  // The process, until wait() has reaped it.
  [[nodiscard]] pid_t pid() const { return pid_; }

  std::string out;
  std::string err;
  long peak_kb = 0;       // the process's peak resident memory, after wait()
  long long writes = -1;  // the write calls it made, after wait(), where /proc tells; else -1

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
  bool close_when_sent_ = false;
};

struct tool_result {
  std::string out;
  std::string err;
  int status;
  long peak_kb;
  long long writes = -1;
};

// The exit status that waitpid() reports in `status`, or 128 + the number of the signal that
// ended the process, as a shell gives it.
int exit_status_of(int status);

// The tool's command line: the words of HISTOGRAM_TEST_WRAPPER, if set, then its path.
std::vector<std::string> tool_command_line();

// Whether the tool runs as built, with the C++ allocator's own behaviour and memory use and
// only its own system calls: neither sanitized nor under a wrapper such as valgrind. The
// sanitizers' and valgrind's operator new end the process instead of throwing std::bad_alloc,
// and a wrapper or a sanitizer's runtime makes write calls of its own.
bool plain_run();

// In a child process: replaces it with the tool, run with `words` (from tool_command_line(),
// made before the fork); exits 127 when that fails.
[[noreturn]] void exec_tool(const std::vector<std::string>& words);

// Whether `xmllint --noout` accepts `document` as well-formed XML. When xmllint is missing it
// says so on standard error and returns true, unless CI is set in the environment.
bool well_formed_xml(const std::string& document);

// Runs the tool once on `input`, to the end of its output.
tool_result run_tool(const std::string& input, output_to out = output_to::pipe,
                     input_from in = input_from::pipe);
// Runs the tool once with standard input from the file at `path`.
tool_result run_tool_on_file(const std::string& path);

#endif
