/*
 * Takes a random UUID from the platform and returns its text.
 */
#include "kit/channel/utils.h"

#include "platform/foundation/uuid.h"

std::string LYRUtils::generateUUID() { return platform::UUID::Random().ToString(); }
