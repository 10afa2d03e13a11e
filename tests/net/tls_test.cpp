#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/http_client.h"
#include "net/ssl.h"
#include "tests/net/fixture.h"

using namespace arkivo;

namespace {

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new testutil::TestCertificates; }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  static testutil::FixtureServer Server(const std::string& name, bool clientCerts = false) {
    std::vector<std::string> options = {"--tls", certs_->Cert(name), certs_->Key(name)};
    if (clientCerts) {
      options.push_back("--client-ca");
      options.push_back(certs_->Cert("ca"));
    }
    return testutil::FixtureServer(options);
  }

  static void UseOpenSsl(TSyncHttpClient& client) {
    client.SetLibSSLFileName("libssl.so.3");
    client.SetLibCryptoFileName("libcrypto.so.3");
    client.Timeout = 5;
  }

  static std::string Get(TSyncHttpClient& client, const std::string& url, bool* ok = nullptr) {
    std::string body;
    const bool done = client.PostData(url, "", "text/plain", body);
    if (ok != nullptr) *ok = done;
    return done ? body : client.LastError();
  }

  static testutil::TestCertificates* certs_;
};

testutil::TestCertificates* TlsTest::certs_ = nullptr;

// The refusal names the check that failed.
std::string Refused(const std::string& why) {
  return "Connect to host fails: Exception-SSL handshake fails: the server's certificate " + why +
         ".";
}
const char* const kUntrusted = "is not issued by a trusted authority";

}  // namespace

TEST_F(TlsTest, TrustedServerByNameAndAddress) {
  auto server = Server("server");
  TSyncHttpClient client;
  UseOpenSsl(client);
  client.CAFile = certs_->Cert("ca");
  bool ok = false;
  EXPECT_EQ(Get(client, server.Url("localhost", "/length", true), &ok), "hello world");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(client.IsHttps);
  EXPECT_EQ(Get(client, server.Url("127.0.0.1", "/chunked", true)), "hello chunked world");
  // An IPv4 literal keeps its TLS connection: two requests, one connection.
  EXPECT_EQ(Get(client, server.Url("127.0.0.1", "/length", true)), "hello world");
  TSyncHttpClient probe;
  UseOpenSsl(probe);
  probe.CAFile = certs_->Cert("ca");
  EXPECT_EQ(Get(probe, server.Url("localhost", "/stats", true)), "connections=2");
}

TEST_F(TlsTest, ServersThatCannotBeVerifiedAreRefused) {
  struct Case {
    const char* cert;
    const char* host;
    const char* why;
  } cases[] = {
      {"rogue", "localhost", kUntrusted},                         // self-signed
      {"other", "localhost", "is issued for another host"},       // signed, for another name
      {"expired", "localhost", "has expired"},                    // signed, this name, expired
      {"other", "127.0.0.1", "is issued for another address"},    // an address it does not name
  };
  for (const Case& c : cases) {
    auto server = Server(c.cert);
    TSyncHttpClient client;
    UseOpenSsl(client);
    client.CAFile = certs_->Cert("ca");
    bool ok = true;
    const std::string url =
        "https://" + std::string(c.host) + ":" + std::to_string(server.Port()) + "/length";
    EXPECT_EQ(Get(client, url, &ok), Refused(c.why)) << c.cert;
    EXPECT_FALSE(ok);
  }
  // Without the test authority the good server is a stranger too.
  auto server = Server("server");
  TSyncHttpClient client;
  UseOpenSsl(client);
  EXPECT_EQ(Get(client, server.Url("localhost", "/length", true)), Refused(kUntrusted));
  EXPECT_EQ(TWindowsSSL::UserCount(), 0);  // failed connects give their library user back
}

