// mbtool: the command-line inspector for people who operate the middleware. Reads stdin and
// writes stdout unless files are named; exit 0 on success, 2 with one error line on bad input.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/backup.h"
#include "app/core/items.h"
#include "app/core/md_import.h"
#include "app/core/offline.h"
#include "app/core/search.h"
#include "app/core/session.h"
#include "app/core/sitecheck.h"
#include "data/json.h"
#include "middleware/files/files.h"
#include "middleware/files/transfer.h"
#include "middleware/parcel/cipher.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/tasks.h"
#include "middleware/services/connection.h"
#include "middleware/services/road.h"
#include "net/http_client.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tools/parcel_json.h"
#include "tools/recordset_json.h"
#include "tools/tool_io.h"

namespace arkivo::tool {
namespace {

// Turns a command line into one verb's work and an exit status. main hands the words to Run, which
// picks the function for the verb; bad usage and bad input come back to main as a Failure and end
// in status 2, while trouble met after the options are settled is mostly reported through Failed
// with the verb's own status. The conversion verbs read their whole input, convert it in memory
// and then write it. The whole-site verbs share one path, SiteArgs, ConfigureSite and then
// SignInSite, before they use the session. Long runs report through ProgressLine, and several of
// them poll g_stop_asked, which the Ctrl-C handler sets.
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
    "  call --host H [--port P] [--https] [--ssl-port P] [--ca-file PEM]\n"
    "       [--libssl F --libcrypto F] --user U --password-file F [--key-file K]\n"
    "       [--ext .avk] [--node N] PATH [GOODS]\n"
    "                                  one task: GOODS (a JSON goods list as parcel build\n"
    "                                  reads it) sent to PATH (mobile/mbaccessor,\n"
    "                                  common/remotefiles, mobile/mbreceiver, mobile/mbfinder)\n"
    "                                  with the user's enciphered credentials; prints the\n"
    "                                  answer as parcel dump does, a record set in \"Dataset\"\n"
    "                                  or \"FileList\" as recordset dump does. Password and key\n"
    "                                  come from files (\"-\": stdin); --node N asks the node to\n"
    "                                  relay the task to node N. Exit status 0 whenever an\n"
    "                                  answer came (whatever its ProcessResult); without one,\n"
    "                                  the reason on stderr, exit status 1\n"
    "  put LOCAL REMOTE [--folder] [--resume-from N] [--threads N] [--block-size N]\n"
    "      [--task-port P] and the connection options of call\n"
    "                                  one file, or a folder tree with --folder, to the server\n"
    "                                  over its task port (5881 unless given); a REMOTE that\n"
    "                                  is not absolute lies below the server's web root.\n"
    "                                  Progress on stderr. On a failure the reason on stderr,\n"
    "                                  exit status 1; --resume-from N then goes on from block\n"
    "                                  N (with --folder: object N). --node N reaches node N\n"
    "                                  at its own address from the node table\n"
    "  get REMOTE LOCAL [the options of put]\n"
    "                                  the same from the server to the local disk: the blocks\n"
    "                                  go to LOCAL.part, renamed to LOCAL once all are in. A\n"
    "                                  failure keeps LOCAL.part for --resume-from N (removed\n"
    "                                  when the local disk failed) and leaves LOCAL as it was\n"
    "  backup DIR [--db ID] [--doc-path /documents/] [--task-port P] and the connection\n"
    "      options of call\n"
    "                                  copies a documentation site into the local folder DIR\n"
    "                                  (made when its parent exists): the tables DocConfig,\n"
    "                                  Documents and DocImages of database ID (docdb unless\n"
    "                                  given) as docconfig.dat, documents.dat, docimages.dat,\n"
    "                                  and the documentation folder (DOC-PATH below the web\n"
    "                                  root) as a tree of files, and last a manifest of the\n"
    "                                  data files (arkivo-backup.json). Progress on stderr; on\n"
    "                                  a failure the reason on stderr, exit status 1. Ctrl-C\n"
    "                                  stops the run after the current object; then, as after\n"
    "                                  a failure, stderr says which tasks were done and which\n"
    "                                  were not\n"
    "  restore DIR [the options of backup]\n"
    "                                  puts such a backup back: checks the three data files\n"
    "                                  whole (their columns, and their sizes and rows against\n"
    "                                  the manifest when there is one) before sending anything,\n"
    "                                  uploads the folder tree (without the data files, the\n"
    "                                  manifest and *.part files), then replaces the rows of\n"
    "                                  DocImages, Documents and DocConfig\n"
    "  check [--json] [--mask 22233] [the options of backup but DIR]\n"
    "                                  the site check: item links, picture references, image\n"
    "                                  rows and files, codes and child counters. One line per\n"
    "                                  finding (KIND CODE LINE text, CODE - for none) and a\n"
    "                                  summary line, or one JSON document with --json. Exit\n"
    "                                  status 0 clean, 1 with findings, 2 when the check could\n"
    "                                  not run\n"
    "  move CODE --to PARENT|top [--before CODE] [--mask 22233] [the options of backup but DIR]\n"
    "                                  moves the item CODE with its branch below PARENT (top:\n"
    "                                  the top level), before the sibling --before or after the\n"
    "                                  last one, with its pictures, the counters and every item\n"
    "                                  link to a moved code, in one batch. Prints each old ->\n"
    "                                  new code; a refused or failed move says why on stderr,\n"
    "                                  exit status 1\n"
    "  search TEXT [--names | --bodies] [--case] [--word] [--regex] [--json]\n"
    "       [the options of backup but DIR]\n"
    "                                  finds TEXT in the items' names and bodies (only the\n"
    "                                  names or only the bodies when asked), as it is\n"
    "                                  written or as a regular expression (RE2), with regard\n"
    "                                  to case (--case), whole words only (--word). One line\n"
    "                                  per match: CODE<TAB>NAME<TAB>LINE<TAB>TEXT (line 0:\n"
    "                                  the name), or one JSON document with --json; a\n"
    "                                  summary on stderr. Exit status 0 with matches, 1\n"
    "                                  without, 2 when the search could not run\n"
    "  export [DIR] [--pdf FILE] [--web-port P] [--connections N] [the options of backup]\n"
    "                                  saves a copy of the published site that opens with no\n"
    "                                  server: DIR/index.html (the tree), a page per item and\n"
    "                                  the pictures they show in DIR/images, links pointed at\n"
    "                                  the copy. Pages come from the web server at the\n"
    "                                  connection's host and P (the connection's port unless\n"
    "                                  given), N at a time (4). Each page or picture that\n"
    "                                  fails is named on stderr; exit status 0 when all were\n"
    "                                  saved, 1 when some failed, 2 when nothing could run.\n"
    "                                  --pdf also prints every item in tree order into one\n"
    "                                  PDF (a table of contents, numbered headings, pictures)\n"
    "                                  with headless Chromium; DIR then only when wanted\n"
    "  import DIR --under CODE|top [--mask 22233] [the options of backup but DIR]\n"
    "                                  brings a folder tree of Markdown files in below item\n"
    "                                  CODE (top: the top level): a folder becomes an item with\n"
    "                                  children (index.md or README.md its body), each other .md\n"
    "                                  file an item named by its first heading; local pictures\n"
    "                                  become the item's pictures, links between the files item\n"
    "                                  links. Prints CODE<TAB>PATH<TAB>NAME per item made; exit\n"
    "                                  status 0 when all went in, 1 when something failed or\n"
    "                                  was stopped (what was made stays), 2 when nothing ran\n"
    "\n"
    "IN and OUT default to stdin and stdout (\"-\" names them too).\n"
    "Exit status: 0 success, 2 bad input or usage (one line on stderr).\n";

// Surplus words stop the verb, so a mistyped option value or a second file name is reported
// instead of being dropped silently.
void CheckPositional(const Args& args, size_t most, const char* verb) {
  if (args.positional.size() > most) throw Failure(std::string("too many arguments for ") + verb);
}

// A missing word becomes an empty name, which ReadInput and WriteOutput take as stdin and stdout.
// That is how IN and OUT get their defaults.
std::string At(const Args& args, size_t i) {
  return i < args.positional.size() ? args.positional[i] : std::string();
}

// The result is collected in memory and written after the conversion has succeeded, so a damaged
// block gives an error without leaving a partial OUT behind.
int SynLZ(const std::string& action, const std::vector<std::string>& rest) {
  Args args = Args::Parse(rest, {}, {});
  CheckPositional(args, 2, "synlz");
  std::string input = ReadInput(At(args, 0));
  MemoryStream out;
  if (action == "compress") {
    // Checked ahead of CompressBuffer so that an oversized input gets its own reason instead of
    // the general failure text.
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
  // The two answers are equal when both options are given and when neither is, so this one test
  // demands exactly one of them.
  if (args.Has("--key") == args.Has("--key-file"))
    throw Failure("cipher: give the key with --key KEY or --key-file FILE");
  if (args.Has("--key")) return args.Value("--key");
  // Line breaks at the end of the file, however many, are not part of the key: a file holding
  // "abc\r\n\n" gives "abc". Spaces are kept. A key from the command line is used exactly as
  // typed.
  std::string key;
  if (!LoadFileToString(args.Value("--key-file"), key))
    throw Failure("cannot read " + args.Value("--key-file"));
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  return key;
}

int Cipher(const std::string& action, const std::vector<std::string>& rest) {
  Args args = Args::Parse(rest, {"--key", "--key-file"}, {});
  CheckPositional(args, 0, "cipher");
  // The key is settled before stdin is read, so a missing or doubled key option is reported
  // without waiting for input.
  const std::string key = KeyOf(args);
  std::string input = ReadInput("");
  if (action == "encrypt") {
    // The text is enciphered as it came, a final line break included, so decrypt gives back the
    // same bytes.
    WriteOutput("", EncryptString(input, key));
  } else if (action == "decrypt") {
    // Cipher text often arrives from echo or a file with a line break at its end.
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= ' ') input.pop_back();
    // The conversion error is raised again as a Failure, so the user's line says that the input is
    // not cipher text and then gives the detail.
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
      // strtol stops at the first character it cannot use, so "12x" leaves end on the x and is
      // refused. An empty value would convert to 0 with end on the terminator, hence the separate
      // test for it. A number too large for long is clamped to the limit of long and fails the
      // range test.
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
      // Unpacks into a stream of its own, because image is still the source while DecompressBuffer
      // runs; the plain bytes replace it afterwards.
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
    // There is no option for packed input here, unlike parcel dump: RecordSetToJson gets the bytes
    // as they are, packed or plain.
    WriteOutput("", RecordSetToJson(ReadInput(At(args, 0))));
    return 0;
  }
  if (action == "build") {
    Args args = Args::Parse(rest, {}, {"--compress"});
    CheckPositional(args, 1, "recordset build");
    std::string image = JsonToRecordSetImage(ReadInput(At(args, 0)));
    // Packing comes last and works on the finished image, so the same JSON gives the same content
    // with or without --compress.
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
  // The two library names have independent defaults, so naming just one of them on the command
  // line leaves the other at its default.
  client.SetLibSSLFileName(args.Has("--libssl") ? args.Value("--libssl") : "libssl.so.3");
  client.SetLibCryptoFileName(args.Has("--libcrypto") ? args.Value("--libcrypto")
                                                      : "libcrypto.so.3");
  client.CAFile = args.Value("--ca-file");
  // Goes through the options in order instead of asking for one value, because --header may be
  // given several times and each one has to be sent.
  for (const auto& [name, value] : args.options) {
    if (name != "--header") continue;
    // Splits at the first colon, so a value may hold colons itself: "X-Time: 10:30" gives the name
    // X-Time and the value 10:30. The spaces after the colon are not part of the value.
    const size_t colon = value.find(':');
    if (colon == std::string::npos) throw Failure("--header takes 'Name: value'");
    std::string header_value = value.substr(colon + 1);
    while (!header_value.empty() && header_value.front() == ' ') header_value.erase(0, 1);
    client.AddHeader(value.substr(0, colon), header_value);
  }
  // Without --data-file the body is empty and stdin is left alone; it is not read as a default
  // here.
  const std::string body = args.Has("--data-file") ? ReadInput(args.Value("--data-file")) : "";
  const std::string type =
      args.Has("--content-type") ? args.Value("--content-type") : "application/octet-stream";
  std::string response;
  // A post that fails returns 1 from here, which keeps it apart from bad usage, reported as a
  // Failure with status 2.
  if (!client.PostData(args.positional[0], body, type, response)) {
    std::fprintf(stderr, "mbtool: %s\n", client.LastError().c_str());
    return 1;
  }
  // The headers go to stderr so that stdout holds the body and nothing else, ready for a pipe or a
  // file.
  std::fputs(client.ResponseHeader.c_str(), stderr);
  WriteOutput("", response);
  return 0;
}

// ---- call: one task through the exchange road --------------------------------------------------

constexpr const char* kCallPaths[] = {"/mobile/mbaccessor", "/common/remotefiles",
                                      "/mobile/mbreceiver", "/mobile/mbfinder"};

// Reads a whole number within least and most, both included, or answers fallback when the option
// is absent. The fallback is not checked against the range. With 1 to 16, "16" passes, while "17",
// "8x" and an empty value raise a Failure that names the range.
int32_t NumberOf(const Args& args, const char* option, int32_t least, int32_t most,
                 int32_t fallback) {
  if (!args.Has(option)) return fallback;
  const std::string v = args.Value(option);
  char* end = nullptr;
  // Parsed wider than the result so that 4294967297 is refused by the range test instead of
  // wrapping to 1. Numbers beyond long long are clamped to its limits, which lie outside the
  // 32-bit bounds as well.
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end != 0 || n < least || n > most)
    throw Failure(std::string(option) + " takes a number from " + std::to_string(least) + " to " +
                  std::to_string(most));
  return static_cast<int32_t>(n);
}

// Port 0 is refused along with anything above 65535; the fallback is normally the value the
// connection already has.
int PortOf(const Args& args, const char* option, int fallback) {
  return NumberOf(args, option, 1, 65535, fallback);
}

// A secret comes from a file or stdin ("-"), never from the command line, where others read it.
std::string SecretOf(const Args& args, const char* option) {
  const std::string name = args.Value(option);
  if (name.empty()) throw Failure(std::string(option) + " needs a file name (\"-\": stdin)");
  std::string secret = ReadInput(name);
  // Takes off one line break, as an editor or echo leaves it, and no more: "pw\r\n" gives "pw",
  // but "pw\n\n" keeps one break. Spaces stay, as they may belong to the secret.
  if (!secret.empty() && secret.back() == '\n') {
    secret.pop_back();
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  }
  return secret;
}

// The options that reach a server, shared by call, put and get.
std::vector<std::string> ConnectionOptions() {
  // These all take a value. The --https switch takes none, so callers pass it to Args::Parse in
  // the list of flags; put here it would swallow the word after it.
  return {"--host", "--port",          "--ssl-port", "--ca-file", "--libssl", "--libcrypto",
          "--user", "--password-file", "--key-file", "--ext",     "--node"};
}

// The connection from those options. stdinInput names another input of the verb that reads
// stdin (nullptr: none), as stdin can feed only one of them.
void ConfigureConnection(const Args& args, const std::string& verb, const char* stdinInput,
                         TMBConnection& connection) {
  // Host, user and password file are demanded first, then stdin is shared out, and the secrets are
  // read near the end. Keep that order: a usage error then shows up before anything is consumed
  // from stdin.
  connection.Host = args.Value("--host");
  if (TrimBelow33(connection.Host).empty()) throw Failure(verb + ": --host is needed");
  connection.UserId = args.Value("--user");
  if (TrimBelow33(connection.UserId).empty()) throw Failure(verb + ": --user is needed");
  if (!args.Has("--password-file")) throw Failure(verb + ": --password-file is needed");
  // Counts the inputs that want stdin. A call with its goods on stdin and --password-file - makes
  // two, and whichever was read second would find nothing, so the pair is refused.
  int stdin_readers = stdinInput != nullptr ? 1 : 0;
  for (const char* option : {"--password-file", "--key-file"})
    if (args.Value(option) == "-") ++stdin_readers;
  if (stdin_readers > 1)
    throw Failure(verb + ": only one of the password" +
                  (stdinInput != nullptr ? ", the key and " + std::string(stdinInput)
                                         : std::string(" and the key")) +
                  " can come from stdin");
  // The connection's own values serve as fallbacks here, so the default ports are kept in one
  // place and not repeated in the tool.
  connection.Port = PortOf(args, "--port", connection.Port);
  connection.SSLPort = PortOf(args, "--ssl-port", connection.SSLPort);
  if (args.Has("--https")) connection.ProtocolType = ptHTTPS;
  connection.SetLibSSLFileName(args.Has("--libssl") ? args.Value("--libssl") : "libssl.so.3");
  connection.SetLibCryptoFileName(args.Has("--libcrypto") ? args.Value("--libcrypto")
                                                          : "libcrypto.so.3");
  connection.CAFile = args.Value("--ca-file");
  if (args.Has("--ext")) connection.ActivePageExt = args.Value("--ext");
  // Catches an --ext given as an empty text, which would otherwise send the task to a page name
  // without its extension.
  if (connection.ActivePageExt.empty())
    throw Failure(verb + ": --ext takes an extension like .avk");
  // Both secrets are read here, after the options above have passed. Without --key-file the
  // connection keeps the transfer key it already has, and that one goes through the check for an
  // empty key too.
  connection.UserPassword = SecretOf(args, "--password-file");
  if (args.Has("--key-file")) connection.TransferKey = SecretOf(args, "--key-file");
  // The cipher would quietly use its fallback key for an empty one.
  if (connection.TransferKey.empty()) throw Failure(verb + ": the transfer key is empty");
}

// One line, whatever the client or the peer put into the text.
std::string OneLine(std::string text) {
  // Each break character becomes a space, so the length stays the same and "\r\n" turns into two
  // spaces.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// Says why a verb failed, on one line of stderr, and answers the exit status.
int Failed(const std::string& text, int status) {
  // The status is passed in because its meaning differs by verb: for check and search 1 is an
  // answer about the site, so they use 2 when they could not run. Returning it lets a caller
  // report and leave in one statement.
  std::fprintf(stderr, "mbtool: %s\n", OneLine(text).c_str());
  return status;
}

// Turns the step at which the exchange stopped into a reason for the user. Steps that involve the
// server name the URL, while local ones, such as missing libraries or a key that will not
// encipher, do not. Success gives an empty text.
std::string RoadError(const RoadResult& r) {
  std::string text;
  // No default branch, so a compiler that warns about unhandled enumerators will point here when a
  // RoadFailure value is added.
  switch (r.Failure) {
    case RoadFailure::None:
      break;
    case RoadFailure::MissingOpenSsl:
      text = "HTTPS needs both --libssl and --libcrypto";
      break;
    case RoadFailure::Generate:
      text = "the credentials could not be enciphered with the transfer key";
      break;
    case RoadFailure::Compress:
      text = "the request parcel did not pack";
      break;
    case RoadFailure::Post:
      text = r.Url + ": " + r.HttpError;
      break;
    case RoadFailure::EmptyBody:
      text = r.Url + ": the answer is empty";
      break;
    // An answer that does not unpack and one that unpacks but does not load look the same to the
    // user: the peer did not send a packed parcel.
    case RoadFailure::Decompress:
    case RoadFailure::Load:
      text = r.Url + ": the answer is not a packed parcel";
      break;
    case RoadFailure::Exception:
      text = r.ExceptionClass + ": " + r.ExceptionMessage;
      break;
  }
  return OneLine(text);
}

// The parcel dump, with the record set of a "Dataset" or "FileList" goods in place of its hex.
std::string AnswerToJson(TMBParcel& answer) {
  // Works in two passes: first the record sets are rendered and kept by goods position, then the
  // plain dump is parsed again and those values are put in. Goods that hold no record set keep the
  // text the dump gave them.
  MemoryStream image;
  answer.SaveToStream(image);
  const std::string dump = ParcelImageToJson(image.ToString());
  // Entry i belongs to goods i of the answer and also to entry i of the dumped list, so this
  // relies on the dump keeping the goods in parcel order. An empty entry means there is nothing to
  // replace.
  std::vector<std::string> record_sets(static_cast<size_t>(answer.GoodsCount()));
  bool any = false;
  for (int i = 0; i < answer.GoodsCount(); ++i) {
    const std::string name = answer.GoodsName(i);
    // Both the type and the name must fit. Names are compared without regard to ASCII case, so
    // "dataset" counts too, while a text goods called Dataset is left as it is.
    if (answer.GoodsTypeAt(i) != gtBinary ||
        !(SameTextAscii(name, "Dataset") || SameTextAscii(name, "FileList")))
      continue;
    std::string text;
    try {
      text = RecordSetToJson(answer.GoodsValueAt(i));
    } catch (const Failure&) {
      continue;  // not a record set after all: shown as bytes
    }
    // One level deeper, to sit inside the goods list.
    text.pop_back();
    // Two spaces go in after every line break, and the search resumes one past the break just
    // handled, so no break is indented twice.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      text.insert(at + 1, "  ");
    record_sets[static_cast<size_t>(i)] = std::move(text);
    any = true;
  }
  // Nothing to put in, so the plain dump is returned byte for byte instead of being parsed and
  // written again.
  if (!any) return dump;
  const std::unique_ptr<TMBJsonArray> list = TMBJsonArray::CreateFromText(dump);
  std::string out = "[";
  for (int i = 0; i < list->Count(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    const std::string& record_set = record_sets[static_cast<size_t>(i)];
    const auto* goods = dynamic_cast<const TMBJson*>(list->Get(i));
    if (record_set.empty() || goods == nullptr) {
      out += list->Get(i)->ToText();
      continue;
    }
    out += "{";
    // Keys are copied in their order and one value is swapped, so the name, the type and a flag,
    // if there is one, read just as in the plain dump.
    for (int k = 0; k < goods->Count(); ++k) {
      if (k > 0) out += ",";
      out += JsonQuote(goods->KeyAt(k)) + ":";
      out += goods->KeyAt(k) == "value" ? record_set : goods->ValueAt(k)->ToText();
    }
    out += "}";
  }
  out += "\n]\n";
  return out;
}

// Sends one task and prints its answer. The path and the options are checked first, then the
// secrets and the goods are read, and the network is used last. Without GOODS the list is read
// from stdin, which ConfigureConnection has to know about.
int Call(const std::vector<std::string>& rest) {
  Args args = Args::Parse(rest, ConnectionOptions(), {"--https"});
  if (args.positional.empty()) throw Failure("call: a PATH is needed (mbtool --help lists them)");
  CheckPositional(args, 2, "call");
  std::string path = args.positional[0];
  // The slash in front is optional on the command line: mobile/mbaccessor and /mobile/mbaccessor
  // both become the form that kCallPaths holds.
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  bool known = false;
  // Needs an exact match, so a path with the page extension already on it is unknown; the
  // extension is added later, when the road is built.
  for (const char* p : kCallPaths) known = known || path == p;
  if (!known)
    throw Failure("call: unknown PATH " + args.positional[0] +
                  " (mobile/mbaccessor, common/remotefiles, mobile/mbreceiver or mobile/mbfinder)");
  const std::string goods_file = At(args, 1);

  TMBConnection connection;
  // An absent GOODS and "-" both mean stdin, and either one counts against a password or key that
  // is to come from stdin.
  ConfigureConnection(args, "call", goods_file.empty() || goods_file == "-" ? "GOODS" : nullptr,
                      connection);

  TMBParcel request, response;
  // The JSON is made into an image and loaded from there, so call takes the same goods lists as
  // parcel build, and the request passes the parcel's own loading checks before it is sent.
  const std::string image = JsonToParcelImage(ReadInput(goods_file), TMBParcel::kUtf8CodePage);
  if (!request.LoadFromBuffer(image.data(), image.size()))
    throw Failure("the goods list does not make a parcel: " + request.LastError);

  // Without a node table a task for another node can only go through this one, as a relay.
  connection.RemotingProxy = true;
  RoadRequest road;
  // Fills road with the way to the node. The page is the path plus the extension, for example
  // /mobile/mbaccessor.avk.
  if (!connection.NodeRoad(args.Value("--node"), path + connection.ActivePageExt, "", "", road))
    throw Failure("call: no road to node " + args.Value("--node"));
  const RoadResult result = WalkRoad(connection.HttpClient(), road, request, response);
  // A failure here means that no usable answer came. An answer in which the server reports an
  // error is printed like any other and leaves the status at 0.
  if (!result.Ok()) {
    std::fprintf(stderr, "mbtool: %s\n", RoadError(result).c_str());
    return 1;
  }
  WriteOutput("", AnswerToJson(response));
  return 0;
}

// ---- put and get: files and folder trees over the task port -------------------------------------

// The progress line on stderr, rewritten in place. Block events come from the workers, in any
// order and often: a stale count is dropped and a line is written at most every 100 ms.
class ProgressLine {
 public:
  // Keeps the pointer and not a copy of the text, so the unit has to outlive the object; the
  // callers here pass string literals.
  explicit ProgressLine(const char* unit) : unit_(unit) {}

  void Show(int32_t all, int32_t ok) {
    std::lock_guard<std::mutex> guard(lock_);
    // With 7/19 on the screen, a late 5/19 or a second 7/19 is dropped, so the count never runs
    // backwards. A new total is let through whatever its count.
    if (all == all_ && ok <= ok_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first line and the final one, where ok reaches all, skip the 100 ms limit, so a short
    // run still shows its end. A count dropped here leaves ok_ as it was, so a later call with the
    // same count can still be shown.
    if (all_ >= 0 && ok < all && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    all_ = all;
    ok_ = ok;
    // The carriage return takes the cursor back to the start of the line, so each count overwrites
    // the one before. No line break is written until End.
    std::fprintf(stderr, "\r%s %d/%d", unit_, ok, all);
    std::fflush(stderr);
  }

  // Ends the line, so that whatever follows on stderr starts on its own.
  void End() {
    std::lock_guard<std::mutex> guard(lock_);
    if (all_ >= 0) std::fputc('\n', stderr);
    // Marks that no line is open. A second End then prints nothing, and the next Show counts as a
    // first one whatever ok_ still holds, which lets one object serve several tasks in turn.
    all_ = -1;
  }

 private:
  // Guards the fields below and the writing itself, since Show can be called from several worker
  // threads at once.
  std::mutex lock_;
  const char* unit_;
  // A negative all_ means that nothing has been shown since the start or since the last End.
  int32_t all_ = -1, ok_ = -1;
  std::chrono::steady_clock::time_point last_;
};

// Judges by the server's rules and not by the local machine's, as the server may run on Windows:
// "/srv/a", "\\host\a" and "C:\a" are absolute, and "docs/a" is not. One leading backslash or a
// letter with a colon is enough.
bool AbsoluteServerPath(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])));
}

// put (upload) and get (download) of one file, or of a folder tree with --folder.
int Transfer(const std::string& verb, const std::vector<std::string>& rest) {
  // Options are parsed and checked first, then the session is opened, then a relative REMOTE is
  // completed, and then the transfer runs. Errors before the sign-in are mostly usage errors
  // raised as a Failure, and from the sign-in on the status is 1.
  std::vector<std::string> valued = ConnectionOptions();
  for (const char* option : {"--task-port", "--resume-from", "--threads", "--block-size"})
    valued.emplace_back(option);
  Args args = Args::Parse(rest, valued, {"--https", "--folder"});
  const bool upload = verb == "put";
  if (args.positional.size() != 2)
    throw Failure(verb +
                  (upload ? ": LOCAL and REMOTE are needed" : ": REMOTE and LOCAL are needed"));
  // The two verbs take their words in opposite order, source first: put has LOCAL REMOTE and get
  // has REMOTE LOCAL.
  const std::string local = args.positional[upload ? 0 : 1];
  std::string remote = args.positional[upload ? 1 : 0];
  if (local.empty() || remote.empty()) throw Failure(verb + ": LOCAL and REMOTE must not be empty");
  const bool folder = args.Has("--folder");
  const int32_t resume_from = NumberOf(args, "--resume-from", 0, INT32_MAX, 0);

  TMBConnection connection;
  ConfigureConnection(args, verb, nullptr, connection);
  connection.TaskPort = PortOf(args, "--task-port", connection.TaskPort);
  connection.HeartbeatInterval = 3600;  // one sign-in is enough for a transfer
  // Declared after the connection so that it is destroyed first; it holds a pointer to the
  // connection from SetConnection on.
  TMBFileTransfer transfer;
  transfer.SetThreadCount(NumberOf(args, "--threads", 1, 16, transfer.ThreadCount()));
  // A block may be up to 16 MiB, as 16 << 20 is 16777216 bytes. Without the option the transfer
  // keeps its own block size.
  transfer.BlockSize = NumberOf(args, "--block-size", 1, 16 << 20, transfer.BlockSize);
  transfer.TargetNodeId = args.Value("--node");

  const auto failed = [](const std::string& text) { return Failed(text, 1); };
  if (!connection.Connect()) return failed("sign-in failed: " + connection.LastError);
  transfer.SetConnection(&connection);
  // A relative name is put below the web root of the node it goes to, so that root has to be asked
  // for first: with the root /srv/www, docs/up.bin becomes /srv/www/docs/up.bin.
  if (!AbsoluteServerPath(remote)) {
    TMBFiles files;
    files.SetConnection(&connection);
    files.SetTargetNodeId(transfer.TargetNodeId);
    std::string root;
    if (!files.GetPath(kPathWebRoot, root)) return failed("the web root is unknown: " + files.LastError);
    // The separator follows the server type of the target node. It is added when the root does not
    // end in one already, so no doubled separator appears.
    const char separator = connection.GetNodeServerType(transfer.TargetNodeId) == 1 ? '\\' : '/';
    if (!root.empty() && root.back() != separator) root += separator;
    remote = root + remote;
  }

  ProgressLine progress(folder ? "objects" : "blocks");
  bool ok;
  if (folder) {
    transfer.OnFolderTransferProgress = [&](TMBFileTransfer*, int32_t all, int32_t done) {
      progress.Show(all, done);
    };
    ok = upload ? transfer.UploadFolder(local, remote, resume_from)
                : transfer.DownloadFolder(remote, local, resume_from);
    // Shows the final count in case the last event did not reach the screen. If it did,
    // ProgressLine drops the repeat.
    if (ok && transfer.AllObjects > 0) progress.Show(transfer.AllObjects, transfer.OkObjects);
  } else {
    // Runs on the transfer's worker threads, possibly several at a time; the lock inside
    // ProgressLine makes that work.
    transfer.OnFileTransferProgress = [&](int32_t all, int32_t done) { progress.Show(all, done); };
    ok = upload ? transfer.UploadFile(local, remote, resume_from)
                : transfer.DownloadFile(remote, local, resume_from);
    if (ok && transfer.BlockCount() > 0) progress.Show(transfer.BlockCount(), transfer.OkBlocks());
  }
  // Has to come before any message, or the error would be appended to the progress line.
  progress.End();
  if (ok) return 0;
  std::string text;
  transfer.FetchLastError(text);
  if (text.starts_with('-')) text.erase(0, 1);  // a folder method's own failures have no code
  // Adds the local system's reason behind the coded message, as in "Open local file failed. (No
  // such file or directory)".
  if (!transfer.LocalFileError.empty()) text += " (" + transfer.LocalFileError + ")";
  if (folder) {
    // The number of the last object that was finished, or a negative value when this run finished
    // none.
    const int32_t last =
        upload ? transfer.LastUploadFolderObject : transfer.LastDownloadFolderObject;
    text += last < 0 ? " (no object done" : " (last object done: " + std::to_string(last);
    // Resuming starts one past the last finished object: 2 done gives 3. The larger of the two
    // numbers is taken because a run started with --resume-from 3 that fails at once has last at
    // -1, and 0 would send the user back over objects that are already there.
    text += "; go on with --resume-from " + std::to_string(std::max(last + 1, resume_from)) + ")";
  }
  return failed(text);
}

// ---- backup and restore: a whole documentation site -------------------------------------------

// Set by the first Ctrl-C of a backup or restore: the run stops between two objects and says
// what it did. A second one ends the tool at once.
volatile std::sig_atomic_t g_stop_asked = 0;

// Does nothing but set the flag, as very little else is allowed inside a signal handler. The run
// itself looks at the flag between its steps and does the stopping and reporting.
extern "C" void AskToStop(int) {
  g_stop_asked = 1;
}

// Ctrl-C asks a long run to stop after the object in hand (a second one ends the tool), unless
// it is ignored, as for a job in the background of a script.
void CatchCtrlC() {
  struct sigaction before {};
  // An ignored signal is inherited from the shell that started the tool, so the current setting is
  // read first and left alone if it is SIG_IGN.
  if (sigaction(SIGINT, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
    struct sigaction stop {};
    stop.sa_handler = AskToStop;
    // Puts the default action back as the handler is entered, which is why a second Ctrl-C ends
    // the process even if the run never gets to look at the flag.
    stop.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &stop, nullptr);
  }
}

// Options for the whole-site verbs beside the connection ones.
Args SiteArgs(const std::vector<std::string>& rest, const std::vector<std::string>& more = {},
              const std::vector<std::string>& flags = {}) {
  // more lists extra options that take a value and flags lists extra switches. A verb has to name
  // its own here, since the parser is given just these lists.
  std::vector<std::string> valued = ConnectionOptions();
  for (const char* option : {"--task-port", "--db", "--doc-path"}) valued.emplace_back(option);
  valued.insert(valued.end(), more.begin(), more.end());
  std::vector<std::string> switches = {"--https"};
  switches.insert(switches.end(), flags.begin(), flags.end());
  return Args::Parse(rest, valued, switches);
}

// Settles the session for a whole-site verb from its options; raises Failure on bad ones.
void ConfigureSite(const Args& args, const std::string& verb, TSession& session) {
  ConfigureConnection(args, verb, nullptr, session.MBConn);
  session.MBConn.TaskPort = PortOf(args, "--task-port", session.MBConn.TaskPort);
  session.MBConn.HeartbeatInterval = 3600;  // one sign-in is enough for one run
  // The node, the database and the paths are set before SignInSite, which passes the node and the
  // database on to the session's other objects.
  session.Net.NodeId = args.Value("--node");
  session.Net.DatabaseId = args.Has("--db") ? args.Value("--db") : "docdb";
  if (TrimBelow33(session.Net.DatabaseId).empty()) throw Failure(verb + ": --db is empty");
  // The path goes into every remote file name: a plain folder below the web root only.
  const std::string doc_path = args.Has("--doc-path") ? args.Value("--doc-path") : "/documents/";
  // The length test refuses a lone "/", whose first and last character are the same one.
  // "/documents/" and "/a/b/" pass, while "docs/", "/a/../b/", "/a//b/" and anything with a
  // backslash are refused.
  if (doc_path.size() < 2 || doc_path.front() != '/' || doc_path.back() != '/' ||
      doc_path.find("..") != std::string::npos || doc_path.find('\\') != std::string::npos ||
      doc_path.find("//") != std::string::npos)
    throw Failure(verb + ": --doc-path takes a folder like /documents/");
  session.Net.DocUrlPath = doc_path;
  // Pictures always lie in the images folder below the documents, so /documents/ gives
  // /documents/images/. Relies on the final slash demanded above.
  session.ImageUrlPath = doc_path + "images/";
}

// Signs the session in and finds the site's folders; the reason in why when it cannot.
bool SignInSite(TSession& session, std::string& why) {
  // Chosen for the message alone, so that it names the port the protocol will use.
  const int port =
      session.MBConn.ProtocolType == ptHTTPS ? session.MBConn.SSLPort : session.MBConn.Port;
  std::fprintf(stderr, "signing in to %s:%d\n", session.MBConn.Host.c_str(), port);
  if (!session.MBConn.Connect()) {
    why = "sign-in failed: " + session.MBConn.LastError;
    return false;
  }
  // Done after the sign-in and before any query, so that the session's database access points to
  // the node and database chosen by the options.
  session.TargetDatabase();
  session.Files.SetTargetNodeId(session.Net.NodeId);
  std::string root;
  // The path is not used here. The question is asked so that a server that cannot tell its web
  // root stops the verb with a reason, before the site's folders are worked out.
  if (!session.Files.GetPath(kPathWebRoot, root)) {
    why = "the web root is unknown: " + session.Files.LastError;
    return false;
  }
  session.LocateServerFolders();
  return true;
}

// Runs backup or restore; both take the same options and the same events, and differ in the making
// of the folder, the call and the closing text.
int Site(const std::string& verb, const std::vector<std::string>& rest) {
  Args args = SiteArgs(rest);
  if (args.positional.size() != 1) throw Failure(verb + ": DIR is needed");
  const std::string folder = BackupFolderName(args.positional[0]);
  if (folder.empty()) throw Failure(verb + ": DIR must not be empty");
  TSession session;
  ConfigureSite(args, verb, session);

  const auto failed = [](const std::string& text) { return Failed(text, 1); };
  std::error_code ec;
  // Makes DIR for a backup but not its parents, so a mistyped longer path fails instead of growing
  // a new tree. The is_directory test comes first because create_directory answers false for a
  // folder that already exists. A restore never makes DIR.
  if (verb == "backup" && !std::filesystem::is_directory(folder, ec) &&
      !std::filesystem::create_directory(folder, ec))
    return failed("cannot make the folder " + folder);
  // Caught before the sign-in, so a Ctrl-C during it sets the flag and the run can see it as soon
  // as it asks.
  CatchCtrlC();
  std::fprintf(stderr, "Ctrl-C stops the run\n");
  std::string why;
  if (!SignInSite(session, why)) return failed(why);

  ProgressLine progress("objects");
  SiteRunEvents events;
  // The open progress line is ended first, so the name of the next task starts on a line of its
  // own and its count starts afresh.
  events.TaskStarted = [&](int, const std::string& text) {
    progress.End();
    std::fprintf(stderr, "%s\n", text.c_str());
  };
  events.Progress = [&](int all, int done) {
    // A task with a single object gets no counter, as 0/1 and 1/1 would tell nothing beyond the
    // task's name.
    if (all > 1) progress.Show(all, done);
  };
  events.Canceled = [] { return g_stop_asked != 0; };
  const SiteRunResult r = verb == "backup" ? BackupSite(session, folder, events)
                                           : RestoreSite(session, folder, events);
  progress.End();
  // Looked at before Ok, since a stopped run is told by its summary of tasks done and not done,
  // without an error message.
  if (r.Canceled) return failed(r.Summary);
  if (!r.Ok) {
    // Up to two lines: the failure with its reason, then the summary when there is one. The status
    // is 1 in both cases.
    failed(r.Message + (r.Reason.empty() ? "" : " (" + r.Reason + ")"));
    return r.Summary.empty() ? 1 : failed(r.Summary);
  }
  std::fprintf(stderr, "%s\n", verb == "backup" ? kBackupDoneText : kRestoreDoneText);
  return 0;
}

// The site check: one line per finding ("KIND CODE LINE text", "-" for no code), a summary on
// stderr; --json prints the findings as one JSON document instead. Exit 0 when clean, 1 with
// findings, 2 when the check could not run.
int Check(const std::vector<std::string>& rest) {
  Args args = SiteArgs(rest, {"--mask"}, {"--json"});
  if (!args.positional.empty()) throw Failure("check: no DIR or other word is taken");
  TSession session;
  ConfigureSite(args, "check", session);
  if (args.Has("--mask")) session.Net.CodeMask = args.Value("--mask");
  // Status 2 here, because 1 already means that the check ran and found something.
  const auto failed = [](const std::string& text) { return Failed(text, 2); };
  std::string why;
  if (!SignInSite(session, why)) return failed(why);
  ProgressLine progress("bodies");
  SiteReadOptions options;
  // ReadSite reports done before total and Show wants the total first, so the two change places.
  // Answering true lets the reading go on.
  options.Progress = [&](int done, int total) {
    progress.Show(total, done);
    return true;
  };
  // The scans of the bodies are kept where the program keeps the site's journal: a check run
  // again parses only the bodies changed since.
  const std::string folder = JournalFolder();  // none without any home: kept in memory only
  // The cache file is named after the node address, web port and database, so scans of different
  // sites do not mix. An empty name keeps the cache in memory.
  TScanCache scans(folder.empty() ? std::string()
                                  : ScanCacheFile(JournalFile(folder, session.Net.NodeAddress,
                                                              session.Net.WebPort,
                                                              session.Net.DatabaseId)));
  // The options hold a bare pointer, so scans has to live until ReadSite returns; both are locals
  // of this function.
  options.Cache = &scans;
  SiteSnapshot site;
  const bool read = ReadSite(session, site, why, options);
  progress.End();
  if (!read) return failed("the site cannot be read: " + why);
  const std::vector<SiteFinding> findings = CheckSite(site);
  if (args.Has("--json")) {
    std::string out = "{\"items\": " + std::to_string(site.Items.size()) +
                      ", \"count\": " + std::to_string(findings.size()) + ", \"findings\": [";
    for (size_t i = 0; i < findings.size(); ++i) {
      const SiteFinding& f = findings[i];
      // The separator is written in front of each entry, so there is no trailing comma to take off
      // at the end.
      out += std::string(i == 0 ? "\n  " : ",\n  ") + "{\"kind\": " +
             JsonQuote(FindingKindName(f.What)) + ", \"code\": " + JsonQuote(f.Code) +
             ", \"name\": " + JsonQuote(f.Name) + ", \"line\": " + std::to_string(f.Line) +
             ", \"text\": " + JsonQuote(f.Text) + "}";
    }
    // With no findings the list closes on the same line as "[]", and otherwise the bracket goes on
    // a new line after the last entry.
    out += findings.empty() ? "]}\n" : "\n]}\n";
    std::fputs(out.c_str(), stdout);
  } else {
    for (const SiteFinding& f : findings)
      std::printf("%s %s %d %s\n", FindingKindName(f.What), f.Code.empty() ? "-" : f.Code.c_str(),
                  f.Line, OneLine(f.Text).c_str());
  }
  if (!args.Has("--json"))
    std::printf("summary: %zu findings in %zu items\n", findings.size(), site.Items.size());
  return findings.empty() ? 0 : 1;
}

// Moves an item and its branch, as "目录" → "移动条目…" does.
int Move(const std::vector<std::string>& rest) {
  Args args = SiteArgs(rest, {"--to", "--before", "--mask"});
  if (args.positional.size() != 1) throw Failure("move: CODE is needed");
  if (!args.Has("--to")) throw Failure("move: --to PARENT (or top) is needed");
  TSession session;
  ConfigureSite(args, "move", session);
  if (args.Has("--mask")) session.Net.CodeMask = args.Value("--mask");
  const auto failed = [](const std::string& text) { return Failed(text, 1); };
  std::string why;
  if (!SignInSite(session, why)) return failed(why);
  ItemMove move;
  move.Code = args.positional[0];
  // The word top stands for the top level, which an ItemMove expresses as an empty parent code.
  move.ParentId = args.Value("--to") == "top" ? std::string() : args.Value("--to");
  move.BeforeId = args.Has("--before") ? args.Value("--before") : std::string();
  // The names the batch checks are the ones the server holds as the move starts.
  const auto name = [&](const std::string& code, std::string& out) {
    if (code.empty()) return true;
    const std::unique_ptr<TDocuments> row = ReadItem(session, code);
    if (!row) return false;
    out = row->ItemName();
    return true;
  };
  if (!name(move.Code, move.Name)) return failed("move: no item has the code " + move.Code);
  if (!name(move.ParentId, move.ParentName))
    return failed("move: no item has the code " + move.ParentId);
  if (!name(move.BeforeId, move.BeforeName))
    return failed("move: no item has the code " + move.BeforeId);
  MovePlan plan;
  ItemChangeError error;
  // Either plan holds the code changes that were made or error says why there are none. A clash
  // with a change to the item is told by its own message, and other refusals carry their text with
  // them.
  if (!MoveItem(session, move, plan, error)) {
    if (error.At == ItemChangeError::Changed) return failed(ChangedItemMessage(""));
    return failed(error.Text);
  }
  // One line for each changed code, so moving an item with two children can print three. An empty
  // list means the item was already in that place, which is a success.
  for (const auto& [old, now] : plan.Recodes) std::printf("%s -> %s\n", old.c_str(), now.c_str());
  if (plan.Recodes.empty()) std::printf("%s stays where it is\n", move.Code.c_str());
  return 0;
}

// Searches the site as "工具" → "全站搜索" does.
int Search(const std::vector<std::string>& rest) {
  Args args = SiteArgs(rest, {}, {"--names", "--bodies", "--case", "--word", "--regex", "--json"});
  if (args.positional.size() != 1) throw Failure("search: TEXT is needed");
  if (args.Has("--names") && args.Has("--bodies"))
    throw Failure("search: --names and --bodies exclude each other");
  SearchQuery query;
  query.Text = args.positional[0];
  // Each option switches the other part off, so with neither given both names and bodies are
  // searched. Giving both would leave nothing to search and is refused above.
  query.Names = !args.Has("--bodies");
  query.Bodies = !args.Has("--names");
  query.CaseSensitive = args.Has("--case");
  query.WholeWord = args.Has("--word");
  query.Regex = args.Has("--regex");
  // Built before the session so that a bad regular expression is reported at once, without asking
  // for a sign-in.
  const TSearchMatcher matcher(query);
  if (!matcher.Error().empty()) throw Failure("search: " + matcher.Error());
  TSession session;
  ConfigureSite(args, "search", session);
  std::string why;
  if (!SignInSite(session, why)) return Failed(why, 2);
  const bool json = args.Has("--json");
  size_t items = 0, matches = 0;
  std::string out;
  // Called with one item's matches at a time. The plain form prints them straight away, while the
  // JSON form gathers them in out because the totals stand in front of the list.
  const auto found = [&](SearchHit&& hit) {
    ++items;
    matches += static_cast<size_t>(hit.Count);
    if (!json) {
      std::fputs(SearchHitLines(hit).c_str(), stdout);
      return;
    }
    // One entry per match and not per line: a line with three matches gives three entries with the
    // same text. begin and end are offsets into the line, so in "abcabc" the pair 3 and 6 cuts out
    // the second "abc".
    for (const SearchLine& line : hit.Lines)
      for (const auto& [begin, end] : line.Marks)
        out += std::string(out.empty() ? "\n  " : ",\n  ") + "{\"code\": " + JsonQuote(hit.Code) +
               ", \"name\": " + JsonQuote(hit.Name) + ", \"line\": " +
               std::to_string(line.Number) + ", \"text\": " + JsonQuote(line.Text) +
               ", \"match\": " + JsonQuote(line.Text.substr(begin, end - begin)) + "}";
  };
  ProgressLine progress("items");
  const bool ok = SearchSite(
      session.MBA, matcher, found,
      [&](const SearchProgress& at) {
        progress.Show(at.Total, at.Done);
        return true;
      },
      why);
  progress.End();
  // In the plain form, matches printed before the failure stay on stdout, so a script has to go by
  // status 2 and not by the output alone.
  if (!ok) return Failed("search: " + why, 2);
  // An empty list prints as []. The temporary text made for the last argument lives until printf
  // returns, so taking its c_str() here works.
  if (json)
    std::printf("{\"items\": %zu, \"count\": %zu, \"matches\": [%s]}\n", items, matches,
                out.empty() ? "" : (out + "\n").c_str());
  // The totals go to stderr in both forms, which keeps stdout to the matches.
  std::fprintf(stderr, "%zu matches in %zu items\n", matches, items);
  return matches > 0 ? 0 : 1;
}

// A folder of one run's own, removed with everything in it.
class ScratchFolder {
 public:
  // mkdtemp fills in the XXXXXX part within the string it is given, so the name has to be a
  // writable string, and path_ takes it afterwards. If the constructor throws, the destructor does
  // not run, and there is no folder to remove.
  ScratchFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "mbtool-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw Failure("cannot make a temporary folder");
    path_ = name;
  }
  ~ScratchFolder() {
    // The overload with an error code does not throw on a file system error. The result is
    // dropped, as a leftover folder should not change the outcome of the export.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, or while the first owner still uses it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The offline copy of the published site, and the whole site as one PDF.
int Export(const std::vector<std::string>& rest) {
  Args args = SiteArgs(rest, {"--web-port", "--connections", "--pdf"});
  if (args.positional.size() > 1) throw Failure("export: one DIR at most");
  if (args.positional.empty() && !args.Has("--pdf")) throw Failure("export: DIR or --pdf FILE is needed");
  if (args.Has("--pdf") && TrimBelow33(args.Value("--pdf")).empty())
    throw Failure("export: --pdf FILE must not be empty");
  // Without DIR the copy that the document takes its pictures from is made in a passing folder.
  std::unique_ptr<ScratchFolder> scratch;
  // Held by a pointer so that the folder is made only without DIR. It lives until Export returns,
  // which is late enough for PrintSite to read the pictures from it, and every return path removes
  // it.
  if (args.positional.empty()) scratch = std::make_unique<ScratchFolder>();
  const std::string folder = scratch ? scratch->Path() : args.positional[0];
  if (TrimBelow33(folder).empty()) throw Failure("export: DIR must not be empty");
  TSession session;
  ConfigureSite(args, "export", session);
  OfflineSite site;
  site.Host = session.MBConn.Host;
  site.Port = PortOf(args, "--web-port", session.MBConn.Port);
  site.Paths = {session.Net.DocUrlPath, session.ImageUrlPath};
  OfflineOptions options;
  if (args.Has("--connections")) {
    // Text that does not begin with a number gives 0 from atoi, which the lower bound refuses.
    options.Connections = std::atoi(args.Value("--connections").c_str());
    if (options.Connections < 1 || options.Connections > 64)
      throw Failure("export: --connections takes 1 to 64");
  }
  std::string why;
  if (!SignInSite(session, why)) return Failed(why, 2);
  const std::unique_ptr<TDocPropList> catalogue = TDocPropList::Load(session.MBA, ItemCodesSql());
  // A null list means that the query failed; a site without items gives an empty list and goes on.
  if (!catalogue) return Failed("export: the catalogue cannot be read: " + session.MBA.GetLastError(), 2);
  std::vector<std::string> codes;
  // The codes keep the order of the query, and the same list drives both the offline copy and the
  // PDF.
  for (int i = 0; i < catalogue->Count(); ++i) codes.push_back(catalogue->Items(i).ItemId());
  CatchCtrlC();
  ProgressLine progress("files");
  // Answering false asks the export to stop, so a Ctrl-C takes effect at the next progress report.
  options.Progress = [&](int done, int total) {
    progress.Show(total, done);
    return g_stop_asked == 0;
  };
  OfflineResult result;
  const bool ran = ExportOffline(site, codes, folder, options, result, why);
  progress.End();
  if (!ran) return Failed("export: " + why, 2);
  // Single pages or pictures that failed do not end the run. They are named here, a PDF is still
  // made, and the status becomes 1 at the end.
  for (const auto& [what, reason] : result.Failures)
    std::fprintf(stderr, "failed: %s: %s\n", what.c_str(), OneLine(reason).c_str());
  // Left out for a passing folder, since its path would be gone by the time the user reads it.
  if (!scratch)
    std::fprintf(stderr, "%s%d pages and %d pictures saved in %s, %zu failed\n",
                 result.Canceled ? "stopped: " : "", result.Pages, result.Pictures, folder.c_str(),
                 result.Failures.size());
  // A stopped copy is incomplete, so no PDF is printed from it.
  if (result.Canceled) return 1;
  if (args.Has("--pdf")) {
    // The site's configuration supplies the title alone, so a missing row or an empty project name
    // is no error and a fixed title takes its place.
    const std::unique_ptr<TDocConfig> config = TDocConfig::Load(session.MBA, "");
    const std::string title = config && !config->PrjName().empty() ? config->PrjName() : "文档";
    std::fprintf(stderr, "printing %zu items to %s\n", codes.size(), args.Value("--pdf").c_str());
    std::vector<PrintItem> items;
    if (!ReadPrintItems(session.MBA, codes, items, why)) return Failed("export: bodies: " + why, 2);
    // folder is the copy just made, from which the document takes its pictures, so this has to
    // follow ExportOffline.
    if (!PrintSite(items, title, site.Paths, folder, args.Value("--pdf"), why))
      return Failed("export: " + why, 2);
  }
  return !result.Failures.empty() ? 1 : 0;
}

// A folder tree of Markdown files brought in below an item.
int Import(const std::vector<std::string>& rest) {
  Args args = SiteArgs(rest, {"--under", "--mask"});
  if (args.positional.size() != 1) throw Failure("import: DIR is needed");
  if (!args.Has("--under")) throw Failure("import: --under CODE (or top) is needed");
  // An empty code means the top level, as in Move.
  const std::string under = args.Value("--under") == "top" ? "" : args.Value("--under");
  TSession session;
  ConfigureSite(args, "import", session);
  if (args.Has("--mask")) session.Net.CodeMask = args.Value("--mask");
  std::string why;
  if (!SignInSite(session, why)) return Failed(why, 2);
  CatchCtrlC();
  ProgressLine progress("steps");
  ImportOptions options;
  options.Progress = [&](int done, int total) {
    progress.Show(total, done);
    return g_stop_asked == 0;
  };
  ImportResult result;
  // A false answer means that nothing was run and why holds the reason. Once the import has begun,
  // trouble is recorded in result instead, so the items already made can still be listed.
  const bool ran = ImportMarkdownFolder(session, args.positional[0], under, options, result, why);
  progress.End();
  if (!ran) return Failed("import: " + why, 2);
  // One tab-separated line per item made. A fourth column appears when the name had to be cut, so
  // scripts should not count on exactly three.
  for (const ImportEntry& entry : result.Imported)
    std::printf("%s\t%s\t%s%s\n", entry.Code.c_str(), entry.Path.c_str(), entry.Name.c_str(),
                entry.Cut ? "\t(name cut)" : "");
  for (const auto& [what, reason] : result.Failures)
    std::fprintf(stderr, "failed: %s: %s\n", what.c_str(), OneLine(reason).c_str());
  // Written even when the import was stopped or had failures, so the user knows how many items are
  // now in the site.
  std::fprintf(stderr, "%s%zu items imported, %zu failed\n", result.Canceled ? "stopped: " : "",
               result.Imported.size(), result.Failures.size());
  return result.Canceled || !result.Failures.empty() ? 1 : 0;
}

// Picks the function for the first word. Verbs that take their options straight away are handled
// first, and the ones below the size check need an action as their second word. A new verb has to
// go on the matching side of that check.
int Run(const std::vector<std::string>& argv) {
  if (argv.empty()) throw Failure("no verb given (mbtool --help lists them)");
  const std::string& verb = argv[0];
  if (verb == "--help" || verb == "-h" || verb == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // call has no action word: its first argument may already be an option.
  if (verb == "call") return Call(std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (verb == "put" || verb == "get")
    return Transfer(verb, std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (verb == "backup" || verb == "restore")
    return Site(verb, std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (verb == "check") return Check(std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (verb == "move") return Move(std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (verb == "search") return Search(std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (verb == "export") return Export(std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (verb == "import") return Import(std::vector<std::string>(argv.begin() + 1, argv.end()));
  // Also what makes the reading of argv[1] and begin() + 2 below valid, so it must stay in front
  // of them.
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

// The one place where exceptions end. A verb that returns supplies its own status, and anything
// caught here prints one line and falls through to status 2.
int main(int argc, char** argv) {
  // A file-size limit then fails the write, which is reported, instead of killing the tool.
  signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return arkivo::tool::Run(args);
  } catch (const arkivo::tool::Failure& e) {
    std::fprintf(stderr, "mbtool: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    // A fixed text, so that reporting the lack of memory does not need more of it. This handler
    // has to stand before the one for std::exception, from which bad_alloc derives.
    std::fprintf(stderr, "mbtool: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mbtool: %s\n", e.what());
  }
  return 2;
}
