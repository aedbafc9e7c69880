#ifndef HISTOGRAM_TESTS_PROCESS_STATE_H
#define HISTOGRAM_TESTS_PROCESS_STATE_H

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// What Linux tells through /proc about a process of one's own, so that a test can wait for a
// child to take in its input instead of sleeping for a fixed time.

inline std::string proc_path(pid_t pid, const std::string& name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

inline std::string proc_file(pid_t pid, const std::string& name) {
  std::ifstream in(proc_path(pid, name));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether this system shows a process's read counter and current system call.
inline bool process_state_supported() {
  return proc_file(getpid(), "io").find("syscr:") != std::string::npos &&
         !proc_file(getpid(), "syscall").empty();
}

// How many read system calls the process has completed, or -1.
inline long long reads_done(pid_t pid) {
  const std::string io = proc_file(pid, "io");
  const size_t at = io.find("syscr:");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 6);
}

// The system calls in which a thread waits: read(0, ...) and futex, on x86-64 and AArch64.
#if defined(__x86_64__)
constexpr const char* read_input_call = "0 0x0 ";
constexpr const char* futex_call = "202 ";
#elif defined(__aarch64__)
constexpr const char* read_input_call = "63 0x0 ";
constexpr const char* futex_call = "98 ";
#else
constexpr const char* read_input_call = nullptr;
constexpr const char* futex_call = nullptr;
#endif

// Whether the process waits for input: one of its threads is blocked in read(0, ...), and any
// other waits in futex (as the tool's main thread waits for the thread that reads a pipe for
// it). Elsewhere than x86-64 and AArch64, never.
inline bool blocked_reading_input(pid_t pid) {
  if (read_input_call == nullptr) return false;
  DIR* const dir = opendir(proc_path(pid, "task").c_str());
  if (dir == nullptr) return false;
  bool reading = false;
  bool all_waiting = true;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string call = proc_file(pid, "task/" + std::string(entry->d_name) + "/syscall");
    if (call.rfind(read_input_call, 0) == 0) {
      reading = true;
    } else if (call.rfind(futex_call, 0) != 0) {
      all_waiting = false;
    }
  }
  closedir(dir);
  return reading && all_waiting;
}

#endif
