// Real peers for the transport tests: the Python fixture server on an ephemeral loopback port,
// and certificates made by the openssl command at test time.
#pragma once

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/test_util.h"

namespace arkivo::testutil {

// Starts a Python HTTP server as a child process and issues certificates through shell commands,
// so that client code can be run against real peers. FixtureServer finds its script through the
// compiled-in source directory, waits for the script to report its port and builds URLs from that
// port. TestCertificates does all its work in its constructor, where the CA has to come first
// because each later signing reads its key and database. Both constructors throw on failure, so an
// object that exists has its port or its certificates.
inline std::string SourceDir() {
  return ARK_SOURCE_DIR;
}

// Runs the fixture server until destroyed.
class FixtureServer {
 public:
  explicit FixtureServer(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"python3", SourceDir() + "/tests/fixtures/http_fixture.py"};
    args.insert(args.end(), options.begin(), options.end());
    process_ = std::make_unique<Process>(args);
    // Waits for a whole line, so that a port number that has only partly arrived is not parsed.
    const std::string& line = process_->ReadUntil(
        [](const std::string& text) { return text.find('\n') != std::string::npos; }, 20);
    if (line.rfind("port ", 0) != 0)
      throw std::runtime_error("the fixture server did not start: " + line);
    // Skips the five characters of "port "; atoi stops at the line end, so "port 40123\n" gives
    // 40123.
    port_ = std::atoi(line.c_str() + 5);
  }
  int Port() const { return port_; }
  std::string Url(const std::string& host, const std::string& path, bool tls = false) const {
    return (tls ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

// A test CA and certificates signed by it (RSA, so that every cipher of the client fits):
//   server: localhost and 127.0.0.1; other: other.example; expired: localhost, in 2020;
//   client: a client certificate; rogue: self-signed for localhost.
class TestCertificates {
 public:
  TestCertificates() {
    const std::string d = dir_.Path();
    const std::string cnf = d + "/ca.cnf";
    // copy_extensions carries the alternative names and key usage of a request into its
    // certificate; openssl ca would drop them otherwise. unique_subject = no lets server and
    // expired both be issued for CN=localhost.
    SaveStringToFile(
        "[ca]\ndefault_ca = ca_default\n[ca_default]\ndir = " + d +
            "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\nserial = $dir/serial\n"
            "default_md = sha256\npolicy = any\ncopy_extensions = copy\nunique_subject = no\n"
            "[any]\ncommonName = supplied\n",
        cnf);
    // openssl ca needs an existing database, which may be empty, and a first serial number before
    // it can sign.
    SaveStringToFile("", d + "/index.txt");
    SaveStringToFile("1000\n", d + "/serial");
    Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
       "/ca.pem -days 30 -subj /CN=arkivo-test-ca");
    Sign("server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-days 30");
    Sign("other", "other.example", "subjectAltName=DNS:other.example", "-days 30");
    Sign("client", "client", "extendedKeyUsage=clientAuth", "-days 30");
    Sign("expired", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1",
         "-startdate 20200101000000Z -enddate 20200102000000Z");
    // Signed with its own key: the names match localhost, but no chain leads to ca.pem.
    Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/rogue.key -out " + d +
       "/rogue.pem -days 30 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
  }
  std::string Cert(const std::string& name) const { return dir_.File(name + ".pem"); }
  std::string Key(const std::string& name) const { return dir_.File(name + ".key"); }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  void Sign(const std::string& name, const std::string& cn, const std::string& ext,
            const std::string& dates) {
    const std::string d = dir_.Path();
    // -nodes leaves the key unencrypted, so no passphrase prompt can hold up the test.
    Sh("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/" + name + ".key -out " + d + "/" +
       name + ".csr -subj /CN=" + cn + " -addext " + ext);
    Sh("openssl ca -batch -notext -config " + d + "/ca.cnf -cert " + d + "/ca.pem -keyfile " + d +
       "/ca.key -in " + d + "/" + name + ".csr -out " + d + "/" + name + ".pem " + dates);
  }
  static void Sh(const std::string& line) {
    if (std::system((line + " >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("failed: " + line);
  }
  ScratchDir dir_;
};

}  // namespace arkivo::testutil
