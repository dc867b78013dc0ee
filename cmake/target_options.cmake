# What every target of this project is compiled with, set on each target
# (never for a directory, so that a parent project that adds this one keeps
# its own flags):
#  - reproducible arithmetic: no fused multiply-add may change a rounding,
#    and no value-changing optimisation; every build type gives the same
#    table bytes (-ffp-contract=off -fno-fast-math);
#  - warnings on (-Wall -Wextra);
#  - position-independent code: the library is built shared as well as
#    static from the same objects;
#  - C++20 with the GNU extensions (__float128 in the reference tests),
#    unless the target asks for another standard (the C++17 test of
#    vantrel.hpp);
#  - with VANTREL_SANITIZE, AddressSanitizer and UndefinedBehaviorSanitizer.
# These options come first on a target's command line, so that the target's
# own (-fno-math-errno after -fno-fast-math, say) have the last word.
#
# Include directories are not set here: each library names its own
# (target_include_directories), and its users get them by linking it.

set(VANTREL_COMPILE_OPTIONS -ffp-contract=off -fno-fast-math -Wall -Wextra)
set(VANTREL_LINK_OPTIONS)
if(VANTREL_SANITIZE)
  list(APPEND VANTREL_COMPILE_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer)
  list(APPEND VANTREL_LINK_OPTIONS -fsanitize=address,undefined)
endif()

# The targets defined in `dir` and the directories below it.
function(vantrel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vantrel_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives every compiled target below `dir` the options above.
function(vantrel_apply_target_options dir)
  vantrel_targets_below(${dir} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()  # header-only libraries and custom targets compile nothing
    endif()
    target_compile_options(${t} BEFORE PRIVATE ${VANTREL_COMPILE_OPTIONS})
    set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # A standard the target chose itself differs from the one every target
    # starts with (the parent's CMAKE_CXX_STANDARD, or none).
    get_target_property(standard ${t} CXX_STANDARD)
    if(NOT standard OR standard STREQUAL "${CMAKE_CXX_STANDARD}")
      target_compile_features(${t} PRIVATE cxx_std_20)
      set_target_properties(${t} PROPERTIES CXX_EXTENSIONS ON)
    endif()
    if(VANTREL_LINK_OPTIONS AND type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      target_link_options(${t} PRIVATE ${VANTREL_LINK_OPTIONS})
    endif()
  endforeach()
endfunction()
