/*
 * Builds the page query, the feedback mail and the mailto address as plain strings from the
 * caller's arguments. The version, the country and the parts of a mail go through one
 * percent-encoder on their way into an address, so a & or = inside them cannot act as a separator.
 * FeedbackMail leaves its text unencoded, because MailtoUrl encodes it when the mail becomes an
 * address.
 */
#include "app/support.h"

#include <cstdio>

#include "app/maker_links.h"

namespace app {
namespace {

std::string PercentEncode(const std::string& text) {
  std::string out;
  // Unsigned, because a byte above 0x7f held in a negative char would widen to a negative int and
  // print as more than two hex digits.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      // Room for %, two digits and the terminating null.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::string Support::UrlForPage(const std::string& page, const std::string& version,
                                const std::optional<std::string>& country, bool mirrorAppPresent) {
  std::string query = "e=skylet-ios&s=skylet&v=p" + PercentEncode(version) + "&r=" +
                      PercentEncode(country.value_or("")) + "&m=" + (mirrorAppPresent ? "1" : "0");
  return page + "?" + query;
}

Support::Mail Support::FeedbackMail(const std::string& version, const std::string& system,
                                    const std::optional<std::string>& receiverModel) {
  Mail mail;
  mail.recipient = maker::kSupportAddress;
  mail.subject = "Beamtide+ for Skylet " + version;
  mail.body = "\n\n";
  mail.body += "My computer and its system are:\n";
  mail.body += system + "\n\n";
  mail.body += "My Skylet device model is:\n";
  // A missing and an empty model take the same path.
  if (receiverModel && !receiverModel->empty()) {
    mail.body += *receiverModel + "\n\n";
  } else {
    mail.body += "[for example Skylet 3 or Sony TV XBR55X950G]";
  }
  return mail;
}

std::string Support::MailtoUrl(const Mail& mail) {
  return "mailto:" + PercentEncode(mail.recipient) + "?subject=" + PercentEncode(mail.subject) +
         "&body=" + PercentEncode(mail.body);
}

std::string Support::NoMailMessage() {
  return std::string(
             "Please set up a mail program on this computer and try again.\n\nYou can also use a "
             "third-party mail client and send your feedback to:\n\n ") +
         maker::kSupportAddress + "\n\nWe'd love to hear from you.";
}

}  // namespace app
