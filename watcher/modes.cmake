# Recording and live watching: the modes that read the screen through the platform services.
# Included from watcher/CMakeLists.txt after the voxtrail target, whose modes it supplies.
add_library(watcher_modes STATIC system_access.cpp recorder.cpp live.cpp)
target_include_directories(watcher_modes PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(watcher_modes PUBLIC watcher detection analysis capture PRIVATE stdin_close)
target_link_libraries(voxtrail PRIVATE watcher_modes platform_accessibility platform_applications
  platform_process_paths platform_audio)

kavri_test(modes_tests tests/recorder_test.cpp tests/live_test.cpp LIBS watcher_modes platform_process_paths platform_memory testing)
add_dependencies(modes_tests voxtrail)
