#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

// The user's language preferences, read from the POSIX locale environment.
// Languages are BCP 47-style codes ("en", "pt-BR"); "C" and "POSIX" locales
// carry no language. Reads the environment on each call; any thread.
class Locale {
 public:
  // LANGUAGE (a colon-separated list) first, then the language of the
  // current messages locale; duplicates removed, order kept.
  static std::vector<std::string> PreferredLanguages();
  // The current locale (LC_ALL, else LC_MESSAGES, else LANG): its language
  // and its country, each absent when the locale names none.
  static std::optional<std::string> CurrentLanguage();
  static std::optional<std::string> CurrentCountry();

  // The countries of the locales this machine has: those listed in
  // `supported_file` (one "xx_YY[.charset] charset" entry a line, the format
  // of the C library's list of supported locales) and those compiled under
  // `locale_dir` (one folder per locale).
  static std::set<std::string> AvailableCountries(
      const std::string& supported_file = "/usr/share/i18n/SUPPORTED",
      const std::string& locale_dir = "/usr/lib/locale");

  // "pt_BR.UTF-8@euro" -> language "pt", country "BR"; nullopt parts for
  // "C", "POSIX", empty or malformed names.
  struct Parts {
    std::optional<std::string> language;
    std::optional<std::string> country;
  };
  static Parts Split(const std::string& posix_name);
};

}  // namespace platform
