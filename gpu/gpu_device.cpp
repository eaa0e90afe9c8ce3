// SPDX-License-Identifier: MIT
// OpenGL side of the GPU program: hidden context, compute program, the two
// shader storage buffers, batches and transfers.
#include "gpu_internal.h"

#include "gpu/gpu_display.h"

#include "platform/console.h"

#include <GLFW/glfw3.h>

#include <cstdio>

// Owns the OpenGL objects and moves the oscillator state between the GMP numbers and the device.
// Bring-up has to succeed first, because every later call uses the context it makes current and
// the three names kept here. The state buffer starts without defined contents, so gmp_to_gpu must
// fill it before gpu_evolve_batch steps it in place and gpu_to_gmp reads it back. Both transfers
// pass through the shared g_gpu_state, overwriting what it held.
GLuint g_compute_program = 0;
GLuint g_ssbo_state = 0;
GLuint g_ssbo_params = 0;

namespace {

constexpr GLuint STATE_BINDING = 0;
constexpr GLuint PARAMS_BINDING = 1;
constexpr GLsizeiptr STATE_BYTES = sizeof(GpuStateImage);
constexpr GLsizeiptr PARAMS_BYTES = sizeof(GpuParamsImage);

// A shader object that is deleted when compilation ends, however it ends;
// a linked program keeps its own reference.
struct ScopedShader {
    GLuint name;
    explicit ScopedShader(GLenum type) : name(glCreateShader(type)) {}
    ~ScopedShader() { glDeleteShader(name); }
    // A copy would delete the same shader name a second time.
    ScopedShader(const ScopedShader &) = delete;
    ScopedShader &operator=(const ScopedShader &) = delete;
};

const char *gl_text(GLenum name)
{
    // glGetString returns null on an error, and null must not reach a %s.
    const GLubyte *text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char *>(text) : "(unknown)";
}

GLuint make_buffer(GLuint binding, GLsizeiptr size, const void *data)
{
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, name);
    glBufferData(GL_SHADER_STORAGE_BUFFER, size, data, GL_DYNAMIC_DRAW);
    // The indexed binding is what the shader's block reads through. It persists, so the batches
    // need not bind the buffers again.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, name);
    return name;
}

// The window that carries the context; null while there is none.
GLFWwindow *g_window = nullptr;

// GLFW's own words for what went wrong, on standard error as they come,
// before the line of the step that failed.
void report_glfw_error(int /*code*/, const char *description)
{
    console_print(stderr, "[GPU] GLFW: %s\n", description != nullptr ? description : "(none)");
}

// Undoes whatever the bring-up has made, newest first.
void release_device()
{
    // Names are only ever made once GLEW has loaded the entry points.
    if (g_compute_program != 0) glDeleteProgram(g_compute_program);
    if (g_ssbo_state != 0) glDeleteBuffers(1, &g_ssbo_state);
    if (g_ssbo_params != 0) glDeleteBuffers(1, &g_ssbo_params);
    if (g_window != nullptr) glfwDestroyWindow(g_window);
    g_window = nullptr;
    g_compute_program = 0;
    g_ssbo_state = 0;
    g_ssbo_params = 0;
    glfwTerminate();
}

// The one report of a failed bring-up: what the library or the driver said
// (detail, possibly empty), the line of the step that failed, then every
// step made so far undone.
int bring_up_failed(const char *detail, const char *line)
{
    console_print(stderr, "%s%s\n", detail, line);
    release_device();
    return -1;
}

}  // namespace

int init_gpu()
{
    return gpu_init_with_source(COMPUTE_SHADER_SOURCE);
}

