// SPDX-License-Identifier: MIT
#pragma once

#include "render/TextureSource.h"

namespace marlu {

class vFlashThread;

// The textures of one view: the images its texture loader holds, by the handles of its model,
// which are the loader's own (both count the registrations since the last clear).
class LoaderTextureSource : public TextureSource
{
public:
    explicit LoaderTextureSource(const vFlashThread& loader);
    QImage texture(int handle) const override;

private:
    const vFlashThread& loader;
};

} // namespace marlu
