# Shared by the scripts: where the sources are, and how to configure and build a tree.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

# configure DIR [cmake options...]
configure() {
    local dir="$1"
    shift
    cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
}

# build DIR [targets...]: the targets given, or everything.
build() {
    local dir="$1"
    shift
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    cmake --build "$root/$dir" -j "$jobs" "${targets[@]}"
}

# configure_and_build DIR [cmake options...]: configures and builds everything.
configure_and_build() {
    configure "$@"
    build "$1"
}
