// Shared plumbing of mbtool's verbs: input from a file or stdin, output to a file or stdout, and
// the one-line error that ends a run with exit status 2.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace arkivo::tool {

// Bad input or a bad command line: printed as one line, exit status 2.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the named file, or stdin when the name is empty or "-".
std::string ReadInput(const std::string& name);
// Writes to the named file, or stdout when the name is empty or "-".
void WriteOutput(const std::string& name, std::string_view bytes);

std::string ToHex(std::string_view bytes);
// Hex text to bytes; raises Failure naming what for odd length or a non-hex digit.
std::string FromHex(std::string_view hex, const std::string& what);

// Arguments after the verb, with "--name value" options taken out.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // value empty for flags

  // Splits args; options listed in valued take the following argument as their value.
  static Args Parse(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                    const std::vector<std::string>& flags);
  bool Has(const std::string& name) const;
  std::string Value(const std::string& name) const;
};

}  // namespace arkivo::tool
