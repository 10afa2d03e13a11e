// platform: the small layers standing in for what the original platform gave for free.
//   exception.h  - the kit's exception base with a kind name
//   memstream.h  - growable memory stream with position
//   files.h      - whole-file helpers, the executable's folder
//   datetime.h   - days-since-1899 date-times, whole seconds since a stamp
//   hosts.h      - IPv4 literal recognition
#pragma once

#include "platform/datetime.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/hosts.h"
#include "platform/memstream.h"
