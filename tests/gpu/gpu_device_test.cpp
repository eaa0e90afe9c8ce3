// SPDX-License-Identifier: MIT
// The compute backend on a real OpenGL 4.3 context: the shader's numbers
// against an independent float reference, the read-back guard, an OpenGL
// error in a batch and a shader that does not build.
#include "gpu_internal.h"

#include "support/display_required.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Mesa's GLX library keeps an allocation that it still holds when
// glfwTerminate unloads it; no suppression by library name can match it
// then. Allocations made while one of these lives are not leak-checked, so
// only the driver's bring-up and release go inside one.
#if defined(__SANITIZE_ADDRESS__)
using DriverAllocations = __lsan::ScopedDisabler;
#else
struct DriverAllocations {
    ~DriverAllocations() {}  // non-trivial, like the real one: no unused-variable warning
};
#endif

// ---- Independent float32 reference of one dispatch ------------------------

struct RefState {
    float x[NUM_DIMENSIONS];
    float y[NUM_DIMENSIONS];
    float dn[NUM_DIMENSIONS];
    float res_w[NUM_DIMENSIONS];
    float freq[NUM_DIMENSIONS];
};

RefState reference_start()
{
    RefState s{};
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        s.x[i] = 1.0f;
        s.y[i] = 0.0f;
        s.dn[i] = static_cast<float>(std::pow(1.618033988749895, i));
        s.res_w[i] = static_cast<float>(std::exp(-0.25 * i));
        s.freq[i] = static_cast<float>(1.0 + i / 80.0);
    }
    return s;
}

// Every stage of dimension i sees the other dimensions as stored before the
// step; all dimensions are written only after all have been computed.
void reference_step(RefState &s)
{
    const float gamma = 0.02f;
    const float k = 0.5f;
    const float dt = 0.01f;
    auto derivative = [&](int i, float px, float py, float &dx, float &dy) {
        float mean_distance = 0.0f;
        for (int j = 0; j < NUM_DIMENSIONS; ++j) {
            mean_distance += std::hypot(s.x[j] - px, s.y[j] - py);
        }
        mean_distance /= 8.0f;
        dx = py + s.dn[i] * s.res_w[i] * s.freq[i] + k * mean_distance;
        dy = -px - gamma * std::hypot(px, py);
    };
    float nx[NUM_DIMENSIONS];
    float ny[NUM_DIMENSIONS];
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        float ax, ay, bx, by, cx, cy, ex, ey;
        derivative(i, s.x[i], s.y[i], ax, ay);
        derivative(i, s.x[i] + 0.5f * dt * ax, s.y[i] + 0.5f * dt * ay, bx, by);
        derivative(i, s.x[i] + 0.5f * dt * bx, s.y[i] + 0.5f * dt * by, cx, cy);
        derivative(i, s.x[i] + dt * cx, s.y[i] + dt * cy, ex, ey);
        nx[i] = s.x[i] + dt / 6.0f * (ax + 2.0f * bx + 2.0f * cx + ex);
        ny[i] = s.y[i] + dt / 6.0f * (ay + 2.0f * by + 2.0f * cy + ey);
    }
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        s.x[i] = nx[i];
        s.y[i] = ny[i];
    }
}

bool exactly_a_float(mpf_srcptr value)
{
    const double d = mpf_get_d(value);
    return static_cast<double>(static_cast<float>(d)) == d && mpf_cmp_d(value, d) == 0;
}

// A context with the start state initialised, released after each test.
class GpuDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_DISPLAY();
        gpu_gmp_state_init(&g_gmp_state);
        state_initialised_ = true;
        DriverAllocations driver;
        ASSERT_EQ(init_gpu(), 0);
    }
    void TearDown() override
    {
        if (!state_initialised_) return;
        gpu_gmp_state_clear(&g_gmp_state);
        DriverAllocations driver;
        gpu_release();
    }

private:
    bool state_initialised_ = false;
};

TEST_F(GpuDeviceTest, BatchMatchesFloatReference)
{
    // One step from equal dimensions, where the first stage has no coupling,
    // and a whole batch; a wrong sign, a lost stage or an unscaled coupling
    // sum is off by more than 4e-4 after one step and by more than 1 after
    // 1000, while rounding stays near 1e-7 and 1e-5.
    const struct {
        int steps;
        double tolerance;
    } cases[] = {{1, 2e-6}, {1000, 2e-3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.steps << " steps");
        for (MpfComplex &z : g_gmp_state.dimensions) mpf_complex_set_d(&z, 1.0, 0.0);
        gmp_to_gpu();
        ASSERT_EQ(gpu_evolve_batch(c.steps), 0u);
        ASSERT_TRUE(gpu_to_gmp());

        RefState ref = reference_start();
        for (int n = 0; n < c.steps; ++n) reference_step(ref);
        for (int i = 0; i < NUM_DIMENSIONS; ++i) {
            EXPECT_NEAR(mpf_get_d(g_gmp_state.dimensions[i].real), ref.x[i], c.tolerance) << i;
            EXPECT_NEAR(mpf_get_d(g_gmp_state.dimensions[i].imag), ref.y[i], c.tolerance) << i;
        }
    }
}

