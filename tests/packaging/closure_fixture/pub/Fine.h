// SPDX-License-Identifier: MIT
// A public header of the fixture with public includes only.
#pragma once
#include <string>
