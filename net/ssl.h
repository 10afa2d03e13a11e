// TLS over the socket client: TWindowsSSL loads OpenSSL at run time from two file names (never
// linked), counts its users process-wide and unloads it after the last one;
// TSyncSSLClientSocket is the TLS twin of TSyncClientSocket. The server is always verified:
// its chain against the default trust store plus the certificates loaded into the context, and
// its certificate must name Host (host name or IPv4 address).
#pragma once

#include <string>

#include "net/socket_client.h"

namespace arkivo {

// The OpenSSL entry points the client calls, resolved by name. Opaque handles are void*.
struct OpenSslApi {
  const void* (*TLSv1_2_client_method)();
  const void* (*TLSv1_2_method)();
  void* (*SSL_CTX_new)(const void*);
  void (*SSL_CTX_free)(void*);
  long (*SSL_CTX_ctrl)(void*, int, long, void*);
  void (*SSL_CTX_set_verify)(void*, int, void*);
  int (*SSL_CTX_set_cipher_list)(void*, const char*);
  int (*SSL_CTX_use_PrivateKey)(void*, void*);
  int (*SSL_CTX_use_certificate)(void*, void*);
  int (*SSL_CTX_check_private_key)(const void*);
  void* (*SSL_CTX_get_cert_store)(const void*);
  int (*SSL_CTX_set_default_verify_paths)(void*);
  int (*SSL_CTX_load_verify_locations)(void*, const char*, const char*);
  void* (*SSL_new)(void*);
  int (*SSL_set_fd)(void*, int);
  int (*SSL_get_error)(const void*, int);
  long (*SSL_get_verify_result)(const void*);
  long (*SSL_ctrl)(void*, int, long, void*);
  int (*SSL_shutdown)(void*);
  void (*SSL_free)(void*);
  int (*SSL_connect)(void*);
  int (*SSL_read)(void*, void*, int);
  int (*SSL_write)(void*, const void*, int);
  int (*SSL_pending)(const void*);
  void* (*SSL_get0_param)(void*);
  void (*ERR_clear_error)();
  void (*EVP_PKEY_free)(void*);
  void* (*BIO_new_mem_buf)(const void*, int);
  long (*BIO_ctrl)(void*, int, long, void*);
  int (*BIO_free)(void*);
  void* (*EC_KEY_new_by_curve_name)(int);
  void (*EC_KEY_free)(void*);
  void (*X509_free)(void*);
  int (*X509_STORE_add_cert)(void*, void*);
  void* (*PEM_read_bio_X509)(void*, void*, void*, void*);
  void* (*PEM_read_bio_X509_AUX)(void*, void*, void*, void*);
  void* (*PEM_read_bio_PrivateKey)(void*, void*, void*, void*);
  int (*X509_VERIFY_PARAM_set1_host)(void*, const char*, size_t);
  int (*X509_VERIFY_PARAM_set1_ip_asc)(void*, const char*);
};

class TWindowsSSL {
 public:
  // Loads and initialises OpenSSL on first use and adds one user; raises on failure.
  static void LoadLibraries(const std::string& libCryptoFileName,
                            const std::string& libSSLFileName);
  // Removes one user; the last one unloads.
  static void UnloadLibraries();
  static int UserCount();
  static bool Loaded();
  // Valid while the caller holds a user.
  static const OpenSslApi& Api();

  // A new context; without a method the TLS 1.2 method.
  static void* CreateContext(const void* method = nullptr);
  static void FreeContext(void*& context);
  // The file's first certificate becomes the context's certificate; the others go into the
  // context's store (and so are trusted). Raises with the file's problem.
  static void LoadCertificateChain(void* context, const std::string& fileName);
  static void LoadPrivateKey(void* context, const std::string& fileName);
};

// The files a TLS connection is made with; the setters store a value that differs without
// regard to letter case.
class TlsFileNames {
 public:
  const std::string& CertificateFile() const { return certificate_file_; }
  void SetCertificateFile(const std::string& v) { Store(certificate_file_, v); }
  const std::string& PriviteKeyFile() const { return private_key_file_; }
  void SetPriviteKeyFile(const std::string& v) { Store(private_key_file_, v); }
  const std::string& LibCryptoFileName() const { return lib_crypto_; }
  void SetLibCryptoFileName(const std::string& v) { Store(lib_crypto_, v); }
  const std::string& LibSSLFileName() const { return lib_ssl_; }
  void SetLibSSLFileName(const std::string& v) { Store(lib_ssl_, v); }
  // A PEM file of further certificates to trust (beside the default trust store).
  std::string CAFile;

 protected:
  static void Store(std::string& field, const std::string& value);
  std::string certificate_file_, private_key_file_, lib_crypto_, lib_ssl_;
};

// Why the server's certificate was refused, from the verify result code of the handshake;
// empty when the code is 0 (the certificate passed, something else failed).
std::string VerifyFailureText(long verifyResult);

class TSyncSSLClientSocket : public SyncSocketBase, public TlsFileNames {
 public:
  TSyncSSLClientSocket() = default;
  ~TSyncSSLClientSocket() override { CloseSocket(); }

  void CloseSocket() override;
  bool SendData(const void* data, size_t length) override;

 protected:
  void Connect() override;
  void Disconnect() override;
  Fetch FetchBytes(int64_t waitMs) override;

 private:
  void SetUpContext();
  void ReleaseTls();

  void* context_ = nullptr;
  void* ssl_ = nullptr;
  bool library_user_ = false;
};

}  // namespace arkivo
