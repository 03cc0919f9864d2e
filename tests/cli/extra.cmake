# test_cli: the command's code in process, with FFmpeg and stb; and the built command
# itself, run as a process for the hostile command lines and as the workers of --jobs.
target_link_libraries(test_cli PRIVATE mokurina_cli_core)
add_dependencies(test_cli mokurina)
target_compile_definitions(test_cli PRIVATE MOKURINA_COMMAND="$<TARGET_FILE:mokurina>")
