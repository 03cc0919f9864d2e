# Checks of the real Mokurina.auf under Wine (native build; included by tests/).
#
# mokurina-host.exe, built by the win32 tree (MOKURINA_WIN32_DIR), loads the module
# in a Wine session on a virtual display; the native twin mokurina-native-host runs
# the same commands on the linked-in plug-in; mokurina-wine-compare checks the
# results. The tests share one Wine prefix under this build tree (created by the
# fixture test wine_prefix) and run one at a time (resource lock "wine"); label "wine".

set(WINHOST_DIR ${CMAKE_CURRENT_LIST_DIR})

if(NOT TARGET mokurina_host)
  message(STATUS "Windows checks: the host library is missing, no checks")
  return()
endif()

find_path(MOKURINA_STB_DIR stb_image.h PATH_SUFFIXES stb)
add_executable(mokurina-native-host
  ${WINHOST_DIR}/main_native.cpp ${WINHOST_DIR}/host_runner.cpp ${WINHOST_DIR}/image_io.cpp
  ${WINHOST_DIR}/scene.cpp)
add_executable(mokurina-wine-compare ${WINHOST_DIR}/compare.cpp ${WINHOST_DIR}/image_io.cpp)
foreach(program mokurina-native-host mokurina-wine-compare)
  target_include_directories(${program} SYSTEM PRIVATE ${MOKURINA_STB_DIR})
  target_link_libraries(${program} PRIVATE mokurina_host mokurina_plugin)
endforeach()

set(WINE_OUT ${CMAKE_CURRENT_BINARY_DIR}/wine)
set(SCENE ${WINE_OUT}/scene)

# Where Wine cannot run, and in the sanitizer build (whose Windows side would be the
# same as the plain build's), only the native twin keys the scenes: label "twin".
find_program(MOKURINA_WINE wine)
find_program(MOKURINA_WINESERVER NAMES wineserver PATHS /usr/lib/wine /usr/lib/i386-linux-gnu/wine)
find_program(MOKURINA_XVFB_RUN xvfb-run)
set(WINE_CHECKS ON)
if(NOT MOKURINA_WIN32_DIR OR MOKURINA_SANITIZE)
  set(WINE_CHECKS OFF)
elseif(NOT MOKURINA_WINE OR NOT MOKURINA_WINESERVER OR NOT MOKURINA_XVFB_RUN)
  set(WINE_CHECKS OFF)
  # Said once, and counted as skipped.
  add_test(NAME wine_unavailable
    COMMAND ${CMAKE_COMMAND} -E echo "wine or xvfb-run not found: the Wine checks are skipped")
  set_tests_properties(wine_unavailable PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
endif()

# A prefix of our own under the build tree (so that CI running as root works), no
# prompts for Mono or Gecko, and the ANSI code page of a Japanese system.
set(WINE_ENVIRONMENT
  WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEARCH=win32 WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml=" LC_ALL=ja_JP.UTF-8)
set(WINE_CHECK ${CMAKE_COMMAND}
  -DWINE=${MOKURINA_WINE} -DWINESERVER=${MOKURINA_WINESERVER}
  -DWINE_RUN=${WINHOST_DIR}/run_wine.sh
  -DWINE_HOST=${MOKURINA_WIN32_DIR}/tests/windows/mokurina-host.exe
  -DMODULE=${MOKURINA_WIN32_DIR}/Mokurina.auf
  -DNATIVE_HOST=$<TARGET_FILE:mokurina-native-host>
  -DCOMPARE=$<TARGET_FILE:mokurina-wine-compare>
  -DOUT=${WINE_OUT})

function(mokurina_wine_test name)
  cmake_parse_arguments(T "" "KIND;FRAMES;VERSION;TIMEOUT;CLI;SAVE_HAND_WORK"
                        "ARGS;CLI_ARGS;EXPECT;FIXTURES" ${ARGN})
  if(NOT WINE_CHECKS AND NOT T_KIND STREQUAL "key")
    return()
  endif()
  string(JOIN "|" args ${T_ARGS})
  string(JOIN "|" cli_args ${T_CLI_ARGS})
  string(JOIN "|" expect ${T_EXPECT})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 180)
  endif()
  if(NOT WINE_CHECKS)
    string(REPLACE "wine_" "twin_" name ${name})
    add_test(NAME ${name}
      COMMAND ${WINE_CHECK} -DKIND=key -DNATIVE_ONLY=1 -DNAME=${name} -DFRAMES=${T_FRAMES}
              "-DARGS=${args}" "-DEXPECT=${expect}" "-DSAVE_HAND_WORK=${T_SAVE_HAND_WORK}"
              -P ${WINHOST_DIR}/wine_check.cmake)
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED "${T_FIXTURES}" TIMEOUT ${T_TIMEOUT} LABELS twin)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${WINE_CHECK} -DKIND=${T_KIND} -DNAME=${name} -DFRAMES=${T_FRAMES}
            "-DVERSION=${T_VERSION}" "-DARGS=${args}" "-DEXPECT=${expect}"
            "-DCLI=${T_CLI}" "-DCLI_ARGS=${cli_args}" "-DSAVE_HAND_WORK=${T_SAVE_HAND_WORK}"
            -P ${WINHOST_DIR}/wine_check.cmake)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${WINE_ENVIRONMENT}" RESOURCE_LOCK wine TIMEOUT ${T_TIMEOUT} LABELS wine)
  if(NOT T_KIND STREQUAL "prefix")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "wine_prefix;${T_FIXTURES}")
  endif()
endfunction()

# The prefix: created by the first run (seconds to a minute), reused afterwards.
if(WINE_CHECKS)
  mokurina_wine_test(wine_prefix KIND prefix TIMEOUT 600)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix)
