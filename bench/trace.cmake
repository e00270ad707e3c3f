# SPDX-License-Identifier: GPL-3.0-or-later
# Tracing a recording into a frame's curves.
add_executable(bench_trace ${CMAKE_CURRENT_LIST_DIR}/bench_trace.cpp)
target_link_libraries(bench_trace PRIVATE cvn_analysis cvn_synth cvn_options)
