# gpu_bench needs a display with an OpenGL 4.3 core driver; where there is
# none, run it under Xvfb: xvfb-run -a build/bench/gpu_bench
quorvelatrix_add_bench(gpu_bench SOURCES gpu_bench.cpp LIBS gpu_backend)
