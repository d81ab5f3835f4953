// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvarVersion.h>

namespace marlu {

// The text of the headers this library was built with: what the running library answers.
const char* rezuvEvarVersion()
{
    return REZUVEVAR_VERSION_STR;
}

} // namespace marlu
