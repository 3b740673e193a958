/*
 * Pins the exact strings that the support helpers return, so a change of wording, parameter order
 * or escaping shows up here.
 */
#include "app/support.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(SupportTest, PageQueries) {
  EXPECT_EQ(Support::UrlForPage("https://x.invalid/faq", "1.2", "CH", true),
            "https://x.invalid/faq?e=skylet-ios&s=skylet&v=p1.2&r=CH&m=1");
  // Without a country, "r=" stays in the query with nothing after it.
  EXPECT_EQ(Support::UrlForPage("https://x.invalid/faq", "1.2", std::nullopt, false),
            "https://x.invalid/faq?e=skylet-ios&s=skylet&v=p1.2&r=&m=0");
  // Nothing from the locale can add parameters of its own.
  EXPECT_EQ(Support::UrlForPage("p", "1&x=y", "D&E", false), "p?e=skylet-ios&s=skylet&v=p1%26x%3Dy&r=D%26E&m=0");
}

TEST(SupportTest, FeedbackMailBodies) {
  auto withModel = Support::FeedbackMail("1.2", "Debian GNU/Linux 12, x86_64", "Skylet 3");
  EXPECT_EQ(withModel.subject, "Beamtide+ for Skylet 1.2");
  EXPECT_EQ(withModel.body,
            "\n\nMy computer and its system are:\nDebian GNU/Linux 12, x86_64\n\n"
            "My Skylet device model is:\nSkylet 3\n\n");
  // No model and an empty one must both end in the example text.
  for (const std::optional<std::string>& model : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto mail = Support::FeedbackMail("1.2", "d", model);
    EXPECT_TRUE(mail.body.ends_with("[for example Skylet 3 or Sony TV XBR55X950G]"));
  }
  // The @, the space and the line feed turn into %40, %20 and %0A, while the separators that
  // MailtoUrl adds itself stay literal.
  EXPECT_EQ(Support::MailtoUrl({"a@b.invalid", "s 1", "x\ny"}), "mailto:a%40b.invalid?subject=s%201&body=x%0Ay");
  EXPECT_EQ(Support::AboutVersion("0.1"), "v0.1 Pro");
}

}  // namespace
}  // namespace app
