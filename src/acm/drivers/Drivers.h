// SPDX-License-Identifier: MIT
// The standard codec drivers, each defined in its own file; the codec manager registers them in
// this order (acm/Acm.cpp).
#pragma once

#include <memory>

#include "acm/AcmDriver.h"

namespace fonora::acm {

// The standard drivers, each defined in its own file.
std::unique_ptr<AcmDriver> CreatePcmDriver();
std::unique_ptr<AcmDriver> CreateAlawDriver();
std::unique_ptr<AcmDriver> CreateMulawDriver();
std::unique_ptr<AcmDriver> CreateImaAdpcmDriver();
std::unique_ptr<AcmDriver> CreateMsAdpcmDriver();
std::unique_ptr<AcmDriver> CreateGsm610Driver();
std::unique_ptr<AcmDriver> CreateMp3Driver();
std::unique_ptr<AcmDriver> CreateFloatDriver();
std::unique_ptr<AcmDriver> CreateExtensibleDriver();
std::unique_ptr<AcmDriver> CreateFlacDriver();

}  // namespace fonora::acm
