# SPDX-License-Identifier: GPL-3.0-or-later
# The keys: key event to the note's first sample handed to the output, the
# first time and once played, through a private PulseAudio server.
if(TARGET cvn_app)
  add_executable(bench_keys ${CMAKE_CURRENT_SOURCE_DIR}/bench_keys.cpp
                            ${CMAKE_SOURCE_DIR}/tests/signals/e2e/PulseServer.cpp)
  target_include_directories(bench_keys PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(bench_keys PRIVATE cvn_app cvn_keys cvn_keys_ui cvn_options Qt6::Widgets Qt6::Test)
endif()
