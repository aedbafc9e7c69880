#ifndef HISTOGRAM_TESTS_PROCESS_STATE_H
#define HISTOGRAM_TESTS_PROCESS_STATE_H

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// What Linux tells through /proc about a process of one's own, so that a test can wait for a
// child to take in its input instead of sleeping for a fixed time.

inline std::string proc_file(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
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

// Whether the process is blocked in read(0, ...): "0 0x0 ..." on x86-64, where read is system
// call 0, and "63 0x0 ..." on AArch64; elsewhere never.
inline bool blocked_reading_input(pid_t pid) {
  const std::string call = proc_file(pid, "syscall");
#if defined(__x86_64__)
  return call.rfind("0 0x0 ", 0) == 0;
#elif defined(__aarch64__)
  return call.rfind("63 0x0 ", 0) == 0;
#else
  return false;
#endif
}

#endif
