// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>

#include "document/Anim.h"

#include <QDir>

namespace marlu {

QString FlashDataParser::getImageFileName(int frameIndex) const
{
    const std::string* name = nullptr;
    if (!playList.empty() && !playList.front().empty())
        name = &playList.front();
    else if (!documentNames.empty())
        name = &documentNames.front();
    if (!name || name->empty())
        return QString();

    const FrameItemList* items = findFrameItems(findAnim(anims, *name), frameIndex);
    if (!items || !items->front())
        return QString();

    // Named after the animation, unlike the loader's folder, which is named after the document.
    return QString::fromStdString(packageDir) + QDir::separator() + QString::fromStdString(*name)
           + QDir::separator() + QString::fromStdString(items->front()->texName);
}

} // namespace marlu
