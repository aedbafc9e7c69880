#include "terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <vector>

#include "process_state.h"
#include "run_tool.h"

namespace {

constexpr int patience_ms = 120000;  // for a busy machine or valgrind; never reached normally
// How long wait() lets the tool sit in a read of the terminal, with everything typed, before it
// takes it for a tool that waits for typing that will not come.
constexpr int waiting_limit_ms = 3000;

// Writes all of `text` to the terminal's other end, as typed.
void write_all(int terminal, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(terminal, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
  }
}

// Whether the terminal hands `text` over to a read: in canonical mode it hands over nothing
// before a line feed or a Ctrl-D.
bool hands_over(const std::string& text) {
  return text.find_first_of("\n\x04") != std::string::npos;
}

}  // namespace

bool terminal_session::supported() { return process_state_supported(); }

terminal_session::terminal_session(const char* output, const char* error, long address_space_kb) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const std::string slave_name = ptsname(master_);
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  const std::vector<std::string> words = tool_command_line();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    termios mode{};
    tcgetattr(slave, &mode);
    mode.c_lflag |= ICANON | ECHO;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHOE | ECHOK | ECHONL | ECHOCTL);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &mode);
    dup2(slave, 0);
    dup2(error != nullptr ? open(error, O_WRONLY | O_CREAT | O_TRUNC, 0600) : slave, 2);
    dup2(output != nullptr ? open(output, O_WRONLY) : out_pipe[1], 1);
    for (const int fd : {slave, master_, out_pipe[0], out_pipe[1]}) close(fd);
    if (address_space_kb > 0) {
      const auto bytes = static_cast<rlim_t>(address_space_kb) * 1024;
      const rlimit limit{bytes, bytes};
      setrlimit(RLIMIT_AS, &limit);
    }
    exec_tool(words);
  }
  close(out_pipe[1]);
  out_ = out_pipe[0];
  fcntl(master_, F_SETFL, O_NONBLOCK);
  fcntl(out_, F_SETFL, O_NONBLOCK);
  settle(-1);
}

terminal_session::~terminal_session() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (out_ >= 0) close(out_);
}

void terminal_session::drain() {
  if (pid_ > 0) writes = std::max(writes, writes_done(pid_));
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) break;
    screen.append(chunk, static_cast<size_t>(n));
  }
  for (;;) {
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
}

bool terminal_session::reap(bool block) {
  if (pid_ < 0) return true;
  int status = 0;
  if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
  pid_ = -1;
  status_ = exit_status_of(status);
  return true;
}

bool terminal_session::settle(long long reads) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    drain();
    if (reap(false)) {
      drain();
      return false;
    }
    // A read that was blocked before the typing has returned, and a new one waits.
    if (reads_done(pid_) > reads && blocked_reading_input(pid_)) {
      drain();
      return true;
    }
    pollfd fds[] = {{master_, POLLIN, 0}, {out_, POLLIN, 0}};
    poll(fds, 2, 1);
  }
  throw std::runtime_error("the tool neither ended nor waited for input");
}

bool terminal_session::type(const std::string& text) {
  const long long reads = reads_done(pid_);
  write_all(master_, text);
  return hands_over(text) ? settle(reads) : !reap(false);
}

bool terminal_session::paste(const std::string& text) {
  kill(pid_, SIGSTOP);
  int status = 0;
  if (waitpid(pid_, &status, WUNTRACED) == pid_ && !WIFSTOPPED(status)) {
    pid_ = -1;
    status_ = exit_status_of(status);
    drain();
    return false;
  }
  const long long reads = reads_done(pid_);
  write_all(master_, text);
  // The terminal shows every character but Ctrl-D.
  const size_t shown = screen.size() + text.size() -
                       static_cast<size_t>(std::count(text.begin(), text.end(), '\x04'));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (screen.size() < shown && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[] = {{master_, POLLIN, 0}};
    poll(fds, 1, 10);
    drain();
  }
  kill(pid_, SIGCONT);
  return hands_over(text) ? settle(reads) : !reap(false);
}

int terminal_session::wait() {
  using clock = std::chrono::steady_clock;
  auto waiting_since = clock::time_point::max();  // since when the tool waits for input
  while (!reap(false)) {
    drain();
    if (!blocked_reading_input(pid_)) {
      waiting_since = clock::time_point::max();
    } else if (waiting_since == clock::time_point::max()) {
      waiting_since = clock::now();
    } else if (clock::now() - waiting_since > std::chrono::milliseconds(waiting_limit_ms)) {
      throw std::runtime_error("the tool waits for typing that will not come; the screen:\n" +
                               screen);
    }
    pollfd fds[] = {{master_, POLLIN, 0}, {out_, POLLIN, 0}};
    poll(fds, 2, 10);
  }
  drain();
  return status_;
}
