// data: in-memory data utilities.
//   json.h  - the JSON object model (settings file, node lists)
#pragma once

#include "data/json.h"
