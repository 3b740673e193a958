#pragma once

#include <optional>
#include <string>

namespace app {

// The support texts and addresses: the query every maker page is opened
// with, the feedback mail and the about line. Pure functions; any thread.
class Support {
 public:
  // "<page>?e=skylet-ios&s=skylet&v=p<version>&r=<country>&m=<0|1>"; the
  // country is empty when the locale names none.
  static std::string UrlForPage(const std::string& page, const std::string& version,
                                const std::optional<std::string>& country, bool mirrorAppPresent);

  struct Mail {
    std::string recipient;
    std::string subject;
    std::string body;
  };
  // `system` names this computer's system (AppDelegate::systemDescription).
  static Mail FeedbackMail(const std::string& version, const std::string& system,
                           const std::optional<std::string>& receiverModel);
  // The mail as a "mailto:" address, every part percent-encoded.
  static std::string MailtoUrl(const Mail& mail);
  // "Please set up a mail program ..." with the support address.
  static std::string NoMailMessage();

  static std::string AboutVersion(const std::string& version) { return "v" + version + " Pro"; }
};

}  // namespace app
