# Sourced by the benchmarks that run the program on a live sound server. Re-runs the calling
# script, with its arguments, under the virtual sound devices once on each server (PulseAudio,
# then PipeWire, or the one VIRTUAL_AUDIO_SERVER names) and under a display, unless it
# already runs there; then the program is told to use X.
#   run_on_each_server "$0" ARGS...     (needs $root, the project's folder)
run_on_each_server() {
    if [ -z "${VIRTUAL_AUDIO_DIR:-}" ]; then
        for server in ${VIRTUAL_AUDIO_SERVER:-pulseaudio pipewire}; do
            echo "== $server"
            VIRTUAL_AUDIO_SERVER="$server" "$root/scripts/with-virtual-audio" "$@"
        done
        exit 0
    fi
    if [ -z "${DISPLAY:-}" ]; then
        exec "$root/scripts/with-display" "$@"
    fi
    export QT_QPA_PLATFORM=xcb
}
