# test_keying_stages: the exhaustive check of the cube roots runs optimised even in Debug and
# judges the C library's pow by the compiler's quad-precision library where it exists.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/lab_power_test.cpp PROPERTIES COMPILE_OPTIONS "-O2")
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LIBRARIES quadmath)
check_cxx_source_compiles("
#include <quadmath.h>
int main() { __float128 x = 2; return powq(x, x) > 3 ? 0 : 1; }" MOKURINA_HAVE_QUADMATH)
unset(CMAKE_REQUIRED_LIBRARIES)
if(MOKURINA_HAVE_QUADMATH)
  target_link_libraries(test_keying_stages PRIVATE quadmath)
  target_compile_definitions(test_keying_stages PRIVATE MOKURINA_HAVE_QUADMATH=1)
endif()
# The plain reference formulas, which the tests evaluate for every pixel they compare.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/reference.cpp PROPERTIES COMPILE_OPTIONS "-O2")
