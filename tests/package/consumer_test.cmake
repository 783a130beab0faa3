# One consumer of orv, picked by MODE:
#   install           installs this build into WORK_DIR/prefix (the others that need it wait)
#   find_package      builds examples/consumer against the installation and runs it
#   pkg_config        compiles the example with the flags pkg-config gives (exit 77: no tool)
#   add_subdirectory  configures tests/package/subproject, which takes orv in by
#                     add_subdirectory, and builds and runs it when BUILD_SUBDIRECTORY is set
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)
set(example ${ORV_SOURCE_DIR}/examples/consumer)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

# The demo prints the shelf it built, then both stores.
function(check_demo program)
    run(${program})
    foreach(expected IN ITEMS "shelf \"Poetry\" holds 3 books" "  \"Odes\" \\(1819\\)"
                              "favourite: \"Leaves\"" "text store, [0-9]+ bytes:"
                              "\\[SHELF\\]Bk:2::\"Odes\"1819;" "binary store, [0-9]+ bytes: "
                              "read from text: shelf \"Poetry\" holds 3 books"
                              "read from binary: shelf \"Poetry\" holds 3 books")
        if(NOT output MATCHES "${expected}")
            message(FATAL_ERROR "${program}: no line matching '${expected}' in:\n${output}")
        endif()
    endforeach()
    message(STATUS "${output}")
endfunction()

# The program's own shelf-store reads the shelf's stores through its classes, both ways; the
# installed orv-store, which lacks them, checks their structure and converts by the tokens.
function(check_shelf_store dir)
    set(store ${dir}/shelf-store)
    run(${store} --version)
    if(NOT output STREQUAL "shelf-store ${VERSION}\n")
        message(FATAL_ERROR "shelf-store --version said: ${output}")
    endif()
    run(${dir}/shelf_demo ${dir}/shelf.dat)
    run(${store} verify ${dir}/shelf.dat)
    if(NOT output STREQUAL "${dir}/shelf.dat: ok\n")
        message(FATAL_ERROR "shelf-store verify said: ${output}")
    endif()
    run(${store} convert ${dir}/shelf.dat ${dir}/shelf.bin)
    run(${store} verify ${dir}/shelf.bin)
    run(${store} convert ${dir}/shelf.bin ${dir}/again.dat)
    run(${CMAKE_COMMAND} -E compare_files ${dir}/shelf.dat ${dir}/again.dat)
    run(${prefix}/${BINDIR}/orv-store verify ${dir}/shelf.bin)
    if(NOT output STREQUAL "${dir}/shelf.bin: ok (structure only; no class for [SHELF]Shf)\n")
        message(FATAL_ERROR "orv-store verify of a shelf store said: ${output}")
    endif()
    run(${prefix}/${BINDIR}/orv-store convert ${dir}/shelf.bin ${dir}/tokens.dat)
    run(${CMAKE_COMMAND} -E compare_files ${dir}/shelf.dat ${dir}/tokens.dat)
    execute_process(COMMAND ${store} verify ${dir}/missing.dat RESULT_VARIABLE result
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 1 OR NOT output MATCHES "missing.dat: No such file")
        message(FATAL_ERROR "shelf-store verify of a missing file (${result}): ${output}")
    endif()
    execute_process(COMMAND ${store} nonsense RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 2 OR NOT output MATCHES "^shelf-store: unknown command 'nonsense'")
        message(FATAL_ERROR "shelf-store with an unknown command (${result}): ${output}")
    endif()
endfunction()

# A configure of a small CMake project with this build's compiler.
function(configure_project source binary)
    file(REMOVE_RECURSE ${binary})
    set(launcher "")
    if(LAUNCHER)
        set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
    endif()
    run(${CMAKE_COMMAND} -S ${source} -B ${binary} -G ${GENERATOR}
        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} ${launcher}
        "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}" ${ARGN})
endfunction()

function(build_project source binary)
    configure_project(${source} ${binary} ${ARGN})
    run(${CMAKE_COMMAND} --build ${binary} -j 2)
endfunction()

