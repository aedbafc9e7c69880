/*
 * Runs a command as a child process and drives its standard streams through pipes. The constructor
 * forks and wires up descriptors 0 to 2; send() only queues text in pending_, and pump_until()
 * moves it to the child while gathering what comes back in out and err. wait() pumps to the end,
 * reaps the child and fills in peak_kb and writes, so those are read after it. A value of -1 in a
 * descriptor or in pid_ means closed or already reaped.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "process_state.h"

namespace {

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

tool_process::tool_process(output_to where, input_from in, const std::string& input_file) {
  // A tool that stops reading early must not kill the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const std::vector<std::string> words = tool_command_line();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // An ignored signal stays ignored across exec, so the tool would otherwise inherit the test's
    // setting.
    std::signal(SIGPIPE, SIG_DFL);
    if (in == input_from::pipe) {
      dup2(in_pipe[0], 0);
    } else if (in == input_from::closed) {
      close(0);
    } else {
      const int file = open(input_file.c_str(), O_RDONLY);
      dup2(file, 0);
      close(file);
    }
    dup2(err_pipe[1], 2);
    if (where == output_to::pipe) {
      dup2(out_pipe[1], 1);
    } else if (where == output_to::dev_full) {
      // With standard input closed, this open gets descriptor 0, the lowest free one; closing it
      // after dup2 leaves 0 closed again.
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, 1);
      close(full);
    } else if (where == output_to::sealed) {
      const int sealed = memfd_create("sealed", MFD_ALLOW_SEALING);
      fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE);
      dup2(sealed, 1);
      close(sealed);
    } else {
      close(1);
    }
    // Were the child to keep in_pipe[1], its own standard input would never come to an end.
    for (const int fd :
         {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    exec_tool(words);
  }
  // The parent drops the child's ends: holding the writing ends would keep its reads from seeing
  // the end, and holding in_pipe[0] would keep EPIPE from telling that the tool has stopped
  // reading.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  if (where != output_to::pipe) close_fd(out_);
  // A blocking write of a long text could wait on a tool that is itself waiting for its full
  // output pipe to be read.
  fcntl(in_, F_SETFL, O_NONBLOCK);
}

tool_process::~tool_process() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  // After wait() pid_ is -1, so a number the system may have given to another process is not
  // killed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool tool_process::pump_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (in_ >= 0 && pending_.empty() && close_when_sent_) close_fd(in_);
    std::vector<pollfd> fds;
    // Polled only with text to send: an empty pipe is ready for writing at once, and the loop
    // would spin.
    if (in_ >= 0 && !pending_.empty()) fds.push_back({in_, POLLOUT, 0});
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    if (out_ < 0 && err_ < 0) return done();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return done();
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return done();
    }
    for (const pollfd& p : fds) {
      // POLLHUP and POLLERR count too: the read then gives 0, or the write EPIPE, and the
      // descriptor is closed.
      if (p.revents == 0) continue;
      if (p.fd == in_) {
        const ssize_t n = write(in_, pending_.data(), pending_.size());
        if (n > 0) {
          // The pipe may take only part of the text; the rest waits for the next round.
          pending_.erase(0, static_cast<size_t>(n));
        } else if (errno == EPIPE) {
          pending_.clear();  // the tool has stopped reading
          close_fd(in_);
        }
        continue;
      }
      char chunk[65536];
      const ssize_t n = read(p.fd, chunk, sizeof chunk);
      if (n <= 0) {
        close_fd(p.fd == out_ ? out_ : err_);
      } else {
        (p.fd == out_ ? out : err).append(chunk, static_cast<size_t>(n));
      }
    }
  }
  return true;
}

bool tool_process::send_and_wait_for_reader(const std::string& text, int timeout_ms) {
  const long long before = reads_done(pid_);
  send(text);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const auto ended = [&] {  // without reaping it, which wait() does
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  };
  while (std::chrono::steady_clock::now() < deadline) {
    pump_until([&] { return pending_.empty(); }, 10);
    // An empty queue shows only that the pipe took the text. A tool not yet woken from its earlier
    // read also looks blocked, so the count of reads must have grown as well.
    if (pending_.empty() &&
        (ended() || (reads_done(pid_) > before && blocked_reading_input(pid_)))) {
      return true;
    }
  }
  return false;
}

void tool_process::close_output() { close_fd(out_); }

int tool_process::wait(int timeout_ms) {
  close_when_sent_ = true;
  pump_until([] { return false; }, timeout_ms);
  close_fd(in_);
  // The deadline starts afresh after the pumping, so the whole call can last about twice
  // timeout_ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  rusage usage{};
  // Once the process has ended, and before it is reaped, /proc still shows its counters.
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         ended.si_pid == 0 && std::chrono::steady_clock::now() <= deadline) {
    usleep(1000);
  }
  if (ended.si_pid == pid_) writes = io_counter(pid_, "syscw");
  while (wait4(pid_, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // A tool that outlasts the deadline is killed and reaped here, and -1 tells it from any exit
      // status.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    usleep(1000);
  }
  pid_ = -1;
  peak_kb = usage.ru_maxrss;
  return exit_status_of(status);
}

int exit_status_of(int status) {
  // For example, a process ended by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void exec_tool(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // _exit skips the exit handlers and stdio buffers that the child copied from the test process.
  _exit(127);
}

std::vector<std::string> tool_command_line() {
  std::vector<std::string> words;
  if (const char* wrapper = std::getenv("HISTOGRAM_TEST_WRAPPER")) {
    std::istringstream in(wrapper);
    // Words are split at white space alone, without quoting: "valgrind -q" gives two.
    for (std::string word; in >> word;) words.push_back(word);
  }
  words.emplace_back(HISTOGRAM_EXE);
  return words;
}

bool plain_run() {
#ifdef HISTOGRAM_SANITIZED
  return false;
#else
  return std::getenv("HISTOGRAM_TEST_WRAPPER") == nullptr;
#endif
}

tool_result run_tool_on_file(const std::string& path) {
  tool_process tool(output_to::pipe, input_from::file, path);
  // A statement of its own, since wait() fills the members that the result copies.
  const int status = tool.wait(300000);
  return {tool.out, tool.err, status, tool.peak_kb, tool.writes};
}

tool_result run_tool(const std::string& input, output_to out, input_from in) {
  std::string path = in == input_from::directory ? "/" : "";
  if (in == input_from::file) {
    char name[] = "/tmp/histogram-input-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    path = name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool opens it.
    std::ofstream(path, std::ios::binary) << input;
  }
  tool_process tool(out, in, path);
  if (in == input_from::pipe) tool.send(input);
  tool.close_input();
  const int status = tool.wait(300000);
  if (in == input_from::file) std::remove(path.c_str());
  return {tool.out, tool.err, status, tool.peak_kb, tool.writes};
}

bool well_formed_xml(const std::string& document) {
  if (std::system("command -v xmllint > /dev/null 2>&1") != 0) {
    std::cerr << "xmllint is missing (Debian package libxml2-utils): XML not checked\n";
    return std::getenv("CI") == nullptr;
  }
  char path[] = "/tmp/histogram-chart-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  std::ofstream(path, std::ios::binary) << document;
  const int status = std::system((std::string("xmllint --noout ") + path).c_str());
  std::remove(path);
  return status == 0;
}
