// The host time of a DOS stamp is mktime's, in every zone and at every moment: around the
// changes to and from summer time (an hour, half an hour, an offset that changes without summer
// time), and for the out-of-range fields a damaged archive carries. The layer asks mktime only
// where the offset it found before might not hold; this holds it to mktime's answers.
#include <gtest/gtest.h>
#include <time.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"
#include "support/env.h"

namespace {

time_t ByMktime(uint32_t stamp) {
  const DosDateTime d = DosUnpackTime(stamp);
  struct tm tm {};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : t;
}

uint32_t Stamp(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<uint32_t>(year - 1980) << 9 | static_cast<uint32_t>(month) << 5 |
          static_cast<uint32_t>(day))
             << 16 |
         (static_cast<uint32_t>(hour) << 11 | static_cast<uint32_t>(minute) << 5 |
          static_cast<uint32_t>(second / 2));
}

// A zone by its rules (fixed offsets, POSIX rules with summer time) or by the host's zone files
// (a missing file leaves UTC, where the comparison still holds); null: TZ unset, the host's zone.
const char* const kZones[] = {nullptr,
                              "UTC0",
                              "XYZ-3",
                              "CET-1CEST,M3.5.0,M10.5.0/3",
                              "Europe/Berlin",
                              "America/New_York",
                              "America/St_Johns",
                              "Australia/Lord_Howe",
                              "Europe/Moscow"};

class StampTimes : public ::testing::TestWithParam<const char*> {
 protected:
  StampTimes() : tz_("TZ", GetParam()) { tzset(); }
  ~StampTimes() override { tzset(); }
  qt::EnvVar tz_;
};

// Every quarter of an hour of two years with changes of the clock (and Moscow's change of its
// standard offset in 2014), the minutes around the changes of 2024 in 2-second steps, and random
// stamps with any bits at all.
TEST_P(StampTimes, AreMktimes) {
  std::vector<uint32_t> stamps;
  for (int year : {2014, 2024}) {
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= 31; ++day)
        for (int quarter = 0; quarter < 96; ++quarter)
          stamps.push_back(Stamp(year, month, day, quarter / 4, quarter % 4 * 15, 0));
  }
  // The changes come at a full or half hour of the small hours, at the end of March or October
  // or early in April or November: two minutes either side of each, in 2-second steps.
  for (int month : {3, 4, 10, 11})
    for (int day = month == 3 || month == 10 ? 25 : 1, last = day + 6; day <= last; ++day)
      for (int mark = 1; mark < 10; ++mark)
        for (int second = -120; second < 120; second += 2) {
          const int at = mark * 1800 + second;  // seconds after midnight
          stamps.push_back(Stamp(2024, month, day, at / 3600, at % 3600 / 60, at % 60));
        }
  std::mt19937 random(17);
  for (int i = 0; i < 50000; ++i) stamps.push_back(static_cast<uint32_t>(random()));
  // One pass each, in the same order: where a local time is had twice (the hour the clock goes
  // back), mktime takes the one nearest the offset of its call before.
  std::vector<time_t> got, want;
  for (uint32_t stamp : stamps) got.push_back(dosimpl::TimeOf(stamp));
  for (uint32_t stamp : stamps) want.push_back(ByMktime(stamp));
  int wrong = 0;
  for (size_t i = 0; i < stamps.size() && wrong < 5; ++i)
    if (got[i] != want[i] && ++wrong)
      ADD_FAILURE() << "stamp " << std::hex << stamps[i] << std::dec << ": " << got[i]
                    << ", mktime " << want[i];
  EXPECT_GT(stamps.size(), 100000u);
}

INSTANTIATE_TEST_SUITE_P(Zones, StampTimes, ::testing::ValuesIn(kZones),
                         [](const auto& info) {
                           if (!info.param) return std::string("Unset");
                           std::string n;
                           for (char c : std::string(info.param))
                             n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
