// Processes by identity: a process id together with the moment the process started, so that an
// id the system hands to a later process is never taken for the one that wrote a record.
#pragma once

#include <string>

namespace arkivo {

// "pid:start" of the running process pid; empty when no such process runs.
std::string ProcessTag(int pid);
// The tag of this process.
std::string OwnProcessTag();
// Whether the process a tag names still runs (the same process, not a later one with its id).
bool ProcessRunning(const std::string& tag);

}  // namespace arkivo
