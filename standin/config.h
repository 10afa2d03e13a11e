// The stand-in server's settings: one JSON file, every key optional. Relative paths are taken
// relative to the file. Passwords are kept only as libsodium hashes.
#pragma once

#include <map>
#include <string>

namespace arkivo::standin {

struct Config {
  std::string TransferKey = "p3dq#4mv-t7e0hr22x&=ub";
  std::string NodeId = "china";
  std::string Address = "127.0.0.1";
  int WebPort = 1880;
  int TaskPort = 5881;
  int MsgPort = 5882;
  int ServerType = 2;  // 2: paths with "/", 1: paths with "\"
  std::string PageExtension = ".avk";
  std::string WebRoot = "www";
  std::map<std::string, std::string> Databases = {{"docdb", "data/docdb.sqlite"}};
  std::map<std::string, std::string> Accounts;  // user -> password hash
  std::string PluginPassword;                   // checked on plug-in calls when set
  int FtpSeats = 8;
  int SessionIdleSeconds = 600;
  int MaxBodyBytes = 64 << 20;
  // Connections: a request header must be complete, and a body or answer that has begun must move,
  // within HeaderTimeoutSeconds; a connection waiting for its next request ends after
  // IdleTimeoutSeconds. Each port has its own limit.
  int HeaderTimeoutSeconds = 10;
  int IdleTimeoutSeconds = 300;
  int MaxWebConnections = 256;
  int MaxTaskConnections = 256;

  std::string FileName;  // where the settings came from
  // A path of the settings made absolute against the folder of the file.
  std::string Resolve(const std::string& path) const;
};

// Reads the file; raises with a clear reason when it cannot be read or parsed.
Config LoadConfig(const std::string& fileName);
// Writes the file (indented JSON, CR LF line ends); raises on failure.
void SaveConfig(const Config& config, const std::string& fileName);

// libsodium password hashing (Argon2id, interactive limits).
std::string HashPassword(const std::string& password);
bool VerifyPasswordHash(const std::string& hash, const std::string& password);
// A random password of letters and digits.
std::string RandomPassword(size_t length = 16);

}  // namespace arkivo::standin
