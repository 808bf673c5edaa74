// The local date and time of day, with hundredths of a second.
#ifndef ECHOBACK_PLATFORM_CLOCK_H_
#define ECHOBACK_PLATFORM_CLOCK_H_

namespace echoback {

struct LocalTime {
  int year = 1980;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

LocalTime CurrentLocalTime();

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_CLOCK_H_
