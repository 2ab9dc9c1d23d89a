# Compiler warnings for our own sources only. JUCE's modules are system includes for every target,
# and the JUCE sources compiled into the product library and the host kit get no warning flags:
# what the build prints is ours to fix.
#
# The set is JUCE's recommended list for the compiler (-Wshadow and -Wsign-conversion among them).
# With VYR_WARNINGS_AS_ERRORS (on by default, so the test command and CI fail on a new warning)
# every warning in our sources stops the build.

option(VYR_WARNINGS_AS_ERRORS "Treat compiler warnings in our own sources as errors" ON)

get_target_property(VYR_WARNING_FLAGS juce::juce_recommended_warning_flags INTERFACE_COMPILE_OPTIONS)
if(NOT VYR_WARNING_FLAGS)
    set(VYR_WARNING_FLAGS "")
endif()
# GCC notes "the ABI for passing parameters with 32-byte alignment has changed in GCC 4.6" wherever
# an eight-lane (AVX2) vector crosses a function boundary by value. The hazard it names is linking
# code built by a GCC older than 4.6 against ours, which never happens here (one compiler builds
# everything); that the lane code computes the same whether or not the optimiser inlines it is what
# the unoptimised DSP tests check (tests/unoptimised/, in the test command). So the note is off.
list(APPEND VYR_WARNING_FLAGS $<$<CXX_COMPILER_ID:GNU>:-Wno-psabi>)
if(VYR_WARNINGS_AS_ERRORS)
    list(APPEND VYR_WARNING_FLAGS -Werror)
endif()

# A target all of whose own sources are ours (tests, benchmarks, tools).
function(vyr_warnings_for_target target)
    target_compile_options(${target} PRIVATE ${VYR_WARNING_FLAGS})
endfunction()

# Our sources in a target that also compiles JUCE's (the product library, the host kit).
function(vyr_warnings_for_sources target)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${VYR_WARNING_FLAGS}")
endfunction()
