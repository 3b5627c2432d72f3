#include "files/file_time.h"

#include <fmt/format.h>

#include <chrono>

namespace plotvane::app {

std::string format_file_time(int64_t seconds, uint32_t nanoseconds) {
  using namespace std::chrono;
  if (seconds < 0) return "";
  // The calendar repeats every 400 years (146097 days): the date is taken within one cycle,
  // where std::chrono's years hold it, and the cycles are added back to the year.
  constexpr int64_t kCycleDays = 146097;
  const int64_t whole_days = seconds / 86400;
  const int64_t cycles = whole_days / kCycleDays;
  const year_month_day date{sys_days{days{whole_days % kCycleDays}}};
  const hh_mm_ss time{std::chrono::seconds{seconds % 86400}};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
                     static_cast<int64_t>(static_cast<int>(date.year())) + cycles * 400,
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     nanoseconds / 1000000);
}

}  // namespace plotvane::app
