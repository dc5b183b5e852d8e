# Replay of snapshot files through the detector. Included from watcher/CMakeLists.txt
# after the voxtrail target, whose replay mode it supplies.
add_library(watcher_replay STATIC replay.cpp plain_replay.cpp recorded_poll.cpp poll_guard.cpp stream_input.cpp
  document_scan.cpp lookup.cpp bracket_scan.cpp held_output.cpp)
target_include_directories(watcher_replay PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(watcher_replay PUBLIC watcher detection)
target_link_libraries(voxtrail PRIVATE watcher_replay)

kavri_test(replay_tests tests/replay_test.cpp tests/lookup_test.cpp tests/bracket_scan_test.cpp tests/held_output_test.cpp LIBS watcher_replay testing)
add_dependencies(replay_tests voxtrail make-recording peak-memory)
kavri_fuzzer(fuzz_replay fuzz/fuzz_replay.cpp LIBS watcher_replay)
