# Warnings for every target of the project; sanitizers when asked.
add_library(quillbox_options INTERFACE)
target_compile_options(quillbox_options INTERFACE -Wall -Wextra -Wpedantic)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 warns falsely about std::string concatenation at -O2 and above
  # (its bug 105329); the warning is of no use there.
  target_compile_options(quillbox_options INTERFACE -Wno-restrict)
endif()
if(QUILLBOX_WERROR)
  target_compile_options(quillbox_options INTERFACE -Werror)
endif()
if(QUILLBOX_FUZZ)
  # Every library gets coverage instrumentation; only fuzzer mains link libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(QUILLBOX_SANITIZE)
  target_compile_options(quillbox_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillbox_options INTERFACE -fsanitize=address,undefined)
endif()

# Declares a module library: sources under src/, public headers under include/.
# SHARED for the platform layers that host and plug-in bundle must share: one
# class registry, one run loop, one settings store per process.
function(quillbox_module name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE quillbox_options ${ARG_PRIVATE_DEPS})
endfunction()
