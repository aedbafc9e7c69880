#ifndef HISTOGRAM_TESTS_PROCESS_STATE_H
#define HISTOGRAM_TESTS_PROCESS_STATE_H

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The number of the read system call, as /proc/<pid>/syscall shows it, where it is known: 0 on
// x86-64, 3 on 32-bit x86 and 63 on AArch64; -1 elsewhere.
#if defined(__x86_64__)
constexpr int read_call = 0;
#elif defined(__i386__)
constexpr int read_call = 3;
#elif defined(__aarch64__)
constexpr int read_call = 63;
#else
constexpr int read_call = -1;
#endif

// Whether this system shows a process's read counter and current system call, and the read
// call's number is known and is the one shown, so that a test can tell when a child waits for
// input. Where it cannot, the tests that need it are skipped, saying why.
inline const char* const no_process_state =
    "this system does not show when a process reads: that needs Linux's /proc and the read "
    "call's number for this machine (an emulator such as qemu-user shows its own calls)";
inline bool process_state_supported() {
  // A process that reads its own current system call finds the read it is in, under the number
  // this machine's programs know, unless an emulator makes the calls with numbers of its own.
  return read_call >= 0 && proc_file(getpid(), "io").find("syscr:") != std::string::npos &&
         proc_file(getpid(), "syscall").rfind(std::to_string(read_call) + " ", 0) == 0;
}

// A counter of the process's input and output, "syscr" or "syscw", or -1.
inline long long io_counter(pid_t pid, const std::string& name) {
  const std::string io = proc_file(pid, "io");
  const size_t at = io.find(name + ":");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + name.size() + 1);
}

// How many read system calls the process has completed, or -1.
inline long long reads_done(pid_t pid) { return io_counter(pid, "syscr"); }

// How many write system calls the process has completed, or -1.
inline long long writes_done(pid_t pid) { return io_counter(pid, "syscw"); }

// Whether the process is blocked in read(0, ...): the system call's number, then its first
// argument, file descriptor 0.
inline bool blocked_reading_input(pid_t pid) {
  if (read_call < 0) return false;
  const std::string reading = std::to_string(read_call) + " 0x0 ";
  return proc_file(pid, "syscall").rfind(reading, 0) == 0;
}

// The processes of the session that `leader` leads, itself first.
inline std::vector<pid_t> session_members(pid_t leader) {
  std::vector<pid_t> members{leader};
  DIR* const dir = opendir("/proc");
  if (dir == nullptr) return members;
  while (const dirent* entry = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0 || pid == leader) continue;
    // "pid (name) state ppid pgrp session ...", where the name may hold anything.
    const std::string stat = proc_file(pid, "stat");
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    if (fields >> state >> parent >> group >> session && session == leader) {
      members.push_back(pid);
    }
  }
  closedir(dir);
  return members;
}

// How many threads the process has.
inline int thread_count(pid_t pid) {
  DIR* const dir = opendir(proc_path(pid, "task").c_str());
  if (dir == nullptr) return -1;
  int threads = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++threads;
  }
  closedir(dir);
  return threads;
}

#endif
