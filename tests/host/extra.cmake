# test_host: the host library; the exhaustive colour test runs optimised even in Debug.
target_link_libraries(test_host PRIVATE mokurina_host)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/color_test.cpp PROPERTIES COMPILE_OPTIONS "-O2")
