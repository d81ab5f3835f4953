// SPDX-License-Identifier: MIT
#pragma once

#include "render/TextureSource.h"

namespace marlu {

class DocumentModel;
class vFlashThread;

// The textures of one view: the images its texture loader holds, by the handles of its model.
class LoaderTextureSource : public TextureSource
{
public:
    LoaderTextureSource(const vFlashThread& loader, const DocumentModel& model);
    QImage texture(int handle) const override;

private:
    const vFlashThread& loader;
    const DocumentModel& model;
};

} // namespace marlu
