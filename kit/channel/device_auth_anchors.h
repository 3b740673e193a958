#pragma once

#include <string>
#include <vector>

// The two authority certificates that device authentication trusts, as the
// base64 text of their DER encoding, in order. Chosen at build time (the
// CMake cache variables BEAMTIDE_AUTH_ANCHOR_1 and BEAMTIDE_AUTH_ANCHOR_2).
const std::vector<std::string>& LYRBuiltInDeviceAuthAnchors();
