// Date-times as they cross the wire and land in record sets: days since 1899-12-30 with the
// time of day as the fraction, on the local clock.
#pragma once

#include <cstdint>
#include <string>

namespace arkivo {

using TDateTime = double;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Encodes a calendar date and time of day (no range checks beyond the calendar's own).
TDateTime EncodeDateTime(const DateTimeParts& parts);
// The whole days of 0001-01-01 and 9999-12-31.
constexpr double kMinDateTime = -693593;
constexpr double kMaxDateTime = 2958465;

// Decodes a date-time; before 1899-12-30 the fraction still counts forward from midnight.
// Raises EConvertError for a value outside the years 1 to 9999 (or not a number).
DateTimeParts DecodeDateTime(TDateTime value);
// The local date-time now, to the millisecond.
TDateTime Now();
// The local date and time now as strftime writes it in format ("%Y-%m-%d" for the dates the
// tables store).
std::string LocalNowText(const char* format);
// Elapsed time from stamp to now, rounded to whole seconds (negative when stamp lies ahead).
int64_t SecondsSince(TDateTime stamp);

}  // namespace arkivo
