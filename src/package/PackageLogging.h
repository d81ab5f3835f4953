// SPDX-License-Identifier: MIT
#pragma once

// The package category is one of the library's; this header stays for the files that use it.
#include "common/Logging.h"
