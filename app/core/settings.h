// The local settings file "arkivo.sys": nine values of the middleware link, the transfer key
// stored enciphered with the settings key. The settings key is itself a setting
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
};

std::string SettingsKey();

// The folder of the settings file: ARKIVO_HOME when set (an installed copy's own folder may
// not be writable), else the folder of the executable; with a trailing separator.
std::string SettingsFolder();

enum class SettingsRead { Missing, Loaded, Damaged };

// Reads fileName into settings. A damaged file (not JSON, a key missing other than CodeMask, a
// transfer key that does not decipher) leaves settings at the defaults and says why in error.
SettingsRead LoadNetSettings(const std::string& fileName, TNetSettings& settings,
                             std::string& error);

// Writes the nine keys in order, indent 2, CR LF; false when the file cannot be written.
bool SaveNetConfig(const TNetSettings& settings, const std::string& fileName);

}  // namespace arkivo
