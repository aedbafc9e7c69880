#include "terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
// The most that the tool (or, under a shell, any program of it) may write in one step: a few
// prompts and messages, and a chart. Beyond, it writes without end, as a tool that refuses the
// same token again and again would, and the step fails at once rather than after the patience.
constexpr size_t most_written_a_step = size_t{4} << 20;
// How long wait() lets the tool sit in a read of the terminal, with everything typed, before it
// takes it for a tool that waits for typing that will not come.
constexpr int waiting_limit_ms = 3000;

// Whether the terminal hands `text` over to a read: in canonical mode it hands over nothing
// before a line feed or a Ctrl-D.
bool hands_over(const std::string& text) {
  return text.find_first_of("\n\x04") != std::string::npos;
}

}  // namespace

bool terminal_session::supported() { return process_state_supported(); }

terminal_session::terminal_session(const terminal_setup& setup)
    : shell_(!setup.shell_script.empty()), error_(setup.error != nullptr ? setup.error : "") {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const std::string slave_name = ptsname(master_);
  slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  termios mode{};
  tcgetattr(slave_, &mode);
  mode.c_lflag |= ICANON | ECHO;
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHOE | ECHOK | ECHONL | ECHOCTL);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave_, TCSANOW, &mode);
  fcntl(master_, F_SETFL, O_NONBLOCK);
  if (setup.typed_raw) {
    termios raw = mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    tcsetattr(slave_, TCSANOW, &raw);
    send(setup.typed_before);
    // Until the terminal holds all of it, before it goes back to canonical mode.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
    int held = 0;
    while (ioctl(slave_, FIONREAD, &held) == 0 &&
           static_cast<size_t>(held) < setup.typed_before.size() &&
           std::chrono::steady_clock::now() < deadline) {
      poll(nullptr, 0, 1);
    }
    tcsetattr(slave_, TCSANOW, &mode);
  } else if (!setup.typed_before.empty()) {
    send_and_show(setup.typed_before);
  }
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> words = tool_command_line();
  if (shell_) {
    const std::vector<std::string> shell = {setup.shell, "-c", setup.shell_script, "sh"};
    words.insert(words.begin(), shell.begin(), shell.end());
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    dup2(slave, 0);
    const int error =
        setup.error != nullptr ? open(setup.error, O_WRONLY | O_CREAT | O_TRUNC, 0600) : slave;
    dup2(error, 2);
    dup2(setup.output != nullptr ? open(setup.output, O_WRONLY) : out_pipe[1], 1);
    for (const int fd : {slave, slave_, master_, out_pipe[0], out_pipe[1]}) close(fd);
    if (setup.address_space_kb > 0) {
      const auto bytes = static_cast<rlim_t>(setup.address_space_kb) * 1024;
      const rlimit limit{bytes, bytes};
      setrlimit(RLIMIT_AS, &limit);
    }
    exec_tool(words);
  }
  close(out_pipe[1]);
  out_ = out_pipe[0];
  fcntl(out_, F_SETFL, O_NONBLOCK);
  settle(-1);
}

terminal_session::~terminal_session() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (const int fd : {master_, slave_, out_}) {
    if (fd >= 0) close(fd);
  }
}

