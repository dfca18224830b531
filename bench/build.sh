# The benchmark's builds, sourced by bench/run and bench/side-by-side from the tree's top.
# Each build has a directory of its own under build-bench/ (VEL_BENCH_BUILD names another), never
# build/ or build-release/; the builds run on the processors of VEL_BENCH_BUILD_CPUS (all), the
# timed commands on others.
bench_builds=${VEL_BENCH_BUILD:-$(pwd)/build-bench}
build_cpus=${VEL_BENCH_BUILD_CPUS:-}

# Installs what the benchmark runs when it is missing.
bench_tools() {
    local missing=()
    command -v hyperfine >/dev/null 2>&1 || missing+=(hyperfine)
    [ -x /usr/bin/time ] || missing+=(time)
    command -v gnuplot >/dev/null 2>&1 || missing+=(gnuplot-nox)
    command -v mawk >/dev/null 2>&1 || missing+=(mawk)
    # The release programs are linked against musl on x86-64 Linux.
    [ "$(uname -sm)" != "Linux x86_64" ] || [ -f /usr/lib/x86_64-linux-musl/libc.a ] || missing+=(musl-tools musl-dev)
    if [ ${#missing[@]} -gt 0 ]; then
        local sudo_cmd=()
        [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
        "${sudo_cmd[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" </dev/null
    fi
}

# build NAME KIND [WITHOUT]: builds the tree's programs into $bench_builds/NAME and prints its bin
# directory. KIND "release" builds as the release preset does (static, musl where it is here);
# "plain" as a distribution does (Release, shared C library), the programs then stripped. WITHOUT
# is the VEL_WITHOUT list of an experiment build.
build() {
    local name=$1 kind=$2 without=${3:-} dir=$bench_builds/$1
    local pinned=()
    [ -z "$build_cpus" ] || pinned=(taskset -c "$build_cpus")
    local options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DVEL_TESTS=OFF "-DVEL_WITHOUT=$without")
    if [ "$kind" = release ]; then
        options+=(-DVEL_STATIC=ON -DVEL_PREFER_MUSL=ON)
    else
        options+=(-DVEL_STATIC=OFF -DVEL_PREFER_MUSL=OFF)
    fi
    # A tree without the experiment switch would build every mechanism in, unannounced.
    if [ -n "$without" ] && ! grep -q 'VEL_WITHOUT' CMakeLists.txt; then
        echo "bench: this tree has no VEL_WITHOUT; no build without $without" >&2
        return 1
    fi
    echo "bench: building $name ($kind${without:+, without $without})" >&2
    mkdir -p "$bench_builds"
    "${pinned[@]}" cmake -S . -B "$dir" "${options[@]}" >"$dir.log" 2>&1 ||
        { cat "$dir.log" >&2; return 1; }
    "${pinned[@]}" cmake --build "$dir" >>"$dir.log" 2>&1 || { cat "$dir.log" >&2; return 1; }
    if [ "$kind" = plain ]; then
        # As a distribution's package strips them; the seal covers only what loads.
        strip "$dir/bin/veltab" "$dir/bin/veltally"
    fi
    echo "$dir/bin"
}
