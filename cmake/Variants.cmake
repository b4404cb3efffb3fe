# A library and its copies for the tests, each compiled only where its flags
# differ: NAME as it ships; NAME_checked for the tests without a JVM, with
# ASan and UBSan on the PC, and NAME itself (an alias) in a tree where NAME
# is sanitized already or nothing is (the board's, under the emulator);
# NAME_fuzz with the fuzzers' coverage in the sanitizer tree, when FUZZ is
# given. A library without CHECKED has no copy for the tests.
function(jtuvra_variants name type)
  cmake_parse_arguments(PARSE_ARGV 2 opt "CHECKED;FUZZ" "" "")
  add_library(${name} ${type} ${opt_UNPARSED_ARGUMENTS})
  if(opt_CHECKED AND JTUVRA_SANITIZE_UNIT_TESTS AND NOT JTUVRA_SANITIZE_ALL)
    add_library(${name}_checked ${type} ${opt_UNPARSED_ARGUMENTS})
    # Only the library's own files compile sanitized; whatever links it
    # takes the runtime.
    target_compile_options(${name}_checked PRIVATE ${JTUVRA_SANITIZE_FLAGS})
    target_link_options(${name}_checked INTERFACE ${JTUVRA_SANITIZE_FLAGS})
  elseif(opt_CHECKED)
    add_library(${name}_checked ALIAS ${name})
  endif()
  if(JTUVRA_SANITIZE_ALL AND opt_FUZZ)
    add_library(${name}_fuzz ${type} ${opt_UNPARSED_ARGUMENTS})
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Links each of the variants of a library to the same
# variant of each library given, or to the library itself where that has
# none: jtuvra_variant_link(name PUBLIC|PRIVATE|INTERFACE library...).
function(jtuvra_variant_link name scope)
  jtuvra_variants_of(${name})
  foreach(variant ${JTUVRA_VARIANTS})
    string(REPLACE ${name} "" suffix ${variant})
    set(libraries)
    foreach(library ${ARGN})
      if(TARGET ${library}${suffix})
        list(APPEND libraries ${library}${suffix})
      else()
        list(APPEND libraries ${library})
      endif()
    endforeach()
    target_link_libraries(${variant} ${scope} ${libraries})
  endforeach()
endfunction()

# Sets JTUVRA_VARIANTS to the libraries built for name (its aliases left out).
function(jtuvra_variants_of name)
  set(variants)
  foreach(suffix "" _checked _fuzz)
    if(TARGET ${name}${suffix})
      get_target_property(aliased ${name}${suffix} ALIASED_TARGET)
      if(NOT aliased)
        list(APPEND variants ${name}${suffix})
      endif()
    endif()
  endforeach()
  set(JTUVRA_VARIANTS ${variants} PARENT_SCOPE)
endfunction()
