# What makes a whole build from nothing (a CI run, a fresh clone) affordable on two cores.
#
# The linker: lld when the tool chain has it. Every test executable links every module's library
# (with the sanitizers' run-time); lld does that several times faster than the default linker.
#
# No precompiled headers: measured on this code base with GCC, loading the shared header (about
# 130 MB for nlohmann/json, GoogleTest and the standard library) cost a small source more
# processor time than it saved a large one, whose time goes to code generation, not parsing.
include(CheckLinkerFlag)
option(QUILLANCE_LLD "Link with lld when it is installed" ON)
if(QUILLANCE_LLD)
  check_linker_flag(CXX -fuse-ld=lld QUILLANCE_HAS_LLD)
  if(QUILLANCE_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# A test executable's sources compile as one translation unit. Most of a test source's compile
# time is not its own code but what every source repeats: parsing GoogleTest and nlohmann/json and
# generating (and, under the sanitizers, instrumenting) the same template instances again. Compiled
# together, the fifteen sources of one executable took 33 s of processor time under the sanitizers
# where they took 407 s apart, one after the other on one core. So that sources can share a unit,
# a test source whose helpers would meet another's keeps them in a namespace named after its file.
# A developer editing one test source may turn this off to recompile that source alone.
option(QUILLANCE_UNITY_TESTS "Compile each test executable's sources as one translation unit" ON)

# A module's library compiles as one translation unit too, for the same reason: its sources repeat
# the same headers and the same JSON and SQLite instantiations. In the optimized build the
# libraries' sources took about 1,100 s of processor time one by one and about 300 s as one unit
# per module, which is most of what a whole build from nothing costs on a small machine. The
# program built that way ran the benchmark suite as fast as the one built source by source (the
# same medians within a run's noise, each build run twice in turn on the same cores).
# Together the sources of a module share one scope, so a name a source keeps to itself (in its
# unnamed namespace) must be unique within its module: two such helpers of one name and different
# parameters would otherwise join one overload set, and a call could silently reach the other
# source's helper. Two of one name and one signature, or two variables or types of one name, do
# not compile. A developer editing one library source may turn this off to recompile that source
# alone.
option(QUILLANCE_UNITY_MODULES "Compile each module's library sources as one translation unit" ON)

# In the optimized build with debug information, every source gets line tables only (-g1): what a
# backtrace, perf's source lines and a crash report read. GCC's debug level never changes the
# machine code (the disassembly of the libraries' objects built both ways is identical), while the
# full information about every variable of optimized code was a quarter of the whole build's
# processor time. To inspect variables in a debugger, build Debug or turn this off.
option(QUILLANCE_LINE_TABLES_ONLY "Optimized build with debug information: line tables only (-g1)" ON)
if(QUILLANCE_LINE_TABLES_ONLY)
  add_compile_options("$<$<CONFIG:RelWithDebInfo>:-g1>")
endif()

# quillance_test_executables(<dir>): what every test executable (a target that links GoogleTest)
# defined in <dir> or below compiles with. Applied once, after every directory is added, so a new
# test executable needs nothing of its own.
#
# In the optimized build with debug information, the tests' own sources get line tables only
# (-g1) and no optimization (-O0): the libraries and programs they test keep -O2, so what runs
# under test is what ships. Full debug information of optimized code made a test source's compile
# more than twice as long (tracking every variable through the optimizer), and optimizing a test
# source's GoogleTest and JSON instantiations cost another third of its processor time, for code
# that runs once per assertion. Line tables keep what a failing test's backtrace needs. A Debug
# build of the tests keeps its full debug information.
function(quillance_test_executables dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(libs ${t} LINK_LIBRARIES)
      if(libs MATCHES "GTest::")
        target_compile_options(${t} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-g1;-O0>")
        if(QUILLANCE_UNITY_TESTS)
          set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
        endif()
        # The harnesses that kill a process at random points, and the random runs that compare
        # a scoped check with the whole one, run every step several times slower under the
        # sanitizers; there they kill fewer times and take fewer steps.
        if(QUILLANCE_SANITIZE)
          target_compile_definitions(${t} PRIVATE QUILLANCE_FEWER_KILLS=1 QUILLANCE_SHORTER_RUNS=1)
        endif()
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    quillance_test_executables("${d}")
  endforeach()
endfunction()
