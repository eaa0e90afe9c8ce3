// SPDX-License-Identifier: MIT
// The GPU program's hold on its display: a connection that is lost (the X
// server exits, as Xvfb does when Ctrl+C reaches the whole process group) is
// recorded instead of ending the process inside Xlib, and a display that
// stops answering cannot keep the program from ending once a stop has been
// requested.
#pragma once

// Makes a lost X connection a recorded event rather than Xlib's message and
// exit, and starts the watchdog's thread: call before glfwInit, after the
// stop signals' handlers. Nothing is printed
// when the connection is lost.
void gpu_display_guard_install();
// The same for the connection glfwInit opened: call right after it.
void gpu_display_guard_connection();

// Whether the X connection has been lost.
bool gpu_display_lost();

// Reads, without waiting, whatever the X server has sent, so that a closed
// connection is noticed between batches. Returns !gpu_display_lost().
bool gpu_display_poll();

// The device work a stop may wait on, named in the line the watchdog prints.
enum class GpuStage {
    Idle,       // not waiting on the display
    BringUp,    // init_gpu
    Batch,      // a batch and its read-back
    FinalSync,  // the read-back after the loop
    Release,    // GL objects and glfwTerminate
};

// Once a stop has been requested, a stage during which the program's threads
// have neither run nor waited to run (on a CPU's run queue) to speak of for
// this many seconds in a row is waiting on a display that does not answer;
// the process then ends with "[ERROR] Display not answering: <stage> made no
// progress for N s" on standard error, exit status 1. A slow stage that
// works, or one starved of CPU by other processes, is left to finish. The
// watchdog is a thread of its own on a timer of its own: it takes no signal.
inline constexpr unsigned GPU_WATCHDOG_SECONDS = 5;

// Marks the device work under way (GpuStage::Idle when it has ended). The
// watchdog runs while a stage other than Idle is under way and a stop has
// been requested.
void gpu_watchdog_stage(GpuStage stage);

// For stop_signals_set_hook: starts the watchdog if a stage is under way.
void gpu_watchdog_on_stop(int sig);
