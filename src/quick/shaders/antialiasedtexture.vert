// SPDX-License-Identifier: MIT
#version 440

layout(location = 0) in vec4 position;
layout(location = 1) in vec2 sampleCoord;
layout(location = 2) in float coverage;

layout(location = 0) out vec2 sampleAt;
layout(location = 1) out float covered;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 texelBounds;
};

out gl_PerVertex { vec4 gl_Position; };

void main()
{
    sampleAt = sampleCoord;
    covered = coverage;
    gl_Position = qt_Matrix * position;
}
