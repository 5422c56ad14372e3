# End-to-end tests against private virtual sound devices (scripts/with-virtual-audio), on both
# sound servers desktops run: murmova_add_sound_test(NAME TIMEOUT SECONDS COMMAND ...
# [ENVIRONMENT VAR=VALUE...]) adds NAME on PulseAudio and NAME_pipewire on PipeWire, both labelled
# e2e.
set(MURMOVA_WITH_VIRTUAL_AUDIO ${PROJECT_SOURCE_DIR}/scripts/with-virtual-audio)

function(murmova_add_sound_test name)
    cmake_parse_arguments(PARSE_ARGV 1 sound "" "TIMEOUT" "COMMAND;ENVIRONMENT")
    foreach(server pulseaudio pipewire)
        set(test ${name})
        if(server STREQUAL "pipewire")
            set(test ${name}_pipewire)
        endif()
        add_test(NAME ${test} COMMAND ${MURMOVA_WITH_VIRTUAL_AUDIO} ${sound_COMMAND})
        set(environment VIRTUAL_AUDIO_SERVER=${server} ${sound_ENVIRONMENT})
        set_tests_properties(${test} PROPERTIES LABELS e2e TIMEOUT ${sound_TIMEOUT}
                             ENVIRONMENT "${environment}")
    endforeach()
endfunction()
