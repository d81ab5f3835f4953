// SPDX-License-Identifier: MIT
#include "render/LoaderTextureSource.h"

#include "document/DocumentModel.h"
#include "render/vFlashThread.h"

namespace marlu {

LoaderTextureSource::LoaderTextureSource(const vFlashThread& textureLoader, const DocumentModel& documents)
    : loader(textureLoader)
    , model(documents)
{
}

QImage LoaderTextureSource::texture(int handle) const
{
    const std::vector<QString>& names = model.textureNames();
    if (handle < 0 || std::size_t(handle) >= names.size())
        return QImage();
    // On the raster engine a pixmap holds an image: this shares it, it does not convert.
    return loader.getPixmap(names[std::size_t(handle)]).toImage();
}

} // namespace marlu
