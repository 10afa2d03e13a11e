// The local settings file "arkivo.sys": nine values of the middleware link, the transfer key
// stored enciphered with the settings key, and whether the body editor highlights HTML. The settings key is itself a setting
// (ARKIVO_SETTINGS_KEY in the environment) whose default is the key every copy has used.
#pragma once

#include <cstdint>
#include <string>

namespace arkivo {

struct TNetSettings {
  std::string TransferKey = "p3dq#4mv-t7e0hr22x&=ub";
  std::string NodeId = "china";
  std::string NodeAddress = "127.0.0.1";
  int32_t MsgPort = 5882;
  int32_t TaskPort = 5881;
  int32_t WebPort = 1880;
  std::string DatabaseId = "docdb";
  std::string DocUrlPath = "/documents/";
  std::string CodeMask = "22233";
  bool Highlighting = false;  // "正文" → "语法高亮"
};

std::string SettingsKey();

// What the settings folder is chosen from.
struct SettingsPlaces {
  std::string ArkivoHome;     // ARKIVO_HOME
  std::string XdgConfigHome;  // XDG_CONFIG_HOME
  std::string Home;           // HOME
  std::string ProgramFolder;  // the folder of the executable
  bool ProgramWritable = true;
};

// ARKIVO_HOME when set; else the program's folder when the program may write there (a copy
// run from where it was built or unpacked); else the user's configuration folder
// ($XDG_CONFIG_HOME/arkivo, or ~/.config/arkivo), as for an installed copy. With a trailing
// separator.
std::string ChooseSettingsFolder(const SettingsPlaces& places);

// ChooseSettingsFolder for this process.
std::string SettingsFolder();

// Creates folder and its missing parents; false when it still is not a folder.
bool MakeSettingsFolder(const std::string& folder);

enum class SettingsRead { Missing, Loaded, Damaged };

// Reads fileName into settings. A damaged file (not JSON, a key missing other than CodeMask and
// Highlighting, a transfer key that does not decipher) leaves settings at the defaults and says
// why in error. Without Highlighting (a file written before it was kept) the editor does not
// highlight.
SettingsRead LoadNetSettings(const std::string& fileName, TNetSettings& settings,
                             std::string& error);

// Writes the ten keys in order, indent 2, CR LF; false when the file cannot be written, which
// then keeps its old content (the new one is written beside it and renamed over it).
bool SaveNetConfig(const TNetSettings& settings, const std::string& fileName);

}  // namespace arkivo