endif()

# The small scene both builds key.
add_test(NAME wine_scene COMMAND mokurina-native-host scene ${SCENE})
set_tests_properties(wine_scene PROPERTIES FIXTURES_SETUP wine_scene)

# ---- Frames: the same edit keyed by Mokurina.auf under Wine and by the native build --
# mokurina_wine_key(name [SET NAME=VALUE ...] [VIEWS i j k] [HOST_ARGS ...] [HAND_WORK]
#                   [NO_CLI] EXPECT ...)
# keys the scene's subject0 against its background (with HAND_WORK: subject0 and
# subject1 with the hand-work file, saved again at the end), under Wine, with the native twin and, unless
# NO_CLI, with the mokurina command; EXPECT adds conditions on the Wine frame.
set(CB1_ITEMS INPUT_A EGLINE_A)
set(CB2_ITEMS INPUT_B EGLINE_B)
set(CB3_ITEMS EGLINE_A EGLINE_B INNER_EG)

function(mokurina_wine_key name)
  cmake_parse_arguments(K "HAND_WORK;NO_CLI" "" "SET;VIEWS;HOST_ARGS;EXPECT" ${ARGN})
  set(frames 1)
  set(saved "")
  if(K_HAND_WORK)
    set(frames 2)
    set(saved ${SCENE}/hand_work.csv)
    set(host_args --input ${SCENE}/subject0.png --input ${SCENE}/subject1.png
        --background ${SCENE}/background.png --background ${SCENE}/background.png
        --hand-work ${SCENE}/hand_work.csv)
    set(cli_args ${SCENE}/subject%d.png -b ${SCENE}/background.png
        --hand-work ${SCENE}/hand_work.csv)
  else()
    set(host_args --input ${SCENE}/subject0.png --background ${SCENE}/background.png)
    set(cli_args ${SCENE}/subject0.png -b ${SCENE}/background.png)
  endif()
  foreach(setting ${K_SET})
    list(APPEND host_args --set ${setting})
    list(APPEND cli_args --set ${setting})
  endforeach()
  if(K_VIEWS)
    foreach(k 1 2 3)
      math(EXPR i "${k} - 1")
      list(GET K_VIEWS ${i} item)
      list(GET CB${k}_ITEMS ${item} item_name)
      list(APPEND host_args --view${k} ${item})
      list(APPEND cli_args --view${k} ${item_name})
    endforeach()
  endif()
  list(APPEND host_args ${K_HOST_ARGS})
  set(cli "")
  if(TARGET mokurina AND NOT K_NO_CLI)
    set(cli $<TARGET_FILE:mokurina>)
  endif()
  mokurina_wine_test(wine_key_${name} KIND key FRAMES ${frames} CLI "${cli}" SAVE_HAND_WORK "${saved}"
                     ARGS ${host_args} CLI_ARGS ${cli_args} EXPECT ${K_EXPECT}
                     FIXTURES wine_scene)
endfunction()

set(KEYED --differs-from ${SCENE}/subject0.png)
mokurina_wine_key(default EXPECT ${KEYED})
mokurina_wine_key(mask_type_0 SET mask_type=0 EXPECT --same-as ${SCENE}/subject0.png)
mokurina_wine_key(mask_type_1 SET mask_type=1 mask_color1=4 EXPECT ${KEYED})
mokurina_wine_key(mask_type_2 SET mask_type=2 mask_color1=3 mask_color2=6 EXPECT ${KEYED})
mokurina_wine_key(mask_type_3 SET mask_type=3 mask_color1=0 mask_color2=7 EXPECT ${KEYED})
mokurina_wine_key(precise_chroma SET precise_chroma=1 EXPECT ${KEYED})
mokurina_wine_key(precise_chroma_wide SET precise_chroma=1 chroma_width=255 mask_type=3
                  EXPECT ${KEYED})
# A narrow tolerance: the grain of the takes leaves most pixels to the key's estimates,
# and the pixels of this scene nearest the threshold to its double-precision stages.
mokurina_wine_key(precise_chroma_narrow SET precise_chroma=1 chroma_width=11 mask_type=3
                  EXPECT ${KEYED})
mokurina_wine_key(stages_off SET edge_fill=0 despeckle_before_fill=0 inner_edge_overlay=0
                  erase_large_grains=0 strong_rounding=0 EXPECT ${KEYED})
mokurina_wine_key(stages_strong SET chroma_width=30 edge_fill=1 grain_pixels=15
                  round_strength=10 edge_split_pct=30 edge_sens_upper=250 edge_sens_lower=1
                  EXPECT ${KEYED})
mokurina_wine_key(split_view SET debug_split=1 EXPECT ${KEYED})
mokurina_wine_key(split_view_edges SET debug_split=1 VIEWS 1 1 0 EXPECT ${KEYED})
mokurina_wine_key(split_view_b SET debug_split=1 mask_type=2 VIEWS 0 0 1 EXPECT ${KEYED})
mokurina_wine_key(background_view SET show_background=1 EXPECT --same-as ${SCENE}/background.png)
mokurina_wine_key(wide_stride HOST_ARGS --stride 301 NO_CLI EXPECT ${KEYED})
mokurina_wine_key(hand_work HAND_WORK EXPECT --differs-from ${SCENE}/subject%d.png)

# ---- Probes of the platform and of the module -----------------------------------------
mokurina_wine_test(wine_linedda KIND linedda)
foreach(version 0.99c 0.99d 0.99 0.99c1)
  mokurina_wine_test(wine_controls_${version} KIND controls VERSION ${version})
endforeach()
mokurina_wine_test(wine_cursors KIND cursors)
