// The name of a texture shared between GPU contexts, and what a consumer
// needs to use it: the texture target and the sync point to wait for before
// reading. Frames in this system hold pictures in memory or in pixel
// buffers, so every holder they carry stays all zero.
#ifndef MEDIA_BASE_MAILBOX_HOLDER_H_
#define MEDIA_BASE_MAILBOX_HOLDER_H_

#include <cstdint>

namespace gpu {

struct Mailbox {
  int8_t name[64] = {};
};

struct MailboxHolder {
  Mailbox mailbox;
  uint32_t texture_target = 0;
  uint32_t sync_point = 0;
};

}  // namespace gpu

#endif  // MEDIA_BASE_MAILBOX_HOLDER_H_
