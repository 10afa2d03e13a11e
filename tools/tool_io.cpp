/*
 * Moves whole inputs and outputs between memory and files or the standard streams, converts bytes
 * to and from hex text, and splits a command line into options and positional arguments. Errors
 * are raised as Failure with a message ready to print.
 */
#include "tools/tool_io.h"

#include <cstdio>
#include <iostream>
#include <iterator>

#include "platform/files.h"

namespace arkivo::tool {

std::string ReadInput(const std::string& name) {
  if (name.empty() || name == "-") {
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.append(buf, n);
    // fread returns 0 both at the end of the input and on an error; ferror tells them apart.
    if (std::ferror(stdin)) throw Failure("cannot read standard input");
    return data;
  }
  std::string data;
  if (!LoadFileToString(name, data)) throw Failure("cannot read " + name);
  return data;
}

void WriteOutput(const std::string& name, std::string_view bytes) {
  if (name.empty() || name == "-") {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
      throw Failure("cannot write standard output");
    // Output may still sit in the stdio buffer after fwrite, so a full disk may show up only at
    // the flush.
    if (std::fflush(stdout) != 0) throw Failure("cannot write standard output");
    return;
  }
  if (!SaveStringToFile(bytes, name)) throw Failure("cannot write " + name);
}

std::string ToHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps the table index between 0 and 15: 0xAF gives 10 and 15, hence "af".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string FromHex(std::string_view hex, const std::string& what) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) throw Failure(what + ": hex text of odd length");
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    // The position reported is that of the pair's first digit: "00g1" and "001g" both give 2.
    if (hi < 0 || lo < 0) throw Failure(what + ": not a hex digit at " + std::to_string(i));
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

Args Args::Parse(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                 const std::vector<std::string>& flags) {
  Args out;
  auto listed = [](const std::vector<std::string>& names, const std::string& a) {
    for (const auto& n : names)
      if (n == a) return true;
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" or "--" and single-dash words fall through to the positional arguments.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (listed(valued, a)) {
        if (i + 1 >= args.size()) throw Failure("option " + a + " needs a value");
        // The next argument is taken whatever it looks like, even if it starts with "--", and the
        // increment keeps it from being parsed again.
        out.options.emplace_back(a, args[++i]);
      } else if (listed(flags, a)) {
        out.options.emplace_back(a, "");
      } else {
        throw Failure("unknown option " + a);
      }
    } else {
      out.positional.push_back(a);
    }
  }
  return out;
}

bool Args::Has(const std::string& name) const {
  for (const auto& o : options)
    if (o.first == name) return true;
  return false;
}

// The first occurrence wins when an option is repeated. An absent option and a flag both give an
// empty string; Has tells them apart.
std::string Args::Value(const std::string& name) const {
  for (const auto& o : options)
    if (o.first == name) return o.second;
  return {};
}

}  // namespace arkivo::tool
