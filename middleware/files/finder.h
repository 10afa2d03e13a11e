// TMBFinder: facts a middleware node tells about itself, through "/mobile/mbfinder"; here the
// server's date and time.
#pragma once

#include "middleware/files/files.h"
#include "platform/datetime.h"

namespace arkivo {

class TMBFinder : public TMBRemoteComponent {
 public:
  // serverWeek: the server's day of the week (0 when the answer has none).
  bool GetServerDateTime(TDateTime& serverDateTime, int32_t& serverWeek);
};

}  // namespace arkivo
