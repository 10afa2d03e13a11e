// platform: the small layers everything else stands on.
//   bytes.h      - byte copies and little-endian integers put and read byte by byte
//   dataset.h    - the dataset framework: field definitions, fields, states, navigation
//   datetime.h   - days-since-1899 date-times, whole seconds since a stamp
//   dynlib.h     - loading a shared library by file name and finding its entry points
//   exception.h  - the kit's exception base with a kind name
//   files.h      - whole-file helpers, the executable's folder
//   hosts.h      - IPv4 literal recognition
//   memstream.h  - growable memory stream with position
//   sockets.h    - the few POSIX socket calls the transport needs, with bounded waits
//   text.h       - ASCII case folding and comparison, trimming, UTF-8 and UTF-16 helpers
//   uihooks.h    - the process-wide hooks through which the kit meets the user interface
#pragma once

#include "platform/bytes.h"
#include "platform/dataset.h"
#include "platform/datetime.h"
#include "platform/dynlib.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/hosts.h"
#include "platform/memstream.h"
#include "platform/sockets.h"
#include "platform/text.h"
#include "platform/uihooks.h"
