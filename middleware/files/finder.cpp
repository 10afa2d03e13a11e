/*
 * Asks a middleware node for its date, time and weekday in one exchange. Both output arguments are
 * written only once the answer's ProcessResult is true, so a failure leaves them untouched.
 */
#include "middleware/files/finder.h"

#include "middleware/parcel/tasks.h"

namespace arkivo {

bool TMBFinder::GetServerDateTime(TDateTime& serverDateTime, int32_t& serverWeek) {
  if (!Ready()) return false;
  TMBParcel request, response;
  Start(request, "TaskId", kTaskServerDateTime);
  if (!Exchange("/mobile/mbfinder", request, response)) return false;
  if (!response.GetBooleanGoods("ProcessResult")) return Fail("Get server datetime failed.");
  serverDateTime = response.GetDoubleGoods("ServerDateTime");
  serverWeek = response.GetIntegerGoods("ServerWeek");
  return Succeed();
}

}  // namespace arkivo