// The command-line tool says the same as the client it is built on.
TEST_F(TlsTest, MbtoolNamesTheFailedCheck) {
  auto server = Server("expired");
  auto r = testutil::Run(AppDir() + "../tools/mbtool http post " +
                         server.Url("localhost", "/length", true) + " --ca-file " +
                         certs_->Cert("ca"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mbtool: " + Refused("has expired") + "\n");
}

TEST_F(TlsTest, ClientCertificateChain) {
  auto server = Server("server", true);
  // client certificate first, then the authority and one more: the first is presented, the
  // others go into the store, which is how the client comes to trust the server.
  std::string chain, part;
  for (const char* name : {"client", "ca", "other"}) {
    LoadFileToString(certs_->Cert(name), part);
    chain += part;
  }
  testutil::ScratchDir dir;
  SaveStringToFile(chain, dir.File("chain.pem"));
  TSyncHttpClient client;
  UseOpenSsl(client);
  client.SetCertificateFile(dir.File("chain.pem"));
  client.SetPriviteKeyFile(certs_->Key("client"));
  EXPECT_EQ(Get(client, server.Url("localhost", "/peer", true)), "client");

  // With no key file nothing of the chain is loaded, so the server stays unverified.
  TSyncHttpClient no_key;
  UseOpenSsl(no_key);
  no_key.SetCertificateFile(dir.File("chain.pem"));
  EXPECT_EQ(Get(no_key, server.Url("localhost", "/peer", true)), Refused(kUntrusted));

  // Blank lines after the last certificate are not a certificate.
  SaveStringToFile(chain + "\n\n", dir.File("padded.pem"));
  TSyncHttpClient padded;
  UseOpenSsl(padded);
  padded.SetCertificateFile(dir.File("padded.pem"));
  padded.SetPriviteKeyFile(certs_->Key("client"));
  EXPECT_EQ(Get(padded, server.Url("localhost", "/peer", true)),
            "Connect to host fails: Exception-Exception on startup SSL: Exception-Read "
            "certificate data fails.");
  // A key of another certificate (OpenSSL 3 refuses it as soon as it is installed).
  TSyncHttpClient wrong_key;
  UseOpenSsl(wrong_key);
  wrong_key.SetCertificateFile(certs_->Cert("client"));
  wrong_key.SetPriviteKeyFile(certs_->Key("other"));
  EXPECT_EQ(Get(wrong_key, server.Url("localhost", "/peer", true)),
            "Connect to host fails: Exception-Exception on startup SSL: Exception-Use private key "
            "fails.");
}

TEST_F(TlsTest, LibraryFilesAndUsers) {
  auto server = Server("server");
  TSyncHttpClient client;
  UseOpenSsl(client);
  client.SetLibSSLFileName("libssl-missing.so.9");
  EXPECT_EQ(Get(client, server.Url("localhost", "/length", true)),
            "Connect to host fails: Exception-Exception on startup SSL: Exception-Load libssl "
            "library [libssl-missing.so.9] fails.");
  client.SetLibSSLFileName("");
  EXPECT_EQ(Get(client, server.Url("localhost", "/length", true)),
            "Connect to host fails: Exception-No OpenSSL library file specified.");
  client.SetLibCryptoFileName("");
  EXPECT_EQ(Get(client, server.Url("localhost", "/length", true)),
            "Connect to host fails: Exception-No crypto file of OpenSSL specified.");

  // Two connections at once load the libraries once; after both close they are unloaded.
  TSyncSSLClientSocket a, b;
  for (TSyncSSLClientSocket* s : {&a, &b}) {
    s->SetLibSSLFileName("libssl.so.3");
    s->SetLibCryptoFileName("libcrypto.so.3");
    s->CAFile = certs_->Cert("ca");
    s->SetHost("127.0.0.1");
    s->SetPort(server.Port());
    s->ProtocolType = rtHttp;
  }
  std::thread other([&] { b.SetActive(true); });
  a.SetActive(true);
  other.join();
  EXPECT_EQ(TWindowsSSL::UserCount(), 2);
  EXPECT_TRUE(TWindowsSSL::Loaded());
  a.SetActive(false);  // kept: still a user
  EXPECT_EQ(TWindowsSSL::UserCount(), 2);
  a.CloseSocket();
  b.KeepAlive = false;
  b.SetActive(false);
  EXPECT_EQ(TWindowsSSL::UserCount(), 0);
  EXPECT_FALSE(TWindowsSSL::Loaded());
}

TEST_F(TlsTest, PeerClosingMidResponse) {
  auto server = Server("server");
  TSyncHttpClient client;
  UseOpenSsl(client);
  client.CAFile = certs_->Cert("ca");
  EXPECT_EQ(Get(client, server.Url("localhost", "/close-early", true)),
            "Error on SSL_read to receive response. errno=6");
  EXPECT_EQ(Get(client, server.Url("localhost", "/no-length", true)).size(), 21u * 300);
  EXPECT_EQ(Get(client, server.Url("localhost", "/302", true)), "Invalid response code: 302");
  client.AutoDecompress = true;
  EXPECT_EQ(Get(client, server.Url("localhost", "/gzip", true)).size(), 700u);
}
