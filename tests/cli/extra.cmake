# test_cli: the command's code in process, with FFmpeg and stb.
target_link_libraries(test_cli PRIVATE mokurina_cli_core)
# The --jobs tests start the built command as their workers and run it as a child.
add_dependencies(test_cli mokurina)
target_compile_definitions(test_cli PRIVATE MOKURINA_COMMAND="$<TARGET_FILE:mokurina>")
