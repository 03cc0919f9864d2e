# test_cli: the command's code in process, with FFmpeg and stb.
target_link_libraries(test_cli PRIVATE mokurina_cli_core)