int gpu_init_with_source(const char *shader_source)
{
    glfwSetErrorCallback(report_glfw_error);
    if (!glfwInit()) return bring_up_failed("", "[GPU] GLFW initialization failed");
    gpu_display_guard_connection();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);

    g_window = glfwCreateWindow(1, 1, "Compute", nullptr, nullptr);
    if (g_window == nullptr) return bring_up_failed("", "[GPU] Window creation failed");
    glfwMakeContextCurrent(g_window);

    glewExperimental = GL_TRUE;
    if (const GLenum glew = glewInit(); glew != GLEW_OK) {
        char detail[160];
        std::snprintf(detail, sizeof detail, "[GPU] GLEW: %s\n",
                      reinterpret_cast<const char *>(glewGetErrorString(glew)));
        return bring_up_failed(detail, "[GPU] GLEW initialization failed");
    }
    // GLEW's probing of a core context may leave GL_INVALID_ENUM behind.
    for (int k = 0; k < 8 && glGetError() != GL_NO_ERROR; ++k) {}

    console_print(stdout, "[GPU] OpenGL %s\n", gl_text(GL_VERSION));
    console_print(stdout, "[GPU] Renderer: %s\n", gl_text(GL_RENDERER));
    GLint max_group_x = 0;
    glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, 0, &max_group_x);
    console_print(stdout, "[GPU] Max work group size: %d\n", max_group_x);

    ShaderLog log;
    g_compute_program = compile_compute_shader(shader_source, &log);
    if (g_compute_program == 0) {
        return bring_up_failed(log.text, "[GPU] Failed to compile compute shader");
    }

    g_ssbo_state = make_buffer(STATE_BINDING, STATE_BYTES, nullptr);
    g_ssbo_params = make_buffer(PARAMS_BINDING, PARAMS_BYTES, &GPU_PARAMS);
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "[GPU] GL error 0x%04x\n", error);
        return bring_up_failed(detail, "[GPU] Buffer creation failed");
    }

    console_print(stdout, "[GPU] Initialization complete\n");
    return 0;
}

GLuint compile_compute_shader(const char *source, ShaderLog *log)
{
    ScopedShader shader(GL_COMPUTE_SHADER);
    glShaderSource(shader.name, 1, &source, nullptr);
    glCompileShader(shader.name);

    GLint ok = GL_FALSE;
    char driver_log[SHADER_LOG_SIZE] = {};
    glGetShaderiv(shader.name, GL_COMPILE_STATUS, &ok);
    if (ok == GL_FALSE) {
        glGetShaderInfoLog(shader.name, SHADER_LOG_SIZE, nullptr, driver_log);
        std::snprintf(log->text, sizeof log->text, "[GPU] Compute shader compilation failed:\n%s\n",
                      driver_log);
        return 0;
    }

    GLuint program = glCreateProgram();
    glAttachShader(program, shader.name);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_FALSE) {
        glGetProgramInfoLog(program, SHADER_LOG_SIZE, nullptr, driver_log);
        std::snprintf(log->text, sizeof log->text, "[GPU] Shader linking failed:\n%s\n",
                      driver_log);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

void gmp_to_gpu()
{
    gpu_pack_state(&g_gpu_state, &g_gmp_state);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, g_ssbo_state);
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, STATE_BYTES, &g_gpu_state);
}

bool gpu_to_gmp()
{
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, g_ssbo_state);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, STATE_BYTES, &g_gpu_state);
    // On false g_gpu_state already holds the rejected values, while g_gmp_state keeps the last
    // finite ones.
    return gpu_mirror_state(&g_gmp_state, &g_gpu_state);
}

unsigned gpu_evolve_batch(int count)
{
    glUseProgram(g_compute_program);
    for (int step = 0; step < count; ++step) {
        glDispatchCompute(1, 1, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    glFinish();
    // The first error recorded since the last check; the others are cleared
    // with it, so that the next batch reports only its own.
    const GLenum error = glGetError();
    for (int k = 0; k < 8 && error != GL_NO_ERROR && glGetError() != GL_NO_ERROR; ++k) {}
    return error;
}

void gpu_release()
{
    release_device();
}
