#pragma once

#include <cstdint>
#include <memory>

#include "kit/remote_display/remote_display_session.h"

// The base of the video producers: the session (held weakly; a producer that
// finds it gone resets itself) and the stream's size, copied from the
// session's video descriptor at creation. Made only through a subclass.
class LYRVideoFrameInput {
 public:
  virtual ~LYRVideoFrameInput();

  std::shared_ptr<LYRRemoteDisplaySession> session() const { return session_.lock(); }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 protected:
  explicit LYRVideoFrameInput(const std::shared_ptr<LYRRemoteDisplaySession>& session);

 private:
  const std::weak_ptr<LYRRemoteDisplaySession> session_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};
