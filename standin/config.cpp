/*
 * Turns a JSON settings file into a Config and back, and makes and checks the password hashes kept
 * in it. LoadConfig starts from the struct's defaults, overwrites what the file names, then checks
 * the result before returning it, so a caller gets either a complete Config or an exception.
 * SaveConfig writes the same keys that LoadConfig reads, so a new setting has to be added to both.
 * The password functions each start libsodium first and need no set-up by their caller.
 */
#include "standin/config.h"

#include <sodium.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "data/json.h"

namespace arkivo::standin {

namespace {

void InitSodium() {
  // sodium_init returns 1 when the library is already running, so repeated calls pass and only a
  // negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

}  // namespace

std::string Config::Resolve(const std::string& path) const {
  std::filesystem::path p(path);
  if (p.is_absolute() || FileName.empty()) return p.lexically_normal().string();
  // With FileName "/srv/app/settings.json", "www" gives "/srv/app/www" and "../www" gives
  // "/srv/www". A relative FileName is completed from the working directory at the time of this
  // call, so changing that directory changes the result.
  return (std::filesystem::absolute(FileName).parent_path() / p).lexically_normal().string();
}

Config LoadConfig(const std::string& fileName) {
  Config c;
  c.FileName = fileName;
  std::unique_ptr<TMBJson> j;
  try {
    j = TMBJson::CreateFromFile(fileName, true);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read the settings " + fileName + ": " + e.what());
  }
  // An absent key leaves the field at its default, which is what makes every key optional.
  auto text = [&](const char* key, std::string& field) {
    if (j->Has(key)) field = j->GetString(key);
  };
  auto number = [&](const char* key, int& field) {
    if (j->Has(key)) field = j->GetInteger(key);
  };
  try {
    text("TransferKey", c.TransferKey);
    text("NodeId", c.NodeId);
    text("Address", c.Address);
    number("WebPort", c.WebPort);
    number("TaskPort", c.TaskPort);
    number("MsgPort", c.MsgPort);
    number("ServerType", c.ServerType);
    text("PageExtension", c.PageExtension);
    text("WebRoot", c.WebRoot);
    text("PluginPassword", c.PluginPassword);
    number("FtpSeats", c.FtpSeats);
    number("SessionIdleSeconds", c.SessionIdleSeconds);
    number("MaxBodyBytes", c.MaxBodyBytes);
    number("HeaderTimeoutSeconds", c.HeaderTimeoutSeconds);
    number("IdleTimeoutSeconds", c.IdleTimeoutSeconds);
    number("MaxWebConnections", c.MaxWebConnections);
    number("MaxTaskConnections", c.MaxTaskConnections);
    for (const char* key : {"Databases", "Accounts"}) {
      if (!j->Has(key)) continue;
      auto* map = dynamic_cast<TMBJson*>(&j->GetValue(key));
      if (map == nullptr) throw std::runtime_error(std::string(key) + " must be an object");
      auto& target = std::string(key) == "Databases" ? c.Databases : c.Accounts;
      // A map in the file replaces the default instead of adding to it: once "Databases" is
      // present, the built-in "docdb" entry exists only if the file lists it.
      target.clear();
      for (int i = 0; i < map->Count(); ++i) target[map->KeyAt(i)] = map->ValueAt(i)->AsText();
    }
  } catch (const std::exception& e) {
    throw std::runtime_error("bad settings in " + fileName + ": " + e.what());
  }
  if (c.ServerType != 1 && c.ServerType != 2) throw std::runtime_error("ServerType must be 1 or 2");
  if (c.TransferKey.empty()) throw std::runtime_error("TransferKey must not be empty");
  // The first entry spells out its pair type so that the list's element type can be deduced; the
  // others convert to it.
  for (const auto& [key, value] : {std::pair<const char*, int>{"MaxBodyBytes", c.MaxBodyBytes},
                                   {"HeaderTimeoutSeconds", c.HeaderTimeoutSeconds},
                                   {"IdleTimeoutSeconds", c.IdleTimeoutSeconds},
                                   {"MaxWebConnections", c.MaxWebConnections},
                                   {"MaxTaskConnections", c.MaxTaskConnections}})
    if (value < 1) throw std::runtime_error(std::string(key) + " must be at least 1");
  return c;
}

// Defaults are written out too, so a saved file no longer follows later changes to the defaults in
// Config. FileName is left out because LoadConfig sets it from its argument.
void SaveConfig(const Config& c, const std::string& fileName) {
  TMBJson j;
  j.PutString("TransferKey", c.TransferKey);
  j.PutString("NodeId", c.NodeId);
  j.PutString("Address", c.Address);
  j.PutInteger("WebPort", c.WebPort);
  j.PutInteger("TaskPort", c.TaskPort);
  j.PutInteger("MsgPort", c.MsgPort);
  j.PutInteger("ServerType", c.ServerType);
  j.PutString("PageExtension", c.PageExtension);
  j.PutString("WebRoot", c.WebRoot);
  auto databases = std::make_unique<TMBJson>();
  for (const auto& [id, file] : c.Databases) databases->PutString(id, file);
  j.Put("Databases", JsonPtr(databases.release()));
  auto accounts = std::make_unique<TMBJson>();
  for (const auto& [user, hash] : c.Accounts) accounts->PutString(user, hash);
  j.Put("Accounts", JsonPtr(accounts.release()));
  j.PutString("PluginPassword", c.PluginPassword);
  j.PutInteger("FtpSeats", c.FtpSeats);
  j.PutInteger("SessionIdleSeconds", c.SessionIdleSeconds);
  j.PutInteger("MaxBodyBytes", c.MaxBodyBytes);
  j.PutInteger("HeaderTimeoutSeconds", c.HeaderTimeoutSeconds);
  j.PutInteger("IdleTimeoutSeconds", c.IdleTimeoutSeconds);
  j.PutInteger("MaxWebConnections", c.MaxWebConnections);
  j.PutInteger("MaxTaskConnections", c.MaxTaskConnections);
  if (!j.SaveToFile(fileName, 2)) throw std::runtime_error("cannot write the settings " + fileName);
}

std::string HashPassword(const std::string& password) {
  InitSodium();
  // libsodium writes zero-terminated text holding the salt and limits beside the hash. The salt is
  // random, so hashing one password twice gives different texts, and they can be compared only
  // through VerifyPasswordHash.
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("not enough memory to hash a password");
  return hash;
}

bool VerifyPasswordHash(const std::string& hash, const std::string& password) {
  InitSodium();
  // Salt and limits are read from the stored text, so older hashes still verify after the limits
  // in HashPassword change. A malformed hash counts as a mismatch, not an exception.
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string RandomPassword(size_t length) {
  InitSodium();
  // Leaves out l, I, O, 0 and 1, which are easily misread. That leaves 57 characters; sizeof also
  // counts the closing zero, hence the minus 1 below, giving indexes 0 to 56.
  static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string out;
  for (size_t i = 0; i < length; ++i)
    out.push_back(letters[randombytes_uniform(sizeof letters - 1)]);
  return out;
}

}  // namespace arkivo::standin
