/*
 * Reads the system clock as local time, unless a test override supplies the time.
 */
#include <sys/time.h>

#include <ctime>

#include "platform/clock.h"
#include "platform/overrides.h"

namespace echoback {

LocalTime CurrentLocalTime() {
  if (TestOverrides().clock) return *TestOverrides().clock;
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0; 10000 microseconds make a hundredth, so 987654
  // gives 98.
  return LocalTime{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   static_cast<int>(now.tv_usec / 10000)};
}

}  // namespace echoback
