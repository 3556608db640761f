// Captures what the diagnostic outputs write while a test runs.
#include "tests/support/diag_capture.h"

namespace halvox::test {

DiagCapture::DiagCapture() {
  previous_ = diag::set_writer([this](diag::Stream stream, std::string_view text) {
    (stream == diag::Stream::err ? err_ : out_).append(text);
  });
}

DiagCapture::~DiagCapture() { diag::set_writer(std::move(previous_)); }

void DiagCapture::clear() {
  out_.clear();
  err_.clear();
}

}  // namespace halvox::test
