#pragma once
// The text of a PDF as `pdftotext` (poppler-utils) reads it: right-to-left runs come back in
// reading order, as a user searching the file would find them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillance::testing {

inline std::string pdftotext(const std::string& pdf, const std::string& options = "") {
  char name[] = "/tmp/quillance-pdftotext-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return {};
  const bool written = ::write(fd, pdf.data(), pdf.size()) == static_cast<ssize_t>(pdf.size());
  ::close(fd);
  std::string out;
  if (written) {
    if (FILE* p = ::popen(("pdftotext " + options + " '" + std::string(name) + "' - 2>/dev/null").c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
  }
  ::unlink(name);
  return out;
}

}  // namespace quillance::testing
