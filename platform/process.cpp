#include "platform/process.h"

#include <unistd.h>

#include <string_view>

#include "platform/files.h"

namespace arkivo {

std::string ProcessTag(int pid) {
  if (pid <= 0) return {};
  std::string stat;
  if (!LoadFileToString("/proc/" + std::to_string(pid) + "/stat", stat)) return {};
  // The command name in parentheses may hold blanks and parentheses itself: fields are counted
  // from the last ")". The start time is field 22, the 20th after it.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::string_view rest(stat);
  rest.remove_prefix(close + 1);
  for (int field = 3; field <= 22; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const size_t end = rest.find(' ');
    const std::string_view value = rest.substr(0, end);
    if (value.empty()) return {};
    if (field == 22) return std::to_string(pid) + ":" + std::string(value);
    if (end == std::string_view::npos) return {};
    rest.remove_prefix(end);
  }
  return {};
}

std::string OwnProcessTag() {
  // Not kept across calls: a child made by fork() is another process with another tag.
  return ProcessTag(static_cast<int>(::getpid()));
}

bool ProcessRunning(const std::string& tag) {
  const size_t colon = tag.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  int pid = 0;
  for (size_t i = 0; i < colon; ++i) {
    if (tag[i] < '0' || tag[i] > '9' || pid > 100000000) return false;
    pid = pid * 10 + (tag[i] - '0');
  }
  return !tag.empty() && ProcessTag(pid) == tag;
}

}  // namespace arkivo
