// SPDX-License-Identifier: MIT
#include "quick/AntialiasedTextureMaterial.h"

#include <QSGMaterialShader>
#include <QSGTexture>

#include <QMatrix4x4>
#include <QVector4D>

#include <cstring>
#include <functional>

// The shaders differ between the scene graphs: Qt 5's takes GLSL source for OpenGL, Qt 6's
// takes shaders compiled for every graphics API it renders with (quick/shaders/*.qsb).
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QOpenGLShaderProgram>
#endif

namespace marlu {

namespace {

// Where the texture may be sampled, in normalized coordinates: its sub-rectangle, half a texel
// inside, so that linear filtering reads no texel beyond the image.
QVector4D texelBounds(QSGTexture* texture)
{
    const QRectF sub = texture->normalizedTextureSubRect();
    const QSize size = texture->textureSize();
    // The sub-rectangle's width divided by its texel count is one texel in normalized units. An
    // image 64 texels wide that fills 0.25 of an atlas gives 0.5 * 0.25 / 64 = 1/512, half a texel
    // of a 256-wide atlas. An empty size gets no inset, which avoids a division by zero.
    const qreal halfX = size.width() > 0 ? 0.5 * sub.width() / size.width() : 0.0;
    const qreal halfY = size.height() > 0 ? 0.5 * sub.height() / size.height() : 0.0;
    // For an image one texel wide, left and right meet at the texel's centre, so the shader's
    // clamp still gets a minimum no greater than its maximum.
    return QVector4D(float(sub.left() + halfX), float(sub.top() + halfY), float(sub.right() - halfX),
                     float(sub.bottom() - halfY));
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

// Holds no state of its own: what a draw needs comes from the render state and the new material,
// so one instance can serve many materials. The byte offsets written here must match the uniform
// block of both stages.
class AntialiasedTextureShader : public QSGMaterialShader
{
public:
    AntialiasedTextureShader()
    {
        setShaderFileName(VertexStage,
                          QStringLiteral(":/marlu/rezuvevar/shaders/antialiasedtexture.vert.qsb"));
        setShaderFileName(FragmentStage,
                          QStringLiteral(":/marlu/rezuvevar/shaders/antialiasedtexture.frag.qsb"));
    }

    // The uniform block (std140): mat4 qt_Matrix at 0, float qt_Opacity at 64, vec4 texelBounds at 80.
    bool updateUniformData(RenderState& state, QSGMaterial* newMaterial, QSGMaterial*) override
    {
        QByteArray* buffer = state.uniformData();
        if (state.isMatrixDirty()) {
            const QMatrix4x4 matrix = state.combinedMatrix();
            // 16 floats in column-major order, as QMatrix4x4 stores them and as std140 lays out a
            // mat4, so no transpose is needed.
            std::memcpy(buffer->data(), matrix.constData(), 64);
        }
        if (state.isOpacityDirty()) {
            const float opacity = state.opacity();
            // The opacity ends at byte 68, but a vec4 must start on a multiple of 16, hence the
            // gap before the bounds at 80.
            std::memcpy(buffer->data() + 64, &opacity, 4);
        }
        // Every time: the buffer may have served another texture since.
        const QVector4D bounds = texelBounds(
            static_cast<AntialiasedTextureMaterial*>(newMaterial)->texture());
        std::memcpy(buffer->data() + 80, &bounds, 16);
        // Tells the renderer that the uniform data changed; the bounds are rewritten on each call.
        return true;
    }

    void updateSampledImage(RenderState& state, int binding, QSGTexture** texture, QSGMaterial* newMaterial,
                            QSGMaterial*) override
    {
        // Other bindings keep the texture pointer they came with.
        if (binding != 1)
            return;
        QSGTexture* shown = static_cast<AntialiasedTextureMaterial*>(newMaterial)->texture();
        // Queues pending uploads of the texture before the draw samples it. The material must have
        // a texture by now, since the pointer is used unchecked.
        shown->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
        *texture = shown;
    }
};

#else

class AntialiasedTextureShader : public QSGMaterialShader
{
public:
    const char* const* attributeNames() const override
    {
        // The position in this list is the attribute's location, so the order must follow
        // attributes(): 0 position, 1 sample point, 2 coverage. The null ends the list.
        static const char* const names[] = {"position", "sampleCoord", "coverage", nullptr};
        return names;
    }

    void updateState(const RenderState& state, QSGMaterial* newMaterial, QSGMaterial*) override
    {
        // A program keeps its uniform values between draws, so matrix and opacity are set on
        // change alone. The bounds belong to the texture and are set each time.
        if (state.isMatrixDirty())
            program()->setUniformValue(matrixId, state.combinedMatrix());
        if (state.isOpacityDirty())
            program()->setUniformValue(opacityId, state.opacity());
        QSGTexture* shown = static_cast<AntialiasedTextureMaterial*>(newMaterial)->texture();
        program()->setUniformValue(boundsId, texelBounds(shown));
        shown->bind();
    }

protected:
    void initialize() override
    {
        matrixId = program()->uniformLocation("qt_Matrix");
        opacityId = program()->uniformLocation("qt_Opacity");
        boundsId = program()->uniformLocation("texelBounds");
        program()->setUniformValue("qt_Texture", 0);
    }

    const char* vertexShader() const override
    {
        // The geometry supplies two floats for position; OpenGL fills in z = 0 and w = 1. Coverage
        // is interpolated between the vertices, which makes the fade across the ring.
        return "uniform highp mat4 qt_Matrix;\n"
               "attribute highp vec4 position;\n"
               "attribute highp vec2 sampleCoord;\n"
               "attribute lowp float coverage;\n"
               "varying highp vec2 sampleAt;\n"
               "varying lowp float covered;\n"
               "void main() {\n"
               "    sampleAt = sampleCoord;\n"
               "    covered = coverage;\n"
               "    gl_Position = qt_Matrix * position;\n"
               "}\n";
    }

    const char* fragmentShader() const override
    {
        // All four channels are scaled together because the pixels are premultiplied: coverage 0.5
        // at opacity 0.8 multiplies colour and alpha by 0.4.
        return "uniform sampler2D qt_Texture;\n"
               "uniform lowp float qt_Opacity;\n"
               "uniform highp vec4 texelBounds;\n"
               "varying highp vec2 sampleAt;\n"
               "varying lowp float covered;\n"
               "void main() {\n"
               "    gl_FragColor = texture2D(qt_Texture, clamp(sampleAt, texelBounds.xy, texelBounds.zw))\n"
               "                   * (covered * qt_Opacity);\n"
               "}\n";
    }

private:
    int matrixId = -1;
    int opacityId = -1;
    int boundsId = -1;
};

#endif

} // namespace

const QSGGeometry::AttributeSet& AntialiasedTextureMaterial::attributes()
{
    // The entries follow the field order of Vertex, tightly packed: byte offsets 0, 8 and 16 in a
    // stride of 20. A field added or moved there must change here and in the shaders.
    static const QSGGeometry::Attribute each[] = {
        QSGGeometry::Attribute::createWithAttributeType(0, 2, QSGGeometry::FloatType,
                                                        QSGGeometry::PositionAttribute),
        QSGGeometry::Attribute::createWithAttributeType(1, 2, QSGGeometry::FloatType,
                                                        QSGGeometry::TexCoordAttribute),
        QSGGeometry::Attribute::createWithAttributeType(2, 1, QSGGeometry::FloatType,
                                                        QSGGeometry::UnknownAttribute),
    };
    // Static because QSGGeometry keeps a reference to the set rather than a copy.
    static const QSGGeometry::AttributeSet set = {3, int(sizeof(Vertex)), each};
    return set;
}

// FrameNodeItem asks this before it creates record nodes; on false they draw with the window's
// plain image node.
bool AntialiasedTextureMaterial::drawsOn(QSGRendererInterface::GraphicsApi api)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QSGRendererInterface::isApiRhiBased(api);
#else
    return api == QSGRendererInterface::OpenGL;
#endif
}

AntialiasedTextureMaterial::AntialiasedTextureMaterial()
{
    setFlag(Blending, true); // the edges fade out, whatever the texture holds
}

void AntialiasedTextureMaterial::setTexture(QSGTexture* texture)
{
    // Just the pointer is stored: the caller keeps the texture alive and marks its node's material
    // dirty, as RecordNode does.
    shown = texture;
}

QSGMaterialType* AntialiasedTextureMaterial::type() const
{
    // The address of this one object identifies the material type, so its instances share a
    // shader.
    static QSGMaterialType type;
    return &type;
}

int AntialiasedTextureMaterial::compare(const QSGMaterial* other) const
{
    // The renderer compares materials of the same type, which makes the cast valid.
    const QSGTexture* theirs = static_cast<const AntialiasedTextureMaterial*>(other)->shown;
    if (shown == theirs)
        return 0;
    // std::less orders unrelated pointers consistently, which a plain < does not promise. Equal
    // textures returned 0 above, so their nodes can be batched.
    return std::less<const QSGTexture*>()(shown, theirs) ? -1 : 1;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
QSGMaterialShader* AntialiasedTextureMaterial::createShader(QSGRendererInterface::RenderMode) const
#else
QSGMaterialShader* AntialiasedTextureMaterial::createShader() const
#endif
{
    // The renderer takes ownership and reuses the shader for other materials of this type, so
    // nothing from this instance may be stored in it.
    return new AntialiasedTextureShader;
}

} // namespace marlu
