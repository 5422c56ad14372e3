# Speech for the tests and the benchmarks, spoken by espeak-ng and converted by sox
# through scripts/speech.
find_program(ESPEAK_NG espeak-ng REQUIRED)
find_program(SOX sox REQUIRED)
set(MURMOVA_SPEECH ${PROJECT_SOURCE_DIR}/scripts/speech)

# murmova_add_speech(FILE TEXT [PAD BEFORE AFTER]): the build makes FILE, TEXT spoken at
# 44100 Hz mono 16 bit, with BEFORE and AFTER seconds of digital silence around it. Targets
# that need it depend on FILE.
function(murmova_add_speech file text)
    cmake_parse_arguments(PARSE_ARGV 2 speech "" "" "PAD")
    set(pad)
    if(speech_PAD)
        set(pad --pad ${speech_PAD})
    endif()
    add_custom_command(
        OUTPUT ${file}
        COMMAND ${MURMOVA_SPEECH} ${pad} ${file} ${text}
        DEPENDS ${MURMOVA_SPEECH}
        VERBATIM)
endfunction()
