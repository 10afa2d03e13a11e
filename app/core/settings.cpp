/*
 * Chooses the folder of the settings file and moves the values between that file and TNetSettings.
 * SettingsFolder gathers the environment and the program's folder, and ChooseSettingsFolder
 * decides from those alone, so the choice can be tried with made-up places. Loading fills a
 * separate object and hands it over only when complete. Loading and saving must see the same
 * settings key, or the stored transfer key does not come back.
 */
#include "app/core/settings.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "data/json.h"
#include "middleware/parcel/cipher.h"
#include "platform/files.h"

namespace arkivo {

// An empty variable counts as unset. The environment is read afresh at each call.
std::string SettingsKey() {
  const char* key = std::getenv("ARKIVO_SETTINGS_KEY");
  return key != nullptr && *key != 0 ? key : "rt93w)41bz-8e#kq";
}

namespace {

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// getenv returns null for an unset variable, which a std::string cannot be built from; unset thus
// reads as empty, which ChooseSettingsFolder takes as not given.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

// The order of the tests is the precedence. With no ArkivoHome, a program folder that is not
// writable, XdgConfigHome "conf" and Home "/home/u", the result is "/home/u/.config/arkivo/".
std::string ChooseSettingsFolder(const SettingsPlaces& p) {
  if (!p.ArkivoHome.empty()) return WithSeparator(p.ArkivoHome);
  if (p.ProgramWritable) return WithSeparator(p.ProgramFolder);
  // A relative XDG_CONFIG_HOME is invalid and is ignored, as the base directory rules say.
  if (!p.XdgConfigHome.empty() && p.XdgConfigHome.front() == '/')
    return WithSeparator(p.XdgConfigHome) + "arkivo/";
  if (!p.Home.empty()) return WithSeparator(p.Home) + ".config/arkivo/";
  return WithSeparator(p.ProgramFolder);  // nowhere better; saving will say it failed
}

std::string SettingsFolder() {
  SettingsPlaces p;
  p.ArkivoHome = Environment("ARKIVO_HOME");
  p.XdgConfigHome = Environment("XDG_CONFIG_HOME");
  p.Home = Environment("HOME");
  p.ProgramFolder = AppDir();
  // access asks for the permission only and creates no trial file.
  p.ProgramWritable = ::access(p.ProgramFolder.c_str(), W_OK) == 0;
  return ChooseSettingsFolder(p);
}

bool MakeSettingsFolder(const std::string& folder) {
  if (folder.empty()) return true;  // the current folder
  std::error_code ec;
  // The return value is no use here: it is false for a folder that already exists. The check below
  // answers for both cases, and the error_code forms keep a failure from throwing.
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

SettingsRead LoadNetSettings(const std::string& fileName, TNetSettings& settings,
                             std::string& error) {
  // A negative size is taken as no file; settings and error then stay untouched.
  if (GetFileSize(fileName) < 0) return SettingsRead::Missing;
  // Filled apart from settings, so that an exception halfway cannot leave a mixture of file values
  // and earlier ones.
  TNetSettings read;
  try {
    auto json = TMBJson::CreateFromFile(fileName, true);
    read.TransferKey = DecryptString(json->GetString("TransferKey"), SettingsKey());
    // Joins the handler used for parse errors. It also means that a file holding an empty transfer
    // key counts as damaged.
    if (read.TransferKey.empty()) throw Exception("the transfer key does not decipher");
    read.NodeId = json->GetString("NodeId");
    read.NodeAddress = json->GetString("NodeAddress");
    read.MsgPort = json->GetInteger("MsgPort");
    read.TaskPort = json->GetInteger("TaskPort");
    read.WebPort = json->GetInteger("WebPort");
    read.DatabaseId = json->GetString("DatabaseId");
    read.DocUrlPath = json->GetString("DocUrlPath");
    // The form of the mask is not checked here; ReadSettings does that and can then replace the
    // mask alone.
    read.CodeMask = !json->Has("CodeMask") || json->IsNull("CodeMask")
                        ? std::string("22233")
                        : json->GetString("CodeMask");
    read.Highlighting = json->Has("Highlighting") && !json->IsNull("Highlighting") &&
                        json->GetValue("Highlighting").ToText() == "true";
  } catch (const std::exception& e) {
    error = e.what();
    settings = TNetSettings();
    return SettingsRead::Damaged;
  }
  settings = read;
  return SettingsRead::Loaded;
}

// The key names must stay the same as those LoadNetSettings asks for, since a missing one makes
// the file damaged.
bool SaveNetConfig(const TNetSettings& s, const std::string& fileName) {
  auto json = TMBJson::Create();
  json->PutString("TransferKey", EncryptString(s.TransferKey, SettingsKey()));
  json->PutString("NodeId", s.NodeId);
  json->PutString("NodeAddress", s.NodeAddress);
  json->PutInteger("MsgPort", s.MsgPort);
  json->PutInteger("TaskPort", s.TaskPort);
  json->PutInteger("WebPort", s.WebPort);
  json->PutString("DatabaseId", s.DatabaseId);
  json->PutString("DocUrlPath", s.DocUrlPath);
  json->PutString("CodeMask", s.CodeMask);
  json->PutBoolean("Highlighting", s.Highlighting);
  // Never torn: a crash while writing must not leave a file the next start cannot read.
  return ReplaceFileContent(json->ToIndentedText(2), fileName);
}

}  // namespace arkivo