if(MODE STREQUAL "install")
    file(REMOVE_RECURSE ${prefix})
    run(${CMAKE_COMMAND} --install ${ORV_BINARY_DIR} --prefix ${prefix})
    foreach(file IN ITEMS include/orv/core/atom.h include/orv/store/detail/sink_writer.h
                          ${LIBDIR}/cmake/orv/orvConfig.cmake ${LIBDIR}/cmake/orv/orvConfigVersion.cmake
                          ${LIBDIR}/pkgconfig/orv.pc)
        if(NOT EXISTS ${prefix}/${file})
            message(FATAL_ERROR "the installation lacks ${file}")
        endif()
    endforeach()
    if(EXISTS ${prefix}/include/orv/app OR EXISTS ${prefix}/include/orv/tests)
        message(FATAL_ERROR "the installation carries the compiler's or the tests' headers")
    endif()
    # The programs, their manual pages and their completion, used from the installation.
    foreach(program IN ITEMS autolabel orv-store)
        foreach(file IN ITEMS ${BINDIR}/${program} ${MANDIR}/man1/${program}.1
                              ${DATADIR}/bash-completion/completions/${program})
            if(NOT EXISTS ${prefix}/${file})
                message(FATAL_ERROR "the installation lacks ${file}")
            endif()
        endforeach()
        run(${prefix}/${BINDIR}/${program} --version)
        if(NOT output STREQUAL "${program} ${VERSION}\n")
            message(FATAL_ERROR "${program} --version from the installation said: ${output}")
        endif()
        run(${prefix}/${BINDIR}/${program} --help)
        set(help "${output}")
        if(MAN)
            execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=100 ${MAN} --warnings -l
                                    ${prefix}/${MANDIR}/man1/${program}.1
                            RESULT_VARIABLE result OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
            if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
                message(FATAL_ERROR "man -l ${program}.1 failed (${result}):\n${warnings}")
            endif()
            if(NOT page MATCHES "NAME\n +${program} - " OR NOT page MATCHES "orv ${VERSION}")
                message(FATAL_ERROR "the page of ${program} has no name line or version:\n${page}")
            endif()
        endif()
        # Every long option and command the help lists is in the page and the completion.
        file(READ ${prefix}/${DATADIR}/bash-completion/completions/${program} completion)
        string(REGEX MATCHALL "--[a-z][a-z-]+" options "${help}")
        list(REMOVE_DUPLICATES options)
        foreach(option IN LISTS options)
            string(FIND "${completion}" "${option}" at)
            if(at EQUAL -1)
                message(FATAL_ERROR "the completion of ${program} lacks ${option}")
            endif()
            if(MAN)
                string(REPLACE "-" "[-‐]" pattern "${option}")
                if(NOT page MATCHES "${pattern}")
                    message(FATAL_ERROR "the page of ${program} lacks ${option}")
                endif()
            endif()
        endforeach()
        if(BASH)
            run(${BASH} -n ${prefix}/${DATADIR}/bash-completion/completions/${program})
        endif()
    endforeach()
    # The installed compiler on the shipped example, checked by the installed tool.
    set(run_dir ${WORK_DIR}/installed-run)
    file(REMOVE_RECURSE ${run_dir})
    file(MAKE_DIRECTORY ${run_dir})
    file(COPY ${ORV_SOURCE_DIR}/examples/AutoLbl.dat DESTINATION ${run_dir})
    execute_process(COMMAND ${prefix}/${BINDIR}/autolabel WORKING_DIRECTORY ${run_dir}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the installed autolabel failed (${result})")
    endif()
    run(${prefix}/${BINDIR}/orv-store verify ${run_dir}/AutoLabel.dat)
elseif(MODE STREQUAL "find_package")
    build_project(${example} ${WORK_DIR}/find_package -DCMAKE_PREFIX_PATH=${prefix})
    check_demo(${WORK_DIR}/find_package/shelf_demo)
    check_shelf_store(${WORK_DIR}/find_package)
elseif(MODE STREQUAL "pkg_config")
    if(NOT PKG_CONFIG)
        message(STATUS "pkg-config is not installed: skipped")
        cmake_language(EXIT 77)
    endif()
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
    run(${PKG_CONFIG} --cflags --libs orv)
    string(STRIP "${output}" pc_flags)
    message(STATUS "pkg-config --cflags --libs orv: ${pc_flags}")
    separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
    set(program ${WORK_DIR}/pkg_config/shelf_demo)
    file(MAKE_DIRECTORY ${WORK_DIR}/pkg_config)
    run(${CXX} -std=c++20 ${flags} ${example}/main.cpp ${example}/shelf.cpp ${pc_flags} -o
        ${program})
    check_demo(${program})
elseif(MODE STREQUAL "add_subdirectory")
    set(binary ${WORK_DIR}/add_subdirectory)
    # Warnings as errors asked of orv must stay orv's: the consumer's own files must not get them.
    configure_project(${ORV_SOURCE_DIR}/tests/package/subproject ${binary}
                      -DORV_SOURCE_DIR=${ORV_SOURCE_DIR} -DORV_WARNINGS_AS_ERRORS=ON
                      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
    # Building orv again is the slow part; a sanitizer build leaves it to the plain one, whose
    # result does not depend on the instrumentation.
    if(BUILD_SUBDIRECTORY)
        run(${CMAKE_COMMAND} --build ${binary} -j 2)
        check_demo(${binary}/shelf_demo)
    endif()
    file(READ ${binary}/compile_commands.json commands)
    string(REGEX MATCH "\"command\": \"[^\"]*examples/consumer/main.cpp\"" main_command
           "${commands}")
    if(main_command STREQUAL "" OR main_command MATCHES "-Werror")
        message(FATAL_ERROR "the consumer's own file is compiled as: '${main_command}'")
    endif()
    # FetchContent takes the same path into orv; configuring it shows it gets the library alone.
    set(fetched ${WORK_DIR}/fetchcontent)
    file(REMOVE_RECURSE ${fetched})
    run(${CMAKE_COMMAND} -S ${ORV_SOURCE_DIR}/tests/package/subproject -B ${fetched}
        -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
        -DORV_SOURCE_DIR=${ORV_SOURCE_DIR} -DORV_TAKE_IN=fetchcontent)
    foreach(build_dir IN ITEMS ${binary} ${fetched})
        if(NOT GENERATOR STREQUAL "Ninja")
            break()
        endif()
        file(READ ${build_dir}/build.ninja rules)
        if(NOT rules MATCHES "build shelf_demo:")
            message(FATAL_ERROR "${build_dir} does not build the consumer")
        endif()
        foreach(target IN ITEMS orv_tests orv_bench autolabel orv_header_check_cxx20)
            if(rules MATCHES "build ${target}:")
                message(FATAL_ERROR "a consumer in ${build_dir} builds orv's ${target}")
            endif()
        endforeach()
    endforeach()
else()
    message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
