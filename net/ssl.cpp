/*
 * Binds OpenSSL's functions from shared libraries into one process-wide table of pointers and runs
 * a verified TLS 1.2 client connection through that table. A connection first becomes a user of
 * the libraries, then builds its context, opens TCP, ties an SSL object to the descriptor, sets
 * the expected peer name and shakes hands. Sending and fetching then go through that SSL object.
 * Release runs backwards, with the SSL object first, the context next and the library user last,
 * because the functions that free them live in the libraries. A mutex guards loading and counting,
 * while calls through the table take no lock.
 */
#include "net/ssl.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dynlib.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/hosts.h"
#include "platform/text.h"

namespace arkivo {

namespace {

// Command numbers and flags of the OpenSSL interface.
constexpr int kCtrlOptions = 32, kCtrlSetTmpEcdh = 4, kCtrlMode = 33, kCtrlSetTlsextHostname = 55;
constexpr long kOpCipherServerPreference = 0x400000;
constexpr long kModeAutoRetry = 4;
// Flag 1 demands a valid peer certificate and flag 2 refuses a peer that sends none. The first is
// what makes a client's handshake fail on a bad certificate.
constexpr int kVerifyPeerAndFailIfNone = 3;
constexpr int kBioCtrlEof = 2;
constexpr int kCurveP256 = 415;

// Order is preference, and an entry with "!" removes its ciphers for good wherever they were
// named. So the closing !3DES also takes out the DES-CBC3 suites listed earlier.
constexpr const char* kCipherList =
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:"
    "DHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256:"
    "ECDHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA256:DHE-RSA-AES128-SHA256:"
    "DHE-RSA-AES256-SHA:DHE-RSA-AES128-SHA:ECDHE-RSA-DES-CBC3-SHA:EDH-RSA-DES-CBC3-SHA:"
    "AES256-GCM-SHA384:AES128-GCM-SHA256:AES256-SHA256:AES128-SHA256:AES256-SHA:AES128-SHA:"
    "DES-CBC3-SHA:HIGH:!aNULL:!eNULL:!EXPORT:!DES:!MD5:!PSK:!RC4:!3DES";

// Entry points the libraries must offer (the OpenSSL 1.0 interface still exported by later
// versions, plus what host-name checking and the default trust store need).
const char* const kSslRequired[] = {"TLSv1_method",
                                    "TLSv1_client_method",
                                    "TLSv1_server_method",
                                    "TLSv1_2_method",
                                    "TLSv1_2_client_method",
                                    "TLSv1_2_server_method",
                                    "SSL_CTX_new",
                                    "SSL_CTX_free",
                                    "SSL_CTX_ctrl",
                                    "SSL_CTX_set_verify",
                                    "SSL_CTX_set_cipher_list",
                                    "SSL_CTX_use_PrivateKey",
                                    "SSL_CTX_use_certificate",
                                    "SSL_CTX_check_private_key",
                                    "SSL_new",
                                    "SSL_set_fd",
                                    "SSL_set_bio",
                                    "SSL_get_rbio",
                                    "SSL_get_wbio",
                                    "SSL_get_verify_result",
                                    "SSL_get_error",
                                    "SSL_ctrl",
                                    "SSL_shutdown",
                                    "SSL_free",
                                    "SSL_set_connect_state",
                                    "SSL_set_accept_state",
                                    "SSL_accept",
                                    "SSL_connect",
                                    "SSL_do_handshake",
                                    "SSL_read",
                                    "SSL_write",
                                    "SSL_pending",
                                    "SSL_CTX_get_cert_store",
                                    "SSL_CTX_add_client_CA",
                                    "SSL_get0_param",
                                    "SSL_CTX_set_default_verify_paths",
                                    "SSL_CTX_load_verify_locations"};
// Both lists hold more names than BindApi binds. Any function added to BindApi must be added here
// or to kSslRequired as well, since only these lists are checked for missing symbols.
const char* const kCryptoRequired[] = {"ERR_remove_state",
                                       "ERR_remove_thread_state",
                                       "ERR_error_string_n",
                                       "ERR_get_error",
                                       "ERR_clear_error",
                                       "EVP_PKEY_free",
                                       "BIO_new",
                                       "BIO_ctrl",
                                       "BIO_new_mem_buf",
                                       "BIO_free",
                                       "BIO_s_mem",
                                       "BIO_s_socket",
                                       "BIO_read",
                                       "BIO_write",
                                       "EC_KEY_new_by_curve_name",
                                       "EC_KEY_free",
                                       "X509_get_issuer_name",
                                       "X509_get_subject_name",
                                       "X509_free",
                                       "X509_NAME_print_ex",
                                       "X509_get_ext_d2i",
                                       "X509_STORE_add_cert",
                                       "ASN1_BIT_STRING_get_bit",
                                       "OBJ_obj2nid",
                                       "OBJ_nid2sn",
                                       "ASN1_STRING_data",
                                       "PEM_read_bio_X509",
                                       "PEM_read_bio_X509_AUX",
                                       "PEM_read_bio_PrivateKey",
                                       "X509_VERIFY_PARAM_set1_host",
                                       "X509_VERIFY_PARAM_set1_ip_asc"};

// The lock guards the two libraries, the table's filling and clearing, and the count. Outside a
// load or unload in progress, the libraries are open and the table is filled exactly while users
// is above 0.
struct Loader {
  std::mutex lock;
  DynamicLibrary ssl, crypto;
  OpenSslApi api{};
  int users = 0;
};

Loader& State() {
  // Never destroyed: OpenSSL registers its own clean-up at exit, and the libraries stay mapped
  // until the process ends.
  static Loader* state = new Loader;
  return *state;
}

// Stores whatever the lookup yields, null included, so CheckAll has to have passed for the library
// beforehand. The cast takes the slot's own type, which makes the signatures in OpenSslApi the
// only statement of how each function is called.
template <typename T>
void Bind(T& slot, const DynamicLibrary& lib, const char* name) {
  slot = reinterpret_cast<T>(lib.Symbol(name));
}

// Stops at the first name that is absent and puts it in the message. A library that lacks an entry
// point is thus refused at load time instead of crashing later on a call through a null pointer.
void CheckAll(const DynamicLibrary& lib, const char* const* names, size_t count,
              const char* libName) {
  for (size_t i = 0; i < count; ++i)
    if (lib.Symbol(names[i]) == nullptr)
      throw Exception(std::string("Entry point \"") + names[i] + "\" of " + libName + " not found");
}

void BindApi(Loader& s) {
  OpenSslApi& a = s.api;
// The macro uses one token both as the table's member and, turned into a string, as the symbol to
// look up, so the two cannot drift apart.
#define ARK_BIND(lib, name) Bind(a.name, s.lib, #name)
  ARK_BIND(ssl, TLSv1_2_client_method);
  ARK_BIND(ssl, TLSv1_2_method);
  ARK_BIND(ssl, SSL_CTX_new);
  ARK_BIND(ssl, SSL_CTX_free);
  ARK_BIND(ssl, SSL_CTX_ctrl);
  ARK_BIND(ssl, SSL_CTX_set_verify);
  ARK_BIND(ssl, SSL_CTX_set_cipher_list);
  ARK_BIND(ssl, SSL_CTX_use_PrivateKey);
  ARK_BIND(ssl, SSL_CTX_use_certificate);
  ARK_BIND(ssl, SSL_CTX_check_private_key);
  ARK_BIND(ssl, SSL_CTX_get_cert_store);
  ARK_BIND(ssl, SSL_CTX_set_default_verify_paths);
  ARK_BIND(ssl, SSL_CTX_load_verify_locations);
  ARK_BIND(ssl, SSL_new);
  ARK_BIND(ssl, SSL_set_fd);
  ARK_BIND(ssl, SSL_get_error);
  ARK_BIND(ssl, SSL_get_verify_result);
  ARK_BIND(ssl, SSL_ctrl);
  ARK_BIND(ssl, SSL_shutdown);
  ARK_BIND(ssl, SSL_free);
  ARK_BIND(ssl, SSL_connect);
  ARK_BIND(ssl, SSL_read);
  ARK_BIND(ssl, SSL_write);
  ARK_BIND(ssl, SSL_pending);
  ARK_BIND(ssl, SSL_get0_param);
  ARK_BIND(crypto, ERR_clear_error);
  ARK_BIND(crypto, EVP_PKEY_free);
  ARK_BIND(crypto, BIO_new_mem_buf);
  ARK_BIND(crypto, BIO_ctrl);
  ARK_BIND(crypto, BIO_free);
  ARK_BIND(crypto, EC_KEY_new_by_curve_name);
  ARK_BIND(crypto, EC_KEY_free);
  ARK_BIND(crypto, X509_free);
  ARK_BIND(crypto, X509_STORE_add_cert);
  ARK_BIND(crypto, PEM_read_bio_X509);
  ARK_BIND(crypto, PEM_read_bio_X509_AUX);
  ARK_BIND(crypto, PEM_read_bio_PrivateKey);
  ARK_BIND(crypto, X509_VERIFY_PARAM_set1_host);
  ARK_BIND(crypto, X509_VERIFY_PARAM_set1_ip_asc);
#undef ARK_BIND
}

// A PEM file's bytes in a memory BIO (the text is UTF-8 here, so no conversion is needed).
struct PemBuffer {
  // The memory BIO reads straight from bytes without copying them, so the string must stay
  // unchanged until the BIO is freed. The destructor's body frees it before the members go. If the
  // constructor throws, the destructor does not run, and at that point there is no BIO to free.
  explicit PemBuffer(const std::string& fileName, const char* allocFailure) {
    LoadFileToString(fileName, bytes);
    bio = TWindowsSSL::Api().BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    if (bio == nullptr) throw Exception(allocFailure);
  }
  ~PemBuffer() { TWindowsSSL::Api().BIO_free(bio); }
  std::string bytes;
  void* bio = nullptr;
};

}  // namespace

// Connect puts this text into its exception. Code 10, for example, gives "SSL handshake fails: the
// server's certificate has expired.", while 0 gives an empty string and so the plain message. A
// code without a case of its own keeps its number: 28 ends in "(check 28)".
std::string VerifyFailureText(long verifyResult) {
  // The verify result codes of the library's certificate checks.
  switch (verifyResult) {
    case 0:
      return {};
    case 9:
      return "the server's certificate is not yet valid";
    case 10:
      return "the server's certificate has expired";
    // These codes share one text because in each of them the chain does not lead to an authority
    // accepted here, be it a self-signed certificate (18, 19) or an issuer that cannot be found
    // (2, 20).
    case 2:
    case 18:
    case 19:
    case 20:
    case 21:
    case 27:
      return "the server's certificate is not issued by a trusted authority";
    case 23:
      return "the server's certificate has been revoked";
    case 62:
      return "the server's certificate is issued for another host";
    case 64:
      return "the server's certificate is issued for another address";
    case 7:
    case 8:
      return "the server's certificate has a bad signature";
    default:
      return "the server's certificate is refused (check " + std::to_string(verifyResult) + ")";
  }
}

// ---- TWindowsSSL ---------------------------------------------------------------------------

void TWindowsSSL::LoadLibraries(const std::string& libCryptoFileName,
                                const std::string& libSSLFileName) {
  Loader& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // While there are users the file names passed in are not looked at: the libraries of the first
  // successful load serve everyone until the last user leaves.
  if (s.users > 0) {
    ++s.users;
    return;
  }
  try {
    if (!s.ssl.Open(libSSLFileName))
      throw Exception("Load libssl library [" + libSSLFileName + "] fails.");
    CheckAll(s.ssl, kSslRequired, std::size(kSslRequired), "libssl.so");
    if (!s.crypto.Open(libCryptoFileName))
      throw Exception("Load libcrypto library [" + libCryptoFileName + "] fails.");
    CheckAll(s.crypto, kCryptoRequired, std::size(kCryptoRequired), "libcrypt.so");
    BindApi(s);
    // OpenSSL 1.1 and later initialise themselves and need no locking callbacks; the 1.0
    // initialisation entry points are absent there and are skipped.
  } catch (...) {
    // A failure at any step puts everything back to the unloaded state with users still 0, so a
    // later call can try again, even with other file names. The caller has not become a user and
    // must not call UnloadLibraries for this attempt.
    s.crypto.Close();
    s.ssl.Close();
    s.api = OpenSslApi{};
    throw;
  }
  s.users = 1;
}

void TWindowsSSL::UnloadLibraries() {
  Loader& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // A surplus call changes nothing, so the count cannot fall below 0. With two users the first
  // call leaves 1 and the libraries stay; the second reaches 0 and goes on to unload.
  if (s.users <= 0) return;
  if (--s.users > 0) return;
  // This needs the table and the mapped library, so it comes before both are given up.
  s.api.ERR_clear_error();
  s.api = OpenSslApi{};
  s.crypto.Close();
  s.ssl.Close();
}

int TWindowsSSL::UserCount() {
  Loader& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.users;
}

bool TWindowsSSL::Loaded() {
  Loader& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.ssl.IsOpen() && s.crypto.IsOpen();
}

// Takes no lock, because the table changes only when the first user arrives or the last one
// leaves. A caller that is itself a user keeps both from happening; without one the pointers may
// be null.
const OpenSslApi& TWindowsSSL::Api() {
  return State().api;
}

void* TWindowsSSL::CreateContext(const void* method) {
  const OpenSslApi& a = Api();
  void* context = a.SSL_CTX_new(method != nullptr ? method : a.TLSv1_2_method());
  if (context == nullptr) throw Exception("Create SSL context fails.");
  return context;
}

// Takes the pointer by reference and sets it to null, so a second call does nothing. A context
// that is not null needs the libraries still loaded.
void TWindowsSSL::FreeContext(void*& context) {
  if (context != nullptr) Api().SSL_CTX_free(context);
  context = nullptr;
}

void TWindowsSSL::LoadCertificateChain(void* context, const std::string& fileName) {
  const OpenSslApi& a = Api();
  PemBuffer pem(fileName, "Allocate buffer for certificate fails.");
  // The AUX reader also accepts OpenSSL's "TRUSTED CERTIFICATE" form, which carries extra trust
  // settings. An empty file, or one without a certificate, yields null and raises.
  void* cert = a.PEM_read_bio_X509_AUX(pem.bio, nullptr, nullptr, nullptr);
  if (cert == nullptr) throw Exception("Read certificate data fails.");
  const int used = a.SSL_CTX_use_certificate(context, cert);
  // The context holds its own reference to the certificate, so ours is dropped before the result
  // is tested and does not leak when the exception is thrown. The same pattern serves the further
  // certificates and the private key.
  a.X509_free(cert);
  if (used < 1) throw Exception("Use certificate fails.");
  void* store = a.SSL_CTX_get_cert_store(context);
  if (store == nullptr) throw Exception("Get certificate store fails.");
  // Continues where the first read stopped in the BIO. For a file of three certificates the first
  // is already in use and the loop runs twice.
  while (a.BIO_ctrl(pem.bio, kBioCtrlEof, 0, nullptr) == 0) {
    void* next = a.PEM_read_bio_X509(pem.bio, nullptr, nullptr, nullptr);
    if (next == nullptr) throw Exception("Read certificate data fails.");
    const int added = a.X509_STORE_add_cert(store, next);
    a.X509_free(next);
    if (added < 1) throw Exception("Put certificate data to store fails.");
  }
}

void TWindowsSSL::LoadPrivateKey(void* context, const std::string& fileName) {
  const OpenSslApi& a = Api();
  PemBuffer pem(fileName, "Allocate buffer for private key fails.");
  // Neither a callback nor a pass phrase is given, so for an encrypted key OpenSSL's default is to
  // ask on the terminal.
  void* key = a.PEM_read_bio_PrivateKey(pem.bio, nullptr, nullptr, nullptr);
  if (key == nullptr) throw Exception("Read private key fails.");
  const int used = a.SSL_CTX_use_PrivateKey(context, key);
  a.EVP_PKEY_free(key);
  if (used < 1) throw Exception("Use private key fails.");
  // Compares the key with the certificate already in the context, which is why the certificate has
  // to be loaded before the key.
  if (a.SSL_CTX_check_private_key(context) < 1)
    throw Exception("Private key is not matched with certificate.");
}

// ---- TSyncSSLClientSocket ------------------------------------------------------------------

void TlsFileNames::Store(std::string& field, const std::string& value) {
  if (!SameTextAscii(value, field)) field = value;
}

// Each part is tested and then reset, so this works on a connection set up only halfway and can be
// repeated. The library user goes last: if it is the final one, the table is emptied and nothing
// could be freed afterwards.
void TSyncSSLClientSocket::ReleaseTls() {
  if (ssl_ != nullptr) {
    TWindowsSSL::Api().SSL_shutdown(ssl_);
    TWindowsSSL::Api().SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (context_ != nullptr) TWindowsSSL::FreeContext(context_);
  if (library_user_) {
    library_user_ = false;
    TWindowsSSL::UnloadLibraries();
  }
}

void TSyncSSLClientSocket::CloseSocket() {
  // TLS ends before the socket does, because SSL_shutdown sends its closing message over the
  // descriptor.
  ReleaseTls();
  SyncSocketBase::CloseSocket();
}

void TSyncSSLClientSocket::Disconnect() {
  // With KeepAlive the socket, SSL object and context all stay, and the next Connect finds the
  // socket open and skips the handshake. The response and the active mark are reset either way.
  if (!KeepAlive) {
    ReleaseTls();
    CloseSocketHandle(socket_);
  }
  ClearResponse();
  active_ = false;
}

void TSyncSSLClientSocket::SetUpContext() {
  TWindowsSSL::LoadLibraries(lib_crypto_, lib_ssl_);
  // Set only after the load has succeeded. ReleaseTls then gives back exactly the user taken here
  // if a later step throws, and none if the load itself failed.
  library_user_ = true;
  const OpenSslApi& a = TWindowsSSL::Api();
  context_ = TWindowsSSL::CreateContext(a.TLSv1_2_client_method());
  if (a.SSL_CTX_set_cipher_list(context_, kCipherList) != 1)
    throw Exception("Set cipher list fails.");
  a.SSL_CTX_ctrl(context_, kCtrlOptions, kOpCipherServerPreference, nullptr);
  // If the curve cannot be created the context simply goes without this setting. The context does
  // not take over the key object, so it is freed here.
  if (void* ecdh = a.EC_KEY_new_by_curve_name(kCurveP256)) {
    a.SSL_CTX_ctrl(context_, kCtrlSetTmpEcdh, 0, ecdh);
    a.EC_KEY_free(ecdh);
  }
  // On a blocking socket this lets a read or write carry on by itself after a TLS record that
  // holds no application data, instead of returning early with a request to retry.
  a.SSL_CTX_ctrl(context_, kCtrlMode, kModeAutoRetry, nullptr);
  // The server is always verified: the default trust store, the certificates of CAFile, and
  // those of the client's chain file.
  a.SSL_CTX_set_verify(context_, kVerifyPeerAndFailIfNone, nullptr);
  a.SSL_CTX_set_default_verify_paths(context_);
  if (!CAFile.empty() && a.SSL_CTX_load_verify_locations(context_, CAFile.c_str(), nullptr) != 1)
    throw Exception("Load trusted certificates fails.");
  // A client certificate is used only when both files are named; with just one of them the
  // connection is made without it.
  if (!certificate_file_.empty() && !private_key_file_.empty()) {
    TWindowsSSL::LoadCertificateChain(context_, certificate_file_);
    TWindowsSSL::LoadPrivateKey(context_, private_key_file_);
    if (a.SSL_CTX_check_private_key(context_) != 1)
      throw Exception("Private key does not match certificate.");
  }
}

void TSyncSSLClientSocket::Connect() {
  CheckHostAndPort();
  if (lib_crypto_.empty()) throw Exception("No crypto file of OpenSSL specified.");
  if (lib_ssl_.empty()) throw Exception("No OpenSSL library file specified.");
  // An open socket means a connection kept by Disconnect, with its SSL object and verified peer,
  // so only the active mark is renewed.
  if (socket_ == kInvalidSocket) {
    try {
      SetUpContext();
    } catch (const std::exception& e) {
      CloseSocket();
      throw Exception("Exception on startup SSL: " + ExceptionKindName(e) + "-" + e.what());
    }
    OpenTcp(false);  // closes everything and raises when the connect fails
    const OpenSslApi& a = TWindowsSSL::Api();
    ssl_ = a.SSL_new(context_);
    // On failure the object is freed here and the pointer cleared, so both failures meet in the
    // test below and CloseSocket does not try to shut down an SSL object that has no socket.
    if (ssl_ != nullptr && a.SSL_set_fd(ssl_, socket_) == 0) {
      a.SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (ssl_ == nullptr) {
      CloseSocket();
      throw Exception("Cretate SSL object fails.");
    }
    // The certificate must name the host we asked for; names also go out as SNI.
    void* param = a.SSL_get0_param(ssl_);
    const bool literal = IsIPv4Literal(Host());
    const int expected = literal ? a.X509_VERIFY_PARAM_set1_ip_asc(param, Host().c_str())
                                 : a.X509_VERIFY_PARAM_set1_host(param, Host().c_str(), 0);
    if (!literal) a.SSL_ctrl(ssl_, kCtrlSetTlsextHostname, 0, const_cast<char*>(Host().c_str()));
    if (expected != 1) {
      CloseSocket();
      throw Exception("SSL handshake fails.");
    }
    if (a.SSL_connect(ssl_) != 1) {
      // The verify result tells which check of the server's certificate failed, if any.
      const std::string why = VerifyFailureText(a.SSL_get_verify_result(ssl_));
      a.ERR_clear_error();
      // This frees the SSL object, so the verify result had to be read before it.
      CloseSocket();
      throw Exception(why.empty() ? std::string("SSL handshake fails.")
                                  : "SSL handshake fails: " + why + ".");
    }
  }
  active_ = true;
}

bool TSyncSSLClientSocket::SendData(const void* data, size_t length) {
  ClearResponse();
  if (ssl_ == nullptr) {
    LastError = "Send data to host fails: no connection.";
    return false;
  }
  // OpenSSL leaves a write of zero bytes undefined, so an empty send succeeds without a call. It
  // still fails when there is no connection, as that test comes first.
  if (length == 0) return true;
  // Partial writes are not enabled on the context, so a positive result means that all the bytes
  // were accepted, and no loop over a remainder is needed.
  if (TWindowsSSL::Api().SSL_write(ssl_, data, static_cast<int>(length)) <= 0) {
    TWindowsSSL::Api().ERR_clear_error();
    LastError = "Error on SSL_write to send request.";
    return false;
  }
  return true;
}

SyncSocketBase::Fetch TSyncSSLClientSocket::FetchBytes(int64_t waitMs) {
  const OpenSslApi& a = TWindowsSSL::Api();
  // Bytes already decrypted lie inside the SSL object, where a wait on the socket cannot see them.
  // Waiting then could time out although data is at hand.
  if (a.SSL_pending(ssl_) == 0) {
    switch (WaitSocket(socket_, false, waitMs)) {
      case WaitResult::Timeout:
        return Fetch::Nothing;
      case WaitResult::Error:
        LastError = "Error on SSL_read to receive response.";
        return Fetch::Error;
      case WaitResult::Ready:
        break;
    }
  }
  char buffer[65536];
  // One read yields at most one TLS record, up to 16384 bytes, so an answer of 40000 bytes takes
  // at least three calls, each appending to response_body_.
  const int n = a.SSL_read(ssl_, buffer, sizeof buffer);
  if (n > 0) {
    response_body_.append(buffer, static_cast<size_t>(n));
    return Fetch::Data;
  }
  // SSL_get_error consults the thread's error queue, so it must run before the queue is cleared.
  // The clearing keeps old entries from being taken for the failure of a later call.
  const int code = a.SSL_get_error(ssl_, n);
  a.ERR_clear_error();
  // Not there yet: none, want read, want write, want connect, want accept.
  if (code == 0 || code == 2 || code == 3 || code == 7 || code == 8) return Fetch::Nothing;
  const std::string text =
      ProtocolType == rtHttp
          ? "Error on SSL_read to receive response. errno=" + std::to_string(code)
          : "Error on SSL_read to receive response.";
  if (code == 6) {  // the peer closed the TLS connection in order
    // An orderly close is kept apart from an error: its text goes to closed_error_ and LastError
    // stays as it was, so the caller can tell the two apart by the result.
    closed_error_ = text;
    return Fetch::Closed;
  }
  LastError = text;
  return Fetch::Error;
}

}  // namespace arkivo
