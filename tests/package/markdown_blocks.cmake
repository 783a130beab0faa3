# Reading fenced blocks out of markdown without CMake's list splitting: semicolons stand in as
# a placeholder while the text is cut, and come back in what is written.

set(ORV_SEMICOLON_STANDIN "<orv-semicolon>")

# Sets `out_blocks` to the indexes (into `out_texts`) of the ```<language> blocks of `markdown`,
# each text with its first line number, the quote it carries (a `<!-- quote: FILE -->` line
# just before the fence; empty when none), and its body.
function(orv_markdown_blocks markdown language out_count out_prefix)
    file(READ ${markdown} content)
    string(REPLACE ";" "${ORV_SEMICOLON_STANDIN}" content "${content}")
    set(count 0)
    set(position 0)
    string(LENGTH "${content}" total)
    set(fence "```${language}\n")
    string(LENGTH "${fence}" fence_length)
    while(TRUE)
        string(SUBSTRING "${content}" ${position} -1 rest)
        string(FIND "${rest}" "${fence}" start)
        if(start EQUAL -1)
            break()
        endif()
        math(EXPR body_start "${position} + ${start} + ${fence_length}")
        string(SUBSTRING "${content}" ${body_start} -1 rest)
        string(FIND "${rest}" "```" body_length)
        if(body_length EQUAL -1)
            message(FATAL_ERROR "${markdown}: a ```${language} block is not closed")
        endif()
        string(SUBSTRING "${rest}" 0 ${body_length} body)
        # The line of the block's first body line: one more than the line feeds before it.
        string(SUBSTRING "${content}" 0 ${body_start} before)
        string(REGEX REPLACE "[^\n]" "" feeds "${before}")
        string(LENGTH "${feeds}" line)
        math(EXPR line "${line} + 1")
        # A quote marker on the line just before the fence.
        set(quote "")
        math(EXPR fence_at "${position} + ${start}")
        string(SUBSTRING "${content}" 0 ${fence_at} head)
        if(head MATCHES "<!-- quote: ([^ ]+) -->\n$")
            set(quote "${CMAKE_MATCH_1}")
        endif()
        math(EXPR count "${count} + 1")
        set(${out_prefix}_${count}_line ${line} PARENT_SCOPE)
        set(${out_prefix}_${count}_quote "${quote}" PARENT_SCOPE)
        string(REPLACE "${ORV_SEMICOLON_STANDIN}" ";" body "${body}")
        set(${out_prefix}_${count}_body "${body}" PARENT_SCOPE)
        math(EXPR position "${body_start} + ${body_length} + 3")
    endwhile()
    set(${out_count} ${count} PARENT_SCOPE)
endfunction()

# Writes the ```cpp blocks of `markdown`, in order, as the translation unit `unit` (only when
# its text changed, so an untouched document rebuilds nothing).
function(orv_markdown_cpp_unit markdown unit)
    orv_markdown_blocks(${markdown} cpp count block)
    if(count EQUAL 0)
        message(FATAL_ERROR "${markdown} has no ```cpp block to compile")
    endif()
    set(text "")
    foreach(index RANGE 1 ${count})
        string(APPEND text "#line ${block_${index}_line} \"${markdown}\"\n${block_${index}_body}")
    endforeach()
    file(CONFIGURE OUTPUT ${unit} CONTENT "${text}" @ONLY)
endfunction()
