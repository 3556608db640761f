// Captures what the diagnostic outputs write while a test runs.
#pragma once

#include <string>

#include "engine/base/diag.h"

namespace halvox::test {

// Installs a capturing writer for its lifetime and restores the previous one.
class DiagCapture {
 public:
  DiagCapture();
  ~DiagCapture();
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  void clear();

 private:
  std::string out_;
  std::string err_;
  diag::Writer previous_;
};

}  // namespace halvox::test
