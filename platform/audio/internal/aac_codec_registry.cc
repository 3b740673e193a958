// The AAC encoder is linked from libavcodec's static archive into the
// AAC converter's own shared library, so that the program does not load the
// shared libavcodec, which brings every codec of the distribution and their
// libraries (about 60 of them) into memory only for one encoder.
//
// The archive's generic code reaches the whole codec list, the bitstream
// filter list and the x86 kernels (built there without position
// independence, so they cannot go into a shared library) through the
// functions below; defined here, the linker takes these and leaves the rest
// of the archive out. The encoder then runs its portable C kernels. Every
// definition is hidden: the archive's objects bind to them inside this
// library, and no other part of a process (one that also loads the shared
// libavcodec, a player for instance) ever sees them.
// The converter's tests check that no shared libavcodec is mapped.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>

// The encoder's codec record, whose first member is its public AVCodec.
extern const AVCodec ff_aac_encoder;

#define BT_HIDDEN __attribute__((visibility("hidden")))

// The codec list: the one encoder linked.
BT_HIDDEN const AVCodec* av_codec_iterate(void** opaque) {
  if (*opaque != nullptr) return nullptr;
  *opaque = const_cast<AVCodec*>(&ff_aac_encoder);
  return &ff_aac_encoder;
}
BT_HIDDEN const AVCodec* avcodec_find_encoder(enum AVCodecID id) {
  return id == AV_CODEC_ID_AAC ? &ff_aac_encoder : nullptr;
}
BT_HIDDEN const AVCodec* avcodec_find_decoder(enum AVCodecID) { return nullptr; }

// No bitstream filters (an encoder's output never goes through one here).
BT_HIDDEN const AVBitStreamFilter* av_bsf_get_by_name(const char*) { return nullptr; }
BT_HIDDEN const AVBitStreamFilter* av_bsf_iterate(void**) { return nullptr; }
BT_HIDDEN const AVClass* ff_bsf_child_class_iterate(void**) { return nullptr; }

// The x86 kernels' set-up: the portable kernels stay in place.
BT_HIDDEN void ff_aac_dsp_init_x86(void*) {}
BT_HIDDEN void ff_fft_init_x86(void*) {}
BT_HIDDEN void ff_lpc_init_x86(void*) {}
}  // extern "C"

namespace platform {

const AVCodec* AacEncoderCodec() { return &ff_aac_encoder; }

}  // namespace platform
