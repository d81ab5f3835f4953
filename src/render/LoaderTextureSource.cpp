// SPDX-License-Identifier: MIT
#include "render/LoaderTextureSource.h"

#include "render/vFlashThread.h"

namespace marlu {

// Passes each handle to a loader held by reference, which must outlive this object; asking queues
// a pending texture.
LoaderTextureSource::LoaderTextureSource(const vFlashThread& textureLoader)
    : loader(textureLoader)
{
}

QImage LoaderTextureSource::texture(int handle) const
{
    return loader.textureAt(handle);
}

} // namespace marlu
