// Sample documentation for a new stand-in: the three tables with about twenty items on three
// levels, two images, the site templates and the published scripts. Only an empty database and
// an empty documentation folder are filled; existing content is left alone.
#pragma once

#include <string>

#include "standin/service.h"

namespace arkivo::standin {

extern const char* const kShowItemScript;
extern const char* const kGetDocTreeScript;

// Fills what is empty; answers a line saying what was done.
std::string SeedDemo(Service& service);

// The delivered scripts with the database id in place of "#dbid#".
std::string ScriptFor(const char* script, const std::string& databaseId);

}  // namespace arkivo::standin
