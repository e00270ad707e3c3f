# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end playback through a private PulseAudio daemon (started by the
# test itself). One process per scenario: the audio library connects once.
add_executable(e2e_playback ${CMAKE_CURRENT_LIST_DIR}/e2e/e2e_playback.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/e2e/PulseServer.cpp)
target_link_libraries(e2e_playback PRIVATE cvn_signals cvn_project cvn_synth cvn_options Qt6::Core
                      GTest::gtest)
target_compile_definitions(e2e_playback PRIVATE CORVANE_RENDER="$<TARGET_FILE:corvane-render>")
add_dependencies(e2e_playback corvane-render)
# Stacks printed well before CTest's TIMEOUT below.
set_target_properties(e2e_playback PROPERTIES CROSSCOMPILING_EMULATOR "${CVN_TEST_RUNNER};100")
add_test(NAME signals_e2e_playback COMMAND e2e_playback --gtest_filter=Server.*)
add_test(NAME signals_e2e_server_dies COMMAND e2e_playback --gtest_filter=ServerDies.*)
add_test(NAME signals_e2e_cli COMMAND e2e_playback --gtest_filter=Cli.*)
add_test(NAME signals_e2e_cli_server_dies COMMAND e2e_playback --gtest_filter=CliServerDies.*)
add_test(NAME signals_e2e_no_server COMMAND e2e_playback --no-server --gtest_filter=NoServer.*)
set_tests_properties(signals_e2e_playback signals_e2e_server_dies signals_e2e_cli
                     signals_e2e_cli_server_dies signals_e2e_no_server
                     PROPERTIES LABELS e2e TIMEOUT 120)
# The server killed at every moment of one playback: while the sink connects
# (-2), just before the sink starts (-1), before each of its reads (the sink reads the second of sound
# and its silence in about 9: while it starts, in the middle, in the silence
# at the end), and never (the sound ended first).
foreach(moment -2 -1 0 1 2 3 4 5 6 7 8 9 10 11)
  add_test(NAME signals_e2e_server_dies_at_${moment}
           COMMAND e2e_playback --kill-at=${moment} --gtest_filter=ServerDiesAt.*)
  set_tests_properties(signals_e2e_server_dies_at_${moment} PROPERTIES LABELS e2e TIMEOUT 120)
endforeach()
