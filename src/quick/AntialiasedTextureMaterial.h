// SPDX-License-Identifier: MIT
#pragma once

#include <QSGGeometry>
#include <QSGMaterial>
#include <QSGRendererInterface>

class QSGTexture;

namespace marlu {

/*
    A texture drawn with antialiased edges, for the scene graph's hardware backends: each
    vertex carries a coverage, by which the texture's premultiplied pixels and the node's
    inherited opacity are multiplied. A quad grown by half a device pixel outward, with
    coverage 0 on its outer ring and 1 half a pixel inside its edges, then fades its edges over
    one device pixel, as QPainter's antialiasing does, at any scale of the texture.

    The texture is sampled within its own texels only (clamped half a texel inside its
    normalized sub-rectangle), so the ring outside the edge shows the edge texels, never a
    neighbour in an atlas. The material does not own the texture.
*/
class AntialiasedTextureMaterial : public QSGMaterial
{
public:
    // One vertex: its position, where it samples the texture (normalized) and its coverage.
    struct Vertex
    {
        float x, y;
        float s, t;
        float coverage;
    };
    static const QSGGeometry::AttributeSet& attributes();

    // Whether the material draws on the scene graph of api: Qt 6's hardware ones; of Qt 5's,
    // OpenGL only, since its shaders are GLSL, not on the optional RHI one (QSG_RHI).
    static bool drawsOn(QSGRendererInterface::GraphicsApi api);

    AntialiasedTextureMaterial();

    void setTexture(QSGTexture* shown);
    QSGTexture* texture() const { return shown; }

    QSGMaterialType* type() const override;
    int compare(const QSGMaterial* other) const override;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QSGMaterialShader* createShader(QSGRendererInterface::RenderMode mode) const override;
#else
    QSGMaterialShader* createShader() const override;
#endif

private:
    QSGTexture* shown = nullptr;
};

} // namespace marlu
