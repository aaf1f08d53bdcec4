// SPDX-License-Identifier: MIT
// A public header of the fixture that includes a private one.
#pragma once
#include "priv/Hidden.h"
#include "pub/Fine.h"
