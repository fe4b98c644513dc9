# Shared helpers for the project's targets.

# Compiler flags for everything built below the top folder.
macro(orvex_apply_build_flags)
  add_compile_options(-Wall -Wextra)
  add_compile_definitions(ORVEX_VERSION="${PROJECT_VERSION}")
  if(ORVEX_SANITIZE AND ORVEX_TSAN)
    message(FATAL_ERROR "ORVEX_SANITIZE and ORVEX_TSAN cannot be combined")
  endif()
  if(ORVEX_SANITIZE OR ORVEX_TSAN)
    # Sanitizer builds carry full debug information in every test; compressed, a whole build
    # takes a few gigabytes of disk instead of tens.
    add_compile_options(-gz)
    add_link_options(-gz)
  endif()
  if(ORVEX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined,float-cast-overflow
                        -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  endif()
  if(ORVEX_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(ORVEX_TSAN=1)
  endif()
endmacro()

# orvex_add_library(<target> LIBS <deps...>)
# Builds every .cpp/.h below the current folder (except main.cpp) into one
# library. The folder's parent is the include root, so code includes
# "foundation/texthelper.h", "engine/devices/generatorvirtualdevice.h" and so on.
function(orvex_add_library target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  else()
    # A layer that has no code yet still exists, so upper layers can link it.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# orvex_add_tests(LIBS <deps...>)
# Every tst_*.cpp in the current folder becomes one test executable and one
# CTest test of the same name. A test may need extra sources or data: give it
# its own add_executable in the folder's CMakeLists instead.
function(orvex_add_tests)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    orvex_add_test(${name} SOURCES ${src} LIBS ${ARG_LIBS} TIMEOUT ${ARG_TIMEOUT})
  endforeach()
endfunction()

# orvex_add_test(<name> SOURCES <files...> LIBS <deps...> [TIMEOUT s])
function(orvex_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    ORVEX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    ORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set(env "QT_QPA_PLATFORM=offscreen;QTEST_DISABLE_STACK_DUMP=1;QT_LOGGING_RULES=qt.bluetooth*=false")
  if(ORVEX_TSAN)
    # Qt is not built with ThreadSanitizer; the file lists reports that lie wholly inside Qt.
    list(APPEND env "TSAN_OPTIONS=halt_on_error=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan-qt.supp")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# orvex_concurrency_tests(<test names...>)
# Marks tests that exercise several threads: they carry the CTest label "concurrency" and are
# built by the target concurrency_tests, which the test command runs under ThreadSanitizer.
function(orvex_concurrency_tests)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS concurrency)
  add_dependencies(concurrency_tests ${ARGN})
endfunction()
