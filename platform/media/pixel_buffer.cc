/*
 * Holds a picture's planes, either in one block allocated here or in memory the caller supplies,
 * and gives them up through a release callback run by the destructor. Both factories start from
 * planeGeometry: create lays its planes out from the result, and createWithPlanarBytes checks the
 * caller's planes against it. The mutex covers the lock count and the attachments; plane accessors
 * read without it, as the planes do not change after construction.
 */
#include "platform/media/pixel_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {

const char kAttachmentColorPrimaries[] = "ColorPrimaries";
const char kAttachmentTransferFunction[] = "TransferFunction";
const char kAttachmentYCbCrMatrix[] = "YCbCrMatrix";
const char kColorITU_R_709_2[] = "ITU_R_709_2";

namespace {
// Works for any non-zero a, not just powers of two: with a at 64, 65 becomes 128 and 64 stays 64.
size_t AlignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }
}  // namespace

bool PixelBuffer::planeGeometry(PixelFormat format, int width, int height,
                                std::vector<PlaneDescription>* planes,
                                std::vector<int>* bytes_per_element) {
  planes->clear();
  bytes_per_element->clear();
  // Rounded up so that an odd last column or row still has chroma: a 5x3 picture gets 3x2 chroma
  // planes.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  // Fills in only the dimensions and element size; the base address and row stride are left for
  // create to set.
  auto add = [&](int w, int h, int bpe) {
    PlaneDescription p;
    p.width = w;
    p.height = h;
    planes->push_back(p);
    bytes_per_element->push_back(bpe);
  };
  switch (format) {
    case PixelFormat::k420v:
    case PixelFormat::k420f:
      add(width, height, 1);
      // Both chroma components share this plane as pairs, hence two bytes per element; kI420
      // splits them into two one-byte planes.
      add(cw, ch, 2);
      return true;
    case PixelFormat::kI420:
      add(width, height, 1);
      add(cw, ch, 1);
      add(cw, ch, 1);
      return true;
    case PixelFormat::kBGRA:
      add(width, height, 4);
      return true;
  }
  return false;
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height, PixelFormat format) {
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return nullptr;
  std::vector<PlaneDescription> planes;
  std::vector<int> bpe;
  if (!planeGeometry(format, width, height, &planes, &bpe)) return nullptr;
  size_t total = 0;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < planes.size(); ++i) {
    // Padding every row makes each plane's size a multiple of kRowAlignment, so the next plane
    // also starts aligned. If the alignment were 64, a BGRA row 100 pixels wide would grow from
    // 400 to 448 bytes.
    planes[i].bytes_per_row = AlignUp(size_t(planes[i].width) * bpe[i], kRowAlignment);
    offsets.push_back(total);
    total += planes[i].bytes_per_row * planes[i].height;
  }
  // aligned_alloc wants a size that is a multiple of the alignment.
  uint8_t* block = static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, AlignUp(total, kRowAlignment)));
  if (!block) return nullptr;
  std::memset(block, 0, total);
  for (size_t i = 0; i < planes.size(); ++i) planes[i].base = block + offsets[i];
  // All planes lie inside the one block, so the callback needs only its start and frees it once.
  return std::shared_ptr<PixelBuffer>(
      new PixelBuffer(width, height, format, std::move(planes), [block] { std::free(block); }));
}

MediaStatus PixelBuffer::createWithPlanarBytes(int width, int height, PixelFormat format,
                                               const std::vector<PlaneDescription>& planes,
                                               std::function<void()> release,
                                               std::shared_ptr<PixelBuffer>* out) {
  if (!out || width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) {
    return kMediaErrorInvalidArgument;
  }
  std::vector<PlaneDescription> expected;
  std::vector<int> bpe;
  if (!planeGeometry(format, width, height, &expected, &bpe)) return kMediaErrorUnsupported;
  if (planes.size() != expected.size()) return kMediaErrorInvalidArgument;
  // On any failure the release callback is dropped without being run, so the memory remains the
  // caller's to free.
  for (size_t i = 0; i < planes.size(); ++i) {
    // The caller's planes must hold at least the picture the format needs.
    if (!planes[i].base || planes[i].width < expected[i].width ||
        planes[i].height < expected[i].height ||
        planes[i].bytes_per_row < size_t(expected[i].width) * bpe[i]) {
      return kMediaErrorInvalidArgument;
    }
  }
  // Stores the caller's descriptions, not the expected ones, so planeWidth and planeHeight may
  // report more than the picture needs.
  out->reset(new PixelBuffer(width, height, format, planes, std::move(release)));
  return kMediaOk;
}

PixelBuffer::PixelBuffer(int width, int height, PixelFormat format,
                         std::vector<PlaneDescription> planes, std::function<void()> release)
    : width_(width), height_(height), format_(format), planes_(std::move(planes)),
      release_(std::move(release)) {}

PixelBuffer::~PixelBuffer() {
  if (release_) release_();
}

uint8_t* PixelBuffer::planeBaseAddress(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].base : nullptr;
}
int PixelBuffer::planeWidth(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].width : 0;
}
int PixelBuffer::planeHeight(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].height : 0;
}
size_t PixelBuffer::planeBytesPerRow(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytes_per_row : 0;
}

MediaStatus PixelBuffer::lockBaseAddress() {
  std::lock_guard<std::mutex> l(mutex_);
  // Only counts holders and never waits for one, so locks nest: two locks take two unlocks.
  ++lock_count_;
  return kMediaOk;
}

MediaStatus PixelBuffer::unlockBaseAddress() {
  std::lock_guard<std::mutex> l(mutex_);
  // Refusing an unmatched unlock keeps the count from going negative.
  if (lock_count_ == 0) return kMediaErrorNotLocked;
  --lock_count_;
  return kMediaOk;
}

int PixelBuffer::lockCount() const {
  std::lock_guard<std::mutex> l(mutex_);
  return lock_count_;
}

void PixelBuffer::setAttachment(const std::string& key, const MediaValue& value,
                                AttachmentMode mode) {
  std::lock_guard<std::mutex> l(mutex_);
  // Replaces the value and the mode together, so an earlier mode does not survive a second set.
  attachments_[key] = {value, mode};
}

std::optional<MediaValue> PixelBuffer::attachment(const std::string& key,
                                                  AttachmentMode* mode) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = attachments_.find(key);
  if (it == attachments_.end()) return std::nullopt;
  if (mode) *mode = it->second.second;
  // Returned as a copy, which stays usable after the mutex is released and another thread changes
  // the entry.
  return it->second.first;
}

void PixelBuffer::removeAttachment(const std::string& key) {
  std::lock_guard<std::mutex> l(mutex_);
  attachments_.erase(key);
}

void PixelBuffer::propagateAttachments(const PixelBuffer& source, PixelBuffer* destination) {
  if (&source == destination) return;
  std::map<std::string, std::pair<MediaValue, AttachmentMode>> copy;
  {
    // The source's mutex is released before the destination's is taken. Holding both could
    // deadlock two threads that propagate between the same buffers in opposite directions.
    std::lock_guard<std::mutex> l(source.mutex_);
    copy = source.attachments_;
  }
  std::lock_guard<std::mutex> l(destination->mutex_);
  for (auto& [key, entry] : copy) {
    // A propagated entry overwrites the destination's entry of the same key; its other entries
    // stay.
    if (entry.second == AttachmentMode::kShouldPropagate) destination->attachments_[key] = entry;
  }
}

}  // namespace platform