void terminal_session::drain() {
  if (pid_ > 0) writes = std::max(writes, writes_done(pid_));
  // What waits, but no more than a step may write, so that a tool that writes without end is
  // seen to.
  char chunk[65536];
  for (size_t taken = 0; taken <= most_written_a_step;) {
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) break;
    screen.append(chunk, static_cast<size_t>(n));
    taken += static_cast<size_t>(n);
  }
  for (size_t taken = 0; taken <= most_written_a_step;) {
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
    taken += static_cast<size_t>(n);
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

pid_t terminal_session::waiting_reader() const {
  if (pid_ < 0) return -1;
  if (!shell_) return blocked_reading_input(pid_) ? pid_ : -1;
  for (const pid_t member : session_members(pid_)) {
    if (blocked_reading_input(member)) return member;
  }
  return -1;
}

void terminal_session::send(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(master_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {  // the terminal is full until the tool reads; meanwhile it shows what it echoes
      drain();
      pollfd fds[] = {{master_, POLLOUT, 0}};
      poll(fds, 1, 1);
    }
  }
}

void terminal_session::send_and_show(const std::string& text) {
  send(text);
  // The terminal shows every character but Ctrl-D.
  const size_t shown = screen.size() + text.size() -
                       static_cast<size_t>(std::count(text.begin(), text.end(), '\x04'));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (screen.size() < shown && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[] = {{master_, POLLIN, 0}};
    poll(fds, 1, 10);
    drain();
  }
}

size_t terminal_session::written() const {
  struct stat file {};
  const size_t to_file =
      !error_.empty() && stat(error_.c_str(), &file) == 0 ? static_cast<size_t>(file.st_size) : 0;
  return screen.size() + out.size() + to_file;
}

void terminal_session::check_not_running_away(size_t written_before) {
  // (A file of standard error that the tool made anew can hold less than it did before.)
  const size_t now = written();
  if (pid_ < 0 || now <= written_before || now - written_before <= most_written_a_step) return;
  kill(-pid_, SIGKILL);
  reap(true);
  throw std::runtime_error("the tool writes without end, neither reading nor ending; it wrote:\n" +
                           screen.substr(0, 2000));
}

bool terminal_session::settle(long long reads) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  const size_t written_before = written();
  while (std::chrono::steady_clock::now() < deadline) {
    drain();
    check_not_running_away(written_before);
    if (reap(false)) {
      drain();
      return false;
    }
    // A read that was blocked before the typing has returned, and a new one waits; under a
    // shell, any program of it waits in a read. The count first: a wait seen before it might be
    // the old read's.
    const bool read_since = shell_ || reads_done(pid_) > reads;
    if (read_since && waiting_reader() > 0) {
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
  send(text);
  if (shell_) return !reap(false);
  return hands_over(text) ? settle(reads) : !reap(false);
}

bool terminal_session::paste(const std::string& text) {
  kill(-pid_, SIGSTOP);  // the tool's process group: under a shell, every program of it
  int status = 0;
  if (waitpid(pid_, &status, WUNTRACED) == pid_ && !WIFSTOPPED(status)) {
    pid_ = -1;
    status_ = exit_status_of(status);
    drain();
    return false;
  }
  const long long reads = reads_done(pid_);
  send_and_show(text);
  kill(-pid_, SIGCONT);
  if (shell_) return !reap(false);
  return hands_over(text) ? settle(reads) : !reap(false);
}

int terminal_session::wait() {
  using clock = std::chrono::steady_clock;
  auto waiting_since = clock::time_point::max();  // since when the tool waits for input
  const size_t written_before = written();
  while (!reap(false)) {
    drain();
    check_not_running_away(written_before);
    if (waiting_reader() < 0) {
      waiting_since = clock::time_point::max();
    } else if (waiting_since == clock::time_point::max()) {
      waiting_since = clock::now();
    } else if (clock::now() - waiting_since > std::chrono::milliseconds(waiting_limit_ms)) {
      kill(-pid_, SIGKILL);
      reap(true);
      drain();
      return still_waiting;
    }
    pollfd fds[] = {{master_, POLLIN, 0}, {out_, POLLIN, 0}};
    poll(fds, 2, 10);
  }
  drain();
  return status_;
}

std::string terminal_session::left_for_next() {
  std::string left;
  char line[4096];
  for (int reads = 0; reads < 100000; ++reads) {  // each Ctrl-D on a line of its own reads as 0
    const ssize_t n = read(slave_, line, sizeof line);
    if (n < 0) break;  // nothing more waits
    left.append(line, static_cast<size_t>(n));
    if (n == 0 || line[n - 1] != '\n') left += '\x04';
  }
  return left;
}