TEST_F(GpuDeviceTest, ReadBackHoldsExactFloats)
{
    // Values far finer than a float before the upload.
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_set_ui(g_gmp_state.dimensions[i].real, 1);
        mpf_div_ui(g_gmp_state.dimensions[i].real, g_gmp_state.dimensions[i].real,
                   static_cast<unsigned long>(3 + i));
        mpf_set_si(g_gmp_state.dimensions[i].imag, -2);
        mpf_div_ui(g_gmp_state.dimensions[i].imag, g_gmp_state.dimensions[i].imag, 7);
    }
    gmp_to_gpu();
    ASSERT_EQ(gpu_evolve_batch(10), 0u);
    ASSERT_TRUE(gpu_to_gmp());
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        EXPECT_TRUE(exactly_a_float(g_gmp_state.dimensions[i].real)) << i;
        EXPECT_TRUE(exactly_a_float(g_gmp_state.dimensions[i].imag)) << i;
    }
}

TEST_F(GpuDeviceTest, EmptyBatchLeavesTheState)
{
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_complex_set_d(&g_gmp_state.dimensions[i], 0.5 * i - 1.25, 3.0 - i);
    }
    gmp_to_gpu();
    ASSERT_EQ(gpu_evolve_batch(0), 0u);
    ASSERT_EQ(gpu_evolve_batch(-4), 0u);
    for (MpfComplex &z : g_gmp_state.dimensions) mpf_complex_set_d(&z, 99.0, 99.0);
    ASSERT_TRUE(gpu_to_gmp());
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        EXPECT_EQ(mpf_cmp_d(g_gmp_state.dimensions[i].real, 0.5 * i - 1.25), 0) << i;
        EXPECT_EQ(mpf_cmp_d(g_gmp_state.dimensions[i].imag, 3.0 - i), 0) << i;
    }
}

TEST_F(GpuDeviceTest, OverflowKeepsTheLastFiniteState)
{
    // Finite floats near the top of the range leave it within one batch.
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_complex_set_d(&g_gmp_state.dimensions[i], 4e37 * (i - 3.5), 1e38);
    }
    gmp_to_gpu();
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_complex_set_d(&g_gmp_state.dimensions[i], 1.5 + i, -2.5);
    }
    ASSERT_EQ(gpu_evolve_batch(1000), 0u);
    EXPECT_FALSE(gpu_to_gmp());

    bool image_has_non_finite = false;
    for (const auto &xy : g_gpu_state.dimensions) {
        image_has_non_finite |= !std::isfinite(xy[0]) || !std::isfinite(xy[1]);
    }
    EXPECT_TRUE(image_has_non_finite);
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        EXPECT_EQ(mpf_cmp_d(g_gmp_state.dimensions[i].real, 1.5 + i), 0) << i;
        EXPECT_EQ(mpf_cmp_d(g_gmp_state.dimensions[i].imag, -2.5), 0) << i;
    }
}

TEST_F(GpuDeviceTest, BatchReportsAnOpenGLError)
{
    // A program name that was never made: glUseProgram must record
    // GL_INVALID_VALUE, which the batch hands back once and then clears.
    const GLuint program = g_compute_program;
    g_compute_program = program + 1000;
    EXPECT_EQ(gpu_evolve_batch(1), static_cast<unsigned>(GL_INVALID_VALUE));
    g_compute_program = program;
    EXPECT_EQ(gpu_evolve_batch(1), 0u);
}

// Collects what is written to file descriptor 2 while it lives.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile())
    {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        if (file_ != nullptr) dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string finish()
    {
        restore();
        std::string text;
        if (file_ == nullptr) return text;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
            text.append(buffer, n);
        }
        return text;
    }

private:
    void restore()
    {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    std::FILE *file_;
    int saved_ = -1;
};

TEST(GpuShaderFailureTest, BringUpReportsOnceAndUndoesEveryStep)
{
    SKIP_WITHOUT_DISPLAY();
    const struct {
        const char *source;
        const char *header;  // what precedes the driver's log
    } cases[] = {
        {"#version 430\nlayout(local_size_x = 8) in;\nvoid main() { undeclared_name = 1.0; }\n",
         "[GPU] Compute shader compilation failed:\n"},
        // Compiles, but a program needs an entry point.
        {"#version 430\nlayout(local_size_x = 8) in;\nfloat unused() { return 1.0; }\n",
         "[GPU] Shader linking failed:\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        StderrCapture capture;
        DriverAllocations driver;
        const int result = gpu_init_with_source(c.source);
        // Undone: no context is current and GLFW is terminated, so asking
        // for the context is itself an error of an uninitialised library.
        glfwSetErrorCallback(nullptr);
        EXPECT_EQ(glfwGetCurrentContext(), nullptr);
        EXPECT_EQ(glfwGetError(nullptr), GLFW_NOT_INITIALIZED);
        const std::string err = capture.finish();

        EXPECT_EQ(result, -1);
        EXPECT_EQ(g_compute_program, 0u);
        EXPECT_EQ(g_ssbo_state, 0u);
        EXPECT_EQ(g_ssbo_params, 0u);

        // One report: the header, the driver's log, the step's line, each once.
        const std::string tail = "\n[GPU] Failed to compile compute shader\n";
        ASSERT_EQ(err.find(c.header), 0u) << err;
        EXPECT_EQ(err.find(c.header, 1), std::string::npos) << err;
        const std::size_t log_start = std::string(c.header).size();
        ASSERT_GE(err.size(), log_start + tail.size()) << err;
        EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
        // The driver's log between them says what went wrong.
        const std::string log = err.substr(log_start, err.size() - tail.size() - log_start);
        EXPECT_NE(log.find("error"), std::string::npos) << err;
        EXPECT_EQ(log.find("[GPU]"), std::string::npos) << err;
    }
    // A later bring-up starts from nothing and works.
    DriverAllocations driver;
    ASSERT_EQ(init_gpu(), 0);
    gpu_release();
}

}  // namespace
