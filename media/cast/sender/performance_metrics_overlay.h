// Draws up to three right-aligned lines of small text (size and time stamp;
// capture time, frame duration and target bit rate; frames in the encoder
// and utilizations) into the bottom of a frame's luma plane, when verbose
// logging of this file is on. Only frames whose planes can be written are
// touched; frames wrapping pixel buffers are left alone.
#ifndef MEDIA_CAST_SENDER_PERFORMANCE_METRICS_OVERLAY_H_
#define MEDIA_CAST_SENDER_PERFORMANCE_METRICS_OVERLAY_H_

#include "media/base/video_frame.h"

namespace media {
namespace cast {

void MaybeRenderPerformanceMetricsOverlay(int target_bitrate, int frames_ago, double deadline_utilization,
                                          double lossy_utilization, VideoFrame* frame);

// The drawing itself at a given verbosity (1: the first line; 2: and the
// second; 3: all three).
void RenderPerformanceMetricsOverlay(int verbosity, int target_bitrate, int frames_ago,
                                     double deadline_utilization, double lossy_utilization, VideoFrame* frame);

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_PERFORMANCE_METRICS_OVERLAY_H_
