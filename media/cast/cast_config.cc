/*
 * Defines the special members of both sender configurations out of line; all are defaulted, so
 * copying is memberwise and a new object starts from the field initializers in the header.
 */
#include "media/cast/cast_config.h"

namespace media {
namespace cast {

VideoSenderConfig::VideoSenderConfig() = default;
VideoSenderConfig::VideoSenderConfig(const VideoSenderConfig&) = default;
VideoSenderConfig& VideoSenderConfig::operator=(const VideoSenderConfig&) = default;
VideoSenderConfig::~VideoSenderConfig() = default;

AudioSenderConfig::AudioSenderConfig() = default;
AudioSenderConfig::AudioSenderConfig(const AudioSenderConfig&) = default;
AudioSenderConfig& AudioSenderConfig::operator=(const AudioSenderConfig&) = default;
AudioSenderConfig::~AudioSenderConfig() = default;

}  // namespace cast
}  // namespace media
