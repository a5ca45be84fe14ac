/*
 * Gives the build time as text, preferring the configured value to the compiler's own date and
 * time.
 */
#include "game/build_stamp.hpp"

#include <string_view>

#ifndef VANTOR_BUILD_TIME
#define VANTOR_BUILD_TIME ""
#endif

namespace vantor::game {

namespace {

// __DATE__ ("Mmm dd yyyy") and __TIME__ ("hh:mm:ss") as "YYYY-MM-DDTHH:MM:SS".
std::string CompilerStamp() {
  constexpr std::string_view date = __DATE__;
  constexpr std::string_view time = __TIME__;
  constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Each name has three letters, so the offset divided by 3 counts months from 0: "Mar" is found
  // at 6, and 6 / 3 + 1 = 3.
  const size_t month = months.find(date.substr(0, 3)) / 3 + 1;
  std::string stamp;
  stamp += date.substr(7, 4);
  stamp += '-';
  stamp += static_cast<char>('0' + month / 10);
  stamp += static_cast<char>('0' + month % 10);
  stamp += '-';
  // __DATE__ pads a one-digit day with a space, which becomes a zero here.
  stamp += date[4] == ' ' ? '0' : date[4];
  stamp += date[5];
  stamp += 'T';
  stamp += time;
  return stamp;
}

}  // namespace

std::string BuildTimeStamp() {
  constexpr std::string_view configured = VANTOR_BUILD_TIME;
  if (!configured.empty()) return std::string(configured);
  return CompilerStamp();
}

}  // namespace vantor::game
