// DNS-SD after the TXT parser: a fuzzed series of what the network and the
// daemon do to one receiver's service (announced and removed on
// interfaces, resolved to fuzzed addresses, ports and TXT records, its
// record changing, unresolvable, vanishing without a goodbye, the daemon
// failing or leaving) together with what happens around the scanner (time
// passing, the network coming and going, the legacy filters answering, the
// scan stopped and started), played through the scripted daemon into the
// real device scanner.
//
// Properties: no series crashes the scanner; it says a receiver went
// offline only while it was online; and every receiver in its list of
// devices was announced online and not since offline. (A stopped scan,
// also one a failing daemon stops, drops its receivers without telling
// the listeners, and a change may be told for a receiver never announced:
// both as designed, so neither is checked.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/discovery/device_scanner.h"
#include "kit/discovery/network_reachability.h"
#include "kit/discovery/scanner_time_source.h"
#include "kit/discovery/testing/fake_dns_sd.h"
#include "kit/discovery/testing/scripted_discovery.h"
#include "platform/runloop/manual_clock.h"
#include "platform/runloop/run_loop.h"
#include "platform/runloop/testing/advance_through_deadlines.h"

using fuzz::Require;

namespace {

// Reads the series: each call takes the next byte (0 once it ends).
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::vector<uint8_t> bytes(size_t most) {
    size_t n = std::min<size_t>(byte() % (most + 1), size_ - at_);
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Checks each report against the receivers said to be online. Entries are
// per service instance, so two instances naming the same id count twice.
class CheckingListener : public LYRDeviceScannerListener {
 public:
  void deviceDidComeOnline(const std::shared_ptr<LYRDevice>& device) override {
    online.insert(Id(device));
  }
  void deviceDidGoOffline(const std::shared_ptr<LYRDevice>& device) override {
    auto found = online.find(Id(device));
    Require(found != online.end());
    online.erase(found);
  }
  void deviceDidChange(const std::shared_ptr<LYRDevice>& device) override { (void)Id(device); }
  static std::string Id(const std::shared_ptr<LYRDevice>& device) {
    Require(device != nullptr);
    return device->deviceID().value_or("");
  }
  std::multiset<std::string> online;
};

platform::RunLoop& Loop() {
  static platform::RunLoop& loop = []() -> platform::RunLoop& {
    platform::RunLoop& current = platform::RunLoop::current();
    current.setClock(std::make_shared<platform::ManualClock>());
    return current;
  }();
  return loop;
}

void Advance(double seconds) {
  platform::RunLoop& loop = Loop();
  auto clock = std::static_pointer_cast<platform::ManualClock>(loop.clock());
  platform::testing::advanceThroughDeadlines(loop, *clock, seconds, 10000);
}

// A TXT record: fuzzed bytes, or a well-formed receiver record with a
// fuzzed id, version and status so that the series reaches the scanner's
// decisions rather than stopping at the parser.
std::vector<uint8_t> Txt(Input& in) {
  if (in.byte() & 1) return in.bytes(64);
  std::vector<std::string> entries = {
      std::string("id=") + static_cast<char>('a' + in.byte() % 3),
      in.byte() & 1 ? "ve=05" : "ve=02",
      "fn=Room",
      "md=Stick",
      std::string("ca=") + std::to_string(in.byte() % 8),
      std::string("st=") + std::to_string(in.byte() % 3),
      std::string("rs=") + static_cast<char>('A' + in.byte() % 4),
  };
  std::vector<uint8_t> wire;
  for (const std::string& entry : entries) {
    if (in.byte() % 8 == 0) continue;  // an entry left out
    wire.push_back(static_cast<uint8_t>(entry.size()));
    wire.insert(wire.end(), entry.begin(), entry.end());
  }
  return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallDiscardingLogger();
  platform::RunLoop& loop = Loop();
  Input in(data, size);

  auto dns_sd = FakeDnsSd::create(loop);
  auto target = std::make_shared<ScriptedReachabilityTarget>();
  auto wifi = std::make_shared<ScriptedWifi>();
  std::vector<std::shared_ptr<ScriptedFilter>> filters;
  LYRDeviceScanner::Environment environment;
  environment.dnsSd = dns_sd;
  environment.reachability = LYRNetworkReachability::create(target, wifi);
  environment.filterFactory = [&filters](std::weak_ptr<LYRDeviceFilterDelegate> delegate) {
    auto filter = std::make_shared<ScriptedFilter>(std::move(delegate));
    filters.push_back(filter);
    return filter;
  };
  environment.timeSource = std::make_shared<LYRRunLoopTimeSource>(loop);
  auto scanner = LYRDeviceScanner::create(environment);
  auto listener = std::make_shared<CheckingListener>();
  scanner->addListener(listener);
  target->setFlags(kLocalNetworkFlags);
  scanner->startScan();
  Advance(0);

  // One service, with a second name now and then for the same receiver.
  static const char* const kNames[] = {"Receiver-1", "Receiver-1", "Receiver-1", "Receiver-2"};
  for (int step = 0; step < 64 && in.more(); ++step) {
    const uint8_t op = in.byte();
    const std::string name = kNames[in.byte() % 4];
    switch (op % 14) {
      case 0:
      case 1:
        dns_sd->appear(name, 1 + in.byte() % 3);
        break;
      case 2:
        dns_sd->disappear(name, 1 + in.byte() % 3);
        break;
      case 3:
      case 4: {
        std::vector<platform::ServiceAddress> addresses;
        for (int n = in.byte() % 3; n > 0; --n) {
          const uint8_t kind = in.byte();
          if (kind % 4 == 0) {
            addresses.push_back({platform::ServiceAddress::Family::kIPv6,
                                 "fe80::" + std::to_string(kind), 8009});
          } else if (kind % 4 == 1) {
            addresses.push_back({platform::ServiceAddress::Family::kIPv4, "not an address", 1});
          } else {
            addresses.push_back({platform::ServiceAddress::Family::kIPv4,
                                 "10.0.0." + std::to_string(kind), 8009});
          }
        }
        const int port = in.byte() % 2 ? 8009 : in.byte() * 257;
        dns_sd->setResolution(name, addresses, port, Txt(in));
        break;
      }
      case 5:
        dns_sd->setTxt(name, Txt(in));
        break;
      case 6:
        dns_sd->setUnresolvable(name);
        break;
      case 7:
        dns_sd->vanish(name);
        break;
      case 8:
        dns_sd->setDaemonRunning(in.byte() % 2);
        break;
      case 9:
        dns_sd->failSearches(platform::DnsSdError{platform::DnsSdErrorCode::kFailure,
                                                  -1 - in.byte() % 8, "fuzzed failure"});
        break;
      case 10:
        Advance(in.byte() / 4.0);
        break;
      case 11:
        target->setFlags(in.byte() % 3 == 0 ? 0 : kLocalNetworkFlags);
        break;
      case 12: {
        const uint8_t how = in.byte();
        for (const auto& filter : filters) {
          if (!filter->active()) continue;
          if (how % 3 == 2) {
            filter->fail();
          } else {
            filter->finish(how % 3 == 1);
          }
          break;
        }
        break;
      }
      case 13:
        if (in.byte() % 2) {
          scanner->stopScan();
        } else {
          scanner->startScan();
        }
        break;
    }
    Advance(0);
    std::multiset<std::string> listed;
    for (const auto& device : scanner->devices()) listed.insert(CheckingListener::Id(device));
    Require(std::includes(listener->online.begin(), listener->online.end(), listed.begin(),
                          listed.end()));
    // What is no longer listed was dropped, told or not.
    listener->online = listed;
  }
  Advance(120);
  scanner.reset();
  Advance(0);
  return 0;
}
