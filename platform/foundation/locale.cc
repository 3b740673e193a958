/*
 * Turns POSIX locale names from the environment, a list file and a folder into language and
 * country codes. Every name goes through one splitter, which leaves out the parts it does not
 * recognise, so callers simply skip names that give nothing.
 */
#include "platform/foundation/locale.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string CurrentLocaleName() {
  // The first variable that is set and not empty wins; an empty LC_ALL therefore falls through to
  // the next.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = Env(name);
    if (!value.empty()) return value;
  }
  return "";
}

bool AllAlpha(const std::string& s) {
  // The empty check is needed because all_of is true for an empty range. Taking unsigned char
  // keeps isalpha defined for bytes above 127.
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}

}  // namespace

Locale::Parts Locale::Split(const std::string& posix_name) {
  Parts parts;
  std::string name = posix_name.substr(0, posix_name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return parts;
  std::string language = name.substr(0, name.find('_'));
  if (!AllAlpha(language) || language.size() > 3) return parts;
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  parts.language = language;
  size_t underscore = name.find('_');
  if (underscore != std::string::npos) {
    std::string country = name.substr(underscore + 1);
    // A suffix that is not two letters drops only the country: "es_419" still yields the language
    // "es".
    if (AllAlpha(country) && country.size() == 2) {
      std::transform(country.begin(), country.end(), country.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      parts.country = country;
    }
  }
  return parts;
}

std::vector<std::string> Locale::PreferredLanguages() {
  std::vector<std::string> out;
  auto add = [&out](const std::string& posix_name) {
    Parts parts = Split(posix_name);
    if (!parts.language) return;
    std::string code = *parts.language;
    if (parts.country) code += "-" + *parts.country;
    // Compares whole codes: LANGUAGE "pt_BR:en" with LANG "en_US" gives "pt-BR", "en", "en-US".
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  };
  std::string list = Env("LANGUAGE");
  size_t start = 0;
  // Allows start to equal the size, which happens after a trailing colon; the empty piece then
  // adds nothing.
  while (start <= list.size() && !list.empty()) {
    size_t colon = list.find(':', start);
    add(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  add(CurrentLocaleName());
  return out;
}

std::set<std::string> Locale::AvailableCountries(const std::string& supported_file,
                                                 const std::string& locale_dir) {
  std::set<std::string> countries;
  auto add = [&countries](const std::string& name) {
    if (auto country = Split(name).country) countries.insert(*country);
  };
  std::ifstream in(supported_file);
  std::string line;
  while (std::getline(in, line)) add(line.substr(0, line.find_first_of(" \t")));
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty range instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(locale_dir, ec)) {
    add(entry.path().filename().string());
  }
  return countries;
}

std::optional<std::string> Locale::CurrentLanguage() {
  // LANGUAGE is not consulted here, so the result can differ from the first preferred language.
  return Split(CurrentLocaleName()).language;
}

std::optional<std::string> Locale::CurrentCountry() {
  return Split(CurrentLocaleName()).country;
}

}  // namespace platform
