# The distribution's hardening for everything built here (the tool, the stand-in service, the
# tests), as Debian builds its own packages with DEB_BUILD_MAINT_OPTIONS=hardening=+all:
#
#   stack protector       -fstack-protector-strong
#   fortified functions   -D_FORTIFY_SOURCE=2 (or what dpkg-buildflags gives, e.g. 3), in
#                         optimised builds only: glibc checks nothing without optimisation
#   format strings        -Wformat -Werror=format-security
#   stack clash           -fstack-clash-protection
#   control flow          -fcf-protection (x86)
#   position independent  -fPIE, executables linked -pie
#   read-only relocations -Wl,-z,relro and immediate binding -Wl,-z,now (full RELRO: the GOT
#                         is read-only once the program runs)
#
# The flags come from dpkg-buildflags where it is installed, so that a newer Debian's choices
# (_FORTIFY_SOURCE=3, branch protection on other architectures) are taken as they come; what it
# does not give (older dpkg leaves out stack clash and control flow), or everything where there
# is no dpkg-buildflags, comes from the fixed set above. Every flag is kept only when the
# compiler or linker accepts it. Only hardening flags are taken: optimisation, debug information
# and path maps stay with the build type.
#
# Under the sanitizers (QUELLON_SANITIZE, also the fuzz build) everything but _FORTIFY_SOURCE
# applies: AddressSanitizer checks those calls itself, and the fortified variants would bypass
# its interceptors.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

# The hardening flags among those dpkg-buildflags gives for KIND (CPPFLAGS, CXXFLAGS, LDFLAGS).
function(quellon_dpkg_hardening_flags kind out)
  set(flags "")
  if(QUELLON_DPKG_BUILDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${QUELLON_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE given OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0)
      separate_arguments(given UNIX_COMMAND "${given}")
      foreach(flag IN LISTS given)
        if(flag MATCHES "^(-fstack-protector|-D_FORTIFY_SOURCE=|-Wformat|-Werror=format-security$|-fstack-clash-protection$|-fcf-protection|-mbranch-protection=|-Wl,-z,(relro|now)$)")
          list(APPEND flags ${flag})
        endif()
      endforeach()
    endif()
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# FEATURE_REGEX: whether dpkg-buildflags gave the feature; otherwise FALLBACK (a list) is used.
function(quellon_pick_flags given feature_regex fallback out)
  set(picked "")
  foreach(flag IN LISTS given)
    if(flag MATCHES "${feature_regex}")
      list(APPEND picked ${flag})
    endif()
  endforeach()
  if(NOT picked)
    set(picked ${fallback})
  endif()
  set(${out} ${${out}} ${picked} PARENT_SCOPE)
endfunction()

# Keeps the compiler flags of FLAGS that the C++ compiler accepts, warning about the others.
# Each is tried after those kept before it (-Werror=format-security needs -Wformat).
function(quellon_supported_compile_flags flags out)
  set(kept "")
  foreach(flag IN LISTS flags)
    string(MAKE_C_IDENTIFIER "QUELLON_HAS${flag}" variable)
    string(JOIN " " CMAKE_REQUIRED_FLAGS ${kept})
    check_cxx_compiler_flag(${flag} ${variable})
    if(${variable})
      list(APPEND kept ${flag})
    else()
      message(WARNING "hardening: the compiler does not take ${flag}; built without it")
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(quellon_supported_link_flags flags out)
  set(kept "")
  foreach(flag IN LISTS flags)
    string(MAKE_C_IDENTIFIER "QUELLON_LINKS${flag}" variable)
    check_linker_flag(CXX ${flag} ${variable})
    if(${variable})
      list(APPEND kept ${flag})
    else()
      message(WARNING "hardening: the linker does not take ${flag}; linked without it")
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

find_program(QUELLON_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(QUELLON_DPKG_BUILDFLAGS)
quellon_dpkg_hardening_flags(CPPFLAGS _dpkg_cpp)
quellon_dpkg_hardening_flags(CXXFLAGS _dpkg_cxx)
quellon_dpkg_hardening_flags(LDFLAGS _dpkg_ld)

set(_compile "")
quellon_pick_flags("${_dpkg_cxx}" "^-fstack-protector" -fstack-protector-strong _compile)
quellon_pick_flags("${_dpkg_cxx}" "^-W(error=)?format" "-Wformat;-Werror=format-security" _compile)
quellon_pick_flags("${_dpkg_cxx}" "^-fstack-clash-protection$" -fstack-clash-protection _compile)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  quellon_pick_flags("${_dpkg_cxx}" "^-fcf-protection" -fcf-protection _compile)
else()
  quellon_pick_flags("${_dpkg_cxx}" "^-mbranch-protection=" "" _compile)
endif()
list(APPEND _compile -fPIE)
quellon_supported_compile_flags("${_compile}" _compile)

set(_fortify "")
quellon_pick_flags("${_dpkg_cpp}" "^-D_FORTIFY_SOURCE=" -D_FORTIFY_SOURCE=2 _fortify)

set(_link "")
quellon_pick_flags("${_dpkg_ld}" "^-Wl,-z,relro$" -Wl,-z,relro _link)
quellon_pick_flags("${_dpkg_ld}" "^-Wl,-z,now$" -Wl,-z,now _link)
quellon_supported_link_flags("${_link}" _link)
quellon_supported_link_flags(-pie _pie)

add_compile_options(${_compile})
if(NOT QUELLON_SANITIZE)
  # A compiler that defines _FORTIFY_SOURCE itself would warn about the redefinition.
  set(_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${_optimised}:-U_FORTIFY_SOURCE>" "$<${_optimised}:${_fortify}>")
endif()
add_link_options(${_link} "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${_pie}>")

if(QUELLON_SANITIZE)
  set(_fortify "(no _FORTIFY_SOURCE: sanitizer build)")
endif()
string(JOIN " " _summary ${_compile} ${_fortify} ${_link} ${_pie})
message(STATUS "Hardening: ${_summary}")
