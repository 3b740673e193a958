/*
 * Takes a producer's picture size from the session's video descriptor once, leaving 0 by 0 when
 * there is no session or configuration.
 */
#include "kit/remote_display/video_frame_input.h"

#include "kit/remote_display/remote_display_configuration.h"

LYRVideoFrameInput::LYRVideoFrameInput(const std::shared_ptr<LYRRemoteDisplaySession>& session)
    : session_(session) {
  if (session && session->configuration()) {
    const auto& video = *session->configuration()->videoStreamDescriptor();
    width_ = video.width();
    height_ = video.height();
  }
}

LYRVideoFrameInput::~LYRVideoFrameInput() = default;
