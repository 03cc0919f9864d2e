#test_advisor : the advisor's measurements and commands, with FFmpeg and stb.
target_link_libraries(test_advisor PRIVATE mokurina_cli_core)
