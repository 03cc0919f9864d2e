# One check of the Windows test host, run by ctest as a script (cmake -P):
#
#   KIND=prefix    creates the Wine prefix once (wineboot -i); later runs find it ready
#   KIND=key       keys with mokurina-host.exe under Wine and with the native twin, and
#                  compares the frames (NAME, ARGS, FRAMES, EXPECT); with CLI set, the
#                  mokurina command keys the same edit (CLI_ARGS) and its PNG output is
#                  compared with Wine's; with NATIVE_ONLY set, only the native twin runs;
#                  with SAVE_HAND_WORK (a file) set, both builds save their hand-work log,
#                  which must be that file byte for byte
#   KIND=linedda, controls (VERSION), cursors
#                  runs the probe under Wine and checks what it printed
#
# Lists (ARGS, CLI_ARGS, EXPECT) come with "|" between their items.

string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" expect "${EXPECT}")
string(REPLACE "|" ";" cli_args "${CLI_ARGS}")

function(run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ${RUN_OPTIONS})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}): ${ARGN}")
  endif()
endfunction()

set(ENV{WINE} "${WINE}")
set(ENV{WINESERVER} "${WINESERVER}")

if(KIND STREQUAL "prefix")
  set(ready "$ENV{WINEPREFIX}/.mokurina-ready")
  if(NOT EXISTS "${ready}")
    file(REMOVE_RECURSE "$ENV{WINEPREFIX}")
    run_or_fail("creating the Wine prefix" ${WINE_RUN} wineboot -i)
    file(WRITE "${ready}" "")
  endif()
  return()
endif()

file(MAKE_DIRECTORY "${OUT}")
set(wine_host ${WINE_RUN} ${WINE_HOST} --module ${MODULE})

if(KIND STREQUAL "key")
  if(NOT FRAMES)
    set(FRAMES 1)
  endif()
  set(suffix "")
  if(FRAMES GREATER 1)
    set(suffix ".%d")
  endif()
  set(native_save "")
  set(wine_save "")
  if(SAVE_HAND_WORK)
    set(native_save --save-hand-work ${OUT}/${NAME}.native.csv)
    set(wine_save --save-hand-work ${OUT}/${NAME}.wine.csv)
  endif()
  run_or_fail("the native twin" ${NATIVE_HOST} key ${args} ${native_save}
              --out ${OUT}/${NAME}.native${suffix}.png --out-yc ${OUT}/${NAME}.native${suffix}.yc)
  # Without Wine the native frames stand in for Wine's, so that EXPECT still applies.
  set(windows native)
  if(NOT NATIVE_ONLY)
    set(windows wine)
    run_or_fail("mokurina-host.exe under Wine" ${wine_host} key ${args} ${wine_save}
                --out ${OUT}/${NAME}.wine${suffix}.png --out-yc ${OUT}/${NAME}.wine${suffix}.yc)
  endif()
  if(CLI)
    run_or_fail("the mokurina command" ${CLI} key ${cli_args} -q -y
                -o ${OUT}/${NAME}.cli${suffix}.png)
  endif()
  math(EXPR last "${FRAMES} - 1")
  set(failed "")
  foreach(n RANGE ${last})
    set(s "")
    if(FRAMES GREATER 1)
      set(s ".${n}")
    endif()
    set(frame_expect "")
    foreach(e ${expect})
      string(REPLACE "%d" "${n}" e "${e}")
      list(APPEND frame_expect "${e}")
    endforeach()
    message(STATUS "frame ${n}: ${windows} and native")
    execute_process(COMMAND ${COMPARE} frames ${OUT}/${NAME}.${windows}${s}.yc
                            ${OUT}/${NAME}.native${s}.yc
                            --png ${OUT}/${NAME}.${windows}${s}.png ${OUT}/${NAME}.native${s}.png
                            ${frame_expect}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      list(APPEND failed ${n})
    endif()
    if(CLI)
      message(STATUS "frame ${n}: wine and the mokurina command")
      execute_process(COMMAND ${COMPARE} images ${OUT}/${NAME}.${windows}${s}.png
                              ${OUT}/${NAME}.cli${s}.png
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        list(APPEND failed "${n}(mokurina)")
      endif()
    endif()
  endforeach()
  # The saved log: the same bytes from both builds, and those of the file loaded.
  if(SAVE_HAND_WORK)
    foreach(saved ${OUT}/${NAME}.${windows}.csv ${OUT}/${NAME}.native.csv)
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SAVE_HAND_WORK} ${saved}
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        list(APPEND failed "(saved hand-work file ${saved} is not ${SAVE_HAND_WORK})")
      endif()
    endforeach()
  endif()
  if(failed)
    message(FATAL_ERROR "frames ${failed} differ")
  endif()
  return()
endif()

set(report ${OUT}/${NAME}.txt)
set(RUN_OPTIONS OUTPUT_FILE ${report})
if(KIND STREQUAL "linedda")
  run_or_fail("the LineDDA probe under Wine" ${wine_host} linedda)
  unset(RUN_OPTIONS)
  run_or_fail("the LineDDA comparison" ${COMPARE} linedda ${report})
elseif(KIND STREQUAL "controls")
  run_or_fail("the controls probe under Wine" ${wine_host} controls ${VERSION})
  unset(RUN_OPTIONS)
  run_or_fail("the controls check" ${COMPARE} controls ${report} ${VERSION})
elseif(KIND STREQUAL "cursors")
  run_or_fail("the cursors probe under Wine" ${wine_host} cursors)
  unset(RUN_OPTIONS)
  run_or_fail("the cursors check" ${COMPARE} cursors ${report})
else()
  message(FATAL_ERROR "unknown KIND ${KIND}")
endif()
