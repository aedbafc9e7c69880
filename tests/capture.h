#ifndef HISTOGRAM_TESTS_CAPTURE_H
#define HISTOGRAM_TESTS_CAPTURE_H

#include <iostream>
#include <sstream>
#include <string>

// Sends std::cout to a string for the lifetime of the object.
class cout_capture {
 public:
  cout_capture() : old_(std::cout.rdbuf(out_.rdbuf())) {}
  ~cout_capture() { std::cout.rdbuf(old_); }
  cout_capture(const cout_capture&) = delete;
  cout_capture& operator=(const cout_capture&) = delete;
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::streambuf* old_;
};

#endif
