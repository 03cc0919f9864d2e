# `mokurina serve`: the local web host. cpp-httplib serves the page, libjpeg(-turbo)
# encodes the preview; the page's files and the pen cursors are built into the program.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)

file(GLOB SERVE_WEB_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/*)
set(SERVE_CURSOR_DIR ${PROJECT_BINARY_DIR}/resources/cursors)
set(SERVE_CURSOR_FILES)
foreach(tip 1 2 3 4 5)
  list(APPEND SERVE_CURSOR_FILES ${SERVE_CURSOR_DIR}/pen${tip}_normal.cur
       ${SERVE_CURSOR_DIR}/pen${tip}_large.cur)
endforeach()
set(SERVE_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/serve_assets_data.cpp)
add_custom_command(
  OUTPUT ${SERVE_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${SERVE_ASSETS_CPP}
          "-DFILES=${SERVE_WEB_FILES};${SERVE_CURSOR_FILES}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_files.cmake
  DEPENDS ${SERVE_WEB_FILES} ${SERVE_CURSOR_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/embed_files.cmake
  COMMENT "Embedding the serve page and the pen cursors"
  VERBATIM)
add_custom_target(mokurina_serve_assets DEPENDS ${SERVE_ASSETS_CPP})
add_dependencies(mokurina_serve_assets mokurina_cursors)
target_sources(mokurina_cli_core PRIVATE ${SERVE_ASSETS_CPP})
add_dependencies(mokurina_cli_core mokurina_serve_assets)
target_link_libraries(mokurina_cli_core PUBLIC PkgConfig::HTTPLIB PkgConfig::JPEG)
