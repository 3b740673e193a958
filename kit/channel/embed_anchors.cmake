# cmake -DOUTPUT=<file.cc> -DANCHORS="<pem>;<pem>" -P embed_anchors.cmake
# Writes the device-authentication trust anchors as the base64 text of each
# certificate's DER (the body of its PEM file, line breaks removed).
set(_entries "")
foreach(pem IN LISTS ANCHORS)
  file(READ "${pem}" _text)
  string(REGEX MATCH "-----BEGIN CERTIFICATE-----(.*)-----END CERTIFICATE-----" _match "${_text}")
  if(NOT _match)
    message(FATAL_ERROR "${pem}: no PEM certificate")
  endif()
  string(REGEX REPLACE "[\r\n\t ]" "" _base64 "${CMAKE_MATCH_1}")
  string(APPEND _entries "    \"${_base64}\",\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from the build's device-authentication anchors; do not edit.
#include \"kit/channel/device_auth_anchors.h\"

const std::vector<std::string>& LYRBuiltInDeviceAuthAnchors() {
  static const std::vector<std::string> anchors = {
${_entries}  };
  return anchors;
}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
