# What every target of this project is compiled with: interface libraries
# that each target links where it is defined (never options for a
# directory, so that a parent project that adds this one keeps its own
# flags).
#
# vantrel::exact_fp, linked by every target that compiles something:
#  - reproducible arithmetic: no fused multiply-add may change a rounding
#    (GCC contracts by default on aarch64, clang everywhere), and no
#    value-changing optimisation; every build type, compiler and platform
#    gives the same table bytes (-ffp-contract=off -fno-fast-math);
#  - warnings on (-Wall -Wextra);
#  - position-independent code: the library is built shared as well as
#    static from the same objects;
#  - with VANTREL_SANITIZE, AddressSanitizer and UndefinedBehaviorSanitizer.
#
# -fno-fast-math resets -fno-math-errno and -fno-trapping-math wherever it
# comes later on the command line, and a target's own options come before
# those of the libraries it links: so the two options that let loops of
# square roots and divisions vectorise are interface libraries too, linked
# after vantrel::exact_fp (they change no value: errno and the exception
# flags are all they give up):
#  - vantrel::no_math_errno: sqrt without errno handling;
#  - vantrel::no_trapping_math: divisions that may be computed where their
#    result is then discarded.
#
# The language standard (C++20 with the GNU extensions, __float128 in the
# reference tests) is set in the top CMakeLists.txt for this project's
# directories only; a target that wants another says so (the C++17 test of
# vantrel.hpp).  Include directories are not set here: each library names
# its own (target_include_directories), and its users get them by linking it.

add_library(vantrel_exact_fp INTERFACE)
add_library(vantrel::exact_fp ALIAS vantrel_exact_fp)
target_compile_options(vantrel_exact_fp INTERFACE -ffp-contract=off -fno-fast-math -Wall -Wextra)
set_target_properties(vantrel_exact_fp PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)
if(VANTREL_SANITIZE)
  target_compile_options(vantrel_exact_fp INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vantrel_exact_fp INTERFACE -fsanitize=address,undefined)
endif()

add_library(vantrel_no_math_errno INTERFACE)
add_library(vantrel::no_math_errno ALIAS vantrel_no_math_errno)
target_compile_options(vantrel_no_math_errno INTERFACE -fno-math-errno)

add_library(vantrel_no_trapping_math INTERFACE)
add_library(vantrel::no_trapping_math ALIAS vantrel_no_trapping_math)
target_compile_options(vantrel_no_trapping_math INTERFACE -fno-trapping-math)
