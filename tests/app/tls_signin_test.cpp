// A sign-in over TLS to a server whose certificate is refused: the window says which check
// failed, in the words mbtool uses for the same server.
#include <gtest/gtest.h>

#include "tests/app/app_fixture.h"
#include "tests/net/fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

// Makes one sign-in attempt per bad certificate: a fixture server presents the expired, rogue or
// other one, and a fresh session that takes its authority from the test CA logs in through the
// window. The login must fail with a single box whose text ends in the reason for that
// certificate. mbtool then posts to the same server with the same CA file, and must exit with 1
// and print the same reason on its error output.
TEST(StartupTest, RefusedCertificateIsExplainedInTheSignInWindow) {
  TestCertificates certs;
  struct Case {
    const char* cert;
    const char* why;
  } cases[] = {
      {"expired", "SSL handshake fails: the server's certificate has expired."},
      {"rogue", "SSL handshake fails: the server's certificate is not issued by a trusted authority."},
      {"other", "SSL handshake fails: the server's certificate is issued for another host."},
  };
  for (const Case& c : cases) {
    FixtureServer server({"--tls", certs.Cert(c.cert), certs.Key(c.cert)});
    Boxes boxes;
    TSession session;
    session.MBConn.Host = "localhost";
    session.MBConn.ProtocolType = ptHTTPS;
    session.MBConn.SSLPort = server.Port();
    session.MBConn.SetLibSSLFileName("libssl.so.3");
    session.MBConn.SetLibCryptoFileName("libcrypto.so.3");
    session.MBConn.CAFile = certs.Cert("ca");
    session.MBConn.ConnectTimeout = 5;
    TLoginForm login(session);
    login.Edit1->setText(QString::fromLatin1(kUser));
    login.Edit2->setText(QString::fromLatin1(kPassword));
    login.Button2Click();
    EXPECT_FALSE(login.LoginOk);
    // An assert, because the next line reads shown[0]; a failure here ends the whole test, so the
    // remaining certificates are not tried.
    ASSERT_EQ(boxes.shown.size(), 1u) << c.cert;
    EXPECT_EQ(boxes.shown[0].text.toStdString(),
              "连接服务器失败，请重新设置联网参数，再试！\n" + std::string(c.why));

    auto tool = testutil::Run(AppDir() + "../tools/mbtool http post " + server.Url("localhost", "/", true) +
                    " --ca-file " + certs.Cert("ca"));
    EXPECT_EQ(tool.status, 1);
    EXPECT_NE(tool.err.find(c.why), std::string::npos) << tool.err;
  }
}
