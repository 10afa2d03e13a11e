/*
 * Turns calendar fields into a day count held in a double and back again. EncodeDateTime and
 * DecodeDateTime share one epoch and one sign rule, so a change to either must be matched in the
 * other. Now breaks the clock into local fields and passes them through the encoder, and
 * SecondsSince subtracts a stamp from that result.
 */
#include "platform/datetime.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/exception.h"

namespace arkivo {

namespace {
constexpr double kMsPerDay = 86400000.0;

std::chrono::sys_days Epoch() {
  using namespace std::chrono;
  return sys_days{year{1899} / December / 30};
}
}  // namespace

// The time of day moves the value away from zero on both sides: 1900-01-01 12:00 is day 2 and
// gives 2.5, while 1899-12-29 06:00 is day -1 and gives -1.25.
TDateTime EncodeDateTime(const DateTimeParts& p) {
  using namespace std::chrono;
  auto date = sys_days{year{p.year} / month{static_cast<unsigned>(p.month)} /
                       day{static_cast<unsigned>(p.day)}};
  double days = static_cast<double>((date - Epoch()).count());
  double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  double frac = ms / kMsPerDay;
  // Days before the epoch are negative while their time of day still counts forward.
  return days >= 0 ? days + frac : days - frac;
}

// The range test is a negated conjunction because comparisons with NaN are false. Its bounds lie a
// day outside the named dates to leave room for a time of day: -693593.75 is 18:00 on 0001-01-01.
DateTimeParts DecodeDateTime(TDateTime value) {
  using namespace std::chrono;
  // Years 1 to 9999; outside them (and for NaN) the calendar arithmetic below is undefined.
  if (!(value > kMinDateTime - 1 && value < kMaxDateTime + 1)) {
    char text[32];
    auto r = std::to_chars(text, text + sizeof text, value);
    throw EConvertError("'" + std::string(text, r.ptr) + "' is not a valid date and time");
  }
  double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  // Rounding rather than truncating keeps a fraction stored slightly low from losing a
  // millisecond; 2.75 gives 64800000 ms, hence 18:00.
  int64_t ms = std::llround(frac * kMsPerDay);
  if (ms >= static_cast<int64_t>(kMsPerDay)) {  // rounding reached the next midnight
    ms -= static_cast<int64_t>(kMsPerDay);
    whole += value >= 0 ? 1 : -1;
  }
  year_month_day ymd{Epoch() + days{static_cast<int64_t>(whole)}};
  DateTimeParts p;
  p.year = static_cast<int>(ymd.year());
  p.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  p.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  p.millisecond = static_cast<int>(ms % 1000);
  int64_t s = ms / 1000;
  p.second = static_cast<int>(s % 60);
  p.minute = static_cast<int>((s / 60) % 60);
  p.hour = static_cast<int>(s / 3600);
  return p;
}

TDateTime Now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  DateTimeParts p;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec;
  // std::tm has no milliseconds, so they come from the same clock reading as the seconds.
  p.millisecond =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return EncodeDateTime(p);
}

int64_t SecondsSince(TDateTime stamp) {
  return std::llround((Now() - stamp) * 86400.0);
}

std::string LocalNowText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[64];
  return std::strftime(text, sizeof text, format, &parts) > 0 ? text : "";
}

}  // namespace arkivo
