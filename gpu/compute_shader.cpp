// SPDX-License-Identifier: MIT
// The compute shader: one invocation per dimension, one dispatch per RK4 step.
#include "gpu_internal.h"

// Advances eight coupled oscillators in place by one Runge-Kutta step, taking each one's slope
// from its own position, its drive and its mean distance to the eight stored positions. All eight
// must stay in one work group, since barrier() synchronises only within a group; split into two
// groups of four, one could read positions the other had already advanced. The blocks must match
// GpuStateImage and GpuParamsImage byte for byte: eight vec2 of 8 bytes put dn at 64, then res_w
// at 96 and freq at 128, 160 bytes in all.
const char *const COMPUTE_SHADER_SOURCE = R"glsl(#version 430
layout(local_size_x = 8, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) buffer StateBuffer {
    vec2 dimensions[8];
    float dn[8];
    float res_w[8];
    float freq[8];
};

layout(std430, binding = 1) buffer ParamsBuffer {
    float gamma;
    float k_coupling;
    float dt;
    uint iteration;
};

// The other seven dimensions enter every stage with their stored values;
// only dim carries the stage offset (its own stored value is in the sum too).
vec2 compute_derivative(uint i, vec2 dim)
{
    float omega = 0.0;
    for (uint j = 0u; j < 8u; ++j) {
        omega += length(dimensions[j] - dim);
    }
    omega /= 8.0;
    float drive = dn[i] * res_w[i] * freq[i];
    float damping = -gamma * length(dim);
    float coupling_force = k_coupling * omega;
    return vec2(dim.y + drive + coupling_force, -dim.x + damping);
}

void main()
{
    uint i = gl_GlobalInvocationID.x;
    bool in_range = i < 8u;
    vec2 next = vec2(0.0);
    if (in_range) {
        vec2 dim = dimensions[i];
        vec2 k1 = compute_derivative(i, dim);
        vec2 k2 = compute_derivative(i, dim + k1 * dt * 0.5);
        vec2 k3 = compute_derivative(i, dim + k2 * dt * 0.5);
        vec2 k4 = compute_derivative(i, dim + k3 * dt);
        next = dim + (k1 + 2.0 * k2 + 2.0 * k3 + k4) * (dt / 6.0);
    }
    // Every invocation has read the whole state before any writes it back,
    // so a step does not depend on the order of the invocations. The barrier
    // stays outside the bound test: all invocations must reach it.
    memoryBarrierBuffer();
    barrier();
    if (in_range) {
        dimensions[i] = next;
    }
}
)glsl";
