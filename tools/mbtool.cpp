// mbtool: the command-line inspector for people who operate the middleware. Reads stdin and
// writes stdout unless files are named; exit 0 on success, 2 with one error line on bad input.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "middleware/parcel/cipher.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/synlz.h"
#include "net/http_client.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "tools/parcel_json.h"
#include "tools/recordset_json.h"
#include "tools/tool_io.h"

namespace arkivo::tool {
namespace {

constexpr char kUsage[] =
    "usage: mbtool VERB ...\n"
    "\n"
    "  synlz compress [IN [OUT]]       pack raw bytes into a SynLZ block\n"
    "  synlz decompress [IN [OUT]]     unpack a SynLZ block\n"
    "  cipher encrypt --key KEY        encipher text (stdin) into hex text (stdout)\n"
    "  cipher decrypt --key KEY        decipher hex text (stdin); --key-file FILE reads the key\n"
    "                                  from a file instead of the command line\n"
    "  parcel build [IN] [--codepage N]\n"
    "                                  JSON goods list -> parcel image (code page 65001 unless\n"
    "                                  given)\n"
    "  parcel dump [IN] [--compressed] parcel image (or a SynLZ block holding one) -> JSON\n"
    "                                  goods list: [{\"name\": ..., \"type\": ..., \"value\": "
    "...}]\n"
    "  recordset dump [IN]             record-set file or stream (compressed or not) -> JSON\n"
    "                                  {\"fields\": [...], \"rows\": [[...], ...]}\n"
    "  recordset build [IN] [--compress]\n"
    "                                  that JSON -> record-set image (SynLZ-packed with\n"
    "                                  --compress)\n"
    "  http post URL [--data-file F] [--content-type T] [--header 'Name: value']...\n"
    "            [--ca-file PEM] [--libssl F --libcrypto F]\n"
    "                                  one POST: status line and headers to stderr, body to\n"
    "                                  stdout; on failure the reason on stderr, exit status 1\n"
    "\n"
    "IN and OUT default to stdin and stdout (\"-\" names them too).\n"
    "Exit status: 0 success, 2 bad input or usage (one line on stderr).\n";

void CheckPositional(const Args& args, size_t most, const char* verb) {
  if (args.positional.size() > most) throw Failure(std::string("too many arguments for ") + verb);
}

std::string At(const Args& args, size_t i) {
  return i < args.positional.size() ? args.positional[i] : std::string();
}

int SynLZ(const std::string& action, const std::vector<std::string>& rest) {
  Args args = Args::Parse(rest, {}, {});
  CheckPositional(args, 2, "synlz");
  std::string input = ReadInput(At(args, 0));
  MemoryStream out;
  if (action == "compress") {
    if (input.size() > kSynLZMaxLength) throw Failure("input too large for one SynLZ block");
    if (!CompressBuffer(input.data(), input.size(), out)) throw Failure("compression failed");
  } else if (action == "decompress") {
    if (!DecompressBuffer(input.data(), input.size(), out))
      throw Failure("not a valid SynLZ block (damaged or truncated)");
  } else {
    throw Failure("synlz: expected compress or decompress");
  }
  WriteOutput(At(args, 1), out.View());
  return 0;
}

std::string KeyOf(const Args& args) {
  if (args.Has("--key") == args.Has("--key-file"))
    throw Failure("cipher: give the key with --key KEY or --key-file FILE");
  if (args.Has("--key")) return args.Value("--key");
  std::string key;
  if (!LoadFileToString(args.Value("--key-file"), key))
    throw Failure("cannot read " + args.Value("--key-file"));
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  return key;
}

int Cipher(const std::string& action, const std::vector<std::string>& rest) {
  Args args = Args::Parse(rest, {"--key", "--key-file"}, {});
  CheckPositional(args, 0, "cipher");
  const std::string key = KeyOf(args);
  std::string input = ReadInput("");
  if (action == "encrypt") {
    WriteOutput("", EncryptString(input, key));
  } else if (action == "decrypt") {
    // Cipher text often arrives from echo or a file with a line break at its end.
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= ' ') input.pop_back();
    try {
      WriteOutput("", DecryptString(input, key));
    } catch (const EConvertError& e) {
      throw Failure(std::string("not cipher text: ") + e.what());
    }
  } else {
    throw Failure("cipher: expected encrypt or decrypt");
  }
  return 0;
}

int Parcel(const std::string& action, const std::vector<std::string>& rest) {
  if (action == "build") {
    Args args = Args::Parse(rest, {"--codepage"}, {});
    CheckPositional(args, 1, "parcel build");
    int code_page = TMBParcel::kUtf8CodePage;
    if (args.Has("--codepage")) {
      const std::string v = args.Value("--codepage");
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != 0 || n < 0 || n > 65535)
        throw Failure("--codepage takes a number from 0 to 65535");
      code_page = static_cast<int>(n);
    }
    WriteOutput("", JsonToParcelImage(ReadInput(At(args, 0)), code_page));
    return 0;
  }
  if (action == "dump") {
    Args args = Args::Parse(rest, {}, {"--compressed"});
    CheckPositional(args, 1, "parcel dump");
    std::string image = ReadInput(At(args, 0));
    if (args.Has("--compressed")) {
      MemoryStream plain;
      if (!DecompressBuffer(image.data(), image.size(), plain))
        throw Failure("not a valid SynLZ block (damaged or truncated)");
      image = plain.ToString();
    }
    WriteOutput("", ParcelImageToJson(image));
    return 0;
  }
  throw Failure("parcel: expected build or dump");
}

