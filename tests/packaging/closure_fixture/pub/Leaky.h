// A public header of the fixture that includes a private one.
#pragma once
#include "pub/Fine.h"
#include "priv/Hidden.h"
