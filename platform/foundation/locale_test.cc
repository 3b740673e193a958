/*
 * Checks how a locale name is split, how countries are gathered from a list file and a folder, and
 * how environment variables decide the preferred languages. The first two tests hand their input
 * straight to Locale, while the last one goes through process-wide variables. Its fixture
 * therefore clears them before the test body and puts them back after it.
 */
#include "platform/foundation/locale.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(LocaleTest, SplitsPosixLocaleNames) {
  struct Case {
    const char* name;
    // nullopt means the part is absent, not empty. "e1_US" expects neither part: a malformed
    // language drops the country too.
    std::optional<std::string> language, country;
  } cases[] = {
      {"en_US.UTF-8", "en", "US"},
      {"pt_BR", "pt", "BR"},
      {"de_DE@euro", "de", "DE"},
      {"fr", "fr", std::nullopt},
      {"C", std::nullopt, std::nullopt},
      {"C.UTF-8", std::nullopt, std::nullopt},
      {"POSIX", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"e1_US", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Locale::Parts parts = Locale::Split(c.name);
    EXPECT_EQ(parts.language, c.language);
    EXPECT_EQ(parts.country, c.country);
  }
}

TEST(LocaleTest, AvailableCountriesComeFromTheLocaleListAndFolders) {
  std::string dir = ::testing::TempDir() + "/locale_countries";
  // Folders left by an earlier run would add their countries to the result.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/compiled/fr_CA.utf8");
  std::filesystem::create_directories(dir + "/compiled/C.utf8");
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // read. GB and DE come from here, CA only from the folder; "C.UTF-8" and "eo" add no country.
  std::ofstream(dir + "/SUPPORTED") << "en_GB.UTF-8 UTF-8\nde_DE ISO-8859-1\nC.UTF-8 UTF-8\neo UTF-8\n";
  EXPECT_EQ(Locale::AvailableCountries(dir + "/SUPPORTED", dir + "/compiled"),
            (std::set<std::string>{"CA", "DE", "GB"}));
  EXPECT_TRUE(Locale::AvailableCountries(dir + "/missing", dir + "/missing").empty());
}

// Sets the locale variables for one test and restores them afterwards.
class LocaleEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer; nullopt keeps an
      // unset variable distinct from an empty one.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(LocaleEnvironmentTest, PreferredLanguagesListLanguageBeforeTheLocale) {
  // The empty entry and "C" yield nothing, so LANG's de-AT comes third. The current language is
  // still "de", not the first preferred one.
  setenv("LANGUAGE", "pt_BR:fr::C", 1);
  setenv("LANG", "de_AT.UTF-8", 1);
  EXPECT_EQ(Locale::PreferredLanguages(), (std::vector<std::string>{"pt-BR", "fr", "de-AT"}));
  EXPECT_EQ(Locale::CurrentLanguage(), "de");
  EXPECT_EQ(Locale::CurrentCountry(), "AT");

  // LANG still holds de_AT here, so the empty results show LC_ALL overriding it.
  setenv("LC_ALL", "C", 1);
  unsetenv("LANGUAGE");
  EXPECT_TRUE(Locale::PreferredLanguages().empty());
  EXPECT_EQ(Locale::CurrentLanguage(), std::nullopt);
}

}  // namespace
}  // namespace platform
