// SPDX-License-Identifier: MIT
#include "render/TextureSource.h"

namespace marlu {

TextureSource::~TextureSource() = default;

} // namespace marlu
