# The fast synthesis engine beside the reference one: times, their ratios and
# the peak memory of a rendering.
add_executable(bench_fast_render ${CMAKE_CURRENT_LIST_DIR}/bench_fast_render.cpp)
target_link_libraries(bench_fast_render PRIVATE cvn_synth cvn_options benchmark::benchmark)
