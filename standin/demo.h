// Sample documentation for a new stand-in: the three tables with about twenty items on three
// levels, five pictures of two items (shown in their bodies too), the site templates and the
// published scripts. Only an empty database and
// an empty documentation folder are filled; existing content is left alone.
#pragma once

#include <string>
#include <string_view>

#include "standin/service.h"

namespace arkivo::standin {

extern const char* const kShowItemScript;
extern const char* const kGetDocTreeScript;

// The bytes of a picture of standin/demo/ ("photo.jpg"); empty for a name that is not there.
std::string_view DemoPicture(std::string_view fileName);

// Fills what is empty; answers a line saying what was done.
std::string SeedDemo(Service& service);

// The delivered scripts with the database id in place of "#dbid#".
std::string ScriptFor(const char* script, const std::string& databaseId);

}  // namespace arkivo::standin
