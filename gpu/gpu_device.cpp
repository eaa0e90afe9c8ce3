// SPDX-License-Identifier: MIT
// OpenGL side of the GPU program: hidden context, compute program, the two
// shader storage buffers, batches and transfers.
#include "gpu_internal.h"

#include "gpu/gpu_display.h"

#include "platform/console.h"

#include <GLFW/glfw3.h>

GLuint g_compute_program = 0;
GLuint g_ssbo_state = 0;
GLuint g_ssbo_params = 0;

namespace {

constexpr GLuint STATE_BINDING = 0;
constexpr GLuint PARAMS_BINDING = 1;
constexpr GLsizei INFO_LOG_SIZE = 512;
constexpr GLsizeiptr STATE_BYTES = sizeof(GpuStateImage);
constexpr GLsizeiptr PARAMS_BYTES = sizeof(GpuParamsImage);

// A shader object that is deleted when compilation ends, however it ends;
// a linked program keeps its own reference.
struct ScopedShader {
    GLuint name;
    explicit ScopedShader(GLenum type) : name(glCreateShader(type)) {}
    ~ScopedShader() { glDeleteShader(name); }
    ScopedShader(const ScopedShader &) = delete;
    ScopedShader &operator=(const ScopedShader &) = delete;
};

const char *gl_text(GLenum name)
{
    const GLubyte *text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char *>(text) : "(unknown)";
}

GLuint make_buffer(GLuint binding, GLsizeiptr size, const void *data)
{
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, name);
    glBufferData(GL_SHADER_STORAGE_BUFFER, size, data, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, name);
    return name;
}

}  // namespace

int init_gpu()
{
    return gpu_init_with_source(COMPUTE_SHADER_SOURCE);
}

int gpu_init_with_source(const char *shader_source)
{
    if (!glfwInit()) {
        console_print(stderr, "[GPU] GLFW initialization failed\n");
        return -1;
    }
    gpu_display_guard_connection();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);

    // The window carries the context and is released by glfwTerminate.
    GLFWwindow *window = glfwCreateWindow(1, 1, "Compute", nullptr, nullptr);
    if (window == nullptr) {
        console_print(stderr, "[GPU] Window creation failed\n");
        glfwTerminate();
        return -1;
    }
    glfwMakeContextCurrent(window);

    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        console_print(stderr, "[GPU] GLEW initialization failed\n");
        return -1;
    }
    // GLEW's probing of a core context may leave GL_INVALID_ENUM behind.
    for (int k = 0; k < 8 && glGetError() != GL_NO_ERROR; ++k) {}

    console_print(stdout, "[GPU] OpenGL %s\n", gl_text(GL_VERSION));
    console_print(stdout, "[GPU] Renderer: %s\n", gl_text(GL_RENDERER));
    GLint max_group_x = 0;
    glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, 0, &max_group_x);
    console_print(stdout, "[GPU] Max work group size: %d\n", max_group_x);

    g_compute_program = compile_compute_shader(shader_source);
    if (g_compute_program == 0) {
        console_print(stderr, "[GPU] Failed to compile compute shader\n");
        return -1;
    }

    g_ssbo_state = make_buffer(STATE_BINDING, STATE_BYTES, nullptr);
    g_ssbo_params = make_buffer(PARAMS_BINDING, PARAMS_BYTES, &GPU_PARAMS);

    console_print(stdout, "[GPU] Initialization complete\n");
    return 0;
}

GLuint compile_compute_shader(const char *source)
{
    ScopedShader shader(GL_COMPUTE_SHADER);
    glShaderSource(shader.name, 1, &source, nullptr);
    glCompileShader(shader.name);

    GLint ok = GL_FALSE;
    char log[INFO_LOG_SIZE] = {};
    glGetShaderiv(shader.name, GL_COMPILE_STATUS, &ok);
    if (ok == GL_FALSE) {
        glGetShaderInfoLog(shader.name, INFO_LOG_SIZE, nullptr, log);
        console_print(stderr, "[GPU] Compute shader compilation failed:\n%s\n", log);
        return 0;
    }

    GLuint program = glCreateProgram();
    glAttachShader(program, shader.name);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_FALSE) {
        glGetProgramInfoLog(program, INFO_LOG_SIZE, nullptr, log);
        console_print(stderr, "[GPU] Shader linking failed:\n%s\n", log);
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
    return gpu_mirror_state(&g_gmp_state, &g_gpu_state);
}

void gpu_evolve_batch(int count)
{
    glUseProgram(g_compute_program);
    for (int step = 0; step < count; ++step) {
        glDispatchCompute(1, 1, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    glFinish();
}

void gpu_release()
{
    glDeleteProgram(g_compute_program);
    glDeleteBuffers(1, &g_ssbo_state);
    glDeleteBuffers(1, &g_ssbo_params);
    g_compute_program = 0;
    g_ssbo_state = 0;
    g_ssbo_params = 0;
    glfwTerminate();
}
