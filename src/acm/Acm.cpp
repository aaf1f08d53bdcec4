// SPDX-License-Identifier: MIT
// The codec manager's registry: the standard drivers in one table, in the order they are
// listed and asked, and the drivers tests add.
#include <algorithm>
#include <mutex>

#include "acm/Acm.h"
#include "acm/drivers/Drivers.h"

namespace fonora {

namespace {

std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}

// The standard drivers, in the order they are listed and asked.
std::vector<std::unique_ptr<AcmDriver>>& Registry() {
  static std::vector<std::unique_ptr<AcmDriver>> drivers = [] {
    std::vector<std::unique_ptr<AcmDriver>> v;
    v.push_back(acm::CreatePcmDriver());
    v.push_back(acm::CreateMsAdpcmDriver());
    v.push_back(acm::CreateAlawDriver());
    v.push_back(acm::CreateMulawDriver());
    v.push_back(acm::CreateImaAdpcmDriver());
    v.push_back(acm::CreateGsm610Driver());
    v.push_back(acm::CreateMp3Driver());
    v.push_back(acm::CreateFlacDriver());
    v.push_back(acm::CreateFloatDriver());
    v.push_back(acm::CreateExtensibleDriver());
    return v;
  }();
  return drivers;
}

}  // namespace

bool AcmRegisterDriver(std::unique_ptr<AcmDriver> driver) {
  if (!driver) return false;
  std::lock_guard<std::mutex> lock(RegistryLock());
  for (const auto& d : Registry())
    if (d->FormatTag() == driver->FormatTag()) return false;
  Registry().push_back(std::move(driver));
  return true;
}

bool AcmUnregisterDriver(uint16_t formatTag) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto& r = Registry();
  auto it =
      std::find_if(r.begin(), r.end(), [&](const auto& d) { return d->FormatTag() == formatTag; });
  if (it == r.end()) return false;
  r.erase(it);
  return true;
}

std::vector<const AcmDriver*> AcmDrivers() {
  std::lock_guard<std::mutex> lock(RegistryLock());
  std::vector<const AcmDriver*> v;
  for (const auto& d : Registry()) v.push_back(d.get());
  return v;
}

const AcmDriver* AcmFindDriver(uint16_t formatTag) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  for (const auto& d : Registry())
    if (d->FormatTag() == formatTag) return d.get();
  return nullptr;
}

}  // namespace fonora
