# The browser test of `mokurina serve`: node runs Playwright (tests/browser/node_modules,
# installed by scripts/bootstrap from the lockfile) with the chromium found on PATH.
find_program(MOKURINA_NODE node)
if(MOKURINA_NODE)
  add_test(NAME browser_serve
           COMMAND ${MOKURINA_NODE} ${CMAKE_CURRENT_LIST_DIR}/serve.test.mjs)
  set_tests_properties(browser_serve PROPERTIES
    ENVIRONMENT "MOKURINA=$<TARGET_FILE:mokurina>;MOKURINA_MAKE_SAMPLE=$<TARGET_FILE:mokurina_make_sample>"
    TIMEOUT 180)
else()
  message(WARNING "node not found: the browser test of mokurina serve is not run (scripts/bootstrap installs it)")
endif()
