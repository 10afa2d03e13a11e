// mbstandin: the stand-in middleware server.
//   mbstandin --config FILE [--demo] [--add-user NAME]
// A missing FILE is written with defaults and a new password for "admin", shown once.
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/files.h"
#include "standin/demo.h"
#include "standin/server.h"

using namespace arkivo::standin;

namespace {

int Usage() {
  std::fputs("usage: mbstandin --config FILE [--demo] [--add-user NAME]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Answers and requests of tens of MB: mapped afresh for each (or put in a connection
  // thread's own heap, dropped once empty), every page of them faulted in again, which costs
  // more than copying and packing their bytes. Kept in the one main heap, the next one reuses
  // them whichever connection it comes on.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  std::string config_file, add_user;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--config" && i + 1 < argc) {
      config_file = argv[++i];
    } else if (a == "--add-user" && i + 1 < argc) {
      add_user = argv[++i];
    } else if (a == "--demo") {
      demo = true;
    } else {
      return Usage();
    }
  }
  if (config_file.empty()) return Usage();
  try {
    if (arkivo::GetFileSize(config_file) < 0) {
      Config fresh;
      const std::string password = RandomPassword();
      fresh.Accounts["admin"] = HashPassword(password);
      std::error_code ec;
      const auto folder = std::filesystem::path(config_file).parent_path();
      if (!folder.empty()) std::filesystem::create_directories(folder, ec);
      SaveConfig(fresh, config_file);
      std::printf("admin password: %s\n", password.c_str());
      std::fflush(stdout);
    }
    Config config = LoadConfig(config_file);
    if (!add_user.empty()) {
      std::string password;
      std::getline(std::cin, password);
      if (!password.empty() && password.back() == '\r') password.pop_back();
      if (password.empty()) {
        std::fputs("mbstandin: the password (read from stdin) must not be empty\n", stderr);
        return 2;
      }
      config.Accounts[add_user] = HashPassword(password);
      SaveConfig(config, config_file);
      std::printf("user %s saved\n", add_user.c_str());
      return 0;
    }
    Service service(config);
    Server server(service);
    server.Listen();
    if (demo) std::printf("%s\n", SeedDemo(service).c_str());
    std::printf("web port: %d\ntask port: %d\n", server.WebPort(), server.TaskPort());
    std::fflush(stdout);
    server.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mbstandin: %s\n", e.what());
    return 1;
  }
  return 0;
}