int RecordSet(const std::string& action, const std::vector<std::string>& rest) {
  if (action == "dump") {
    Args args = Args::Parse(rest, {}, {});
    CheckPositional(args, 1, "recordset dump");
    WriteOutput("", RecordSetToJson(ReadInput(At(args, 0))));
    return 0;
  }
  if (action == "build") {
    Args args = Args::Parse(rest, {}, {"--compress"});
    CheckPositional(args, 1, "recordset build");
    std::string image = JsonToRecordSetImage(ReadInput(At(args, 0)));
    if (args.Has("--compress")) {
      MemoryStream packed;
      if (!CompressBuffer(image.data(), image.size(), packed)) throw Failure("compression failed");
      image = packed.ToString();
    }
    WriteOutput("", image);
    return 0;
  }
  throw Failure("recordset: expected dump or build");
}

int Http(const std::string& action, const std::vector<std::string>& rest) {
  if (action != "post") throw Failure("http: expected post");
  Args args = Args::Parse(
      rest, {"--data-file", "--content-type", "--header", "--ca-file", "--libssl", "--libcrypto"},
      {});
  if (args.positional.size() != 1) throw Failure("http post: one URL expected");
  TSyncHttpClient client;
  client.SetLibSSLFileName(args.Has("--libssl") ? args.Value("--libssl") : "libssl.so.3");
  client.SetLibCryptoFileName(args.Has("--libcrypto") ? args.Value("--libcrypto")
                                                      : "libcrypto.so.3");
  client.CAFile = args.Value("--ca-file");
  for (const auto& [name, value] : args.options) {
    if (name != "--header") continue;
    const size_t colon = value.find(':');
    if (colon == std::string::npos) throw Failure("--header takes 'Name: value'");
    std::string header_value = value.substr(colon + 1);
    while (!header_value.empty() && header_value.front() == ' ') header_value.erase(0, 1);
    client.AddHeader(value.substr(0, colon), header_value);
  }
  const std::string body = args.Has("--data-file") ? ReadInput(args.Value("--data-file")) : "";
  const std::string type =
      args.Has("--content-type") ? args.Value("--content-type") : "application/octet-stream";
  std::string response;
  if (!client.PostData(args.positional[0], body, type, response)) {
    std::fprintf(stderr, "mbtool: %s\n", client.LastError().c_str());
    return 1;
  }
  std::fputs(client.ResponseHeader.c_str(), stderr);
  WriteOutput("", response);
  return 0;
}

int Run(const std::vector<std::string>& argv) {
  if (argv.empty()) throw Failure("no verb given (mbtool --help lists them)");
  const std::string& verb = argv[0];
  if (verb == "--help" || verb == "-h" || verb == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argv.size() < 2) throw Failure(verb + ": an action is needed (mbtool --help lists them)");
  const std::string& action = argv[1];
  std::vector<std::string> rest(argv.begin() + 2, argv.end());
  if (verb == "synlz") return SynLZ(action, rest);
  if (verb == "cipher") return Cipher(action, rest);
  if (verb == "parcel") return Parcel(action, rest);
  if (verb == "recordset") return RecordSet(action, rest);
  if (verb == "http") return Http(action, rest);
  throw Failure("unknown verb " + verb + " (mbtool --help lists them)");
}

}  // namespace
}  // namespace arkivo::tool

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return arkivo::tool::Run(args);
  } catch (const arkivo::tool::Failure& e) {
    std::fprintf(stderr, "mbtool: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "mbtool: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mbtool: %s\n", e.what());
  }
  return 2;
}
