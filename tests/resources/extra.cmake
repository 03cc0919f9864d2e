# The resource tests decode the cursors the build generates.
add_dependencies(test_resources mokurina_cursors)
