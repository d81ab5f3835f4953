// SPDX-License-Identifier: MIT
#version 440

layout(location = 0) in vec2 sampleAt;
layout(location = 1) in float covered;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 texelBounds; // where the texture may be sampled: min x, min y, max x, max y
};

layout(binding = 1) uniform sampler2D qt_Texture;

void main()
{
    // The texture's premultiplied pixels, faded by the edge's coverage and the node's opacity.
    fragColor = texture(qt_Texture, clamp(sampleAt, texelBounds.xy, texelBounds.zw)) * (covered * qt_Opacity);
}
