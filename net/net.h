// net: the transport under every middleware request.
//   multipart.h  - multipart/form-data request bodies
#pragma once

#include "net/multipart.h"
