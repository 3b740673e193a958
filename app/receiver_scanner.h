#pragma once

#include <memory>
#include <vector>

#include "kit/discovery/device_scanner.h"

namespace app {

// What the main screen needs of the kit's receiver scanner, so its tests
// can script receivers coming and going. Main thread.
class ReceiverScanner {
 public:
  virtual ~ReceiverScanner() = default;
  virtual void startScan() = 0;
  virtual std::vector<std::shared_ptr<LYRDevice>> devices() const = 0;
  virtual bool hasDiscoveredDevices() const = 0;
  // Held weakly.
  virtual void addListener(const std::shared_ptr<LYRDeviceScannerListener>& listener) = 0;
};

// The kit's scanner behind that interface.
class LyraReceiverScanner final : public ReceiverScanner {
 public:
  explicit LyraReceiverScanner(std::shared_ptr<LYRDeviceScanner> scanner)
      : scanner_(std::move(scanner)) {}
  void startScan() override { scanner_->startScan(); }
  std::vector<std::shared_ptr<LYRDevice>> devices() const override { return scanner_->devices(); }
  bool hasDiscoveredDevices() const override { return scanner_->hasDiscoveredDevices(); }
  void addListener(const std::shared_ptr<LYRDeviceScannerListener>& listener) override {
    scanner_->addListener(listener);
  }
  const std::shared_ptr<LYRDeviceScanner>& scanner() const { return scanner_; }

 private:
  std::shared_ptr<LYRDeviceScanner> scanner_;
};

}  // namespace app
