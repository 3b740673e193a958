#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Names a person cannot tell apart. A person picks a receiver by its name,
// so where a neighbour's receiver announces a name that looks like theirs
// (the same name; Latin and Cyrillic "Family Room"; a no-break space for a
// space), the name alone would send their screen to the wrong one: there
// the name is shown with what tells the two apart.

// The form two shown names (already through PrintableText) share when
// they look the same: Unicode's confusable skeleton as ICU's spoof checker
// computes it, of the name without the default-ignorable characters a name
// may keep (a joiner or selector draws no mark of its own).
std::string LookAlikeKey(std::string_view shown);

// One of several things a person picks between by name: its name as shown
// and the marks that tell it apart, the most readable first (an address,
// then address and port, then an id), each printable.
struct NamedChoice {
  std::string shown;
  std::vector<std::string> marks;
};

// What tells `choice` apart from those of `others` whose names look like
// its own: the first of its marks that none of them has; its last one when
// each is shared. "" when no other name looks like its own, or it has no
// marks.
std::string TellApart(const NamedChoice& choice, const std::vector<NamedChoice>& others);

// A receiver as a choice: its name made printable, and as marks its
// address, its address and port, and its id (those it has), printable too.
NamedChoice ReceiverChoice(std::string_view name, std::string_view address, uint32_t port,
                           std::string_view id);

// `shown` followed by " (<mark>)", or as it is for an empty mark.
std::string WithMark(const std::string& shown, const std::string& mark);

}  // namespace platform
